// The stack-overflow guard on POSIX: the thread's stack bounds, an alternate signal stack and a
// SIGSEGV action that tells the stack running out from other faults.
#include "platform/win32/win32_stack.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstring>

namespace {

std::uintptr_t g_stackLow = 0; // lowest address of the guarded thread's stack
Win32StackOverflowHandler g_handler = nullptr;
bool g_installed = false;

void OnSegv(int signal, siginfo_t* info, void*)
{
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // Faults from the guard page up to a little inside the stack's low end are the stack running out.
    const std::uintptr_t margin = 256 * 1024;
    const bool overflow = g_stackLow && addr + margin >= g_stackLow && addr < g_stackLow + margin;
    if (overflow && g_handler) g_handler();
    // Not ours (or the handler returned): the default action on return re-raises the fault.
    struct sigaction def;
    std::memset(&def, 0, sizeof(def));
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    sigaction(signal, &def, nullptr);
}

} // namespace

BOOL Win32_GuardStack(Win32StackOverflowHandler handler)
{
    if (g_installed) return TRUE;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) g_stackLow = reinterpret_cast<std::uintptr_t>(base);
        pthread_attr_destroy(&attr);
    }
    // Room for the handler's fatal report: formatting and logging.
    static char altStack[256 * 1024];
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = altStack;
    ss.ss_size = sizeof(altStack);
    if (sigaltstack(&ss, nullptr) != 0) return FALSE;
    g_handler = handler;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = OnSegv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, nullptr) != 0) return FALSE;
    g_installed = true;
    return TRUE;
}
