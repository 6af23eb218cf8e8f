// 4 x 4 matrix: rotations against hand-computed rows, affine inversion,
// view and projection builders, products and transforms.
#include "core/_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {
// Takes only the 3 x 3 part and fills in a zero translation and the last column 0, 0, 0, 1, so the
// result is affine.
Fmatrix Rows(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32, float a33)
{
    Fmatrix m;
    m.set(a11, a12, a13, 0, a21, a22, a23, 0, a31, a32, a33, 0, 0, 0, 0, 1);
    return m;
}

::testing::AssertionResult Near(const Fmatrix& a, const Fmatrix& b, float eps)
{
    // The comparison is written as a negated <= so that a NaN element fails too; a plain > would
    // let it pass. An eps of 0 demands equal values.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::abs(a.m[r][c] - b.m[r][c]) <= eps))
                return ::testing::AssertionFailure()
                       << "element _" << r + 1 << c + 1 << ": " << a.m[r][c] << " vs " << b.m[r][c];
    return ::testing::AssertionSuccess();
}

// A random affine matrix: rotation from three angles, scale 0.5..2 per axis, translation.
Fmatrix RandomAffine(std::mt19937& gen)
{
    // Scales start at 0.5, so the determinant is never below about 0.125 and the inversion tests
    // can't draw a singular matrix.
    std::uniform_real_distribution<float> angle(-PI, PI), scale(0.5f, 2.f), pos(-100.f, 100.f);
    Fmatrix r, s, m;
    // C++ leaves the order in which these three draws are evaluated open, so one seed can give
    // different matrices on different compilers. Tests should rely only on properties that hold
    // for any draw.
    r.SetRotationAngles(angle(gen), angle(gen), angle(gen));
    s.scale(scale(gen), scale(gen), scale(gen));
    // The left factor applies first: scale along the axes, then turn. The translation goes in
    // last, so it is neither scaled nor turned.
    m.mul_43(s, r);
    m.translate_over(Fvector3{pos(gen), pos(gen), pos(gen)});
    return m;
}
} // namespace

TEST(matrix, IdentityIsShared)
{
    Fmatrix m;
    m.identity();
    EXPECT_TRUE(Near(m, Fidentity, 0.f));
}

TEST(matrix, AxisRotationsHaveTheirRows)
{
    // The expected rows use the same FloatCos and FloatSin values as the calls under test, which
    // is what makes a tolerance of 0 reasonable below.
    const float a = 0.5f, c = FloatCos(a), s = FloatSin(a);
    Fmatrix m;
    m.SetRotationY(a);
    EXPECT_TRUE(Near(m, Rows(c, 0, -s, 0, 1, 0, s, 0, c), 0.f));
    m.SetRotationZ(a);
    EXPECT_TRUE(Near(m, Rows(c, s, 0, -s, c, 0, 0, 0, 1), 0.f));
    m.SetRotationX(a);
    EXPECT_TRUE(Near(m, Rows(1, 0, 0, 0, c, s, 0, -s, c), 0.f));

    // A quarter turn about y takes +x to -z; about z it takes +x to +y.
    Fvector3 v;
    // Points are row vectors, so the image of +x is simply the first row: (c, 0, -s) becomes (0,
    // 0, -1) at a quarter turn.
    m.SetRotationY(PI_DIV_2);
    m.transform_dir(v, Fvector3{1, 0, 0});
    EXPECT_TRUE(v.similar(Fvector3{0, 0, -1}, 1e-6f));
    m.SetRotationZ(PI_DIV_2);
    m.transform_dir(v, Fvector3{1, 0, 0});
    EXPECT_TRUE(v.similar(Fvector3{0, 1, 0}, 1e-6f));
}

