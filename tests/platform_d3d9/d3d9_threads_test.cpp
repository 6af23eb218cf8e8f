// A device made with D3DCREATE_MULTITHREADED takes calls from several threads
// at once (labels: threads).
#include "platform/d3d9/d3d9_control.h"
#include "platform/win32/win32_window.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

TEST(D3D9Threads, MultithreadedDeviceSerialisesItsCalls)
{
    ZkD3D_Restore();
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "d3d9_threads";
    RegisterClassEx(&wc);
    HWND window = CreateWindowEx(0, "d3d9_threads", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &device),
              D3D_OK);
    ZkD3D_RecordStates(FALSE);
    // The Direct3D object and the device are alive already, so the later check compares with this
    // baseline instead of zero.
    const u32 before = ZkD3D_LiveObjects();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([device, t] {
            for (int i = 0; i < 200; ++i) {
                // No value repeats across threads or rounds: thread 2 in round 5 sets 2005.
                device->SetRenderState(D3DRS_ALPHAREF, DWORD(t * 1000 + i));
                // A refused call on every thread: each one is counted.
                device->SetRenderState(D3DRENDERSTATETYPE(1), 0);
                IDirect3DVertexBuffer9* vb = nullptr;
                if (device->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr) == D3D_OK) {
                    // Each thread binds to its own stream number. The binding holds a reference,
                    // so the buffer outlives the Release below and goes away when the stream is
                    // set to null.
                    device->SetStreamSource(UINT(t), vb, 0, 16);
                    vb->Release();
                    device->SetStreamSource(UINT(t), nullptr, 0, 0);
                }
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(ZkD3D_LiveObjects(), before);
    ZkD3DCounters counters;
    ZkD3D_GetCounters(&counters);
    // 4 threads times 200 rounds. The refused calls must not count as changes, or this would be
    // 1600.
    EXPECT_EQ(counters.stateChanges, 800u);
    EXPECT_EQ(ZkD3D_RefusedCalls(), 800u);
    // The device goes first because it holds a reference to the Direct3D object, whose own count
    // could not reach zero before that.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    DestroyWindow(window);
    ZkD3D_Restore();
}

} // namespace
