// The engine end to end: build/bin/zelk on a copy of the generated sample
// data, headless, started with posix_spawn the way a player's launcher would:
// it starts the sample level, runs frames, quits through Alt+F4 from an input
// script (also one played faster than a frame), and leaves the user
// configuration saved. A second start while it runs ends at once and silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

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
        const std::string exe = std::string(ZK_BIN_DIR) + "/zelk";
        const std::string fsltx = (m_dir / "gamedata" / "fs.ltx").string();
        std::vector<std::string> args = {
            "zelk", "-fsltx", fsltx, "-start", "server(sample/single)", "client(localhost)"};
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "XDG_DATA_HOME=" + (m_dir / "xdg").string(),
                                        "ZK_LOCK_DIR=" + m_dir.string(), "ZK_INPUT_SCRIPT=" + scriptPath.string()};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("SDL_VIDEODRIVER=", 0) && v.rfind("XDG_DATA_HOME=", 0) && v.rfind("ZK_LOCK_DIR=", 0) &&
                v.rfind("ZK_INPUT_SCRIPT=", 0) && v.rfind("DISPLAY=", 0) && v.rfind("WAYLAND_DISPLAY=", 0))
                env.push_back(v);
        }
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (m_dir / ("stdout" + std::to_string(m_started) + ".txt")).string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    // The exit code, or -1 when it did not end within the bound (then it is killed) or did not exit.
    static int Wait(pid_t pid, int boundSeconds = 120)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (r < 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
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
