// The Direct3D 9 stand-in as the engine meets it: adapters, creation flags
// and refusals, loss and reset, counting, targets, states, queries, the
// gamma ramp and the call log.
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/win32/win32_window.h"
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

LRESULT CALLBACK TestProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

// The window is made on the first call and then shared by all tests, since the static initializer
// runs once. Its class is registered there too, and so only once.
HWND TestWindow()
{
    static HWND window = [] {
        WNDCLASSEX wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TestProc;
        wc.lpszClassName = "d3d9_test";
        RegisterClassEx(&wc);
        RECT r = {0, 0, 800, 600};
        // The rectangle grows by the caption and borders so that the client area, not the whole
        // window, is 800x600. The test of zero back buffer sizes depends on those exact numbers.
        AdjustWindowRect(&r, WS_CAPTION, FALSE);
        return CreateWindowEx(0, "d3d9_test", "d3d9 test", WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    }();
    return window;
}

// Sizes left at zero ask the device to take them from the window's client area. The automatic
// depth buffer is D24S8, so stencil clears work unless a test changes the format.
D3DPRESENT_PARAMETERS Windowed(UINT w = 0, UINT h = 0)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = TestWindow();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Starts from the windowed set and changes what a full screen mode needs. A rate of zero asks for
// no particular rate, while another value has to match a listed mode.
D3DPRESENT_PARAMETERS FullScreen(UINT w, UINT h, UINT hz = 0)
{
    D3DPRESENT_PARAMETERS pp = Windowed(w, h);
    pp.Windowed = FALSE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.FullScreen_RefreshRateInHz = hz;
    return pp;
}

// Only the start of each logged call is compared, so a test can leave out the tail of a line, such
// as the last digits of a result code.
bool Logged(const std::string& prefix)
{
    for (const std::string& c : StandIn::Calls("d3d9"))
        if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Each test gets a fresh IDirect3D9 and makes its own device through Create. TearDown then proves
// that the test gave back every reference, so a test must release what it creates or fetches
// before it ends.
class D3D9 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZkD3D_Restore();
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        // The count is taken before Direct3DCreate9, so the object made next must be gone again
        // when TearDown compares.
        m_baseline = ZkD3D_LiveObjects();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
    }
    void TearDown() override
    {
        // The last release must return zero. A resource still alive holds a reference on its
        // device, so a forgotten texture or buffer fails here as well as in the live object count.
        if (m_device) {
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d) {
            EXPECT_EQ(m_d3d->Release(), 0u);
        }
        EXPECT_EQ(ZkD3D_LiveObjects(), m_baseline) << "objects leaked by the stand-in";
        // Tests that replace the adapters or refuse creations do not undo it themselves; this call
        // keeps those settings from reaching the next test.
        ZkD3D_Restore();
        StandIn::ClearFailures();
    }
    // The parameters are copied to a member and passed by address, so a test can read in m_pp what
    // the device wrote back. After a refusal m_device stays null and Create can be called again.
    HRESULT Create(D3DPRESENT_PARAMETERS pp, DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING)
    {
        m_pp = pp;
        return m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), flags, &m_pp, &m_device);
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DPRESENT_PARAMETERS m_pp = {};
    u32 m_baseline = 0;
};

