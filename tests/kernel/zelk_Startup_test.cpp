// Start-up's early ends: another instance, a guard that cannot be made, and
// read-only settings that are missing.
#include "kernel/zelk.h"
#include "tests/kernel/zelk_fixture.h"

namespace {

using startup_test::StartupRun;

TEST_F(StartupRun, SecondInstanceEndsAtOnceAndSilently)
{
    HANDLE running = CreateMutex(nullptr, FALSE, "VESPER-AF");
    ASSERT_NE(running, nullptr);
    // The name must be free beforehand, or the test would meet a foreign holder.
    ASSERT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    StandIn::ClearCalls();
    LogCaptureScope log;
    EXPECT_EQ(WinMainBody(Fsltx().c_str()), 1);
    // The full list is compared: start-up touches the mutex, closes its own handle and makes no
    // other recorded call. WinMainBody reports this case as 1, which WinMain turns into 0.
    EXPECT_EQ(StandIn::Calls(),
              (std::vector<std::string>{"win32: CreateMutex VESPER-AF exists", "win32: CloseHandle mutex"}));
    EXPECT_TRUE(log.Lines().empty());
    std::string line = Fsltx();
    EXPECT_EQ(WinMain(nullptr, nullptr, line.data(), 1), 0);
    // The running instance still holds the name.
    HANDLE again = CreateMutex(nullptr, FALSE, "VESPER-AF");
    // Closing the second handle must not free the name while the first is open.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    CloseHandle(running);
}

TEST_F(StartupRun, GuardThatCannotBeMadeIsAFailedStart)
{
    // Two failures are set up, one for WinMainBody and one for WinMain. Null handles are not
    // closed, so no CloseHandle is recorded.
    StandIn::InjectFailure("win32.CreateMutex", 2);
    EXPECT_EQ(WinMainBody(Fsltx().c_str()), 2);
    std::string line = Fsltx();
    EXPECT_NE(WinMain(nullptr, nullptr, line.data(), 1), 0);
    EXPECT_EQ(StandIn::Calls("win32"),
              (std::vector<std::string>{"CreateMutex VESPER-AF -> null", "CreateMutex VESPER-AF -> null"}));
}

// Last in this file: the process's core is left initialised by the exit.
TEST_F(StartupRun, MissingSystemSettingsEndWithTheReinstallMessage)
{
    // Deletes from the temporary copy only.
    std::filesystem::remove(m_dir / "gamedata" / "config" / "system.ltx");
    const std::string expected = "Cannot find file " + (m_dir / "gamedata" / "config" / "system.ltx").string() +
                                 ".\nReinstalling application may fix this problem.";
    // In test mode the fatal exit arrives as an exception; a normal return is therefore a failure.
    try {
        WinMainBody(Fsltx().c_str());
        ADD_FAILURE() << "start-up went on without system.ltx";
    } catch (const zkDebugFailure& f) {
        EXPECT_EQ(f.kind(), zkDebugFailure::fail_exit);
        EXPECT_NE(std::string(f.what()).find(expected), std::string::npos) << f.what();
    }
}

} // namespace
