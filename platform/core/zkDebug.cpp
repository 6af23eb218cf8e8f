// The debug layer: one message per failure, logged with the log flushed, then
// the process ends; in test mode the message is thrown instead.
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

// Turns a failed check, a failed system call, a fatal error or an exit request into one text. The
// error overloads look up the code's text and go through fail, while fatal and do_exit build their
// own message; outside test mode a report that is not ignored finishes in report_and_end. The two
// switches are process-wide atomics, read at the moment of the failure.
zkDebug Debug;

namespace {
std::atomic<bool> s_testMode{false};
// Read by fail alone, and only while test mode is on.
std::atomic<bool> s_ignoreAssertions{false};
std::mutex s_failLock; // one failure report at a time outside test mode

// Exit code of a process ended by the debug layer.
constexpr int k_failExitCode = 3;

// Null and empty text both give the default.
std::string text_or(LPCSTR s, LPCSTR def)
{
    return (s && *s) ? std::string(s) : std::string(def);
}

// Logs the report line by line.
void log_lines(const std::string& message)
{
    size_t begin = 0;
    // The test is <= so that an empty message still logs one empty line; "a\nb" logs "a" and then
    // "b".
    while (begin <= message.size()) {
        size_t end = message.find('\n', begin);
        if (end == std::string::npos) end = message.size();
        Log(message.substr(begin, end - begin).c_str());
        begin = end + 1;
    }
}

// Logs the report line by line, writes it to stderr and ends the process.
[[noreturn]] void report_and_end(const std::string& message)
{
    // Never released, because the process ends below: a second thread that fails meanwhile waits
    // here and cannot mix its report into the first.
    std::lock_guard<std::mutex> guard(s_failLock);
    log_lines(message);
    FlushLog();
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // _exit runs no atexit handlers or static destructors and flushes no stdio buffers, which is
    // why the log and stderr are flushed first.
    _exit(k_failExitCode);
}

struct ErrorName
{
    u32 code;
    LPCSTR text;
};
// Codes the engine meets from the platform stand-ins, with the texts the platform gives them.
const ErrorName k_errorNames[] = {
    {0x00000000u, "The operation completed successfully"},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004005u, "Unspecified error"},
    {0x8007000Eu, "Ran out of memory"},
    {0x80070057u, "One or more arguments are invalid"},
    {0x88760818u, "D3DERR_WRONGTEXTUREFORMAT"},
    {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY"},
    {0x88760827u, "D3DERR_DRIVERINTERNALERROR"},
    {0x88760866u, "D3DERR_NOTFOUND"},
    {0x88760867u, "D3DERR_MOREDATA"},
    {0x88760868u, "D3DERR_DEVICELOST"},
    {0x88760869u, "D3DERR_DEVICENOTRESET"},
    {0x8876086Au, "D3DERR_NOTAVAILABLE"},
    {0x8876086Bu, "D3DERR_INVALIDDEVICE"},
    {0x8876086Cu, "D3DERR_INVALIDCALL"},
    {0x8876086Du, "D3DERR_DRIVERINVALIDCALL"},
    {0x8876021Cu, "D3DERR_WASSTILLDRAWING"},
    {0x88760870u, "D3DERR_DEVICEREMOVED"},
    {0x88760874u, "D3DERR_DEVICEHUNG"},
};
} // namespace

void zkDebug::_initialize(bool /*dedicated*/)
{
    // No dialogs exist here: every report goes to the log and stderr.
}

// Keeps the word just before the parameter list: "void A::f(int)" has its last blank at 4 and its
// '(' at 9, which gives "A::f".
std::string zkDebug::function_name(LPCSTR pretty)
{
    if (!pretty) return std::string();
    const std::string s(pretty);
    // Blanks and parentheses inside template arguments do not count: in "std::map<int, A> B::f()"
    // the blank after the comma is skipped and the name starts at "B::f". The depth > 0 test keeps
    // the '>' of "operator->" from taking the depth below 0.
    int depth = 0;
    size_t open = std::string::npos, start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0 && c == ' ')
            start = i + 1;
        else if (depth == 0 && c == '(') {
            open = i;
            break;
        }
    }
    // Text such as "<unknown>", which fail and fatal pass for a null function, comes back whole.
    if (open == std::string::npos) return s;
    if (start > open) start = 0;
    std::string name = s.substr(start, open - start);
    // A return type written as "char *f()" leaves its '*' on the name.
    while (!name.empty() && (name[0] == '*' || name[0] == '&'))
        name.erase(0, 1);
    return name;
}

