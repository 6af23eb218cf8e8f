// The engine's command console.
//
// Every console command runs through one command map, whatever its source: a
// line typed by the user, a line of the user configuration file, a line that
// start-up builds from the command line, or a line other code executes. A
// line is normalised (tabs and line feeds become blanks, runs of blanks
// collapse), split at its first blank into a name and an argument text, and
// the name is looked up exactly; the command parses its own arguments.
// Typed lines are echoed into the core log as "~ " lines, and those log lines
// are the history that Up and Down walk. The log is shared with other threads,
// so every read of it happens under the log's lock.
#pragma once
#include <cstring>

#include "kernel/Zk_input.h"
#include "kernel/pure.h"
#include "platform/core/zkCore.h"

#include "core/zk_containers.h"

class IConsole_Command;
class CGameFont;

// The console: input line, history, completion, key repeat and the command map.
class CConsole : public IInputReceiver, public pureRender, public pureFrame
{
public:
    // Orders command names byte for byte as unsigned characters (the order of strcmp).
    struct str_pred
    {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    typedef zk_map<const char*, IConsole_Command*, str_pred> vecCMD;
    typedef vecCMD::iterator vecCMD_IT;

    enum : int {
        EDITOR_SIZE = 1024,     // the input line, terminator included
        EDITOR_KEEP = 1015,     // a line of EDITOR_KEEP + 1 or more characters is cut to this length
        CONFIG_NAME_SIZE = 64,  // the user configuration file name, terminator included
        SCRIPT_LINE_SIZE = 128, // "cfg_load " and a script name, terminator included
        STATUS_SIZE = 256,      // status and info texts, terminator included
    };

    // Key-press: appends a character or runs an editing action.
    void IR_OnKeyboardPress(int key) override;
    // Key-release: restarts the repeat and drops the Shift state on a Shift key.
    void IR_OnKeyboardRelease(int key) override;
    // Key-hold: repeats the key when OnFrame found a repeat due.
    void IR_OnKeyboardHold(int key) override;

    // Builds the empty command map; nothing else until Initialize.
    CConsole();
    virtual ~CConsole();
    // Resets the editing state and registers the kernel's commands.
    virtual void Initialize();
    // Saves the user configuration, frees the font and empties the command map.
    virtual void Destroy();

    // Draws the console over the top half or the whole screen (registered in seq_render while shown).
    void OnRender() override;
    // Cursor blink and key repeat (registered in seq_frame while shown).
    void OnFrame() override;

    // Inserts the command under its name, replacing an entry of the same name.
    void AddCommand(IConsole_Command* cc);
    // Erases the entry under the command's name, when there is one.
    void RemoveCommand(IConsole_Command* cc);
    // Deletes the console font; the next draw makes it again.
    void Reset();
    // Opens the console: captures input and joins the frame and render registries.
    void Show();
    // Closes the console (never on a dedicated server once the persistent object exists).
    void Hide();

    // One DirectInput key; hold is non-zero for an automatic repeat.
    void OnPressKey(int key, int hold);
    // Runs the line in m_editor, echoing it into the log while m_recordCommands is set.
    void ExecuteCommand();
    // Runs a line silently (no echo); at most EDITOR_SIZE - 1 characters are taken.
    void Execute(LPCSTR line);
    // Runs "cfg_load " and the script name silently; a name too long for the line is refused.
    void ExecuteScript(LPCSTR name);
    // Moves m_editor to the history line at m_historyIndex.
    void SelectCommand();

    // Mask or integer command as 1/0; value is returned unchanged when the name is unknown.
    BOOL GetBool(LPCSTR name, BOOL& value);
    // Float command's value and range; value is returned unchanged when the name is unknown.
    float GetFloat(LPCSTR name, float& value, float& min, float& max);
    // Integer command's value and range, or a mask as 1/0 in [0,1]; other classes fail "cm".
    int GetInteger(LPCSTR name, int& value, int& min, int& max);
    // The command's status text in the console's one static 256-character buffer, which the next
    // GetString or GetToken overwrites; null for an unknown name.
    char* GetString(LPCSTR name);
    // The same as GetString.
    char* GetToken(LPCSTR name);
    // The token table of a token command; null for an unknown name.
    zk_token* GetZKToken(LPCSTR name);

