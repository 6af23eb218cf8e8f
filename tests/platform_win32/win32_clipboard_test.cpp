// The text clipboard of the Win32 stand-in, in-process and on SDL's clipboard.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/StandIn.h"
#include "platform/win32/win32_clipboard.h"

namespace {

// Drives the text clipboard through two helpers that run a whole open, use and close cycle, so a
// test can put text in or read it back in one call. Text travels in a global memory block that is
// locked while it is filled or read and passed to the clipboard by handle. Clipboard contents
// outlast a single test, so the cases set up the state they check. The final case starts SDL's
// video and uses the same helpers against SDL's own clipboard.
bool Put(const char* text)
{
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    // Counts the terminating zero too: "hello there" has 11 characters and takes 12 bytes.
    const size_t n = std::strlen(text) + 1;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(GlobalLock(h), text, n);
    GlobalUnlock(h);
    // Under the Win32 contract the clipboard owns the block once this succeeds, so it is not freed
    // here.
    const bool ok = SetClipboardData(CF_TEXT, h) != nullptr;
    CloseClipboard();
    return ok;
}

std::string Get()
{
    std::string out = "<closed>";
    if (!OpenClipboard(nullptr)) return out;
    out = "<none>";
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
        out = static_cast<const char*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

} // namespace

TEST(Win32Clipboard, ValuesMatchThePlatform)
{
    EXPECT_EQ(CF_TEXT, 1u);
    EXPECT_EQ(GMEM_FIXED, 0x0u);
    EXPECT_EQ(GMEM_MOVEABLE, 0x2u);
    EXPECT_EQ(GMEM_ZEROINIT, 0x40u);
    EXPECT_EQ(GHND, 0x42u);
    EXPECT_EQ(GPTR, 0x40u);
}

TEST(Win32Clipboard, InProcessCopyAndPaste)
{
    ASSERT_TRUE(Put("hello there"));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(2));
    EXPECT_EQ(Get(), "hello there");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(2), nullptr);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST(Win32Clipboard, OneOpenerAtATime)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr); // closed
    EXPECT_FALSE(EmptyClipboard());
    StandIn::InjectFailure("win32.OpenClipboard");
    EXPECT_EQ(Get(), "<closed>");
    StandIn::ClearFailures();
}

TEST(Win32Clipboard, BlocksKnowTheirSize)
{
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    const unsigned char* p = static_cast<const unsigned char*>(GlobalLock(h));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 0), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
}

TEST(Win32Clipboard, UnterminatedBlockIsReadWithinItsSize)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, 4);
    // The four letters fill the block and leave no terminator, so reading has to stop at the
    // block's size.
    std::memcpy(GlobalLock(h), "abcd", 4);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
    EXPECT_EQ(Get(), "abcd");
}

TEST(Win32Clipboard, UsesSDLOnceItsVideoRuns)
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    ASSERT_TRUE(Put("through sdl"));
    char* text = SDL_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "through sdl");
    SDL_free(text);
    // Set behind the Win32 calls, so Get must ask SDL and not return a kept "through sdl".
    SDL_SetClipboardText("from sdl");
    EXPECT_EQ(Get(), "from sdl");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
