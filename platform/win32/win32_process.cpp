// The process stand-in on POSIX: lock files, affinity, posix_spawn.
#include "platform/win32/win32_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/StandIn.h"
#include "platform/core/zkLog.h"

extern char** environ;

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// One handle of a named mutex: its lock file, held or not.
struct SMutexHandle
{
    int fd;
    bool holds;
    std::string path;
};

struct SProcessState
{
    std::mutex lock;
    std::set<SMutexHandle*> handles;
};

SProcessState& PS()
{
    static SProcessState* s = new SProcessState(); // outlives static destruction
    return *s;
}

// The thread pseudo handle; never dereferenced.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(std::intptr_t(-2));

// A folder of this user alone: a directory (not a link) that it owns and nobody else may write.
// A folder that create may make is made 0700, and one of ours that others may write is closed.
bool PrivateFolder(const std::string& path, bool create)
{
    if (path.empty() || path[0] != '/') return false;
    if (create) ::mkdir(path.c_str(), 0700);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (st.st_mode & 077) return create && ::chmod(path.c_str(), 0700) == 0;
    return true;
}

const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// "zelk-<name>.lock" in the lock folder; a name's characters outside [A-Za-z0-9._-] become '_'.
bool LockPath(LPCSTR name, std::string& path)
{
    if (!name || !*name) return false;
    const size_t len = std::strlen(name);
    if (len > 200) return false;
    std::string safe;
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        safe += ok ? c : '_';
    }
    const std::string folder = Win32_LockFolder();
    if (folder.empty()) {
        Msg("! single-instance guard: no folder of this user's own for its lock file");
        return false;
    }
    path = folder + "/zelk-" + safe + ".lock";
    return true;
}

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

std::string Win32_LockFolder()
{
    if (const char* d = Env("ZK_LOCK_DIR")) return d;
    // The platform's named mutex lives in the user's session: so does the lock file, never in a
    // folder another user can write (or has made, to be taken for ours).
    if (const char* d = Env("XDG_RUNTIME_DIR"); d && PrivateFolder(d, false)) return d;
    const std::string uid = std::to_string(unsigned(::geteuid()));
    const char* tmp = Env("TMPDIR");
    const std::string perUser = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zelk-" + uid;
    if (PrivateFolder(perUser, true)) return perUser;
    // Someone else holds that name: a folder in the user's own cache instead.
    std::string cache;
    if (const char* c = Env("XDG_CACHE_HOME"); c && c[0] == '/')
        cache = c;
    else if (const char* h = Env("HOME"); h && h[0] == '/')
        cache = std::string(h) + "/.cache";
    if (cache.empty()) return "";
    ::mkdir(cache.c_str(), 0700);
    const std::string own = cache + "/zelk-" + uid;
    return PrivateFolder(own, true) ? own : "";
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name)
{
    std::string path;
    if (!LockPath(name, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        StandIn::Record("win32", "CreateMutex %s -> null", name ? name : "(null)");
        return nullptr;
    }
    if (StandIn::ShouldFail("win32.CreateMutex")) {
        SetLastError(ERROR_ACCESS_DENIED);
        StandIn::Record("win32", "CreateMutex %s -> null", name);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Msg("! single-instance guard: cannot open [%s]: %s", path.c_str(), std::strerror(errno));
        SetLastError(ERROR_ACCESS_DENIED);
        StandIn::Record("win32", "CreateMutex %s -> null", name);
        return nullptr;
    }
    // Taking the lock is the creation: whoever gets it first owns the name.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool holds = rc == 0;
    if (!holds && errno != EWOULDBLOCK) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        StandIn::Record("win32", "CreateMutex %s -> null", name);
        return nullptr;
    }
    SMutexHandle* h = new SMutexHandle{fd, holds, path};
    {
        std::lock_guard<std::mutex> g(PS().lock);
        PS().handles.insert(h);
    }
    SetLastError(holds ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    StandIn::Record("win32", "CreateMutex %s%s", name, holds ? "" : " exists");
    return h;
}

HANDLE OpenMutex(DWORD access, BOOL, LPCSTR name)
{
    std::string path;
    if (!LockPath(name, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    StandIn::Record("win32", "OpenMutex %s 0x%X", name, unsigned(access));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // The file outlives its holders; the name exists only while its lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SMutexHandle* h = new SMutexHandle{fd, false, path};
    std::lock_guard<std::mutex> g(PS().lock);
    PS().handles.insert(h);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL CloseHandle(HANDLE handle)
{
    SMutexHandle* h = static_cast<SMutexHandle*>(handle);
    {
        std::lock_guard<std::mutex> g(PS().lock);
        if (!handle || !PS().handles.erase(h)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    StandIn::Record("win32", "CloseHandle mutex%s", h->holds ? " held" : "");
    ::close(h->fd); // closing the descriptor lets go of its lock
    delete h;
    return TRUE;
}

HANDLE GetCurrentThread()
{
    return kCurrentThread;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask)
{
    StandIn::Record("win32", "SetThreadAffinityMask 0x%llX", static_cast<unsigned long long>(mask));
    if (thread != kCurrentThread || mask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The processors this process may use, in order: mask bit i is the i-th of them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    DWORD_PTR previous = 0;
    int index = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && index < int(sizeof(DWORD_PTR) * 8); ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        previous |= DWORD_PTR(1) << index;
        if (mask & (DWORD_PTR(1) << index)) CPU_SET(cpu, &chosen);
        ++index;
    }
    if (CPU_COUNT(&chosen) == 0 || pthread_setaffinity_np(pthread_self(), sizeof(chosen), &chosen) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return previous;
}

std::intptr_t _spawnv(int mode, LPCSTR path, const char* const* argv)
{
    if (!path || !*path || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    std::string shown;
    for (const char* const* a = argv; *a; ++a) {
        shown += ' ';
        shown += *a;
    }
    StandIn::Record("win32", "spawn %s%s", path, shown.c_str());
    if (StandIn::ShouldFail("win32.spawn")) {
        errno = ENOENT;
        return -1;
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path, nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    if (mode == _P_WAIT) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid;
}

std::intptr_t _spawnl(int mode, LPCSTR path, LPCSTR arg0, ...)
{
    std::vector<const char*> argv;
    argv.push_back(arg0);
    va_list ap;
    va_start(ap, arg0);
    if (arg0)
        for (const char* a = va_arg(ap, const char*); a; a = va_arg(ap, const char*))
            argv.push_back(a);
    va_end(ap);
    argv.push_back(nullptr);
    return _spawnv(mode, path, argv.data());
}

HMODULE GetModuleHandle(LPCSTR name)
{
    // Only the executable's handle is asked for; it is never dereferenced.
    static char executable;
    return name ? nullptr : reinterpret_cast<HMODULE>(&executable);
}
