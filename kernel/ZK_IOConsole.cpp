// The console's editing, history, completion, key repeat and execution.
#include "kernel/ZK_IOConsole.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/win32/windows.h"
#include "kernel/zelk.h"
#include "render/GameFont.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

CConsole* Console = nullptr;

namespace {

// DirectInput scan codes the console reacts to.
enum : int {
    kKeyEscape = 0x01,
    kKey1 = 0x02, // DIK_1 .. DIK_0 are 0x02 .. 0x0B
    kKey0 = 0x0B,
    kKeyMinus = 0x0C,
    kKeyEquals = 0x0D,
    kKeyBack = 0x0E,
    kKeyTab = 0x0F,
    kKeyQ = 0x10,
    kKeyP = 0x19,
    kKeyLBracket = 0x1A,
    kKeyRBracket = 0x1B,
    kKeyReturn = 0x1C,
    kKeyA = 0x1E,
    kKeyL = 0x26,
    kKeySemicolon = 0x27,
    kKeyApostrophe = 0x28,
    kKeyGrave = 0x29,
    kKeyLShift = 0x2A,
    kKeyBackslash = 0x2B,
    kKeyZ = 0x2C,
    kKeyM = 0x32,
    kKeyComma = 0x33,
    kKeyPeriod = 0x34,
    kKeySlash = 0x35,
    kKeyRShift = 0x36,
    kKeySpace = 0x39,
    kKeyUp = 0xC8,
    kKeyPrior = 0xC9,
    kKeyDown = 0xD0,
    kKeyNext = 0xD1,
    kKeyInsert = 0xD2,
};

// The letter rows of the keyboard, in scan-code order.
constexpr char kRowQ[] = "qwertyuiop"; // DIK_Q .. DIK_P
constexpr char kRowA[] = "asdfghjkl";  // DIK_A .. DIK_L
constexpr char kRowZ[] = "zxcvbnm";    // DIK_Z .. DIK_M

// The character of a printable key, plain and shifted; 0 when the key prints nothing.
char KeyChar(int key, bool shift)
{
    static const char digits[] = "1234567890";
    static const char digitsShifted[] = "!@#$%^&*()";
    if (key >= kKey1 && key <= kKey0) return (shift ? digitsShifted : digits)[key - kKey1];
    if (key >= kKeyQ && key <= kKeyP) return kRowQ[key - kKeyQ];
    if (key >= kKeyA && key <= kKeyL) return kRowA[key - kKeyA];
    if (key >= kKeyZ && key <= kKeyM) return kRowZ[key - kKeyZ];
    switch (key) {
    case kKeyMinus:
        return shift ? '_' : '-';
    case kKeyEquals:
        return shift ? '+' : '=';
    case kKeyLBracket:
        return shift ? '{' : '[';
    case kKeyRBracket:
        return shift ? '}' : ']';
    case kKeyBackslash:
        return shift ? '|' : '\\';
    case kKeySemicolon:
        return shift ? ':' : ';';
    case kKeyApostrophe:
        return shift ? '"' : '\'';
    case kKeyComma:
        return shift ? '<' : ',';
    case kKeyPeriod:
        return shift ? '>' : '.';
    case kKeySlash:
        return shift ? '?' : '/';
    case kKeySpace:
        return ' ';
    case kKeyGrave:
        return shift ? '~' : 0;
    default:
        return 0;
    }
}

// Copies at most cap - 1 characters and terminates.
void CopyBounded(char* dst, size_t cap, const char* src)
{
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Normalises an input line in place: tabs and line feeds become blanks, a blank
// followed by another is dropped, a final blank is dropped, then one leading blank.
void NormaliseLine(char* line)
{
    for (char* p = line; *p; ++p)
        if (*p == '\n' || *p == '\t') *p = ' ';
    char* out = line;
    for (const char* p = line; *p; ++p) {
        if (*p == ' ' && (p[1] == ' ' || p[1] == 0)) continue;
        *out++ = *p;
    }
    *out = 0;
    if (line[0] == ' ') std::memmove(line, line + 1, std::strlen(line));
}

void DeleteFont(CGameFont*& font)
{
    delete font;
    font = nullptr;
}

// Script lines run inside script lines (cfg_load in a configuration file) stop at this depth,
// so that a script that loads itself ends instead of exhausting the stack.
constexpr int kMaxExecuteDepth = 16;
int g_executeDepth = 0;

// Counts one level of nesting for as long as it lives, so a command that throws (a failed
// assertion, a fatal error under the debug layer) gives its level back on the way out.
class CExecuteDepthScope
{
public:
    CExecuteDepthScope() { ++g_executeDepth; }
    ~CExecuteDepthScope() { --g_executeDepth; }
    CExecuteDepthScope(const CExecuteDepthScope&) = delete;
    CExecuteDepthScope& operator=(const CExecuteDepthScope&) = delete;
};

} // namespace

CConsole::CConsole()
{
    m_editor[0] = 0;
    m_configFile[0] = 0;
}

CConsole::~CConsole() = default;

void CConsole::Initialize()
{
    m_lastFrameTimeMs = 0;
    m_cursorBlinkTime = 0;
    m_repeatTime = 0;
    m_historyIndex = 0;
    m_historySelected = 0;
    m_shiftDown = FALSE;
    m_recordCommands = FALSE;
    m_scrollOffset = 0;
    m_visible = FALSE;
    m_font = nullptr;
    m_editor[0] = 0;
    m_repeatSpeed = 1.0f;
    RegisterConsoleCommands();
}

void CConsole::Destroy()
{
    Execute("cfg_save");
    DeleteFont(m_font);
    m_commands.clear();
}

void CConsole::AddCommand(IConsole_Command* cc)
{
    m_commands[cc->Name()] = cc;
}

void CConsole::RemoveCommand(IConsole_Command* cc)
{
    // Only this command: another one registered under the same name since stays.
    auto it = m_commands.find(cc->Name());
    if (it != m_commands.end() && it->second == cc) m_commands.erase(it);
}

void CConsole::Reset()
{
    DeleteFont(m_font);
}

IConsole_Command* CConsole::FindCommand(LPCSTR name)
{
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : it->second;
}

void CConsole::Show()
{
    if (m_visible) return;
    m_repeatTime = 0;
    m_visible = TRUE;
    m_editor[0] = 0;
    m_repeatSpeed = 1.0f;
    // The console can be shown before start-up creates the input object.
    if (pInput) IR_Capture();
    Device.seq_render.Add(this, REG_PRIORITY_CONSOLE_RENDER);
    Device.seq_frame.Add(this, REG_PRIORITY_NORMAL);
}

void CConsole::Hide()
{
    if (!m_visible) return;
    if (g_pGamePersistent && g_dedicated_server) return;
    m_visible = FALSE;
    Device.seq_frame.Remove(this);
    Device.seq_render.Remove(this);
    if (pInput) IR_Release();
}

bool CConsole::CanClose() const
{
    if (g_pGameLevel) return true;
    return g_pGamePersistent && g_pGamePersistent->m_menu && g_pGamePersistent->m_menu->IsActive();
}

void CConsole::IR_OnKeyboardPress(int key)
{
    OnPressKey(key, 0);
}

void CConsole::IR_OnKeyboardRelease(int key)
{
    m_repeatSpeed = 1.0f;
    m_repeatTime = 0;
    if (key == kKeyLShift || key == kKeyRShift) m_shiftDown = FALSE;
}

void CConsole::IR_OnKeyboardHold(int key)
{
    if (!m_repeatDue) return;
    // The repeat keeps gathering time from where it was, not from the reset a key press makes.
    const float repeatTime = m_repeatTime;
    OnPressKey(key, 1);
    m_repeatDue = FALSE;
    m_repeatTime = repeatTime;
}

void CConsole::OnPressKey(int key, int hold)
{
    if (!hold) m_repeatSpeed = 1.0f;
    const char c = KeyChar(key, m_shiftDown != FALSE);
    if (c) {
        const size_t len = std::strlen(m_editor);
        if (len + 1 < sizeof(m_editor)) {
            m_editor[len] = c;
            m_editor[len + 1] = 0;
        }
    } else {
        switch (key) {
        case kKeyEscape:
        case kKeyGrave:
            if (!hold && CanClose()) Hide();
            break;
        case kKeyBack: {
            const size_t len = std::strlen(m_editor);
            if (len) m_editor[len - 1] = 0;
            break;
        }
        case kKeyTab:
            Complete();
            break;
        case kKeyReturn:
            ExecuteCommand();
            break;
        case kKeyLShift:
        case kKeyRShift:
            m_shiftDown = TRUE;
            break;
        case kKeyUp:
            --m_historyIndex;
            SelectCommand();
            break;
        case kKeyDown:
            ++m_historyIndex;
            SelectCommand();
            break;
        case kKeyPrior: {
            size_t lines = 0;
            {
                LogFileLock lock;
                lines = LogFile().size();
            }
            ++m_scrollOffset;
            // Never past the oldest line (and never negative on an empty log).
            const int maxOffset = lines ? int(lines) - 1 : 0;
            if (m_scrollOffset > maxOffset) m_scrollOffset = maxOffset;
            break;
        }
        case kKeyNext:
            if (--m_scrollOffset < 0) m_scrollOffset = 0;
            break;
        case kKeyInsert:
            Paste();
            break;
        default:
            break;
        }
    }
    if (std::strlen(m_editor) >= size_t(EDITOR_KEEP + 1)) m_editor[EDITOR_KEEP] = 0;
    m_repeatDue = FALSE;
    m_repeatTime = 0;
}

void CConsole::Complete()
{
    char* text = m_editor;
    if (std::strncmp(m_editor, "ra ", 3) == 0) text += 3;
    auto it = m_commands.lower_bound(text);
    if (it == m_commands.end()) return;
    char completed[EDITOR_SIZE];
    std::snprintf(completed, sizeof(completed), "%s ", it->first);
    CopyBounded(text, sizeof(m_editor) - size_t(text - m_editor), completed);
}

void CConsole::Paste()
{
    if (!OpenClipboard(nullptr)) return;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) {
            size_t i = 0;
            for (; text[i] && i < sizeof(m_editor) - 1; ++i) {
                const unsigned char c = static_cast<unsigned char>(text[i]);
                m_editor[i] = std::isprint(c) ? char(std::tolower(c)) : ' ';
            }
            m_editor[i] = 0;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
}

void CConsole::ExecuteCommand()
{
    m_scrollOffset = 0;
    m_historyIndex = 0;
    m_historySelected = 0;

    char line[EDITOR_SIZE];
    CopyBounded(line, sizeof(line), m_editor);
    m_editor[0] = 0;
    NormaliseLine(line);
    if (!line[0]) return;
    if (m_recordCommands) Log("~", line);

    // The command may run lines of its own through m_editor, so name and arguments are local.
    char* args = std::strchr(line, ' ');
    if (args) {
        *args++ = 0;
        const size_t n = std::strlen(args);
        if (n && args[n - 1] == ' ') args[n - 1] = 0;
    } else {
        args = line + std::strlen(line);
    }
    const char* name = line;

    IConsole_Command* cc = FindCommand(name);
    if (!cc) {
        Log("! Unknown command: ", name);
    } else if (!cc->m_enabled) {
        Log("! Command disabled.");
    } else {
        if (cc->m_lowerCaseArgs)
            for (char* p = args; *p; ++p)
                if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
        if (g_executeDepth >= kMaxExecuteDepth) {
            Msg("! Console lines nested too deep, skipped: %s", name);
        } else if (args[0] || cc->m_emptyArgsHandled) {
            CExecuteDepthScope depth;
            cc->Execute(args);
        } else {
            IConsole_Command::TStatus status;
            cc->Status(status);
            Msg("- %s %s", name, status);
        }
    }
    m_editor[0] = 0;
}

void CConsole::Execute(LPCSTR line)
{
    CopyBounded(m_editor, sizeof(m_editor), line);
    m_recordCommands = FALSE;
    // Echoing is back on however the line ends, a command that throws included.
    struct SRecordOnExit
    {
        BOOL& record;
        ~SRecordOnExit() { record = TRUE; }
    } recordOnExit{m_recordCommands};
    ExecuteCommand();
}

void CConsole::ExecuteScript(LPCSTR name)
{
    char line[SCRIPT_LINE_SIZE];
    const int n = std::snprintf(line, sizeof(line), "cfg_load %s", name);
    if (n < 0 || size_t(n) >= sizeof(line)) {
        Msg("~ Script name too long (at most %d characters): %s", int(sizeof(line) - 10), name);
        return;
    }
    Execute(line);
}

void CConsole::SelectCommand()
{
    bool found = false;
    {
        // Other threads append to the log; the walk and the copy happen under its lock.
        LogFileLock lock;
        const LogLines& lines = LogFile();
        int position = 0;
        for (size_t i = lines.size(); i-- > 0;) {
            const char* text = lines[i].c_str();
            if (!text || text[0] != '~') continue;
            if (--position != m_historyIndex) continue;
            CopyBounded(m_editor, sizeof(m_editor), text[1] ? text + 2 : text + 1);
            found = true;
            break;
        }
    }
    if (found) {
        m_historySelected = m_historyIndex;
        return;
    }
    if (m_historyIndex > m_historySelected) m_editor[0] = 0;
    m_historyIndex = m_historySelected;
}

void CConsole::OnFrame()
{
    const u32 now = Device.m_timeContinualMs;
    float dt = float(now - m_lastFrameTimeMs) * 0.001f;
    if (dt > 0.06666f) dt = 0.06666f;
    m_lastFrameTimeMs = now;

    m_cursorBlinkTime += dt;
    m_repeatTime += m_repeatSpeed * dt;
    if (m_cursorBlinkTime > 0.1f) {
        m_cursorBlinkTime -= 0.1f;
        m_cursorVisible = !m_cursorVisible;
    }
    if (m_repeatTime > 0.2f) {
        m_repeatTime -= 0.2f;
        m_repeatDue = TRUE;
        m_repeatSpeed += 0.2f;
    }
}

namespace {

// Log lines the draw can reach: from the prompt's line up to the top of the screen there is room
// for 38 steps of CONSOLE_LINE_STEP, so older lines are never looked at.
constexpr size_t kLogWindow = 64;

// The newest lines of the log from the scrolled position back, copied under the log's lock so
// that the font (which may log) is never called while other threads wait on it.
struct SConsoleLogWindow
{
    shared_str lines[kLogWindow];
    size_t count = 0;

