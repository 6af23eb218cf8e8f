// The frame loop on a replaced clock, with a frame member that steps the clock
// and posts the quit message after N frames: pass order, exactly-once
// secondary work on either thread, frame-time smoothing and cap, pause and
// constant frame time, the rate of time, loading events, activation, the
// frame's view-projection and a frame that throws.
// labels: threads
#include "tests/kernel/Device_fixture.h"

#include "kernel/zelk.h"
#include "visual/Frustum.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace device_test;

#if defined(__SANITIZE_THREAD__)
// The hand-off takes the render-phase lock while holding the work lock and, later,
// the work lock while holding the render-phase lock, both on the primary thread;
// the secondary thread never holds both, so that cycle cannot deadlock.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:CRenderDevice::Run\n";
}
#endif

namespace {

// The clock advances by one nanosecond per read, so that busy waits end, and by hand otherwise.
std::atomic<u64> g_ticks{1000000000ull};
u64 FakeClock()
{
    return g_ticks.fetch_add(1);
}
void AdvanceMs(double ms)
{
    g_ticks.fetch_add(u64(ms * 1.0e6));
}

enum Kind { kFrame, kRender, kParallel, kFrameMt, kAppStart, kAppEnd };
struct Event
{
    Kind kind;
    u32 frame;
    std::thread::id thread;
};

// Records what ran, in order, from either thread.
class Recorder
{
public:
    void Add(Kind k)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back({k, Device.m_frame, std::this_thread::get_id()});
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    int Count(Kind k, u32 frame)
    {
        int n = 0;
        for (const Event& e : Events())
            n += (e.kind == k && e.frame == frame);
        return n;
    }
    int IndexOf(Kind k, u32 frame)
    {
        const auto ev = Events();
        for (size_t i = 0; i < ev.size(); ++i)
            if (ev[i].kind == k && ev[i].frame == frame) return int(i);
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<Event> m_events;
};

// Steps the clock, feeds one parallel task per frame, samples the frame times, quits after N frames.
class Driver : public pureFrame, public pureRender, public pureAppStart, public pureAppEnd
{
public:
    Recorder* rec = nullptr;
    u32 quitAfter = 5;
    std::vector<double> stepMs; // clock step taken in frame i (measured by frame i + 1)
    std::vector<float> deltas;  // m_timeDelta seen in frame i
    std::vector<u32> deltaMs, globalMs, continualMs;
    std::function<void(u32)> onFrame;

    void OnFrame() override
    {
        const u32 f = Device.m_frame;
        rec->Add(kFrame);
        deltas.push_back(Device.m_timeDelta);
        deltaMs.push_back(Device.m_timeDeltaMs);
        globalMs.push_back(Device.m_timeGlobalMs);
        continualMs.push_back(Device.m_timeContinualMs);
        Device.seq_parallel.push_back(fastdelegate::FastDelegate0<void>(this, &Driver::Parallel));
        if (onFrame) onFrame(f);
        AdvanceMs(f - 1 < stepMs.size() ? stepMs[f - 1] : 10.0);
        if (f == quitAfter) PostQuitMessage(0);
    }
    void OnRender() override { rec->Add(kRender); }
    void OnAppStart() override { rec->Add(kAppStart); }
    void OnAppEnd() override { rec->Add(kAppEnd); }
    void Parallel() { rec->Add(kParallel); }
};

class SecondFrame : public pureFrame
{
public:
    Recorder* rec = nullptr;
    void OnFrame() override { rec->Add(kFrameMt); }
};

class FrameLoopTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        CPU::SetClock(FakeClock, 1000000000ull);
        CreateDevice();
        Win32_ResetMessages(); // the activation of the window's creation is replaced by the test's own
        Device.m_frameTimer.Start();
        Device.m_timeDelta = 0;
        Device.m_timeGlobal = 0;
        Device.OnWM_Activate(WA_ACTIVE, 0);
        driver.rec = &rec;
        mt.rec = &rec;
        Device.seq_frame.Add(&driver, REG_PRIORITY_NORMAL);
        Device.seq_render.Add(&driver, REG_PRIORITY_NORMAL);
        Device.seq_app_start.Add(&driver, REG_PRIORITY_NORMAL);
        Device.seq_app_end.Add(&driver, REG_PRIORITY_NORMAL);
        Device.seq_frame_mt.Add(&mt, REG_PRIORITY_NORMAL);
    }
    void TearDown() override
    {
        Device.seq_frame.Remove(&driver);
        Device.seq_render.Remove(&driver);
        Device.seq_app_start.Remove(&driver);
        Device.seq_app_end.Remove(&driver);
        Device.seq_frame_mt.Remove(&mt);
        DeviceTest::TearDown();
        CPU::SetClock(nullptr, 0);
    }
    Recorder rec;
    Driver driver;
    SecondFrame mt;
};

