// Presentation: the back buffer goes to the window's SDL surface when the
// window is shown on a real display; headless, presenting shows nothing.
#include "platform/d3d9/d3d9_device.h"
#include "platform/win32/win32_window.h"
#include <SDL.h>
#include <cstring>

namespace zkd3d {

bool WindowClientSize(HWND hwnd, LONG* width, LONG* height)
{
    return Win32_ReadWindow(hwnd, nullptr, width, height, nullptr);
}

// SDL reports no driver name until video is up, hence the null test. The "offscreen" and "dummy"
// drivers run without a screen, so they count as headless.
static bool RealDisplay()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

void PresentToWindow(HWND hwnd, CSurface* backBuffer)
{
    u32 id = 0;
    BOOL visible = FALSE;
    // Every reason to show nothing ends in a quiet return: no back buffer, a failed window read, a
    // zero SDL id or a hidden window.
    if (!backBuffer || !Win32_ReadWindow(hwnd, &id, nullptr, nullptr, &visible) || !id || !visible) return;
    if (!RealDisplay()) return;
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (!window || (SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) return;
    const D3DSURFACE_DESC& d = backBuffer->Desc();
    Uint32 format;
    int depth;
    switch (d.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        // A format without alpha serves both layouts. With an alpha channel SDL would blend the
        // picture into the window instead of copying it.
        format = SDL_PIXELFORMAT_RGB888;
        depth = 32;
        break;
    case D3DFMT_R5G6B5:
        format = SDL_PIXELFORMAT_RGB565;
        depth = 16;
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        format = SDL_PIXELFORMAT_RGB555;
        depth = 16;
        break;
    default:
        return;
    }
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return;
    // The SDL surface only borrows the back buffer's memory, so freeing it below leaves the pixels
    // alone. The target belongs to the window and is not freed here.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<u8*>(backBuffer->ReadBits()), int(d.Width),
                                                             int(d.Height), depth, int(backBuffer->Pitch()), format);
    if (!source) return;
    SDL_BlitScaled(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(window);
}

} // namespace zkd3d
