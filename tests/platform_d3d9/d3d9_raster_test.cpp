// The Direct3D 9 stand-in's pixels: clears, the rasterizer of pre-transformed
// draws with no shaders (coverage, fill rule, lines, culling, colour
// interpolation, texture sampling and formats, stage operations, alpha test,
// blending, write mask, scissor), the vertices kept of draws from buffers, and
// the back buffer saved as PNG. Expected pixels are computed here from the
// platform's rules, not read from stored images.
#include "platform/core/StandIn.h"
#include "platform/core/zkLog.h"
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

// The window is made on the first call and kept in a function-local static, so SetUp's two calls,
// and the later tests of the same process, get one and the same handle. No fixture destroys it.
HWND RasterWindow()
{
    static HWND window = test_support::MakeTestWindow("d3d9_raster_test", 320, 240);
    return window;
}

// A pre-transformed vertex with colour and one coordinate pair.
struct TL
{
    // The member order is the one a D3DFVF vertex has in memory: position with rhw at byte 0,
    // colour at 16, coordinates at 20, 28 bytes in all. Those offsets return in the vertex
    // declaration of the buffer test, so a change here must be made there and in kTL too.
    float x, y, z, rhw;
    u32 color;
    float u, v;
};
constexpr DWORD kTL = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The shift picks the byte of a 0xAARRGGBB value: 24 is alpha, 16 red, 8 green and 0 blue.
u32 Channel(u32 argb, int shift)
{
    return (argb >> shift) & 0xFF;
}

