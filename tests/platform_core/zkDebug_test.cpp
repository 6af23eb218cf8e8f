// The debug layer: failures throw in test mode with the whole message, the
// per-site ignore flag, function names, error texts, and a real exit outside
// test mode.
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include <gtest/gtest.h>
#include <string>

namespace {
// Switches the global Debug object into test mode, where a failed check throws zkDebugFailure, and
// back again afterwards. The Checker functions each trigger one kind of failure; failure_text runs
// one of them, checks the kind and hands back the message for the test to search. Function names
// and error texts are tested directly, without a failure. The exit test uses no fixture, because
// it needs the behaviour outside test mode.
class DebugTestMode : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    void TearDown() override { Debug.set_test_mode(false); }
};

// Returns the message as a std::string copy, because the text behind what() ends with the
// exception. If nothing is thrown, it records a test failure and returns an empty string, so the
// caller's searches fail as well.
std::string failure_text(void (*fn)(), zkDebugFailure::Kind expected)
{
    try {
        fn();
    } catch (const zkDebugFailure& f) {
        EXPECT_EQ(f.kind(), expected);
        return f.what();
    }
    ADD_FAILURE() << "no failure thrown";
    return std::string();
}

// The functions are static members so that a failure inside them reports a class and a method
// name, and so that they fit the plain function pointer of failure_text.
struct Checker
{
    static void assert_plain()
    {
        int x = 1;
        R_ASSERT(x == 2);
    }
    static void assert_desc() { R_ASSERT2(1 + 1 == 3, "arithmetic is off"); }
    static void assert_arg() { R_ASSERT3(false, "Invalid OGF/OMF version:", "bones.ogf"); }
    static void fatal_fmt() { FATAL("Cannot find file %s.", "system.ltx"); }
    // Where long has 64 bits this value is positive, so the check must look at the sign of the low
    // 32 bits to see a failure.
    static void chk_failed() { R_CHK(static_cast<long>(0x88760868u)); }
    static void exit_call() { Debug.do_exit("Cannot find file x.\nReinstalling application may fix this problem."); }
};
} // namespace

TEST_F(DebugTestMode, AssertionCarriesExpressionFileLineAndFunction)
{
    const std::string text = failure_text(Checker::assert_plain, zkDebugFailure::fail_assert);
    EXPECT_NE(text.find("x == 2"), std::string::npos) << text;
    EXPECT_NE(text.find("zkDebug_test.cpp"), std::string::npos) << text;
    // {anonymous} is how GCC spells an unnamed namespace in its function names.
    EXPECT_NE(text.find("{anonymous}::Checker::assert_plain"), std::string::npos) << text;
}

TEST_F(DebugTestMode, DescriptionAndArgumentAppearInTheMessage)
{
    std::string text = failure_text(Checker::assert_desc, zkDebugFailure::fail_assert);
    EXPECT_NE(text.find("arithmetic is off"), std::string::npos) << text;
    text = failure_text(Checker::assert_arg, zkDebugFailure::fail_assert);
    EXPECT_NE(text.find("Invalid OGF/OMF version:"), std::string::npos) << text;
    EXPECT_NE(text.find("bones.ogf"), std::string::npos) << text;
}

TEST_F(DebugTestMode, FatalFormatsItsMessage)
{
    const std::string text = failure_text(Checker::fatal_fmt, zkDebugFailure::fail_fatal);
    EXPECT_NE(text.find("Cannot find file system.ltx."), std::string::npos) << text;
}

TEST_F(DebugTestMode, FailedHresultReportsTheErrorText)
{
    const std::string text = failure_text(Checker::chk_failed, zkDebugFailure::fail_assert);
    EXPECT_NE(text.find("D3DERR_DEVICELOST"), std::string::npos) << text;
}

