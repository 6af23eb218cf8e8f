// Timers over a replaced clock: elapsed time, pauses through the pause
// manager, statistics timers, the rate of time and the read counter.
#include "platform/core/zkTimer.h"
#include <cstring>
#include <limits>
#include <gtest/gtest.h>

namespace {
// The tests move time by adding to this value; nothing else advances it, so the expected times are
// exact.
u64 s_now = 0;
u64 fake_clock()
{
    return s_now;
}

class FakeClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_now = 1000000;
        CPU::SetClock(fake_clock, 1000); // one tick per millisecond
    }
    void TearDown() override
    {
        // The pause manager is global, so a pause left on by a failed test would carry over into
        // the next one.
        if (g_pauseMngr.Paused()) g_pauseMngr.Pause(FALSE);
        CPU::SetClock(nullptr, 0);
    }
};
} // namespace

TEST_F(FakeClock, TimerMeasuresTheReplacedClock)
{
    EXPECT_EQ(CPU::qpc_freq, 1000u);
    CTimer t;
    t.Start();
    s_now += 1500;
    EXPECT_EQ(t.GetElapsed_ticks(), 1500u);
    EXPECT_EQ(t.GetElapsed_ms(), 1500u);
    EXPECT_FLOAT_EQ(t.GetElapsed_sec(), 1.5f);
}

TEST_F(FakeClock, PausedTimeIsNotCounted)
{
    CTimer_paused t;
    t.Start();
    s_now += 100;
    t.Pause(TRUE);
    t.Pause(TRUE); // a second pause changes nothing
    s_now += 5000;
    EXPECT_EQ(t.GetElapsed_ms(), 100u);
    t.Pause(FALSE);
    s_now += 50;
    EXPECT_EQ(t.GetElapsed_ms(), 150u);
    EXPECT_FALSE(t.Paused());
}

TEST_F(FakeClock, PauseManagerStopsEveryPausedTimer)
{
    CTimer_paused a, b;
    CTimer plain;
    a.Start();
    b.Start();
    plain.Start();
    s_now += 10;
    g_pauseMngr.Pause(TRUE);
    EXPECT_TRUE(g_pauseMngr.Paused());
    EXPECT_TRUE(a.Paused());
    CTimer_paused late; // made during the pause: starts paused
    EXPECT_TRUE(late.Paused());
    s_now += 1000;
    EXPECT_EQ(a.GetElapsed_ms(), 10u);
    EXPECT_EQ(b.GetElapsed_ms(), 10u);
    // The plain timer ignores the manager and counts the pause too: 10 + 1000.
    EXPECT_EQ(plain.GetElapsed_ms(), 1010u);
    g_pauseMngr.Pause(FALSE);
    s_now += 5;
    EXPECT_EQ(a.GetElapsed_ms(), 15u);
    EXPECT_FALSE(late.Paused());
}

TEST_F(FakeClock, RestartWhilePausedStartsAtZero)
{
    CTimer_paused t;
    // The pause comes before the start, so neither step of 70 may count; only the 3 ticks after
    // the pause do.
    t.Pause(TRUE);
    s_now += 70;
    t.Start();
    s_now += 70;
    EXPECT_EQ(t.GetElapsed_ticks(), 0u);
    t.Pause(FALSE);
    s_now += 3;
    EXPECT_EQ(t.GetElapsed_ticks(), 3u);
}

TEST_F(FakeClock, StatTimerAccumulatesSpansOfAFrame)
{
    CStatTimer st;
    st.FrameStart();
    for (int i = 0; i < 3; ++i) {
        st.Begin();
        s_now += 4;
        st.End();
        s_now += 100; // between spans: not measured
    }
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.accum, 12u);
    EXPECT_FLOAT_EQ(st.GetElapsed_ms(), 12.f);
    st.FrameEnd();
    EXPECT_FLOAT_EQ(st.result, 12.f); // a peak shows at once
    st.FrameStart();
    EXPECT_EQ(st.count, 0u);
    st.FrameEnd();
    // An empty frame does not drop the result to zero: it eases down from 12 and is still above 11
    // after one frame.
    EXPECT_LT(st.result, 12.f);
    EXPECT_GT(st.result, 11.f);
}

TEST_F(FakeClock, TimeFactorScalesTimeFromItsChangeOnAndKeepsWhatElapsed)
{
    CTimer_paused t;
    // This timer runs through every step below, the pause included: 400 + 200 + 1000 + 100 + 10 =
    // 1710.
    CTimer real;
    t.Start();
    real.Start();
    s_now += 400;
    t.time_factor(0.5f);
    EXPECT_EQ(t.GetElapsed_ms(), 400u) << "the time before the change stays as it was";
    s_now += 200;
    // The 400 from before the change stay whole and the next 200 count half: 400 + 100 = 500.
    EXPECT_EQ(t.GetElapsed_ms(), 500u);
    EXPECT_FLOAT_EQ(t.time_factor(), 0.5f);
    // Paused time counts at no rate; the rate goes on after the pause.
    t.Pause(TRUE);
    s_now += 1000;
    t.time_factor(2.f);
    EXPECT_EQ(t.GetElapsed_ms(), 500u);
    t.Pause(FALSE);
    s_now += 100;
    // The rate set during the pause applies from its end: 500 + 100 * 2 = 700.
    EXPECT_EQ(t.GetElapsed_ms(), 700u);
    // Refused rates change nothing; a restart keeps the rate.
    for (float bad : {-1.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        t.time_factor(bad);
    EXPECT_FLOAT_EQ(t.time_factor(), 2.f);
    t.Start();
    s_now += 10;
    EXPECT_EQ(t.GetElapsed_ms(), 20u);
    // Other timers keep real time.
    EXPECT_EQ(real.GetElapsed_ms(), 1710u);
    EXPECT_FLOAT_EQ(real.time_factor(), 1.f);
}

TEST_F(FakeClock, QpcCountsItsReads)
{
    // The counter is shared by all clock reads, so it is zeroed first to leave just the two below.
    CPU::qpc_counter = 0;
    CPU::QPC();
    CPU::QPC();
    EXPECT_EQ(CPU::qpc_counter.load(), 2u);
}

TEST(SystemClock, IsMonotonicAfterRestore)
{
    CPU::SetClock(nullptr, 0);
    // The restored clock has a billion ticks a second, so one tick is a nanosecond.
    EXPECT_EQ(CPU::qpc_freq, 1000000000u);
    const u64 a = CPU::QPC(), b = CPU::QPC();
    EXPECT_LE(a, b);
}

TEST(CpuId, DetectsSse2OnX8664)
{
    CPU::Detect();
    EXPECT_TRUE(CPU::ID.feature & CPU::CPU_FEATURE_SSE2);
    // The mask changes nothing only if each feature bit is also set in os_support.
    EXPECT_EQ(CPU::ID.feature & CPU::ID.os_support, CPU::ID.feature);
    EXPECT_GT(std::strlen(CPU::ID.vendor), 0u);
    FPU::m24r();
}