TEST_F(D3D9, DefaultAdapterIsAShaderModel3Device)
{
    ASSERT_EQ(m_d3d->GetAdapterCount(), 1u);
    D3DCAPS9 caps;
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_TRUE(caps.StencilCaps & D3DSTENCILCAPS_INCRSAT);
    EXPECT_TRUE(caps.StencilCaps & D3DSTENCILCAPS_DECRSAT);
    EXPECT_EQ(m_d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 16u);
    EXPECT_EQ(m_d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 16u);
    D3DDISPLAYMODE first, last;
    ASSERT_EQ(m_d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &first), D3D_OK);
    ASSERT_EQ(m_d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 15, &last), D3D_OK);
    EXPECT_EQ(first.Width, 640u);
    EXPECT_EQ(last.Width, 1920u);
    EXPECT_EQ(last.RefreshRate, 60u);
    // Sixteen modes are numbered 0 to 15, so 16 is the first index to be refused.
    EXPECT_EQ(m_d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 16, &last), D3DERR_INVALIDCALL);

    // Of the depth formats, just the two 24-bit ones with 8 stencil or unused bits and the 16-bit
    // one are offered; the others must be reported as not available.
    struct
    {
        D3DFORMAT format;
        HRESULT expected;
    } const depth[] = {{D3DFMT_D24S8, D3D_OK},
                       {D3DFMT_D24X8, D3D_OK},
                       {D3DFMT_D16, D3D_OK},
                       {D3DFMT_D32, D3DERR_NOTAVAILABLE},
                       {D3DFMT_D24X4S4, D3DERR_NOTAVAILABLE},
                       {D3DFMT_D15S1, D3DERR_NOTAVAILABLE}};
    for (const auto& d : depth)
        EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                           d.format),
                  d.expected)
            << d.format;
    // Floating point R32F must be readable from a vertex shader, which is a separate question from
    // ordinary texture support.
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE,
                                       D3DRTYPE_TEXTURE, D3DFMT_R32F),
              D3D_OK);
    EXPECT_EQ(m_d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
}

TEST_F(D3D9, DisplayFormatsForWindowedAndFullScreen)
{
    // The adapter format is that of the display and the back buffer may differ from it in alpha
    // only. A8R8G8B8 is therefore accepted as a back buffer over X8R8G8B8 but refused as a display
    // format.
    struct
    {
        D3DFORMAT adapter, back;
        BOOL windowed;
        HRESULT expected;
    } const cases[] = {
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3D_OK},
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE, D3D_OK},
        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3D_OK},
        {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {D3DFMT_R8G8B8, D3DFMT_R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE, D3D_OK},
        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE}, // windowed needs the desktop format
        {D3DFMT_X1R5G5B5, D3DFMT_X1R5G5B5, FALSE, D3DERR_NOTAVAILABLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, c.adapter, c.back, c.windowed), c.expected)
            << c.adapter << " " << c.back << " " << c.windowed;
}

// The shared window has a client area of 800x600, and the zero sizes in the parameters must be
// replaced by it in the caller's structure as well as in the real back buffer.
TEST_F(D3D9, WindowedDeviceTakesTheClientSizeForZero)
{
    ASSERT_EQ(Create(Windowed()), D3D_OK);
    EXPECT_EQ(m_pp.BackBufferWidth, 800u);
    EXPECT_EQ(m_pp.BackBufferHeight, 600u);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 800u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    // The back buffer belongs to the device, so its count covers outside references only and falls
    // to zero here while the surface lives on.
    EXPECT_EQ(bb->Release(), 0u);
    EXPECT_EQ(ZkD3D_CurrentDevice(), m_device);
}

TEST_F(D3D9, CreationFlagsAreCheckedLikeThePlatform)
{
    // Exactly one kind of vertex processing must be chosen. None at all (0) or two together are
    // refused, and a pure device is accepted with hardware processing but not with software
    // processing.
    struct
    {
        DWORD flags;
        HRESULT expected;
    } const cases[] = {
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3D_OK},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED, D3D_OK},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3D_OK},
        {D3DCREATE_MIXED_VERTEXPROCESSING, D3D_OK},
        {0, D3DERR_INVALIDCALL},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, D3DERR_INVALIDCALL},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL},
    };
    for (const auto& c : cases) {
        IDirect3DDevice9* device = nullptr;
        // The parameters are built anew for each case because CreateDevice may write into them.
        D3DPRESENT_PARAMETERS pp = Windowed(640, 480);
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), c.flags, &pp, &device), c.expected)
            << std::hex << c.flags;
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }
}

