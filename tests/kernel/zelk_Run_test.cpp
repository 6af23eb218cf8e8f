// A whole start-up, run and shutdown in the test process, on a copy of the
// sample data: the order of the steps as the stand-ins and the log record it.
#include <cstdio>
#include <cstring>

#include "kernel/Application.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "kernel/zelk.h"
#include "platform/dinput/dinput_control.h"
#include "tests/kernel/zelk_fixture.h"
#include "world/IGame_Persistent.h"

namespace {

using startup_test::StartupRun;

TEST_F(StartupRun, StepsRunInOrderAndTeardownReversesThem)
{
    // The user configuration ends the run from the first frame, through the console's quit.
    WriteUserFile("user.ltx", "quit\n");
    Win32_ResetSystemParameters();
    LogCaptureScope log;
    ASSERT_EQ(WinMainBody(Fsltx().c_str()), 0);

    const std::vector<std::string> calls = StandIn::Calls();
    ExpectInOrder(calls, {
                             "win32: CreateMutex VESPER-AF",
                             "win32: SetThreadAffinityMask 0x1",
                             "win32: CreateDialog 106",
                             "win32: SystemParametersInfo SETSCREENSAVEACTIVE 0",
                             "win32: SystemParametersInfo SETSTICKYKEYS 0x0",
                             "dinput: DirectInput8Create 0x800",
                             "dinput: CreateDevice keyboard",
                             "dinput: CreateDevice mouse",
                             "d3d9: Direct3DCreate9",
                             "d3d9: CreateDevice",
                             "dinput: Release DirectInput",
                             "win32: CloseHandle mutex held",
                             "win32: SystemParametersInfo SETSCREENSAVEACTIVE 1",
                             "win32: SystemParametersInfo SETSTICKYKEYS 0xE",
                         });
    EXPECT_EQ(Count(calls, "win32: spawn"), 0); // no program asked to be started after exit

    const std::vector<std::string> lines = log.Lines();
    ExpectInOrder(lines, {
                             "zelk build 5604, Jun  9 2014",
                             "Initializing Engine...",
                             "Executing config-script \"user.ltx\"...", // the renderer lines only
                             "Starting INPUT device...",
                             "Loading DLL: zkRender_R1.dll",
                             "Loading DLL: zkGame.dll",
                             "Executing config-script \"user.ltx\"...", // the whole configuration
                             "Starting RENDER device...",
                             "Input: 0",
                             "Config-file [",
                             "Destroying Direct3D...",
                         });
    // Everything the run made is gone again.
    EXPECT_EQ(pApp, nullptr);
    EXPECT_EQ(pInput, nullptr);
    EXPECT_EQ(Console, nullptr);
    EXPECT_EQ(pSettings, nullptr);
    EXPECT_EQ(pGameIni, nullptr);
    EXPECT_EQ(g_pGamePersistent, nullptr);
    EXPECT_EQ(g_splashWindow, nullptr);
    EXPECT_FALSE(g_bBenchmark);
    EXPECT_NE(Read(AppData() / "user.ltx").find("mouse_sens"), std::string::npos); // saved by the console
    // The guard is free again.
    HANDLE guard = CreateMutex(nullptr, FALSE, "VESPER-AF");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(guard);
}

// Plays the game module's part: asks for a program after exit once the device is being made.
class CLaunchOnExitAsker : public ILogSink
{
public:
    void OnLogLine(LPCSTR line) override
    {
        if (std::strcmp(line, "Starting RENDER device...") != 0) return;
        std::snprintf(g_sLaunchOnExit_app, sizeof(g_sLaunchOnExit_app), "%s", "updater");
        std::snprintf(g_sLaunchOnExit_params, sizeof(g_sLaunchOnExit_params), "%s", "-after");
    }
};

TEST_F(StartupRun, TheProgramAfterExitStartsBeforeTheGuardGoesAndTheKeysComeBackLast)
{
    WriteUserFile("user.ltx", "quit\n");
    Win32_ResetSystemParameters();
    StandIn::InjectFailure("win32.spawn"); // recorded, not started
    CLaunchOnExitAsker asker;
    LogAddSink(&asker);
    const int result = WinMainBody(Fsltx().c_str());
    LogRemoveSink(&asker);
    StandIn::ClearFailures();
    ASSERT_EQ(result, 0);
    const std::vector<std::string> calls = StandIn::Calls();
    EXPECT_EQ(Count(calls, "win32: spawn "), 1);
    ExpectInOrder(calls, {
                             "dinput: Release DirectInput", // the run's teardown
                             "win32: spawn ",
                             "win32: CloseHandle mutex held",
                             "win32: SystemParametersInfo SETSCREENSAVEACTIVE 1",
                             "win32: SystemParametersInfo SETSTICKYKEYS 0xE",
                             "win32: SystemParametersInfo SETFILTERKEYS 0xE",
                             "win32: SystemParametersInfo SETTOGGLEKEYS 0xE",
                         });
    // Nothing of the guard or the keys comes before the program is started.
    const int spawn = Find(calls, "win32: spawn ");
    EXPECT_EQ(Find(calls, "win32: CloseHandle mutex held"), Find(calls, "win32: CloseHandle mutex held", spawn));
    EXPECT_EQ(Find(calls, "win32: SystemParametersInfo SETSCREENSAVEACTIVE 1"),
              Find(calls, "win32: SystemParametersInfo SETSCREENSAVEACTIVE 1", spawn));
    g_sLaunchOnExit_app[0] = 0;
    g_sLaunchOnExit_params[0] = 0;
}

TEST_F(StartupRun, AnEmptyLtxWordKeepsTheUsualConfigurationName)
{
    WriteUserFile("user.ltx", "quit\n");
    // A run that misses the configuration's quit is ended by Alt+F4 half a second in.
    DInput_SetScript({{500, DInputKeyboard, DIK_LMENU, 0x80}, {510, DInputKeyboard, DIK_F4, 0x80}});
    ASSERT_EQ(WinMainBody((Fsltx() + " -ltx ").c_str()), 0);
    DInput_Reset();
    EXPECT_NE(Read(AppData() / "user.ltx").find("mouse_sens"), std::string::npos); // read, then saved
    EXPECT_FALSE(std::filesystem::exists(AppData() / ".ltx"));
}

} // namespace
