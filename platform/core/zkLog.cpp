// The log: one lock guards the line list, the file, the callback and the
// sinks, so every receiver sees the lines in the same order.
#include "platform/core/zkLog.h"
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {
struct LogState
{
    std::mutex lock;
    LogLines lines;
    FILE* file = nullptr;
    std::string fileName;
    LogCallback callback = nullptr;
    std::vector<ILogSink*> sinks;
    bool toStderr = std::getenv("ZK_LOG_STDERR") != nullptr;
    std::string buffer; // one line and its line end, reused
};

// Writes the whole line and hands it to the system before the next one.
void write_line(FILE* f, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
}

// Constructed on first use: other libraries log from their static constructors.
LogState& state()
{
    static LogState* s = new LogState();
    return *s;
}

// Creates each missing folder of the path's parent.
void make_parent_folders(const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}
} // namespace

void Log(LPCSTR text)
{
    if (!text) text = "";
    LogState& s = state();
    shared_str line(text);
    std::lock_guard<std::mutex> guard(s.lock);
    s.lines.push_back(line);
    // The file and the terminal get the same bytes, each line in one write and
    // flushed at once: a killed or crashed run keeps every line already logged.
    if (s.file || s.toStderr) {
        const size_t n = std::strlen(text);
        s.buffer.assign(text, n);
        s.buffer.push_back('\n');
        if (s.file) write_line(s.file, s.buffer);
        if (s.toStderr) write_line(stderr, s.buffer);
    }
    if (s.callback) s.callback(text);
    for (ILogSink* sink : s.sinks)
        sink->OnLogLine(text);
}

void Msg(LPCSTR format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    Log(text);
}

namespace {
// Text and value join with one blank, unless the text already ends with one
// ("~" and a line read "~ line"; "! Unknown command: " and a name keep one blank).
LPCSTR joint(LPCSTR text)
{
    const size_t n = text ? std::strlen(text) : 0;
    return (n && text[n - 1] == ' ') ? "" : " ";
}
} // namespace

void Log(LPCSTR text, LPCSTR value)
{
    if (!value) {
        Log(text);
        return;
    }
    Msg("%s%s%s", text ? text : "", joint(text), value);
}
void Log(LPCSTR text, int value)
{
    Msg("%s%s%d", text ? text : "", joint(text), value);
}
void Log(LPCSTR text, u32 value)
{
    Msg("%s%s%u", text ? text : "", joint(text), value);
}
void Log(LPCSTR text, float value)
{
    Msg("%s%s%f", text ? text : "", joint(text), double(value));
}
void Log(LPCSTR text, const shared_str& value)
{
    Log(text, value.c_str());
}

void FlushLog()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) std::fflush(s.file);
}

LogCallback SetLogCB(LogCallback cb)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    LogCallback previous = s.callback;
    s.callback = cb;
    return previous;
}

void SetLogFileName(LPCSTR path)
{
    LogState& s = state();
    bool failed = false;
    std::string tried;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.file) std::fclose(s.file);
        s.file = nullptr;
        s.fileName.clear();
        if (path && *path) {
            make_parent_folders(path);
            s.file = std::fopen(path, "w");
            if (s.file) {
                s.fileName = path;
                for (const shared_str& l : s.lines) {
                    std::fputs(l.c_str() ? l.c_str() : "", s.file);
                    std::fputc('\n', s.file);
                }
                std::fflush(s.file);
            } else {
                failed = true;
                tried = path;
            }
        }
    }
    if (failed) Msg("! Can't create log file '%s'", tried.c_str());
}

std::string GetLogFileName()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.fileName;
}

void CloseLog()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.fileName.clear();
    LogLines().swap(s.lines);
}

LogFileLock::LogFileLock()
{
    state().lock.lock();
}
LogFileLock::~LogFileLock()
{
    state().lock.unlock();
}

const LogLines& LogFile()
{
    return state().lines;
}

void LogFileSnapshot(LogLines& out)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    out = s.lines;
}

void LogAddSink(ILogSink* sink)
{
    if (!sink) return;
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sinks.push_back(sink);
}

void LogRemoveSink(ILogSink* sink)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
}

LogCaptureScope::LogCaptureScope()
{
    LogAddSink(this);
}
LogCaptureScope::~LogCaptureScope()
{
    LogRemoveSink(this);
}

std::vector<std::string> LogCaptureScope::Lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

bool LogCaptureScope::Contains(LPCSTR text) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::string& l : m_lines)
        if (l.find(text ? text : "") != std::string::npos) return true;
    return false;
}

void LogCaptureScope::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

void LogCaptureScope::OnLogLine(LPCSTR line)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(line);
}
