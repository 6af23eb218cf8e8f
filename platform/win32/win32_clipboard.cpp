// SDL2 (or in-process) implementation of the Win32 text clipboard.
#include "platform/win32/win32_clipboard.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/StandIn.h"

namespace {

// A block: its size in front of the bytes handed out.
struct GlobalBlock
{
    size_t size;
    // Storage runs past this one-element array: GlobalAlloc adds the requested size to the offset
    // of data, and the alignment lets the bytes hold any ordinary type.
    alignas(std::max_align_t) unsigned char data[1];
};

// A handle is the address of the header, not of the bytes, so a pointer from GlobalLock must not
// be passed back as a handle.
GlobalBlock* ToBlock(HGLOBAL h)
{
    return static_cast<GlobalBlock*>(h);
}

struct Clipboard
{
    // Guards the fields below for the length of one call; open is what carries ownership from one
    // call to the next.
    std::mutex lock;
    bool open = false;
    std::string text;            // the in-process clipboard (no SDL video)
    HGLOBAL handedOut = nullptr; // block of the last GetClipboardData, freed at close
};

Clipboard& Board()
{
    static Clipboard board;
    return board;
}

// Asked again on every read and write, so text kept in process is no longer seen once SDL video
// starts.
bool UseSDL()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

std::string ReadText(Clipboard& b)
{
    if (!UseSDL()) return b.text;
    std::string out;
    if (char* t = SDL_GetClipboardText()) {
        out = t;
        SDL_free(t);
    }
    return out;
}

void WriteText(Clipboard& b, const std::string& text)
{
    if (UseSDL())
        SDL_SetClipboardText(text.c_str());
    else
        b.text = text;
}

// The caller holds the lock. With nothing handed out this frees null, which does nothing.
void DropHandedOut(Clipboard& b)
{
    GlobalFree(b.handedOut);
    b.handedOut = nullptr;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t size)
{
    // The upper limit also keeps the header offset added below from overflowing size_t.
    if (size == 0 || size > (size_t(1) << 31)) return nullptr;
    void* p = std::malloc(offsetof(GlobalBlock, data) + size);
    if (!p) return nullptr;
    GlobalBlock* b = static_cast<GlobalBlock*>(p);
    b->size = size;
    if (flags & GMEM_ZEROINIT) std::memset(b->data, 0, size);
    return b;
}

LPVOID GlobalLock(HGLOBAL block)
{
    return block ? ToBlock(block)->data : nullptr;
}

BOOL GlobalUnlock(HGLOBAL block)
{
    return block ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL block)
{
    return block ? ToBlock(block)->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}

BOOL OpenClipboard(HWND)
{
    StandIn::Record("win32", "OpenClipboard");
    if (StandIn::ShouldFail("win32.OpenClipboard")) return FALSE;
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    // No owner is kept, so a second open fails even for the caller that already has it.
    if (b.open) return FALSE;
    b.open = true;
    return TRUE;
}

BOOL CloseClipboard()
{
    StandIn::Record("win32", "CloseClipboard");
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.open) return FALSE;
    DropHandedOut(b);
    b.open = false;
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.open) return FALSE;
    WriteText(b, std::string());
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    if (format != CF_TEXT) return FALSE;
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return ReadText(b).empty() ? FALSE : TRUE;
}

HANDLE GetClipboardData(UINT format)
{
    StandIn::Record("win32", "GetClipboardData %u", format);
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.open || format != CF_TEXT) return nullptr;
    const std::string text = ReadText(b);
    if (text.empty()) return nullptr;
    // Each successful call ends the life of the block from the one before.
    DropHandedOut(b);
    // One extra byte holds the terminator: "abc" gives a block whose GlobalSize is 4.
    b.handedOut = GlobalAlloc(GMEM_FIXED, text.size() + 1);
    if (b.handedOut) std::memcpy(GlobalLock(b.handedOut), text.c_str(), text.size() + 1);
    return b.handedOut;
}

HANDLE SetClipboardData(UINT format, HANDLE block)
{
    StandIn::Record("win32", "SetClipboardData %u", format);
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.open || format != CF_TEXT || !block) return nullptr;
    const char* data = static_cast<const char*>(GlobalLock(block));
    const size_t size = GlobalSize(block);
    // The search for the terminator stops at the block's size, so four bytes "abcd" without one
    // give four characters.
    WriteText(b, std::string(data, strnlen(data, size)));
    // The text is already copied, so the returned handle only signals success and must not be used
    // or freed. After a null return the caller still owns the block.
    GlobalFree(block);
    return block;
}