TEST_F(D3D9, WithoutHardwareTransformOnlySoftwareProcessingIsCreated)
{
    ZkD3DAdapter a;
    ZkD3D_DefaultAdapter(&a);
    // Clears two capability bits and leaves the rest of the default adapter as it was. The pure
    // device bit goes too, as a pure device depends on hardware processing.
    a.caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
    ZkD3D_SetAdapters(&a, 1);
    // The adapters are replaced first and the object is created afterwards, so that what it
    // reports comes from the new list. The other tests with their own adapters keep the same
    // order.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed(640, 480);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(D3D9, RefusedMultithreadedCreationCanBeRetriedWithout)
{
    // The refusal is tied to the multithreaded flag and is not used up by one attempt. The second
    // creation succeeds because it drops the flag, not because the refusal has run out.
    ZkD3D_RefuseCreation(D3DCREATE_MULTITHREADED, D3DERR_NOTAVAILABLE, -1);
    EXPECT_EQ(Create(Windowed(640, 480), D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_device, nullptr);
    EXPECT_EQ(Create(Windowed(640, 480)), D3D_OK);
    // The flags add up as 0x40 for hardware processing and 0x04 for multithreaded, giving 0x44;
    // the retry logs 0x40. The 22 is the number of D3DFMT_X8R8G8B8.
    EXPECT_TRUE(Logged("CreateDevice 0 1 0x44 640x480 22 windowed -> 0x88760")) << "refusal is logged";
    EXPECT_TRUE(Logged("CreateDevice 0 1 0x40 640x480 22 windowed -> 0x00000000"));
}

TEST_F(D3D9, CreationCanReportALostDevice)
{
    // With no flag named the refusal meets an ordinary creation, and with a count of 1 it is spent
    // by the first, so the same call then succeeds.
    ZkD3D_RefuseCreation(0, D3DERR_DEVICELOST, 1);
    EXPECT_EQ(Create(Windowed(640, 480)), D3DERR_DEVICELOST);
    EXPECT_EQ(Create(Windowed(640, 480)), D3D_OK);
}

TEST_F(D3D9, FullScreenNeedsAListedModeAndRate)
{
    // The mode 1024x768 is listed at 60 Hz, so a rate of 0 or 60 is accepted and 75 is not. The
    // size 1000x700 is in no mode and fails whatever the rate.
    struct
    {
        UINT w, h, hz;
        HRESULT expected;
    } const cases[] = {{1024, 768, 0, D3D_OK},
                       {1024, 768, 60, D3D_OK},
                       {1024, 768, 75, D3DERR_INVALIDCALL},
                       {1000, 700, 0, D3DERR_INVALIDCALL}};
    for (const auto& c : cases) {
        IDirect3DDevice9* device = nullptr;
        D3DPRESENT_PARAMETERS pp = FullScreen(c.w, c.h, c.hz);
        EXPECT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            c.expected)
            << c.w << "x" << c.h << "@" << c.hz;
        // Refused cases leave the pointer null. A created device is released at once so that it
        // does not overlap the next case.
        if (device) device->Release();
    }
    // Any size goes in a window.
    EXPECT_EQ(Create(Windowed(1000, 700)), D3D_OK);
}

TEST_F(D3D9, LostDeviceWaitsThenNeedsAReset)
{
    ASSERT_EQ(Create(Windowed(640, 480)), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    // The 2 counts calls of TestCooperativeLevel that still answer lost. The first and second such
    // calls use it up and the third reports that a reset is possible. Present and Reset in between
    // also fail but do not shorten the wait.
    ZkD3D_CauseDeviceLoss(2);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Windowed(640, 480);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_DEVICELOST) << "no reset while the device is still lost";
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Asking again does not move the device on: it keeps this state until a reset succeeds.
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(m_device->Reset(&pp), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(D3D9, ResetRefusesWhileDefaultPoolResourcesOrSurfacesAreHeld)
{
    ASSERT_EQ(Create(Windowed(640, 480)), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Windowed(800, 600);
    IDirect3DSurface9* bb = nullptr;
    // GetRenderTarget adds a reference to the back buffer. Holding that one surface is enough to
    // make the reset fail, because the reset has to replace it.
    m_device->GetRenderTarget(0, &bb);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET) << "a refused reset leaves a lost device";
    bb->Release();

    // Two textures tell the pools apart. While both are held the reset is refused, and once the
    // default pool one is released it succeeds with the managed one still alive. Both can be
    // created although the device is waiting for a reset.
    IDirect3DTexture9 *rt = nullptr, *managed = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(256, 256, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
        D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(64, 64, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
    rt->Release();
    EXPECT_EQ(m_device->Reset(&pp), D3D_OK) << "managed resources survive a reset";
    EXPECT_EQ(pp.BackBufferWidth, 800u);
    // The managed texture still holds a reference on the device, so it must go before TearDown
    // expects the device's count to reach zero.
    managed->Release();
}

TEST_F(D3D9, FailedResetsLeaveTheDeviceNeedingAReset)
{
    ASSERT_EQ(Create(Windowed(640, 480)), D3D_OK);
    // Two failures are queued, so the first two resets return the given code and the third goes
    // through. In between, the device must report that it still needs a reset.
    ZkD3D_FailResets(D3DERR_NOTAVAILABLE, 2);
    D3DPRESENT_PARAMETERS pp = Windowed(640, 480);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_device->Reset(&pp), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(D3D9, ResetRestoresDefaultStatesAndMakesNewSurfaces)
{
    ASSERT_EQ(Create(Windowed(640, 480)), D3D_OK);
    IDirect3DSurface9* before = nullptr;
    m_device->GetRenderTarget(0, &before);
    // The surface is released before the reset, which would otherwise be refused. The pointer is
    // kept as an address to compare with and is not used to reach the surface again.
    before->Release();
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DPRESENT_PARAMETERS pp = Windowed(1024, 768);
    ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
    DWORD cull = 0;
    m_device->GetRenderState(D3DRS_CULLMODE, &cull);
    // Counterclockwise culling is the Direct3D 9 default, so the D3DCULL_NONE set above must be
    // gone after the reset.
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    IDirect3DSurface9* after = nullptr;
    m_device->GetRenderTarget(0, &after);
    EXPECT_NE(after, before) << "a released object's address is not reused";
    D3DSURFACE_DESC desc;
    after->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1024u);
    after->Release();
}

TEST_F(D3D9, CountsFollowThePlatform)
{
    ASSERT_EQ(Create(Windowed(640, 480)), D3D_OK);
    // Release returns the count that remains, so an AddRef followed by a Release reads the current
    // count without changing it: 1 to 2 and back to 1.
    m_device->AddRef();
    EXPECT_EQ(m_device->Release(), 1u);

    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(m_device->CreateTexture(64, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    // Zero levels ask for the full chain. From 64x32 the larger side halves through 64, 32, 16, 8,
    // 4, 2 and 1, which makes seven levels.
    EXPECT_EQ(tex->GetLevelCount(), 7u);
    m_device->AddRef();
    // One reference is the test's own and the other is held by the texture.
    EXPECT_EQ(m_device->Release(), 2u) << "a resource holds its device";
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(2, &level);
    // The texture starts at 1, fetching the level makes it 2 and this AddRef 3. The two releases
    // below take it back to 1, whichever of the two pointers they go through.
    EXPECT_EQ(tex->AddRef(), 3u) << "a level shares its texture's count";
    tex->Release();
    EXPECT_EQ(level->Release(), 1u);

    // A bound texture lives on after its last public release, until it is unbound.
    const u32 live = ZkD3D_LiveObjects();
    m_device->SetTexture(0, tex);
    // Binding adds nothing to the public count, so this release returns zero although the device
    // still keeps the texture. The live object count shows the real end, which comes when the
    // stage is cleared.
    EXPECT_EQ(tex->Release(), 0u);
    EXPECT_EQ(ZkD3D_LiveObjects(), live);
    m_device->SetTexture(0, nullptr);
    EXPECT_LT(ZkD3D_LiveObjects(), live);

    // Implicit surfaces report their external count and stay with the device.
    IDirect3DSurface9* zb = nullptr;
    ASSERT_EQ(m_device->GetDepthStencilSurface(&zb), D3D_OK);
    // The automatic depth surface returns zero here as well, yet fetching it again gives the same
    // address, so it was not destroyed.
    EXPECT_EQ(zb->Release(), 0u);
    IDirect3DSurface9* again = nullptr;
    m_device->GetDepthStencilSurface(&again);
    EXPECT_EQ(again, zb);
    again->Release();
}

TEST_F(D3D9, AddressesOfReleasedObjectsAreNeverReused)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    // Each buffer is released before the next is made, which is when an ordinary allocator would
    // be likely to hand out the same address again. The set keeps all earlier addresses, and
    // insert reports a repeat.
    std::set<void*> seen;
    for (int i = 0; i < 200; ++i) {
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        EXPECT_TRUE(seen.insert(vb).second) << i;
        vb->Release();
    }
}

TEST_F(D3D9, GammaRampStartsAsIdentityAndKeepsWhatIsSet)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    D3DGAMMARAMP ramp;
    m_device->GetGammaRamp(0, &ramp);
    // The identity ramp spreads 0 to 255 over the full 16-bit range: 255 * 257 = 65535.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ramp.green[i], WORD(i * 257)) << i;
    // A falling ramp, from 65535 down to 65280, differs from the identity at every entry, so
    // reading back the old ramp could not pass.
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD(65535 - i);
    m_device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    D3DGAMMARAMP back;
    m_device->GetGammaRamp(0, &back);
    EXPECT_EQ(std::memcmp(&back, &ramp, sizeof(ramp)), 0);
    EXPECT_TRUE(Logged("SetGammaRamp 0 0x0"));
}

TEST_F(D3D9, VertexCacheQueryReportsTheAdapterCache)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    // A null pointer creates nothing and only asks whether the query type is supported.
    EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_VCACHE, nullptr), D3D_OK);
    IDirect3DQuery9* q = nullptr;
    ASSERT_EQ(m_device->CreateQuery(D3DQUERYTYPE_VCACHE, &q), D3D_OK);
    // The data is four 32-bit values, so 16 bytes; the buffer of 8 offered further down is half of
    // that.
    EXPECT_EQ(q->GetDataSize(), 16u);
    // The query must be issued before its data is read.
    ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
    D3DDEVINFO_VCACHE info = {};
    ASSERT_EQ(q->GetData(&info, sizeof(info), D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(info.OptMethod, 1u);
    EXPECT_EQ(info.CacheSize, 24u);
    EXPECT_EQ(q->GetData(&info, 8, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL) << "short buffers are refused";
    EXPECT_EQ(q->Release(), 0u);
    EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_PIPELINETIMINGS, nullptr), D3DERR_NOTAVAILABLE);
}

TEST_F(D3D9, AdapterWithoutVertexCacheQuery)
{
    ZkD3DAdapter a;
    ZkD3D_DefaultAdapter(&a);
    a.vcacheQuery = FALSE;
    ZkD3D_SetAdapters(&a, 1);
    // The object from SetUp was made under the default adapters, so it is replaced. TearDown then
    // releases the new one through the same member.
    m_d3d->Release();
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    IDirect3DQuery9* q = nullptr;
    EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_VCACHE, &q), D3DERR_NOTAVAILABLE);
    // A refused query must leave the caller's pointer null, so there is nothing to release.
    EXPECT_EQ(q, nullptr);
}

TEST_F(D3D9, ClearFillsTargetsAndRefusesMissingStencil)
{
    ASSERT_EQ(Create(Windowed(32, 16)), D3D_OK);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff102030, 1.f, 7),
              D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    m_device->GetRenderTarget(0, &bb);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(lr.Pitch, 32 * 4);
    // The last pixel is read, column 31 of row 15, at index 511 of 512. It proves that the clear
    // reached the far corner and that rows follow each other without padding.
    EXPECT_EQ(static_cast<const u32*>(lr.pBits)[31 + 15 * 32], 0xff102030u);
    EXPECT_EQ(bb->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << "a locked surface cannot be locked again";
    bb->UnlockRect();
    bb->Release();
    IDirect3DSurface9* zb = nullptr;
    m_device->GetDepthStencilSurface(&zb);
    ASSERT_EQ(zb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // D24S8 keeps depth in the upper 24 bits and stencil in the lower 8. Depth 1.0 becomes
    // 0xFFFFFF and the stencil is 7, so the word is 0xFFFFFF07.
    EXPECT_EQ(static_cast<const u32*>(lr.pBits)[0], (0xFFFFFFu << 8) | 7u);
    zb->UnlockRect();
    zb->Release();
    // The flags 0x7 are target 1, depth 2 and stencil 4 together.
    EXPECT_TRUE(Logged("Clear 0 0x7 0xFF102030 1 7"));

    m_device->Release();
    // The member is cleared so that TearDown does not release the old device again if the creation
    // below fails.
    m_device = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed(32, 16);
    pp.AutoDepthStencilFormat = D3DFMT_D24X8;
    ASSERT_EQ(Create(pp), D3D_OK);
    // D24X8 has no stencil bits, so a clear that names the stencil is refused as a whole; the same
    // clear for depth alone succeeds.
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3D_OK);
}

TEST_F(D3D9, ScenesAndDrawsFromMemory)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    // The field order must follow the vertex format set below: position with rhw in 16 bytes, a
    // colour in 4 and one pair of texture coordinates in 8, together 28.
    struct TL
    {
        float x, y, z, rhw;
        u32 color;
        float u, v;
    };
    static_assert(sizeof(TL) == 28);
    // The corners run bottom left, top left, bottom right, top right, the order in which a strip
    // of two triangles covers the square.
    const TL quad[4] = {{0, 64, 0.0001f, 0.9999f, 0xff000000, 0, 1},
                        {0, 0, 0.0001f, 0.9999f, 0xff000000, 0, 0},
                        {64, 64, 0.0001f, 0.9999f, 0xff000000, 1, 1},
                        {64, 0, 0.0001f, 0.9999f, 0xff000000, 1, 0}};
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TL)), D3DERR_INVALIDCALL)
        << "no draws outside a scene";
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Scenes do not nest: a second begin is refused and the first scene stays open for the draw.
    EXPECT_EQ(m_device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TL)), D3D_OK);
    EXPECT_EQ(m_device->EndScene(), D3D_OK);
    EXPECT_EQ(m_device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ZkD3DDraw draw;
    ASSERT_TRUE(ZkD3D_GetLastDraw(&draw));
    EXPECT_EQ(draw.type, D3DPT_TRIANGLESTRIP);
    // A strip needs two vertices more than it has triangles, so 2 triangles read 4 vertices, and 4
    // * 28 gives the 112 bytes.
    EXPECT_EQ(draw.vertexCount, 4u);
    // The format is the sum of 0x004 for the transformed position, 0x040 for the diffuse colour
    // and 0x100 for one texture set.
    EXPECT_EQ(draw.fvf, 0x144u);
    EXPECT_EQ(draw.bytes, 112u);
    EXPECT_EQ(std::memcmp(draw.vertices, quad, sizeof(quad)), 0);
    ZkD3DCounters counters;
    ZkD3D_GetCounters(&counters);
    // The draw refused outside the scene is not counted, and neither is the refused second
    // BeginScene in the scene count below.
    EXPECT_EQ(counters.draws, 1u);
    EXPECT_EQ(counters.presents, 1u);
    EXPECT_EQ(counters.scenes, 1u);
    EXPECT_TRUE(Logged("DrawPrimitiveUP 5 2 28 0x144"));
}

