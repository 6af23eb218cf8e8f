// Scalar helpers: strict tolerance test, bit counts, double-rounded trig.
#include "core/zkFloat.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(zkFloat, NearlyEqualIsStrict)
{
    struct Case
    {
        float a, b, eps;
        bool expected;
    };
    const Case cases[] = {
        {1.f, 1.25f, 0.5f, true}, {1.f, 1.5f, 0.5f, false}, // exactly eps apart is not near
        {0.f, 0.f, 0.f, false},   {-2.f, -2.f, 1e-6f, true}, {3.f, -3.f, 6.5f, true},
        {1e-6f, 0.f, EPS, true},  {2e-5f, 0.f, EPS, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatNearlyEqual(c.a, c.b, c.eps), c.expected) << c.a << " " << c.b << " " << c.eps;
}

TEST(zkFloat, BitCount64CountsBothHalves)
{
    struct Case
    {
        u32 lo, hi, expected;
    };
    const Case cases[] = {{0, 0, 0},
                          {1, 0, 1},
                          {0, 0x80000000u, 1},
                          {0xffffffffu, 0xffffffffu, 64},
                          {0x0000F0F0u, 3, 10},
                          {0x80000001u, 0x80000001u, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(BitCount64(c.lo, c.hi), c.expected) << std::hex << c.lo << " " << c.hi;
}

TEST(zkFloat, TrigIsRoundedFromDouble)
{
    // The float nearest pi lies just above pi, so its sine is a tiny negative number.
    EXPECT_FLOAT_EQ(FloatSin(PI), -8.742278e-8f);
    EXPECT_EQ(FloatCos(0.f), 1.f);
    EXPECT_EQ(FloatSin(0.f), 0.f);
    EXPECT_FLOAT_EQ(FloatCos(PI_DIV_3), 0.5f);
    EXPECT_FLOAT_EQ(FloatTan(PI_DIV_4), 1.f);

    // Arguments where the float functions miss the nearest float by one step:
    // only the double computation, rounded once, gives these bits.
    struct Case
    {
        const char* name;
        float (*f)(float);
        u32 x, expected, floatResult;
    };
    const Case cases[] = {
        {"sin", FloatSin, 0x3c05d0b9u, 0x3c05d057u, 0x3c05d058u},
        {"cos", FloatCos, 0x3cd02658u, 0x3f7fead8u, 0x3f7fead9u},
        {"tan", FloatTan, 0x3c45736bu, 0x3c4575ddu, 0x3c4575deu},
    };
    for (const Case& c : cases) {
        volatile float x; // kept from the compiler, which would fold the call exactly
        float given;
        std::memcpy(&given, &c.x, 4);
        x = given;
        const float r = c.f(x);
        u32 bits;
        std::memcpy(&bits, &r, 4);
        EXPECT_EQ(bits, c.expected) << c.name << std::hex << " of 0x" << c.x << ": 0x" << bits
                                    << (bits == c.floatResult ? " (computed in float)" : "");
    }
}

TEST(zkFloat, ScalarHelpers)
{
    EXPECT_EQ(FloatAbs(-2.5f), 2.5f);
    EXPECT_EQ(FloatSqrt(16.f), 4.f);
    EXPECT_EQ(FloatFloor(-1.5f), -2.f);
    EXPECT_EQ(FloatFloor(1.5f), 1.f);
    EXPECT_FLOAT_EQ(FloatExp(1.f), 2.7182817f);
    EXPECT_FLOAT_EQ(deg2rad(180.f), PI);
    EXPECT_FLOAT_EQ(rad2deg(PI_DIV_2), 90.f);
    EXPECT_EQ(_min(3, 4), 3);
    EXPECT_EQ(_max(3.f, 4.f), 4.f);

    float v = 5.f;
    clamp(v, 0.f, 1.f);
    EXPECT_EQ(v, 1.f);
    v = -5.f;
    clamp(v, 0.f, 1.f);
    EXPECT_EQ(v, 0.f);
    EXPECT_EQ(clampr(7, 1, 9), 7);
}
