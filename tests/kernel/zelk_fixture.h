// Shared set-up of the start-up tests that run WinMainBody in the test
// process: a temporary folder with a copy of the generated sample data, the
// user's data folder and the lock folder inside it, headless video, and
// helpers that read the log and the stand-ins' records in order.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"

namespace startup_test {

class StartupRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zk_startup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::copy(ZK_GAMEDATA_DIR, m_dir / "gamedata", std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(m_dir / "xdg" / "zelk");
        setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
        setenv("ZK_LOCK_DIR", m_dir.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        unsetenv("ZK_INPUT_SCRIPT");
        Debug.set_test_mode(true);
        StandIn::ClearCalls();
        StandIn::ClearFailures();
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The command line that names the copied data's file-system configuration.
    std::string Fsltx() const { return "-fsltx " + (m_dir / "gamedata" / "fs.ltx").string(); }
    // The user's data folder ("$app_data_root$").
    std::filesystem::path AppData() const { return m_dir / "xdg" / "zelk"; }
    void WriteUserFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(AppData() / name) << text;
    }
    static std::string Read(const std::filesystem::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Index of the first record (all layers, "layer: text") that starts with the prefix, at or after from.
    static int Find(const std::vector<std::string>& lines, const std::string& prefix, int from = 0)
    {
        for (size_t i = size_t(from < 0 ? 0 : from); i < lines.size(); ++i)
            if (lines[i].compare(0, prefix.size(), prefix) == 0) return int(i);
        return -1;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Checks that each prefix is found after the one before it.
    static void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes)
    {
        int at = -1;
        for (const std::string& p : prefixes) {
            const int found = Find(lines, p, at + 1);
            EXPECT_GE(found, 0) << "missing after position " << at << ": " << p;
            if (found >= 0) at = found;
        }
    }

    std::filesystem::path m_dir;
};

} // namespace startup_test
