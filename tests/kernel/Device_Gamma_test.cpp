// The gamma ramp: identity at the neutral values, brightness offset, balance
// scaling, clamping at both ends, and the upload only while a device exists.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/GammaControl.h"
#include "kernel/HW.h"

TEST(GammaControl, NeutralValuesGiveTheIdentityRamp)
{
    CGammaControl g;
    D3DGAMMARAMP ramp;
    g.GenLUT(ramp);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(ramp.red[i], i * 257) << i;
        EXPECT_EQ(ramp.green[i], i * 257) << i;
        EXPECT_EQ(ramp.blue[i], i * 257) << i;
    }
}

TEST(GammaControl, BrightnessAddsAQuarterOfTheRangePerHalfStep)
{
    CGammaControl g;
    g.Brightness(1.5f);
    D3DGAMMARAMP ramp;
    g.GenLUT(ramp);
    EXPECT_EQ(ramp.red[0], 8192);
    EXPECT_EQ(ramp.red[100], 100 * 257 + 8192);
    EXPECT_EQ(ramp.red[255], 65535); // clamped
    g.Brightness(0.5f);
    g.GenLUT(ramp);
    EXPECT_EQ(ramp.red[0], 0); // clamped below
    EXPECT_EQ(ramp.red[255], 65535 - 8192);
}

TEST(GammaControl, BalanceScalesEachChannelAndResetsAlpha)
{
    CGammaControl g;
    g.Balance(0.5f, 1.0f, 2.0f);
    D3DGAMMARAMP ramp;
    g.GenLUT(ramp);
    EXPECT_EQ(ramp.red[200], int(200 * 257 * 0.5f));
    EXPECT_EQ(ramp.green[200], 200 * 257);
    EXPECT_EQ(ramp.blue[100], 100 * 257 * 2);
    EXPECT_EQ(ramp.blue[200], 65535);
    float gm, b, c, bal[4];
    g.GetIP(gm, b, c, bal);
    EXPECT_FLOAT_EQ(bal[0], 0.5f);
    EXPECT_FLOAT_EQ(bal[2], 2.0f);
    EXPECT_FLOAT_EQ(bal[3], 1.0f);
}

TEST(GammaControl, GammaAndContrastFollowTheFormula)
{
    struct Case
    {
        float gamma, brightness, contrast;
    } cases[] = {{2.2f, 1.f, 1.f}, {0.7f, 1.2f, 0.8f}, {1.f, 1.f, 1.5f}};
    for (const Case& k : cases) {
        CGammaControl g;
        g.Gamma(k.gamma);
        g.Brightness(k.brightness);
        g.Contrast(k.contrast);
        D3DGAMMARAMP ramp;
        g.GenLUT(ramp);
        for (int i : {0, 1, 64, 128, 254, 255}) {
            const float v =
                std::pow(float(i) / 255.f, 1.f / (k.gamma + 0.00001f)) * (k.contrast * 0.5f + 0.5f) * 65535.f +
                (k.brightness * 0.5f - 0.5f) * 32768.f - k.contrast * 0.5f * 32768.f + 16384.f;
            const int expect = std::clamp(int(v), 0, 65535);
            EXPECT_EQ(ramp.green[i], expect) << "gamma " << k.gamma << " entry " << i;
        }
    }
}

TEST(GammaControl, UpdateWithoutADeviceDoesNothing)
{
    ASSERT_EQ(HW.pDevice, nullptr);
    CGammaControl g;
    g.Gamma(2.f);
    g.Update(); // must not touch a device that is not there
}