TEST_F(DebugTestMode, SucceededHresultAndTrueAssertionPass)
{
    EXPECT_NO_THROW(R_CHK(0));
    // A positive result is a success code, so the check must not simply compare with zero.
    EXPECT_NO_THROW(R_CHK(1));
    EXPECT_NO_THROW(R_ASSERT(true));
    EXPECT_NO_THROW(VERIFY2(2 > 1, "never"));
}

TEST_F(DebugTestMode, DoExitThrowsItsText)
{
    const std::string text = failure_text(Checker::exit_call, zkDebugFailure::fail_exit);
    EXPECT_EQ(text, "Cannot find file x.\nReinstalling application may fix this problem.");
}

TEST_F(DebugTestMode, IgnoreAlwaysSkipsTheSite)
{
    bool ignore = false;
    EXPECT_THROW(Debug.fail("e", nullptr, nullptr, "f.cpp", 1, "F", ignore), zkDebugFailure);
    // Same call as before; only the flag of the site has changed.
    ignore = true;
    EXPECT_NO_THROW(Debug.fail("e", nullptr, nullptr, "f.cpp", 1, "F", ignore));
}

TEST_F(DebugTestMode, FailureIsLoggedNowhereInTestMode)
{
    LogCaptureScope capture;
    EXPECT_THROW(Checker::assert_plain(), zkDebugFailure);
    EXPECT_FALSE(capture.Contains("x == 2"));
}

TEST(DebugFunctionName, DerivesClassAndMethod)
{
    // The spaces and commas inside template arguments must survive, while the return type, the
    // parameters and a trailing const go. A lambda is reported under the method that contains it,
    // and a name without any signature stays as it is.
    const struct
    {
        LPCSTR pretty;
        LPCSTR name;
    } cases[] = {
        {"void CSheduler::Update()", "CSheduler::Update"},
        {"static void ns::A<int, char>::f(int)", "ns::A<int, char>::f"},
        {"virtual int* CObject::Load(LPCSTR) const", "CObject::Load"},
        {"CSheduler::Update", "CSheduler::Update"},
        {"int main()", "main"},
        {"void A::f()::<lambda()>", "A::f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zkDebug::function_name(c.pretty), c.name) << c.pretty;
}

TEST(DebugErrorText, KnownCodesErrnoAndUnknown)
{
    // The same code as long and as s32: positive in a 64-bit long, negative in 32 bits, yet both
    // must find the same text.
    EXPECT_STREQ(Debug.error2string(static_cast<long>(0x8876086Cu)), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(Debug.error2string(static_cast<s32>(0x8876086Cu)), "D3DERR_INVALIDCALL");
    // Small numbers are looked up as errno values; 2 is ENOENT.
    EXPECT_STREQ(Debug.error2string(2), "No such file or directory");
    EXPECT_STREQ(Debug.error2string(static_cast<long>(0x80001234u)), "Unknown error 0x80001234");
}

TEST(DebugOutsideTestMode, FatalEndsTheProcessWithNonZeroCode)
{
    // The threadsafe style runs the test program anew for the child instead of going on from a
    // bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT matches the pattern against stderr, so the message must reach it before the
    // process ends with code 3.
    EXPECT_EXIT(FATAL("the end %d", 7), ::testing::ExitedWithCode(3), "the end 7");
    EXPECT_EXIT(R_ASSERT2(false, "broken"), ::testing::ExitedWithCode(3), "broken");
}

TEST_F(DebugTestMode, IgnoredAssertionsLetTheCallerGoOnButFatalErrorsStillThrow)
{
    Debug.set_ignore_assertions(true);
    EXPECT_NO_THROW(Checker::assert_desc());
    EXPECT_NO_THROW(Checker::chk_failed());
    const std::string text = failure_text(Checker::fatal_fmt, zkDebugFailure::fail_fatal);
    // Reset before the next check, since the flag sits in the global object and would silence
    // assertions in later tests. The last line of the test proves that they throw again.
    Debug.set_ignore_assertions(false);
    EXPECT_NE(text.find("system.ltx"), std::string::npos) << text;
    failure_text(Checker::assert_desc, zkDebugFailure::fail_assert);
}
