// The stack-overflow guard: an overflow of the guarded thread reaches the handler on the alternate
// stack; any other fault keeps its default action.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/win32/win32_stack.h"

namespace {

void ExitSeven()
{
    // Only async-signal-safe calls here: this runs in the signal handler.
    const char text[] = "overflow handled\n";
    (void)!write(2, text, sizeof(text) - 1);
    _exit(7);
}

void Return() {}

// Deep enough to run out of any stack; the array keeps each frame from being optimised away.
int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth > 100000000 ? frame[0] : Recurse(depth + 1) + frame[0];
}

TEST(StackGuard, AnOverflowReachesTheHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!Win32_GuardStack(ExitSeven)) std::exit(1);
            std::exit(Recurse(0));
        },
        ::testing::ExitedWithCode(7), "overflow handled");
}

TEST(StackGuard, OtherFaultsAndAReturningHandlerKeepTheDefaultAction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!Win32_GuardStack(ExitSeven)) std::exit(1);
            volatile std::uintptr_t nowhere = 16; // not the stack: a plain bad pointer
            *reinterpret_cast<volatile int*>(nowhere) = 1;
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(
        {
            if (!Win32_GuardStack(Return)) std::exit(1);
            std::exit(Recurse(0));
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