TEST_F(FrameLoopTest, EveryFrameRunsItsPassesInOrderAndTheSecondaryWorkOnce)
{
    driver.quitAfter = 6;
    Device.Run();
    EXPECT_EQ(Device.m_frame, 6u);
    EXPECT_EQ(rec.Count(kAppStart, 0), 1);
    EXPECT_EQ(rec.IndexOf(kAppStart, 0), 0);
    for (u32 f = 1; f <= 6; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(rec.Count(kFrame, f), 1);
        EXPECT_EQ(rec.Count(kRender, f), 1);
        EXPECT_EQ(rec.Count(kParallel, f), 1);
        EXPECT_EQ(rec.Count(kFrameMt, f), 1);
        const int frame = rec.IndexOf(kFrame, f);
        EXPECT_LT(frame, rec.IndexOf(kRender, f));
        EXPECT_LT(frame, rec.IndexOf(kParallel, f));
        EXPECT_LT(rec.IndexOf(kParallel, f), rec.IndexOf(kFrameMt, f));
        if (f < 6) {
            EXPECT_LT(rec.IndexOf(kFrameMt, f), rec.IndexOf(kFrame, f + 1));
            EXPECT_LT(rec.IndexOf(kRender, f), rec.IndexOf(kFrame, f + 1));
        }
    }
    EXPECT_EQ(rec.Events().back().kind, kAppEnd);
    EXPECT_TRUE(Device.seq_parallel.empty());
}

TEST_F(FrameLoopTest, AStarvedSecondaryThreadsWorkIsDoneByThePrimaryInTheSameFrame)
{
    // From frame 2 to frame 5 the test keeps an extra hold of the render-phase lock:
    // the secondary thread can do at most one more frame's work before it waits for
    // that lock, so of frames 2, 3 and 4 at least two must be done by the primary.
    driver.quitAfter = 7;
    driver.onFrame = [](u32 f) {
        if (f == 2) Device.m_csRenderPhase.Enter();
        if (f == 5) Device.m_csRenderPhase.Leave();
    };
    Device.Run();
    const std::thread::id primary = std::this_thread::get_id();
    for (u32 f = 1; f <= 7; ++f) {
        EXPECT_EQ(rec.Count(kParallel, f), 1) << f;
        EXPECT_EQ(rec.Count(kFrameMt, f), 1) << f;
    }
    int onPrimary = 0;
    for (const Event& e : rec.Events())
        onPrimary += e.kind == kFrameMt && e.frame >= 2 && e.frame <= 4 && e.thread == primary;
    EXPECT_GE(onPrimary, 2);
}

