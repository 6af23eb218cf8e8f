// Process start-up and shutdown: the order of the steps, the switches, the
// single-instance guard, the splash, the build number, the accessibility keys,
// the stack-overflow guard, batch-benchmark mode and the program started after exit.
#include "kernel/zelk.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/zkCore.h"
#include "platform/sound/Sound.h"
#include "platform/win32/win32_stack.h"
#include "visual/LightAnimLibrary.h"
#include "world/IGame_Persistent.h"
#include "world/ISpatial.h"

// Set by RunBatchBenchmark and read by RunApplication, which then keeps the settings and the
// console alive for the next run.
bool g_bBenchmark = false;
char g_benchmarkName[512] = "";
// File name looked up beside the executable once the game has ended; empty means nothing is
// started.
char g_sLaunchOnExit_app[512] = "";
char g_sLaunchOnExit_params[512] = "";
bool g_dedicated_server = false;
// Null when no splash is up. Whoever destroys the window also clears this, so a handle that is
// already gone is not destroyed again.
HWND g_splashWindow = nullptr;
CInifile* pGameIni = nullptr;

namespace {

constexpr LPCSTR kMutexName = "VESPER-AF";
// Has the layout of the compiler's __DATE__ (month name, day, year), which BuildIdFromDate parses;
// this value gives build 5604.
constexpr LPCSTR kBuildDate = "Jun  9 2014";
constexpr int kSplashDialog = 106;

// Copies text into a fixed buffer, cut to its size with a "! " line naming what was cut.
void CopyCut(char* dest, size_t size, LPCSTR text, LPCSTR what)
{
    // The size must be at least 1, since size - 1 would wrap at 0. A 600-character text in a
    // 512-byte buffer keeps 511 characters plus the terminator.
    const size_t length = std::strlen(text);
    const size_t kept = length < size ? length : size - 1;
    std::memcpy(dest, text, kept);
    dest[kept] = 0;
    if (kept < length) Msg("! %s cut to %d characters: %.64s...", what, int(size - 1), text);
}

// Takes the pointer by reference so that the caller's own variable becomes null. A null pointer is
// accepted, because deleting null does nothing.
template <class T> void DeleteAndNullPtr(T*& p)
{
    delete p;
    p = nullptr;
}

// ---- The stack-overflow guard ----------------------------------------------------------------

// The handler of the guard: what the platform's filter for the stack-overflow code does.
void ReportStackOverflow()
{
    Debug.fatal("zelk", 747, "WinMain", "stack overflow");
}

} // namespace

// A failed installation is only logged, and start-up goes on without the guard. The handler
// reports through Debug, so WinMain initialises Debug first.
void InstallStackGuard()
{
    if (!Win32_GuardStack(ReportStackOverflow)) Msg("! stack-overflow guard could not be installed");
}

namespace {

// ---- The descrambler ------------------------------------------------------------------------

struct SDescrambleTables
{
    // Undoes the byte substitution: inverse[permutation[i]] == i for each of the 256 values.
    u8 inverse[256];
    SDescrambleTables()
    {
        using namespace zk_descramble;
        u8 permutation[256];
        for (int i = 0; i < 256; ++i)
            permutation[i] = u8(i);
        // Shuffles the identity table with a linear congruential generator whose u32 arithmetic
        // wraps on purpose. Each swap takes two draws, first a and then b, from the top byte;
        // changing the seed, the draw order or the swap count gives another table, and existing
        // data would no longer decode. When a equals b the swap changes nothing.
        u32 x = kTableSeed;
        for (int k = 0; k < kSwaps; ++k) {
            x = x * kMultiplier + kIncrement;
            const u8 a = u8(x >> 24);
            x = x * kMultiplier + kIncrement;
            const u8 b = u8(x >> 24);
            const u8 t = permutation[a];
            permutation[a] = permutation[b];
            permutation[b] = t;
        }
        for (int i = 0; i < 256; ++i)
            inverse[permutation[i]] = u8(i);
    }
};

} // namespace

