// The device's Direct3D life: creation and destruction order, the default
// states, resets with the wide-screen rule, frame begin on a lost device or
// one that needs a reset, frame end with precaching and overdraw, clearing,
// the flag dump and the window procedure.
#include "tests/kernel/Device_fixture.h"

#include "modules/render_common/RenderModule.h"
#include "platform/sound/SoundState.h"
#include "platform/win32/windows.h"
#include "world/CustomHUD.h"
#include "world/IGame_Level.h"

using namespace device_test;

namespace {

DWORD RenderState(D3DRENDERSTATETYPE s)
{
    // The odd start value makes an unanswered query visible. Starting from 0, it would pass for
    // FALSE and for other states whose value is 0.
    DWORD v = 0xDEADBEEF;
    HW.pDevice->GetRenderState(s, &v);
    return v;
}

DWORD SamplerState(DWORD stage, D3DSAMPLERSTATETYPE s)
{
    // The value comes back as raw bits, so a state that holds a float, such as the mipmap bias,
    // must be compared with the float's bit pattern.
    DWORD v = 0xDEADBEEF;
    HW.pDevice->GetSamplerState(stage, s, &v);
    return v;
}

// Index of the first recorded d3d9 call with the prefix, or -1.
int FirstCall(const std::string& prefix)
{
    // The index is the position in call order, so comparing two results tells which call came
    // first. Passing a name with its trailing space keeps longer names with the same beginning
    // from matching.
    const auto calls = StandIn::Calls("d3d9");
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].compare(0, prefix.size(), prefix) == 0) return int(i);
    return -1;
}

// Notes the device's width at the moment of the call. That lets a test show that the registry runs
// after the new size has been stored, not merely that it runs.
class Resets : public pureDeviceReset
{
public:
    int count = 0;
    u32 width = 0;
    void OnDeviceReset() override
    {
        ++count;
        width = Device.m_width;
    }
};

class HUD : public CCustomHUD
{
public:
    int aspectChanges = 0;
    void OnAspectChange() override { ++aspectChanges; }
};

// Adds nothing to its base; the tests need it only as a level that exists, so that g_pGameLevel is
// not null.
class Level : public IGame_Level
{
};

class LifecycleTest : public DeviceTest
{
};

TEST_F(LifecycleTest, CreationRunsTheHardwareLayerThenTheDeviceObjectsInOrder)
{
    LogCapture log;
    CreateDevice();
    // Only this position is compared with 0 below. The chain of comparisons then forces each later
    // index above it, so a missing line, which gives a negative index, breaks the chain.
    const int start = log.Find("Starting RENDER device...");
    const int gpu = log.Find("* GPU [vendor:");
    const int mt = log.Find("* Multi-threaded: ON");
    const int ref = log.Find("* CREATE: DeviceREF:");
    const int vp = log.Find("* Vertex Processor: PURE HARDWARE");
    const int shading = log.Find("* GPU shading: vs(");
    const int vcache = log.Find("* GPU vertex cache: ");
    EXPECT_GE(start, 0);
    EXPECT_LT(start, gpu);
    EXPECT_LT(gpu, mt);
    EXPECT_LT(mt, ref);
    EXPECT_LT(ref, vp);
    EXPECT_LT(vp, shading); // the caps are read when the default states are set
    EXPECT_LT(shading, vcache);

    // Device, then the default states, then the gamma ramp.
    const int create = FirstCall("CreateDevice ");
    // Sampler states come before render states, and the ramp comes last. As with the log, the
    // check that the creation call was found covers the rest of the chain.
    const int sampler = FirstCall("SetSamplerState");
    const int state = FirstCall("SetRenderState");
    const int gamma = FirstCall("SetGammaRamp");
    EXPECT_GE(create, 0);
    EXPECT_LT(create, sampler);
    EXPECT_LT(sampler, state);
    EXPECT_LT(state, gamma);

    EXPECT_EQ(Device.m_width, 800u);
    EXPECT_EQ(Device.m_height, 600u);
    EXPECT_FLOAT_EQ(Device.m_halfWidth, 400.f);
    EXPECT_FLOAT_EQ(Device.m_halfHeight, 300.f);
    EXPECT_FLOAT_EQ(Device.m_fov, 90.f);
    // The stored aspect is 1 after creation even though the mode is 4:3; it is not derived from
    // the 800 and 600 checked above.
    EXPECT_FLOAT_EQ(Device.m_aspect, 1.f);
    EXPECT_EQ(Device.m_frame, 0u);
    EXPECT_NE(Device.Statistic, nullptr);
    EXPECT_NE(Device.m_resources, nullptr);
    EXPECT_EQ(Device.m_precacheFrame, 0u);
}

