// The log. Every line goes, in order, to the list of logged lines (`LogFile`,
// which the console draws), to the log file once the core has named one, to
// the log callback and to every capture sink (tests), and to stderr when the
// environment variable ZK_LOG_STDERR is set. A line's first character marks
// its kind for the console ("! " error, "~ " warning, "- " info, "* " note,
// "# " teal). Lines before the file is named are written when it is. Each
// line reaches the file and stderr whole, as it is logged, so a run that is
// killed or crashes keeps every line already logged; both get the same lines.
#pragma once
#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

typedef void (*LogCallback)(LPCSTR line);
typedef std::vector<shared_str> LogLines;

// Logs one printf-style line.
ZKCORE_API void Msg(LPCSTR format, ...) __attribute__((format(printf, 1, 2)));
// Logs one line of text.
ZKCORE_API void Log(LPCSTR text);
// Logs the text followed by a value, joined by one blank unless the text ends
// with one; a null text value logs the text alone.
ZKCORE_API void Log(LPCSTR text, LPCSTR value);
ZKCORE_API void Log(LPCSTR text, int value);
ZKCORE_API void Log(LPCSTR text, u32 value);
ZKCORE_API void Log(LPCSTR text, float value);
ZKCORE_API void Log(LPCSTR text, const shared_str& value);
// Any vector type with x, y and z members: "text x, y, z".
template <class V> inline auto Log(LPCSTR text, const V& v) -> decltype((void)(v.x + v.y + v.z))
{
    const size_t n = text ? std::strlen(text) : 0;
    Msg("%s%s%f,%f,%f", text ? text : "", (n && text[n - 1] == ' ') ? "" : " ", double(v.x), double(v.y), double(v.z));
}
// Flushes the log file (each line is already handed to the system as it is logged).
ZKCORE_API void FlushLog();
// Sets the one log callback (null removes it); returns the previous one. The
// callback runs under the log's lock and must not log itself.
ZKCORE_API LogCallback SetLogCB(LogCallback cb);
// Names the log file and writes every line logged so far into it (null closes it).
ZKCORE_API void SetLogFileName(LPCSTR path);
// The log file's path ("" while none is named).
ZKCORE_API std::string GetLogFileName();
// Closes the log file (flushed) and clears the list of lines; no other thread may read them meanwhile.
ZKCORE_API void CloseLog();

// Holds the log's lock while alive; read LogFile() only under it.
class ZKCORE_API LogFileLock
{
public:
    LogFileLock();
    ~LogFileLock();
    LogFileLock(const LogFileLock&) = delete;
    LogFileLock& operator=(const LogFileLock&) = delete;
};
// The logged lines, oldest first; read under a LogFileLock.
ZKCORE_API const LogLines& LogFile();
// Copies the logged lines under the lock.
ZKCORE_API void LogFileSnapshot(LogLines& out);
template <class C> inline void LogFileSnapshot(C& out)
{
    LogLines lines;
    LogFileSnapshot(lines);
    out.assign(lines.begin(), lines.end());
}

// A receiver of every logged line besides the callback (several at once).
class ZKCORE_API ILogSink
{
public:
    virtual ~ILogSink() = default;
    // Called with each line, under the log's lock: do not log from here.
    virtual void OnLogLine(LPCSTR line) = 0;
};
ZKCORE_API void LogAddSink(ILogSink* sink);
ZKCORE_API void LogRemoveSink(ILogSink* sink);

// Collects the lines logged while it lives (tests).
class ZKCORE_API LogCaptureScope : public ILogSink
{
public:
    LogCaptureScope();
    ~LogCaptureScope() override;
    LogCaptureScope(const LogCaptureScope&) = delete;
    LogCaptureScope& operator=(const LogCaptureScope&) = delete;
    // A copy of the lines captured so far.
    std::vector<std::string> Lines() const;
    // True when a captured line contains the text.
    bool Contains(LPCSTR text) const;
    // Forgets the lines captured so far.
    void Clear();
    void OnLogLine(LPCSTR line) override;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};
