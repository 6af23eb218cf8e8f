// The Direct3D 9 stand-in's fixed-function vertex stage: with ZK_D3D_TRANSFORM=1,
// draws of untransformed vertices are placed by the world, view and projection
// transforms and the viewport and then rasterized like pre-transformed ones;
// corners behind the eye drop their triangle; shaders and the unset switch leave
// such draws to the recording. Expected pixels are those of the pre-transformed
// draw of the corners computed here.
#include "platform/d3d9/d3d9_control.h"
#include "tests/support/TestWindow.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Most tests here draw the same triangle twice and compare the results as text. Screen draws
// corners already placed by hand, Picture turns the back buffer into a string, Clear wipes it, and
// Model then sends the plain corners through the transforms, which must give the same string. The
// reference picture has to be taken before Clear. The fixture turns the transform switch on
// through the environment and starts each test with identity transforms, so a test sets only the
// matrices it is about.
HWND TransformWindow()
{
    static HWND window = test_support::MakeTestWindow("d3d9_transform_test", 320, 240);
    return window;
}

struct TL
{
    float x, y, z, rhw;
    u32 color;
    float u, v;
};
// The flags fix the vertex layout, so TL keeps its members in this order: position with rhw,
// colour, then one texture coordinate pair, 28 bytes in all.
constexpr DWORD kTL = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct XYZC
{
    float x, y, z;
    u32 color;
};
// Matches XYZC: three floats and a colour, 16 bytes, with no rhw, which is what marks the vertices
// as untransformed.
constexpr DWORD kXYZC = D3DFVF_XYZ | D3DFVF_DIFFUSE;

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.f;
    return m;
}

class Transform : public ::testing::Test
{
protected:
    // With 16 pixels across two units of clip space, one unit is 8 pixels, the factor Screen uses.
    static constexpr UINT kW = 16, kH = 16;

    void SetUp() override
    {
        ZkD3D_Restore();
        setenv("ZK_D3D_TRANSFORM", "1", 1);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TransformWindow());
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TransformWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &m_device),
                  D3D_OK);
        // The scene stays open for the whole test and is ended in TearDown.
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        // Without culling, a triangle is drawn whichever way its corners wind.
        ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        const D3DMATRIX id = Identity();
        for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
            ASSERT_EQ(m_device->SetTransform(t, &id), D3D_OK);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the switch would otherwise stay on for
        // later tests.
        unsetenv("ZK_D3D_TRANSFORM");
        if (m_device) {
            m_device->EndScene();
            // Expects the last reference: a test that keeps one to the device fails here.
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
        ZkD3D_Restore();
    }

    u32 Pixel(UINT x, UINT y)
    {
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DLOCKED_RECT r;
        EXPECT_EQ(back->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
        u32 v;
        // Rows are stepped by the pitch the lock reports, which need not equal 16 x 4 bytes.
        std::memcpy(&v, static_cast<const u8*>(r.pBits) + size_t(y) * UINT(r.Pitch) + x * 4, 4);
        back->UnlockRect();
        back->Release();
        // Drops the top byte, so a pixel drawn as 0xFFFF0000 compares as 0xFF0000.
        return v & 0xFFFFFF;
    }
    // The back buffer as rows of the pixels' colours: '.' black, 'r' red, 'g' green, '?' other.
    std::string Picture()
    {
        std::string text;
        // Rows run from the top of the screen down, each ending in a newline, so one string
        // comparison covers all 256 pixels and a failure prints as a readable picture.
        for (UINT y = 0; y < kH; ++y) {
            for (UINT x = 0; x < kW; ++x) {
                const u32 p = Pixel(x, y);
                text += p == 0 ? '.' : p == 0xFF0000 ? 'r' : p == 0x00FF00 ? 'g' : '?';
            }
            text += '\n';
        }
        return text;
    }
    // An ASSERT in a helper returns from the helper only; the calling test carries on with the
    // failure recorded.
    void Clear() { ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0), D3D_OK); }
    u32 Rasterized()
    {
        ZkD3DCounters c;
        ZkD3D_GetCounters(&c);
        // This is a running total, so callers take it before a draw and check the difference.
        return c.rasterized;
    }
    // A triangle with clip-space corners (x, y) at depth z, untransformed.
    void Model(const float corners[3][2], float z, u32 color)
    {
        XYZC v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = {corners[i][0], corners[i][1], z, color};
        // Set on every call, because Screen leaves its own vertex format on the device.
        ASSERT_EQ(m_device->SetFVF(kXYZC), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(XYZC)), D3D_OK);
    }
    // The same corners placed on the 16 x 16 screen by hand (identity transforms, w = 1).
    void Screen(const float corners[3][2], u32 color, float dx = 0)
    {
        TL v[3];
        // Clip space runs from -1 to 1 with y upwards, while screen y grows downwards, hence the
        // minus. The corner (-0.6, -0.5) lands at (3.2, 12).
        for (int i = 0; i < 3; ++i)
            v[i] = {(1.f + corners[i][0] + dx) * 8.f, (1.f - corners[i][1]) * 8.f, 0.5f, 1.f, color, 0, 0};
        ASSERT_EQ(m_device->SetFVF(kTL), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TL)), D3D_OK);
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