TEST_F(LifecycleTest, CreateTwiceCreatesOnceAndDestroyWithoutDeviceDoesNothing)
{
    Device.Destroy(); // never created
    EXPECT_EQ(HW.pDevice, nullptr);
    CreateDevice();
    IDirect3DDevice9* first = HW.pDevice;
    Device.Create();
    EXPECT_EQ(HW.pDevice, first);
    // An equal pointer alone would not settle it, because a device released and made again could
    // land at the same address. The number of recorded creation calls does.
    EXPECT_EQ(CallsStarting("d3d9", "CreateDevice ").size(), 1u);
}

TEST_F(LifecycleTest, DestroyReleasesTheDeviceAndEmptiesEveryRegistry)
{
    const u32 live = ZkD3D_LiveObjects();
    CreateDevice();
    Resets r;
    Device.seq_device_reset.Add(&r);
    // Any delegate would do here; this one is added only so that the list has something to lose.
    Device.seq_parallel.push_back(fastdelegate::FastDelegate0<void>(&Device, &CRenderDevice::DumpFlags));
    LogCapture log;
    Device.Destroy();
    EXPECT_FALSE(Device.m_isReady);
    EXPECT_EQ(HW.pDevice, nullptr);
    EXPECT_EQ(Device.Statistic, nullptr);
    EXPECT_EQ(Device.m_resources, nullptr);
    EXPECT_TRUE(Device.seq_device_reset.empty());
    // Clearing a vector keeps its storage, so a capacity of zero shows that the memory was given
    // back too.
    EXPECT_EQ(Device.seq_device_reset.capacity(), 0u);
    EXPECT_TRUE(Device.seq_parallel.empty());
    EXPECT_EQ(ZkD3D_LiveObjects(), live);
    const int destroying = log.Find("Destroying Direct3D...");
    EXPECT_GE(destroying, 0);
    EXPECT_LT(destroying, log.Find("refCount:pBaseZB"));
    EXPECT_LT(log.Find("refCount:pBaseRT"), log.Find("DeviceREF:"));
}

