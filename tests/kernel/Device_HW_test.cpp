// The hardware layer's decision tables against adapters described through the
// Direct3D stand-in: back-buffer formats by colour depth, depth formats,
// refresh rates, vertex processing from the "-gpu_*" switches, the
// multithreaded retry, device loss at creation, the bounded reset retry, the
// performance-analysis adapter and the video-mode tokens.
#include "tests/kernel/Device_fixture.h"

#include "kernel/ZK_IOConsole.h"

using namespace device_test;

namespace {

ZkD3DAdapter DefaultAdapter()
{
    ZkD3DAdapter a;
    ZkD3D_DefaultAdapter(&a);
    return a;
}

// Replaces the whole mode list instead of adding to it. The given order is kept, and tests depend
// on it: the mode tokens follow it, and the first entry is the fallback for an unlisted
// full-screen size.
void SetModes(ZkD3DAdapter& a, std::initializer_list<D3DDISPLAYMODE> modes)
{
    a.modeCount = 0;
    for (const D3DDISPLAYMODE& m : modes)
        a.modes[a.modeCount++] = m;
}

// Keeps the adapter's colour formats and replaces its depth formats.
void SetDepthFormats(ZkD3DAdapter& a, std::initializer_list<D3DFORMAT> depth)
{
    // The table is compacted in place. The write index n never runs ahead of the read index i, so
    // no entry is overwritten before it has been looked at.
    u32 n = 0;
    for (u32 i = 0; i < a.formatCount; ++i)
        if (!(a.formats[i].usage & D3DUSAGE_DEPTHSTENCIL)) a.formats[n++] = a.formats[i];
    // The depth entries go behind the kept colour entries. Each carries the depth-stencil usage
    // and a mask with the bit of the surface resource type, since the resource types are stored as
    // bits.
    for (D3DFORMAT f : depth)
        a.formats[n++] = {f, D3DUSAGE_DEPTHSTENCIL, 1u << D3DRTYPE_SURFACE};
    // The count is stored last because the first loop still needs the old one as its bound. An
    // empty depth list leaves colour formats only, which makes an adapter without any depth
    // format.
    a.formatCount = n;
}

// Makes this the only adapter. The tests call it before OpenD3D or CreateHW, so that the interface
// is opened on the described hardware.
void Use(const ZkD3DAdapter& a)
{
    ZkD3D_SetAdapters(&a, 1);
}

// Offers two depths of set-up. OpenD3D is enough for the select functions, which are asked without
// a window or device; CreateHW goes through the real creation path. A test that used OpenD3D
// closes with DestroyD3D, one that used CreateHW with DestroyDevice or the fixture's tear-down.
class HWTest : public DeviceTest
{
protected:
    // The Direct3D interface alone, for asking the tables directly.
    void OpenD3D(D3DFORMAT target = D3DFMT_X8R8G8B8)
    {
        HW.CreateD3D();
        // No CreateDevice runs on this path to choose adapter, device type and target format, so
        // they are filled in by hand.
        HW.DevAdapter = 0;
        HW.DevT = D3DDEVTYPE_HAL;
        HW.m_caps.fTarget = target;
    }
    // The window and the device through the layer, without the device's own set-up.
    void CreateHW()
    {
        // The window has to exist first, because its handle is the argument of the device
        // creation. Initialize also turns the command-line switches into the forcing flags, so a
        // test sets its parameters before coming here.
        Device.Initialize();
        HW.CreateDevice(Device.m_hWnd);
    }
    // Whether the recorded creation calls carried the flag, in call order.
    std::vector<bool> CreationFlags(DWORD flag)
    {
        // Each recorded call is text: adapter, device type, then the flags in hexadecimal. Only a
        // line from which all three numbers can be read adds an entry, so a creation tried with
        // the flag and repeated without it gives {true, false}.
        std::vector<bool> out;
        for (const std::string& c : CallsStarting("d3d9", "CreateDevice ")) {
            unsigned adapter, type, flags;
            if (std::sscanf(c.c_str(), "CreateDevice %u %u 0x%X", &adapter, &type, &flags) == 3)
                out.push_back((flags & flag) != 0);
        }
        return out;
    }
};

TEST_F(HWTest, FullScreenBackBufferFormatFollowsTheColourDepth)
{
    // Every mode of the adapter has the one format of the row, so the search by colour depth has a
    // single possible answer. The three 16-bit rows show that several layouts count as 16 bits,
    // X4R4G4B4 included.
    struct Case
    {
        u32 bpp;
        D3DFORMAT modeFormat;
        D3DFORMAT expect;
    } cases[] = {
        {32, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8}, {32, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8},
        {32, D3DFMT_R8G8B8, D3DFMT_R8G8B8},     {16, D3DFMT_R5G6B5, D3DFMT_R5G6B5},
        {16, D3DFMT_X1R5G5B5, D3DFMT_X1R5G5B5}, {16, D3DFMT_X4R4G4B4, D3DFMT_X4R4G4B4},
    };
    psDeviceFlags.set(rsFullscreen, TRUE);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bpp << " bpp, modes of format " << k.modeFormat);
        ZkD3DAdapter a = DefaultAdapter();
        // 800x600 has to be in the list because it is the current size. An unlisted full-screen
        // size is changed through a console command, and this test makes no console.
        SetModes(a, {{800, 600, 60, k.modeFormat}, {1024, 768, 60, k.modeFormat}});
        a.desktop.Format = k.modeFormat; // the only display format of this adapter
        SetDepthFormats(a, {D3DFMT_D16});
        // This must follow SetDepthFormats, which rewrites the end of the table and its count. The
        // entry lets the mode's format serve as a render target, whichever formats the default
        // adapter brings.
        a.formats[a.formatCount++] = {k.modeFormat, D3DUSAGE_RENDERTARGET, 1u << D3DRTYPE_SURFACE};
        Use(a);
        psCurrentBPP = k.bpp;
        CreateHW();
        EXPECT_EQ(HW.m_caps.fTarget, k.expect);
        EXPECT_EQ(HW.m_presentParams.BackBufferFormat, k.expect);
        EXPECT_EQ(HW.m_presentParams.SwapEffect, D3DSWAPEFFECT_DISCARD);
        EXPECT_FALSE(HW.m_presentParams.Windowed);
        // The interface and device are closed in each pass, so the next CreateHW opens on the next
        // row's adapter.
        HW.DestroyDevice();
    }
}

