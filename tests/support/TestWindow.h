// A window for tests that create a Direct3D device on it: each test keeps the
// one it made on first use for the whole process, as the stand-in's window
// state outlives every test.
#pragma once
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

} // namespace test_support
