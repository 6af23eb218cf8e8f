// The console's input line: normalising, echo, history, completion, keys, key repeat, paste, wrap.
#include "tests/kernel/Console_fixture.h"

#include <memory>
#include <vector>

#include "platform/win32/windows.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

using console_test::ConsoleTest;

namespace {

// Records what it was run with.
class CCC_Probe : public IConsole_Command
{
public:
    explicit CCC_Probe(const char* name) : IConsole_Command(name) {}
    void Execute(const char* args) override
    {
        // The counter tells one run from none or two, and last keeps a copy of the arguments, so a
        // test can check them after the call has returned.
        ++runs;
        last = args;
    }
    // A fixed text, so a test can recognise the line the console prints when the probe is named
    // without arguments.
    void Status(TStatus& s) override { std::snprintf(s, sizeof(s), "%s", "probe-status"); }
    int runs = 0;
    std::string last;
};

// DirectInput key codes under their usual names. Extended keys such as the arrows and Page Up
// carry the high bit: DIK_UP is 0x48 with 0x80 added, 0xC8.
enum : int {
    DIK_ESCAPE = 0x01,
    DIK_1 = 0x02,
    DIK_0 = 0x0B,
    DIK_MINUS = 0x0C,
    DIK_BACK = 0x0E,
    DIK_TAB = 0x0F,
    DIK_Q = 0x10,
    DIK_RETURN = 0x1C,
    DIK_A = 0x1E,
    DIK_GRAVE = 0x29,
    DIK_LSHIFT = 0x2A,
    DIK_BACKSLASH = 0x2B,
    DIK_M = 0x32,
    DIK_SLASH = 0x35,
    DIK_RSHIFT = 0x36,
    DIK_SPACE = 0x39,
    DIK_F1 = 0x3B,
    DIK_UP = 0xC8,
    DIK_PRIOR = 0xC9,
    DIK_DOWN = 0xD0,
    DIK_NEXT = 0xD1,
    DIK_INSERT = 0xD2,
};

// ASSERT_TRUE returns from this helper alone. If the clipboard does not open, the calling test is
// marked as failed but runs on with whatever the clipboard held before.
void SetClipboard(const char* text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // CF_TEXT data ends with a null character, so the terminator is counted and copied with the
    // text.
    const size_t n = std::strlen(text) + 1;
    // Clipboard memory has to be movable, which makes h a handle and not a pointer. GlobalLock
    // gives the address to copy to, and the lock is dropped before the block is handed over.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(GlobalLock(h), text, n);
    GlobalUnlock(h);
    // From here the system owns the block, which is why there is no GlobalFree.
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

} // namespace

TEST_F(ConsoleTest, TypedLineIsNormalisedAndEchoed)
{
    struct Case
    {
        const char* typed;
        const char* args; // what the command receives
        const char* echo; // the history line
    };
    // Tabs and newlines count as blanks, runs of blanks shrink to one, and blanks at either end
    // go. What follows the first remaining blank is the argument text: "   probe    a   b   "
    // becomes "probe a b", and the command gets "a b".
    const Case cases[] = {
        {"probe a b", "a b", "~ probe a b"},   {"   probe    a   b   ", "a b", "~ probe a b"},
        {"probe\ta\nb", "a b", "~ probe a b"}, {" probe  x", "x", "~ probe x"},
        {"probe A-B", "a-b", "~ probe A-B"}, // arguments lower-cased, the echo is not
    };
    for (const Case& c : cases) {
        // A new probe for each case starts its count at 0, so the check for exactly one run holds
        // for this line alone.
        CCC_Probe probe("probe");
        Console->AddCommand(&probe);
        LogCaptureScope log;
        Type(c.typed);
        EXPECT_EQ(probe.runs, 1) << c.typed;
        EXPECT_EQ(probe.last, c.args) << c.typed;
        ASSERT_FALSE(log.Lines().empty());
        // The echo has to be the first line logged, ahead of anything the command itself might
        // print.
        EXPECT_EQ(log.Lines().front(), c.echo) << c.typed;
        EXPECT_STREQ(Console->m_editor, "");
        Console->RemoveCommand(&probe);
    }
}

// Type echoes a line and Execute does not. The recording flag has to read true after Execute, so a
// silent command may not leave recording switched off for the lines typed next.
TEST_F(ConsoleTest, SilentLinesAreNotEchoed)
{
    CCC_Probe probe("probe");
    Console->AddCommand(&probe);
    LogCaptureScope log;
    Console->Execute("probe 1");
    EXPECT_EQ(probe.runs, 1);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(Console->m_recordCommands);
}

// After normalising nothing is left, so there is neither an echo nor a complaint about an unknown
// command.
TEST_F(ConsoleTest, BlankLineRunsNothing)
{
    LogCaptureScope log;
    Type("  \t \n ");
    EXPECT_TRUE(log.Lines().empty());
}

// Each of the three calls logs exactly one line, so the lines can be checked by position. Were
// names folded to lower case like arguments, the third call would find the disabled probe and log
// "! Command disabled." instead of naming "Probe".
TEST_F(ConsoleTest, UnknownAndDisabledCommands)
{
    CCC_Probe probe("probe");
    probe.m_enabled = false;
    Console->AddCommand(&probe);
    LogCaptureScope log;
    Console->Execute("nosuch 1");
    Console->Execute("probe 1");
    Console->Execute("Probe 1"); // names are case-sensitive
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("! Unknown command: "), std::string::npos);
    EXPECT_NE(lines[0].find("nosuch"), std::string::npos);
    EXPECT_EQ(lines[1], "! Command disabled.");
    EXPECT_NE(lines[2].find("Probe"), std::string::npos);
    EXPECT_EQ(probe.runs, 0);
}