TEST_F(HWTest, NoFullScreenFormatOfTheDepthIsLoggedAndLeavesNoFormat)
{
    ZkD3DAdapter a = DefaultAdapter();
    SetModes(a, {{800, 600, 60, D3DFMT_X8R8G8B8}});
    Use(a);
    psDeviceFlags.set(rsFullscreen, TRUE);
    // The only listed mode has a 32-bit format, so a search among 16-bit formats finds nothing.
    // The target then stays D3DFMT_UNKNOWN, whose value is 0.
    psCurrentBPP = 16;
    LogCapture log;
    // Initialize is called outside EXPECT_THROW, so the expected failure can come from the device
    // creation alone.
    Device.Initialize();
    EXPECT_THROW(HW.CreateDevice(Device.m_hWnd), zkDebugFailure); // the stand-in refuses format 0
    EXPECT_TRUE(log.Has("! No suitable format for backbuffer found, forcing default."));
    EXPECT_EQ(HW.m_caps.fTarget, D3DFMT_UNKNOWN);
}

TEST_F(HWTest, WindowedUsesTheDesktopFormat)
{
    ZkD3DAdapter a = DefaultAdapter();
    a.desktop.Format = D3DFMT_X8R8G8B8;
    Use(a);
    CreateHW();
    EXPECT_EQ(HW.m_caps.fTarget, D3DFMT_X8R8G8B8);
    EXPECT_TRUE(HW.m_presentParams.Windowed);
    EXPECT_EQ(HW.m_presentParams.SwapEffect, D3DSWAPEFFECT_COPY);
    // Direct3D 9 demands a refresh rate of zero for a windowed swap chain; the desktop's own rate
    // applies there.
    EXPECT_EQ(HW.m_presentParams.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(HW.m_presentParams.PresentationInterval, u32(D3DPRESENT_INTERVAL_IMMEDIATE));
    EXPECT_EQ(HW.m_presentParams.BackBufferWidth, 800u);
    EXPECT_EQ(HW.m_presentParams.BackBufferHeight, 600u);
    EXPECT_TRUE(HW.m_presentParams.EnableAutoDepthStencil);
    EXPECT_EQ(HW.m_presentParams.AutoDepthStencilFormat, D3DFMT_D24S8);
}

TEST_F(HWTest, DepthFormatIsTheFirstValidOfTheList)
{
    // The preference belongs to the layer, not to the adapter's order: in the third row D32 wins
    // although it is offered last. Read together, the rows put D24X4S4 before D32, D32 before
    // D24X8, and both D24X8 and D16 before D15S1.
    struct Case
    {
        std::initializer_list<D3DFORMAT> offered;
        BOOL secondRenderer;
        D3DFORMAT expect;
    } cases[] = {
        {{D3DFMT_D16, D3DFMT_D24S8}, FALSE, D3DFMT_D24S8},
        {{D3DFMT_D16, D3DFMT_D24X4S4, D3DFMT_D32}, FALSE, D3DFMT_D24X4S4},
        {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}, FALSE, D3DFMT_D32},
        {{D3DFMT_D15S1, D3DFMT_D24X8}, FALSE, D3DFMT_D24X8},
        {{D3DFMT_D15S1, D3DFMT_D16}, FALSE, D3DFMT_D16},
        {{D3DFMT_D15S1}, FALSE, D3DFMT_D15S1},
        {{}, FALSE, D3DFMT_UNKNOWN},
        {{}, TRUE, D3DFMT_D24S8}, // the second renderer takes D24S8 unchecked
    };
    for (const Case& k : cases) {
        ZkD3DAdapter a = DefaultAdapter();
        SetDepthFormats(a, k.offered);
        Use(a);
        OpenD3D();
        psDeviceFlags.set(rsR2, k.secondRenderer);
        EXPECT_EQ(HW.selectDepthStencil(D3DFMT_X8R8G8B8), k.expect) << "expected " << k.expect;
        // Only the interface was opened in this pass, so only the interface is closed; there is no
        // device or surface to release.
        HW.DestroyD3D();
    }
}