    SConsoleLogWindow(int scrollOffset)
    {
        LogFileLock lock;
        const LogLines& log = LogFile();
        // The keys keep the offset at 0 or more; the field is public, so it is not trusted here.
        const long long last = (long long)log.size() - (scrollOffset > 0 ? scrollOffset : 0) - 1;
        if (last < 0) return;
        const long long first = last - (long long)kLogWindow + 1 > 0 ? last - (long long)kLogWindow + 1 : 0;
        for (long long i = first; i <= last; ++i)
            lines[count++] = log[size_t(i)];
    }
    size_t size() const { return count; }
    const shared_str& operator[](size_t i) const { return lines[i]; }
};

// Width of the first length bytes of text in the font's units; the whole text is SizeOf_'s.
float ConsoleTextWidth(const CGameFont& font, const char* text, size_t length)
{
    if (text[length] == 0) return font.SizeOf_(text);
    if (font.IsMultibyte()) {
        // The decoder needs the prefix as a text of its own; multibyte log lines are rare.
        const std::string prefix(text, length);
        return font.SizeOf_(prefix.c_str());
    }
    // The same sum SizeOf_ makes over a whole single-byte text.
    float width = 0;
    for (size_t i = 0; i < length; ++i)
        width += font.GetCharTC(u8(text[i])).z;
    return width * font.m_interval.x;
}

} // namespace

void ConsoleDrawWrapped(CGameFont* font, LPCSTR text, float& y)
{
    ConsoleWrapLine(
        text, y, [&](const char* s, size_t n) { return ConsoleTextWidth(*font, s, n); },
        [&](size_t start, size_t length, float py) { font->OutI(-1.f, py, "%.*s", int(length), text + start); });
}

void CConsole::OnRender()
{
    if (!m_font) {
        // Without its section the console is drawn as its background only, and said so once.
        if (!pSettings || !pSettings->section_exist("hud_font_di")) {
            static bool s_reported = false;
            if (!s_reported) Msg("! Console font section \"hud_font_di\" is missing: the console shows no text");
            s_reported = true;
        } else {
            m_font = new CGameFont("hud_font_di", CGameFont::FontScreenRelative);
        }
    }

    bool halfScreen = (g_pGameLevel && g_pGameLevel->m_ready) ||
                      (g_pGamePersistent && g_pGamePersistent->m_menu && g_pGamePersistent->m_menu->IsActive());
    if (g_dedicated_server) halfScreen = false;

    if (HW.pDevice) {
        const D3DRECT rect = {0, 0, LONG(Device.m_width), LONG(halfScreen ? Device.m_height / 2 : Device.m_height)};
        HW.pDevice->Clear(1, &rect, D3DCLEAR_TARGET, 0xff202020u, 1.0f, 0);
    }

    if (!m_font) return;
    CGameFont& font = *m_font;

    // Screen y runs from -1 at the top to 1 at the bottom.
    const float y0 = halfScreen ? 0.0f : 1.0f;
    char prompt[4 + EDITOR_SIZE + 1];
    std::snprintf(prompt, sizeof(prompt), ">>> %s%s", m_editor, m_cursorVisible ? "|" : "");
    font.SetColor(0xff8080ffu);
    font.SetHeight(float(Device.m_height) * 0.025f);
    font.OutI(-1.f, y0 - 0.05f, "%s", prompt);

    const SConsoleLogWindow window(m_scrollOffset);
    ConsoleLayoutLog(
        window, 0, y0, [&](const char* s, size_t n) { return ConsoleTextWidth(font, s, n); },
        [&](u32 color, const char* text, size_t length, float y) {
            font.SetColor(color);
            font.OutI(-1.f, y, "%.*s", int(length), text);
        });

    // The console draws after every other renderer of the frame: nothing would flush the font later.
    font.OnRender();
}

BOOL CConsole::GetBool(LPCSTR name, BOOL& value)
{
    IConsole_Command* cc = FindCommand(name);
    if (!cc) return value;
    if (CCC_Mask* cf = dynamic_cast<CCC_Mask*>(cc)) {
        value = BOOL(cf->GetValue());
    } else {
        CCC_Integer* ci = dynamic_cast<CCC_Integer*>(cc);
        R_ASSERT(ci);
        value = ci->GetValue() != 0 ? 1 : 0;
    }
    return value;
}

float CConsole::GetFloat(LPCSTR name, float& value, float& min, float& max)
{
    IConsole_Command* cc = FindCommand(name);
    if (!cc) return value;
    CCC_Float* cf = dynamic_cast<CCC_Float*>(cc);
    R_ASSERT(cf);
    value = cf->GetValue();
    min = cf->GetMin();
    max = cf->GetMax();
    return value;
}

int CConsole::GetInteger(LPCSTR name, int& value, int& min, int& max)
{
    IConsole_Command* cc = FindCommand(name);
    if (!cc) return value;
    if (CCC_Integer* cf = dynamic_cast<CCC_Integer*>(cc)) {
        value = cf->GetValue();
        min = cf->GetMin();
        max = cf->GetMax();
    } else {
        CCC_Mask* cm = dynamic_cast<CCC_Mask*>(cc);
        R_ASSERT(cm);
        value = cm->GetValue() ? 1 : 0;
        min = 0;
        max = 1;
    }
    return value;
}

char* CConsole::GetString(LPCSTR name)
{
    // One buffer for every caller: the text stays until the next GetString or GetToken.
    static IConsole_Command::TStatus s_status;
    IConsole_Command* cc = FindCommand(name);
    if (!cc) return nullptr;
    cc->Status(s_status);
    return s_status;
}

char* CConsole::GetToken(LPCSTR name)
{
    return GetString(name);
}

zk_token* CConsole::GetZKToken(LPCSTR name)
{
    IConsole_Command* cc = FindCommand(name);
    if (!cc) return nullptr;
    CCC_Token* cf = dynamic_cast<CCC_Token*>(cc);
    R_ASSERT(cf);
    return cf->GetToken();
}