TEST_F(D3D9, DefaultStatesAndStateRanges)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    struct
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } const defaults[] = {{D3DRS_ZENABLE, D3DZB_TRUE},      {D3DRS_CULLMODE, D3DCULL_CCW},
                          {D3DRS_FILLMODE, D3DFILL_SOLID},  {D3DRS_LIGHTING, TRUE},
                          {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILMASK, 0xFFFFFFFF},
                          {D3DRS_COLORWRITEENABLE, 0xF},    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}};
    for (const auto& d : defaults) {
        DWORD v = 0;
        ASSERT_EQ(m_device->GetRenderState(d.state, &v), D3D_OK);
        EXPECT_EQ(v, d.value) << d.state;
    }
    EXPECT_EQ(m_device->SetRenderState(D3DRS_DITHERENABLE, TRUE), D3D_OK);
    EXPECT_EQ(m_device->SetRenderState(D3DRENDERSTATETYPE(300), 1), D3DERR_INVALIDCALL);
    // Samplers 0 to 15 belong to the pixel shader. The displacement map sampler and the four
    // vertex samplers have numbers of their own from 256 to 260, so both 16 and 261 must fail.
    struct
    {
        DWORD sampler;
        HRESULT expected;
    } const samplers[] = {{0, D3D_OK},
                          {15, D3D_OK},
                          {16, D3DERR_INVALIDCALL},
                          {D3DDMAPSAMPLER, D3D_OK},
                          {D3DVERTEXTEXTURESAMPLER0, D3D_OK},
                          {D3DVERTEXTEXTURESAMPLER3, D3D_OK},
                          {D3DVERTEXTEXTURESAMPLER3 + 1, D3DERR_INVALIDCALL}};
    for (const auto& s : samplers)
        EXPECT_EQ(m_device->SetSamplerState(s.sampler, D3DSAMP_MAXANISOTROPY, 4), s.expected) << s.sampler;
    DWORD v = 0;
    m_device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAXANISOTROPY, &v);
    EXPECT_EQ(v, 4u);
    // Every texture stage but the first starts disabled, so stage 1 is read here.
    m_device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
    D3DMATRIX m = {};
    m._11 = 2.f;
    // World matrices go from 0 to 255, so this is the last one.
    EXPECT_EQ(m_device->SetTransform(D3DTS_WORLDMATRIX(255), &m), D3D_OK);
    D3DMATRIX back;
    m_device->GetTransform(D3DTS_WORLDMATRIX(255), &back);
    EXPECT_EQ(back._11, 2.f);
    // The viewport is 65 wide on a target of 64, one pixel too many, which is enough for a
    // refusal.
    D3DVIEWPORT9 vp = {0, 0, 65, 64, 0, 1};
    EXPECT_EQ(m_device->SetViewport(&vp), D3DERR_INVALIDCALL) << "viewport beyond the target";
    // State 26 is D3DRS_DITHERENABLE, set to TRUE above.
    EXPECT_TRUE(Logged("SetRenderState 26 1"));
}