TEST_F(HWTest, RefreshIsTheHighestOfExactlyThatSizeAndFormat)
{
    ZkD3DAdapter a = DefaultAdapter();
    // The 85 Hz mode stands between 60 and 75, so taking the first or the last match would fail.
    // The 120 Hz mode differs in format and the 100 Hz mode in width, so a loose comparison would
    // return one of those instead.
    SetModes(a, {{1024, 768, 60, D3DFMT_X8R8G8B8},
                 {1024, 768, 85, D3DFMT_X8R8G8B8},
                 {1024, 768, 75, D3DFMT_X8R8G8B8},
                 {1024, 768, 120, D3DFMT_R5G6B5},
                 {1280, 768, 100, D3DFMT_X8R8G8B8}});
    Use(a);
    OpenD3D();
    // Zero is Direct3D's default refresh rate, which leaves the choice to the driver. It is the
    // answer both for a size without a mode, such as 1000x768, and whenever the 60 Hz flag is on,
    // even though matching modes exist.
    struct Case
    {
        u32 w, h;
        D3DFORMAT f;
        BOOL flag60;
        u32 expect;
    } cases[] = {
        {1024, 768, D3DFMT_X8R8G8B8, FALSE, 85},
        {1024, 768, D3DFMT_R5G6B5, FALSE, 120},
        {1000, 768, D3DFMT_X8R8G8B8, FALSE, 0},
        {1024, 768, D3DFMT_X8R8G8B8, TRUE, 0},
    };
    for (const Case& k : cases) {
        psDeviceFlags.set(rsRefresh60hz, k.flag60);
        EXPECT_EQ(HW.selectRefresh(k.w, k.h, k.f), k.expect) << k.w << "x" << k.h << " flag " << k.flag60;
    }
}

