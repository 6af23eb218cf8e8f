// Process start-up and shutdown.
//
// WinMain brings the engine up in a fixed order, because each kernel part
// relies on the ones before it: the single-instance guard and the splash
// first, then the core library and the read-only settings, the engine and the
// device window (before the console runs the user configuration), the
// console, the renderer choice (before the modules load), input, the modules,
// and in the run phase the sound manager (before "-start " runs), the device,
// the application, the persistent game object and the spatial databases. The
// frame loop runs; everything goes down in reverse. In batch-benchmark mode
// the run phase repeats once per line of a benchmark file. The helpers below
// are the steps, exposed so that each can be checked on its own.
#pragma once
#include "platform/core/zkTypes.h"
#include "platform/win32/windows.h"

class CInifile;

// True while in batch-benchmark mode; set at the start of that mode and never cleared.
extern bool g_bBenchmark;
// The key of the benchmark line being run (results are named after it).
extern char g_benchmarkName[512];
// Program started after shutdown (relative to the executable's folder); written by the game module.
extern char g_sLaunchOnExit_app[512];
// The one argument passed to that program.
extern char g_sLaunchOnExit_params[512];
// Dedicated-server mode; nothing in this program sets it.
extern bool g_dedicated_server;
// The splash dialog; null once destroyed.
extern HWND g_splashWindow;
// "game.ltx" of "$game_config$".
extern CInifile* pGameIni;

// The screen-saver flag and the three accessibility records, as found, and their saved flags.
struct AccessibilityKeysState
{
    BOOL screenSaverWasActive;
    STICKYKEYS stickyKeys;
    FILTERKEYS filterKeys;
    TOGGLEKEYS toggleKeys;
    DWORD stickyKeysFlags; // 0: the record was not changed
    DWORD filterKeysFlags;
    DWORD toggleKeysFlags;
};

// The process entry: runs WinMainBody under the stack-overflow guard. 0 after a normal run
// or when another instance runs; WinMainBody's 2 when the single-instance guard cannot be made.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
// Turns a stack overflow of the calling (primary) thread into the fatal report "stack overflow"
// naming WinMain; other faults keep their default action. WinMain installs it.
void InstallStackGuard();
// Start-up, run and shutdown: 1 when another instance runs, 2 when the guard cannot be made, else 0.
int WinMainBody(LPCSTR commandLine);

// The engine (CPU-pipeline module, scheduler) and then the device's window.
void StartEngineAndDevice();
// pSettings and pGameIni from "$game_config$"; a file with no section ends the process.
void LoadSystemSettings();
// Console with its commands and the configuration name ("user.ltx" or the "-ltx " word).
void SetupConsole();
// pInput for the current command line ("-i" or a dedicated server: not exclusive).
void SetupInput();
// "unbindall", then the user configuration as a console script.
void RunUserConfig();
// One run phase: sound, "-start "/"-load ", device, application, persistent object, spatial databases, frames,
// teardown.
void RunApplication();
// Device, scheduler, modules and the CPU-pipeline module.
void ShutdownEngine();
// Starts g_sLaunchOnExit_app from the executable's folder without waiting, with the argument
// vector {g_sLaunchOnExit_app, g_sLaunchOnExit_params}; nothing when it is empty.
void StartProgramAfterExit();
// One run phase per line of the "benchmark" section of the named file in "$app_data_root$".
void RunBatchBenchmark(LPCSTR name);
// Sets build_date and build_id from the build date text.
void SetBuildIdFromDate();
// Days since 31 January 1999 on a 365-day calendar for a "Mmm dd yyyy" date; an unknown month counts as January.
u32 BuildIdFromDate(LPCSTR date);
// Switches the screen saver and the available accessibility shortcuts off, keeping what was there.
void SaveAccessibilityKeys(AccessibilityKeysState& state);
// Puts back what SaveAccessibilityKeys changed.
void RestoreAccessibilityKeys(const AccessibilityKeysState& state);
// The splash dialog's procedure: close and cancel destroy it.
INT_PTR CALLBACK SplashDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The archive hook: writes byte_count plain bytes of a scrambled block to destination.
void DescrambleBlock(const void* source, const u32& byte_count, void* destination);

// The console line that chooses the renderer: "-r2a" before "-r2"; null when neither is given
// (then the "renderer " lines of the user configuration choose).
LPCSTR RendererSwitchLine(LPCSTR params);
// Input is exclusive unless "-i" occurs anywhere (also inside a longer word) or on a dedicated server.
bool InputExclusiveFor(LPCSTR params);
// Reads the word after a switch ("%[^ ] ": up to the next blank) into out, cut to size - 1
// characters with a "! " line when longer; false (and out empty) when the switch is absent.
bool ReadSwitchWord(LPCSTR commandLine, LPCSTR switchText, char* out, size_t size);

// The descrambler's constants. The permutation is the identity shuffled by kSwaps swaps of the
// positions given by the top bytes of two successive generator values, the generator started at
// kTableSeed; each block restarts the generator at kBlockStart. The generator is
// x = x * kMultiplier + kIncrement (mod 2^32); a stored byte b with generator top byte k is the
// plain byte inverse[b ^ k].
namespace zk_descramble {
constexpr u32 kTableSeed = 0x5A4B0F1Du;
constexpr u32 kBlockStart = 0x1E2D3C4Bu;
constexpr u32 kMultiplier = 214013u;
constexpr u32 kIncrement = 2531011u;
constexpr int kSwaps = 512;
} // namespace zk_descramble
