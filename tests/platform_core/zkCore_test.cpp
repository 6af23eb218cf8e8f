// The core object: command line copy and the build globals.
#include "platform/core/zkCoreMain.h"
#include "platform/core/zkMisc.h"
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Takes the core object through its life: handing over a command line, starting with or without a
// file system, and shutting down. SetParams has to come before _initialize, which otherwise reads
// the arguments of the process itself. Most of the tests share the global Core, so those that
// start it also destroy it before they end.
TEST(CoreParams, CommandLineIsCutTo511Characters)
{
    const std::string longer(700, 'p');
    // 700 characters go in and 511 stay, followed by the terminator.
    Core.SetParams(longer.c_str());
    EXPECT_EQ(std::strlen(Core.Params), 511u);
    EXPECT_EQ(std::string(Core.Params), longer.substr(0, 511));
    Core.SetParams("-fsltx fs.ltx -i");
    EXPECT_STREQ(Core.Params, "-fsltx fs.ltx -i");
    // Null empties the earlier text instead of leaving it in place.
    Core.SetParams(nullptr);
    EXPECT_STREQ(Core.Params, "");
}

TEST(CoreLife, InitializeWithoutFileSystemAndDestroy)
{
    Core.SetParams("");
    Core._initialize("zelk_test", nullptr, FALSE, nullptr);
    EXPECT_TRUE(Core.Initialized());
    EXPECT_STREQ(Core.ApplicationName, "zelk_test");
    // An empty command line handed over is kept: the process's own is not read in its place.
    EXPECT_STREQ(Core.Params, "");
    Core._destroy();
    EXPECT_FALSE(Core.Initialized());
}

TEST(CoreParams, WithoutAHandedOverLineTheArgumentsAreReadWithoutTheProgramPath)
{
    // The arguments after the program path, as the kernel's switch tests must see them.
    std::string expected;
    {
        // Linux separates the arguments here with zero bytes. The first zero ends the program
        // path, and the later ones become spaces, as in a single command line.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t first = raw.find('\0');
        ASSERT_NE(first, std::string::npos);
        for (size_t i = first + 1; i < raw.size(); ++i)
            expected.push_back(raw[i] ? raw[i] : ' ');
        // The zero that closes the last argument has also become a space and must not be compared.
        while (!expected.empty() && expected.back() == ' ')
            expected.pop_back();
    }
    zkCore core; // one that nobody handed a command line
    core._initialize("zelk_test", nullptr, FALSE, nullptr);
    EXPECT_EQ(std::string(core.Params), expected.substr(0, 511));
    EXPECT_EQ(std::string(core.Params).find(program_invocation_name), std::string::npos) << core.Params;
    core._destroy();
}

TEST(CoreGlobals, DefaultsAreSafe)
{
    EXPECT_NE(build_date, nullptr);
    ASSERT_NE(g_temporary_stuff, nullptr);
    const char src[] = "abc";
    char dst[4] = {};
    // The count of 4 includes the terminator of "abc".
    const u32 n = 4;
    g_temporary_stuff(src, n, dst);
    EXPECT_STREQ(dst, "abc");
    _dump_open_files(1);
}

namespace {
// Kept at file level because the callback receives only the line and has no argument for a
// context.
std::vector<std::string> s_coreCbLines;
void core_callback(LPCSTR line)
{
    s_coreCbLines.emplace_back(line);
}
} // namespace

TEST(CoreLife, StartsTheFileSystemAndOpensTheLogInItsFolder)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/zk_core_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir, config = root + "/fs.ltx";
    {
        std::ofstream fs(config);
        fs << "$app_data_root$ = appdata\\\n$logs$ = $app_data_root$logs\\\n";
    }
    // Logged while no log file is open yet; the line must still turn up in the file opened later.
    Log("* before the core starts");
    s_coreCbLines.clear();
    Core._initialize("zelk_t", core_callback, TRUE, config.c_str());
    const std::string log_path = root + "/appdata/logs/zelk_t.log";
    EXPECT_EQ(GetLogFileName(), log_path);
    EXPECT_FALSE(s_coreCbLines.empty());
    Core._destroy();
    // Destroying the core closes the log, so the file is read only after this point.
    EXPECT_EQ(GetLogFileName(), "");
    std::ifstream in(log_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("* before the core starts\n"), std::string::npos);
    EXPECT_NE(text.find("zelk_t build"), std::string::npos);
    std::filesystem::remove_all(root);
}