TEST_F(HWTest, VertexProcessingFollowsTheCapsAndTheSwitches)
{
    // Pure processing is expected only when the adapter reports it and -gpu_nopure is absent. Both
    // -gpu_sw and -gpu_rgb lead to software processing in spite of full hardware caps, and so does
    // an adapter with neither capability.
    struct Case
    {
        const char* params;
        DWORD devCaps;
        u32 expect;
    } cases[] = {
        {"", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
        {"-gpu_nopure", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"", D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"", 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"-gpu_sw", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"-gpu_rgb", D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    };
    for (const Case& k : cases) {
        ZkD3DAdapter a = DefaultAdapter();
        // Both capability bits are cleared before the row's own are added. Without that, the
        // default adapter's bits would survive and the row with 0 could not stand for hardware
        // that lacks them.
        a.caps.DevCaps = (a.caps.DevCaps & ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE)) | k.devCaps;
        Use(a);
        // The switches must be in place before Initialize, which reads them into the forcing flags
        // that selectGPU goes by.
        Core.SetParams(k.params);
        Device.Initialize();
        OpenD3D();
        EXPECT_EQ(HW.selectGPU(), k.expect) << "'" << k.params << "' caps 0x" << std::hex << k.devCaps;
        HW.DestroyD3D();
    }
}

TEST_F(HWTest, SwitchesSetTheForcingFlags)
{
    Core.SetParams("zelk -gpu_ref -gpu_sw");
    Device.Initialize();
    EXPECT_EQ(HW.m_caps.m_forceRef, 1u);
    EXPECT_EQ(HW.m_caps.m_forceSoftware, 1u);
    EXPECT_EQ(HW.m_caps.m_forceNonPure, 0u);
    EXPECT_EQ(HW.m_caps.m_forceRGB, 0u);
    // Initializing again with an empty line shows that the flags are computed afresh each time:
    // the two that were 1 return to 0 instead of staying set.
    Core.SetParams("");
    Device.Initialize();
    EXPECT_EQ(HW.m_caps.m_forceRef, 0u);
    EXPECT_EQ(HW.m_caps.m_forceSoftware, 0u);
}

TEST_F(HWTest, ReferenceSwitchCreatesAReferenceDevice)
{
    ZkD3DAdapter a = DefaultAdapter();
    a.hasRefDevice = TRUE;
    Use(a);
    Core.SetParams("-gpu_ref");
    CreateHW();
    EXPECT_EQ(HW.DevT, D3DDEVTYPE_REF);
    // The prefix reads adapter 0, device type 2, and 2 is the value of D3DDEVTYPE_REF. The
    // trailing space keeps a longer number from matching.
    ASSERT_EQ(CallsStarting("d3d9", "CreateDevice 0 2 ").size(), 1u);
}

TEST_F(HWTest, RasteriserSwitchWithoutTheModuleIsFatal)
{
    Core.SetParams("-gpu_rgb");
    Device.Initialize();
    // A plain EXPECT_THROW would check the type only. Catching by hand also gives access to the
    // failure's kind and text, and FAIL reports the case where nothing is thrown.
    try {
        HW.CreateDevice(Device.m_hWnd);
        FAIL() << "no software rasteriser module exists here";
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
        EXPECT_NE(std::string(e.what()).find("Please install DirectX 9.0 RGB Rasterizer"), std::string::npos);
    }
}

TEST_F(HWTest, PerformanceAnalysisAdapterIsUsedWithTheReferenceType)
{
    // Apart from the description and the reference support the two adapters are alike, so the
    // choice of index 1 over the usual index 0 must come from what distinguishes the second one.
    ZkD3DAdapter adapters[2] = {DefaultAdapter(), DefaultAdapter()};
    std::snprintf(adapters[1].description, sizeof(adapters[1].description), "NVIDIA NVPerfHUD");
    adapters[1].hasRefDevice = TRUE;
    ZkD3D_SetAdapters(adapters, 2);
    CreateHW();
    EXPECT_EQ(HW.DevAdapter, 1u);
    EXPECT_EQ(HW.DevT, D3DDEVTYPE_REF);
    EXPECT_EQ(CallsStarting("d3d9", "CreateDevice 1 2 ").size(), 1u);
}

TEST_F(HWTest, MultithreadedCreationFallsBackToSingleThreaded)
{
    {
        LogCapture log;
        CreateHW();
        EXPECT_TRUE(log.Has("* Multi-threaded: ON"));
        EXPECT_EQ(CreationFlags(D3DCREATE_MULTITHREADED), std::vector<bool>({true}));
        HW.DestroyDevice();
    }
    // The earlier creation is dropped from the record here, and its log capture ended with the
    // block above. Both checks below therefore see the second creation alone.
    StandIn::ClearCalls();
    // One refusal is enough: the first attempt carries the flag and fails, and the second comes
    // without it and succeeds. That is the {true, false} expected below.
    ZkD3D_RefuseCreation(D3DCREATE_MULTITHREADED, D3DERR_NOTAVAILABLE, 1);
    LogCapture log;
    CreateHW();
    EXPECT_TRUE(log.Has("* Multi-threaded: OFF"));
    EXPECT_FALSE(log.Has("* Multi-threaded: ON"));
    EXPECT_EQ(CreationFlags(D3DCREATE_MULTITHREADED), std::vector<bool>({true, false}));
    EXPECT_NE(HW.pDevice, nullptr);
}

TEST_F(HWTest, DeviceLostAtCreationEndsWithAFailureAndTheMessage)
{
    // The refusal is tied to no flag and to no number of attempts, so a repeat without the
    // multithreaded flag cannot rescue the creation.
    ZkD3D_RefuseCreation(0, D3DERR_DEVICELOST, -1);
    LogCapture log;
    Device.Initialize();
    try {
        HW.CreateDevice(Device.m_hWnd);
        FAIL() << "a device lost at creation must end the process";
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal); // non-zero exit outside test mode
        EXPECT_NE(std::string(e.what()).find("Failed to initialize graphics hardware."), std::string::npos);
    }
    EXPECT_TRUE(log.Has("Failed to initialize graphics hardware."));
}

