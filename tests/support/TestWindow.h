// A window for tests that create a Direct3D device on it: each test keeps the
// one it made on first use for the whole process, as the stand-in's window
// state outlives every test.
#pragma once
#include "platform/d3d9/d3d9.h"
#include "platform/win32/win32_window.h"

namespace test_support {

inline LRESULT CALLBACK TestWindowProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

// Registers the class and makes a captioned window of that size at (x, y), titled with the class name.
inline HWND MakeTestWindow(LPCSTR className, int width, int height, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT)
{
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = TestWindowProc;
    wc.lpszClassName = className;
    RegisterClassEx(&wc);
    return CreateWindowEx(0, className, className, WS_CAPTION, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
}

// Present parameters of a windowed test device on the window: one X8R8G8B8 back buffer of the window's
// size, copy swap effect, no depth surface. Callers change what their test needs.
inline D3DPRESENT_PARAMETERS WindowedPresentParams(HWND window)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    return pp;
}

} // namespace test_support