// Without arguments the console prints "- ", the name and the Status text, and leaves Execute
// alone. This holds for commands whose m_emptyArgsHandled is false, as it is for the probe by
// default.
TEST_F(ConsoleTest, NoArgumentsShowsTheStatus)
{
    CCC_Probe probe("probe");
    Console->AddCommand(&probe);
    LogCaptureScope log;
    Console->Execute("probe");
    EXPECT_EQ(probe.runs, 0);
    EXPECT_TRUE(log.Contains("- probe probe-status"));
    // Emptied so that the next check sees only what the second command logs.
    log.Clear();
    Console->Execute("rs_vis_distance");
    // Stopping at the decimal point keeps the check independent of how many decimals are printed.
    EXPECT_TRUE(log.Contains("- rs_vis_distance 1."));
}

TEST_F(ConsoleTest, SecondRegistrationUnderANameWins)
{
    CCC_Probe first("probe"), second("probe");
    Console->AddCommand(&first);
    Console->AddCommand(&second);
    Console->Execute("probe 1");
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(second.runs, 1);
}

// A command takes itself out of the console in its destructor, so the console is never left
// pointing at a dead local object.
TEST_F(ConsoleTest, CommandLeavesTheConsoleWhenDestroyed)
{
    {
        CCC_Probe probe("probe");
        Console->AddCommand(&probe);
        EXPECT_NE(Console->FindCommand("probe"), nullptr);
    }
    EXPECT_EQ(Console->FindCommand("probe"), nullptr);
    // The pointer is kept and put back because the fixture's console is still needed once this
    // block ends. Nothing in between may leave the test early.
    CConsole* saved = Console;
    Console = nullptr;
    {
        CCC_Probe orphan("orphan");
    } // no console: nothing to leave
    Console = saved;
}