TEST_F(FrameLoopTest, ASlowSecondaryThreadStillWorksOncePerFrame)
{
    // A task that outlasts the render phase: the primary waits for it instead of doing it again.
    struct Slow
    {
        void Run() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }
    } slow;
    driver.quitAfter = 4;
    driver.onFrame = [&slow](u32) {
        Device.seq_parallel.push_back(fastdelegate::FastDelegate0<void>(&slow, &Slow::Run));
    };
    Device.Run();
    for (u32 f = 1; f <= 4; ++f) {
        EXPECT_EQ(rec.Count(kParallel, f), 1) << f;
        EXPECT_EQ(rec.Count(kFrameMt, f), 1) << f;
        EXPECT_LT(rec.IndexOf(kFrameMt, f), f < 4 ? rec.IndexOf(kFrame, f + 1) : int(rec.Events().size()));
    }
}

TEST_F(FrameLoopTest, ATaskAppendedByATaskRunsInTheSamePass)
{
    struct Chain
    {
        Recorder* rec;
        void First()
        {
            rec->Add(kParallel);
            Device.seq_parallel.push_back(fastdelegate::FastDelegate0<void>(this, &Chain::Second));
        }
        void Second() { rec->Add(kParallel); }
    } chain{&rec};
    driver.quitAfter = 2;
    driver.onFrame = [&chain](u32 f) {
        if (f == 1) Device.seq_parallel.push_back(fastdelegate::FastDelegate0<void>(&chain, &Chain::First));
    };
    Device.Run();
    EXPECT_EQ(rec.Count(kParallel, 1), 3); // the driver's task, First and Second
    EXPECT_EQ(rec.Count(kParallel, 2), 1);
}

TEST_F(FrameLoopTest, FrameTimeIsSmoothedAndCapped)
{
    driver.stepMs = {10, 10, 500, 10, 40};
    driver.quitAfter = 6;
    Device.Run();
    ASSERT_EQ(driver.deltas.size(), 6u);
    float expect = 0;
    const double measured[] = {0, 10, 10, 500, 10, 40}; // frame 1 measures only the set-up reads
    for (int i = 0; i < 6; ++i) {
        expect = 0.9f * float(measured[i] / 1000.0) + 0.1f * expect;
        if (expect > 0.1f) expect = 0.1f;
        if (i == 0) {
            expect = driver.deltas[0]; // start from what the loop measured
            EXPECT_LT(expect, 0.001f);
            continue;
        }
        EXPECT_NEAR(driver.deltas[i], expect, 1e-4f) << "frame " << i + 1;
    }
    EXPECT_FLOAT_EQ(driver.deltas[3], 0.1f); // 0.9 x 0.5 + 0.1 x previous, capped
    // Whole milliseconds of the game timer between frames.
    for (int i = 1; i < 6; ++i)
        EXPECT_NEAR(double(driver.deltaMs[i]), measured[i], 1.0) << i;
}

TEST_F(FrameLoopTest, WhilePausedTheFrameTimeIsZeroAndTheContinualTimeGoesOn)
{
    g_pauseMngr.Pause(TRUE);
    driver.quitAfter = 4;
    Device.Run();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(driver.deltas[i], 0.f) << i;
    EXPECT_EQ(driver.globalMs[3], driver.globalMs[0]);
    EXPECT_NEAR(double(driver.continualMs[3] - driver.continualMs[0]), 30.0, 1.0);
}

TEST_F(FrameLoopTest, ConstantFrameTimeAdvancesTwentyMillisecondsAlsoWhilePaused)
{
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        rec.Clear();
        driver.deltas.clear();
        driver.globalMs.clear();
        driver.deltaMs.clear();
        driver.stepMs = {3, 70, 500};
        driver.quitAfter = Device.m_frame + 4;
        psDeviceFlags.set(rsConstantFPS, TRUE);
        g_pauseMngr.Pause(paused ? TRUE : FALSE);
        Device.Run();
        ASSERT_EQ(driver.deltas.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(driver.deltas[i], 0.02f);
            EXPECT_EQ(driver.deltaMs[i], 20u);
            if (i) {
                EXPECT_EQ(driver.globalMs[i] - driver.globalMs[i - 1], 20u);
            }
        }
    }
}

