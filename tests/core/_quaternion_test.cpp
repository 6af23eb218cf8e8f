// Quaternion: normalisation threshold, axis-angle extraction, matrix agreement.
#include "core/_quaternion.h"

#include <gtest/gtest.h>

#include <random>

TEST(quaternion, NormalizeLeavesTinyQuaternionsAlone)
{
    struct Case
    {
        Fquaternion in, expected;
    };
    // The threshold applies to the length, not to single components, and lies near 1e-5: (5e-6, 0,
    // 0, -5e-6) has length about 7.1e-6 and stays as it is, while 2e-5 is scaled up to 1.
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{0, 0, 0, 0.000009f}, {0, 0, 0, 0.000009f}},
        {{0.000005f, 0, 0, -0.000005f}, {0.000005f, 0, 0, -0.000005f}},
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{0, -3, 4, 0}, {0, -0.6f, 0.8f, 0}},
        {{0, 0, 0, 0.00002f}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Fquaternion q = c.in;
        QuaternionNormalize(q);
        EXPECT_TRUE(q.similar(c.expected, 1e-6f)) << c.in.x << " " << c.in.y << " " << c.in.z << " " << c.in.w;
    }
}

TEST(quaternion, ToAxisAngle)
{
    Fquaternion q;
    Fvector3 axis;
    float angle = -1;
    q.rotation(Fvector3{0, 0, 1}, 1.f);
    EXPECT_TRUE(QuaternionToAxisAngle(q, axis, angle));
    EXPECT_NEAR(angle, 1.f, 1e-5f);
    EXPECT_TRUE(axis.similar(Fvector3{0, 0, 1}, 1e-5f));

    q.rotation(Fvector3{0.6f, 0, -0.8f}, 2.5f);
    EXPECT_TRUE(QuaternionToAxisAngle(q, axis, angle));
    EXPECT_NEAR(angle, 2.5f, 1e-5f);
    EXPECT_TRUE(axis.similar(Fvector3{0.6f, 0, -0.8f}, 1e-5f));

    // No rotation (and rotations too small to tell from none) give no axis.
    q.identity();
    EXPECT_FALSE(QuaternionToAxisAngle(q, axis, angle));
    // Both outputs are written even when the call returns false; until then they still held the
    // 2.5 and the tilted axis of the previous case.
    EXPECT_EQ(angle, 0.f);
    EXPECT_EQ(axis, (Fvector3{0, 0, 0}));
    // This stands for a turn of about 2e-6 radians, since x is the sine of half the angle.
    q.set(0.000001f, 0, 0, 1);
    EXPECT_FALSE(QuaternionToAxisAngle(q, axis, angle));
    EXPECT_EQ(angle, 0.f);
}

TEST(quaternion, AgreesWithMatrixRotation)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f), a(-PI, PI);
    for (int n = 0; n < 100; ++n) {
        Fvector3 axis{u(gen), u(gen), u(gen)};
        // Very short draws are skipped, because normalising a vector close to zero would magnify
        // its rounding error, and a zero one has no direction.
        if (axis.square_magnitude() < 0.01f) continue;
        axis.normalize();
        const float angle = a(gen);
        Fquaternion q;
        q.rotation(axis, angle);
        Fmatrix fromQ, direct;
        MatrixFromQuaternion(fromQ, q);
        direct.rotation(axis, angle);
        ASSERT_TRUE(fromQ.similar(direct, 1e-5f)) << n;

        // Back from the matrix: the same rotation (q or -q).
        Fquaternion back;
        back.set(direct);
        // q and -q describe the same rotation, and the matrix can't tell which one it came from. A
        // negative dot product means the opposite sign came back, so it is flipped before
        // comparing components.
        if (back.dot(q) < 0) back.set(-back.x, -back.y, -back.z, -back.w);
        ASSERT_TRUE(back.similar(q, 1e-4f)) << n;
    }
}

TEST(quaternion, ProductComposesRotations)
{
    Fquaternion a, b, ab;
    a.rotation(Fvector3{0, 1, 0}, 0.4f);
    b.rotation(Fvector3{1, 0, 0}, -0.9f);
    ab.mul(a, b);
    Fmatrix ma, mb, mab, expected;
    MatrixFromQuaternion(ma, a);
    MatrixFromQuaternion(mb, b);
    MatrixFromQuaternion(mab, ab);
    // The orders are mirrored: the quaternion product a x b applies its right factor first,
    // whereas the matrix product applies its left factor first.
    expected.mul(mb, ma); // b applies first
    EXPECT_TRUE(mab.similar(expected, 1e-6f));
}

TEST(quaternion, SlerpEndsAndMiddle)
{
    Fquaternion a, b, r;
    a.identity();
    b.rotation(Fvector3{0, 0, 1}, 2.f);
    r.slerp(a, b, 0);
    EXPECT_TRUE(r.similar(a, 1e-6f));
    r.slerp(a, b, 1);
    EXPECT_TRUE(r.similar(b, 1e-6f));
    // Halfway between no turn and 2 radians about z is 1 radian about z.
    r.slerp(a, b, 0.5f);
    Fquaternion half;
    half.rotation(Fvector3{0, 0, 1}, 1.f);
    EXPECT_TRUE(r.similar(half, 1e-6f));
    // The shorter arc: -b is the same rotation.
    Fquaternion nb;
    // The dot product with a is now -cos(1), about -0.54. Unless slerp flips one end when this is
    // negative, it takes the long way round and misses half.
    nb.set(-b.x, -b.y, -b.z, -b.w);
    r.slerp(a, nb, 0.5f);
    EXPECT_TRUE(r.similar(half, 1e-6f));
}

TEST(quaternion, MatrixTranslation)
{
    Fquaternion q;
    q.identity();
    Fmatrix m;
    // An identity quaternion leaves only the translation, so the result must equal a plain
    // translate exactly.
    MatrixFromQuaternion(m, q, Fvector3{1, 2, 3});
    Fmatrix t;
    t.translate(1, 2, 3);
    EXPECT_TRUE(m.similar(t, 0.f));
}