// Up moves m_historyIndex down by one from 0: -1 is "three 3", -2 is "two 2" and -3 is "one 1".
// The Msg line logged between the typed ones must not take a place in that count.
TEST_F(ConsoleTest, HistoryWalksTypedLines)
{
    CCC_Probe one("one"), two("two"), three("three");
    Console->AddCommand(&one);
    Console->AddCommand(&two);
    Console->AddCommand(&three);
    Type("one 1");
    Type("two 2");
    Msg("* not history");
    Type("three 3");

    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "three 3");
    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "two 2");
    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "one 1");
    // Three presses past the oldest line must change neither the text nor the index. If the index
    // ran on to -6, the Down that follows would not bring back "two 2".
    Console->OnPressKey(DIK_UP, 0);
    Console->OnPressKey(DIK_UP, 0);
    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "one 1"); // stays on the oldest typed line
    EXPECT_EQ(Console->m_historyIndex, -3);
    Console->OnPressKey(DIK_DOWN, 0);
    EXPECT_STREQ(Console->m_editor, "two 2");
    Console->OnPressKey(DIK_DOWN, 0);
    EXPECT_STREQ(Console->m_editor, "three 3");
    Console->OnPressKey(DIK_DOWN, 0);
    EXPECT_STREQ(Console->m_editor, ""); // below the newest: a fresh line
    // The index stays at -1 although the line is empty. The next Up therefore goes to -2 and shows
    // "two 2", not "three 3".
    EXPECT_EQ(Console->m_historyIndex, -1);

    // Enter starts the walk again from the newest line, which is now the line just run.
    Console->OnPressKey(DIK_UP, 0); // from -1, where the walk below the newest left it
    ASSERT_STREQ(Console->m_editor, "two 2");
    ASSERT_EQ(Console->m_historyIndex, -2);
    Console->OnPressKey(DIK_RETURN, 0);
    EXPECT_EQ(Console->m_historyIndex, 0);
    EXPECT_EQ(Console->m_historySelected, 0);
    EXPECT_EQ(two.runs, 2);
    // The line just run was logged again, so the newest entries are now "two 2" and then "three
    // 3". The index starts from 0, so this Up reaches -1.
    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "two 2");
    EXPECT_EQ(Console->m_historyIndex, -1);
    Console->OnPressKey(DIK_UP, 0);
    EXPECT_STREQ(Console->m_editor, "three 3");
}

// A refused argument makes the command log a hint after the echo. The hint is then the newest
// entry, so one Up brings it back in place of the typed line.
TEST_F(ConsoleTest, SyntaxHintsCountAsHistory)
{
    Type("rs_fullscreen maybe");
    Console->OnPressKey(DIK_UP, 0);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(std::string(Console->m_editor).rfind("Valid arguments: ", 0), 0u);
}

// Completion takes the first name in sorted order that is not less than the typed text, and adds a
// blank. It need not begin with that text: "vid_n" sorts after "vid_mode" and before
// "vid_restart", so it becomes the latter. When no name is left, neither text nor blank is added.
TEST_F(ConsoleTest, TabCompletesToTheFirstNameNotLessThanTheText)
{
    struct Case
    {
        const char* typed;
        const char* completed;
    };
    const Case cases[] = {
        {"vid_", "vid_mode "},
        {"vid_mode", "vid_mode "},
        {"vid_n", "vid_restart "},            // sorts between two names: the later one
        {"ra snd_vol", "ra snd_volume_eff "}, // "ra " stays
        {"zzz", "zzz"},                       // after every name: unchanged
    };
    for (const Case& c : cases) {
        std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", c.typed);
        Console->OnPressKey(DIK_TAB, 0);
        EXPECT_STREQ(Console->m_editor, c.completed) << c.typed;
    }
}

// Shift is a state kept between key presses: OnPressKey sets it and IR_OnKeyboardRelease clears
// it. Either Shift key drives the same flag.
TEST_F(ConsoleTest, KeysTypeCharacters)
{
    // Ten keys give nine characters, as F1 types nothing.
    const int plain[] = {DIK_Q, DIK_A, DIK_M, DIK_1, DIK_0, DIK_MINUS, DIK_BACKSLASH, DIK_SLASH, DIK_SPACE, DIK_F1};
    for (int k : plain)
        Console->OnPressKey(k, 0);
    EXPECT_STREQ(Console->m_editor, "qam10-\\/ ");
    // Ending the string at its first character empties the line before the Shift half of the test.
    Console->m_editor[0] = 0;
    Console->OnPressKey(DIK_LSHIFT, 0);
    // Shift changes digits and signs but not letters, so Q still gives "q". With Shift held, the
    // grave key types "~" and does not act as the key that closes the console.
    const int shifted[] = {DIK_Q, DIK_1, DIK_0, DIK_MINUS, DIK_BACKSLASH, DIK_SLASH, DIK_GRAVE};
    for (int k : shifted)
        Console->OnPressKey(k, 0);
    EXPECT_STREQ(Console->m_editor, "q!)_|?~");
    Console->IR_OnKeyboardRelease(DIK_LSHIFT);
    Console->OnPressKey(DIK_1, 0);
    EXPECT_STREQ(Console->m_editor, "q!)_|?~1");
    // The two presses take off the "1" and then the "~", one character each from the end.
    Console->OnPressKey(DIK_BACK, 0);
    Console->OnPressKey(DIK_BACK, 0);
    EXPECT_STREQ(Console->m_editor, "q!)_|?");
    Console->OnPressKey(DIK_RSHIFT, 0);
    EXPECT_TRUE(Console->m_shiftDown);
    Console->IR_OnKeyboardRelease(DIK_RSHIFT);
    EXPECT_FALSE(Console->m_shiftDown);
}