// Decodes byte by byte: the key stream is XORed off first, then the inverse table undoes the
// substitution, so the two steps cannot trade places. Output has the same length as input, and
// source and destination may be the same buffer, because each byte is read before its place is
// written.
void DescrambleBlock(const void* source, const u32& byte_count, void* destination)
{
    static const SDescrambleTables tables; // built once, on the first call
    const u8* in = static_cast<const u8*>(source);
    u8* out = static_cast<u8*>(destination);
    // The key stream restarts here on each call, so a block decodes on its own, but it must be
    // passed whole: a second call for its tail would begin with the wrong key bytes.
    u32 x = zk_descramble::kBlockStart;
    for (u32 i = 0; i < byte_count; ++i) {
        x = x * zk_descramble::kMultiplier + zk_descramble::kIncrement;
        out[i] = tables.inverse[u8(in[i] ^ u8(x >> 24))];
    }
}

// ---- Small steps ----------------------------------------------------------------------------

bool ReadSwitchWord(LPCSTR commandLine, LPCSTR switchText, char* out, size_t size)
{
    // Terminated before the search, so callers may ignore the result and still read a valid, empty
    // string.
    if (size) out[0] = 0;
    const char* at = commandLine ? std::strstr(commandLine, switchText) : nullptr;
    if (!at || !size) return false;
    const char* word = at + std::strlen(switchText);
    const size_t length = std::strcspn(word, " ");
    const size_t kept = length < size ? length : size - 1;
    std::memcpy(out, word, kept);
    out[kept] = 0;
    if (kept < length) Msg("! %s word cut to %d characters: %s", switchText, int(size - 1), out);
    return true;
}

// Counts days from 31 January 1999, which is day 0, with 365 days to each year and leap days left
// out. "Jun  9 2014" gives 15 * 365 + 9 - 31 = 5453, plus 151 for January to May, so 5604. Null or
// unparsable text gives 0, and an unknown month name counts as January.
u32 BuildIdFromDate(LPCSTR date)
{
    static LPCSTR const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    char month[16] = "";
    int day = 0, year = 0;
    if (!date || std::sscanf(date, "%15s %d %d", month, &day, &year) != 3) return 0;
    int m = 0;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(kMonths[i], month) == 0) {
            m = i;
            break;
        }
    int id = (year - 1999) * 365 + day - 31;
    for (int i = 0; i < m; ++i)
        id += kDays[i];
    return u32(id);
}

void SetBuildIdFromDate()
{
    build_date = kBuildDate;
    build_id = BuildIdFromDate(kBuildDate);
}

// Turns off the screen saver and the accessibility shortcuts for the session, and records in the
// state what RestoreAccessibilityKeys must put back.
void SaveAccessibilityKeys(AccessibilityKeysState& state)
{
    // Zeroed first because a zero flag word later means "was not changed, do not restore".
    std::memset(&state, 0, sizeof(state));
    SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &state.screenSaverWasActive, 0);
    if (state.screenSaverWasActive) SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);

    // Windows requires cbSize to be filled in before it will read or write these structures.
    state.stickyKeys.cbSize = sizeof(STICKYKEYS);
    state.filterKeys.cbSize = sizeof(FILTERKEYS);
    state.toggleKeys.cbSize = sizeof(TOGGLEKEYS);
    SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS), &state.stickyKeys, 0);
    SystemParametersInfo(SPI_GETFILTERKEYS, sizeof(FILTERKEYS), &state.filterKeys, 0);
    SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof(TOGGLEKEYS), &state.toggleKeys, 0);

    if (state.stickyKeys.dwFlags & SKF_AVAILABLE) {
        // The original flags are kept apart because the structure itself is sent back with its
        // flags at 0. They cannot be 0 here, as the available bit was just tested, so the restore
        // will see them.
        state.stickyKeysFlags = state.stickyKeys.dwFlags;
        state.stickyKeys.dwFlags = 0;
        SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &state.stickyKeys, 0);
    }
    if (state.filterKeys.dwFlags & FKF_AVAILABLE) {
        state.filterKeysFlags = state.filterKeys.dwFlags;
        state.filterKeys.dwFlags = 0;
        SystemParametersInfo(SPI_SETFILTERKEYS, sizeof(FILTERKEYS), &state.filterKeys, 0);
    }
    if (state.toggleKeys.dwFlags & TKF_AVAILABLE) {
        state.toggleKeysFlags = state.toggleKeys.dwFlags;
        state.toggleKeys.dwFlags = 0;
        SystemParametersInfo(SPI_SETTOGGLEKEYS, sizeof(TOGGLEKEYS), &state.toggleKeys, 0);
    }
}

