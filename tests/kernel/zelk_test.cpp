// Start-up helpers: the build number, the switch words, the descrambler, the
// accessibility keys and the splash dialog's procedure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/zelk.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"

namespace {

TEST(BuildId, DaysSinceTheEndOfJanuary1999)
{
    // The ids count every year as 365 days, add the days before the month and the day itself, and
    // take off 31 so that Jan 31 1999 is 0. Jun 9 2014 gives 15 * 365 + 151 + 9 - 31 = 5604, and
    // Dec 31 2000 gives 365 + 334 + 31 - 31 = 699.
    struct Case
    {
        const char* date;
        u32 id;
    } cases[] = {
        {"Jun  9 2014", 5604},
        {"Jan 31 1999", 0},
        {"Feb  1 1999", 1},
        {"Dec 31 2000", 699},
        {"jun  9 2014", 5604}, // the month is matched without regard to case
        {"Xyz  9 2014", 5453}, // an unknown month counts as January
        {"Mar  1 2000", 365 + 1 - 31 + 31 + 28},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildIdFromDate(c.date), c.id) << c.date;
}

TEST(BuildId, SetFromTheBuildDate)
{
    // Sets the globals build_date and build_id. The expected values are literals, so this holds
    // only while the build date is fixed rather than taken from the day of compiling.
    SetBuildIdFromDate();
    EXPECT_STREQ(build_date, "Jun  9 2014");
    EXPECT_EQ(build_id, 5604u);
}

TEST(SwitchWord, ReadsUpToTheNextBlankWithinTheBuffer)
{
    // The switch text includes its trailing blank, and size counts the terminator: a size of 5
    // leaves room for "abcd" out of "abcdefghij". A switch with nothing after it is still found,
    // with an empty word.
    struct Case
    {
        const char* line;
        const char* sw;
        size_t size;
        bool found;
        const char* word;
        bool logged;
    } cases[] = {
        {"-fsltx a/fs.ltx -i", "-fsltx ", 520, true, "a/fs.ltx", false},
        {"-x -ltx mine.ltx", "-ltx ", 64, true, "mine.ltx", false},
        {"-ltx ", "-ltx ", 64, true, "", false},
        {"-nothing", "-ltx ", 64, false, "", false},
        {"-ltx abcdefghij", "-ltx ", 5, true, "abcd", true},
        {"-batch_benchmark bench.ltx", "-batch_benchmark ", 64, true, "bench.ltx", false},
    };
    for (const Case& c : cases) {
        LogCaptureScope log;
        char out[600];
        // Filled with a non-zero byte so that an expected "" proves the function ended the string
        // itself, also when the switch is absent.
        std::memset(out, 'x', sizeof(out));
        EXPECT_EQ(ReadSwitchWord(c.line, c.sw, out, c.size), c.found) << c.line;
        EXPECT_STREQ(out, c.word) << c.line;
        bool cut = false;
        // A cut word is reported by a log line that starts with "! "; rfind from position 0 can
        // match only at the start of the line.
        for (const std::string& l : log.Lines())
            cut |= l.rfind("! ", 0) == 0;
        EXPECT_EQ(cut, c.logged) << c.line;
    }
}

TEST(Switches, RendererAndInputExclusivity)
{
    struct Case
    {
        const char* params;
        const char* renderer;
        bool exclusive;
    } cases[] = {
        {"", nullptr, true},
        {"-r2", "renderer renderer_r2", true},
        {"-r2a", "renderer renderer_r2a", true},
        {"-r2 -r2a", "renderer renderer_r2a", true}, // "-r2a" wins wherever it is
        {"-i", nullptr, false},
        {"-start server(x) -insane", nullptr, false}, // a longer word that begins with "-i" counts too
        {"-R2 -I", nullptr, true},                    // the tests are case-sensitive
    };
    for (const Case& c : cases) {
        const char* line = RendererSwitchLine(c.params);
        // A null line means that no renderer switch was given; both sides map null to "(none)" so
        // the two can be compared as strings.
        EXPECT_STREQ(line ? line : "(none)", c.renderer ? c.renderer : "(none)") << c.params;
        EXPECT_EQ(InputExclusiveFor(c.params), c.exclusive) << c.params;
    }
    // The empty line gave exclusive input in the first row, so only the flag can turn it off here.
    // It is a global and must be put back, or later tests in this process would see it.
    g_dedicated_server = true;
    EXPECT_FALSE(InputExclusiveFor(""));
    g_dedicated_server = false;
}

TEST(SwitchWord, LongWordsAreCutToTheirBuffers)
{
    // Longer than both buffers, so each call keeps size - 1 letters plus the terminator: 63 of 64
    // and 519 of 520. The call still returns true, as the switch was found.
    const std::string longWord(700, 'w');
    char word64[64];
    EXPECT_TRUE(ReadSwitchWord(("-ltx " + longWord).c_str(), "-ltx ", word64, sizeof(word64)));
    EXPECT_EQ(std::string(word64), std::string(63, 'w'));
    char word520[520];
    EXPECT_TRUE(ReadSwitchWord(("-fsltx " + longWord + " -i").c_str(), "-fsltx ", word520, sizeof(word520)));
    EXPECT_EQ(std::string(word520), std::string(519, 'w'));
}

// The scrambler the archives are written with, built here from the documented constants.
std::vector<u8> Scramble(const std::vector<u8>& plain)
{
    using namespace zk_descramble;
    // Starts as the identity and is changed only by swaps, so it stays one-to-one and each stored
    // byte has exactly one plain byte.
    u8 permutation[256];
    for (int i = 0; i < 256; ++i)
        permutation[i] = u8(i);
    u32 x = kTableSeed;
    for (int k = 0; k < kSwaps; ++k) {
        // Each swap uses two draws, a first and then b. The u32 product wraps, and the top byte is
        // an index from 0 to 255.
        x = x * kMultiplier + kIncrement;
        const int a = int(x >> 24);
        x = x * kMultiplier + kIncrement;
        const int b = int(x >> 24);
        std::swap(permutation[a], permutation[b]);
    }
    std::vector<u8> out(plain.size());
    // The key stream has its own start value and does not carry on from the state the table was
    // built with.
    x = kBlockStart;
    for (size_t i = 0; i < plain.size(); ++i) {
        x = x * kMultiplier + kIncrement;
        // The table lookup comes first and the XOR second, so undoing it takes the XOR first and
        // then the inverse lookup.
        out[i] = u8(permutation[plain[i]] ^ u8(x >> 24));
    }
    return out;
}

TEST(Descrambler, UndoesTheScramblerBlockByBlock)
{
    std::mt19937 random(7);
    for (size_t size : {size_t(0), size_t(1), size_t(255), size_t(4096)}) {
        std::vector<u8> plain(size);
        for (u8& b : plain)
            b = u8(random());
        const std::vector<u8> stored = Scramble(plain);
        // One byte more than the block, holding 0xEE as a guard. For size 0 the guard is the whole
        // buffer, so nothing may be written.
        std::vector<u8> out(size + 1, 0xEE);
        const u32 count = u32(size);
        DescrambleBlock(stored.data(), count, out.data());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << size;
        EXPECT_EQ(out[size], 0xEE) << "wrote past the block of " << size;
        // Each block restarts the generator: the same block twice gives the same bytes.
        std::vector<u8> again(size);
        DescrambleBlock(stored.data(), count, again.data());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), again.begin())) << size;
    }
}

