// A whole start-up, run and shutdown in the test process, on a copy of the
// sample data: the order of the steps as the stand-ins and the log record it.
#include "kernel/Application.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "kernel/zelk.h"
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

} // namespace