// The corners are lopsided on purpose of comparison: a mirrored or swapped axis gives a different
// picture. On screen they are (3.2, 12), (8.8, 2.4) and (12.4, 10.4).
const float kTriangle[3][2] = {{-0.6f, -0.5f}, {0.1f, 0.7f}, {0.55f, -0.3f}};

TEST_F(Transform, UntransformedTriangleCoversThePixelsOfItsScreenCorners)
{
    Screen(kTriangle, 0xFFFF0000);
    const std::string want = Picture();
    // Guards the comparison below, since two empty pictures would also be equal.
    ASSERT_NE(want.find('r'), std::string::npos);
    Clear();
    // Taken after the reference draw, which may itself add to the count.
    const u32 before = Rasterized();
    Model(kTriangle, 0.5f, 0xFFFF0000);
    EXPECT_EQ(Rasterized(), before + 1);
    EXPECT_EQ(Picture(), want);
}

TEST_F(Transform, WorldViewAndProjectionApplyInThatOrder)
{
    // World moves right by 0.25, view scales x by 2: 0.5 of clip space, four pixels. The other
    // order (scale, then move) would move by 0.25 only.
    D3DMATRIX world = Identity(), view = Identity();
    // Vectors are rows multiplied from the left, so the fourth row holds the translation.
    world.m[3][0] = 0.25f;
    view.m[0][0] = 2.f;
    ASSERT_EQ(m_device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    const float corners[3][2] = {{-0.3f, -0.4f}, {-0.3f, 0.4f}, {0.1f, 0.f}};
    float placed[3][2];
    // The corner at x = 0.1 becomes (0.1 + 0.25) x 2 = 0.7, screen x 13.6. In the other order it
    // would be 0.45, screen x 11.6.
    for (int i = 0; i < 3; ++i)
        placed[i][0] = (corners[i][0] + 0.25f) * 2.f, placed[i][1] = corners[i][1];
    Screen(placed, 0xFF00FF00);
    const std::string want = Picture();
    Clear();
    Model(corners, 0.5f, 0xFF00FF00);
    EXPECT_EQ(Picture(), want);
}

TEST_F(Transform, PerspectiveDividesByW)
{
    // A projection copying z into w: at z = 2 the triangle is half its size around the centre.
    D3DMATRIX projection = Identity();
    projection.m[2][3] = 1.f;
    // Cleared so that w is z alone; left at 1, w would be 3 at z = 2. The corner (0.55, -0.3) is
    // divided by 2 to (0.275, -0.15), screen (10.2, 9.2).
    projection.m[3][3] = 0.f;
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    float halved[3][2];
    for (int i = 0; i < 3; ++i)
        halved[i][0] = kTriangle[i][0] * 0.5f, halved[i][1] = kTriangle[i][1] * 0.5f;
    Screen(halved, 0xFFFF0000);
    const std::string want = Picture();
    Clear();
    Model(kTriangle, 2.f, 0xFFFF0000);
    EXPECT_EQ(Picture(), want);
}

TEST_F(Transform, ACornerBehindTheEyeDropsTheTriangle)
{
    D3DMATRIX projection = Identity();
    projection.m[2][3] = 1.f;
    projection.m[3][3] = 0.f;
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    // With w equal to z, the first red corner has w = -1 and the other five have w = 1. Dividing
    // by -1 regardless would put that corner at (0.5, 0.5) and leave a red triangle on screen.
    XYZC v[6] = {{-0.5f, -0.5f, -1.f, 0xFFFF0000}, {0.f, 0.5f, 1.f, 0xFFFF0000}, {0.5f, -0.5f, 1.f, 0xFFFF0000},
                 {-0.2f, -0.2f, 1.f, 0xFF00FF00},  {0.f, 0.2f, 1.f, 0xFF00FF00}, {0.2f, -0.2f, 1.f, 0xFF00FF00}};
    ASSERT_EQ(m_device->SetFVF(kXYZC), D3D_OK);
    const u32 before = Rasterized();
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(XYZC)), D3D_OK);
    // Both triangles are in one draw call, so a rise of exactly one shows that the drop applies
    // per triangle and not to the whole call.
    EXPECT_EQ(Rasterized(), before + 1);
    const std::string picture = Picture();
    EXPECT_EQ(picture.find('r'), std::string::npos) << picture;
    EXPECT_NE(picture.find('g'), std::string::npos) << picture;
}

