// File attributes, deletion and renaming of the Win32 stand-in, on POSIX files.
// Only the read-only attribute has a POSIX counterpart (the owner's write
// permission); the other attributes are accepted and ignored. Every call is
// recorded under the stand-in layer "win32"; a test makes one fail with
// StandIn::InjectFailure("win32.SetFileAttributes") (and likewise
// "win32.DeleteFile", "win32.MoveFileEx", and "win32.MoveFileEx.sync" for the
// write-through sync of the file).
#pragma once
#include "platform/win32/win32_types.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Sets the attributes of an existing file: read-only clears the write permissions, anything
// else gives the owner write permission back; FALSE when the file is missing or unchangeable.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// The attributes of a file or folder (READONLY, DIRECTORY, else NORMAL), or INVALID_FILE_ATTRIBUTES.
DWORD GetFileAttributesA(LPCSTR path);
// Removes a file; FALSE when it cannot be removed (or does not exist).
BOOL DeleteFileA(LPCSTR path);
// Renames a file; an existing target is replaced only with MOVEFILE_REPLACE_EXISTING (atomically).
// With MOVEFILE_WRITE_THROUGH the file's data reaches the disk before the rename and the rename
// reaches it before the call returns (fsync of the file, then of the target's folder), so a power
// cut leaves either the old or the new file; a failed sync is a failed call.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
