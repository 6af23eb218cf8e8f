// Draws reaching the pixels of a D3DCREATE_MULTITHREADED device from several
// threads at once, while another thread reads the last draw's vertices and
// saves the back buffer (labels: threads).
#include "platform/d3d9/d3d9_control.h"
#include "tests/support/TestWindow.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Four threads draw the same small quad on one shared device with additive blending, so the colour
// of a covered pixel counts the draws that reached it. Another thread keeps reading the last
// draw's vertices and saving the back buffer until the drawing threads have joined. The main
// thread then compares the rasterized counter and the pixels with the number of draws, where a
// lost or doubled draw changes the green value. The vertex struct must keep the layout of the FVF
// set on the device.
struct TL
{
    float x, y, z, rhw;
    u32 color;
    float u, v;
};

TEST(D3D9RasterThreads, DrawsFromSeveralThreadsEachReachThePixelsOnce)
{
    ZkD3D_Restore();
    static HWND window = test_support::MakeTestWindow("d3d9_raster_threads", 64, 64);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &device),
              D3D_OK);
    ZkD3D_RecordStates(FALSE);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Source and destination both count in full, so a draw adds to the pixel instead of replacing
    // it.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

    // 4 x 50 = 200 steps fit in the 8-bit green channel; a product above 255 would saturate and
    // could hide lost draws.
    constexpr int kThreads = 4, kDraws = 50;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<u8> bytes(4 * sizeof(TL));
        char path[] = "/tmp/zk_raster_threads_XXXXXX";
        const int fd = mkstemp(path);
        // Only the unique name is needed: the saving call takes the path, not the descriptor.
        if (fd >= 0) close(fd);
        while (!done) {
            ZkD3D_GetLastDrawVertices(bytes.data(), UINT(bytes.size()));
            ZkD3D_SaveBackBuffer(path);
        }
        std::remove(path);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([device] {
            // Each draw adds one step of green to the 4 x 4 pixels at the top left.
            const TL quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF000100, 0, 0},
                                {3.5f, -0.5f, 0.5f, 1, 0xFF000100, 1, 0},
                                {-0.5f, 3.5f, 0.5f, 1, 0xFF000100, 0, 1},
                                {3.5f, 3.5f, 0.5f, 1, 0xFF000100, 1, 1}};
            for (int i = 0; i < kDraws; ++i)
                device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TL));
        });
    for (std::thread& th : threads)
        th.join();
    // Set only after the drawing threads have joined, so the reader does not stop while draws are
    // still coming.
    done = true;
    reader.join();
    ASSERT_EQ(device->EndScene(), D3D_OK);

    ZkD3DCounters counters;
    ZkD3D_GetCounters(&counters);
    EXPECT_EQ(counters.rasterized, u32(kThreads * kDraws));
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT r;
    ASSERT_EQ(back->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            u32 v;
            std::memcpy(&v, static_cast<const u8*>(r.pBits) + size_t(y) * UINT(r.Pitch) + x * 4, 4);
            // The mask drops the undefined X byte. Inside the quad 200 << 8 gives 0xC800; outside
            // it the cleared black must remain.
            EXPECT_EQ(v & 0xFFFFFF, x < 4 && y < 4 ? u32(kThreads * kDraws) << 8 : 0u) << x << "," << y;
        }
    back->UnlockRect();
    back->Release();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    ZkD3D_Restore();
}

} // namespace
