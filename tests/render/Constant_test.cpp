// Animated colour constants and the waveforms they follow.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkStream.h"
#include "render/Constant.h"

namespace {

// The function number is cast without a check, so a caller can also pass one that names no shape,
// as the table below does with 9. The four arguments go into arg in the order offset, amplitude,
// phase, frequency.
WaveForm Wave(u32 f, float offset, float amp, float phase, float freq)
{
    WaveForm w;
    w.F = WaveForm::EFunction(f);
    w.arg[0] = offset;
    w.arg[1] = amp;
    w.arg[2] = phase;
    w.arg[3] = freq;
    return w;
}

TEST(WaveForm, ShapesAtKnownTimes)
{
    // Each expected value is offset + amplitude * shape. The first three rows use 0.5 for both,
    // which keeps the sine within 0 to 1: at t = 0.25 the sine is 1 and the result 0.5 + 0.5 = 1.
    const struct
    {
        u32 f;
        float offset, amp, phase, freq, t, expected;
    } cases[] = {
        {1, 0.5f, 0.5f, 0, 1, 0.00f, 0.5f}, // sine at the start
        {1, 0.5f, 0.5f, 0, 1, 0.25f, 1.0f}, // sine at its top
        {1, 0.5f, 0.5f, 0, 1, 0.75f, 0.0f}, // sine at its bottom
        {4, 0, 1, 0, 1, 0.00f, -1.0f},      // sawtooth starts at -1 (the float evaluation)
        {4, 0, 1, 0, 1, 0.50f, 0.0f},       // and rises linearly
        {4, 0, 1, 0, 1, 0.75f, 0.5f},       {5, 0, 1, 0, 1, 0.75f, -0.5f}, // inverse sawtooth
        {2, 0, 1, 0, 1, 0.00f, -1.0f},                                     // triangle at its bottom
        {2, 0, 1, 0, 1, 0.50f, 1.0f},                                      // and top
        {3, 0, 1, 0, 1, 0.25f, 1.0f},                                      // square: first half +1
        {3, 0, 1, 0, 1, 0.75f, -1.0f},                                     // second half -1
        {0, 0.3f, 5, 0, 1, 0.4f, 0.3f},                                    // no shape: the offset
        {9, 0.3f, 5, 0, 1, 0.4f, 0.3f},                                    // unknown function: the offset
        {1, 0, 1, 0.25f, 1, 0.0f, 1.0f},                                   // phase shifts the time
        {1, 0, 1, 0, 2, 0.125f, 1.0f},                                     // frequency scales it
        {1, 0, 1, 0, 1, 3.25f, 1.0f},                                      // only the fraction of the period counts
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Wave(c.f, c.offset, c.amp, c.phase, c.freq).Calculate(c.t), c.expected, 1e-5f)
            << "function " << c.f << " at " << c.t;
    // Just below the end of the period the sawtooth is just below 1.
    const float end = Wave(4, 0, 1, 0, 1).Calculate(0.999f);
    // The sawtooth runs from -1 to 1 over a period, so at 0.999 it is -1 + 2 * 0.999 = 0.998.
    EXPECT_GT(end, 0.99f);
    EXPECT_LT(end, 1.0f);
}

TEST(WaveForm, SimilarityTable)
{
    // The rows below change one field of this wave at a time, so a wrong answer points at the
    // field that was compared badly.
    const WaveForm base = Wave(1, 0.5f, 0.5f, 0.1f, 2.f);
    const struct
    {
        const char* what;
        WaveForm other;
        bool similar;
    } cases[] = {
        {"itself", base, true},
        {"offset within 0.001", Wave(1, 0.5009f, 0.5f, 0.1f, 2.f), true},
        {"offset off by 0.002", Wave(1, 0.502f, 0.5f, 0.1f, 2.f), false},
        {"amplitude off", Wave(1, 0.5f, 0.502f, 0.1f, 2.f), false},
        {"other function", Wave(2, 0.5f, 0.5f, 0.1f, 2.f), false},
        {"phase off", Wave(1, 0.5f, 0.5f, 0.2f, 2.f), false},
        {"frequency off", Wave(1, 0.5f, 0.5f, 0.1f, 2.01f), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base.Similar(c.other), c.similar) << c.what;
    // A negligible amplitude makes the shape irrelevant.
    EXPECT_TRUE(Wave(1, 0.2f, 0.0001f, 0, 1).Similar(Wave(4, 0.2f, 0.0001f, 0.7f, 9)));
    // The offset still counts when the amplitude is negligible: 0.2 against 0.25 is a visibly
    // different constant.
    EXPECT_FALSE(Wave(1, 0.2f, 0.0001f, 0, 1).Similar(Wave(4, 0.25f, 0.0001f, 0.7f, 9)));
}

TEST(ColourConstant, NewIsZeroAndPacksFloorOfEachChannel)
{
    CConstant c;
    EXPECT_EQ(c.dwMode, 0u);
    EXPECT_EQ(c.const_dword, 0u);
    EXPECT_EQ(c.const_float.r, 0.f);
    EXPECT_EQ(c._R.F, WaveForm::fCONSTANT);
    c.set_float(1.2f, 0.5f, -0.1f, 1.f);
    // The dword holds alpha, red, green, blue from the top byte down. Red 1.2 is clamped to FF,
    // green 0.5 * 255 = 127.5 is floored to 7F, and blue -0.1 is clamped to 00.
    EXPECT_EQ(c.const_dword, 0xFFFF7F00u);
    c.set_dword(0x80FF4000u);
    EXPECT_FLOAT_EQ(c.const_float.a, 128.f / 255.f);
    EXPECT_FLOAT_EQ(c.const_float.r, 1.f);
    EXPECT_FLOAT_EQ(c.const_float.g, 64.f / 255.f);
    EXPECT_FLOAT_EQ(c.const_float.b, 0.f);
}

TEST(ColourConstant, CalculatesOncePerFrameAndOnlyInWaveMode)
{
    // Device is global, so the test keeps its frame and time here and puts them back at the end
    // for the tests that follow.
    const u32 frame = Device.m_frame;
    const float time = Device.m_timeGlobal;
    CConstant c;
    c._R = Wave(1, 0.5f, 0.5f, 0, 1);
    c._A = Wave(0, 1, 0, 0, 0);
    Device.m_frame = 7;
    Device.m_timeGlobal = 0.25f;
    c.Calculate(); // mode 0: nothing
    EXPECT_EQ(c.const_dword, 0u);
    c.dwMode = CConstant::modeWaveForm;
    // A frame number other than the current 7 makes sure the next call counts as the first of its
    // frame.
    c.dwFrame = 0;
    c.Calculate();
    EXPECT_EQ(c.const_dword, 0xFFFF0000u);
    // Red would be 0.5 - 0.5 = 0 at this time, so the unchanged FF shows that the frame number
    // decides and not the time.
    Device.m_timeGlobal = 0.75f;
    c.Calculate(); // same frame: kept
    EXPECT_EQ(c.const_dword, 0xFFFF0000u);
    Device.m_frame = 8;
    c.Calculate();
    EXPECT_EQ(c.const_dword, 0xFF000000u);
    Device.m_frame = frame;
    Device.m_timeGlobal = time;
}

TEST(ColourConstant, LoadSaveAndSimilar)
{
    CConstant a;
    // Each channel gets values of its own, so channels swapped between Save and Load would show.
    a._R = Wave(1, 0.1f, 0.2f, 0.3f, 0.4f);
    a._G = Wave(2, 1, 2, 3, 4);
    a._B = Wave(3, 5, 6, 7, 8);
    a._A = Wave(4, 9, 10, 11, 12);
    CMemoryWriter w;
    a.Save(&w);
    // Four waves of 20 bytes, each a 4-byte function and four floats. The mode is not in the
    // stream; Load sets it.
    ASSERT_EQ(w.size(), 80u);
    IReader r(w.pointer(), w.size());
    CConstant b;
    b.Load(&r);
    EXPECT_EQ(b.dwMode, CConstant::modeWaveForm);
    EXPECT_EQ(0, std::memcmp(&b._A, &a._A, sizeof(WaveForm)));
    EXPECT_EQ(0, std::memcmp(&b._R, &a._R, sizeof(WaveForm)));
    EXPECT_FALSE(a.Similar(b)); // modes differ
    // Save left the mode of a at 0 while Load gave b the wave mode, so they must be made equal
    // before the waves decide the answer.
    a.dwMode = CConstant::modeWaveForm;
    EXPECT_TRUE(a.Similar(b));
    b._B.arg[0] += 1;
    EXPECT_FALSE(a.Similar(b));
}

} // namespace