TEST(AccessibilityKeys, SwitchedOffAndRestored)
{
    Win32_ResetSystemParameters();
    StandIn::ClearCalls();
    AccessibilityKeysState state;
    SaveAccessibilityKeys(state);
    EXPECT_EQ(StandIn::Calls("win32"), (std::vector<std::string>{"SystemParametersInfo SETSCREENSAVEACTIVE 0",
                                                                 "SystemParametersInfo SETSTICKYKEYS 0x0",
                                                                 "SystemParametersInfo SETFILTERKEYS 0x0",
                                                                 "SystemParametersInfo SETTOGGLEKEYS 0x0"}));
    // The state holds the flags from before the switch-off: 2 + 4 + 8 = 0xE, the value that the
    // restore below writes back.
    EXPECT_EQ(state.stickyKeysFlags, DWORD(SKF_AVAILABLE | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY));
    StandIn::ClearCalls();
    RestoreAccessibilityKeys(state);
    EXPECT_EQ(StandIn::Calls("win32"), (std::vector<std::string>{"SystemParametersInfo SETSCREENSAVEACTIVE 1",
                                                                 "SystemParametersInfo SETSTICKYKEYS 0xE",
                                                                 "SystemParametersInfo SETFILTERKEYS 0xE",
                                                                 "SystemParametersInfo SETTOGGLEKEYS 0xE"}));
}

