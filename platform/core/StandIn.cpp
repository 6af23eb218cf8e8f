// The stand-in layers' call log and failure injection, under one lock.
#include "platform/core/StandIn.h"
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace {
struct Recorder
{
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> calls; // layer, text
    std::map<std::string, int> failures;                    // key -> pending count (< 0: always)
};
// Never destroyed: layers may record from static destructors at exit.
Recorder& recorder()
{
    // Made on the first call, so static constructors may record too, whatever order they run in.
    static Recorder* r = new Recorder();
    return *r;
}
} // namespace

namespace StandIn {
void Record(LPCSTR layer, LPCSTR format, ...)
{
    // The text is formatted before the lock is taken, so other threads wait only for the append.
    // Anything beyond 2047 characters is cut off.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.emplace_back(layer ? layer : "", text);
}

std::vector<std::string> Calls(LPCSTR layer)
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    // A copy in recording order, which stays valid when other threads record or clear afterwards.
    std::vector<std::string> out;
    for (const auto& c : r.calls) {
        if (!layer)
            out.push_back(c.first + ": " + c.second);
        else if (c.first == layer)
            out.push_back(c.second);
    }
    return out;
}

void ClearCalls()
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    r.calls.clear();
}

void InjectFailure(LPCSTR key, int count)
{
    // A stored 0 would never be counted down or erased, and ShouldFail would return true for it at
    // every check.
    if (!key || count == 0) return;
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    // Replaces a pending count instead of adding to it.
    r.failures[key] = count;
}

bool ShouldFail(LPCSTR key)
{
    if (!key) return false;
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.failures.find(key);
    if (it == r.failures.end()) return false;
    // With a count of 2, the first check leaves 1, the second reaches 0 and erases the entry, both
    // returning true; the third returns false. A negative count isn't touched.
    if (it->second > 0 && --it->second == 0) r.failures.erase(it);
    return true;
}

void ClearFailures()
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    r.failures.clear();
}
} // namespace StandIn