TEST_F(HWTest, OtherCreationFailuresAreReportedAsErrors)
{
    ZkD3D_RefuseCreation(0, D3DERR_NOTAVAILABLE, -1);
    Device.Initialize();
    try {
        HW.CreateDevice(Device.m_hWnd);
        FAIL();
    } catch (const zkDebugFailure& e) {
        // The kind is what separates this from a lost device: that one ends as fail_fatal with a
        // message for the player, any other error code as fail_assert.
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_assert);
    }
}

TEST_F(HWTest, ResetRetriesEveryHundredMillisecondsThenGivesUp)
{
    CreateHW();
    {
        // Two attempts fail and the third succeeds, so Reset returns normally after logging
        // exactly two errors.
        ZkD3D_FailResets(D3DERR_INVALIDCALL, 2);
        LogCapture log;
        HW.Reset(Device.m_hWnd);
        int errors = 0;
        // Searching backwards from position 0 finds the text only at the very start of a line, so
        // this is a prefix test, and each match adds 1.
        for (const std::string& l : log.Lines())
            errors += l.rfind("! ERROR: [800x600]: ", 0) == 0;
        EXPECT_EQ(errors, 2);
        // Direct3D 9 refuses a reset while surfaces of the default pool are held, so the base
        // target and depth buffer are let go before it and fetched again afterwards. Non-null
        // pointers show that the second half took place.
        EXPECT_NE(HW.pBaseRT, nullptr);
        EXPECT_NE(HW.pBaseZB, nullptr);
    }
    // With 100 ms between attempts, a limit of 300 ms allows 300 / 100 + 1 = 4 of them, because
    // the attempt made at the limit itself still counts.
    HW.m_resetTimeoutMs = 300;
    ZkD3D_FailResets(D3DERR_INVALIDCALL, -1);
    LogCapture log;
    try {
        HW.Reset(Device.m_hWnd);
        FAIL() << "a device that never resets must not hold the thread forever";
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
        EXPECT_NE(std::string(e.what()).find("800x600"), std::string::npos);
    }
    int errors = 0;
    for (const std::string& l : log.Lines())
        errors += l.rfind("! ERROR: [800x600]: ", 0) == 0;
    EXPECT_EQ(errors, 4); // after 0, 100, 200 and 300 ms
    // Ends the unlimited refusal, which would otherwise still be in force for whatever resets a
    // device next.
    ZkD3D_FailResets(S_OK, 0);
}

// The sleep between retries stands for time passing: it polls the device, as the player's return
// to the game would end the loss after that many polls.
void PollDeviceWhileSleeping(DWORD)
{
    // The result is ignored because the poll itself is what moves the simulated loss along. The
    // hook is called for sleeps in general, so it has to cope with a moment when no device exists.
    if (HW.pDevice) HW.pDevice->TestCooperativeLevel();
}

