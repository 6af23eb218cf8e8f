// The Direct3D 9 stand-in's pixels: clears, the rasterizer of pre-transformed
// draws with no shaders (coverage, fill rule, lines, culling, colour
// interpolation, texture sampling and formats, stage operations, alpha test,
// blending, write mask, scissor), the vertices kept of draws from buffers, and
// the back buffer saved as PNG. Expected pixels are computed here from the
// platform's rules, not read from stored images.
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_control.h"
#include "tests/support/TestWindow.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

HWND RasterWindow()
{
    static HWND window = test_support::MakeTestWindow("d3d9_raster_test", 320, 240);
    return window;
}

// A pre-transformed vertex with colour and one coordinate pair.
struct TL
{
    float x, y, z, rhw;
    u32 color;
    float u, v;
};
constexpr DWORD kTL = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

u32 Channel(u32 argb, int shift)
{
    return (argb >> shift) & 0xFF;
}

// Within one step of 255 per channel (rounding of the float pipeline).
[[maybe_unused]] ::testing::AssertionResult Near(u32 actual, u32 expected, u32 tolerance = 1, bool alpha = false)
{
    for (int shift : {0, 8, 16, 24}) {
        if (shift == 24 && !alpha) continue;
        const int d = int(Channel(actual, shift)) - int(Channel(expected, shift));
        if (std::abs(d) > int(tolerance)) {
            char text[96];
            std::snprintf(text, sizeof(text), "0x%08X is not 0x%08X (channel at bit %d)", actual, expected, shift);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

class Raster : public ::testing::Test
{
protected:
    static constexpr UINT kW = 16, kH = 16;

    void SetUp() override
    {
        ZkD3D_Restore();
        StandIn::ClearCalls();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = RasterWindow();
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, RasterWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &m_device),
                  D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        if (m_device) {
            m_device->EndScene();
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_RefusedCalls(), m_expectedRefusals);
        ZkD3D_Restore();
    }

    // The back buffer's pixel (x, y), A8R8G8B8 as stored.
    u32 Pixel(UINT x, UINT y)
    {
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DLOCKED_RECT r;
        EXPECT_EQ(back->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
        u32 v;
        std::memcpy(&v, static_cast<const u8*>(r.pBits) + size_t(y) * UINT(r.Pitch) + x * 4, 4);
        back->UnlockRect();
        back->Release();
        return v;
    }
    void Clear(D3DCOLOR c) { ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.f, 0), D3D_OK); }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    u32 m_expectedRefusals = 0;
};

// A temporary file name, removed when the holder goes.
struct TempFile
{
    std::string path;
    explicit TempFile(const char* stem)
    {
        char dir[] = "/tmp/zk_raster_XXXXXX";
        path = std::string(mkdtemp(dir)) + "/" + stem;
    }
    ~TempFile()
    {
        std::remove(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

// Reads a PNG file back as RGB rows through libpng.
bool ReadPNG(const std::string& path, UINT& w, UINT& h, std::vector<u8>& rgb)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    w = image.width;
    h = image.height;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

TEST_F(Raster, ClearFillsTheViewportOrItsRectanglesWithinTheScissor)
{
    Clear(0xFF102030);
    EXPECT_EQ(Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(Pixel(15, 15), 0xFF102030u);

    const D3DRECT rects[2] = {{2, 3, 5, 4}, {10, 10, 40, 40}};
    ASSERT_EQ(m_device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0), D3D_OK);
    struct
    {
        UINT x, y;
        u32 expected;
    } const cases[] = {{2, 3, 0xFFFF0000}, {4, 3, 0xFFFF0000}, {5, 3, 0xFF102030}, {2, 4, 0xFF102030},
                       {1, 3, 0xFF102030}, {10, 10, 0xFFFF0000}, {15, 15, 0xFFFF0000}, {9, 10, 0xFF102030}};
    for (const auto& c : cases)
        EXPECT_EQ(Pixel(c.x, c.y), c.expected) << c.x << "," << c.y;

    // A viewport limits a clear without rectangles; so does an enabled scissor rectangle.
    D3DVIEWPORT9 vp = {4, 4, 4, 4, 0.f, 1.f};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    Clear(0xFF00FF00);
    EXPECT_EQ(Pixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(Pixel(7, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(8, 7), 0xFF102030u);
    EXPECT_EQ(Pixel(3, 4), 0xFF102030u);
    vp = {0, 0, kW, kH, 0.f, 1.f};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    const RECT scissor = {1, 1, 3, 2};
    ASSERT_EQ(m_device->SetScissorRect(&scissor), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE), D3D_OK);
    Clear(0xFF0000FF);
    EXPECT_EQ(Pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(2, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(3, 1), 0xFF102030u);
    EXPECT_EQ(Pixel(1, 2), 0xFF102030u);
}

TEST_F(Raster, BackBufferSavedAsPngReadsBackPixelForPixel)
{
    Clear(0xFF000000);
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x) {
            const D3DRECT r = {LONG(x), LONG(y), LONG(x + 1), LONG(y + 1)};
            ASSERT_EQ(m_device->Clear(1, &r, D3DCLEAR_TARGET, D3DCOLOR(0x80000000u | (x * 16) << 16 | (y * 16) << 8 | 7),
                                      1.f, 0),
                      D3D_OK);
        }
    const TempFile file("back.png");
    ASSERT_TRUE(ZkD3D_SaveBackBuffer(file.path.c_str()));
    UINT w = 0, h = 0;
    std::vector<u8> rgb;
    ASSERT_TRUE(ReadPNG(file.path, w, h, rgb));
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x) {
            const u8* p = &rgb[(size_t(y) * kW + x) * 3];
            EXPECT_EQ(p[0], x * 16) << x << "," << y;
            EXPECT_EQ(p[1], y * 16) << x << "," << y;
            EXPECT_EQ(p[2], 7) << x << "," << y;
        }
    EXPECT_FALSE(ZkD3D_SaveBackBuffer("/nonexistent-folder/x/back.png"));
    EXPECT_FALSE(ZkD3D_SaveBackBuffer(nullptr));
}

// The colour of a PNG's pixel as 0xRRGGBB.
u32 PngPixel(const std::string& path, UINT x, UINT y)
{
    UINT w = 0, h = 0;
    std::vector<u8> rgb;
    if (!ReadPNG(path, w, h, rgb) || x >= w || y >= h) return 0xFFFFFFFFu;
    const u8* p = &rgb[(size_t(y) * w + x) * 3];
    return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
}

TEST_F(Raster, RunScreenshotsKeepTheNamedPresentsAndTheLastOne)
{
    char dir[] = "/tmp/zk_shots_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/shots";
    ASSERT_EQ(setenv("ZK_D3D_SCREENSHOTS", (folder + ":2, 4,bogus,last").c_str(), 1), 0);
    const D3DCOLOR frames[] = {0xFF800000, 0xFF008000, 0xFF000080, 0xFF808000, 0xFF008080};
    for (D3DCOLOR c : frames) {
        Clear(c);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    Clear(0xFFFFFFFF); // drawn after the last present: not in the last screenshot
    m_device->EndScene();
    EXPECT_EQ(m_device->Release(), 0u);
    m_device = nullptr;
    unsetenv("ZK_D3D_SCREENSHOTS");

    const std::string second = folder + "/present_0002.png", fourth = folder + "/present_0004.png",
                      last = folder + "/present_last.png";
    EXPECT_EQ(PngPixel(second, 3, 3), 0x008000u);
    EXPECT_EQ(PngPixel(fourth, 15, 0), 0x808000u);
    EXPECT_EQ(PngPixel(last, 0, 15), 0x008080u);
    EXPECT_NE(access((folder + "/present_0001.png").c_str(), F_OK), 0);
    EXPECT_NE(access((folder + "/present_0003.png").c_str(), F_OK), 0);
    for (const std::string& f : {second, fourth, last})
        std::remove(f.c_str());
    rmdir(folder.c_str());
    rmdir(dir);
}

} // namespace
