// A window and a headless Direct3D 9 device for fuzz targets that load render
// resources: windowed, 640 x 480, hardware vertex processing.
#pragma once
#include "platform/d3d9/d3d9.h"
#include "platform/win32/win32_window.h"

namespace fuzz_support {

inline LRESULT CALLBACK HeadlessProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

// The device, or null when the stand-in refuses one; the window class is named after the target.
inline IDirect3DDevice9* MakeHeadlessDevice(LPCSTR className)
{
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HeadlessProc;
    wc.lpszClassName = className;
    RegisterClassEx(&wc);
    HWND window = CreateWindowEx(0, className, className, WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr,
                                 nullptr, nullptr, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    return device;
}

} // namespace fuzz_support