TEST_F(ConsoleTest, ReturnRunsTheLine)
{
    CCC_Probe probe("probe");
    Console->AddCommand(&probe);
    std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", "probe on");
    Console->OnPressKey(DIK_RETURN, 0);
    EXPECT_EQ(probe.last, "on");
}

// The 85 presses beyond the limit must leave the text as it is and write nothing past it.
TEST_F(ConsoleTest, TypedLineNeverExceeds1015Characters)
{
    for (int i = 0; i < 1100; ++i)
        Console->OnPressKey(DIK_A, 0);
    EXPECT_EQ(std::strlen(Console->m_editor), 1015u);
}

namespace {
// A menu whose activity the test sets.
class CTestMenu : public IMainMenu
{
public:
    bool IsActive() override { return active; }
    bool active = false;
};

// The smallest persistent object: only its menu matters to the console.
class CTestPersistent : public IGame_Persistent
{
public:
    void OnAssetsChanged() override {}
    float MaterialTransparency(u16) override { return 0.f; }
    void DrawGameStatistics(CGameFont*) override {}
};
} // namespace

// Closing needs something behind the console: a level, or a persistent object whose menu is
// active. A persistent object with no menu or an inactive one is not enough. The key must also be
// a fresh press, with hold 0.
TEST_F(ConsoleTest, EscapeClosesTheConsoleOnlyOverALevelOrAnActiveMenu)
{
    enum EWorld { eStartUp, eLevel, eActiveMenu, eInactiveMenu, eNoMenu };
    struct Case
    {
        EWorld world;
        int key;
        int hold; // an automatic repeat never closes
        bool closes;
    };
    // At start-up (no level, no persistent object) the console cannot be closed.
    const Case cases[] = {
        {eStartUp, DIK_ESCAPE, 0, false},      {eStartUp, DIK_GRAVE, 0, false},   {eLevel, DIK_ESCAPE, 0, true},
        {eLevel, DIK_GRAVE, 0, true},          {eLevel, DIK_ESCAPE, 1, false},    {eLevel, DIK_GRAVE, 1, false},
        {eActiveMenu, DIK_ESCAPE, 0, true},    {eActiveMenu, DIK_GRAVE, 0, true}, {eActiveMenu, DIK_ESCAPE, 1, false},
        {eInactiveMenu, DIK_ESCAPE, 0, false}, {eNoMenu, DIK_ESCAPE, 0, false},
    };
    for (const Case& c : cases) {
        // Declared before the persistent object, which keeps a pointer to it. Locals are destroyed
        // in reverse order, so the menu outlives its user.
        CTestMenu menu;
        menu.active = c.world == eActiveMenu;
        std::unique_ptr<CTestPersistent> persistent;
        std::unique_ptr<IGame_Level> level;
        if (c.world == eActiveMenu || c.world == eInactiveMenu || c.world == eNoMenu) {
            persistent = std::make_unique<CTestPersistent>();
            if (c.world != eNoMenu) persistent->m_menu = &menu;
            g_pGamePersistent = persistent.get();
        }
        if (c.world == eLevel) level = std::make_unique<IGame_Level>(); // publishes itself in g_pGameLevel
        // Shown anew for each case, because the case before may have closed it. Show also empties
        // the line, which the check on m_editor relies on.
        Console->Show();
        ASSERT_TRUE(Console->m_visible);
        Console->OnPressKey(c.key, c.hold);
        const std::string what =
            "world " + std::to_string(c.world) + " key " + std::to_string(c.key) + " hold " + std::to_string(c.hold);
        EXPECT_EQ(!Console->m_visible, c.closes) << what;
        EXPECT_STREQ(Console->m_editor, "") << what; // neither key types a character without Shift
        Console->Hide();
        // The level and the persistent object die at the end of this pass. Both globals are
        // cleared first, so the next case starts with neither and no pointer to a dead object
        // remains.
        g_pGameLevel = nullptr;
        g_pGamePersistent = nullptr;
    }
}

