// The stack-overflow guard: the stand-in for the platform's structured
// exception filter that accepts only the stack-overflow code. There are no
// structured exceptions here: an overflow of the guarded thread's stack is a
// SIGSEGV on its guard page, so the guard takes SIGSEGV on an alternate
// signal stack (the overflowed stack has no room left to run a handler on)
// and calls the handler for faults at the stack's low end only. Every other
// fault goes on to its default action, as an exception the filter does not
// accept passes through.
#pragma once
#include "platform/win32/win32_types.h"

// Runs on the alternate stack when the guarded thread's stack has run out; it must end the process
// (a fatal report). Should it return, the fault takes its default action.
typedef void (*Win32StackOverflowHandler)();

// Guards the calling thread's stack with the handler; FALSE when the alternate stack or the signal
// action cannot be set up. The first guard of the process stays (later calls return TRUE and change nothing).
BOOL Win32_GuardStack(Win32StackOverflowHandler handler);