TEST_F(FrameLoopTest, LoadingEventsRunBeforeAnyFrameUntilEachReturnsTrue)
{
    struct Step
    {
        Recorder* rec;
        int calls = 0;
        int falseTimes = 0;
        std::vector<u32> framesSeen;
        bool Run()
        {
            framesSeen.push_back(Device.m_frame);
            return ++calls > falseTimes;
        }
    } first{&rec, 0, 1, {}}, second{&rec, 0, 0, {}};
    g_loading_events.push_back(fastdelegate::FastDelegate0<bool>(&first, &Step::Run));
    g_loading_events.push_back(fastdelegate::FastDelegate0<bool>(&second, &Step::Run));
    driver.quitAfter = 2;
    Device.Run();
    EXPECT_EQ(first.calls, 2); // false, then true
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(g_loading_events.empty());
    for (u32 f : first.framesSeen)
        EXPECT_EQ(f, 0u);
    for (u32 f : second.framesSeen)
        EXPECT_EQ(f, 0u);
    EXPECT_EQ(rec.Count(kFrame, 1), 1);
    EXPECT_EQ(rec.Count(kFrameMt, 0), 0); // no secondary work while loading
}

TEST_F(FrameLoopTest, RemovingAParallelTaskTakesTheFirstEqualOne)
{
    struct T
    {
        void A() {}
        void B() {}
    } t;
    using D = fastdelegate::FastDelegate0<void>;
    Device.seq_parallel = {D(&t, &T::A), D(&t, &T::B), D(&t, &T::A)};
    Device.remove_from_seq_parallel(D(&t, &T::A));
    ASSERT_EQ(Device.seq_parallel.size(), 2u);
    EXPECT_TRUE(Device.seq_parallel[0] == D(&t, &T::B));
    EXPECT_TRUE(Device.seq_parallel[1] == D(&t, &T::A));
    Device.remove_from_seq_parallel(D(&driver, &Driver::Parallel)); // none equal: nothing
    EXPECT_EQ(Device.seq_parallel.size(), 2u);
    Device.seq_parallel.clear();
}

class Activation : public pureAppActivate, public pureAppDeactivate
{
public:
    int activated = 0, deactivated = 0;
    void OnAppActivate() override { ++activated; }
    void OnAppDeactivate() override { ++deactivated; }
};

TEST_F(FrameLoopTest, ActivationRunsItsRegistryOnlyOnChanges)
{
    Activation a;
    Device.seq_app_activate.Add(&a);
    Device.seq_app_deactivate.Add(&a);
    ASSERT_TRUE(Device.m_isActive);
    struct Step
    {
        WPARAM w;
        BOOL active;
        int activated, deactivated;
    } steps[] = {
        {WA_ACTIVE, TRUE, 0, 0},                 // no change
        {MAKEWPARAM(WA_ACTIVE, 1), FALSE, 0, 1}, // minimised
        {WA_INACTIVE, FALSE, 0, 1},              // still inactive
        {WA_CLICKACTIVE, TRUE, 1, 1},            // restored
        {WA_INACTIVE, FALSE, 1, 2},
    };
    for (const Step& s : steps) {
        Device.OnWM_Activate(s.w, 0);
        EXPECT_EQ(Device.m_isActive, s.active) << s.w;
        EXPECT_EQ(a.activated, s.activated) << s.w;
        EXPECT_EQ(a.deactivated, s.deactivated) << s.w;
    }
    Device.seq_app_activate.Remove(&a);
    Device.seq_app_deactivate.Remove(&a);
}

TEST_F(FrameLoopTest, AnInactiveWindowSimulatesButDoesNotRender)
{
    Device.OnWM_Activate(WA_INACTIVE, 0);
    driver.quitAfter = 3;
    Device.Run();
    EXPECT_EQ(rec.Count(kFrame, 3), 1);
    EXPECT_EQ(rec.Count(kRender, 3), 0);
    EXPECT_EQ(rec.Count(kFrameMt, 3), 1);
}

} // namespace

