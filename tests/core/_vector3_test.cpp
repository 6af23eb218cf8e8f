// Three-component vector: random directions, heading/pitch, the basic algebra.
#include "core/_vector2.h"
#include "core/_vector3.h"
#include "core/_vector4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(vector3, SetRandomUnitFollowsTheGeneratorDraws)
{
    // Seed 0 draws 38, then 7719: z = cos(38 pi/32767), a = 7719 x 2 pi/32767.
    CRandom rnd(0);
    Fvector3 v;
    v.SetRandomUnit(rnd);
    EXPECT_FLOAT_EQ(v.x, 0.00032930356f);
    EXPECT_FLOAT_EQ(v.y, 0.0036226772f);
    EXPECT_FLOAT_EQ(v.z, 0.99999338f);
}

TEST(vector3, SetRandomUnitIsUnitLength)
{
    CRandom rnd(12345);
    for (int n = 0; n < 2000; ++n) {
        Fvector3 v;
        v.SetRandomUnit(rnd);
        ASSERT_NEAR(v.magnitude(), 1.f, 1e-5f);
    }
}

// The offset along a random direction reaches tan(angle), so the widest deviation from the
// axis is asin(tan(angle)), a little more than angle itself.
TEST(vector3, SetRandomInConeStaysInsideTheCone)
{
    CRandom rnd(7);
    Fvector3 axis{0.f, 0.6f, 0.8f};
    const float angle = deg2rad(10.f);
    const float widest = std::sqrt(1.f - _sqr(FloatTan(angle))); // cos(asin(tan(angle)))
    float lowest = 1.f;
    for (int n = 0; n < 2000; ++n) {
        Fvector3 v;
        v.SetRandomInCone(rnd, axis, angle);
        ASSERT_NEAR(v.magnitude(), 1.f, 1e-5f);
        ASSERT_GE(v.dot(axis), widest - 1e-6f);
        lowest = _min(lowest, v.dot(axis));
    }
    EXPECT_LT(lowest, FloatCos(angle)); // the draws do pass the nominal angle
    // A zero angle gives the axis itself.
    Fvector3 v;
    v.SetRandomInCone(rnd, axis, 0.f);
    EXPECT_TRUE(v.similar(axis, 1e-6f));
}

// Bit for bit the formula: k = draw x tan(angle) x (1/32767) in that order,
// the tangent computed in double and rounded once (at this angle tan in float
// is one step off), then axis + u k normalised by 1/sqrt(v . v).
TEST(vector3, SetRandomInConeIsTheFormulaBitForBit)
{
    const u32 angleBits = 0x3c45736bu; // about 0.69 degrees
    volatile float held;               // kept from the compiler, which would fold tan exactly
    float angle;
    std::memcpy(&angle, &angleBits, 4);
    held = angle;
    const Fvector3 axis{0.f, 0.6f, 0.8f};
    CRandom rnd(99), model(99);
    for (int n = 0; n < 300; ++n) {
        Fvector3 v;
        v.SetRandomInCone(rnd, axis, held);
        Fvector3 u;
        u.SetRandomUnit(model);
        const float k = float(model.Next()) * float(std::tan(double(angle))) * (1.f / 32767.f);
        Fvector3 e{axis.x + u.x * k, axis.y + u.y * k, axis.z + u.z * k};
        const float inv = 1.f / std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
        e = Fvector3{e.x * inv, e.y * inv, e.z * inv};
        ASSERT_EQ(v.x, e.x) << n;
        ASSERT_EQ(v.y, e.y) << n;
        ASSERT_EQ(v.z, e.z) << n;
    }
}

TEST(vector3, SetFromHeadingPitch)
{
    struct Case
    {
        float h, p;
        Fvector3 expected;
    };
    const Case cases[] = {
        {0.f, 0.f, {0.f, 0.f, 1.f}},       {PI_DIV_2, 0.f, {-1.f, 0.f, 0.f}},
        {-PI_DIV_2, 0.f, {1.f, 0.f, 0.f}}, {0.f, PI_DIV_2, {0.f, 1.f, 0.f}},
        {PI, 0.f, {0.f, 0.f, -1.f}},       {PI_DIV_4, PI_DIV_6, {-0.61237244f, 0.5f, 0.61237244f}},
    };
    for (const Case& c : cases) {
        Fvector3 v;
        v.SetFromHeadingPitch(c.h, c.p);
        EXPECT_TRUE(v.similar(c.expected, 1e-6f)) << c.h << " " << c.p << ": " << v.x << " " << v.y << " " << v.z;
    }
}

TEST(vector3, Algebra)
{
    Fvector3 a{1, 0, 0}, b{0, 1, 0}, r;
    r.crossproduct(a, b);
    EXPECT_EQ(r, (Fvector3{0, 0, 1}));
    r.cross(b, a);
    EXPECT_EQ(r, (Fvector3{0, 0, -1}));

    Fvector3 p{1, 2, 3}, d{0, 0, 2};
    r.mad(p, d, 0.5f);
    EXPECT_EQ(r, (Fvector3{1, 2, 4}));
    EXPECT_EQ(p.dot(Fvector3{2, 2, 2}), 12.f);
    EXPECT_EQ((Fvector3{3, 4, 0}).magnitude(), 5.f);
    EXPECT_EQ(p.distance_to(Fvector3{1, 2, 7}), 4.f);
    r.lerp(Fvector3{0, 0, 0}, Fvector3{2, 4, 8}, 0.25f);
    EXPECT_EQ(r, (Fvector3{0.5f, 1, 2}));
    r.set(1, 5, 3).min(Fvector3{2, 2, 2});
    EXPECT_EQ(r, (Fvector3{1, 2, 2}));
    r.set(1, 5, 3).max(Fvector3{2, 2, 2});
    EXPECT_EQ(r, (Fvector3{2, 5, 3}));

    r.set(0, 3, 4).normalize();
    EXPECT_TRUE(r.similar(Fvector3{0, 0.6f, 0.8f}, 1e-7f));
    r.set(0, 0, 0).normalize_safe();
    EXPECT_EQ(r, (Fvector3{0, 0, 0}));
    EXPECT_TRUE((Fvector3{1, 1, 1}).similar(Fvector3{1.0005f, 1, 0.9995f}));
    EXPECT_FALSE((Fvector3{1, 1, 1}).similar(Fvector3{1.002f, 1, 1}));
}

TEST(vector2, IntAndFloat)
{
    Ivector2 i;
    i.set(3, 4);
    Fvector2 f;
    f.set(i);
    EXPECT_EQ(f.magnitude(), 5.f);
    f.set(1.5f, 2.5f).add(Fvector2{0.5f, 0.5f});
    EXPECT_EQ(f, (Fvector2{2.f, 3.f}));
    i.mul(2);
    EXPECT_EQ(i, (Ivector2{6, 8}));
}

TEST(vector4, Homogenize)
{
    Fvector4 v;
    v.set(2, 4, 6, 2).homogenize();
    EXPECT_EQ(v, (Fvector4{1, 2, 3, 1}));
}