TEST_F(HWTest, ResetWaitsWithoutLimitWhileTheDeviceIsLost)
{
    CreateHW();
    HW.m_resetTimeoutMs = 300;
    Win32_SetSleepHook(PollDeviceWhileSleeping);
    ZkD3D_CauseDeviceLoss(12); // 1.2 s lost: four times the limit
    {
        LogCapture log;
        HW.Reset(Device.m_hWnd); // not fatal: none of that time could be used for a reset
        int errors = 0;
        for (const std::string& l : log.Lines())
            errors += l.rfind("! ERROR: [800x600]: ", 0) == 0;
        // If lost time counted, the 300 ms limit would have ended the wait after 4 errors.
        // Reaching 11 or more shows that it does not.
        EXPECT_GE(errors, 11);
        EXPECT_NE(HW.pBaseRT, nullptr);
    }
    // Once the device can be reset, failures count towards the limit again.
    ZkD3D_CauseDeviceLoss(5);
    ZkD3D_FailResets(D3DERR_INVALIDCALL, -1);
    LogCapture log;
    EXPECT_THROW(HW.Reset(Device.m_hWnd), zkDebugFailure);
    // Errors logged during the loss contain "LOST" and are left out, so this counts only the
    // failures after the device became resettable.
    int invalid = 0;
    for (const std::string& l : log.Lines())
        invalid += l.rfind("! ERROR: [800x600]: ", 0) == 0 && l.find("LOST") == std::string::npos;
    EXPECT_EQ(invalid, 4); // after 0, 100, 200 and 300 ms of resettable time
    // The hook is global and would go on polling the device in later sleeps, so it is taken out
    // again.
    Win32_SetSleepHook(nullptr);
    ZkD3D_FailResets(S_OK, 0);
}

TEST_F(HWTest, VideoModeTokensListEachSizeOfTheTargetFormatOnce)
{
    ZkD3DAdapter a = DefaultAdapter();
    // The repeats of 800x600 are neighbours and those of 1024x768 are not, so duplicates must be
    // searched for in the whole list. 640x480 exists only in another format and drops out, which
    // leaves three tokens from six modes, in order of first appearance.
    SetModes(a, {{800, 600, 60, D3DFMT_X8R8G8B8},
                 {800, 600, 75, D3DFMT_X8R8G8B8},
                 {640, 480, 60, D3DFMT_R5G6B5},
                 {1024, 768, 60, D3DFMT_X8R8G8B8},
                 {1280, 720, 60, D3DFMT_X8R8G8B8},
                 {1024, 768, 85, D3DFMT_X8R8G8B8}});
    Use(a);
    CreateHW();
    ASSERT_NE(g_vidModeTokens, nullptr);
    const char* names[] = {"800x600", "1024x768", "1280x720"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(g_vidModeTokens[i].name, nullptr);
        EXPECT_STREQ(g_vidModeTokens[i].name, names[i]);
        EXPECT_EQ(g_vidModeTokens[i].id, i);
    }
    // The array has no separate length: a null name with id -1 marks its end, and code that walks
    // the tokens stops there.
    EXPECT_EQ(g_vidModeTokens[3].name, nullptr);
    EXPECT_EQ(g_vidModeTokens[3].id, -1);
    HW.DestroyDevice();
    EXPECT_EQ(g_vidModeTokens, nullptr);
}

TEST_F(HWTest, DestroyReleasesEverythingTheLayerMade)
{
    // The comparison is with the count before creation, not with zero, so objects that already
    // existed do not disturb it.
    const u32 before = ZkD3D_LiveObjects();
    LogCapture log;
    CreateHW();
    EXPECT_GT(ZkD3D_LiveObjects(), before);
    HW.DestroyDevice();
    EXPECT_EQ(ZkD3D_LiveObjects(), before);
    EXPECT_EQ(HW.pDevice, nullptr);
    EXPECT_EQ(HW.pD3D, nullptr);
    EXPECT_EQ(HW.hD3D9, nullptr);
    const int zb = log.Find("refCount:pBaseZB");
    const int rt = log.Find("refCount:pBaseRT");
    const int dev = log.Find("DeviceREF:");
    // Only the first position needs this check. A missing line gives a negative index, and the two
    // comparisons that follow force the others to be larger than zb, hence present as well.
    EXPECT_GE(zb, 0);
    EXPECT_LT(zb, rt);
    EXPECT_LT(rt, dev);
}

