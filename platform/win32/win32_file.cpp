// POSIX implementation of the Win32 file-attribute calls.
#include "platform/win32/win32_file.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/StandIn.h"

// Starts from the file's current mode and touches only the write bits, so read and execute
// permissions survive. Setting read-only takes 0664 to 0444; clearing it gives 0644, because only
// the owner's write bit comes back.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    StandIn::Record("win32", "SetFileAttributes %s 0x%X", path ? path : "(null)", attributes);
    if (!path || StandIn::ShouldFail("win32.SetFileAttributes")) return FALSE;
    struct stat st;
    if (::stat(path, &st) != 0) return FALSE;
    // st_mode also carries the file type; the mask keeps just the permission, set-id and sticky
    // bits for chmod.
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    return ::chmod(path, mode) == 0 ? TRUE : FALSE;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    StandIn::Record("win32", "GetFileAttributes %s", path ? path : "(null)");
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL stands for no other attribute, so it is never combined: a write-protected folder
    // gives 0x11, a plain writable file 0x80.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileA(LPCSTR path)
{
    StandIn::Record("win32", "DeleteFile %s", path ? path : "(null)");
    if (!path || StandIn::ShouldFail("win32.DeleteFile")) return FALSE;
    return ::unlink(path) == 0 ? TRUE : FALSE;
}

namespace {

// fsync of a file or folder opened read-only; false when it cannot be opened or synced.
bool SyncPath(const char* path, int extraFlags)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | extraFlags);
    if (fd < 0) return false;
    // The result is kept so that the descriptor is closed whether or not the sync worked.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The folder that holds a path ("." for a bare name).
std::string FolderOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    // For "/a.dat" the slash is the first character, and cutting before it would leave an empty
    // name instead of the root.
    if (slash == path) return "/";
    // "saves/one/a.dat" gives "saves/one", without the trailing slash.
    return std::string(path, size_t(slash - path));
}

} // namespace

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    StandIn::Record("win32", "MoveFileEx %s %s 0x%X", from ? from : "(null)", to ? to : "(null)", flags);
    if (!from || !to || StandIn::ShouldFail("win32.MoveFileEx")) return FALSE;
    struct stat st;
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::stat(to, &st) == 0) return FALSE;
    const bool writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0;
    if (writeThrough) {
        StandIn::Record("win32", "MoveFileEx sync file %s", from);
        if (StandIn::ShouldFail("win32.MoveFileEx.sync") || !SyncPath(from, 0)) return FALSE;
    }
    // rename replaces an existing target in one step, but fails when the two paths are on
    // different file systems; there is no copy fallback.
    if (std::rename(from, to) != 0) return FALSE;
    if (writeThrough) {
        const std::string folder = FolderOf(to);
        StandIn::Record("win32", "MoveFileEx sync folder %s", folder.c_str());
        // A failure here comes after the rename, so FALSE does not mean that the file still has
        // its old name.
        if (!SyncPath(folder.c_str(), O_DIRECTORY)) return FALSE;
    }
    return TRUE;
}