// Puts back only what SaveAccessibilityKeys switched off. The state is const, so each structure is
// copied before its saved flags are filled in.
void RestoreAccessibilityKeys(const AccessibilityKeysState& state)
{
    if (state.screenSaverWasActive) SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
    if (state.stickyKeysFlags) {
        STICKYKEYS r = state.stickyKeys;
        r.dwFlags = state.stickyKeysFlags;
        SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof(r), &r, 0);
    }
    if (state.filterKeysFlags) {
        FILTERKEYS r = state.filterKeys;
        r.dwFlags = state.filterKeysFlags;
        SystemParametersInfo(SPI_SETFILTERKEYS, sizeof(r), &r, 0);
    }
    if (state.toggleKeysFlags) {
        TOGGLEKEYS r = state.toggleKeys;
        r.dwFlags = state.toggleKeysFlags;
        SystemParametersInfo(SPI_SETTOGGLEKEYS, sizeof(r), &r, 0);
    }
}

// The splash is a modeless dialog, so it is closed with DestroyWindow, not EndDialog. Both ways of
// closing it clear g_splashWindow, which RunApplication tests before destroying the splash itself.
INT_PTR CALLBACK SplashDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_DESTROY:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(dialog);
        if (dialog == g_splashWindow) g_splashWindow = nullptr;
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            DestroyWindow(dialog);
            if (dialog == g_splashWindow) g_splashWindow = nullptr;
        }
        return TRUE;
    default:
        return FALSE;
    }
}

namespace {

CInifile* OpenSettings(LPCSTR name)
{
    string_path path;
    FS.update_path(path, "$game_config$", name);
    CInifile* ini = new CInifile(path, TRUE, TRUE, TRUE);
    // A file that is missing and one without sections look the same here, and both end the program
    // with the message.
    if (ini->sections().empty()) {
        char text[sizeof(path) + 96];
        std::snprintf(text, sizeof(text), "Cannot find file %s.\nReinstalling application may fix this problem.", path);
        delete ini;
        Debug.do_exit(text);
    }
    return ini;
}

// Needs both the console and Core.Params. The batch benchmark calls it again for each entry, since
// each brings its own command line.
void SetConfigName()
{
    char name[CConsole::CONFIG_NAME_SIZE];
    // An empty word names no file: "-ltx " alone keeps "user.ltx" (else the configuration would be
    // saved as a hidden ".ltx" and the user's own never read).
    if (!ReadSwitchWord(Core.Params, "-ltx ", name, sizeof(name)) || !name[0]) std::strcpy(name, "user.ltx");
    std::memcpy(Console->m_configFile, name, sizeof(name));
}

// Executes the rest of the command line from the letter after the switch's dash.
void ExecuteFromSwitch(LPCSTR switchText)
{
    // Everything up to the end of the line goes to the console, later switches included: "-r2
    // -load quick" searched for "-load " executes "load quick".
    if (const char* at = std::strstr(Core.Params, switchText)) Console->Execute(at + 1);
}

} // namespace

void StartEngineAndDevice()
{
    Engine.Initialize();
    Device.Initialize();
}

void LoadSystemSettings()
{
    pSettings = OpenSettings("system.ltx");
    pGameIni = OpenSettings("game.ltx");
}

void SetupConsole()
{
    Console = new CConsole();
    Console->Initialize();
    SetConfigName();
}

LPCSTR RendererSwitchLine(LPCSTR params)
{
    // The longer switch is tested first, because "-r2" is also found inside "-r2a".
    if (std::strstr(params, "-r2a")) return "renderer renderer_r2a";
    if (std::strstr(params, "-r2")) return "renderer renderer_r2";
    return nullptr;
}

bool InputExclusiveFor(LPCSTR params)
{
    return !std::strstr(params, "-i") && !g_dedicated_server;
}

void SetupInput()
{
    pInput = new CInput(InputExclusiveFor(Core.Params) ? TRUE : FALSE, CInput::DEVICE_MOUSE | CInput::DEVICE_KEYBOARD);
}

void RunUserConfig()
{
    // Bindings are cleared first, so those the configuration does not set cannot linger from an
    // earlier run on the same console.
    Console->Execute("unbindall");
    Console->ExecuteScript(Console->m_configFile);
}