void zkDebug::fail(LPCSTR expression, LPCSTR description, LPCSTR argument, LPCSTR file, int line, LPCSTR function,
                   bool& ignore_always)
{
    if (ignore_always) return;
    std::string message = "! Assertion failed: " + text_or(expression, "<no expression>");
    if (description && *description) message += std::string("\n! Description: ") + description;
    if (argument && *argument) message += std::string("\n! Argument: ") + argument;
    message += "\n! At: " + text_or(file, "<unknown>") + ":" + std::to_string(line) + ", " +
               function_name(function ? function : "<unknown>");
    if (test_mode()) {
        // The exception leaves through the failed assertion's caller; with assertions ignored,
        // fail returns and the code after the check runs although its condition was false.
        if (!s_ignoreAssertions.load()) throw zkDebugFailure(zkDebugFailure::fail_assert, message);
        log_lines(message);
        return;
    }
    report_and_end(message);
}

void zkDebug::fail(LPCSTR expression, LPCSTR file, int line, LPCSTR function, bool& ignore_always)
{
    fail(expression, nullptr, nullptr, file, line, function, ignore_always);
}

void zkDebug::error(long code, LPCSTR expression, LPCSTR file, int line, LPCSTR function, bool& ignore_always)
{
    // The code's text becomes the description line of the assertion report.
    fail(expression, error2string(code), nullptr, file, line, function, ignore_always);
}

void zkDebug::error(long code, LPCSTR expression, LPCSTR file, int line, LPCSTR function)
{
    // The flag is fresh on each call, so this overload has no way to silence a site.
    bool ignore = false;
    error(code, expression, file, line, function, ignore);
}

void zkDebug::fatal(LPCSTR file, int line, LPCSTR function, LPCSTR format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 4095 characters and still terminated.
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    std::string message = std::string("! Fatal error: ") + text;
    message += "\n! At: " + text_or(file, "<unknown>") + ":" + std::to_string(line) + ", " +
               function_name(function ? function : "<unknown>");
    // The ignore switch is not consulted here: this function is noreturn, so it must throw or end
    // the process.
    if (test_mode()) throw zkDebugFailure(zkDebugFailure::fail_fatal, message);
    report_and_end(message);
}

LPCSTR zkDebug::error2string(long code)
{
    // One buffer per thread, so threads cannot overwrite each other's text; a second call on the
    // same thread can.
    thread_local char text[256];
    // Keeps the low 32 bits, so an HRESULT that R_CHK widened to a negative long still matches:
    // -2147467259 becomes 0x80004005.
    const u32 c = static_cast<u32>(code);
    // The table goes first, so 0x80070057 gets its own text and not the "System error" form below.
    for (const ErrorName& e : k_errorNames)
        if (e.code == c) return e.text;
    if (code > 0 && code < 4096) {
        // errno values: the C library's text (GNU strerror_r returns its own pointer).
        LPCSTR s = strerror_r(static_cast<int>(code), text, sizeof(text));
        // The returned pointer may lie outside the buffer, so its text is copied in, cut to 255
        // characters if longer.
        if (s != text) std::snprintf(text, sizeof(text), "%s", s);
        return text;
    }
    // The low 16 bits hold the system's own code: 0x80070005 gives "System error 5".
    if ((c & 0xFFFF0000u) == 0x80070000u)
        std::snprintf(text, sizeof(text), "System error %u", c & 0xFFFFu);
    else
        std::snprintf(text, sizeof(text), "Unknown error 0x%08X", c);
    return text;
}

void zkDebug::do_exit(LPCSTR message)
{
    // A null message becomes an empty one, and the process still ends or throws.
    const std::string text = text_or(message, "");
    if (test_mode()) throw zkDebugFailure(zkDebugFailure::fail_exit, text);
    report_and_end(text);
}

void zkDebug::set_test_mode(bool on)
{
    s_testMode.store(on);
}

bool zkDebug::test_mode() const
{
    return s_testMode.load();
}

void zkDebug::set_ignore_assertions(bool on)
{
    s_ignoreAssertions.store(on);
}