TEST_F(Transform, DeclaredPositionAfterOtherDataIsPlaced)
{
    // Two 16-bit ids first, the position at offset 4, as skinned vertices keep it.
    struct V
    {
        u16 a, b;
        float x, y, z;
        u32 color;
    };
    // Offsets follow V: 4 bytes of ids, 12 of position, then the colour at 16. The 0xFF entry ends
    // the list.
    const D3DVERTEXELEMENT9 elements[] = {{0, 4, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    Screen(kTriangle, 0xFF00FF00);
    const std::string want = Picture();
    Clear();
    V v[3];
    // If the position were read from offset 0, the ids' bits would serve as x and the real x as y,
    // and the picture would differ.
    for (int i = 0; i < 3; ++i)
        v[i] = {7, 9, kTriangle[i][0], kTriangle[i][1], 0.5f, 0xFF00FF00};
    // Has to follow Screen, whose SetFVF would replace the declaration.
    ASSERT_EQ(m_device->SetVertexDeclaration(decl), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
    EXPECT_EQ(Picture(), want);
    // Gives up the test's own reference; the declaration is still set on the device, which holds
    // another.
    decl->Release();
}

TEST_F(Transform, WithoutTheSwitchOrWithAShaderTheDrawIsOnlyRecorded)
{
    // The device already exists here, so the switch must take effect at the next draw and not just
    // at creation.
    unsetenv("ZK_D3D_TRANSFORM");
    const u32 before = Rasterized();
    Model(kTriangle, 0.5f, 0xFFFF0000);
    EXPECT_EQ(Rasterized(), before);
    setenv("ZK_D3D_TRANSFORM", "1", 1);
    static const DWORD shader[] = {0xFFFE0300, 0x0000FFFF};
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(shader, &vs), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(vs), D3D_OK);
    // The switch is on again, which leaves the shader as the sole reason for this draw not to be
    // rasterized.
    Model(kTriangle, 0.5f, 0xFFFF0000);
    ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
    vs->Release();
    // Compares with the count from before both draws, so neither may have added to it.
    EXPECT_EQ(Rasterized(), before);
    EXPECT_EQ(Picture().find('r'), std::string::npos);
}

} // namespace
