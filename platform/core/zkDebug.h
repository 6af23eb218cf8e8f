// The debug layer: failed assertions, fatal errors and system errors all end
// up in `Debug`, which formats one message (expression, description, argument,
// file, line, function), logs it with the log flushed, and ends the process
// with exit code 3. In test mode a failure throws zkDebugFailure
// carrying that message instead, so tests can exercise failure paths.
// Each assertion site owns a static "ignore always" flag that the caller may
// set; a set flag skips the check at that site from then on.
#pragma once
#include "platform/core/zkTypes.h"
#include <stdexcept>
#include <string>

// What a test sees when the debug layer fails in test mode.
class ZKCORE_API zkDebugFailure : public std::runtime_error
{
public:
    enum Kind {
        fail_assert, // a failed assertion (fail, error)
        fail_fatal,  // a fatal error (fatal)
        fail_exit    // a requested exit (do_exit)
    };
    zkDebugFailure(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    // Which kind of failure threw.
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class ZKCORE_API zkDebug
{
public:
    // Prepares the layer at process start; a dedicated server never shows dialogs.
    void _initialize(bool dedicated);
    // Reports a failed assertion; description and argument may be null. Ends the
    // process (throws in test mode) unless ignore_always is set.
    void fail(LPCSTR expression, LPCSTR description, LPCSTR argument, LPCSTR file, int line, LPCSTR function,
              bool& ignore_always);
    // As above without description and argument.
    void fail(LPCSTR expression, LPCSTR file, int line, LPCSTR function, bool& ignore_always);
    // Reports a failed system call by its error code (HRESULT or errno) with the system's text.
    void error(long code, LPCSTR expression, LPCSTR file, int line, LPCSTR function, bool& ignore_always);
    // As above with a flag of the layer's own.
    void error(long code, LPCSTR expression, LPCSTR file, int line, LPCSTR function);
    // Formats a printf-style message and ends the process (throws in test mode).
    [[noreturn]] void fatal(LPCSTR file, int line, LPCSTR function, LPCSTR format, ...)
        __attribute__((format(printf, 5, 6)));
    // The system's text for an error code (HRESULT or errno); valid until the thread's next call.
    LPCSTR error2string(long code);
    // Logs the message, flushes the log and ends the process (throws in test mode).
    [[noreturn]] void do_exit(LPCSTR message);
    // Turns the test mode on or off for the whole process.
    void set_test_mode(bool on);
    // True while the test mode is on.
    bool test_mode() const;
    // In test mode: failed assertions are logged and the caller goes on, as after the player's "ignore"
    // (fatal errors and exits still throw), so that a test can follow what comes after an ignorable assertion.
    void set_ignore_assertions(bool on);
    // "Class::Method" out of a compiler's decorated function text (text without '(' is returned as is).
    static std::string function_name(LPCSTR pretty);
};

extern ZKCORE_API zkDebug Debug;

#define ZK_ASSERT_SITE(expr, call)                                                                                     \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        if (!zk_ignore_always && !(expr)) call;                                                                        \
    } while (0)

#define R_ASSERT(expr)                                                                                                 \
    ZK_ASSERT_SITE(expr, Debug.fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always))
#define R_ASSERT2(expr, desc)                                                                                          \
    ZK_ASSERT_SITE(expr, Debug.fail(#expr, desc, nullptr, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always))
#define R_ASSERT3(expr, desc, arg)                                                                                     \
    ZK_ASSERT_SITE(expr, Debug.fail(#expr, desc, arg, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always))
// Checked in every build, like R_ASSERT.
#define VERIFY(expr) R_ASSERT(expr)
#define VERIFY2(expr, desc) R_ASSERT2(expr, desc)
#define VERIFY3(expr, desc, arg) R_ASSERT3(expr, desc, arg)
#define FATAL(...) Debug.fatal(__FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
// A failed HRESULT (negative as a 32-bit value) is reported through Debug.error.
#define R_CHK(hr)                                                                                                      \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        const long zk_hr = static_cast<long>(static_cast<s32>(hr));                                                    \
        if (!zk_ignore_always && zk_hr < 0)                                                                            \
            Debug.error(zk_hr, #hr, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always);                        \
    } while (0)
