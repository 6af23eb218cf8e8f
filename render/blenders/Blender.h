// The blender base: the template from which a shader is compiled.
//
// A blender carries a fixed 176-byte header (CBlender_DESC), editable
// properties kept as a self-describing stream, and Compile, which records
// passes into a CBlender_Compile. The shader library stores one header and
// property stream per blender; Load reads them back field by field and ends
// every text within its field, so a damaged library cannot make a name run
// past its storage. Concrete blenders live in the renderer modules, which make
// and destroy them by class code (Create and Destroy go through the renderer).
#pragma once
#include "core/zk_containers.h"
#include "kernel/DLL_Pure.h"
#include "render/blenders/properties.h"

class CBlender_Compile;

#pragma pack(push, 4)
// The blender header, stored as is in the shader library (little-endian).
class CBlender_DESC
{
public:
    ClassCode CLS;      // class code: eight ASCII characters, the first in the top byte
    char cName[128];    // zero-terminated, lower case
    char cComputer[32]; // the computer that last set the blender up
    u32 cTime;          // seconds since 1970-01-01 UTC of the set-up
    u16 version;        // version of the class's property layout
    u16 reserved;       // not used

    // Class 0, empty texts, time 0, version 0.
    CBlender_DESC();
    // Takes the name (at most 127 characters, lower-cased), the computer name and the current time.
    void Setup(LPCSTR name);
    // Ends the name and the computer within their fields (for headers read from files).
    void Terminate();
};
#pragma pack(pop)
static_assert(sizeof(CBlender_DESC) == 176, "the stored header is 176 bytes");

// The four operations every property holder offers.
class CPropertyBase
{
public:
    // The holder's name.
    virtual LPCSTR getName() = 0;
    // A descriptive text of the holder's class.
    virtual LPCSTR getRemark() = 0;
    // Writes the header and the properties.
    virtual void Save(IWriter& fs) = 0;
    // Reads what Save wrote; version is the one found in the file.
    virtual void Load(IReader& fs, u16 version) = 0;

protected:
    // Not virtual: the destructor's slot comes after the blender's own operations.
    ~CPropertyBase() = default;
};

class IBlender : public CPropertyBase
{
protected:
    CBlender_DESC description;
    zkP_Integer oPriority;
    zkP_BOOL oStrictSorting;
    char oT_Name[zkPROP_NAME_SIZE];  // base texture: a name or a slot ("$base0".."$base7", "$null")
    char oT_Xform[zkPROP_NAME_SIZE]; // transform: a name or a slot

    // The value in which a boolean render state is recorded: 255 for non-zero, 0 for zero.
    static u32 BC(BOOL v) { return v ? 0xff : 0; }

public:
    // Priority {1, 0, 3}, strict sorting off, base texture "$base0", transform "$null".
    IBlender();
    IBlender(const IBlender& other) = default;
    IBlender& operator=(const IBlender& other) = default;

    // The header, by reference.
    CBlender_DESC& getDescription() { return description; }
    // The base-texture name property.
    LPCSTR getTextureName() const { return oT_Name; }

    // 1. The header's name.
    LPCSTR getName() override { return description.cName; }
    // 2. A descriptive text of the blender class.
    LPCSTR getRemark() override = 0;
    // 3. The 176-byte header, then the base property stream.
    void Save(IWriter& fs) override;
    // 4. The header (keeping this class's version), then the base properties.
    void Load(IReader& fs, u16 version) override;
    // 5. Whether a detail texture may be added to this blender's shaders; the base answers 0.
    virtual BOOL canBeDetailed() { return FALSE; }
    // 6. A query only the renderer modules use.
    virtual BOOL reserved_6() = 0;
    // 7. Sets the element's priority and strict-sorting bit; derived blenders then record their passes.
    virtual void Compile(CBlender_Compile& C);
    // 8.
    virtual ~IBlender() {}

    // The renderer's blender of that class code, or null when it has none.
    static IBlender* Create(ClassCode cls);
    // Hands the blender back to the renderer that made it.
    static void Destroy(IBlender*& B);
    // Fills an empty list with one sample blender per known class, sorted by remark.
    static void CreatePalette(zk_vector<IBlender*>& palette);
};
