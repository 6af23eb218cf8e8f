// Render targets: what the hardware allows decides whether a target gets its
// surfaces, depth formats get depth-stencil usage, a target publishes its
// texture under its name, and a reset makes targets again in creation order.
#include "render/SH_RT.h"

#include <gtest/gtest.h>

#include "ResourceManager_fixture.h"

using namespace rm_test;

namespace {

// The cast is needed because this four-character code is not an enumerator of D3DFORMAT.
const D3DFORMAT kDF24 = D3DFORMAT(MAKEFOURCC('D', 'F', '2', '4'));

// These tests change the non-power-of-two capability in the global HW record. The base fixture
// doesn't restore that field, so this class saves it and puts it back.
class RenderTargetTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        m_savedNonPow2 = HW.m_caps.m_rasterBits.nonPow2;
    }
    void TearDown() override
    {
        HW.m_caps.m_rasterBits.nonPow2 = m_savedNonPow2;
        ResourceManagerTest::TearDown();
    }

    // Replaces the device by one on that adapter (before any target exists).
    void UseAdapter(const ZkD3DAdapter& a)
    {
        // The device goes before the Direct3D object that made it, and the adapter list is set
        // before the new Direct3D object is created. Both members are then reassigned, so TearDown
        // releases the replacements, while the saved HW pointers stay as SetUp recorded them.
        m_device->Release();
        m_d3d->Release();
        ZkD3D_SetAdapters(&a, 1);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TestWindow());
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
        // HW still points at the released objects until these two assignments, so no target may be
        // created earlier.
        HW.pDevice = m_device;
        HW.pD3D = m_d3d;
    }

    u32 m_savedNonPow2 = 0;
};

struct GateCase
{
    const char* what;
    u32 w, h;
    D3DFORMAT fmt;
    u32 nonPow2; // the hardware record allows non-power-of-two targets
    bool df24;   // the adapter offers "DF24" as a depth texture
    bool created;
    // Compared only when a surface exists, so the 0 in the refused rows is never checked.
    DWORD usage;
};

} // namespace

TEST_F(RenderTargetTest, SizeFormatAndCapsDecideWhetherATargetIsCreatedAndWithWhichUsage)
{
    // The refused rows are built to fail for one reason each. For example, 8192 is a power of two
    // and nonPow2 is 1 there, so only the size limit of 4096 can refuse it; 256x600 and 600x256
    // test each side separately.
    const GateCase cases[] = {
        {"power of two", 256, 128, D3DFMT_A8R8G8B8, 0, false, true, D3DUSAGE_RENDERTARGET},
        {"800x600 without non-power-of-two", 800, 600, D3DFMT_A8R8G8B8, 0, false, false, 0},
        {"800x600 with non-power-of-two", 800, 600, D3DFMT_A8R8G8B8, 1, false, true, D3DUSAGE_RENDERTARGET},
        {"only the height odd", 256, 600, D3DFMT_A8R8G8B8, 0, false, false, 0},
        {"only the width odd", 600, 256, D3DFMT_A8R8G8B8, 0, false, false, 0},
        {"at the maximum", 4096, 16, D3DFMT_R5G6B5, 0, false, true, D3DUSAGE_RENDERTARGET},
        {"wider than the maximum", 8192, 16, D3DFMT_A8R8G8B8, 1, false, false, 0},
        {"taller than the maximum", 16, 8192, D3DFMT_A8R8G8B8, 1, false, false, 0},
        {"D24S8 is depth", 512, 512, D3DFMT_D24S8, 0, false, true, D3DUSAGE_DEPTHSTENCIL},
        {"D24X8 is depth", 512, 512, D3DFMT_D24X8, 0, false, true, D3DUSAGE_DEPTHSTENCIL},
        {"D16 is depth", 64, 64, D3DFMT_D16, 0, false, true, D3DUSAGE_DEPTHSTENCIL},
        {"DF24 offered is depth", 64, 64, kDF24, 0, true, true, D3DUSAGE_DEPTHSTENCIL},
        {"DF24 not offered", 64, 64, kDF24, 0, false, false, 0},
        {"a format without target use", 64, 64, D3DFMT_A4R4G4B4, 0, false, false, 0},
        {"a depth format the adapter lacks", 64, 64, D3DFMT_D15S1, 0, false, false, 0},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh description for every case keeps an added DF24 entry from reaching the next one.
        ZkD3DAdapter a;
        ZkD3D_DefaultAdapter(&a);
        // Appends an entry after the last used one and raises the count, so the array needs a
        // spare slot. The third value is a mask with one bit per resource type; here only the
        // texture bit is set.
        if (c.df24) a.formats[a.formatCount++] = {kDF24, D3DUSAGE_DEPTHSTENCIL, 1u << D3DRTYPE_TEXTURE};
        UseAdapter(a);
        HW.m_caps.m_rasterBits.nonPow2 = c.nonPow2;

        CRT rt;
        rt.create("$user$gate", c.w, c.h, c.fmt);
        EXPECT_EQ(rt.dwWidth, c.w) << "the size is kept for a later try";
        EXPECT_EQ(rt.fmt, c.fmt);
        EXPECT_EQ(rt.pSurface != nullptr, c.created);
        EXPECT_EQ(rt.pRT != nullptr, c.created);
        EXPECT_EQ(rt.valid(), c.created ? TRUE : FALSE);
        if (rt.pSurface) {
            D3DSURFACE_DESC d = {};
            ASSERT_EQ(rt.pSurface->GetLevelDesc(0, &d), D3D_OK);
            EXPECT_EQ(d.Usage, c.usage);
            EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
            EXPECT_EQ(rt.pSurface->GetLevelCount(), 1u);
        }
        // The surfaces must go before the next UseAdapter releases the device they were made on.
        rt.destroy();
    }
}