    // The command registered under the name, or null.
    IConsole_Command* FindCommand(LPCSTR name);

public:
    u32 m_lastFrameTimeMs = 0;           // device continual time at the previous OnFrame
    float m_cursorBlinkTime = 0;         // seconds gathered toward the next cursor toggle
    float m_repeatTime = 0;              // key-repeat time gathered, scaled by m_repeatSpeed
    float m_repeatSpeed = 1.0f;          // key-repeat speed; 1.0 after a fresh press
    int m_historyIndex = 0;              // history position asked for: 0 fresh line, -1 newest, -2 before it
    int m_historySelected = 0;           // the last history position found
    BOOL m_shiftDown = FALSE;            // a Shift key is held
    BOOL m_repeatDue = FALSE;            // OnFrame found a key repeat due
    BOOL m_recordCommands = FALSE;       // executed lines are echoed into the log (and become history)
    int m_scrollOffset = 0;              // log lines the view is scrolled back from the newest
    char m_editor[EDITOR_SIZE];          // the input line
    BOOL m_cursorVisible = FALSE;        // blink phase of the cursor
    CGameFont* m_font = nullptr;         // console font, made on first draw
    char m_configFile[CONFIG_NAME_SIZE]; // user configuration file name
    BOOL m_visible = FALSE;              // the console is shown
    vecCMD m_commands;                   // the command map; it owns no command

private:
    // Tab: replaces the text (after a leading "ra ") by the first name not less than it.
    void Complete();
    // Insert: replaces the line by the clipboard's text.
    void Paste();
    // True when Escape may close the console (a level, or an active menu).
    bool CanClose() const;
};

// The console; null before start-up creates it and after shutdown deletes it.
extern CConsole* Console;

// One piece of a log line that is too wide for the console.
struct SConsoleWrapPiece
{
    size_t start;  // offset of the piece in the line
    size_t length; // characters in the piece
    float y;       // screen y it is drawn at
};

// Width limit of one drawn piece, in font units.
constexpr float CONSOLE_WRAP_WIDTH = 1024.0f;
// Vertical step between two drawn lines.
constexpr float CONSOLE_LINE_STEP = 0.05f;
// Pieces of one line kept for drawing: more are above the top of any screen, 0.05 apart.
constexpr size_t CONSOLE_WRAP_MAX_PIECES = 256;

// Splits a log line the way the console draws it: greedy pieces of at most
// CONSOLE_WRAP_WIDTH units from the front (each at least one character), the
// last piece drawn at y and every earlier one 0.05 above the next, so the
// first piece is on top. emit(start, length, y) is called in draw order (the
// tail first); measure(text, length) gives a width that grows with length.
// On return y is the topmost piece's position. No recursion, no allocation.
template <class Measure, class Emit> void ConsoleWrapLine(const char* text, float& y, Measure&& measure, Emit&& emit)
{
    const size_t total = std::strlen(text);
    if (total == 0 || measure(text, total) <= CONSOLE_WRAP_WIDTH) {
        emit(size_t(0), total, y);
        return;
    }
    // Greedy split from the front; the ring keeps the last pieces, which are the lowest on screen.
    size_t starts[CONSOLE_WRAP_MAX_PIECES];
    size_t lengths[CONSOLE_WRAP_MAX_PIECES];
    size_t count = 0;
    size_t pos = 0;
    while (pos < total) {
        const char* rest = text + pos;
        const size_t restLen = total - pos;
        size_t take = restLen;
        if (measure(rest, restLen) > CONSOLE_WRAP_WIDTH) {
            // Longest prefix that fits, found by bisection over the monotonic width.
            size_t lo = 1, hi = restLen - 1;
            if (measure(rest, 1) > CONSOLE_WRAP_WIDTH) hi = 1;
            while (lo < hi) {
                const size_t mid = lo + (hi - lo + 1) / 2;
                if (measure(rest, mid) <= CONSOLE_WRAP_WIDTH)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            take = lo;
        }
        starts[count % CONSOLE_WRAP_MAX_PIECES] = pos;
        lengths[count % CONSOLE_WRAP_MAX_PIECES] = take;
        ++count;
        pos += take;
    }
    const size_t kept = count < CONSOLE_WRAP_MAX_PIECES ? count : CONSOLE_WRAP_MAX_PIECES;
    float py = y;
    for (size_t k = 0; k < kept; ++k) {
        const size_t index = (count - 1 - k) % CONSOLE_WRAP_MAX_PIECES;
        if (k) py -= CONSOLE_LINE_STEP;
        emit(starts[index], lengths[index], py);
    }
    for (size_t k = 1; k < count; ++k)
        y -= CONSOLE_LINE_STEP;
}

// How a log line is drawn: its colour (ARGB) and the text, chosen by its first character.
struct SConsoleLineStyle
{
    u32 color;
    const char* text;
};

// "!" red, "#" teal, "*" grey, "-" green, "~" yellow, each drawn without its mark and the blank
// after it; any other line white and whole.
inline SConsoleLineStyle ConsoleLineStyle(const char* line)
{
    // A one-character marked line has no blank after its mark; it draws as empty text.
    const char* marked = line[0] && line[1] ? line + 2 : line + (line[0] ? 1 : 0);
    switch (line[0]) {
    case '!':
        return {0xffff0000u, marked};
    case '#':
        return {0x9100decdu, marked};
    case '*':
        return {0xff808080u, marked};
    case '-':
        return {0xff00ff00u, marked};
    case '~':
        return {0xffffff00u, marked};
    default:
        return {0xffffffffu, line};
    }
}

// Lays the log out the way the console draws it above the prompt at y0: from the line
// scrollOffset back from the newest towards the oldest, each 0.05 higher (a wrapped line
// takes one step per piece), until a line would start above the top (-1). lines is a
// snapshot of the log (shared_str entries; null ones are skipped). emit(color, text,
// length, y) is called per drawn piece in draw order.
template <class Lines, class Measure, class Emit>
void ConsoleLayoutLog(const Lines& lines, int scrollOffset, float y0, Measure&& measure, Emit&& emit)
{
    float y = y0 - 0.1f;
    for (long long i = (long long)lines.size() - scrollOffset - 1; i >= 0; --i) {
        y -= CONSOLE_LINE_STEP;
        if (y < -1.0f) break;
        const char* line = lines[size_t(i)].c_str();
        if (!line) continue;
        const SConsoleLineStyle style = ConsoleLineStyle(line);
        ConsoleWrapLine(style.text, y, measure, [&](size_t start, size_t length, float py) {
            emit(style.color, style.text + start, length, py);
        });
    }
}

// Draws a log line at x -1 and y, in pieces of at most CONSOLE_WRAP_WIDTH font units: the
// last piece at y, every earlier one a line above it; y ends at the topmost (first) piece.
void ConsoleDrawWrapped(CGameFont* font, LPCSTR text, float& y);