namespace {

TEST_F(FrameLoopTest, WithStatisticsOnTheRenderPhaseIsTimedIntoTheRenderTimer)
{
    // A render member that takes 5 ms of the clock; the frame work takes 10 ms.
    struct SlowRender : public pureRender
    {
        void OnRender() override { AdvanceMs(5); }
    } slow;
    Device.seq_render.Add(&slow, REG_PRIORITY_LOW);
    psDeviceFlags.set(rsStatistic, TRUE);
    driver.quitAfter = 3;
    Device.Run();
    Device.seq_render.Remove(&slow);
    EXPECT_TRUE(g_bEnableStatGather);
    const CStats& st = *Device.Statistic;
    EXPECT_NEAR(double(st.m_renderTotalReal.GetElapsed_ticks()) / 1e6, 5.0, 0.1);
    EXPECT_EQ(st.m_renderTotal.accum, st.m_renderTotalReal.accum);
    // The frame work was timed too (what is left depends on where the statistics close their frame).
    EXPECT_TRUE(st.m_engineTotal.count > 0 || st.m_engineTotal.result > 0.f);

    psDeviceFlags.set(rsStatistic, FALSE);
    driver.quitAfter = Device.m_frame + 1;
    Device.Run();
    EXPECT_FALSE(g_bEnableStatGather);
}

TEST_F(FrameLoopTest, PauseStopsGameTimeExceptInBatchBenchmarkMode)
{
    bShowPauseString = FALSE;
    Device.Pause(TRUE, TRUE, FALSE, "test");
    EXPECT_TRUE(Device.Paused());
    EXPECT_TRUE(bShowPauseString);
    EXPECT_TRUE(Device.m_globalTimer.Paused());
    bShowPauseString = FALSE;
    Device.Pause(TRUE, TRUE, FALSE, "again");
    EXPECT_FALSE(bShowPauseString); // only when a pause begins
    Device.Pause(FALSE, TRUE, FALSE, "test");
    EXPECT_FALSE(Device.Paused());
    Device.Pause(TRUE, FALSE, FALSE, "sound only");
    EXPECT_FALSE(Device.Paused());

    g_bBenchmark = true;
    Device.Pause(TRUE, TRUE, TRUE, "benchmark");
    EXPECT_FALSE(Device.Paused());
    g_bBenchmark = false;
}

TEST_F(FrameLoopTest, TimeFactorSlowsGameTimeAndLeavesRealTimeAlone)
{
    Device.time_factor(0.5f);
    EXPECT_FLOAT_EQ(Device.time_factor(), 0.5f);
    EXPECT_FLOAT_EQ(Device.m_globalTimer.time_factor(), 0.5f);
    driver.stepMs = {10, 10, 10, 10, 10, 10, 10, 10};
    driver.quitAfter = 8;
    Device.Run();
    Device.time_factor(1.f);
    ASSERT_EQ(driver.deltas.size(), 8u);
    for (int i = 2; i < 8; ++i) {
        EXPECT_NEAR(double(driver.deltaMs[i]), 5.0, 1.0) << i;
        EXPECT_NEAR(double(driver.continualMs[i] - driver.continualMs[i - 1]), 10.0, 1.0) << i;
    }
    EXPECT_NEAR(driver.deltas[7], 0.005f, 1e-4f); // smoothed towards half of each 10 ms frame
}

// A camera and projection per case; where points ahead of, behind and beside the camera land.
TEST_F(FrameLoopTest, TheFrameTransformIsTheViewThenTheProjection)
{
    constexpr u32 kAllPlanes = 0x3F; // left, right, top, bottom, near, far
    struct Case
    {
        Fvector3 eye, dir;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{10, 2, -5}, {1, 0, 0}},
        {{-3, 1, 7}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "eye " << c.eye.x << "," << c.eye.y << "," << c.eye.z);
        Fvector3 up = {0, 1, 0}, right;
        right.crossproduct(up, c.dir);
        driver.quitAfter = Device.m_frame + 1;
        driver.onFrame = [&](u32) {
            Device.m_view.build_camera_dir(c.eye, c.dir, up);
            Device.m_projection.build_projection(float(M_PI) / 2, 1.f, 0.1f, 100.f);
        };
        Device.Run();
        const Fmatrix& full = Device.m_fullTransform;
        CFrustum frustum;
        frustum.CreateFromMatrix(full, kAllPlanes);
        auto at = [&](float ahead, float aside) {
            Fvector3 p = c.eye;
            p.mad(c.dir, ahead);
            p.mad(right, aside);
            return p;
        };
        u32 mask = kAllPlanes;
        EXPECT_EQ(frustum.testSphere(at(10, 0), 0.5f, mask), fcvFully) << "ahead";
        mask = kAllPlanes;
        EXPECT_EQ(frustum.testSphere(at(-10, 0), 0.5f, mask), fcvNone) << "behind";
        mask = kAllPlanes;
        EXPECT_EQ(frustum.testSphere(at(1, 10), 0.5f, mask), fcvNone) << "beside";
        Fvector3 screen;
        full.transform(screen, at(10, 0));
        EXPECT_NEAR(screen.x, 0.f, 1e-5f);
        EXPECT_NEAR(screen.y, 0.f, 1e-5f);
        EXPECT_GT(screen.z, 0.f);
        EXPECT_LT(screen.z, 1.f);
        // Half of the way to the right edge at 90 degrees: x = aside / ahead.
        full.transform(screen, at(10, 5));
        EXPECT_NEAR(screen.x, 0.5f, 1e-5f);
        // The inverse takes the screen point back into the world.
        Fvector3 back;
        Device.m_fullTransformInv.transform(back, screen);
        EXPECT_NEAR(back.distance_to(at(10, 5)), 0.f, 1e-3f);
    }
}