void ShutdownEngine()
{
    Device.Destroy();
    Engine.m_scheduler.Destroy();
    Engine.m_engineAPI.Destroy();
    // The table is zeroed together with the unload, so it keeps nothing that points into the freed
    // library.
    if (Engine.hPSGP) {
        FreeLibrary(Engine.hPSGP);
        Engine.hPSGP = nullptr;
        std::memset(&PSGP, 0, sizeof(PSGP));
    }
}

// One complete session, from the user configuration to engine shutdown. The caller must already
// have set up the engine, device, console, input and engine API; on return the input, device and
// engine are gone, so another session has to create them again.
void RunApplication()
{
    RunUserConfig();
    CSound_manager_interface::_create(u64(reinterpret_cast<std::uintptr_t>(Device.m_hWnd)));
    ExecuteFromSwitch("-start ");
    ExecuteFromSwitch("-load ");
    ShowWindow(Device.m_hWnd, SW_SHOWNORMAL);
    Device.Create();
    LALib.Load();
    pApp = new CApplication();
    g_pGamePersistent = static_cast<IGame_Persistent*>(Engine.m_engineAPI.pCreate(G_PERSIS));
    g_SpatialSpace = new ISpatial_DB();
    g_SpatialSpacePhysic = new ISpatial_DB();
    if (g_splashWindow) {
        DestroyWindow(g_splashWindow);
        g_splashWindow = nullptr;
    }
    (void)Memory.mem_usage();

    Device.Run();

    DeleteAndNullPtr(g_SpatialSpacePhysic);
    DeleteAndNullPtr(g_SpatialSpace);
    {
        DLL_Pure* persistent = g_pGamePersistent;
        // The object came from the engine API's pCreate, so it goes back through pDestroy instead
        // of delete. Only the local pointer is passed, hence the separate clearing of the global.
        Engine.m_engineAPI.pDestroy(persistent);
        g_pGamePersistent = nullptr;
    }
    DeleteAndNullPtr(pApp);
    Engine.m_events.Dump();
    CSound_manager_interface::_destroy();
    DeleteAndNullPtr(pInput);
    // In a batch the settings and the console outlive the session, because WinMainBody sets them
    // up just once; the console is only reset.
    if (!g_bBenchmark) {
        DeleteAndNullPtr(pSettings);
        DeleteAndNullPtr(pGameIni);
    }
    LALib.Unload();
    if (!g_bBenchmark) {
        Console->Destroy();
        DeleteAndNullPtr(Console);
    } else {
        Console->Reset();
    }
    ShutdownEngine();
}

// Runs one full session per line of the "benchmark" section: the key names the run and the value
// is its command line. A missing section means no runs.
void RunBatchBenchmark(LPCSTR name)
{
    g_bBenchmark = true;
    string_path path;
    FS.update_path(path, "$app_data_root$", name);
    CInifile* ini = new CInifile(path, TRUE, TRUE, TRUE);
    const LPCSTR section = "benchmark";
    const u32 lines = ini->section_exist(section) ? ini->line_count(section) : 0;
    for (u32 i = 0; i < lines; ++i) {
        LPCSTR key = nullptr;
        LPCSTR value = nullptr;
        if (!ini->r_line(section, int(i), &key, &value) || !key) continue;
        CopyCut(g_benchmarkName, sizeof(g_benchmarkName), key, "benchmark name");
        const shared_str line = ini->r_string_wb(section, key);
        char params[sizeof(Core.Params)];
        CopyCut(params, sizeof(params), line.c_str() ? line.c_str() : "", "benchmark command line");
        // Switches are searched for in lower case and case-sensitively, so "-R2A" in the file must
        // become "-r2a". The cast matters because tolower is undefined for negative char values.
        for (char* c = params; *c; ++c)
            *c = char(std::tolower(static_cast<unsigned char>(*c)));
        Core.SetParams(params);

        SetupInput();
        // The first entry uses the engine and device that WinMainBody started; RunApplication shut
        // them down, so later entries start them afresh.
        if (i != 0) {
            HW = CHW();
            StartEngineAndDevice();
        }
        Engine.m_engineAPI.Initialize();
        SetConfigName();
        RunApplication();
    }
    delete ini;
}