TEST_F(HWTest, AFullScreenModeTheAdapterDoesNotListBecomesItsFirstMode)
{
    static const char settings[] = "[sound]\nocclusion_scale = 0.3\n";
    // The length leaves out the string's terminating zero, so the reader holds only the text of
    // the settings. They must be loaded before the console is initialized, because its command
    // table reads them.
    IReader reader(settings, sizeof(settings) - 1);
    pSettings = new CInifile(&reader);
    Console = new CConsole;
    Console->Initialize();

    ZkD3DAdapter a = DefaultAdapter();
    // The larger mode stands first on purpose. 1024x768 is much nearer to 1000x700, so the result
    // 1280x720 proves that the first entry is taken and not the closest.
    SetModes(a, {{1280, 720, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}});
    Use(a);
    psDeviceFlags.set(rsFullscreen, TRUE);
    psCurrentVidMode[0] = 1000;
    psCurrentVidMode[1] = 700;
    CreateHW(); // through the console line "vid_mode 1280x720"
    EXPECT_EQ(psCurrentVidMode[0], 1280u);
    EXPECT_EQ(psCurrentVidMode[1], 720u);
    EXPECT_EQ(HW.m_presentParams.BackBufferWidth, 1280u);
    EXPECT_EQ(HW.m_presentParams.BackBufferHeight, 720u);
    EXPECT_EQ(HW.m_presentParams.FullScreen_RefreshRateInHz, 60u);

    // In a window any size is taken as it is.
    HW.DestroyDevice();
    psDeviceFlags.set(rsFullscreen, FALSE);
    psCurrentVidMode[0] = 1000;
    psCurrentVidMode[1] = 700;
    CreateHW();
    EXPECT_EQ(HW.m_presentParams.BackBufferWidth, 1000u);

    Console->m_commands.clear();
    delete Console;
    Console = nullptr;
    // The settings go last, the reverse of the order in which the two were made, so the console
    // never outlives them.
    delete pSettings;
    pSettings = nullptr;
}

