// The Direct3D 9 stand-in's texture calls as textures and render targets use
// them: formats a test sets ("DF24" among them) answering CheckDeviceFormat,
// 2D and cube textures with their levels, faces, descriptions and locks, and
// binding to a stage.
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/win32/win32_window.h"
#include "tests/support/TestWindow.h"
#include <gtest/gtest.h>

namespace {

HWND TestWindow()
{
    static HWND window = test_support::MakeTestWindow("d3d9_textures_test", 320, 240);
    return window;
}

const D3DFORMAT kDF24 = D3DFORMAT(MAKEFOURCC('D', 'F', '2', '4'));

class D3D9Textures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZkD3D_Restore();
        ZkD3DAdapter a;
        ZkD3D_DefaultAdapter(&a);
        // Appends to the formats the default adapter already lists. The last member is a mask with
        // one bit per resource type: D3DRTYPE_TEXTURE is 3, so the mask is 8 and covers textures
        // alone.
        a.formats[a.formatCount++] = {kDF24, D3DUSAGE_DEPTHSTENCIL, 1u << D3DRTYPE_TEXTURE};
        ZkD3D_SetAdapters(&a, 1);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs, which
        // is why it checks both pointers for null.
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TestWindow());
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
    }
    void TearDown() override
    {
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        // Both counts have to be read before ZkD3D_Restore and after the releases above, since the
        // device and the Direct3D object are themselves expected to be gone.
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
        EXPECT_EQ(ZkD3D_LiveObjects(), 0u);
        ZkD3D_Restore();
    }
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

TEST_F(D3D9Textures, FormatsTheTestSetsAnswerCheckDeviceFormat)
{
    struct Case
    {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // The DF24 rows change one thing at a time from the entry SetUp added: first the resource
    // type, then the usage. DF16 was never added, so it must be refused although its usage and
    // type match. The last three rows rest on the default adapter's own formats.
    const Case cases[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, kDF24, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, kDF24, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, kDF24, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFORMAT(MAKEFOURCC('D', 'F', '1', '6')), D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_DXT5, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << std::hex << c.format << " usage " << c.usage << " type " << c.type;
    D3DCAPS9 caps = {};
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_GT(caps.MaxTextureWidth, 0u);
}

TEST_F(D3D9Textures, LevelsAndFacesHaveTheirOwnSizesAndMemory)
{
    IDirect3DTexture9* T = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 8, 3, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &T, nullptr), D3D_OK);
    EXPECT_EQ(T->GetType(), D3DRTYPE_TEXTURE);
    // DXT1 stores each 4x4 block in 8 bytes, so a width of 16 is 4 blocks and a pitch of 32, and a
    // width of 4 is one block and a pitch of 8.
    const u32 sizes[3][3] = {{16, 8, 32}, {8, 4, 16}, {4, 2, 8}}; // width, height, pitch of 4x4 blocks
    for (u32 l = 0; l < 3; ++l) {
        D3DSURFACE_DESC d = {};
        ASSERT_EQ(T->GetLevelDesc(l, &d), D3D_OK);
        EXPECT_EQ(d.Width, sizes[l][0]);
        EXPECT_EQ(d.Height, sizes[l][1]);
        D3DLOCKED_RECT R = {};
        ASSERT_EQ(T->LockRect(l, &R, nullptr, 0), D3D_OK);
        EXPECT_EQ(u32(R.Pitch), sizes[l][2]) << "level " << l;
        EXPECT_EQ(T->UnlockRect(l), D3D_OK);
        IDirect3DSurface9* S = nullptr;
        ASSERT_EQ(T->GetSurfaceLevel(l, &S), D3D_OK);
        // GetSurfaceLevel hands out a reference, which has to be given back before the texture can
        // go away.
        S->Release();
    }

    IDirect3DCubeTexture9* C = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &C, nullptr), D3D_OK);
    EXPECT_EQ(C->GetType(), D3DRTYPE_CUBETEXTURE);
    void* bits[6] = {};
    for (u32 f = 0; f < 6; ++f) {
        D3DLOCKED_RECT R = {};
        ASSERT_EQ(C->LockRect(D3DCUBEMAP_FACES(f), 1, &R, nullptr, 0), D3D_OK);
        // Level 1 of a cube with edge 8 is 4 pixels wide, at 4 bytes each.
        EXPECT_EQ(R.Pitch, 16);
        static_cast<u32*>(R.pBits)[0] = 0xF0 + f;
        // The address is kept only to be compared with those of the other faces; it is not read
        // through after the unlock.
        bits[f] = R.pBits;
        EXPECT_EQ(C->UnlockRect(D3DCUBEMAP_FACES(f), 1), D3D_OK);
        IDirect3DSurface9* S = nullptr;
        ASSERT_EQ(C->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &S), D3D_OK);
        S->Release();
    }
    // Reading back waits until all six faces are written. If two faces shared memory, the later
    // write would have replaced the earlier value, for example 0xF5 where face 0 expects 0xF0.
    for (u32 f = 0; f < 6; ++f) {
        for (u32 g = f + 1; g < 6; ++g)
            EXPECT_NE(bits[f], bits[g]);
        D3DLOCKED_RECT R = {};
        ASSERT_EQ(C->LockRect(D3DCUBEMAP_FACES(f), 1, &R, nullptr, 0), D3D_OK);
        EXPECT_EQ(static_cast<u32*>(R.pBits)[0], 0xF0 + f);
        C->UnlockRect(D3DCUBEMAP_FACES(f), 1);
    }

    // a bound texture is held by the device until unbound
    ASSERT_EQ(m_device->SetTexture(0, C), D3D_OK);
    IDirect3DBaseTexture9* got = nullptr;
    ASSERT_EQ(m_device->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, static_cast<IDirect3DBaseTexture9*>(C));
    // GetTexture added a reference of its own, separate from the device's binding and from C.
    got->Release();
    EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(m_device->EvictManagedResources(), D3D_OK);
    T->Release();
    C->Release();
}

} // namespace