TEST(matrix, RotationAnglesHandComputed)
{
    // Rows from the angle formula with x, y, z = 0.1, 0.2, 0.3 (each negated first).
    Fmatrix m;
    // The third row is the easiest to check by hand: (cos 0.1 sin 0.2, -sin 0.1, cos 0.1 cos 0.2)
    // is about (0.19768, -0.09983, 0.97517).
    m.SetRotationAngles(0.1f, 0.2f, 0.3f);
    EXPECT_TRUE(Near(m,
                     Rows(0.94215466f, 0.29404384f, -0.16088136f, -0.27068149f, 0.95056379f, 0.15218417f, 0.19767681f,
                          -0.09983342f, 0.97517033f),
                     1e-6f));
    Fmatrix v;
    v.SetRotationAngles(Fvector3{0.1f, 0.2f, 0.3f});
    EXPECT_TRUE(Near(m, v, 0.f));
}

TEST(matrix, RotationAnglesIsZThenXThenY)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> angle(-PI, PI);
    for (int n = 0; n < 100; ++n) {
        const float x = angle(gen), y = angle(gen), z = angle(gen);
        Fmatrix m, rx, ry, rz, t;
        m.SetRotationAngles(x, y, z);
        rx.SetRotationX(x);
        ry.SetRotationY(y);
        rz.SetRotationZ(z);
        // mul puts rz before rx and mulB_44 appends ry, so a row vector meets z, x and y in that
        // order. Any other order gives a different matrix for general angles.
        t.mul(rz, rx).mulB_44(ry);
        ASSERT_TRUE(Near(m, t, 2e-6f)) << x << " " << y << " " << z;
    }
}

TEST(matrix, InvertAffineTimesSourceIsIdentity)
{
    std::mt19937 gen(42);
    for (int n = 0; n < 200; ++n) {
        const Fmatrix m = RandomAffine(gen);
        Fmatrix inv, p;
        inv.InvertAffine(m);
        // The last column is compared exactly, because the 43 products and transform_tiny are
        // meant for matrices whose last column is 0, 0, 0, 1.
        EXPECT_EQ(inv._14, 0.f);
        EXPECT_EQ(inv._24, 0.f);
        EXPECT_EQ(inv._34, 0.f);
        EXPECT_EQ(inv._44, 1.f);
        // Both orders are checked. The tolerance is looser than for pure rotations because
        // translations of up to 100 per axis carry larger float rounding errors.
        p.mul(m, inv);
        ASSERT_TRUE(Near(p, Fidentity, 1e-4f)) << n;
        p.mul(inv, m);
        ASSERT_TRUE(Near(p, Fidentity, 1e-4f)) << n;

        Fmatrix checked;
        ASSERT_TRUE(checked.InvertAffineChecked(m));
        // The checked variant may differ only in its singularity test, so for an invertible matrix
        // its elements must equal those of the unchecked one.
        ASSERT_TRUE(Near(checked, inv, 0.f));

        // In place gives the same result.
        Fmatrix self = m;
        // Source and destination are the same object here, so an implementation must not overwrite
        // an element that it still has to read.
        self.InvertAffine(self);
        ASSERT_TRUE(Near(self, inv, 0.f));
    }
}

TEST(matrix, InvertAffineTranslation)
{
    Fmatrix m, inv;
    m.translate(1, 2, 3);
    inv.InvertAffine(m);
    EXPECT_TRUE(Near(inv, Fmatrix().translate(-1, -2, -3), 0.f));
    // This maps x to 2x + 2, so the inverse is x/2 - 1; y and z work the same way with 4 and 8.
    // Powers of two divide without rounding, hence the tolerance of 0.
    m.scale(2, 4, 8).translate_over(Fvector3{2, 4, 8});
    inv.InvertAffine(m);
    Fmatrix expected;
    expected.scale(0.5f, 0.25f, 0.125f).translate_over(Fvector3{-1, -1, -1});
    EXPECT_TRUE(Near(inv, expected, 0.f));
}

