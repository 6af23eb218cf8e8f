// The clipboard of the Win32 stand-in, text only (CF_TEXT).
//
// With SDL's video subsystem initialised the text is SDL's clipboard (the
// desktop's where there is one); without it the stand-in keeps an in-process
// clipboard, so headless runs and tests still copy and paste. The clipboard
// is opened by one caller at a time; GetClipboardData hands out a memory
// block that the clipboard owns until it is closed or its text changes.
// Calls are recorded under the stand-in layer "win32"; a test makes the next
// open fail with StandIn::InjectFailure("win32.OpenClipboard").
#pragma once
#include "platform/win32/win32_types.h"

#define CF_TEXT 1u

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND 0x0042u
#define GPTR 0x0040u

typedef HANDLE HGLOBAL;

// Allocates a memory block of size bytes (zeroed with GMEM_ZEROINIT); null when size is 0 or too large.
HGLOBAL GlobalAlloc(UINT flags, size_t size);
// The block's memory, or null for a null handle.
LPVOID GlobalLock(HGLOBAL block);
// Ends a GlobalLock; the block stays valid.
BOOL GlobalUnlock(HGLOBAL block);
// The block's size in bytes (0 for null).
size_t GlobalSize(HGLOBAL block);
// Frees a block; returns null.
HGLOBAL GlobalFree(HGLOBAL block);

// Opens the clipboard; FALSE while it is already open.
BOOL OpenClipboard(HWND owner);
// Closes the clipboard and frees the block GetClipboardData handed out.
BOOL CloseClipboard();
// Empties the clipboard; it must be open.
BOOL EmptyClipboard();
// TRUE when the clipboard holds text of that format.
BOOL IsClipboardFormatAvailable(UINT format);
// The clipboard's text as a block (terminated); null when it is not open, empty, or not CF_TEXT.
HANDLE GetClipboardData(UINT format);
// Replaces the clipboard's text by the block's (terminated) text and takes the block over; it must be open.
HANDLE SetClipboardData(UINT format, HANDLE block);