TEST_F(ConsoleTest, AHeldEscapeRepeatsWithoutClosing)
{
    IGame_Level level;
    Device.m_timeContinualMs = 1000;
    // Level with the clock, so the first OnFrame measures a step of 10 ms and not the whole time
    // since zero.
    Console->m_lastFrameTimeMs = 1000;
    Console->Show();
    // Held past the first repeat: the repeat is due and reaches the key as a hold.
    for (u32 t = 1010; t <= 1400; t += 10) {
        Device.m_timeContinualMs = t;
        Console->OnFrame();
        // Only holds are sent here. A press would arrive with hold 0 and close the console at
        // once, as the one after the loop does.
        Console->IR_OnKeyboardHold(DIK_ESCAPE);
    }
    EXPECT_TRUE(Console->m_visible);
    Console->IR_OnKeyboardPress(DIK_ESCAPE);
    EXPECT_FALSE(Console->m_visible);
    // The level put its own address there when it was built, and it is a local of this test.
    g_pGameLevel = nullptr;
}

// Sizes are compared with those taken beforehand, since other objects may already be registered. A
// second Show must not add an entry, or the single Hide would leave one behind.
TEST_F(ConsoleTest, ShowJoinsAndHideLeavesTheRegistries)
{
    const size_t frames = Device.seq_frame.size();
    const size_t renders = Device.seq_render.size();
    std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", "stale");
    Console->Show();
    EXPECT_STREQ(Console->m_editor, "");
    ASSERT_EQ(Device.seq_frame.size(), frames + 1);
    ASSERT_EQ(Device.seq_render.size(), renders + 1);
    bool found = false;
    // The console is looked up by its pureRender address, which can differ from the address of the
    // whole object, and its place in the registry is not assumed.
    for (size_t i = 0; i < Device.seq_render.size(); ++i)
        if (Device.seq_render[i].Object == static_cast<pureRender*>(Console)) {
            EXPECT_EQ(Device.seq_render[i].Prio, 1);
            found = true;
        }
    EXPECT_TRUE(found);
    Console->Show(); // already shown: no second registration
    EXPECT_EQ(Device.seq_frame.size(), frames + 1);
    Console->Hide();
    EXPECT_EQ(Device.seq_frame.size(), frames);
    EXPECT_EQ(Device.seq_render.size(), renders);
}

TEST_F(ConsoleTest, PageUpAndDownStayWithinTheLog)
{
    // Guarantees at least one line, so the upper limit of lines - 1 cannot fall below 0.
    Msg("* a");
    size_t lines = 0;
    {
        LogFileLock lock;
        lines = LogFile().size();
    }
    // Five presses more than there are lines pass the end even if a press moves by a single line.
    // The offset stops at lines - 1, which leaves the oldest line to draw.
    for (size_t i = 0; i < lines + 5; ++i)
        Console->OnPressKey(DIK_PRIOR, 0);
    EXPECT_EQ(Console->m_scrollOffset, int(lines) - 1);
    for (size_t i = 0; i < lines + 5; ++i)
        Console->OnPressKey(DIK_NEXT, 0);
    EXPECT_EQ(Console->m_scrollOffset, 0);
}