TEST_F(LifecycleTest, DefaultStatesAndCaps)
{
    CreateDevice();
    EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_COLORVERTEX), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_SHADEMODE), DWORD(D3DSHADE_GOURAUD));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(RenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
    EXPECT_EQ(RenderState(D3DRS_LOCALVIEWER), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_DIFFUSEMATERIALSOURCE), DWORD(D3DMCS_MATERIAL));
    EXPECT_EQ(RenderState(D3DRS_SPECULARMATERIALSOURCE), DWORD(D3DMCS_MATERIAL));
    EXPECT_EQ(RenderState(D3DRS_AMBIENTMATERIALSOURCE), DWORD(D3DMCS_MATERIAL));
    EXPECT_EQ(RenderState(D3DRS_EMISSIVEMATERIALSOURCE), DWORD(D3DMCS_COLOR1));
    EXPECT_EQ(RenderState(D3DRS_MULTISAMPLEANTIALIAS), DWORD(FALSE));
    EXPECT_EQ(RenderState(D3DRS_NORMALIZENORMALS), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0u);
    EXPECT_EQ(RenderState(D3DRS_RANGEFOGENABLE), DWORD(FALSE));
    EXPECT_EQ(RenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_NONE)); // table fog is never used
    EXPECT_EQ(RenderState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_LINEAR));

    // An ASSERT, because the loop below and the check that stage 8 is untouched both rest on there
    // being exactly eight stages.
    ASSERT_EQ(HW.m_caps.m_rasterBits.stages, 8u);
    // Direct3D 9 takes this float state as a DWORD with the same bits, here 0xBF000000 for -0.5.
    // Copying the bytes gives that pattern, while a numeric conversion would not.
    const float bias = -0.5f;
    DWORD biasBits;
    std::memcpy(&biasBits, &bias, sizeof(biasBits));
    for (DWORD stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(SamplerState(stage, D3DSAMP_MAXANISOTROPY), 4u);
        EXPECT_EQ(SamplerState(stage, D3DSAMP_MIPMAPLODBIAS), biasBits);
        EXPECT_EQ(SamplerState(stage, D3DSAMP_MINFILTER), DWORD(D3DTEXF_LINEAR));
        EXPECT_EQ(SamplerState(stage, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
        EXPECT_EQ(SamplerState(stage, D3DSAMP_MIPFILTER), DWORD(D3DTEXF_LINEAR));
    }
    EXPECT_EQ(CallsStarting("d3d9", "SetSamplerState 8 ").size(), 0u); // nothing past the stage count

    EXPECT_EQ(HW.m_caps.m_vsMajor, 3u);
    EXPECT_EQ(HW.m_caps.m_psMajor, 3u);
    EXPECT_EQ(HW.m_caps.m_vsConstants, 256u);
    EXPECT_EQ(HW.m_caps.m_vsInstructions, 256u);
    EXPECT_EQ(HW.m_caps.m_rasterBits.nonPow2, 1u);
    EXPECT_EQ(HW.m_caps.m_hasStencil, 1u);
    EXPECT_EQ(HW.m_caps.m_tableFog, 0u);
    EXPECT_EQ(HW.m_caps.m_stencilMask, 0xffu);

    // A non-identity value is planted first, so that the zero after the reset proves the
    // transforms were set again and had not simply stayed at their start values.
    Device.m_view.c.set(1, 2, 3);
    psDeviceFlags.set(rsWireframe, TRUE);
    // A reset applies the default states anew and reads the flags while doing so, which is how a
    // changed wireframe flag reaches the device.
    Device.Reset();
    EXPECT_EQ(RenderState(D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME));
    EXPECT_FLOAT_EQ(Device.m_view.c.x, 0.f); // the transforms are set back to identity
}

TEST_F(LifecycleTest, ADepthBufferWithoutStencilIsClearedWithoutStencil)
{
    ZkD3DAdapter a;
    ZkD3D_DefaultAdapter(&a);
    u32 n = 0;
    // Keeps every colour format and, of the depth formats, D24X8 alone: it has 24 depth bits and
    // no stencil bits. The kept entries move down over the dropped ones in the same array.
    for (u32 i = 0; i < a.formatCount; ++i)
        if (!(a.formats[i].usage & D3DUSAGE_DEPTHSTENCIL) || a.formats[i].format == D3DFMT_D24X8)
            a.formats[n++] = a.formats[i];
    a.formatCount = n;
    ZkD3D_SetAdapters(&a, 1);
    CreateDevice();
    EXPECT_EQ(HW.m_caps.m_depthFormat, D3DFMT_D24X8);
    EXPECT_EQ(HW.m_caps.m_hasStencil, 0u);

    // The depth buffer is cleared in each case, and the two settings add their bits independently.
    // With target 1, depth 2 and stencil 4, the rows expect 0x2, 0x3, 0x7 and 0x6.
    struct Case
    {
        BOOL clearBB, stencil;
        DWORD flags;
    } cases[] = {
        {FALSE, FALSE, D3DCLEAR_ZBUFFER},
        {TRUE, FALSE, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET},
        {TRUE, TRUE, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET | D3DCLEAR_STENCIL},
        {FALSE, TRUE, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
    };
    for (const Case& k : cases) {
        StandIn::ClearCalls();
        psDeviceFlags.set(rsClearBB, k.clearBB);
        // The stencil mark is set by hand to try the flag choice on its own; the depth buffer that
        // was created does not change with it.
        HW.m_caps.m_hasStencil = k.stencil;
        Device.Clear();
        const auto clears = CallsStarting("d3d9", "Clear ");
        ASSERT_EQ(clears.size(), 1u);
        char expect[32];
        std::snprintf(expect, sizeof(expect), "0x%X", unsigned(k.flags));
        EXPECT_NE(clears[0].find(expect), std::string::npos) << clears[0] << " wants " << expect;
    }
}

TEST_F(LifecycleTest, ResetTakesTheNewModeRunsTheResetRegistryAndPrecaches)
{
    CreateDevice();
    Resets r;
    Device.seq_device_reset.Add(&r);
    // The new size is only written to the globals here. The device takes it over during Reset,
    // which is why the checks on its width come afterwards.
    psCurrentVidMode[0] = 1024;
    psCurrentVidMode[1] = 768;
    LogCapture log;
    Device.Reset(true);
    EXPECT_EQ(Device.m_width, 1024u);
    EXPECT_EQ(Device.m_height, 768u);
    EXPECT_FLOAT_EQ(Device.m_halfWidth, 512.f);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.width, 1024u); // the registry sees the new size
    EXPECT_EQ(Device.m_precacheFrame, 20u);
    EXPECT_EQ(Device.m_precacheTotal, 20u);
    EXPECT_TRUE(log.Has("*** RESET ["));
    // Without the precaching argument the registry must run all the same, which brings the count
    // to 2.
    Device.Reset(false);
    EXPECT_EQ(r.count, 2);
    // The registry holds a pointer to this local object, so it has to be taken out before the test
    // returns.
    Device.seq_device_reset.Remove(&r);
}

TEST_F(LifecycleTest, TheHUDIsToldWhenTheAspectCrossesTheWideScreenThreshold)
{
    // Starts at 1024 / 768 = 1.3333, just under the wide-screen threshold, so the first step to
    // 1280x720 (1.7778) is a crossing.
    psCurrentVidMode[0] = 1024;
    psCurrentVidMode[1] = 768;
    CreateDevice();
    HUD hud;
    Level level;
    level.m_hud = &hud;
    g_pGameLevel = &level;
    // The count is a running total, so a number that repeats means that the step sent nothing.
    // Only a change of side is reported: 1280x720 to 1920x1080 stays wide and leaves the total at
    // 1.
    struct Step
    {
        u32 w, h;
        int changes;
    } steps[] = {
        {1280, 720, 1},  // 4:3 to 16:9
        {1920, 1080, 1}, // both wide
        {1280, 1024, 2}, // back below the threshold
        {1024, 768, 2},  // both below
        {1375, 1024, 2}, // 1.3427 is still below 1.3433334
        {1376, 1024, 3}, // 1.34375 is just above
    };
    for (const Step& s : steps) {
        psCurrentVidMode[0] = s.w;
        psCurrentVidMode[1] = s.h;
        Device.Reset();
        EXPECT_EQ(hud.aspectChanges, s.changes) << s.w << "x" << s.h;
    }
    // The last step left the device wide, so the return to 1024x768 is a crossing and would
    // normally be reported. Reset must therefore cope with a level whose HUD pointer is null.
    level.m_hud = nullptr;
    psCurrentVidMode[0] = 1024;
    psCurrentVidMode[1] = 768;
    Device.Reset(); // a level without a HUD is not told
    // Both the level and the HUD are locals, so the global pointer is cleared before they go out
    // of scope.
    g_pGameLevel = nullptr;
    EXPECT_EQ(hud.aspectChanges, 3);
}

TEST_F(LifecycleTest, BeginOnALostDeviceSkipsThenResetsWithPrecaching)
{
    CreateDevice();
    // Each Begin polls the device once. The two lost polls make the first two calls return false
    // with nothing drawn, and the third finds a device that can be reset.
    ZkD3D_CauseDeviceLoss(2);
    EXPECT_FALSE(Device.Begin());
    EXPECT_FALSE(Device.Begin());
    EXPECT_FALSE(g_bRendering);
    EXPECT_EQ(Device.m_precacheFrame, 0u);
    LogCapture log;
    EXPECT_TRUE(Device.Begin()); // needs a reset: reset with 20 precaching frames and draw
    EXPECT_TRUE(log.Has("*** RESET ["));
    EXPECT_TRUE(g_bRendering);
    EXPECT_EQ(Device.m_precacheFrame, 20u);
    ZkD3DCounters before;
    ZkD3D_GetCounters(&before);
    Device.End();
    ZkD3DCounters after;
    ZkD3D_GetCounters(&after);
    EXPECT_FALSE(g_bRendering);
    EXPECT_EQ(after.presents, before.presents + 1);
    // End counts one precaching frame down after presenting, from 20 to 19.
    EXPECT_EQ(Device.m_precacheFrame, 19u);
}

TEST_F(LifecycleTest, TheLastPrecacheFrameRestoresGammaWithoutALight)
{
    CreateDevice();
    // A value other than the neutral 1 is set beforehand, so there is a ramp of the device's own
    // to be restored.
    Device.m_gamma.Gamma(2.f);
    Device.PreCache(2);
    ASSERT_FALSE(Device.m_precacheLight); // no level: no light
    for (int i = 0; i < 2; ++i) {
        // The record is emptied in every pass, so the count belongs to one frame. The counter goes
        // 2, 1, 0, and the upload and the memory report belong to the frame that reaches 0.
        StandIn::ClearCalls();
        LogCapture log;
        ASSERT_TRUE(Device.Begin());
        Device.End(); // the last one must not release a light that was never made
        EXPECT_EQ(log.Has("* MEMORY USAGE: "), i == 1);
        EXPECT_EQ(CallsStarting("d3d9", "SetGammaRamp").size(), i == 1 ? 1u : 0u);
    }
    EXPECT_EQ(Device.m_precacheFrame, 0u);
}

TEST_F(LifecycleTest, PrecachingALevelLightsItWithAWhiteLightUntilTheLastFrame)
{
    // Loading the module is what fills the global Render, and freeing it at the end empties it
    // again. Lights are made by this renderer, so it must be there before the precaching starts.
    HMODULE renderer = LoadLibrary("zkRender_R1.dll");
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(Render, nullptr);
    CreateDevice();
    Level level;
    g_pGameLevel = &level;
    Device.m_cameraPosition.set(1, 2, 3);
    Device.PreCache(2);
    ASSERT_TRUE(Device.m_precacheLight);
    {
        // Without this second reference, the light would be destroyed when the device lets go of
        // it, and the checks after the last frame would read freed memory.
        ref_light seen = Device.m_precacheLight; // outlives the device's hold, to be looked at
        // The cast holds only because the renderer loaded above made the light, so its concrete
        // type is known.
        const auto* light = static_cast<const zk_render::CLight*>(seen.operator->());
        EXPECT_TRUE(light->m_active);
        EXPECT_EQ(light->m_type, 0u);
        EXPECT_FLOAT_EQ(light->m_position.z, 3.f);
        EXPECT_FLOAT_EQ(light->m_range, 5.f);
        EXPECT_FLOAT_EQ(light->m_color[0], 255.f);
        // The frame counter starts again at 2, but the existing light is kept, so the loop below
        // still needs two frames to finish.
        Device.PreCache(2); // a light exists already: no second one
        EXPECT_TRUE(Device.m_precacheLight == seen);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(Device.Begin());
            Device.End();
        }
        EXPECT_FALSE(Device.m_precacheLight); // released after the last frame
        EXPECT_FALSE(light->m_active);        // and switched off first
        // The only reference left is the one held here, which shows that the device released its
        // own and that nobody else kept one.
        EXPECT_EQ(seen->dwReference, 1u);
    }
    g_pGameLevel = nullptr;
    // The device goes before the module is freed, and the local reference has already ended with
    // the block above. Releasing the light or the device later could run code that is no longer
    // loaded.
    Device.Destroy();
    FreeLibrary(renderer);
    EXPECT_EQ(Render, nullptr);
}

