// The command classes: arguments accepted or refused, the value, the status, the info and the saved line.
#include "tests/kernel/Console_fixture.h"

#include <cmath>
#include <limits>
#include <type_traits>

using console_test::ConsoleTest;

namespace {

// Status writes into a fixed buffer of the caller; the copy into a std::string lets the tests
// compare it with == and measure its length.
std::string StatusOf(IConsole_Command& c)
{
    IConsole_Command::TStatus s;
    c.Status(s);
    return s;
}

std::string InfoOf(IConsole_Command& c)
{
    IConsole_Command::TInfo s;
    c.Info(s);
    return s;
}

std::string SaveOf(IConsole_Command& c)
{
    CMemoryWriter w;
    c.Save(&w);
    // Built from pointer and size, because the written bytes need not end in a zero. The line end
    // is therefore part of the result, and a command that writes nothing gives an empty string.
    return std::string(static_cast<const char*>(static_cast<const void*>(w.pointer())), w.size());
}

// One run of a command over a u32 value: the arguments, the value before and after, and the status then.
struct SWordCase
{
    const char* args;
    u32 before;
    bool accepted;
    u32 after;
    const char* status;
};

// Runs the command directly; true when it did not log the syntax hint.
bool Accepts(IConsole_Command& c, const char* args)
{
    // The capture covers this one call only, so a hint logged by an earlier case cannot make a
    // good argument look refused.
    LogCaptureScope log;
    c.Execute(args);
    return !log.Contains("~ Invalid syntax in call to '");
}

} // namespace

TEST(ConsoleCommandClasses, BaseFlagsAndTexts)
{
    // A configuration loader holds no value, so it shows what a command without one reports: an
    // empty status and no saved line.
    CCC_LoadCFG c("script");
    EXPECT_TRUE(c.m_enabled);
    EXPECT_TRUE(c.m_lowerCaseArgs);
    EXPECT_FALSE(c.m_emptyArgsHandled);
    EXPECT_EQ(StatusOf(c), "");
    EXPECT_EQ(InfoOf(c), "no arguments");
    EXPECT_EQ(SaveOf(c), ""); // no value, no line
}

TEST(ConsoleCommandClasses, Mask)
{
    // The mask is 0x6, and bits outside it must survive: "off" on 0xF leaves 0x9, and "on" on 0x2
    // fills in the missing bit to give 0x6. Matching is exact, so "ON" and "on " are refused and
    // the old value stays.
    const SWordCase cases[] = {
        {"on", 0x0, true, 0x6, "on"},    {"1", 0x0, true, 0x6, "on"},    {"off", 0xF, true, 0x9, "off"},
        {"0", 0x6, true, 0x0, "off"},    {"ON", 0x0, false, 0x0, "off"}, {"yes", 0x2, false, 0x2, "on"},
        {"on ", 0x0, false, 0x0, "off"}, {"", 0x0, false, 0x0, "off"},   {"on", 0x2, true, 0x6, "on"},
    };
    for (const SWordCase& c : cases) {
        Flags32 flags{c.before};
        CCC_Mask cmd("mask", &flags, 0x6);
        EXPECT_EQ(Accepts(cmd, c.args), c.accepted) << c.args;
        EXPECT_EQ(flags.flags, c.after) << c.args;
        EXPECT_EQ(StatusOf(cmd), c.status) << c.args;
        EXPECT_EQ(SaveOf(cmd), std::string("mask ") + c.status + "\r\n");
        EXPECT_EQ(InfoOf(cmd), "'on/off' or '1/0'");
    }
    // A two-bit mask with one bit set shows "on".
    Flags32 one{0x2};
    CCC_Mask cmd("mask", &one, 0x6);
    EXPECT_EQ(StatusOf(cmd), "on");
    // The value is the masked bits themselves, here 0x2, and not 1 or the full mask, so callers
    // should test it for non-zero.
    EXPECT_EQ(cmd.GetValue(), 0x2u);
}