void StartProgramAfterExit()
{
    if (!g_sLaunchOnExit_app[0]) return;
    char path[1024];
    const DWORD n = GetModuleFileName(nullptr, path, sizeof(path));
    // On truncation GetModuleFileName returns the buffer size, so a result that large is not a
    // usable path.
    if (n == 0 || n >= sizeof(path)) return;
    char* cut = std::strrchr(path, '/');
    // Cuts after whichever separator comes last, so "C:\game\bin\zelk.exe" becomes "C:\game\bin\".
    if (char* back = std::strrchr(path, '\\'); back && (!cut || back > cut)) cut = back;
    if (cut) cut[1] = 0;
    if (std::strlen(path) + std::strlen(g_sLaunchOnExit_app) >= sizeof(path)) {
        Msg("! program to start after exit: path too long");
        return;
    }
    std::strcat(path, g_sLaunchOnExit_app);
    // An argument vector, never a command line a shell would read.
    _spawnl(_P_NOWAIT, path, g_sLaunchOnExit_app, g_sLaunchOnExit_params, nullptr);
}

// Returns 0 after a normal run, 1 when another instance is running and 2 when the instance guard
// could not be created.
int WinMainBody(LPCSTR commandLine)
{
    if (!commandLine) commandLine = "";
    // Creating the guard is the test for another instance: one atomic step, so two starts at the
    // same moment cannot both pass a look-then-create.
    HANDLE instanceGuard = CreateMutex(nullptr, FALSE, kMutexName);
    if (!instanceGuard) return 2;
    // Must directly follow the creation, before another call can overwrite the last error. An
    // existing mutex still yields a valid handle, which has to be closed.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(instanceGuard);
        return 1;
    }

    SetThreadAffinityMask(GetCurrentThread(), 1);

    g_splashWindow = CreateDialog(GetModuleHandle(nullptr), MAKEINTRESOURCE(kSplashDialog), nullptr, SplashDialogProc);
    if (g_splashWindow)
        SetWindowPos(g_splashWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);

    g_sLaunchOnExit_app[0] = 0;
    g_sLaunchOnExit_params[0] = 0;
    char fsltx[520];
    // Read from the raw command line, because Core receives its copy only further down and needs
    // this word for its initialisation.
    ReadSwitchWord(commandLine, "-fsltx ", fsltx, sizeof(fsltx));

    g_temporary_stuff = DescrambleBlock;
    SetBuildIdFromDate();
    // The core keeps its own copy of the command line from here on.
    Core.SetParams(commandLine);
    Core._initialize("zelk", nullptr, TRUE, fsltx[0] ? fsltx : nullptr);

    // Follows the core's initialisation because the settings paths are resolved through FS.
    LoadSystemSettings();
    AccessibilityKeysState keys;
    SaveAccessibilityKeys(keys);
    FPU::m24r();
    StartEngineAndDevice();
    SetupConsole();

    if (std::strstr(commandLine, "-batch_benchmark ")) {
        char benchmark[64];
        ReadSwitchWord(Core.Params, "-batch_benchmark ", benchmark, sizeof(benchmark));
        RunBatchBenchmark(benchmark);
        RestoreAccessibilityKeys(keys);
        return 0;
    }

    // The renderer must be chosen before the engine API is initialised below, whereas the whole
    // configuration is executed only in RunApplication. A switch on the command line takes
    // precedence over the configuration file.
    if (LPCSTR line = RendererSwitchLine(Core.Params)) {
        Console->Execute(line);
    } else {
        CCC_LoadCFG_custom* renderer = new CCC_LoadCFG_custom("renderer ");
        renderer->Execute(Console->m_configFile);
        delete renderer;
    }

    SetupInput();
    Engine.m_engineAPI.Initialize();
    Console->Execute("stat_memory");
    RunApplication();
    Core._destroy();

    StartProgramAfterExit();

    // Windows removes the mutex with its last handle, after which a new instance can start.
    CloseHandle(instanceGuard);
    RestoreAccessibilityKeys(keys);
    return 0;
}

int WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    Debug._initialize(false);
    InstallStackGuard();
    const int result = WinMainBody(commandLine);
    // Another instance ends silently and successfully; a guard that could not be made is a failed start.
    return result == 2 ? 2 : 0;
}