TEST(matrix, InvertAffineCheckedRejectsSingular)
{
    struct Case
    {
        const char* name;
        Fmatrix m;
        bool ok;
    };
    // The test is on the size of the determinant, not its sign, so the mirror with -1 passes. The
    // smallest normal float is about 1.18e-38: 1e-39 falls below it and is refused, while 2e-38
    // lies above it and is accepted.
    const Case cases[] = {
        {"zero row 1", Rows(0, 0, 0, 0, 1, 0, 0, 0, 1), false},
        {"zero row 2", Rows(1, 0, 0, 0, 0, 0, 0, 0, 1), false},
        {"zero row 3", Rows(1, 0, 0, 0, 1, 0, 0, 0, 0), false},
        {"equal rows", Rows(1, 2, 3, 1, 2, 3, 0, 0, 1), false},
        {"determinant 1e-39", Rows(1e-13f, 0, 0, 0, 1e-13f, 0, 0, 0, 1e-13f), false},
        {"determinant 2e-38", Rows(2e-38f, 0, 0, 0, 1, 0, 0, 0, 1), true},
        // The threshold is the smallest normal float, and a determinant equal to it is singular.
        {"determinant the smallest normal", Rows(std::numeric_limits<float>::min(), 0, 0, 0, 1, 0, 0, 0, 1), false},
        {"determinant just above it",
         Rows(std::nextafter(std::numeric_limits<float>::min(), 1.f), 0, 0, 0, 1, 0, 0, 0, 1), true},
        {"negative determinant", Rows(-1, 0, 0, 0, 1, 0, 0, 0, 1), true},
    };
    for (const Case& c : cases) {
        Fmatrix out;
        // A recognisable translation goes in first, so that a refused inversion which still wrote
        // to its output would show up in the comparison with before.
        out.translate(7, 8, 9);
        const Fmatrix before = out;
        EXPECT_EQ(out.InvertAffineChecked(c.m), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(Near(out, before, 0.f)) << c.name;
        }
    }
}