TEST(AccessibilityKeys, UnavailableRecordsAndAnInactiveScreenSaverAreLeftAlone)
{
    Win32_ResetSystemParameters();
    SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
    STICKYKEYS sticky{sizeof(STICKYKEYS), SKF_HOTKEYACTIVE}; // hot key on, but not available
    SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof(sticky), &sticky, 0);
    // Drops the two set calls made above, so the list holds only what saving and restoring do.
    StandIn::ClearCalls();
    AccessibilityKeysState state;
    SaveAccessibilityKeys(state);
    RestoreAccessibilityKeys(state);
    EXPECT_EQ(
        StandIn::Calls("win32"),
        (std::vector<std::string>{"SystemParametersInfo SETFILTERKEYS 0x0", "SystemParametersInfo SETTOGGLEKEYS 0x0",
                                  "SystemParametersInfo SETFILTERKEYS 0xE", "SystemParametersInfo SETTOGGLEKEYS 0xE"}));
    // A zero here marks a record that was not changed, and the restore writes no sticky keys value
    // for it.
    EXPECT_EQ(state.stickyKeysFlags, 0u);
    Win32_ResetSystemParameters();
}

TEST(SplashDialog, CloseAndCancelDestroyIt)
{
    struct Case
    {
        UINT message;
        WPARAM wParam;
        INT_PTR result;
        bool destroyed;
    } cases[] = {
        {WM_CLOSE, 0, TRUE, true},    {WM_COMMAND, IDCANCEL, TRUE, true}, {WM_COMMAND, IDOK, TRUE, false},
        {WM_DESTROY, 0, TRUE, false}, {WM_PAINT, 0, FALSE, false},
    };
    for (const Case& c : cases) {
        g_splashWindow = CreateDialog(nullptr, MAKEINTRESOURCE(106), nullptr, SplashDialogProc);
        ASSERT_NE(g_splashWindow, nullptr);
        // Keeps the handle, because the procedure sets g_splashWindow to null when it destroys the
        // dialog.
        HWND dialog = g_splashWindow;
        EXPECT_EQ(SplashDialogProc(dialog, c.message, c.wParam, 0), c.result) << c.message;
        EXPECT_EQ(!IsWindow(dialog), c.destroyed) << c.message;
        EXPECT_EQ(g_splashWindow == nullptr, c.destroyed) << c.message;
        // Rows that leave the dialog open must close it here, before the next row creates another.
        if (IsWindow(dialog)) DestroyWindow(dialog);
        g_splashWindow = nullptr;
    }
    EXPECT_EQ(CreateDialog(nullptr, MAKEINTRESOURCE(107), nullptr, SplashDialogProc), nullptr);
}

TEST(LaunchOnExit, TheProgramBesideTheExecutableGetsAnArgumentVector)
{
    StandIn::ClearCalls();
    g_sLaunchOnExit_app[0] = 0;
    StartProgramAfterExit();
    EXPECT_TRUE(StandIn::Calls("win32").empty()); // nothing asked: nothing started

    std::snprintf(g_sLaunchOnExit_app, sizeof(g_sLaunchOnExit_app), "%s", "updater");
    // A shell would end the command at the semicolon and expand $HOME. The record expected below
    // has the text unchanged, after the program's path and its name as first argument.
    std::snprintf(g_sLaunchOnExit_params, sizeof(g_sLaunchOnExit_params), "%s", "-x; rm -rf $HOME");
    StandIn::InjectFailure("win32.spawn"); // recorded, not started
    StartProgramAfterExit();
    char exe[1024];
    const DWORD n = GetModuleFileName(nullptr, exe, sizeof(exe));
    ASSERT_GT(n, 0u);
    std::string folder(exe);
    // Keeps the last slash, so the program name can be appended directly.
    folder.erase(folder.rfind('/') + 1);
    EXPECT_EQ(StandIn::Calls("win32"),
              (std::vector<std::string>{"spawn " + folder + "updater updater -x; rm -rf $HOME"}));
    g_sLaunchOnExit_app[0] = 0;
    g_sLaunchOnExit_params[0] = 0;
    StandIn::ClearFailures();
}

// Deep enough to run out of any stack; the array keeps each frame from being optimised away.
int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    // The addition after the call keeps it from being a tail call, which could be turned into a
    // loop that uses no stack.
    return depth > 100000000 ? frame[0] : Recurse(depth + 1) + frame[0];
}

TEST(StackGuard, AnOverflowIsReportedAsAFatalErrorOfWinMain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the overflow does not end the test run. Exit code
    // 3 and the text on stderr must both match.
    EXPECT_EXIT(
        {
            Debug.set_test_mode(false);
            InstallStackGuard();
            std::exit(Recurse(0));
        },
        ::testing::ExitedWithCode(3), "stack overflow");
}

} // namespace