TEST_F(HWTest, CapsCondenseTheDeviceCaps)
{
    // Each row pairs a change to the default adapter with a check of the condensed caps. The
    // lambdas capture nothing, which is what lets them convert to these plain function pointers.
    struct Case
    {
        const char* what;
        void (*change)(ZkD3DAdapter&);
        void (*check)(const CHWCaps&);
    } cases[] = {
        {"default", [](ZkD3DAdapter&) {},
         [](const CHWCaps& c) {
             EXPECT_EQ(c.m_vsMajor, 3u);
             EXPECT_EQ(c.m_vsMinor, 0u);
             EXPECT_EQ(c.m_psMajor, 3u);
             EXPECT_EQ(c.m_vsConstants, 256u);
             EXPECT_EQ(c.m_vertexBits.software, 0u);
             EXPECT_EQ(c.m_vertexBits.vtf, 1u); // R32F for vertex textures, shader model 3
             EXPECT_EQ(c.m_vertexBits.clipPlanes, 8u);
             EXPECT_EQ(c.m_rasterBits.stages, 8u);
             EXPECT_EQ(c.m_rasterBits.mrtCount, 4u);
             EXPECT_EQ(c.m_psInstructions, 512u);
             // 24 is what the vertex-cache query reports for the default adapter. Without the
             // query, or with another optimization method, the rows below expect the fallback of
             // 16.
             EXPECT_EQ(c.m_vertexBits.cacheSize, 24u);
             EXPECT_EQ(c.m_stencilIncr, u32(D3DSTENCILOP_INCRSAT));
             EXPECT_EQ(c.m_stencilDecr, u32(D3DSTENCILOP_DECRSAT));
             EXPECT_EQ(c.m_stencilMask, 0xffu);
         }},
        {"limits",
         [](ZkD3DAdapter& a) {
             a.caps.MaxVertexShaderConst = 8192;
             a.caps.MaxUserClipPlanes = 32;
             a.caps.MaxSimultaneousTextures = 17; // only the low four bits are kept
         },
         [](const CHWCaps& c) {
             // The two four-bit fields treat excess differently. 32 clip planes are limited to 15,
             // where masking would give 0, while 17 stages are masked to 17 - 16 = 1. The
             // constants are cut from 8192 to 256.
             EXPECT_EQ(c.m_vsConstants, 256u);
             EXPECT_EQ(c.m_vertexBits.clipPlanes, 15u);
             EXPECT_EQ(c.m_rasterBits.stages, 1u);
         }},
        {"no vertex-cache query", [](ZkD3DAdapter& a) { a.vcacheQuery = FALSE; },
         [](const CHWCaps& c) { EXPECT_EQ(c.m_vertexBits.cacheSize, 16u); }},
        {"other cache method", [](ZkD3DAdapter& a) { a.vcacheOptMethod = 0; },
         [](const CHWCaps& c) { EXPECT_EQ(c.m_vertexBits.cacheSize, 16u); }},
        {"no pixel shaders", [](ZkD3DAdapter& a) { a.caps.PixelShaderVersion = D3DPS_VERSION(0, 0); },
         [](const CHWCaps& c) {
             EXPECT_EQ(c.m_psMajor, 0u);
             // Vertex shaders are reported as absent as well, although the adapter still offers
             // them: the two versions count only as a pair.
             EXPECT_EQ(c.m_vsMajor, 0u);
         }},
        {"vertex shader 2", [](ZkD3DAdapter& a) { a.caps.VertexShaderVersion = D3DVS_VERSION(2, 0); },
         [](const CHWCaps& c) { EXPECT_EQ(c.m_vertexBits.vtf, 0u); }},
        {"plain increment and decrement",
         [](ZkD3DAdapter& a) { a.caps.StencilCaps = D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR | D3DSTENCILCAPS_KEEP; },
         [](const CHWCaps& c) {
             EXPECT_EQ(c.m_stencilIncr, u32(D3DSTENCILOP_INCR));
             EXPECT_EQ(c.m_stencilDecr, u32(D3DSTENCILOP_DECR));
             EXPECT_EQ(c.m_stencilMask, 0xffu);
         }},
        {"no decrement", [](ZkD3DAdapter& a) { a.caps.StencilCaps = D3DSTENCILCAPS_INCRSAT | D3DSTENCILCAPS_KEEP; },
         [](const CHWCaps& c) {
             // Increment and decrement are also usable only together. With the decrement missing,
             // the available increment is given up too, both operations become KEEP and the mask
             // is 0.
             EXPECT_EQ(c.m_stencilIncr, u32(D3DSTENCILOP_KEEP));
             EXPECT_EQ(c.m_stencilDecr, u32(D3DSTENCILOP_KEEP));
             EXPECT_EQ(c.m_stencilMask, 0u);
         }},
        {"power-of-two only",
         [](ZkD3DAdapter& a) {
             // The conditional bit has to go as well: together with POW2 it means that other sizes
             // are still allowed under restrictions.
             a.caps.TextureCaps =
                 (a.caps.TextureCaps | D3DPTEXTURECAPS_POW2) & ~DWORD(D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
         },
         [](const CHWCaps& c) { EXPECT_EQ(c.m_rasterBits.nonPow2, 0u); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ZkD3DAdapter a = DefaultAdapter();
        k.change(a);
        Use(a);
        CreateHW();
        LogCapture log;
        // CreateHW leaves out the device's default-state set-up, where the caps are normally read,
        // so Update is called by hand. It needs the live device, and the capture has to be running
        // already to receive its log lines.
        HW.m_caps.Update();
        k.check(HW.m_caps);
        EXPECT_EQ(HW.m_caps.m_tableFog, 0u);
        EXPECT_TRUE(log.Has("* GPU shading: vs("));
        EXPECT_TRUE(log.Has("* GPU vertex cache: "));
        HW.DestroyDevice();
    }
}

TEST_F(HWTest, PresentIntervalHonoursVerticalSync)
{
    OpenD3D();
    psDeviceFlags.set(rsVSync, TRUE);
    // The default interval waits for the vertical retrace, the immediate one does not. The choice
    // needs no device, so the interface alone is enough here.
    EXPECT_EQ(HW.selectPresentInterval(), u32(D3DPRESENT_INTERVAL_DEFAULT));
    psDeviceFlags.set(rsVSync, FALSE);
    EXPECT_EQ(HW.selectPresentInterval(), u32(D3DPRESENT_INTERVAL_IMMEDIATE));
}

} // namespace