TEST_F(ConsoleTest, MaskTypedInCapitalsIsLowerCasedByTheConsole)
{
    psDeviceFlags.set(0x4, FALSE);
    // The class itself refuses "ON", as the Mask cases show. It works here because the console
    // lower-cases the arguments before it runs the command.
    Console->Execute("rs_v_sync ON");
    EXPECT_TRUE(psDeviceFlags.is(0x4));
}

TEST_F(ConsoleTest, ToggleMaskRunsWithoutArgumentsAndLogsTheNewState)
{
    Flags32 flags{0x0};
    CCC_ToggleMask cmd("toggle", &flags, 0x3);
    // This flag lets the console run the command when no arguments are typed.
    EXPECT_TRUE(cmd.m_emptyArgsHandled);
    Console->AddCommand(&cmd);
    LogCaptureScope log;
    Console->Execute("toggle");
    EXPECT_EQ(flags.flags, 0x3u);
    EXPECT_TRUE(log.Contains("toggle is on"));
    // A plain exclusive-or with 0x3 would turn 0x1 into 0x2. The toggle treats a partly set mask
    // as on and clears it to 0x0. The argument given in the next call has no effect.
    flags.flags = 0x1; // any bit set: the toggle clears all
    Console->Execute("toggle whatever");
    EXPECT_EQ(flags.flags, 0x0u);
    EXPECT_TRUE(log.Contains("toggle is off"));
    EXPECT_EQ(SaveOf(cmd), "toggle off\r\n");
}

TEST(ConsoleCommandClasses, Token)
{
    // The entry with a null name ends the list. Values need not be consecutive, since the command
    // stores the number paired with the name.
    zk_token tokens[] = {{"low", 1}, {"Medium", 5}, {"high", 9}, {nullptr, 0}};
    // A name matches whatever its case, but only as a whole, so "hig" is refused. The status uses
    // the list's own spelling, "Medium" for a typed "medium". A value that is in no entry, such as
    // 7, shows as "?" and is saved that way too.
    const SWordCase cases[] = {
        {"low", 9, true, 1, "low"},  {"medium", 1, true, 5, "Medium"}, {"HIGH", 1, true, 9, "high"},
        {"hig", 1, false, 1, "low"}, {"", 5, false, 5, "Medium"},      {"nothing", 7, false, 7, "?"},
    };
    for (const SWordCase& c : cases) {
        u32 value = c.before;
        CCC_Token cmd("token", &value, tokens);
        EXPECT_EQ(Accepts(cmd, c.args), c.accepted) << c.args;
        EXPECT_EQ(value, c.after) << c.args;
        EXPECT_EQ(StatusOf(cmd), c.status) << c.args;
        EXPECT_EQ(SaveOf(cmd), std::string("token ") + c.status + "\r\n");
        EXPECT_EQ(InfoOf(cmd), "low/Medium/high");
        EXPECT_EQ(cmd.GetToken(), tokens);
    }
}

TEST(ConsoleCommandClasses, TokenInfoIsCutToItsBuffer)
{
    // All the names are stored before any pointer to them is taken. Growing the vector moves its
    // strings, and a short string may hold its text inside itself, so a c_str() taken in the first
    // loop could dangle.
    static std::vector<std::string> names;
    std::vector<zk_token> tokens;
    for (int i = 0; i < 100; ++i)
        names.push_back("token_name_" + std::to_string(i));
    for (int i = 0; i < 100; ++i)
        tokens.push_back({names[i].c_str(), i});
    tokens.push_back({nullptr, 0});
    u32 value = 0;
    CCC_Token cmd("token", &value, tokens.data());
    // The full list would take 1389 characters: 10 names of 12, 90 of 13 and 99 slashes. The
    // result must stop at 255 and still begin with the first names.
    const std::string info = InfoOf(cmd);
    EXPECT_EQ(info.size(), 255u);
    EXPECT_EQ(info.rfind("token_name_0/token_name_1/", 0), 0u);
}