TEST_F(D3D9, RecordedStateBlocksApplyLater)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device->SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&block), D3D_OK);
    // The variable starts at 1, so the zero expected below must really have been written by the
    // device.
    DWORD v = 1;
    m_device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 0u) << "recording does not change the device";
    ASSERT_EQ(block->Apply(), D3D_OK);
    m_device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 1u);
    m_device->GetSamplerState(2, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(block->Release(), 0u);
}

TEST_F(D3D9, ShadersKeepTheirTokens)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    // The comment is two tokens long and the first of them, 0xFFFF, equals the end token. A scan
    // that did not skip by the comment's length would stop there and keep four tokens instead of
    // six.
    const DWORD vs[] = {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(2), 0xFFFF, 0x1234, 0x01000001, D3DSIO_END};
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(vs, &shader), D3D_OK) << "an end token inside a comment is skipped";
    UINT size = 0;
    // With no buffer given, GetFunction only reports the size in bytes, here 6 * 4 = 24 with the
    // version, the comment and the end token included.
    shader->GetFunction(nullptr, &size);
    EXPECT_EQ(size, sizeof(vs));
    // The upper half of the version token tells the two kinds of shader apart, so pixel shader
    // code must be refused as a vertex shader even at a supported version.
    const DWORD ps_as_vs[] = {D3DPS_VERSION(2, 0), D3DSIO_END};
    IDirect3DVertexShader9* wrong = nullptr;
    EXPECT_EQ(m_device->CreateVertexShader(ps_as_vs, &wrong), D3DERR_INVALIDCALL);
    const DWORD ps4[] = {D3DPS_VERSION(4, 0), D3DSIO_END};
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(m_device->CreatePixelShader(ps4, &ps), D3DERR_INVALIDCALL) << "beyond the device's version";
    EXPECT_EQ(shader->Release(), 0u);
}