// OnFrame measures the time and sets m_repeatDue; IR_OnKeyboardHold uses the flag up and types the
// character. The flag must therefore be read between the two calls, and has to be false again
// after the second.
TEST_F(ConsoleTest, KeyRepeatSpeedsUpOnAFakeClock)
{
    Device.m_timeContinualMs = 10000;
    Console->m_lastFrameTimeMs = 10000;
    Console->IR_OnKeyboardPress(DIK_A);
    std::vector<u32> repeatTimes;
    for (u32 t = 10010; t <= 11000; t += 10) {
        Device.m_timeContinualMs = t;
        Console->OnFrame();
        if (Console->m_repeatDue) repeatTimes.push_back(t);
        Console->IR_OnKeyboardHold(DIK_A);
        EXPECT_FALSE(Console->m_repeatDue);
    }
    // 0.2 s to the first repeat, then 0.2/1.2, 0.2/1.4, ... as the speed grows by 0.2 a repeat.
    ASSERT_GE(repeatTimes.size(), 4u);
    EXPECT_NEAR(double(repeatTimes[0]), 10200.0, 10.0); // 20 steps of 10 ms, give or take float rounding
    // Repeats fall on 10 ms frames, so the ideal 166.7 ms shows up as 160 or 170. The tolerance is
    // one frame for that reason.
    EXPECT_NEAR(double(repeatTimes[1] - repeatTimes[0]), 1000.0 * 0.2 / 1.2, 10.0);
    EXPECT_NEAR(double(repeatTimes[2] - repeatTimes[1]), 1000.0 * 0.2 / 1.4, 10.0);
    // The extra 1 is the character typed by the press itself, before any repeat.
    EXPECT_EQ(std::strlen(Console->m_editor), 1 + repeatTimes.size());
    EXPECT_NEAR(Console->m_repeatSpeed, 1.0f + 0.2f * float(repeatTimes.size()), 1e-4);

    // Release puts back both the speed and the elapsed time, so the next key waits the full 0.2 s
    // again.
    Console->IR_OnKeyboardRelease(DIK_A);
    EXPECT_FLOAT_EQ(Console->m_repeatSpeed, 1.0f);
    EXPECT_EQ(Console->m_repeatTime, 0.0f);
}

// Without the cap, the 5 s stall would go into the blink time in one piece.
TEST_F(ConsoleTest, FrameStepIsCappedAndTheCursorBlinks)
{
    Device.m_timeContinualMs = 0;
    Console->m_lastFrameTimeMs = 0;
    Device.m_timeContinualMs = 5000; // a long stall counts as 0.06666 s
    Console->OnFrame();
    EXPECT_NEAR(Console->m_cursorBlinkTime, 0.06666f, 1e-6);
    const BOOL before = Console->m_cursorVisible;
    // A step of 50 ms is under the cap and counts in full. With the 0.06666 s already there it
    // makes about 0.117 s, by which time the cursor must have flipped.
    Device.m_timeContinualMs = 5050;
    Console->OnFrame();
    EXPECT_NE(Console->m_cursorVisible, before);
}

// Insert replaces the whole line and does not add to it, so nothing of "replaced" may remain. The
// tab and the newline each turn into one blank.
TEST_F(ConsoleTest, InsertPastesLowerCasedWithBlanksForControls)
{
    SetClipboard("Hello\tWorld\nAGAIN");
    std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", "replaced");
    Console->OnPressKey(DIK_INSERT, 0);
    EXPECT_STREQ(Console->m_editor, "hello world again");
    // The clipboard was closed again: it opens for the next caller.
    ASSERT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
}

TEST_F(ConsoleTest, InsertKeepsTheLineWhenTheClipboardDoesNotOpen)
{
    SetClipboard("text");
    std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", "kept");
    // Set only after SetClipboard, which opens the clipboard itself and would otherwise meet the
    // failure first.
    StandIn::InjectFailure("win32.OpenClipboard");
    Console->OnPressKey(DIK_INSERT, 0);
    EXPECT_STREQ(Console->m_editor, "kept");
    // Cleared so that the failure does not reach the tests that follow.
    StandIn::ClearFailures();
}

TEST_F(ConsoleTest, LongPasteIsCutTo1015)
{
    const std::string big(3000, 'x');
    SetClipboard(big.c_str());
    Console->OnPressKey(DIK_INSERT, 0);
    EXPECT_EQ(std::strlen(Console->m_editor), 1015u);
}

