// The log: value formats, captures (several at once), the callback, the
// locked list of lines and its snapshot, and the log file.
#include "platform/core/zkLog.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {
// Outlives a single test, so the test that uses it clears it first.
std::vector<std::string> s_cbLines;
void callback(LPCSTR line)
{
    s_cbLines.emplace_back(line);
}

struct Vec
{
    float x, y, z;
};
} // namespace

TEST(Log, MsgAndValueOverloadsFormatOneLineEach)
{
    LogCaptureScope capture;
    Msg("! Wrong video mode [%s]", "12x");
    Log("Loading DLL:", "zkGame.dll");
    Log("count", 7);
    // The value lies above the signed 32-bit range and would come out negative if it were
    // formatted as an int.
    Log("mask", u32(4000000000u));
    Log("ratio", 0.5f);
    Log("pos", Vec{1.f, 2.f, 3.f});
    Log("plain");
    Log("~", "vid_mode 800x600");
    // This label already ends in a space, and the expected line has just one: the separator is not
    // doubled.
    Log("! Unknown command: ", "foo");
    // The cast selects the string overload. A null value leaves the label alone, without a
    // trailing space.
    Log("null value", static_cast<LPCSTR>(nullptr));
    const std::vector<std::string> expected = {"! Wrong video mode [12x]",
                                               "Loading DLL: zkGame.dll",
                                               "count 7",
                                               "mask 4000000000",
                                               "ratio 0.500000",
                                               "pos 1.000000,2.000000,3.000000",
                                               "plain",
                                               "~ vid_mode 800x600",
                                               "! Unknown command: foo",
                                               "null value"};
    EXPECT_EQ(capture.Lines(), expected);
}

TEST(Log, NestedCapturesEachSeeTheirLines)
{
    LogCaptureScope outer;
    Log("one");
    {
        LogCaptureScope inner;
        Log("two");
        EXPECT_EQ(inner.Lines(), std::vector<std::string>{"two"});
    }
    Log("three");
    // The outer capture also received "two" while the inner one was open: captures do not take
    // lines away from each other.
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(outer.Contains("hre"));
    outer.Clear();
    EXPECT_TRUE(outer.Lines().empty());
}

TEST(Log, LongMessageIsCutNotOverflowed)
{
    LogCaptureScope capture;
    // The 10000 characters come out as a single line of 4095. The rest is dropped and does not run
    // on into a second line.
    const std::string big(10000, 'q');
    Msg("%s", big.c_str());
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].size(), 4095u);
}

TEST(Log, CallbackReceivesLinesUntilRemoved)
{
    s_cbLines.clear();
    // The callback found here is put back afterwards, so this test leaves the log as it was for
    // the ones that follow.
    const LogCallback previous = SetLogCB(callback);
    Log("to the callback");
    SetLogCB(previous);
    Log("not any more");
    EXPECT_EQ(s_cbLines, std::vector<std::string>{"to the callback"});
}

TEST(Log, LogFileHoldsTheLinesAsInternedStrings)
{
    Log("~ logfile line marker");
    {
        // LogFile() hands out a reference to the shared list, so the lock is held for as long as
        // the lines are in use.
        LogFileLock lock;
        const LogLines& lines = LogFile();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), shared_str("~ logfile line marker"));
    }
    LogLines snap;
    LogFileSnapshot(snap);
    // Logged between the two snapshots: the first must still end with the marker, which shows that
    // it is a copy and not a view of the live list.
    Log("after the snapshot");
    ASSERT_FALSE(snap.empty());
    EXPECT_STREQ(snap.back().c_str(), "~ logfile line marker");
    std::vector<shared_str> other;
    LogFileSnapshot(other);
    EXPECT_STREQ(other.back().c_str(), "after the snapshot");
}

TEST(Log, FileGetsEarlierAndLaterLines)
{
    char dir[] = "/tmp/zk_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/logs/zelk.log";
    // No file has been named yet, so this line reaches the file only because SetLogFileName also
    // writes out the lines logged earlier. The "logs" folder is missing as well and has to be
    // created on the way.
    Log("before the file");
    SetLogFileName(path.c_str());
    EXPECT_EQ(GetLogFileName(), path);
    Log("after the file");
    // The file is read back through a separate stream, so what the log still buffers must be
    // written out first.
    FlushLog();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("before the file\n"), std::string::npos);
    EXPECT_NE(text.find("after the file\n"), std::string::npos);
    // A null name ends logging to the file. It comes before the clean-up, which goes from the
    // inside out because rmdir takes only empty folders.
    SetLogFileName(nullptr);
    EXPECT_EQ(GetLogFileName(), "");
    std::remove(path.c_str());
    rmdir((std::string(dir) + "/logs").c_str());
    rmdir(dir);
}

TEST(Log, UnwritableFileIsReported)
{
    LogCaptureScope capture;
    // Folders can't be created under /proc, not even by root, so opening the file is sure to fail.
    // The name stays empty afterwards.
    SetLogFileName("/proc/no/such/zelk.log");
    EXPECT_TRUE(capture.Contains("! Can't create log file '/proc/no/such/zelk.log'"));
    EXPECT_EQ(GetLogFileName(), "");
}

namespace {
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

// A run that is killed keeps every line it logged, in the file and on the
// terminal mirror alike. The child is a fresh run of this program (the
// threadsafe death-test style re-executes it), so it reads ZK_LOG_STDERR at
// its start as zelk does.
TEST(Log, KilledRunKeepsEveryLineInTheFileAndOnTheTerminal)
{
    // The re-executed child runs this body again: it takes the parent's folder.
    char dir[] = "/tmp/zk_log_kill_XXXXXX";
    // The variable is unset in the parent, which makes the folder and then exports its name. The
    // child finds it set and logs into the same folder, where the parent looks later.
    const char* given = std::getenv("ZK_LOG_KILL_TEST_DIR");
    if (given)
        std::snprintf(dir, sizeof(dir), "%s", given);
    else
        ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("ZK_LOG_KILL_TEST_DIR", dir, 1);
    const std::string path = std::string(dir) + "/zelk.log";
    const char* old = std::getenv("ZK_LOG_STDERR");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string kept = old ? old : "";
    setenv("ZK_LOG_STDERR", "1", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SIGKILL can't be handled, so no destructor or exit-time flush runs in the child, and a line
    // still held in a buffer would be lost. The last argument is a regular expression matched
    // against the child's stderr, hence the escaped stars.
    EXPECT_EXIT(
        {
            Log("* line before the file");
            SetLogFileName(path.c_str());
            Log("* first line after the file");
            Log("! Unknown command: ", "foo");
            Msg("- last line %d", 3);
            kill(getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL),
        "\\* line before the file\n\\* first line after the file\n! Unknown command: foo\n- last line 3\n");
    // Must be cleared, or a repeat of this test in the same process would take itself for the
    // child and reuse a folder that is gone.
    unsetenv("ZK_LOG_KILL_TEST_DIR");
    if (old)
        setenv("ZK_LOG_STDERR", kept.c_str(), 1);
    else
        unsetenv("ZK_LOG_STDERR");
    EXPECT_EQ(read_file(path),
              "* line before the file\n* first line after the file\n! Unknown command: foo\n- last line 3\n");
    std::remove(path.c_str());
    rmdir(dir);
}