TEST_F(D3D9, TexturesAndBuffersLockInSystemMemory)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(m_device->CreateTexture(64, 64, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // DXT5 stores each block of 4x4 pixels in 16 bytes and the pitch counts a row of blocks: 64 /
    // 4 = 16 blocks, so 256 bytes.
    EXPECT_EQ(lr.Pitch, 16 * 16);
    dxt->UnlockRect(0);
    EXPECT_EQ(dxt->Release(), 0u);
    IDirect3DTexture9* none = nullptr;
    // Two rules are tried one at a time: a compressed format cannot be a render target, and a
    // render target must be in the default pool.
    EXPECT_EQ(m_device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT, &none, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(
        m_device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &none, nullptr),
        D3DERR_INVALIDCALL);

    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    // Offset 8 plus size 8 ends at 16, beyond the 12 bytes of the buffer.
    EXPECT_EQ(ib->Lock(8, 8, &p, 0), D3DERR_INVALIDCALL) << "beyond the end";
    // A size of zero reaches to the end of the buffer, so from offset 4 there are 8 bytes, just
    // what is filled below.
    ASSERT_EQ(ib->Lock(4, 0, &p, 0), D3D_OK);
    std::memset(p, 0xAB, 8);
    ib->Unlock();
    EXPECT_EQ(ib->Release(), 0u);

    // The next creation fails as if video memory had run out, and the pointer must stay null.
    StandIn::InjectFailure("d3d9.CreateVertexBuffer");
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(vb, nullptr);
}

TEST_F(D3D9, EntryPointChecksTheVersionAndCanFail)
{
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    // The injected failure serves one call: the next creation returns null and the one after it
    // succeeds.
    StandIn::InjectFailure("d3d9.Direct3DCreate9");
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // The count reaches zero although the object from SetUp is still held, so each call gives an
    // object with its own count.
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_TRUE(Logged("Direct3DCreate9 31 -> null"));
}

TEST_F(D3D9, NoAdaptersMeansNothingToCreate)
{
    // With an empty list the entry point still returns an object. Only calls that name an adapter
    // fail, since 0 is then already out of range.
    ZkD3D_SetAdapters(nullptr, 0);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_EQ(d3d->GetAdapterCount(), 0u);
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3DERR_INVALIDCALL);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed(64, 64);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    d3d->Release();
}