TEST_F(LifecycleTest, SoundIsMutedWhilePrecachingAndPausedWithTheGame)
{
    CSound_manager_interface::_create(0);
    CreateDevice();
    // With two frames to precache, the first End leaves one to go and the volume at 0. The second
    // reaches zero and brings the volume back to 1.
    Device.PreCache(2);
    ASSERT_TRUE(Device.Begin());
    Device.End();
    EXPECT_FLOAT_EQ(SoundStandIn::MasterVolume(), 0.f);
    ASSERT_TRUE(Device.Begin());
    Device.End();
    EXPECT_FLOAT_EQ(SoundStandIn::MasterVolume(), 1.f);

    // A count known to be zero makes the next call a resume without a pause. It must send nothing,
    // or it would undo a pause that never happened.
    g_pausedSoundEmitters = 0;
    Device.Pause(FALSE, FALSE, TRUE, "not paused"); // nothing was paused: no resume is sent
    EXPECT_EQ(CallsStarting("sound", "pause_emitters").size(), 0u);
    Device.Pause(TRUE, FALSE, TRUE, "menu");
    EXPECT_EQ(g_pausedSoundEmitters, 1);
    EXPECT_EQ(SoundStandIn::PauseCount(), 1);
    EXPECT_FALSE(Device.Paused()); // the timer was not asked to stop
    Device.Pause(FALSE, FALSE, TRUE, "menu");
    EXPECT_EQ(g_pausedSoundEmitters, 0);
    EXPECT_EQ(SoundStandIn::PauseCount(), 0);
    // Exactly one pause and one resume were sent: the unmatched resume at the start added none.
    EXPECT_EQ(CallsStarting("sound", "pause_emitters").size(), 2u);
    CSound_manager_interface::_destroy();
}

