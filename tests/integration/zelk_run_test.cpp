// The engine end to end: build/bin/zelk on a copy of the generated sample
// data, headless, started with posix_spawn the way a player's launcher would:
// it starts the sample level, runs frames, quits through Alt+F4 from an input
// script (also one played faster than a frame), and leaves the user
// configuration saved. A second start while it runs ends at once and silently.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_process.h"
#include "tests/support/ZelkProcess.h"

namespace {

namespace fs = std::filesystem;

class ZelkRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zk_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::copy(ZK_GAMEDATA_DIR, m_dir / "gamedata", fs::copy_options::recursive);
        fs::create_directories(m_dir / "xdg");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Starts zelk on the copied data with the input script's text; the process id, or -1.
    pid_t Start(const std::string& script)
    {
        const fs::path scriptPath = m_dir / ("input" + std::to_string(m_started++) + ".txt");
        std::ofstream(scriptPath) << script;
        const std::string fsltx = (m_dir / "gamedata" / "fs.ltx").string();
        std::vector<std::string> args = {
            "zelk", "-fsltx", fsltx, "-start", "server(sample/single)", "client(localhost)"};
        const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "XDG_DATA_HOME=" + (m_dir / "xdg").string(),
                                              "ZK_LOCK_DIR=" + m_dir.string(),
                                              "ZK_INPUT_SCRIPT=" + scriptPath.string()};
        const std::string out = (m_dir / ("stdout" + std::to_string(m_started) + ".txt")).string();
        return test_support::StartZelk(args, env, out);
    }
    static int Wait(pid_t pid, int boundSeconds = 120) { return test_support::WaitProcess(pid, boundSeconds); }
    static bool Running(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path AppData() const { return m_dir / "xdg" / "zelk"; }

    fs::path m_dir;
    int m_started = 0;
};

const char* kQuickQuit = "100 key 0x38 down\n110 key 0x3E down\n200 key 0x3E up\n210 key 0x38 up\n";

TEST_F(ZelkRun, StartsTheSampleLevelRunsFramesAndQuitsWithTheConfigurationSaved)
{
    const pid_t pid = Start(kQuickQuit);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(pid), 0) << Read(m_dir / "stdout1.txt");

    const std::string log = Read(AppData() / "logs" / "zelk.log");
    for (const char* line :
         {"zelk build 5604, Jun  9 2014", "Starting INPUT device...", "Loading DLL: zkGame.dll",
          "Starting RENDER device...", "* Starting level: server [sample/single], client [localhost]", "Level started",
          "* Level [sample] stopped after ", "Config-file ["})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const size_t stopped = log.find("stopped after ");
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_GT(std::atoi(log.c_str() + stopped + 14), 0) << "no frame ran";
    EXPECT_LT(log.find("Starting level"), log.find("stopped after"));
    EXPECT_NE(Read(AppData() / "user.ltx").find("mouse_sens"), std::string::npos);
}

TEST_F(ZelkRun, AnAltF4ScriptedFasterThanAFrameStillEndsTheRun)
{
    // Press and release 1 ms apart: every event is due by the first frame, and each must still come
    // in a read of its own, or the keys are never seen held together and the run never ends.
    const pid_t pid = Start("0 key 0xB8 down\n0 key 0x3E down\n1 key 0x3E up\n1 key 0xB8 up\n");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(pid, 60), 0) << Read(m_dir / "stdout1.txt");
    EXPECT_NE(Read(AppData() / "logs" / "zelk.log").find("Config-file ["), std::string::npos);
}

TEST_F(ZelkRun, SecondStartWhileTheFirstRunsEndsAtOnce)
{
    // The first runs until its Alt+F4 a few seconds in; the second must not wait for it.
    const pid_t first = Start("4000 key 0x38 down\n4010 key 0x3E down\n4100 key 0x3E up\n4110 key 0x38 up\n");
    ASSERT_GT(first, 0);
    setenv("ZK_LOCK_DIR", m_dir.c_str(), 1);
    bool held = false;
    for (int i = 0; i < 2000 && !held && Running(first); ++i) {
        if (HANDLE h = OpenMutex(READ_CONTROL, FALSE, "VESPER-AF")) {
            CloseHandle(h);
            held = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(held) << "the first instance never held the guard";
    const pid_t second = Start(kQuickQuit);
    ASSERT_GT(second, 0);
    EXPECT_EQ(Wait(second), 0);
    EXPECT_TRUE(Running(first)) << "the second start ended the first";
    EXPECT_EQ(Read(m_dir / "stdout2.txt"), ""); // silent
    EXPECT_EQ(Wait(first), 0) << Read(m_dir / "stdout1.txt");
    unsetenv("ZK_LOCK_DIR");
}

} // namespace
