// The gamma ramp: identity at the neutral values, brightness offset, balance
// scaling, clamping at both ends, the upload only while a device exists, and
// the ramp a device holds after the console's gamma commands.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/GammaControl.h"
#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "tests/kernel/Device_fixture.h"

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

// Through a device: the ramp the device holds after the console's gamma commands, a refused value
// included (it keeps the earlier one and the ramp stays that of the accepted values).
class GammaDevice : public device_test::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        CreateDevice();
        static const char settings[] = "[sound]\nocclusion_scale = 0.3\n"; // read by the command table
        IReader reader(settings, sizeof(settings) - 1);
        pSettings = new CInifile(&reader);
        Console = new CConsole();
        Console->Initialize();
    }
    void TearDown() override
    {
        Console->Execute("rs_c_gamma 1");
        Console->Execute("rs_c_brightness 1");
        Console->Execute("rs_c_contrast 1");
        Console->Destroy();
        delete Console;
        Console = nullptr;
        delete pSettings;
        pSettings = nullptr;
        DeviceTest::TearDown();
    }
    static D3DGAMMARAMP DeviceRamp()
    {
        D3DGAMMARAMP ramp = {};
        HW.pDevice->GetGammaRamp(0, &ramp);
        return ramp;
    }
};

TEST_F(GammaDevice, ConsoleValuesReachTheDevicesRampAndARefusedOneChangesNothing)
{
    Console->Execute("rs_c_gamma 1.2");
    Console->Execute("rs_c_brightness 0.9");
    Console->Execute("rs_c_contrast 1.4");
    Console->Execute("rs_c_contrast 2"); // out of range: contrast stays 1.4
    CGammaControl expected;
    expected.Gamma(1.2f);
    expected.Brightness(0.9f);
    expected.Contrast(1.4f);
    D3DGAMMARAMP want;
    expected.GenLUT(want);
    const D3DGAMMARAMP got = DeviceRamp();
    for (int i : {0, 1, 64, 128, 200, 255}) {
        EXPECT_EQ(got.red[i], want.red[i]) << i;
        EXPECT_EQ(got.green[i], want.green[i]) << i;
        EXPECT_EQ(got.blue[i], want.blue[i]) << i;
    }
    EXPECT_NE(got.green[128], 128 * 257) << "not the identity ramp";
    // Update uploads the device's own settings.
    Device.m_gamma.Balance(0.5f, 1.f, 1.f);
    Device.m_gamma.Update();
    expected.Balance(0.5f, 1.f, 1.f);
    expected.GenLUT(want);
    EXPECT_EQ(DeviceRamp().red[200], want.red[200]);
    Device.m_gamma.Balance(1.f, 1.f, 1.f);
}