// The limit covers the whole line, name included. "probe " takes 6 of the 1023 characters, so 1017
// of the 2000 letters reach the command.
TEST_F(ConsoleTest, ExecuteTakesAtMost1023Characters)
{
    CCC_Probe probe("probe");
    Console->AddCommand(&probe);
    Console->Execute(("probe " + std::string(2000, 'z')).c_str());
    EXPECT_EQ(probe.last.size(), 1023u - 6u);
}

// The name is turned down with a "~ " line before the message that announces a script, so no file
// is run under a shortened name.
TEST_F(ConsoleTest, ExecuteScriptRefusesAnOverlongName)
{
    LogCaptureScope log;
    Console->ExecuteScript(std::string(200, 'n').c_str());
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().front().rfind("~ ", 0), 0u);
    EXPECT_FALSE(log.Contains("Executing config-script"));
}

// A font of fixed advance: every character 10 units wide, so 102 fit in 1024.
TEST(ConsoleWrap, PiecesAreDrawnTailFirstWithTheHeadOnTop)
{
    auto measure = [](const char*, size_t n) { return float(n) * 10.0f; };
    struct Piece
    {
        size_t start, length;
        float y;
    };
    struct Case
    {
        size_t length;
        // Left empty when the text has more pieces than are drawn. Such a case is checked by the
        // number of pieces and the end of the text instead.
        std::vector<size_t> pieceLengths; // in draw order
    };
    // The head takes full pieces and the tail gets the rest: 250 characters split into 102, 102
    // and 46, and the 46 are drawn first.
    const Case cases[] = {
        {0, {0}},
        {50, {50}},
        {102, {102}},
        {103, {1, 102}},
        {250, {46, 102, 102}},
        {102 * 300 + 7, {}}, // more pieces than fit any screen
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'w');
        std::vector<Piece> drawn;
        // Passed in as the height of the bottom piece and changed by the call to that of the top
        // one.
        float y = 0.5f;
        ConsoleWrapLine(text.c_str(), y, measure, [&](size_t start, size_t length, float py) {
            drawn.push_back({start, length, py});
        });
        // Rounds up: 250 gives (250 + 101) / 102 = 3. An empty text would give 0 but still counts
        // as one piece, so short texts are handled apart.
        const size_t pieces = c.length <= 102 ? 1 : (c.length + 101) / 102;
        float top = 0.5f;
        for (size_t k = 1; k < pieces; ++k)
            top -= CONSOLE_LINE_STEP;
        // This holds for the longest text too: y moves by a step for each of its 301 pieces,
        // although not all of them are drawn.
        EXPECT_FLOAT_EQ(y, top) << c.length;
        ASSERT_FALSE(drawn.empty());
        EXPECT_FLOAT_EQ(drawn.front().y, 0.5f);
        if (!c.pieceLengths.empty()) {
            ASSERT_EQ(drawn.size(), c.pieceLengths.size()) << c.length;
            for (size_t i = 0; i < drawn.size(); ++i)
                EXPECT_EQ(drawn[i].length, c.pieceLengths[i]);
            // Every character once: the pieces tile the text from the head (drawn last) onwards.
            size_t pos = 0;
            // The test comes before the decrement, so the unsigned index reaches 0 and the loop
            // ends without using a wrapped value.
            for (size_t i = drawn.size(); i-- > 0;) {
                EXPECT_EQ(drawn[i].start, pos);
                pos += drawn[i].length;
            }
            EXPECT_EQ(pos, c.length);
            EXPECT_FLOAT_EQ(drawn.back().y, top);
        } else {
            // Past the limit it is the head that is dropped. The first piece drawn still ends at
            // the last character of the text.
            EXPECT_EQ(drawn.size(), CONSOLE_WRAP_MAX_PIECES);
            EXPECT_EQ(drawn.front().start + drawn.front().length, c.length);
        }
        // A smaller y is higher on the screen, so each piece must lie above the one drawn before
        // it.
        for (size_t i = 1; i < drawn.size(); ++i)
            EXPECT_LT(drawn[i].y, drawn[i - 1].y);
    }
}