// A frame or render member that throws leaves the loop with its locks given up and the secondary
// thread joined: the next Run works.
class Thrower : public pureFrame, public pureRender
{
public:
    u32 frameAt = 0, renderAt = 0;
    void OnFrame() override
    {
        if (Device.m_frame == frameAt) Debug.fatal("Device_FrameLoop_test", 1, "Thrower::OnFrame", "frame");
    }
    void OnRender() override
    {
        if (Device.m_frame == renderAt) Debug.fatal("Device_FrameLoop_test", 2, "Thrower::OnRender", "render");
    }
};

TEST_F(FrameLoopTest, AThrowingFrameOrRenderLeavesTheNextRunWorking)
{
    Thrower thrower;
    Device.seq_frame.Add(&thrower, REG_PRIORITY_LOW);
    Device.seq_render.Add(&thrower, REG_PRIORITY_LOW);
    for (bool inRender : {false, true}) {
        SCOPED_TRACE(inRender ? "render" : "frame");
        (inRender ? thrower.renderAt : thrower.frameAt) = Device.m_frame + 2;
        driver.quitAfter = Device.m_frame + 100;
        EXPECT_THROW(Device.Run(), zkDebugFailure);
        thrower.frameAt = thrower.renderAt = 0;
        Device.seq_parallel.clear(); // the failed frame's task, which no thread ran
        rec.Clear();
        const u32 first = Device.m_frame + 1;
        driver.quitAfter = Device.m_frame + 3;
        Device.Run();
        for (u32 f = first; f <= driver.quitAfter; ++f) {
            EXPECT_EQ(rec.Count(kParallel, f), 1) << f;
            EXPECT_EQ(rec.Count(kFrameMt, f), 1) << f;
        }
        EXPECT_EQ(rec.Count(kAppEnd, driver.quitAfter), 1);
    }
    Device.seq_frame.Remove(&thrower);
    Device.seq_render.Remove(&thrower);
}

} // namespace