// Within one step of 255 per channel (rounding of the float pipeline).
::testing::AssertionResult Near(u32 actual, u32 expected, u32 tolerance = 1, bool alpha = false)
{
    for (int shift : {0, 8, 16, 24}) {
        // Alpha counts only when the caller asks for it, so colours such as 0x808080 can be given
        // as expected values with an empty top byte.
        if (shift == 24 && !alpha) continue;
        // Both channels become int before the subtraction; unsigned, 0x7F - 0x80 would wrap to a
        // huge difference instead of -1.
        const int d = int(Channel(actual, shift)) - int(Channel(expected, shift));
        if (std::abs(d) > int(tolerance)) {
            char text[96];
            std::snprintf(text, sizeof(text), "0x%08X is not 0x%08X (channel at bit %d)", actual, expected, shift);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// Fixture that gives each test its own device with an open scene and takes both down again.
// TearDown is also a check: a device reference still held, or a refused call the test did not
// announce in m_expectedRefusals, fails the test.
class Raster : public ::testing::Test
{
protected:
    // With 16 pixels a side, x * 16 is at most 240 and fits a colour byte, and fractions such as
    // (x + 0.5) / 16 are exact in a float, so expected values carry no error of their own.
    static constexpr UINT kW = 16, kH = 16;

    void SetUp() override
    {
        // Called before the device exists and again at the end of TearDown. Tests compare absolute
        // numbers, such as three draws in all or no draw yet, so anything left by an earlier test
        // would make them fail.
        ZkD3D_Restore();
        StandIn::ClearCalls();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, which is why
        // TearDown looks at each pointer before using it.
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(RasterWindow());
        // The back buffer is sized apart from the 320 x 240 window, so that pixel coordinates run
        // from 0 to 15 in both directions.
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, RasterWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
        // The scene stays open for the whole test; TearDown ends it, or the test itself does if it
        // releases the device early.
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        // m_target is set only by UseAlphaTarget. The device holds a reference to its current
        // target, so the back buffer goes back in place before the texture and its surface are
        // released. GetBackBuffer adds a reference of its own, hence the extra Release.
        if (m_device && m_target) {
            IDirect3DSurface9* back = nullptr;
            m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
            m_device->SetRenderTarget(0, back);
            back->Release();
            m_target->Release();
            m_targetTexture->Release();
        }
        // Unbinding comes before the loop, so that the device no longer holds the texture last
        // bound when the fixture drops its references.
        if (m_device) m_device->SetTexture(0, nullptr);
        for (IDirect3DTexture9* t : m_textures)
            t->Release();
        if (m_device) {
            m_device->EndScene();
            // Release returns the references that remain. Anything but 0 means that the test, or
            // an object it forgot, still holds the device.
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d) m_d3d->Release();
        // Compared after all the cleaning up, so refused calls in TearDown count as well. The
        // expected number is 0 unless a test has set it.
        EXPECT_EQ(ZkD3D_RefusedCalls(), m_expectedRefusals);
        ZkD3D_Restore();
    }

    // The back buffer's pixel (x, y), A8R8G8B8 as stored.
    u32 Pixel(UINT x, UINT y)
    {
        // Reads one pixel with a lock of its own, so it can be called between draws at any point.
        // It reads the back buffer even while another render target is set; for that one there is
        // TargetPixel.
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DLOCKED_RECT r;
        EXPECT_EQ(back->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
        u32 v;
        // Rows lie Pitch bytes apart, which may be more than 16 * 4, so the row offset must come
        // from the lock and not from the width. The four bytes are copied since the address has no
        // u32 type to rely on.
        std::memcpy(&v, static_cast<const u8*>(r.pBits) + size_t(y) * UINT(r.Pitch) + x * 4, 4);
        back->UnlockRect();
        back->Release();
        return v;
    }
    // Which of the back buffer's pixels differ from the clear colour, as rows of '#' and '.'.
    std::string Coverage(u32 clear, UINT w, UINT h)
    {
        // Compares the low 24 bits, so a change of alpha alone does not count, and a pixel drawn
        // in the clear colour looks like one left out. Rows end in a line break, so that a failed
        // comparison prints both shapes.
        std::string text;
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x)
                text += (Pixel(x, y) & 0xFFFFFF) != (clear & 0xFFFFFF) ? '#' : '.';
            text += '\n';
        }
        return text;
    }
    // With no rectangles the clear covers the viewport, cut by an enabled scissor rectangle. As in
    // the helpers below, a failed ASSERT leaves just the helper: the test is marked as failed but
    // runs on.
    void Clear(D3DCOLOR c) { ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.f, 0), D3D_OK); }
    // A state stays set until it is changed again, so tests that loop over cases must set, or put
    // back, whatever one case leaves for the next.
    void RS(D3DRENDERSTATETYPE s, DWORD v) { ASSERT_EQ(m_device->SetRenderState(s, v), D3D_OK); }
    void TSS(D3DTEXTURESTAGESTATETYPE s, DWORD v) { ASSERT_EQ(m_device->SetTextureStageState(0, s, v), D3D_OK); }
    void Sampler(D3DSAMPLERSTATETYPE s, DWORD v) { ASSERT_EQ(m_device->SetSamplerState(0, s, v), D3D_OK); }
    // Draws from memory in the pre-transformed format.
    void Draw(D3DPRIMITIVETYPE type, UINT count, const TL* v)
    {
        // The format is set on every call, since some tests draw with another one in between. The
        // count is of primitives: a list reads 3 * count vertices, a strip or fan count + 2. The
        // vertices are consumed during the call, so arrays on the stack will do.
        ASSERT_EQ(m_device->SetFVF(kTL), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(type, count, v, sizeof(TL)), D3D_OK);
    }
    // A rectangle as a strip of two clockwise triangles, coordinates from (u0, v0) to (u1, v1).
    void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1)
    {
        // The order is top left, top right, bottom left, bottom right. With y pointing down the
        // first triangle is clockwise, and the strip rule flips the second one to match, so both
        // survive the default culling of counter-clockwise triangles. An rhw of 1 everywhere makes
        // the interpolation linear on the screen.
        const TL q[4] = {{x0, y0, 0.5f, 1, c, u0, v0},
                         {x1, y0, 0.5f, 1, c, u1, v0},
                         {x0, y1, 0.5f, 1, c, u0, v1},
                         {x1, y1, 0.5f, 1, c, u1, v1}};
        Draw(D3DPT_TRIANGLESTRIP, 2, q);
    }
    // A rectangle whose texels fall one to one on pixels (pixel centres are at integers).
    void TexelQuad(UINT x, UINT y, UINT w, UINT h, D3DCOLOR c = 0xFFFFFFFF)
    {
        // Half a pixel is taken off all four edges. For TexelQuad(0, 0, 4, 4) they lie at -0.5 and
        // 3.5, so pixel 0 has u = 0.5 / 4 = 0.125, the centre of the first of four texels. Without
        // the shift the samples would fall on the borders between texels.
        Quad(float(x) - 0.5f, float(y) - 0.5f, float(x + w) - 0.5f, float(y + h) - 0.5f, c);
    }
    // A texture of one level filled from rows of bytes (block rows for DXT).
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, D3DFORMAT f, const void* bytes, UINT rowBytes, UINT rows)
    {
        IDirect3DTexture9* t = nullptr;
        // The managed pool allows the lock below without a dynamic usage. The caller owns the one
        // reference returned, and Bind hands it over to the fixture.
        EXPECT_EQ(m_device->CreateTexture(w, h, 1, 0, f, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t) return nullptr;
        D3DLOCKED_RECT r;
        EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        // Copied row by row because the texture's pitch may be wider than rowBytes. A 4 x 4 DXT
        // texture is a single row of one block: 8 bytes for DXT1, 16 for DXT3 and DXT5.
        for (UINT i = 0; i < rows; ++i)
            std::memcpy(static_cast<u8*>(r.pBits) + size_t(i) * UINT(r.Pitch),
                        static_cast<const u8*>(bytes) + size_t(i) * rowBytes, rowBytes);
        t->UnlockRect(0);
        return t;
    }
    // Counts draws whose pixels were produced, not triangles: a draw of two triangles adds 1.
    // Tests take the number before and after a draw to learn whether the rasterizer accepted it.
    u32 Rasterized()
    {
        ZkD3DCounters c;
        ZkD3D_GetCounters(&c);
        return c.rasterized;
    }

    // Draws go into a 16 x 16 A8R8G8B8 render-target texture from now on, so that alpha shows.
    void UseAlphaTarget()
    {
        // To be called once in a test, since a second call would overwrite the two pointers that
        // TearDown releases. Pixel and Coverage go on reading the back buffer, so results must be
        // read with TargetPixel afterwards.
        ASSERT_EQ(m_device->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          &m_targetTexture, nullptr),
                  D3D_OK);
        ASSERT_EQ(m_targetTexture->GetSurfaceLevel(0, &m_target), D3D_OK);
        ASSERT_EQ(m_device->SetRenderTarget(0, m_target), D3D_OK);
    }
    // A pixel of the alpha target.
    u32 TargetPixel(UINT x, UINT y)
    {
        D3DLOCKED_RECT r;
        EXPECT_EQ(m_target->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
        u32 v;
        std::memcpy(&v, static_cast<const u8*>(r.pBits) + size_t(y) * UINT(r.Pitch) + x * 4, 4);
        m_target->UnlockRect();
        return v;
    }
    // Binds a texture to stage 0, released with the fixture.
    void Bind(IDirect3DTexture9* t)
    {
        ASSERT_NE(t, nullptr);
        // The fixture takes over the caller's reference before the texture is bound, so it is
        // released even if SetTexture fails. Textures bound earlier stay in the list until
        // TearDown.
        m_textures.push_back(t);
        ASSERT_EQ(m_device->SetTexture(0, t), D3D_OK);
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DTexture9* m_targetTexture = nullptr;
    IDirect3DSurface9* m_target = nullptr;
    std::vector<IDirect3DTexture9*> m_textures;
    // Set by tests that provoke D3DERR_INVALIDCALL on purpose, to the number of such calls in the
    // whole test.
    u32 m_expectedRefusals = 0;
};

// A temporary file name, removed when the holder goes.
struct TempFile
{
    std::string path;
    explicit TempFile(const char* stem)
    {
        // mkdtemp writes the chosen name over the six X in place, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/zk_raster_XXXXXX";
        path = std::string(mkdtemp(dir)) + "/" + stem;
    }
    ~TempFile()
    {
        // The file goes first, because rmdir removes only an empty folder. Cutting the path at its
        // last slash gives that folder back. If the file was never written, its removal fails
        // without effect and the folder still goes.
        std::remove(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

// Reads a PNG file back as RGB rows through libpng.
bool ReadPNG(const std::string& path, UINT& w, UINT& h, std::vector<u8>& rgb)
{
    png_image image;
    // libpng's simplified interface wants the structure zeroed, with the version set, before the
    // first call.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Chosen after the header is read and before the pixels are: libpng then converts whatever the
    // file holds to three bytes a pixel. PNG_IMAGE_SIZE depends on the format too, so it must be
    // set before the buffer is sized; 16 x 16 pixels take 768 bytes.
    image.format = PNG_FORMAT_RGB;
    w = image.width;
    h = image.height;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means rows without padding, which the callers rely on when they index with
    // (y * w + x) * 3.
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

TEST_F(Raster, ClearFillsTheViewportOrItsRectanglesWithinTheScissor)
{
    Clear(0xFF102030);
    EXPECT_EQ(Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(Pixel(15, 15), 0xFF102030u);

    // The right and bottom edges are exclusive: the first rectangle covers x 2 to 4 of row 3
    // alone. The second reaches far past the 16 x 16 buffer and must be cut at its edge, so that
    // pixel (15, 15) is red.
    const D3DRECT rects[2] = {{2, 3, 5, 4}, {10, 10, 40, 40}};
    ASSERT_EQ(m_device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0), D3D_OK);
    struct
    {
        UINT x, y;
        u32 expected;
    } const cases[] = {{2, 3, 0xFFFF0000}, {4, 3, 0xFFFF0000},   {5, 3, 0xFF102030},   {2, 4, 0xFF102030},
                       {1, 3, 0xFF102030}, {10, 10, 0xFFFF0000}, {15, 15, 0xFFFF0000}, {9, 10, 0xFF102030}};
    for (const auto& c : cases)
        EXPECT_EQ(Pixel(c.x, c.y), c.expected) << c.x << "," << c.y;

    // A viewport limits a clear without rectangles; so does an enabled scissor rectangle.
    D3DVIEWPORT9 vp = {4, 4, 4, 4, 0.f, 1.f};
    // The viewport is given as origin and size, so this one covers pixels 4 to 7 both ways. The
    // pixels just outside must still show the first clear's colour.
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    Clear(0xFF00FF00);
    EXPECT_EQ(Pixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(Pixel(7, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(8, 7), 0xFF102030u);
    EXPECT_EQ(Pixel(3, 4), 0xFF102030u);
    // The full viewport comes back first, so that the next clear is limited by the scissor
    // rectangle alone.
    vp = {0, 0, kW, kH, 0.f, 1.f};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    // A RECT holds edges and not a size: 1, 1, 3, 2 covers exactly the pixels (1, 1) and (2, 1).
    const RECT scissor = {1, 1, 3, 2};
    ASSERT_EQ(m_device->SetScissorRect(&scissor), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE), D3D_OK);
    Clear(0xFF0000FF);
    EXPECT_EQ(Pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(2, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(3, 1), 0xFF102030u);
    EXPECT_EQ(Pixel(1, 2), 0xFF102030u);
}

// Gives each pixel a colour made from its own position, so that swapped channels, a flipped image
// or a wrong row length would all show. Pixel (3, 5) is stored as 0x80305007 and must come back as
// 48, 80, 7, untouched by its alpha of 0x80.
TEST_F(Raster, BackBufferSavedAsPngReadsBackPixelForPixel)
{
    Clear(0xFF000000);
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x) {
            // A one-pixel rectangle: with exclusive right and bottom edges, x to x + 1 is one
            // column.
            const D3DRECT r = {LONG(x), LONG(y), LONG(x + 1), LONG(y + 1)};
            ASSERT_EQ(m_device->Clear(1, &r, D3DCLEAR_TARGET,
                                      D3DCOLOR(0x80000000u | (x * 16) << 16 | (y * 16) << 8 | 7), 1.f, 0),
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
    // A file that cannot be written and a null path both give FALSE.
    EXPECT_FALSE(ZkD3D_SaveBackBuffer("/nonexistent-folder/x/back.png"));
    EXPECT_FALSE(ZkD3D_SaveBackBuffer(nullptr));
}

// The colour of a PNG's pixel as 0xRRGGBB.
u32 PngPixel(const std::string& path, UINT x, UINT y)
{
    UINT w = 0, h = 0;
    std::vector<u8> rgb;
    // The failure value has its top byte set, while a pixel read is at most 0xFFFFFF, so an
    // unreadable file cannot pass for a colour.
    if (!ReadPNG(path, w, h, rgb) || x >= w || y >= h) return 0xFFFFFFFFu;
    const u8* p = &rgb[(size_t(y) * w + x) * 3];
    return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
}

TEST_F(Raster, RunScreenshotsKeepTheNamedPresentsAndTheLastOne)
{
    char dir[] = "/tmp/zk_shots_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/shots";
    // The setting is a folder, a colon and a list separated by commas. The blank before the 4 is
    // accepted; 'bogus' and '0' must be reported and skipped without spoiling the other entries.
    // The folder does not exist yet and is not made here, and the variable is set when the device
    // already exists.
    ASSERT_EQ(setenv("ZK_D3D_SCREENSHOTS", (folder + ":2, 4,bogus,0,last").c_str(), 1), 0);
    // Five presents with five colours: the second and fourth are named in the list, and the fifth
    // is not, so it can be found only as the last one.
    const D3DCOLOR frames[] = {0xFF800000, 0xFF008000, 0xFF000080, 0xFF808000, 0xFF008080};
    const LogCaptureScope log;
    for (D3DCOLOR c : frames) {
        Clear(c);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    EXPECT_TRUE(log.Contains("! ZK_D3D_SCREENSHOTS: 'bogus' is neither a present number (from 1) nor 'last'"));
    EXPECT_TRUE(log.Contains("! ZK_D3D_SCREENSHOTS: '0' is neither"));
    Clear(0xFFFFFFFF); // drawn after the last present: not in the last screenshot
    m_device->EndScene();
    EXPECT_EQ(m_device->Release(), 0u);
    // The files are read after the device has gone. The pointer is cleared so that TearDown does
    // not end the scene or release the device a second time.
    m_device = nullptr;
    // The environment belongs to the whole process, so the variable would otherwise still be set
    // for the tests that follow.
    unsetenv("ZK_D3D_SCREENSHOTS");

    const std::string second = folder + "/present_0002.png", fourth = folder + "/present_0004.png",
                      last = folder + "/present_last.png";
    // Presents count from 1, so number 2 shows frames[1] and number 4 shows frames[3]. The last
    // file must hold frames[4] and not the white drawn after it.
    EXPECT_EQ(PngPixel(second, 3, 3), 0x008000u);
    EXPECT_EQ(PngPixel(fourth, 15, 0), 0x808000u);
    EXPECT_EQ(PngPixel(last, 0, 15), 0x008080u);
    // The presents not named in the list must leave no file.
    EXPECT_NE(access((folder + "/present_0001.png").c_str(), F_OK), 0);
    EXPECT_NE(access((folder + "/present_0003.png").c_str(), F_OK), 0);
    // The files are removed before their folder, and that one before its parent, since rmdir fails
    // on a folder with something in it.
    for (const std::string& f : {second, fourth, last})
        std::remove(f.c_str());
    rmdir(folder.c_str());
    rmdir(dir);
}

TEST_F(Raster, TrianglesCoverPixelCentresByTheTopLeftRule)
{
    // The cases come in both windings, and coverage alone is tested here.
    RS(D3DRS_CULLMODE, D3DCULL_NONE);
    struct
    {
        const char* name;
        float v[3][2];
        // States the expected shape for integer pixel centres. In the third case the slanted edge
        // joins (6, 1) and (1, 5), both on 4x + 5y = 29; as a right edge it is left out, hence the
        // strict comparison. In row 2, x = 4 gives 26 and is drawn, x = 5 gives 30 and is not.
        bool (*inside)(int x, int y);
    } const cases[] = {
        // Centres on the left edge x = 0.5 ... none; on the hypotenuse x + y = 6 (a right edge): left out.
        {"hypotenuse on the right",
         {{0.5f, 0.5f}, {5.5f, 0.5f}, {0.5f, 5.5f}},
         [](int x, int y) { return x >= 1 && y >= 1 && x + y < 6; }},
        // The same hypotenuse as the upper left edge, in the other winding: its centres are drawn.
        {"hypotenuse on the left",
         {{5.5f, 0.5f}, {0.5f, 5.5f}, {5.5f, 5.5f}},
         [](int x, int y) { return x <= 5 && y <= 5 && x + y >= 6; }},
        // Edges through centres: the top (y = 1) and left (x = 1) ones count, the slanted right one does not.
        {"centres on its top, left and slanted right edges",
         {{1, 1}, {6, 1}, {1, 5}},
         [](int x, int y) { return x >= 1 && y >= 1 && y < 5 && 4 * x + 5 * y < 29; }},
        {"centres on a right edge", {{1, 1}, {5, 1}, {5, 5}}, [](int x, int y) { return y >= 1 && x < 5 && x >= y; }},
    };
    for (const auto& c : cases) {
        Clear(0xFF000000);
        TL t[3];
        for (int i = 0; i < 3; ++i)
            t[i] = {c.v[i][0], c.v[i][1], 0.5f, 1, 0xFFFFFFFF, 0, 0};
        Draw(D3DPT_TRIANGLELIST, 1, t);
        std::string expected;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
                expected += c.inside(x, y) ? '#' : '.';
            expected += '\n';
        }
        EXPECT_EQ(Coverage(0xFF000000, 8, 8), expected) << c.name;
    }
}

TEST_F(Raster, TheTwoTrianglesOfAQuadCoverEachPixelOnce)
{
    // Added up: a pixel drawn twice would show twice the colour, one left out none.
    Clear(0xFF000000);
    // With both factors at one, colours add up on the black target: 0x40 drawn once stays 0x40,
    // drawn twice it would be 0x80.
    RS(D3DRS_ALPHABLENDENABLE, TRUE);
    RS(D3DRS_SRCBLEND, D3DBLEND_ONE);
    RS(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // The right edge at 9.5 lies beyond the centre of pixel 9, which is therefore drawn, while the
    // bottom edge at 11 runs through the centres of row 11 and leaves them out. That gives x from
    // 2 to 9 and y from 3 to 10.
    Quad(2, 3, 9.5f, 11, 0xFF404040);
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool inside = x >= 2 && x <= 9 && y >= 3 && y <= 10;
            EXPECT_EQ(Pixel(x, y) & 0xFFFFFF, inside ? 0x404040u : 0u) << x << "," << y;
        }
    // A fan around a centre and its neighbours share every inner edge too.
    Clear(0xFF000000);
    // The sixth vertex repeats the second to close the ring, so six vertices make four triangles.
    // The inner edges run along the diagonals straight through pixel centres, and all four
    // triangles meet on the centre of pixel (8, 8), which must still be drawn once.
    const TL fan[6] = {{8, 8, 0.5f, 1, 0xFF404040, 0, 0},  {3, 3, 0.5f, 1, 0xFF404040, 0, 0},
                       {13, 3, 0.5f, 1, 0xFF404040, 0, 0}, {13, 13, 0.5f, 1, 0xFF404040, 0, 0},
                       {3, 13, 0.5f, 1, 0xFF404040, 0, 0}, {3, 3, 0.5f, 1, 0xFF404040, 0, 0}};
    Draw(D3DPT_TRIANGLEFAN, 4, fan);
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool inside = x >= 3 && x < 13 && y >= 3 && y < 13;
            EXPECT_EQ(Pixel(x, y) & 0xFFFFFF, inside ? 0x404040u : 0u) << x << "," << y;
        }
}

TEST_F(Raster, CullModesDropOneWindingOrNone)
{
    // Clockwise as seen on the screen, where y points down: right along the top, then back to the
    // lower left.
    const TL clockwise[3] = {
        {0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // Exchanging two corners reverses the winding and leaves the covered area as it was.
    const TL counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
    struct
    {
        DWORD cull;
        bool drawsClockwise, drawsCounter;
    } const cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    // The cull mode names the winding that is dropped. The clear before each draw keeps the first
    // triangle from being taken for the second, as both cover pixel (2, 2).
    for (const auto& c : cases) {
        RS(D3DRS_CULLMODE, c.cull);
        Clear(0xFF000000);
        Draw(D3DPT_TRIANGLELIST, 1, clockwise);
        EXPECT_EQ(Pixel(2, 2) != 0xFF000000u, c.drawsClockwise) << "cull " << c.cull;
        Clear(0xFF000000);
        Draw(D3DPT_TRIANGLELIST, 1, counter);
        EXPECT_EQ(Pixel(2, 2) != 0xFF000000u, c.drawsCounter) << "cull " << c.cull;
    }
}

TEST_F(Raster, LinesStepAlongTheirMajorAxis)
{
    struct
    {
        const char* name;
        float a[2], b[2];
        BOOL lastPixel;
        // The line takes one pixel for each step of its longer axis, with the other coordinate
        // rounded. The steep case has x = 2 + (y - 1) / 6: 2.33 in row 3 stays in column 2, 2.5 in
        // row 4 goes to column 3, and row 7 is the dropped end. In the backwards case 6.4 rounds
        // to pixel 6 and 1.6 to pixel 2, which is the end left out, so pixels 6 to 3 remain.
        const char* expected; // 8 x 8
    } const cases[] = {
        {"horizontal, without its last pixel",
         {1, 2},
         {6, 2},
         FALSE,
         "........\n........\n.#####..\n........\n........\n........\n........\n........\n"},
        {"horizontal, with it",
         {1, 2},
         {6, 2},
         TRUE,
         "........\n........\n.######.\n........\n........\n........\n........\n........\n"},
        {"backwards from a pixel's edge",
         {6.4f, 1},
         {1.6f, 1},
         FALSE,
         "........\n...####.\n........\n........\n........\n........\n........\n........\n"},
        // y = x / 2 at each centre, rounded half up.
        {"shallow diagonal",
         {0, 0},
         {8, 4},
         FALSE,
         "#.......\n.##.....\n...##...\n.....##.\n.......#\n........\n........\n........\n"},
        {"steep",
         {2, 1},
         {3, 7},
         FALSE,
         "........\n..#.....\n..#.....\n..#.....\n...#....\n...#....\n...#....\n........\n"},
    };
    for (const auto& c : cases) {
        RS(D3DRS_LASTPIXEL, c.lastPixel);
        Clear(0xFF000000);
        const TL line[2] = {{c.a[0], c.a[1], 0.5f, 1, 0xFFFFFFFF, 0, 0}, {c.b[0], c.b[1], 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        Draw(D3DPT_LINELIST, 1, line);
        EXPECT_EQ(Coverage(0xFF000000, 8, 8), c.expected) << c.name;
    }
    // A strip draws its joints once and its last pixel only at its end.
    RS(D3DRS_LASTPIXEL, TRUE);
    RS(D3DRS_ALPHABLENDENABLE, TRUE);
    RS(D3DRS_SRCBLEND, D3DBLEND_ONE);
    RS(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Clear(0xFF000000);
    // The corner (4, 1) ends the first line and starts the second. Blending adds colours here, so
    // it would read 0x80 if both drew it. The very end, (4, 5), must be there because the last
    // pixel is switched on.
    const TL strip[3] = {
        {1, 1, 0.5f, 1, 0xFF404040, 0, 0}, {4, 1, 0.5f, 1, 0xFF404040, 0, 0}, {4, 5, 0.5f, 1, 0xFF404040, 0, 0}};
    Draw(D3DPT_LINESTRIP, 2, strip);
    for (UINT x = 1; x <= 4; ++x)
        EXPECT_EQ(Pixel(x, 1) & 0xFFFFFF, 0x404040u) << x;
    for (UINT y = 2; y <= 5; ++y)
        EXPECT_EQ(Pixel(4, y) & 0xFFFFFF, 0x404040u) << y;
}

TEST_F(Raster, DiffuseColourIsInterpolatedAcrossTheTriangle)
{
    // Red on the left edge, blue on the right: pixel x lies (x + 0.5) / 16 of the way.
    const TL q[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                     {15.5f, -0.5f, 0.5f, 1, 0xFF0000FF, 0, 0},
                     {-0.5f, 15.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                     {15.5f, 15.5f, 0.5f, 1, 0xFF0000FF, 0, 0}};
    Draw(D3DPT_TRIANGLESTRIP, 2, q);
    for (UINT x : {0u, 3u, 8u, 15u})
        for (UINT y : {0u, 7u, 15u}) {
            // The quad reaches from -0.5 to 15.5, 16 pixels wide, so pixel 3 lies 3.5 / 16 =
            // 0.21875 of the way, which gives red 199 and blue 56. Checking three rows shows that
            // the colour does not vary with y.
            const float t = (float(x) + 0.5f) / 16.f;
            const u32 r = u32(255.f * (1.f - t) + 0.5f), b = u32(255.f * t + 0.5f);
            EXPECT_TRUE(Near(Pixel(x, y), r << 16 | b)) << x << "," << y;
        }
    // Perspective: with 1/w of 1 on the left and 1/4 on the right, screen fraction s is the share
    // s / 4 / ((1 - s) + s / 4) of the right colour; half way that is 1/5, not 1/2.
    const TL deep[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                        {15.5f, -0.5f, 0.5f, 0.25f, 0xFF0000FF, 0, 0},
                        {-0.5f, 15.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                        {15.5f, 15.5f, 0.5f, 0.25f, 0xFF0000FF, 0, 0}};
    Draw(D3DPT_TRIANGLESTRIP, 2, deep);
    for (UINT x : {2u, 7u, 12u}) {
        // At x = 7, s is 0.46875 and t comes to 0.1172 / 0.6484 = 0.181, so the expected red is
        // 209 and blue 46. Interpolation without regard to rhw would give nearly equal parts.
        const float s = (float(x) + 0.5f) / 16.f, t = s * 0.25f / ((1.f - s) + s * 0.25f);
        const u32 r = u32(255.f * (1.f - t) + 0.5f), b = u32(255.f * t + 0.5f);
        EXPECT_TRUE(Near(Pixel(x, 5), r << 16 | b)) << x;
    }
    // Without a colour in the format the vertices are white.
    struct P
    {
        float x, y, z, rhw;
    } const plain[3] = {{0, 0, 0.5f, 1}, {8, 0, 0.5f, 1}, {0, 8, 0.5f, 1}};
    Clear(0xFF000000);
    // Set directly and not through Draw, which would put the format with a colour back.
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, plain, sizeof(P)), D3D_OK);
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(Raster, TexturesSamplePointOrLinearAndWrapOrClamp)
{
    // Two texels, red then green; the quad spans the 16 pixels with u from 0 to 1 (or 2).
    const u32 texels[2] = {0xFFFF0000, 0xFF00FF00};
    // One row of two texels, 8 bytes. Taking the texture argument alone keeps the diffuse colour
    // out of the results below.
    Bind(MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8, 1));
    TSS(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    TSS(D3DTSS_COLORARG1, D3DTA_TEXTURE);
    auto red = [](u32 p) { return Channel(p, 16); };
    auto green = [](u32 p) { return Channel(p, 8); };

    // Magnified: MAGFILTER decides (MINFILTER set to the other one).
    Sampler(D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    Sampler(D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
    // Pixel 7 has texel coordinate 7.5 / 16 * 2 = 0.9375 and falls in texel 0; pixel 8 has 1.0625
    // and falls in texel 1. A linear filter would mix the two colours here.
    EXPECT_EQ(Pixel(7, 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(8, 4) & 0xFFFFFF, 0x00FF00u);

    struct
    {
        DWORD address;
        UINT x;
        float greenShare; // of the linear blend at pixel x: texel space u * 2 - 0.5
    } const linear[] = {
        {D3DTADDRESS_CLAMP, 0, 0.f},           // -0.4375: both taps on texel 0
        {D3DTADDRESS_WRAP, 0, 0.4375f},        // texel -1 wraps to the green one
        {D3DTADDRESS_CLAMP, 4, 0.0625f},       // 0.0625 past texel 0's centre
        {D3DTADDRESS_WRAP, 12, 1.f - 0.0625f}, // 1.0625 - 1: past texel 1's centre towards texel 2 = 0
        {D3DTADDRESS_CLAMP, 15, 1.f},
    };
    Sampler(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Sampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
    for (const auto& c : linear) {
        // The address mode changes per case while the quad stays the same, so the two rows for
        // pixel 0 differ only in what lies to the left of the first texel.
        Sampler(D3DSAMP_ADDRESSU, c.address);
        Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
        const u32 p = Pixel(c.x, 0);
        // For the wrapped pixel 0 a green share of 0.4375 means green 112 and red 143. The values
        // are converted to int so that the difference is a signed one.
        EXPECT_NEAR(int(green(p)), int(255.f * c.greenShare + 0.5f), 1) << c.address << " at " << c.x;
        EXPECT_NEAR(int(red(p)), int(255.f * (1.f - c.greenShare) + 0.5f), 1) << c.address << " at " << c.x;
    }

    // Point sampling beyond 1: u = 2 (x + 0.5) / 16; at x = 10 texel space is 2.625.
    Sampler(D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    Sampler(D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    // With u running to 2, the texture is passed twice over the 16 pixels, and pixels from 8 on
    // lie outside the first copy.
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF, 0, 0, 2, 1);
    EXPECT_EQ(Pixel(10, 0) & 0xFFFFFF, 0xFF0000u) << "wrapped to texel 0";
    Sampler(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF, 0, 0, 2, 1);
    EXPECT_EQ(Pixel(10, 0) & 0xFFFFFF, 0x00FF00u) << "clamped to texel 1";
    // At x = 14 texel space is 3.625: texel 3 of the repeated row.
    Sampler(D3DSAMP_BORDERCOLOR, 0xFF0000FF);
    struct
    {
        DWORD address;
        u32 expected;
    } const beyond[] = {{D3DTADDRESS_WRAP, 0x00FF00},
                        {D3DTADDRESS_MIRROR, 0xFF0000},
                        {D3DTADDRESS_CLAMP, 0x00FF00},
                        {D3DTADDRESS_BORDER, 0x0000FF},
                        {D3DTADDRESS_MIRRORONCE, 0x00FF00}};
    // Texel 3 of a two-texel row: wrapping takes 3 mod 2 = 1, green; mirroring reads the row as 0,
    // 1, 1, 0 and gets texel 0, red; clamping and mirroring once both stop at texel 1, green; the
    // border mode gives the blue set above.
    for (const auto& c : beyond) {
        Sampler(D3DSAMP_ADDRESSU, c.address);
        Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF, 0, 0, 2, 1);
        EXPECT_EQ(Pixel(14, 0) & 0xFFFFFF, c.expected) << "address mode " << c.address;
        // Pixel 1 has texel coordinate 0.375, inside the texture, so the mode must make no
        // difference there.
        EXPECT_EQ(Pixel(1, 0) & 0xFFFFFF, 0xFF0000u) << "address mode " << c.address << " inside the texture";
    }
}

TEST_F(Raster, AMinifiedTextureUsesTheMinificationFilter)
{
    // 16 texels across 4 pixels: pixel x's centre falls on texel space 4 x + 2, between texels.
    u32 texels[16];
    // Even texels are black and odd ones white, so a neighbour picked by mistake gives the
    // opposite colour and a blend of two gives grey.
    for (u32 i = 0; i < 16; ++i)
        texels[i] = 0xFF000000u | (i % 2 ? 0xFFFFFFu : 0u);
    Bind(MakeTexture(16, 1, D3DFMT_A8R8G8B8, texels, 64, 1));
    TSS(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The magnification filter is set to the other kind: if it were used by mistake, the first
    // check would see grey instead of black.
    Sampler(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Sampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
    Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);
    // Pixel 1's centre is at texel coordinate 4 * 1 + 2 = 6, which the point filter takes as texel
    // 6, an even and so black one.
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0x000000u) << "texel 6, point sampled";
    Sampler(D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);
    // The linear filter measures from texel centres: 6 - 0.5 = 5.5 lies half way between texels 5
    // and 6, one white and one black.
    EXPECT_TRUE(Near(Pixel(1, 1), 0x808080)) << "texels 5 and 6 halved";
}

TEST_F(Raster, StageZeroOperationsCombineTextureAndDiffuse)
{
    UseAlphaTarget();
    const u32 texel = 0x80FF8040, diffuse = 0xC0204080;
    Bind(MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texel, 4, 1));
    // The product of two channels as fractions of 255, rounded to the nearest step. The alphas
    // 0x80 and 0xC0 give 128 * 192 / 255 = 96.4, so 0x60; the whole product of texel and diffuse
    // is 0x60202020.
    auto mul = [](u32 a, u32 b) {
        u32 out = 0;
        for (int s : {0, 8, 16, 24})
            out |= u32(float(Channel(a, s)) * float(Channel(b, s)) / 255.f + 0.5f) << s;
        return out;
    };
    auto mix = [](u32 colour, u32 alpha) { return (colour & 0xFFFFFF) | (alpha & 0xFF000000); };
    // The operation on each channel of texel and diffuse, in steps of 1/255, clamped.
    auto each = [](u32 a, u32 b, float (*op)(float, float)) {
        // The result is clamped to 0..1 before it becomes a byte. In the sum, red 0xFF + 0x20
        // stops at 0xFF; in the difference, blue 0x40 - 0x80 stops at 0. The lambdas passed in
        // capture nothing, so they convert to the plain function pointer.
        u32 out = 0;
        for (int s : {0, 8, 16, 24}) {
            const float v = op(float(Channel(a, s)) / 255.f, float(Channel(b, s)) / 255.f);
            out |= u32((v < 0 ? 0 : v > 1 ? 1 : v) * 255.f + 0.5f) << s;
        }
        return out;
    };
    const u32 twice = each(texel, diffuse, [](float a, float b) { return 2 * a * b; });
    const u32 four = each(texel, diffuse, [](float a, float b) { return 4 * a * b; });
    const u32 sum = each(texel, diffuse, [](float a, float b) { return a + b; });
    // The signed sum takes half off: for green, 128 + 64 - 127.5 = 64.5, which rounds up to 65.
    const u32 signedSum = each(texel, diffuse, [](float a, float b) { return a + b - 0.5f; });
    const u32 difference = each(texel, diffuse, [](float a, float b) { return a - b; });
    // The four bytes differ, so the replicate case can tell alpha from the colours: with 0x40
    // copied to red, green and blue, 0x40404040 comes out.
    RS(D3DRS_TEXTUREFACTOR, 0x40112233);
    struct
    {
        const char* name;
        // Colour and alpha have operations of their own, and several cases let them take different
        // inputs. D3DTA_CURRENT in one case stands for the diffuse colour, since stage 0 has no
        // stage before it. Disabling the colour operation switches off the whole stage, so the
        // diffuse alpha comes through too, although that case selects the texture's.
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
        u32 expected;
    } const cases[] = {
        {"modulate both", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         mul(texel, diffuse)},
        {"texture colour, diffuse alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
         D3DTA_TEXTURE, D3DTA_DIFFUSE, mix(texel, diffuse)},
        {"diffuse colour, texture alpha", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, D3DTA_DIFFUSE, mix(diffuse, texel)},
        {"stage disabled: the diffuse colour", D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, D3DTA_DIFFUSE, diffuse},
        {"alpha disabled: diffuse alpha", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, mix(mul(texel, diffuse), diffuse)},
        {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, D3DTA_DIFFUSE, mix(~texel, texel)},
        {"modulate 2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE2X, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, twice},
        {"modulate 4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE4X, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, four},
        {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, sum},
        {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         signedSum},
        {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         difference},
        {"texture factor, its alpha replicated", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE,
         D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x40404040},
    };
    // Every case sets all six states, so none depends on what the case before it left behind. Nor
    // is a clear needed, as each draw replaces the pixel.
    for (const auto& c : cases) {
        TSS(D3DTSS_COLOROP, c.colorOp);
        TSS(D3DTSS_COLORARG1, c.colorArg1);
        TSS(D3DTSS_COLORARG2, c.colorArg2);
        TSS(D3DTSS_ALPHAOP, c.alphaOp);
        TSS(D3DTSS_ALPHAARG1, c.alphaArg1);
        TSS(D3DTSS_ALPHAARG2, c.alphaArg2);
        TexelQuad(0, 0, 4, 4, diffuse);
        // The texture has a single texel, so the choice of pixel does not matter. Alpha is
        // compared as well, which is why the test draws into the alpha target.
        EXPECT_TRUE(Near(TargetPixel(2, 2), c.expected, 1, true)) << c.name;
    }
    // With no texture bound the texture argument is opaque white.
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    // The second arguments are still D3DTA_DIFFUSE from the last case, so both products are white
    // times diffuse and must return the diffuse colour unchanged.
    TSS(D3DTSS_COLOROP, D3DTOP_MODULATE);
    TSS(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    TSS(D3DTSS_COLORARG1, D3DTA_TEXTURE);
    TSS(D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    TexelQuad(0, 0, 4, 4, diffuse);
    EXPECT_TRUE(Near(TargetPixel(2, 2), diffuse, 1, true));
}

TEST_F(Raster, TextureFormatsReadAsTheirColours)
{
    UseAlphaTarget();
    // Only the operations are set: in a new device the first argument of stage 0 is already the
    // texture, for colour and for alpha.
    TSS(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    TSS(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct
    {
        D3DFORMAT format;
        u32 bits;
        // The number of low bytes of bits that make up the texel. They are copied from the start
        // of the u32, which works because the low byte comes first on a little-endian machine.
        UINT bytes;
        u32 expected;
    } const cases[] = {
        {D3DFMT_X8R8G8B8, 0x00123456, 4, 0xFF123456},
        {D3DFMT_R5G6B5, 0xF81F, 2, 0xFFFF00FF}, // red and blue full, no green
        {D3DFMT_R5G6B5, 0x07E0, 2, 0xFF00FF00},
        {D3DFMT_A1R5G5B5, 0x7C00, 2, 0x00FF0000}, // alpha bit clear
        {D3DFMT_A1R5G5B5, 0x801F, 2, 0xFF0000FF},
        {D3DFMT_A4R4G4B4, 0x8F40, 2, 0x88FF4400},
        {D3DFMT_L8, 0x5A, 1, 0xFF5A5A5A},
        {D3DFMT_A8, 0x5A, 1, 0x5A000000},
        {D3DFMT_A8L8, 0x805A, 2, 0x805A5A5A},
    };
    for (const auto& c : cases) {
        IDirect3DTexture9* t = MakeTexture(1, 1, c.format, &c.bits, c.bytes, 1);
        Bind(t);
        TexelQuad(0, 0, 2, 2);
        // Exact, without tolerance. Missing alpha reads as 0xFF and the colour missing from A8 as
        // black. Short channels are widened by repeating their bits: 0x8F40 in A4R4G4B4 has the
        // digits 8, F, 4, 0 and becomes 0x88FF4400.
        EXPECT_EQ(TargetPixel(1, 1), c.expected) << "format " << c.format;
    }
}

TEST_F(Raster, DxtBlocksDecodeToTheirColoursAndAlpha)
{
    UseAlphaTarget();
    TSS(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    TSS(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Red and blue ends; row 0 indices 0, 1, 2, 3, the other rows 3, 2, 1, 0.
    const u8 fourColours[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x1B, 0x1B};
    // A block starts with its two end colours as R5G6B5, low byte first: 0xF800 is red and 0x001F
    // blue. Then each row has a byte of two-bit indices, the leftmost pixel in the lowest bits, so
    // 0xE4 reads 0, 1, 2, 3 and 0x1B reads 3, 2, 1, 0. The first colour is the greater number,
    // which selects the mode with two steps in between.
    Bind(MakeTexture(4, 4, D3DFMT_DXT1, fourColours, 8, 1));
    TexelQuad(0, 0, 4, 4);
    EXPECT_EQ(TargetPixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(TargetPixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(TargetPixel(2, 0), 0xFFAA0055u) << "two thirds red: (2 * 255 + 0) / 3";
    EXPECT_EQ(TargetPixel(3, 0), 0xFF5500AAu);
    EXPECT_EQ(TargetPixel(0, 1), 0xFF5500AAu);
    EXPECT_EQ(TargetPixel(3, 3), 0xFFFF0000u);
    // With colour 0 not above colour 1: the half-way colour and transparent black.
    const u8 threeColours[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
    // The same two ends exchanged: 0x001F is below 0xF800, so index 2 is now the mean of both, 255
    // / 2 = 127 or 0x7F, and index 3 has no colour and no alpha.
    Bind(MakeTexture(4, 4, D3DFMT_DXT1, threeColours, 8, 1));
    TexelQuad(0, 0, 4, 4);
    EXPECT_EQ(TargetPixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(TargetPixel(1, 0), 0xFFFF0000u);
    EXPECT_EQ(TargetPixel(2, 0), 0xFF7F007Fu);
    EXPECT_EQ(TargetPixel(3, 0), 0x00000000u);
    // DXT5: alpha 0xFF and 0x11 with eight steps, index 2 = (6 * 255 + 17) / 7 = 221; colour white.
    const u8 dxt5[16] = {0xFF, 0x11, 0x0A, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // The alpha indices have three bits each, lowest first: 0x0A holds 010, then 001, then 000, so
    // the first three pixels have indices 2, 1 and 0. The alpha of 221 is the 0xDD expected below.
    Bind(MakeTexture(4, 4, D3DFMT_DXT5, dxt5, 16, 1));
    TexelQuad(0, 0, 4, 4);
    EXPECT_EQ(TargetPixel(0, 0), 0xDDFFFFFFu) << "index 2";
    EXPECT_EQ(TargetPixel(1, 0), 0x11FFFFFFu) << "index 1";
    EXPECT_EQ(TargetPixel(2, 0), 0xFFFFFFFFu) << "index 0";
    // DXT3: four bits of alpha each, 0x8 -> 0x88.
    const u8 dxt3[16] = {0xF8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // The low half of each alpha byte belongs to the left pixel: 0xF8 gives 8 to pixel 0 and F to
    // pixel 1, and the next byte gives 0 to pixel 2.
    Bind(MakeTexture(4, 4, D3DFMT_DXT3, dxt3, 16, 1));
    TexelQuad(0, 0, 4, 4);
    EXPECT_EQ(TargetPixel(0, 0), 0x88FFFFFFu);
    EXPECT_EQ(TargetPixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(TargetPixel(2, 0), 0x00FFFFFFu);
}

TEST_F(Raster, AlphaTestKeepsOnlyPassingPixels)
{
    struct
    {
        // The pixel's alpha is compared with the reference, in that order: GREATER passes if alpha
        // > ref. The pairs sit on the boundary, where 0x80 against 0x80 separates GREATER from
        // GREATEREQUAL.
        DWORD func, ref;
        u32 alpha;
        bool written;
    } const cases[] = {
        {D3DCMP_GREATER, 0x80, 0x80, false},     {D3DCMP_GREATER, 0x80, 0x81, true},
        {D3DCMP_GREATEREQUAL, 0x80, 0x80, true}, {D3DCMP_LESS, 0x80, 0x80, false},
        {D3DCMP_LESS, 0x80, 0x7F, true},         {D3DCMP_EQUAL, 0x40, 0x40, true},
        {D3DCMP_NOTEQUAL, 0x40, 0x40, false},    {D3DCMP_NEVER, 0, 0xFF, false},
    };
    // The default alpha operation takes the (absent, opaque) texture's alpha: take the diffuse one.
    TSS(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    RS(D3DRS_ALPHATESTENABLE, TRUE);
    for (const auto& c : cases) {
        Clear(0xFF000000);
        RS(D3DRS_ALPHAFUNC, c.func);
        RS(D3DRS_ALPHAREF, c.ref);
        TexelQuad(0, 0, 4, 4, (c.alpha << 24) | 0xFFFFFF);
        // The draw is white on black, so a pixel that is still exactly the clear colour was not
        // written.
        EXPECT_EQ(Pixel(1, 1) == 0xFF000000u, !c.written) << c.func << " " << c.ref << " " << c.alpha;
    }
    RS(D3DRS_ALPHATESTENABLE, FALSE);
    Clear(0xFF000000);
    // Blending is off, so an alpha of 0 does not hide the pixel; nothing but the alpha test could
    // drop it.
    TexelQuad(0, 0, 4, 4, 0x00FFFFFF);
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu) << "alpha test off";
}

TEST_F(Raster, BlendingMixesWithTheTarget)
{
    struct
    {
        const char* name;
        DWORD src, dest, op;
        // Expected over the blue target 0x0000FF. Reverse subtract is target minus source, 0xFF -
        // 0x40 = 0xBF in blue; plain subtract is the other way round and leaves red. Min and max
        // compare the plain colours. D3DBLEND_BOTHSRCALPHA sets the target's factor as well, so
        // the D3DBLEND_ZERO beside it has no effect and the result equals the first case.
        u32 colour, expected;
    } const cases[] = {
        // A quarter of red over blue.
        {"source alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x40FF0000, 0x4000BF},
        {"additive", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF202020, 0x2020FF},
        {"both source alpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x40FF0000, 0x4000BF},
        {"destination colour", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF8080FF, 0x0000FF},
        {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xFF000040, 0x0000BF},
        {"max", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFF404040, 0x4040FF},
        {"min", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0xFF404040, 0x000040},
        {"subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0xFFFF00FF, 0xFF0000},
        {"blend factor", D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_ADD, 0xFFFF0000, 0x800080},
        {"inverse source colour", D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, 0xFF0000FF, 0x000000},
    };
    // About a half in every channel. In the blend factor case red is 0x80 and blue 255 - 128 =
    // 127, within the one step that Near allows.
    RS(D3DRS_BLENDFACTOR, 0x80808080);
    // By default stage 0 passes on the texture's alpha, which is opaque with no texture bound.
    // Modulating lets the diffuse alpha through, and the source alpha cases need that.
    TSS(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    RS(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const auto& c : cases) {
        Clear(0xFF0000FF);
        RS(D3DRS_SRCBLEND, c.src);
        RS(D3DRS_DESTBLEND, c.dest);
        RS(D3DRS_BLENDOP, c.op);
        TexelQuad(0, 0, 4, 4, c.colour);
        EXPECT_TRUE(Near(Pixel(1, 1), c.expected)) << c.name;
    }
}

TEST_F(Raster, DestinationAlphaAndSeparateAlphaBlending)
{
    UseAlphaTarget();
    TSS(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    RS(D3DRS_ALPHABLENDENABLE, TRUE);
    RS(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    RS(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    // Half and half by the target's alpha of 0x80; the alpha itself: 1 * 0.5 + 0.5 * 0.5.
    Clear(0x800000FF);
    TexelQuad(0, 0, 4, 4, 0xFFFF0000);
    // An alpha of 0x80 is 128 / 255, a little over a half: the new alpha is 128 + 128 * 127 / 255
    // = 191.75 and blue is 127, so both expected values rely on the tolerance of one step.
    EXPECT_TRUE(Near(TargetPixel(1, 1), 0xBF800080, 1, true));
    // Separately, the alpha keeps the target's.
    RS(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    // The source counts for nothing and the target for all, so the alpha stays 0x80 while the
    // colour is mixed as before.
    RS(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
    RS(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    Clear(0x800000FF);
    TexelQuad(0, 0, 4, 4, 0xFFFF0000);
    EXPECT_TRUE(Near(TargetPixel(1, 1), 0x80800080, 1, true));
    // Saturated source alpha: min(source alpha, 1 - target alpha) for the colour, 1 for the alpha.
    RS(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    // The target's alpha of 0xC0 leaves 255 - 192 = 63, less than the source's 255, so red becomes
    // 0x3F. The target's factor is zero, which removes its blue.
    RS(D3DRS_SRCBLEND, D3DBLEND_SRCALPHASAT);
    RS(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    Clear(0xC00000FF);
    TexelQuad(0, 0, 4, 4, 0xFFFF0000);
    EXPECT_TRUE(Near(TargetPixel(1, 1), 0xFF3F0000, 1, true));
}

TEST_F(Raster, WriteMaskScissorAndViewportLimitWrites)
{
    Clear(0xFF102030);
    // Green is masked out, so the white quad sets red and blue to 0xFF and the clear's green of
    // 0x20 remains: 0xFF20FF.
    RS(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
    TexelQuad(0, 0, 16, 16, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0xFF20FFu);
    // All four channels are switched on again for the draws that follow.
    RS(D3DRS_COLORWRITEENABLE, 0xF);

    Clear(0xFF000000);
    // Right and bottom are exclusive for draws too: columns 2 to 4 and rows 3 to 8 of a quad that
    // covers the whole buffer.
    const RECT scissor = {2, 3, 5, 9};
    ASSERT_EQ(m_device->SetScissorRect(&scissor), D3D_OK);
    RS(D3DRS_SCISSORTESTENABLE, TRUE);
    TexelQuad(0, 0, 16, 16);
    std::string expected;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 8; ++x)
            expected += x >= 2 && x < 5 && y >= 3 && y < 9 ? '#' : '.';
        expected += '\n';
    }
    EXPECT_EQ(Coverage(0xFF000000, 8, 12), expected);
    RS(D3DRS_SCISSORTESTENABLE, FALSE);

    Clear(0xFF000000);
    // Pre-transformed vertices are already in screen coordinates, so the viewport does not move
    // the quad but only cuts it, to 3 x 2 pixels.
    const D3DVIEWPORT9 vp = {10, 11, 3, 2, 0.f, 1.f};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    TexelQuad(0, 0, 16, 16);
    UINT written = 0;
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x)
            if (Pixel(x, y) != 0xFF000000u) {
                ++written;
                EXPECT_TRUE(x >= 10 && x < 13 && y >= 11 && y < 13) << x << "," << y;
            }
    // The check in the loop finds pixels outside the viewport, the count finds missing ones inside
    // it.
    EXPECT_EQ(written, 6u);
}

TEST_F(Raster, DrawsFromBuffersKeepTheirVerticesAndAreRasterized)
{
    // The filler shows whether the call writes to the buffer when there is nothing to copy.
    u8 none[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ZkD3D_GetLastDrawVertices(none, sizeof(none)), 0u) << "no draw yet";
    EXPECT_EQ(none[0], 0xEE);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(5 * sizeof(TL), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                           &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    // Vertex 0 is a spare one: the quad is vertices 1 to 4, drawn with base vertex 1.
    const TL vertices[5] = {{99, 99, 0, 1, 0, 0, 0},
                            {-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                            {3.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 1, 0},
                            {-0.5f, 3.5f, 0.5f, 1, 0xFF00FF00, 0, 1},
                            {3.5f, 3.5f, 0.5f, 1, 0xFF00FF00, 1, 1}};
    // Relative to the base vertex: with base 1 the triangles use vertices 1, 2, 3 and 3, 2, 4.
    // Were the base ignored, the spare vertex at (99, 99) would be drawn and the kept vertices
    // would differ.
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(p, vertices, sizeof(vertices));
    vb->Unlock();
    // The buffer is filled in two parts, the last five indices first and index 0 afterwards. The
    // draw comes out right only if each lock returns the address of its own offset and leaves the
    // other part alone.
    ASSERT_EQ(ib->Lock(2, 10, &p, 0), D3D_OK);
    std::memcpy(p, indices + 1, 10);
    ib->Unlock();
    ASSERT_EQ(ib->Lock(0, 2, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    std::memcpy(p, indices, 2);
    ib->Unlock();
    bool lockLogged = false;
    char lock[64];
    // The text a lock of this index buffer leaves in the call record: the object, offset 2, size
    // 10, no flags. The pointer tells it from the vertex buffer's lock.
    std::snprintf(lock, sizeof(lock), "Lock %p 2 10 0x0", static_cast<void*>(ib));
    for (const std::string& c : StandIn::Calls("d3d9"))
        lockLogged = lockLogged || c == lock;
    EXPECT_TRUE(lockLogged) << "locks record offset, size and flags";

    // Through a declaration, as the engine sets formats.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    // The format code is cleared first, so that the declaration set next alone describes the
    // vertices.
    ASSERT_EQ(m_device->SetFVF(0), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(decl), D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TL)), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(ib), D3D_OK);
    Clear(0xFF000000);
    const u32 before = Rasterized();
    // Base vertex 1, lowest index 0, four vertices, first index 0, two triangles. Both triangles
    // belong to one draw, so the count below rises by 1.
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(Rasterized(), before + 1);
    EXPECT_EQ(Coverage(0xFF000000, 6, 5), "####..\n####..\n####..\n####..\n......\n");

    // Eight bytes more than the six vertices need, all with the filler, so that a copy that runs
    // too far is noticed.
    std::vector<u8> kept(6 * sizeof(TL) + 8, 0xEE);
    ASSERT_EQ(ZkD3D_GetLastDrawVertices(kept.data(), UINT(kept.size())), 6 * sizeof(TL));
    // The kept vertices are in the order the indices name them, repeats included: four different
    // vertices become six, and entry 3 is vertex 1 + 2 again.
    for (UINT i = 0; i < 6; ++i)
        EXPECT_EQ(std::memcmp(&kept[i * sizeof(TL)], &vertices[1 + indices[i]], sizeof(TL)), 0) << "index " << i;
    EXPECT_EQ(kept[6 * sizeof(TL)], 0xEE) << "nothing written past the bytes";
    ZkD3DDraw draw;
    ASSERT_TRUE(ZkD3D_GetLastDraw(&draw));
    EXPECT_EQ(draw.vertexCount, 6u);
    EXPECT_EQ(draw.bytes, 6 * sizeof(TL));
    EXPECT_EQ(std::memcmp(draw.vertices, kept.data(), draw.bytes), 0);

    // Without indices: the range from the start vertex on.
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3D_OK);
    // Two triangles of a strip read four vertices, here 1 to 4. Fewer bytes than the draw before
    // it, so the size returned must be the new one.
    EXPECT_EQ(ZkD3D_GetLastDrawVertices(kept.data(), UINT(kept.size())), 4 * sizeof(TL));
    EXPECT_EQ(std::memcmp(kept.data(), &vertices[1], 4 * sizeof(TL)), 0);
    TL first;
    // The result is the full size of the draw, 4 * 28 = 112 bytes, even though the buffer has room
    // for 28. A caller can compare it with its own size to see that something is missing.
    EXPECT_EQ(ZkD3D_GetLastDrawVertices(&first, sizeof(first)), 4 * sizeof(TL)) << "a short buffer gets a part";
    EXPECT_EQ(std::memcmp(&first, &vertices[1], sizeof(TL)), 0);

    // Counts beyond the buffers are refused and read nothing.
    const u32 draws = Rasterized();
    // A start of 2 with four vertices needs 2 to 5, while the buffer ends at vertex 4.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, 2), D3DERR_INVALIDCALL) << "vertex 5 of 5";
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "index 3 reaches vertex 5";
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << "index 0 reaches vertex -1";
    // Starting one vertex later leaves four vertices in the stream. The draw from vertex 1 that
    // succeeded above now needs a fifth and must be refused.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, sizeof(TL), sizeof(TL)), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL) << "the offset counts";
    m_expectedRefusals = 4;
    EXPECT_EQ(Rasterized(), draws);
    // A null buffer of size 0 just asks for the size. A refused draw must leave the previous
    // record as it was.
    EXPECT_EQ(ZkD3D_GetLastDrawVertices(nullptr, 0), 4 * sizeof(TL)) << "the last draw is still the good one";

    // With the record and the pixels off, draws keep no vertices and are still refused past their buffers.
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 0, sizeof(TL)), D3D_OK);
    // Both are switched off together for the draws below and on again before the cleaning up. The
    // bounds checks must not depend on either of them.
    ZkD3D_RecordStates(FALSE);
    ZkD3D_Rasterize(FALSE);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(ZkD3D_GetLastDrawVertices(nullptr, 0), 0u);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    ZkD3D_RecordStates(TRUE);
    ZkD3D_Rasterize(TRUE);
    // The four refusals from before and the two just made.
    m_expectedRefusals = 6;

    // Stream, indices and declaration are unbound first, so that the releases below give up the
    // last references and TearDown finds the device free.
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(nullptr), D3D_OK);
    decl->Release();
    vb->Release();
    ib->Release();
}

TEST_F(Raster, IndexedDrawsFromMemoryStayWithinTheirVertices)
{
    const TL v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                     {1.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                     {-0.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                     {1.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // The last index is the only difference: four vertices allow 0 to 3, so 4 is one too far.
    const u16 good[6] = {0, 1, 2, 2, 1, 3}, bad[6] = {0, 1, 2, 2, 1, 4};
    ASSERT_EQ(m_device->SetFVF(kTL), D3D_OK);
    Clear(0xFF000000);
    ASSERT_EQ(m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, good, D3DFMT_INDEX16, v, sizeof(TL)),
              D3D_OK);
    // The quad spans -0.5 to 1.5 and covers the centres 0 and 1 both ways.
    EXPECT_EQ(Coverage(0xFF000000, 3, 3), "##.\n##.\n...\n");
    std::vector<u8> kept(6 * sizeof(TL));
    ASSERT_EQ(ZkD3D_GetLastDrawVertices(kept.data(), UINT(kept.size())), 6 * sizeof(TL));
    // The sixth kept vertex comes from the last index, 3.
    EXPECT_EQ(std::memcmp(&kept[5 * sizeof(TL)], &v[3], sizeof(TL)), 0);
    EXPECT_EQ(m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, bad, D3DFMT_INDEX16, v, sizeof(TL)),
              D3DERR_INVALIDCALL);
    // The call promises indices from 1 to 3, three vertices from 1 on. Index 0 breaks that even
    // though the memory behind it exists.
    EXPECT_EQ(m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 2, good, D3DFMT_INDEX16, v, sizeof(TL)),
              D3DERR_INVALIDCALL)
        << "index 0 below the first vertex named";
    m_expectedRefusals = 2;
}

TEST_F(Raster, StatesBeyondTheModelLeaveTheDrawToTheRecording)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    struct
    {
        const char* name;
        // A case sets one stage state and one render state, and at most one of them is out of the
        // ordinary; the other has a value that normally draws. The cube case changes neither and
        // relies on the bound texture.
        D3DTEXTURESTAGESTATETYPE stage;
        DWORD stageValue;
        D3DRENDERSTATETYPE render;
        DWORD renderValue;
        bool cubeBound;
    } const cases[] = {
        {"a stage operation not modelled", D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA, D3DRS_FILLMODE, D3DFILL_SOLID,
         false},
        {"an argument not modelled", D3DTSS_COLORARG2, D3DTA_SPECULAR, D3DRS_FILLMODE, D3DFILL_SOLID, false},
        {"wire frames", D3DTSS_COLOROP, D3DTOP_MODULATE, D3DRS_FILLMODE, D3DFILL_WIREFRAME, false},
        {"a blend factor not modelled", D3DTSS_COLOROP, D3DTOP_MODULATE, D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR2, false},
        {"a cube texture sampled", D3DTSS_COLOROP, D3DTOP_MODULATE, D3DRS_FILLMODE, D3DFILL_SOLID, true},
    };
    // Blending stays on throughout, so that the source factor of the fourth case takes part in the
    // draw.
    RS(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const auto& c : cases) {
        Clear(0xFF000000);
        TSS(c.stage, c.stageValue);
        RS(c.render, c.renderValue);
        ASSERT_EQ(m_device->SetTexture(0, c.cubeBound ? cube : nullptr), D3D_OK);
        const u32 before = Rasterized();
        TexelQuad(0, 0, 4, 4);
        // The draw itself succeeds, as TexelQuad asserts. That it was not rasterized shows only in
        // the unchanged count and in the pixel left black.
        EXPECT_EQ(Rasterized(), before) << c.name;
        EXPECT_EQ(Pixel(1, 1), 0xFF000000u) << c.name;
        // Back to what draws.
        TSS(D3DTSS_COLOROP, D3DTOP_MODULATE);
        // The states are put back by hand, since each case changes different ones. The quad that
        // follows must raise the count by exactly 1, which proves that the odd state alone had
        // stopped the first one.
        TSS(D3DTSS_COLORARG2, D3DTA_CURRENT);
        RS(D3DRS_FILLMODE, D3DFILL_SOLID);
        RS(D3DRS_SRCBLEND, D3DBLEND_ONE);
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        TexelQuad(0, 0, 4, 4);
        EXPECT_EQ(Rasterized(), before + 1) << c.name;
    }
    cube->Release();

    // A target of a format the rasterizer cannot write.
    IDirect3DTexture9* floats = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &floats, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(floats->GetSurfaceLevel(0, &level), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    // Kept so that it can be set again below: TearDown restores the back buffer only for the
    // target made by UseAlphaTarget.
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
    const u32 before = Rasterized();
    TexelQuad(0, 0, 4, 4);
    EXPECT_EQ(Rasterized(), before);
    // The float target must be unset before its level and texture are released, or the device
    // would still hold it.
    ASSERT_EQ(m_device->SetRenderTarget(0, back), D3D_OK);
    back->Release();
    level->Release();
    floats->Release();
}

TEST_F(Raster, OtherDrawsAreOnlyRecorded)
{
    Clear(0xFF000000);
    const u32 before = Rasterized();
    struct V
    {
        float x, y, z;
        u32 color;
    } const untransformed[3] = {{0, 0, 0, 0xFFFFFFFF}, {8, 0, 0, 0xFFFFFFFF}, {0, 8, 0, 0xFFFFFFFF}};
    // Positions without rhw still need a transformation, which leaves such a draw outside what is
    // rasterized.
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, untransformed, sizeof(V)), D3D_OK);
    // A pre-transformed draw with a vertex shader bound is the shader's.
    static const DWORD shader[] = {0xFFFE0300, 0x0000FFFF};
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(shader, &vs), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(vs), D3D_OK);
    const TL t[3] = {
        {0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    Draw(D3DPT_TRIANGLELIST, 1, t);
    // Removed again, so that the point draw below is left out for its primitive type and not for
    // the shader.
    ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
    vs->Release();
    // Points are recorded only.
    Draw(D3DPT_POINTLIST, 3, t);
    EXPECT_EQ(Rasterized(), before);
    EXPECT_EQ(Pixel(1, 1), 0xFF000000u);
    ZkD3DCounters c;
    ZkD3D_GetCounters(&c);
    // The untransformed triangle, the one with the shader and the points: all three are counted as
    // draws though none was rasterized.
    EXPECT_EQ(c.draws, 3u);
    // Switched off, the rasterizer leaves even its own draws to the recording.
    ZkD3D_Rasterize(FALSE);
    // The same triangle as before, now without a shader, so the switch alone keeps it from the
    // pixels.
    Draw(D3DPT_TRIANGLELIST, 1, t);
    EXPECT_EQ(Rasterized(), before);
    EXPECT_EQ(Pixel(1, 1), 0xFF000000u);
    ZkD3D_Rasterize(TRUE);
    Draw(D3DPT_TRIANGLELIST, 1, t);
    // Switched on again, the very same draw counts and leaves its colour, so the vertices were
    // never the reason.
    EXPECT_EQ(Rasterized(), before + 1);
    EXPECT_NE(Pixel(1, 1), 0xFF000000u);
}

} // namespace