// Each glyph is 2000 units wide against a limit of 1024, so not even one fits. A piece must still
// take one character, since empty pieces would never get through the text.
TEST(ConsoleWrap, AGlyphWiderThanTheLimitStillMakesProgress)
{
    auto measure = [](const char*, size_t n) { return float(n) * 2000.0f; };
    std::vector<size_t> lengths;
    float y = 0;
    ConsoleWrapLine("abc", y, measure, [&](size_t, size_t length, float) { lengths.push_back(length); });
    EXPECT_EQ(lengths, (std::vector<size_t>{1, 1, 1}));
}

// The first character picks the colour and is removed with the blank after it. A line without a
// known mark stays whole and white, and a lone "!" leaves an empty red text.
TEST(ConsoleLayout, LinesAreColouredStrippedAndStackedFromTheNewest)
{
    struct Drawn
    {
        u32 color;
        std::string text;
        float y;
    };
    std::vector<shared_str> lines = {
        shared_str("plain old"), shared_str("! error"),   shared_str("# teal"), shared_str("* note"),
        shared_str("- listing"), shared_str("~ history"), shared_str("!"),      shared_str()};
    auto measure = [](const char*, size_t n) { return float(n) * 10.0f; };
    std::vector<Drawn> drawn;
    ConsoleLayoutLog(lines, 0, 1.0f, measure, [&](u32 color, const char* text, size_t length, float y) {
        drawn.push_back({color, std::string(text, length), y});
    });
    // The null newest line is skipped but still takes its step.
    const std::vector<std::pair<u32, std::string>> expected = {
        {0xffff0000u, ""},     {0xffffff00u, "history"}, {0xff00ff00u, "listing"},  {0xff808080u, "note"},
        {0x9100decdu, "teal"}, {0xffff0000u, "error"},   {0xffffffffu, "plain old"}};
    ASSERT_EQ(drawn.size(), expected.size());
    // The first line sits at 0.85 and belongs to the null entry. The loop steps before it
    // compares, so the first line drawn is expected at 0.80.
    float y = 1.0f - 0.1f - 0.05f;
    for (size_t i = 0; i < drawn.size(); ++i) {
        y -= 0.05f;
        EXPECT_EQ(drawn[i].color, expected[i].first) << i;
        EXPECT_EQ(drawn[i].text, expected[i].second) << i;
        EXPECT_NEAR(drawn[i].y, y, 1e-5) << i;
    }

    // Scrolled back by two: the two newest lines are not drawn.
    drawn.clear();
    // The offset counts the null entry as a line. Skipping two drops it and the lone "!", which
    // leaves six lines with "history" first.
    ConsoleLayoutLog(lines, 2, 1.0f, measure, [&](u32 color, const char* text, size_t length, float y) {
        drawn.push_back({color, std::string(text, length), y});
    });
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn.front().text, "history");
}

TEST(ConsoleLayout, DrawingStopsAtTheTopOfTheScreen)
{
    // Far more lines than fit, so it is the screen that ends the drawing and not the log. From
    // 0.85 to -1 there are 37 steps, hence 38 positions, the last exactly on the edge.
    std::vector<shared_str> lines(500, shared_str("line"));
    size_t count = 0;
    ConsoleLayoutLog(
        lines, 0, 1.0f, [](const char*, size_t n) { return float(n); },
        [&](u32, const char*, size_t, float y) {
            EXPECT_GE(y, -1.0f);
            ++count;
        });
    // From 0.85 up in steps of 0.05 while y stays at or below the top (the last step may round either way).
    EXPECT_GE(count, 37u);
    EXPECT_LE(count, 38u);
}

// Removal has to compare the object and not just the name. Otherwise a replaced command, on being
// removed or destroyed, would take its replacement with it.
TEST_F(ConsoleTest, RemovingAReplacedCommandLeavesItsReplacement)
{
    CCC_Probe first("probe");
    CCC_Probe second("probe");
    Console->AddCommand(&first);
    Console->AddCommand(&second); // replaces the first under the same name
    Console->RemoveCommand(&first);
    Console->Execute("probe 1");
    EXPECT_EQ(second.runs, 1) << "the replacement is still registered";
    EXPECT_EQ(first.runs, 0);
    Console->RemoveCommand(&second);
}
