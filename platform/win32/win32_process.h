// The process stand-in: the named mutex, thread affinity, starting a program
// and the module handle.
//
// A named mutex is an flock'ed lock file, "zelk-<name>.lock", per user as the
// platform's named mutex is per session: in the folder named by ZK_LOCK_DIR
// (tests run instances side by side in folders of their own), else in
// $XDG_RUNTIME_DIR, else in "zelk-<uid>" of $TMPDIR (or /tmp), made 0700; a
// folder that is not the user's own (another owner, a link, writable by
// others) is never used, so another user cannot hold or block the name (the
// last resort is "zelk-<uid>" in $XDG_CACHE_HOME or ~/.cache). Creating it
// takes the lock in one step: a second creator, in this process or another,
// gets a handle and ERROR_ALREADY_EXISTS, as on the platform, and holds nothing.
// The lock goes with the handle or the process. Programs are started with
// posix_spawn and an argument vector, never through a shell. Calls are
// recorded under the layer "win32".
#pragma once
#include <string>

#include "platform/win32/win32_types.h"

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_ALREADY_EXISTS 183L

#define DELETE 0x10000
#define READ_CONTROL 0x20000
#define SYNCHRONIZE 0x100000
#define MUTEX_MODIFY_STATE 0x1
#define MUTEX_ALL_ACCESS 0x1F0001

#define _P_WAIT 0
#define _P_NOWAIT 1

typedef void* LPSECURITY_ATTRIBUTES;

// The calling thread's last error code.
DWORD GetLastError();
void SetLastError(DWORD code);

// Creates the named mutex, or opens it when another handle holds it (last error
// ERROR_ALREADY_EXISTS; that handle holds no lock). Null when the lock file cannot be made.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// A handle of a named mutex that some handle holds; null (ERROR_FILE_NOT_FOUND) when none does.
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name);
// Closes a handle of this layer (a held mutex lets go of its lock); FALSE for an unknown one.
BOOL CloseHandle(HANDLE handle);

// The pseudo handle of the calling thread.
HANDLE GetCurrentThread();
// Restricts the thread to the processors of the mask (bit i: the i-th processor the process may
// use); the previous mask, or 0 on failure. Only the calling thread's pseudo handle is supported.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);

// Starts the program at path with the argument vector (null-terminated, argv[0] included);
// _P_NOWAIT returns the process id, _P_WAIT its exit code; -1 when it cannot be started.
std::intptr_t _spawnv(int mode, LPCSTR path, const char* const* argv);
// As above with the arguments listed, the last one null.
std::intptr_t _spawnl(int mode, LPCSTR path, LPCSTR arg0, ...);

// The handle of a loaded module; null asks for the executable's.
HMODULE GetModuleHandle(LPCSTR name);

// Where named mutexes keep their lock files now (see above); "" when the user has no private folder.
std::string Win32_LockFolder();
