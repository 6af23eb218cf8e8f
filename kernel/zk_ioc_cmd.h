// Console command classes and the kernel's command set.
//
// A command is an object that the console finds by name and hands the
// argument text of a line. The class decides how that text is parsed and
// checked, what the current value looks like as text (its status), how valid
// arguments are described (its info) and what it writes into the user
// configuration file: one "name status" line, which read back through the
// console restores the value. Value classes only point at variables their
// owners keep; bad arguments log two "~ " lines and change nothing, values out
// of range are refused, never clamped. The game module builds its commands on
// the same classes, so their layout and virtual order are fixed.
#pragma once
#include <cstring>

#include "core/zkMath.h"
#include "platform/core/zkCore.h"

class IWriter;

// Base of every command: name, flags and the four value operations.
class IConsole_Command
{
public:
    typedef char TStatus[256];
    typedef char TInfo[256];

    // A command named by a text that outlives it; enabled, lower-cased arguments.
    explicit IConsole_Command(LPCSTR name) : m_name(name) {}
    // Leaves the console (when it still exists).
    virtual ~IConsole_Command();
    // Runs the command with the argument text as the console passes it.
    virtual void Execute(LPCSTR args) = 0;
    // The current value as text; empty for commands without a value.
    virtual void Status(TStatus& s) { s[0] = 0; }
    // A description of the valid arguments.
    virtual void Info(TInfo& s);
    // Writes "name status" and CR LF when the status is not empty.
    virtual void Save(IWriter* w);

    // The name, also the console's map key.
    LPCSTR Name() const { return m_name; }
    // Logs the two "~ " lines: the syntax error and the valid arguments.
    void InvalidSyntax();

protected:
    // Byte-for-byte equality of two texts.
    static bool EQ(LPCSTR a, LPCSTR b) { return std::strcmp(a, b) == 0; }

public:
    LPCSTR m_name;
    bool m_enabled = true;           // the command may run
    bool m_lowerCaseArgs = true;     // the console lower-cases the argument text first
    bool m_emptyArgsHandled = false; // the console runs Execute also without arguments
};

// What the two mask commands share: the bound flag word and mask, "on"/"off" as
// the status, and the same info.
class CCC_MaskBase : public IConsole_Command
{
public:
    // Binds the flag word and the mask.
    CCC_MaskBase(LPCSTR name, Flags32* value, u32 mask) : IConsole_Command(name), m_value(value), m_mask(mask) {}
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;

protected:
    Flags32* m_value;
    u32 m_mask;
};

// Sets or clears the bits of a mask in a flag word: "on"/"1", "off"/"0".
class CCC_Mask : public CCC_MaskBase
{
public:
    // Binds the flag word and the mask.
    CCC_Mask(LPCSTR name, Flags32* value, u32 mask) : CCC_MaskBase(name, value, mask) {}
    // The flag word ANDed with the mask.
    u32 GetValue() const { return m_value->flags & m_mask; }
    void Execute(LPCSTR args) override;
};

// Toggles the bits of a mask on every run, with or without arguments, and logs the new state.
class CCC_ToggleMask : public CCC_MaskBase
{
public:
    // Binds the flag word and the mask; runs also without arguments.
    CCC_ToggleMask(LPCSTR name, Flags32* value, u32 mask) : CCC_MaskBase(name, value, mask)
    {
        m_emptyArgsHandled = true;
    }
    // The flag word ANDed with the mask.
    u32 GetValue() const { return m_value->flags & m_mask; }
    void Execute(LPCSTR args) override;
};

// Chooses one entry of a token table by name (ignoring case) and stores its id.
class CCC_Token : public IConsole_Command
{
public:
    // Binds the variable and a table ended by an entry with a null name.
    CCC_Token(LPCSTR name, u32* value, zk_token* tokens) : IConsole_Command(name), m_value(value), m_tokens(tokens) {}
    void Execute(LPCSTR args) override;
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;
    // The token table.
    virtual zk_token* GetToken() { return m_tokens; }

protected:
    u32* m_value;
    zk_token* m_tokens;
};

// What the float and integer commands share: the bound variable and its range. The accessors
// are the derived classes' own members, as modules call them by those classes.
template <class T> class CCC_RangedValue : public IConsole_Command
{
public:
    // Binds the variable and its range.
    CCC_RangedValue(LPCSTR name, T* value, T min, T max)
        : IConsole_Command(name), m_value(value), m_min(min), m_max(max)
    {
    }

protected:
    T* m_value;
    T m_min, m_max;
};