TEST(ConsoleCommandClasses, Float)
{
    struct Case
    {
        const char* args;
        bool accepted;
        float after;
        const char* status;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (void)nan;
    // The range is 0 to 1 with a tolerance of 0.00001 at both ends, and a value within it is
    // stored unclamped. The status rounds to five decimals and drops trailing zeros but keeps the
    // point, so 1 shows as "1." and -0.000009 as "-0.00001".
    const Case cases[] = {
        {"0.5", true, 0.5f, "0.5"},
        {"0", true, 0.0f, "0."},
        {"1", true, 1.0f, "1."},
        {"1.000009", true, 1.000009f, "1.00001"}, // above 1 by less than 0.00001: stored as it is
        {"1.00002", false, 0.25f, "0.25"},
        {"-0.00002", false, 0.25f, "0.25"},
        // Past the tolerance by less than a float step near 1: refused on the value as parsed.
        {"1.00001001", false, 0.25f, "0.25"},
        {"-0.00001001", false, 0.25f, "0.25"},
        {"-0.000009", true, -0.000009f, "-0.00001"},
        {"abc", true, 0.0f, "0."}, // atof: 0, in range
        {"nan", false, 0.25f, "0.25"},
        {"inf", false, 0.25f, "0.25"},
        {"-inf", false, 0.25f, "0.25"},
        {"1e40", false, 0.25f, "0.25"},
        {"0.33333", true, 0.33333f, "0.33333"},
    };
    for (const Case& c : cases) {
        // 0.25 differs from the accepted results, so a refused argument that still changed the
        // value would be noticed. NaN needs care in such a check, because comparing it with either
        // bound is false.
        float value = 0.25f;
        CCC_Float cmd("float", &value, 0.0f, 1.0f);
        EXPECT_EQ(Accepts(cmd, c.args), c.accepted) << c.args;
        EXPECT_EQ(value, c.after) << c.args;
        EXPECT_EQ(StatusOf(cmd), c.status) << c.args;
        EXPECT_EQ(SaveOf(cmd), std::string("float ") + c.status + "\r\n");
        EXPECT_EQ(InfoOf(cmd), "float value in range [0.000,1.000]");
    }
}

// Modules call the accessors by the value classes themselves, so each class declares its own.
TEST(ConsoleCommandClasses, AccessorsAreMembersOfTheValueClasses)
{
    // The type of a member pointer names the class that declares the member. If GetValue moved to
    // a shared base, &CCC_Float::GetValue would become a pointer to a member of that base and this
    // would stop compiling.
    static_assert(std::is_same_v<decltype(&CCC_Float::GetValue), float (CCC_Float::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Float::GetMin), float (CCC_Float::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Float::GetMax), float (CCC_Float::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Integer::GetValue), int (CCC_Integer::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Integer::GetMin), int (CCC_Integer::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Integer::GetMax), int (CCC_Integer::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_Mask::GetValue), u32 (CCC_Mask::*)() const>);
    static_assert(std::is_same_v<decltype(&CCC_ToggleMask::GetValue), u32 (CCC_ToggleMask::*)() const>);
    static_assert(std::is_same_v<decltype(&CConsole::GetString), char* (CConsole::*)(LPCSTR)>);
    static_assert(std::is_same_v<decltype(&CConsole::GetToken), char* (CConsole::*)(LPCSTR)>);
    float f = 0.5f;
    int i = 3;
    // Const objects, so the accessors must be callable without changing the command.
    const CCC_Float cf("float", &f, 0.1f, 0.9f);
    const CCC_Integer ci("int", &i, -2, 7);
    EXPECT_EQ(cf.GetValue(), 0.5f);
    EXPECT_EQ(cf.GetMin(), 0.1f);
    EXPECT_EQ(cf.GetMax(), 0.9f);
    EXPECT_EQ(ci.GetValue(), 3);
    EXPECT_EQ(ci.GetMin(), -2);
    EXPECT_EQ(ci.GetMax(), 7);
}

TEST(ConsoleCommandClasses, FloatStatusReadsBackToTheSameValue)
{
    for (float v : {0.4f, 0.75f, 1.5f, 0.12f, 0.05f, 0.6f}) {
        float value = v, copy = 0.0f;
        // The text from one command is fed to a second one with its own variable. Five decimals
        // can be off by at most half a unit in the last place, which is the 0.000005 allowed
        // below.
        CCC_Float cmd("float", &value, 0.0f, 2.0f), back("float", &copy, 0.0f, 2.0f);
        EXPECT_TRUE(Accepts(back, StatusOf(cmd).c_str()));
        EXPECT_NEAR(copy, v, 0.000005f);
    }
}

TEST(ConsoleCommandClasses, Vector3)
{
    struct Case
    {
        const char* args;
        bool accepted;
        Fvector3 after;
    };
    // A refused vector must leave all three components alone: "4,inf,6" has a good x, yet the
    // value stays 1,2,3. No component may be stored before the others are checked.
    const Fvector3 start{1, 2, 3};
    const Case cases[] = {
        {"4,5,6", true, {4, 5, 6}},     {"4, 5, 6", true, {4, 5, 6}}, // blanks after the commas
        {"4,5", false, start},          {"4 5 6", false, start},
        {"-1,5,6", false, start}, // below its component's min, no tolerance
        {"4,5,10.00001", false, start}, {"nan,5,6", false, start},
        {"4,inf,6", false, start},      {"0,0,10", true, {0, 0, 10}},
    };
    for (const Case& c : cases) {
        Fvector3 value = start;
        // Each component has its own bounds, and the bounds themselves are allowed, so "0,0,10"
        // passes. Unlike the float command there is no tolerance, and 10.00001 is refused.
        CCC_Vector3 cmd("vec", &value, Fvector3{0, 0, 0}, Fvector3{10, 10, 10});
        EXPECT_EQ(Accepts(cmd, c.args), c.accepted) << c.args;
        EXPECT_EQ(value.x, c.after.x) << c.args;
        EXPECT_EQ(value.y, c.after.y) << c.args;
        EXPECT_EQ(value.z, c.after.z) << c.args;
        char status[128];
        // The expected text always has six decimals, for example "4.000000,5.000000,6.000000",
        // unlike the trimmed form of the float command.
        std::snprintf(status, sizeof(status), "%f,%f,%f", double(c.after.x), double(c.after.y), double(c.after.z));
        EXPECT_EQ(StatusOf(cmd), status);
        EXPECT_EQ(SaveOf(cmd), std::string("vec ") + status + "\r\n");
        EXPECT_EQ(InfoOf(cmd), "vector3 in range [0.000000,0.000000,0.000000]-[10.000000,10.000000,10.000000]");
    }
}

TEST(ConsoleCommandClasses, Integer)
{
    struct Case
    {
        const char* args;
        bool accepted;
        int after;
    };
    // Leading blanks, a sign and trailing letters are tolerated, and text without digits counts as
    // 0, which is in range here. Numbers too large for an int are refused and must not wrap round
    // to some other value.
    const Case cases[] = {
        {"5", true, 5},
        {"-3", true, -3},
        {"10", true, 10},
        {"11", false, 7},
        {"-11", false, 7},
        {"8abc", true, 8}, // leading digits count
        {"abc", true, 0},
        {"  4", true, 4},
        {"+2", true, 2},
        {"2147483648", false, 7},
        {"99999999999999999999", false, 7},
        {"-2147483649", false, 7},
    };
    for (const Case& c : cases) {
        // 7 is the value a refused argument leaves behind. It is in range but is not the result of
        // any accepted case.
        int value = 7;
        CCC_Integer cmd("int", &value, -10, 10);
        EXPECT_EQ(Accepts(cmd, c.args), c.accepted) << c.args;
        EXPECT_EQ(value, c.after) << c.args;
        EXPECT_EQ(StatusOf(cmd), std::to_string(c.after));
        EXPECT_EQ(SaveOf(cmd), "int " + std::to_string(c.after) + "\r\n");
        EXPECT_EQ(InfoOf(cmd), "integer value in range [-10,10]");
    }
    int wide = 0;
    // With the widest range both ends of int must still be accepted, so the check for numbers that
    // are too large may not reject the limits themselves.
    CCC_Integer full("int", &wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    EXPECT_TRUE(Accepts(full, "-2147483648"));
    EXPECT_EQ(wide, std::numeric_limits<int>::min());
    EXPECT_TRUE(Accepts(full, "2147483647"));
    EXPECT_EQ(wide, std::numeric_limits<int>::max());
}

TEST(ConsoleCommandClasses, String)
{
    char buffer[8];
    // Filling the buffer with X shows whether "Hi" gets its own terminator. Without one, the old
    // characters would follow it and the comparison would fail.
    std::memset(buffer, 'X', sizeof(buffer));
    buffer[7] = 0;
    CCC_String cmd("str", buffer, sizeof(buffer));
    // Text keeps the case it was typed in, so the console must not lower-case the arguments of
    // this command.
    EXPECT_FALSE(cmd.m_lowerCaseArgs);
    EXPECT_TRUE(Accepts(cmd, "Hi"));
    EXPECT_STREQ(buffer, "Hi");
    // Text that is too long is accepted and cut, not refused: the buffer of 8 keeps 7 characters
    // and the final zero.
    EXPECT_TRUE(Accepts(cmd, "a longer text"));
    EXPECT_STREQ(buffer, "a longe"); // size - 1 characters
    EXPECT_EQ(buffer[7], 0);
    EXPECT_EQ(StatusOf(cmd), "a longe");
    EXPECT_EQ(SaveOf(cmd), "str a longe\r\n");
    EXPECT_EQ(InfoOf(cmd), "string with up to 8 characters");
}

TEST(ConsoleCommandClasses, StringStatusIsCutToItsBuffer)
{
    static char big[600];
    // 599 characters are stored, more than the status text can hold. The status must stop at 255
    // instead of writing past its own buffer.
    std::memset(big, 'q', sizeof(big) - 1);
    big[sizeof(big) - 1] = 0;
    CCC_String cmd("str", big, sizeof(big));
    EXPECT_EQ(StatusOf(cmd).size(), 255u);
}

TEST(ConsoleCommandClasses, StringConstructorAssertions)
{
    Debug.set_test_mode(true);
    char buffer[4];
    try {
        CCC_String bad("str", nullptr, 4);
        FAIL() << "a null buffer must fail";
    } catch (const zkDebugFailure& e) {
        EXPECT_NE(std::string(e.what()).find("V"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("CCC_String::CCC_String"), std::string::npos);
    }
    try {
        // The buffer is valid here, so only the size can fail: with 1 there is room for the
        // terminator and no text.
        CCC_String bad("str", buffer, 1);
        FAIL() << "a size of 1 must fail";
    } catch (const zkDebugFailure& e) {
        EXPECT_NE(std::string(e.what()).find("size>1"), std::string::npos);
    }
}

TEST(ConsoleCommandClasses, CustomLoaderAllowsItsPrefixOnly)
{
    CCC_LoadCFG plain("cfg");
    // The name doubles as the allowed prefix, and its trailing blank is part of it. That is why
    // "renderer" alone is refused. The comparison respects case, while the plain loader lets any
    // line through.
    CCC_LoadCFG_custom custom("renderer ");
    EXPECT_STREQ(custom.Name(), "renderer ");
    EXPECT_TRUE(plain.allow("anything"));
    EXPECT_TRUE(custom.allow("renderer renderer_r2"));
    EXPECT_FALSE(custom.allow("Renderer renderer_r2"));
    EXPECT_FALSE(custom.allow("renderer"));
    EXPECT_FALSE(custom.allow("rs_stats on"));
}

TEST_F(ConsoleTest, ReadersReportValuesAndRanges)
{
    // An unknown command gives back the value passed in, so an odd number such as 7 shows that it
    // came from the caller.
    BOOL b = 7;
    EXPECT_EQ(Console->GetBool("nosuch", b), 7);
    psDeviceFlags.set(0x20, TRUE);
    // For a mask command the result is the masked bit, 0x20, and not 1. For the integer command
    // below, a value of 3 is reported as 1.
    EXPECT_EQ(Console->GetBool("rs_stats", b), BOOL(0x20));
    ps_r__Supersample = 3;
    EXPECT_EQ(Console->GetBool("r__supersample", b), 1);

    // -1 lies outside the real range, so it shows that an unknown name leaves the limits untouched
    // and that a known one fills them in.
    float f = -1, fmin = -1, fmax = -1;
    EXPECT_EQ(Console->GetFloat("nosuch", f, fmin, fmax), -1.0f);
    EXPECT_EQ(fmin, -1.0f);
    EXPECT_FLOAT_EQ(Console->GetFloat("mouse_sens", f, fmin, fmax), 0.12f);
    EXPECT_FLOAT_EQ(fmin, 0.05f);
    EXPECT_FLOAT_EQ(fmax, 0.6f);

    int i = -5, imin = -5, imax = -5;
    EXPECT_EQ(Console->GetInteger("nosuch", i, imin, imax), -5);
    EXPECT_EQ(Console->GetInteger("r__supersample", i, imin, imax), 3);
    EXPECT_EQ(imin, 1);
    EXPECT_EQ(imax, 4);
    psDeviceFlags.set(0x4, FALSE);
    // A mask command can be read as an integer too: the flag is off, so the value is 0, and the
    // upper limit is 1.
    EXPECT_EQ(Console->GetInteger("rs_v_sync", i, imin, imax), 0);
    EXPECT_EQ(imax, 1);
    ps_r__Supersample = 1;

    EXPECT_EQ(Console->GetString("nosuch"), nullptr);
    EXPECT_EQ(Console->GetToken("nosuch"), nullptr);
    // The pointer refers to the console's own buffer and is good only until the next text is read.
    // A caller that needs the text for longer must copy it.
    char* a = Console->GetString("r__supersample");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "1");
    Console->Execute("r__supersample 2");
    char* b2 = Console->GetToken("r__supersample");
    // One static buffer: the next call overwrites the text an earlier one returned.
    EXPECT_EQ(b2, a);
    EXPECT_STREQ(a, "2");
    EXPECT_STREQ(Console->GetString("rs_v_sync"), "off");
    // Reading another command has replaced the text behind the first pointer as well.
    EXPECT_STREQ(a, "off");
    // This global outlives the test, so it goes back to 1 for whatever runs next.
    ps_r__Supersample = 1;

    EXPECT_EQ(Console->GetZKToken("nosuch"), nullptr);
    ASSERT_NE(Console->GetZKToken("renderer"), nullptr);
    EXPECT_STREQ(Console->GetZKToken("renderer")[2].name, "renderer_r2");
}

TEST_F(ConsoleTest, GetIntegerOfAnotherClassFailsTheAssertion)
{
    int i = 0, imin = 0, imax = 0;
    try {
        // The command exists but is a float, which differs from an unknown name: that returns the
        // caller's value, while a wrong class must fail the assertion.
        Console->GetInteger("mouse_sens", i, imin, imax);
        FAIL() << "a float command must fail";
    } catch (const zkDebugFailure& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("cm"), std::string::npos);
        EXPECT_NE(what.find("CConsole::GetInteger"), std::string::npos);
    }
}
