// The device end to end with the stand-ins and no display: window, creation,
// frames of the two-thread loop, a lost device in the middle of a run, a reset
// with its precaching frames, destruction; nothing of the device is left.
// labels: threads
#include "tests/kernel/Device_fixture.h"

#include "platform/win32/windows.h"

using namespace device_test;

#if defined(__SANITIZE_THREAD__)
// The hand-off takes the render-phase lock while holding the work lock and, later,
// the work lock while holding the render-phase lock, both on the primary thread;
// the secondary thread never holds both, so that cycle cannot deadlock.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:CRenderDevice::Run\n"; }
#endif

namespace {

class Frames : public pureFrame, public pureRender
{
public:
    u32 quitAt = 0;
    u32 loseAt = 0;
    u32 frames = 0, renders = 0, secondFrames = 0;
    void OnFrame() override
    {
        ++frames;
        if (Device.m_frame == loseAt) ZkD3D_CauseDeviceLoss(3);
        if (Device.m_frame == quitAt) PostQuitMessage(0);
    }
    void OnRender() override { ++renders; }
};

class Second : public pureFrame
{
public:
    std::atomic<u32> runs{0};
    void OnFrame() override { ++runs; }
};

class HeadlessTest : public DeviceTest
{
};

TEST_F(HeadlessTest, CreateRunResetRunDestroy)
{
    const u32 live = ZkD3D_LiveObjects();
    LogCapture log;
    CreateDevice();
    ASSERT_NE(Device.m_hWnd, nullptr);
    Frames f;
    Second s;
    Device.seq_frame.Add(&f);
    Device.seq_render.Add(&f);
    Device.seq_frame_mt.Add(&s);

    // A first run of five frames; the window became active when it was brought forward.
    f.quitAt = 5;
    Device.Run();
    EXPECT_TRUE(Device.m_isActive);
    EXPECT_EQ(Device.m_frame, 5u);
    EXPECT_EQ(f.renders, 5u);
    EXPECT_EQ(s.runs.load(), 5u);
    ZkD3DCounters counters;
    ZkD3D_GetCounters(&counters);
    EXPECT_GE(counters.presents, 5u);

    // A larger mode with precaching; the device is lost for three frames of the next run.
    psCurrentVidMode[0] = 1024;
    psCurrentVidMode[1] = 768;
    Device.Reset(true);
    EXPECT_EQ(Device.m_width, 1024u);
    EXPECT_EQ(Device.m_precacheFrame, 20u);
    f.loseAt = 8;
    f.quitAt = 40;
    f.renders = 0;
    Device.Run();
    EXPECT_EQ(Device.m_frame, 40u);
    EXPECT_EQ(s.runs.load(), 40u);  // the secondary work runs every simulated frame, drawn or not
    EXPECT_EQ(f.renders, 35u - 3u); // three frames were not drawn while the device was lost
    EXPECT_EQ(Device.m_precacheFrame, 0u);
    EXPECT_TRUE(log.Has("* MEMORY USAGE: "));
    int resets = 0;
    for (const std::string& l : log.Lines())
        resets += l.rfind("*** RESET [", 0) == 0;
    EXPECT_EQ(resets, 2); // the console's and the lost device's
    EXPECT_EQ(Device.m_width, 1024u);

    Device.Destroy();
    EXPECT_EQ(ZkD3D_LiveObjects(), live);
    EXPECT_TRUE(IsWindow(Device.m_hWnd)); // the window lives on for the next pass
}

} // namespace