// mulA_43 puts the argument first (A x this), mulB_43 last (this x B), as
// mulA_44 and mulB_44 do: with a move and a turn, which goes first decides
// where a point lands.
TEST(matrix, MulAPutsTheArgumentFirstAndMulBLast)
{
    Fmatrix move, turn;
    move.translate(1, 2, 3);
    turn.SetRotationY(PI_DIV_2); // (x, y, z) -> (z, y, -x)
    struct Case
    {
        const char* name;
        const Fmatrix* start;
        bool argFirst; // mulA (argument first) or mulB (argument last)
        const Fmatrix* arg;
        Fvector3 origin; // where the origin lands
    };
    // Move first takes the origin to (1, 2, 3), which the turn sends to (3, 2, -1). Turn first
    // leaves the origin where it is, so the move alone puts it at (1, 2, 3).
    const Case cases[] = {
        {"turn.mulA(move): move, then turn", &turn, true, &move, {3, 2, -1}},
        {"move.mulB(turn): move, then turn", &move, false, &turn, {3, 2, -1}},
        {"move.mulA(turn): turn, then move", &move, true, &turn, {1, 2, 3}},
        {"turn.mulB(move): turn, then move", &turn, false, &move, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        // The mulA and mulB calls change the matrix they are called on, so each works on a copy;
        // move and turn are shared by all the rows.
        Fmatrix m43 = *c.start, m44 = *c.start;
        if (c.argFirst) {
            m43.mulA_43(*c.arg);
            m44.mulA_44(*c.arg);
        } else {
            m43.mulB_43(*c.arg);
            m44.mulB_44(*c.arg);
        }
        Fvector3 p;
        m43.transform_tiny(p, Fvector3{0, 0, 0});
        EXPECT_TRUE(p.similar(c.origin, 1e-6f)) << c.name << " (43): " << p.x << " " << p.y << " " << p.z;
        m44.transform_tiny(p, Fvector3{0, 0, 0});
        EXPECT_TRUE(p.similar(c.origin, 1e-6f)) << c.name << " (44): " << p.x << " " << p.y << " " << p.z;
        // A direction only turns.
        m43.transform_dir(p, Fvector3{1, 0, 0});
        // The expected value is the same for every row, since the translation has no effect on a
        // direction and the turn takes +x to -z in either order.
        EXPECT_TRUE(p.similar(Fvector3{0, 0, -1}, 1e-6f)) << c.name;
    }
}

TEST(matrix, ViewFromDirection)
{
    Fmatrix v;
    // Looking along +z with +y up is the unrotated view, so only the negated camera position
    // remains.
    v.SetViewFromDirection(Fvector3{1, 2, 3}, Fvector3{0, 0, 1}, Fvector3{0, 1, 0});
    EXPECT_TRUE(Near(v, Fmatrix().translate(-1, -2, -3), 0.f));

    // Looking along +x: +x is forward, -z is to the right, a tilted up hint is straightened.
    v.SetViewFromDirection(Fvector3{0, 0, 0}, Fvector3{1, 0, 0}, Fvector3{0.5f, 1, 0});
    // Right, up and forward are the columns: (0, 0, -1), (0, 1, 0) and (1, 0, 0). The hint (0.5,
    // 1, 0) loses its 0.5 along the direction and becomes (0, 1, 0).
    EXPECT_TRUE(Near(v, Rows(0, 0, 1, 0, 1, 0, -1, 0, 0), 1e-6f));

    Fvector3 p;
    v.SetViewFromDirection(Fvector3{5, 5, 5}, Fvector3{0, -1, 0}, Fvector3{0, 0, 1});
    v.transform_tiny(p, Fvector3{5, 5, 5});
    EXPECT_TRUE(p.similar(Fvector3{0, 0, 0}, 1e-6f));
    v.transform_tiny(p, Fvector3{5, 3, 6});
    EXPECT_TRUE(p.similar(Fvector3{0, 1, 2}, 1e-6f)); // one along the up hint, two ahead
}

TEST(matrix, ViewLookAtIsViewFromNormalisedDirection)
{
    Fmatrix a, b;
    // The target is (3, 4, 0) away from the eye, a length of 5, which gives the unit direction
    // (0.6, 0.8, 0) used for the second matrix.
    a.SetViewLookAt(Fvector3{1, 1, 1}, Fvector3{4, 5, 1}, Fvector3{0, 0, 1});
    b.SetViewFromDirection(Fvector3{1, 1, 1}, Fvector3{0.6f, 0.8f, 0}, Fvector3{0, 0, 1});
    EXPECT_TRUE(Near(a, b, 1e-6f));

    // Its affine inverse is the camera placement: rows right, up, direction, position.
    Fmatrix cam;
    // The rotation part is orthonormal, so inverting it transposes it: the view's columns become
    // the rows i, j and k, and c recovers the eye position.
    cam.InvertAffine(a);
    EXPECT_TRUE(cam.k.similar(Fvector3{0.6f, 0.8f, 0}, 1e-6f));
    EXPECT_TRUE(cam.j.similar(Fvector3{0, 0, 1}, 1e-6f));
    EXPECT_TRUE(cam.c.similar(Fvector3{1, 1, 1}, 1e-5f));
}

TEST(matrix, ViewLookAtWithParallelUpIsDegenerate)
{
    Fmatrix v;
    // The hint must not be parallel to the view direction. Here, taking out its part along +y
    // leaves nothing to normalise, and the NaN appears in the second column, which holds up.
    v.SetViewLookAt(Fvector3{0, 0, 0}, Fvector3{0, 5, 0}, Fvector3{0, 1, 0});
    EXPECT_TRUE(std::isnan(v._12)); // the orthogonalised up vector is zero
}

TEST(matrix, ProjectionMapsNearAndFarToZeroAndOne)
{
    Fmatrix p;
    // Half of the 90-degree view has a tangent of 1, so _22 is 1 and _11 is the 0.75 aspect
    // factor. _33 is far / (far - near) = 101 / 100, and _43 is -near times that.
    p.build_projection(PI_DIV_2, 0.75f, 1.f, 101.f);
    EXPECT_FLOAT_EQ(p._11, 0.75f);
    EXPECT_FLOAT_EQ(p._22, 1.f);
    EXPECT_FLOAT_EQ(p._33, 1.01f);
    EXPECT_FLOAT_EQ(p._43, -1.01f);
    EXPECT_EQ(p._34, 1.f);
    EXPECT_EQ(p._44, 0.f);
    Fvector3 s;
    // _34 copies view depth into w for the divide: depth 1 gives (1.01 - 1.01) / 1 = 0, and depth
    // 101 gives (102.01 - 1.01) / 101 = 1.
    p.transform(s, Fvector3{0, 0, 1});
    EXPECT_NEAR(s.z, 0.f, 1e-6f);
    p.transform(s, Fvector3{0, 0, 101});
    EXPECT_NEAR(s.z, 1.f, 1e-6f);
    p.transform(s, Fvector3{10, 10, 10}); // on the top edge of a 90-degree view
    EXPECT_NEAR(s.y, 1.f, 1e-6f);
    EXPECT_NEAR(s.x, 0.75f, 1e-6f);

    Fmatrix o;
    // For a 4 by 2 view with depth 0 to 10, x = 2 is the right edge, y = -1 the bottom edge and z
    // = 5 half the depth.
    o.build_projection_ortho(4, 2, 0, 10);
    o.transform(s, Fvector3{2, -1, 5});
    EXPECT_TRUE(s.similar(Fvector3{1, -1, 0.5f}, 1e-6f));
}

TEST(matrix, ProductsAndTransforms)
{
    std::mt19937 gen(9);
    for (int n = 0; n < 50; ++n) {
        const Fmatrix a = RandomAffine(gen), b = RandomAffine(gen);
        Fmatrix full, tiny;
        full.mul(a, b);
        tiny.mul_43(a, b);
        // mul_43 can stand in for the full product only because both factors are affine.
        ASSERT_TRUE(Near(full, tiny, 1e-3f));
        // (p x A) x B == p x (A x B)
        const Fvector3 p{1, -2, 3};
        Fvector3 q1, q2;
        a.transform_tiny(q1, p);
        // The one-argument form transforms the point in place, so q1 now holds p taken through a
        // and then b.
        b.transform_tiny(q1);
        full.transform_tiny(q2, p);
        ASSERT_TRUE(q1.similar(q2, 1e-2f));
        Fmatrix inv;
        ASSERT_TRUE(inv.invert_44(full));
        Fmatrix id;
        id.mul(full, inv);
        ASSERT_TRUE(Near(id, Fidentity, 1e-4f));
    }

    Fmatrix t;
    t.translate(1, 2, 3);
    Fvector3 v;
    // A direction ignores the translation row, a point adds it, and the four-component result also
    // keeps w, which stays 1 for an affine matrix.
    t.transform_dir(v, Fvector3{1, 1, 1});
    EXPECT_EQ(v, (Fvector3{1, 1, 1}));
    t.transform_tiny(v, Fvector3{1, 1, 1});
    EXPECT_EQ(v, (Fvector3{2, 3, 4}));
    Fvector4 h;
    t.transform(h, Fvector3{1, 1, 1});
    EXPECT_EQ(h, (Fvector4{2, 3, 4, 1}));

    Fmatrix r;
    r.rotation(Fvector3{0, 0, 1}, 0.7f);
    Fmatrix z;
    z.SetRotationZ(0.7f);
    EXPECT_TRUE(Near(r, z, 1e-6f));
    // transpose works in place, hence the copy of r. For a pure rotation the transpose is the
    // inverse, so the product must be the identity.
    EXPECT_TRUE(Near(Fmatrix(r).transpose().mulB_44(r), Fidentity, 1e-6f));
}