TEST_F(LifecycleTest, PrecacheCountsAreZeroWithTheReferenceDevice)
{
    CreateDevice();
    Device.PreCache(10);
    EXPECT_EQ(Device.m_precacheFrame, 10u);
    EXPECT_EQ(Device.m_precacheTotal, 10u);
    // The flag is set while ten frames are still pending from the call above, so the zeros show
    // that the new request is refused and the old counters are cleared as well.
    HW.m_caps.m_forceRef = 1;
    Device.PreCache(10);
    EXPECT_EQ(Device.m_precacheFrame, 0u);
    EXPECT_EQ(Device.m_precacheTotal, 0u);
    // HW is shared by all the tests, so the forced value is put back.
    HW.m_caps.m_forceRef = 0;
}

TEST_F(LifecycleTest, OverdrawCountsInTheStencilAndShowsTwelveGreyLevels)
{
    CreateDevice();
    // The modes differ in the operation for a failed depth test. Mode 1 keeps the count, so only
    // pixels that pass are counted; mode 2 counts the hidden ones too. The saturating increment
    // stops at the maximum instead of wrapping round to 0.
    for (u32 mode : {1u, 2u}) {
        HW.m_caps.m_overdrawMode = mode;
        ASSERT_TRUE(Device.Begin());
        EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(TRUE));
        EXPECT_EQ(RenderState(D3DRS_STENCILFUNC), DWORD(D3DCMP_ALWAYS));
        EXPECT_EQ(RenderState(D3DRS_STENCILPASS), DWORD(D3DSTENCILOP_INCRSAT));
        EXPECT_EQ(RenderState(D3DRS_STENCILZFAIL), DWORD(mode == 1 ? D3DSTENCILOP_KEEP : D3DSTENCILOP_INCRSAT));
        // Taken after Begin, so the difference covers only the draws made by End: one full-screen
        // quad for each grey level.
        ZkD3DCounters before;
        ZkD3D_GetCounters(&before);
        Device.End();
        ZkD3DCounters after;
        ZkD3D_GetCounters(&after);
        EXPECT_EQ(after.draws - before.draws, 12u);
        ZkD3DDraw draw;
        ASSERT_TRUE(ZkD3D_GetLastDraw(&draw));
        EXPECT_EQ(draw.type, D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(draw.primitiveCount, 2u);
        // Four floats of position take 16 bytes, the colour 4 and one pair of texture coordinates
        // 8, which makes 28. The colour therefore lies at offset 16, where it is read below.
        EXPECT_EQ(draw.stride, 28u);
        EXPECT_EQ(draw.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
        u32 color;
        std::memcpy(&color, draw.vertices + 16, 4);
        // The last level has index 11: 2816 / 13 = 216 in whole numbers, so each channel is 0xD8
        // and the colour is 0xFFD8D8D8.
        const u32 g = (11 * 256) / 13;
        EXPECT_EQ(color, 0xff000000u | (g << 16) | (g << 8) | g);
        float corner[4];
        std::memcpy(corner, draw.vertices, sizeof(corner));
        EXPECT_FLOAT_EQ(corner[0], 0.f);
        EXPECT_FLOAT_EQ(corner[1], 600.f);
        EXPECT_FLOAT_EQ(corner[2], 0.0001f);
        EXPECT_FLOAT_EQ(corner[3], 0.9999f);
        EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
        // The reference value runs from 0 to 11 over the twelve draws and keeps the last one.
        EXPECT_EQ(RenderState(D3DRS_STENCILREF), 11u);
    }
    HW.m_caps.m_overdrawMode = 0;
}

TEST_F(LifecycleTest, NearerMovesTheProjectionOnceAndBack)
{
    Device.m_projection.identity();
    Device.m_projection._43 = 0.5f;
    Device.SetNearer(TRUE);
    EXPECT_FLOAT_EQ(Device.m_projection._43, 0.499f);
    // The remembered state makes a repeated call harmless. If the offset of 0.001 were subtracted
    // each time, this one would give 0.498, and switching off once would not restore 0.5.
    Device.SetNearer(TRUE); // already on
    EXPECT_FLOAT_EQ(Device.m_projection._43, 0.499f);
    EXPECT_TRUE(Device.m_nearer);
    Device.SetNearer(FALSE);
    EXPECT_FLOAT_EQ(Device.m_projection._43, 0.5f);
    Device.SetNearer(FALSE);
    EXPECT_FLOAT_EQ(Device.m_projection._43, 0.5f);
    EXPECT_FALSE(Device.m_nearer);
}

TEST_F(LifecycleTest, DumpFlagsListsTheFourNamedBits)
{
    // 0x20 is a set bit without a name in the dump. It must add no line, so the total stays at one
    // heading and four flags.
    psDeviceFlags.flags = rsFullscreen | rsVSync | 0x20;
    LogCapture log;
    Device.DumpFlags();
    const auto lines = log.Lines();
    // The lines are indexed up to 4 below, so a shorter log has to stop the test here.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "- Dumping device flags");
    const char* names[] = {"rsFullscreen", "rsClearBB", "rsVSync", "rsWireframe"};
    const char* states[] = {"on", "off", "on", "off"};
    for (int i = 0; i < 4; ++i) {
        char expect[64];
        std::snprintf(expect, sizeof(expect), "* %20s %s", names[i], states[i]);
        EXPECT_EQ(lines[i + 1], expect);
    }
    EXPECT_EQ(lines[1], "*         rsFullscreen on"); // right-aligned in 20 columns
}

TEST_F(LifecycleTest, TheWindowCannotBeClosedByItsFrameAndReportsActivation)
{
    CreateDevice();
    // Messages left over from creating the window are thrown away, so the pump sees only what the
    // test simulates.
    Win32_ResetMessages();
    // Handles whatever is queued and returns when the queue is empty, without waiting. A WM_QUIT
    // among the messages would mean that the close request had ended the program.
    auto pump = [] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            EXPECT_NE(msg.message, UINT(WM_QUIT));
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    };
    Win32_SimulateClose(Device.m_hWnd);
    pump();
    EXPECT_TRUE(IsWindow(Device.m_hWnd));
    // Answered with 0 and not passed on: the default handling of WM_CLOSE would destroy the
    // window.
    EXPECT_EQ(SendMessage(Device.m_hWnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(SendMessage(Device.m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 1);
    // Windows uses the low four bits of a system command internally, and dragging the caption
    // sends SC_MOVE with 2 added. The procedure has to mask them off before comparing, or this
    // command would slip past it.
    EXPECT_EQ(SendMessage(Device.m_hWnd, WM_SYSCOMMAND, SC_MOVE | 2, 0), 1);
    EXPECT_EQ(SendMessage(Device.m_hWnd, WM_SETCURSOR, 0, 0), 1);

    // Starts from a window known to be active, so that minimizing has a change to report.
    Device.OnWM_Activate(WA_ACTIVE, 0);
    Win32_SimulateMinimize(Device.m_hWnd, TRUE);
    pump();
    EXPECT_FALSE(Device.m_isActive);
    Win32_SimulateMinimize(Device.m_hWnd, FALSE);
    Win32_SimulateActivate(Device.m_hWnd, TRUE);
    pump();
    EXPECT_TRUE(Device.m_isActive);
}

TEST_F(LifecycleTest, CentringKeepsAWindowLargerThanTheScreenOnItsCentre)
{
    Core.SetParams("-center_screen");
    Win32_SetScreenSize(1024, 768);
    psCurrentVidMode[0] = 1280;
    psCurrentVidMode[1] = 1024;
    CreateDevice();
    RECT client, window;
    GetClientRect(Device.m_hWnd, &client);
    GetWindowRect(Device.m_hWnd, &window);
    // Client coordinates start at 0, so this rectangle gives the size only. The position has to be
    // judged from the window rectangle.
    EXPECT_EQ(client.right - client.left, 1280);
    EXPECT_EQ(client.bottom - client.top, 1024);
    // The client area starts at (1024 - 1280) / 2 = -128, (768 - 1024) / 2 = -128; the frame lies outside it.
    EXPECT_LE(window.left, -128);
    EXPECT_LE(window.top, -128);
    // The frame's thickness is not fixed, so the position is only bounded: at or beyond the client
    // edge, but not so far out that the centring itself would be wrong.
    EXPECT_GT(window.left, -400);
    EXPECT_EQ(GetWindowLong(Device.m_hWnd, GWL_STYLE) & LONG(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE),
              LONG(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE));
    // Undoes the small simulated screen, which is set outside the device and is not restored by
    // anything else in this test.
    Win32_SetScreenSize(1920, 1080);
}

} // namespace