// A float in [min, max] (with a tolerance of 0.00001); non-finite values are refused.
class CCC_Float : public CCC_RangedValue<float>
{
public:
    // Binds the variable and its range.
    CCC_Float(LPCSTR name, float* value, float min, float max) : CCC_RangedValue(name, value, min, max) {}
    // The variable's value.
    float GetValue() const { return *m_value; }
    // The lower limit.
    float GetMin() const { return m_min; }
    // The upper limit.
    float GetMax() const { return m_max; }
    void Execute(LPCSTR args) override;
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;
};

// Three floats "x,y,z", each within its component range; non-finite values are refused.
class CCC_Vector3 : public IConsole_Command
{
public:
    // Binds the vector and its per-component range.
    CCC_Vector3(LPCSTR name, Fvector3* value, const Fvector3& min, const Fvector3& max)
        : IConsole_Command(name), m_value(value), m_min(min), m_max(max)
    {
    }
    void Execute(LPCSTR args) override;
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;

protected:
    Fvector3* m_value;
    Fvector3 m_min, m_max;
};

// An integer in [min, max]; leading digits count (as atoi), a value that overflows int is refused.
class CCC_Integer : public CCC_RangedValue<int>
{
public:
    // Binds the variable and its range.
    CCC_Integer(LPCSTR name, int* value, int min, int max) : CCC_RangedValue(name, value, min, max) {}
    // The variable's value.
    int GetValue() const { return *m_value; }
    // The lower limit.
    int GetMin() const { return m_min; }
    // The upper limit.
    int GetMax() const { return m_max; }
    void Execute(LPCSTR args) override;
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;
};

// A text in a buffer of m_size bytes; a longer text is cut, the last byte stays the terminator.
class CCC_String : public IConsole_Command
{
public:
    // Binds the buffer (asserted) and its size including the terminator (asserted above 1).
    CCC_String(LPCSTR name, LPSTR value, int size);
    void Execute(LPCSTR args) override;
    void Status(TStatus& s) override;
    void Info(TInfo& s) override;

protected:
    LPSTR m_value;
    int m_size;
};

// Runs a configuration script: every allowed line of the file, silently.
class CCC_LoadCFG : public IConsole_Command
{
public:
    // A script runner under the given name.
    explicit CCC_LoadCFG(LPCSTR name) : IConsole_Command(name) {}
    void Execute(LPCSTR args) override;
    // Whether a script line is run; every line is.
    virtual bool allow(LPCSTR line);
};

// Runs only the script lines that begin with its prefix (case-sensitive); the prefix is also its name.
class CCC_LoadCFG_custom : public CCC_LoadCFG
{
public:
    // The prefix is copied (cut to 63 characters); the name points at the caller's text.
    explicit CCC_LoadCFG_custom(LPCSTR prefix);
    bool allow(LPCSTR line) override;

protected:
    char m_prefix[64];
};

// Parses a decimal integer the way atoi reads one (blanks, sign, leading digits) and
// fails only when the digits overflow int. Shared by the commands that take numbers.
bool ConsoleParseInt(LPCSTR text, int& value);

// ---- The kernel's command set -------------------------------------------------------------

// Registers the kernel's commands in table order (the demo-record ones only with "designer").
void RegisterConsoleCommands();

// Variables bound to the kernel's commands and kept here.
extern int ps_r__Supersample;     // "r__supersample", 1..4, read by the renderer module
extern int psTextureLOD;          // "texture_lod", 0..4, read by the renderer module
extern int psDedicatedSleep;      // "net_dedicated_sleep", 0..64 milliseconds
extern float psGamma;             // "rs_c_gamma"
extern float psBrightness;        // "rs_c_brightness"
extern float psContrast;          // "rs_c_contrast"
extern u32 psCurrentVidMode[2];   // "vid_mode": width, height of the next device creation or reset
extern u32 psRendererIndex;       // "renderer": 0 renderer_r1, 1 renderer_r2a, 2 renderer_r2
extern int r2_sun_static;         // 1 unless renderer_r2 is chosen
extern int psNetDumpExport;       // "net_dbg_dump_export_obj"
extern int psNetDumpImport;       // "net_dbg_dump_import_obj"
extern int psDemoUsePoints;       // "demo_record_use_points"
extern int psDemo4Step;           // "demo_record_4step"
extern int psDemoStep;            // "demo_record_step", 0..3
extern int psConsoleUpdateRate;   // "sv_console_update_rate", repaints a second of the text console
extern int psDedicatedUpdateRate; // "sv_dedicated_server_update_rate"
extern Fvector3 g_demoMapBoxMin;  // designer's level-map box, x and z used
extern Fvector3 g_demoMapBoxMax;