TEST_F(RenderTargetTest, ATargetPublishesItsTextureAndASecondCreateChangesNothing)
{
    ref_rt rt;
    rt.create("$user$published", 128, 128, D3DFMT_A8R8G8B8);
    ASSERT_NE(rt->pSurface, nullptr);
    // A plain pointer that takes no reference, kept only to compare addresses.
    IDirect3DTexture9* first = rt->pSurface;
    const u64 stamp = rt->_order;
    ref_texture t;
    // Creating a texture by the target's name finds the object the target already published, so
    // both handles lead to one texture with one surface.
    t.create("$user$published");
    EXPECT_EQ(t->pSurface, static_cast<IDirect3DBaseTexture9*>(first));
    EXPECT_EQ(&*t, &*rt->pTexture);

    const u32 live = ZkD3D_LiveObjects();
    // Every argument but the name differs, yet a live 2D target returns unchanged. The equal
    // live-object count shows that no surface was made and left behind either.
    rt->create("$user$published", 64, 64, D3DFMT_R5G6B5);
    EXPECT_EQ(rt->pSurface, first);
    EXPECT_EQ(rt->_order, stamp);
    EXPECT_EQ(rt->dwWidth, 128u);
    EXPECT_EQ(ZkD3D_LiveObjects(), live);

    rt->destroy();
    EXPECT_EQ(rt->pSurface, nullptr);
    EXPECT_EQ(rt->pRT, nullptr);
    // The handle t keeps the texture object alive after the target is destroyed, so its users must
    // expect a null surface.
    EXPECT_EQ(t->pSurface, nullptr) << "the texture loses the target's surface";
    EXPECT_FALSE(rt->valid());
}

TEST_F(RenderTargetTest, CubeTargetHasSixFacesAndAnswersValidLikeA2DTarget)
{
    LogCapture log;
    CRTC rt;
    EXPECT_FALSE(rt.valid()) << "no texture object yet";
    rt.create("$user$cube", 64, D3DFMT_A8R8G8B8);
    ASSERT_NE(rt.pSurface, nullptr);
    for (IDirect3DSurface9* face : rt.pRT)
        EXPECT_NE(face, nullptr);
    // Faces 0 and 5 must be different surfaces, not one pointer repeated across the array.
    EXPECT_NE(rt.pRT[0], rt.pRT[5]);
    EXPECT_TRUE(rt.valid());
    EXPECT_EQ(log.Count("* created RTc($user$cube), 6(64)"), 1);
    rt.destroy();
    EXPECT_FALSE(rt.valid());
    for (IDirect3DSurface9* face : rt.pRT)
        EXPECT_EQ(face, nullptr);
}

