// Batch-benchmark mode: one run phase per line of the benchmark file, the
// configuration never saved and nothing started after exit.
#include "kernel/ZK_IOConsole.h"
#include "kernel/zelk.h"
#include "tests/kernel/zelk_fixture.h"

namespace {

using startup_test::StartupRun;

TEST_F(StartupRun, TwoBenchmarkLinesRunTwoPasses)
{
    WriteUserFile("user.ltx", "quit\n");
    WriteUserFile("bench.ltx", "[benchmark]\nfirst = -I -Nothing\nsecond = -i\n");
    const std::string before = Read(AppData() / "user.ltx");
    LogCaptureScope log;
    ASSERT_EQ(WinMainBody((Fsltx() + " -batch_benchmark bench.ltx").c_str()), 0);

    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(Count(lines, "Starting INPUT device..."), 2);
    EXPECT_EQ(Count(lines, "Loading DLL: zkGame.dll"), 2);
    EXPECT_EQ(Count(lines, "Starting RENDER device..."), 2);
    EXPECT_EQ(Count(lines, "Config-file ["), 0);
    EXPECT_EQ(Read(AppData() / "user.ltx"), before);

    const std::vector<std::string> calls = StandIn::Calls();
    EXPECT_EQ(Count(calls, "d3d9: CreateDevice"), 2);
    EXPECT_EQ(Count(calls, "win32: spawn"), 0);
    // The guard closes with the process in this mode; the settings are restored.
    EXPECT_EQ(Count(calls, "win32: CloseHandle mutex held"), 0);
    EXPECT_GE(Find(calls, "win32: SystemParametersInfo SETSCREENSAVEACTIVE 1"), 0);

    EXPECT_TRUE(g_bBenchmark);
    EXPECT_STREQ(g_benchmarkName, "second");
    EXPECT_STREQ(Core.Params, "-i"); // the line's command line, lower-cased
    // The console, its commands and the settings survive for another pass.
    ASSERT_NE(Console, nullptr);
    EXPECT_NE(Console->FindCommand("quit"), nullptr);
    EXPECT_NE(pSettings, nullptr);
    EXPECT_NE(pGameIni, nullptr);
}

} // namespace