TEST(D3DX9, MatrixInverse)
{
    D3DXMATRIX m;
    // Scales of 2, 4 and 8 on the diagonal and a translation of 1, 2, 3 in the last row give the
    // determinant 2 * 4 * 8 * 1 = 64.
    const float values[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
    std::memcpy(m.m, values, sizeof(values));
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_FLOAT_EQ(det, 64.f);
    // Multiplies the matrix by its inverse and compares each element with the identity, so the
    // inverse is checked without writing out its values.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += m.m[i][k] * inv.m[k][j];
            EXPECT_NEAR(s, i == j ? 1.f : 0.f, 1e-6f) << i << "," << j;
        }
    // A matrix of zeros has determinant 0 and so no inverse, which is reported by a null result.
    // The determinant pointer is optional and is left out here.
    D3DXMATRIX singular = {};
    EXPECT_EQ(D3DXMatrixInverse(&inv, nullptr, &singular), nullptr);
}

TEST_F(D3D9, DriverLevelFollowsThePixelShaderVersion)
{
    ASSERT_EQ(Create(Windowed(64, 64)), D3D_OK);
    // The level is the Direct3D version times a hundred: pixel shader 3.0 gives 900, and the 1.4
    // set below gives 810 for version 8.1. A null device gives 0.
    EXPECT_EQ(D3DXGetDriverLevel(m_device), 900u);
    EXPECT_EQ(D3DXGetDriverLevel(nullptr), 0u);
    ZkD3DAdapter a;
    ZkD3D_DefaultAdapter(&a);
    a.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    ZkD3D_SetAdapters(&a, 1);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed(64, 64);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(D3DXGetDriverLevel(device), 810u);
    device->Release();
    d3d->Release();
}

} // namespace