TEST_F(RenderTargetTest, CreatingALiveCubeTargetAgainReleasesItsSurfacesFirst)
{
    CRTC rt;
    const u32 before = ZkD3D_LiveObjects();
    rt.create("$user$cube", 32, D3DFMT_A8R8G8B8);
    const u32 once = ZkD3D_LiveObjects();
    ASSERT_GT(once, before);
    // Unlike a 2D target, a live cube target is built again. If the old cube and faces were kept,
    // the count would rise above its value after the first create.
    rt.create("$user$cube", 32, D3DFMT_A8R8G8B8);
    EXPECT_EQ(ZkD3D_LiveObjects(), once) << "the first cube and faces are gone";
    EXPECT_TRUE(rt.valid());
    rt.destroy();
    EXPECT_EQ(ZkD3D_LiveObjects(), before);
}

TEST_F(RenderTargetTest, CubeTargetsRefuseOddSizesAndSizesPastTheMaximum)
{
    CRTC odd;
    // 300 is not a power of two and raises a debug failure. The two cases below are refused
    // without one: 8192 is a power of two but too large, and D24S8 is a depth format. Both simply
    // leave the surface null.
    EXPECT_THROW(odd.create("$user$odd", 300, D3DFMT_A8R8G8B8), zkDebugFailure);
    EXPECT_EQ(odd.pSurface, nullptr);
    CRTC big;
    big.create("$user$big", 8192, D3DFMT_A8R8G8B8);
    EXPECT_EQ(big.pSurface, nullptr);
    EXPECT_EQ(big.dwSize, 8192u);
    CRTC depth;
    depth.create("$user$depth", 64, D3DFMT_D24S8);
    EXPECT_EQ(depth.pSurface, nullptr) << "a cube target is a colour target";
}

TEST_F(RenderTargetTest, ADeviceResetMakesTargetsAgainInTheOrderOfTheirCreationStamps)
{
    // Names sort a < b < c; creation order is c, a, b; sizes tell them apart.
    ref_rt c, a, b;
    // The cubes are also created against name order, z before y, with edges 16 and 32 to tell them
    // apart.
    ref_rtc cube_z, cube_y;
    c.create("$user$c", 4, 4, D3DFMT_A8R8G8B8);
    cube_z.create("$user$z", 16, D3DFMT_A8R8G8B8);
    a.create("$user$a", 8, 8, D3DFMT_A8R8G8B8);
    cube_y.create("$user$y", 32, D3DFMT_A8R8G8B8);
    b.create("$user$b", 16, 16, D3DFMT_A8R8G8B8);
    RM().reset_begin();
    EXPECT_EQ(c->pSurface, nullptr);
    EXPECT_EQ(cube_y->pSurface, nullptr);
    // Forgets the calls made by the first creation, so that only those of reset_end are compared.
    StandIn::ClearCalls();
    RM().reset_end();
    std::vector<std::string> made;
    // Keeps the two creation calls and cuts each at its second space, leaving the call's name and
    // size, such as "CreateTexture 4x4".
    for (const std::string& call : StandIn::Calls("d3d9"))
        if (call.rfind("CreateTexture ", 0) == 0 || call.rfind("CreateCubeTexture ", 0) == 0)
            made.push_back(call.substr(0, call.find(' ', call.find(' ') + 1)));
    // All 2D targets come before the cubes, although z was created second overall; creation order
    // holds within each kind. Name order would have given 8x8, 16x16, 4x4 and then cubes 32, 16.
    const std::vector<std::string> expected = {"CreateTexture 4x4", "CreateTexture 8x8", "CreateTexture 16x16",
                                               "CreateCubeTexture 16", "CreateCubeTexture 32"};
    EXPECT_EQ(made, expected);
    EXPECT_TRUE(c->valid());
    EXPECT_TRUE(cube_y->valid());
    // The stamps must still rise in creation order after the reset, or another reset would make
    // the targets in a different order.
    EXPECT_LT(c->_order, a->_order);
    EXPECT_LT(a->_order, b->_order);
}
