// Animated texture matrices: the animated mode's product order, the two
// reflection modes, once-per-frame evaluation and the library record.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkStream.h"
#include "render/Matrix.h"

namespace {

// Only the function kind and arg[0] are set. Evaluation is expected to give arg[0] at whatever
// time it is asked, so the speeds and scales in these tests can be multiplied out by hand.
WaveForm Const(float v)
{
    WaveForm w;
    w.F = WaveForm::fCONSTANT;
    w.arg[0] = v;
    return w;
}

// v x m for a 2D texture coordinate (third component 1).
void Apply(const Fmatrix& m, float u, float v, float& ou, float& ov)
{
    // The translation is read from the third row, not the fourth, because the coordinate's third
    // component is 1. With scale (2, 2) and no scroll, (0.75, 0.5) gives (1.5, 1.0).
    ou = u * m._11 + v * m._21 + m._31;
    ov = u * m._12 + v * m._22 + m._32;
}

// CMatrix::Calculate takes its frame number, time and view from the global Device, so the fixture
// saves those three values and puts them back. Without that, one test's clock or view would leak
// into the next.
class TextureMatrix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = Device.m_frame;
        m_time = Device.m_timeGlobal;
        m_view = Device.m_view;
        // A known frame number for every test. It stays at 100 unless a test advances it, so a
        // second Calculate on the same matrix counts as the same frame.
        Device.m_frame = 100;
    }
    void TearDown() override
    {
        Device.m_frame = m_frame;
        Device.m_timeGlobal = m_time;
        Device.m_view = m_view;
    }
    u32 m_frame;
    float m_time;
    Fmatrix m_view;
};

TEST_F(TextureMatrix, AnimatedModeWithoutFlagsIsIdentity)
{
    // tcm is left as constructed, so this also relies on a new CMatrix having no animation flags
    // set.
    CMatrix m;
    m.dwMode = CMatrix::modeTCM;
    Device.m_timeGlobal = 3.f;
    m.Calculate();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m.xform.m[r][c], r == c ? 1.f : 0.f, 1e-6f) << r << "," << c;
}

// The centre translations come first and last in the product (T(-0.5) x T(0.5) x R x S x
// scroll), so they cancel: rotation and scale act about the origin of texture space.
TEST_F(TextureMatrix, AnimatedModeMultipliesRotationScaleAndScrollInOrder)
{
    // Each row gives the flags, the five constant wave values, the time t, an input coordinate (u,
    // v) and the expected result (eu, ev). In "scroll after scale", u is 0.5 x 2 plus a scroll of
    // 0.5 x 1 x 2, which makes 2.0; a scroll not multiplied by the scale would give 1.5. In
    // "rotate then scale", scaling first would give (0, 2) instead of (0, 3).
    const struct
    {
        const char* what;
        u32 tcm;
        float scaleU, scaleV, rotate, scrollU, scrollV, t;
        float u, v, eu, ev;
    } cases[] = {
        {"scale", CMatrix::tcmScale, 2, 2, 0, 0, 0, 1, 0.75f, 0.5f, 1.5f, 1.0f},
        {"scale v only", CMatrix::tcmScale, 1, 3, 0, 0, 0, 1, 0.5f, 0.75f, 0.5f, 2.25f},
        // Scroll by speed x time x scale.
        {"scroll", CMatrix::tcmScroll, 1, 1, 0, 0.5f, 0.25f, 2, 0.1f, 0.2f, 1.1f, 0.7f},
        {"scroll after scale", CMatrix::tcmScroll | CMatrix::tcmScale, 2, 2, 0, 0.5f, 0, 1, 0.5f, 0.5f, 2.0f, 1.0f},
        // Rotation by speed x time: pi/2 after one second at speed pi/2.
        {"rotate", CMatrix::tcmRotate, 1, 1, float(M_PI / 2), 0, 0, 1, 1.0f, 0.5f, -0.5f, 1.0f},
        // Rotation first, then scale: (1, 0) -> (0, 1) -> (0, 3).
        {"rotate then scale", CMatrix::tcmRotate | CMatrix::tcmScale, 2, 3, float(M_PI / 2), 0, 0, 1, 1.0f, 0.f, 0.f,
         3.0f},
    };
    for (const auto& c : cases) {
        // A new matrix for each row is needed: the frame number does not change inside the loop,
        // so a reused one would keep the first row's result.
        CMatrix m;
        m.dwMode = CMatrix::modeTCM;
        m.tcm = c.tcm;
        m.scaleU = Const(c.scaleU);
        m.scaleV = Const(c.scaleV);
        m.rotate = Const(c.rotate);
        m.scrollU = Const(c.scrollU);
        m.scrollV = Const(c.scrollV);
        Device.m_timeGlobal = c.t;
        m.Calculate();
        float u, v;
        Apply(m.xform, c.u, c.v, u, v);
        EXPECT_NEAR(u, c.eu, 1e-5f) << c.what;
        EXPECT_NEAR(v, c.ev, 1e-5f) << c.what;
        // Apply never reads the fourth column, so these two elements are checked on their own.
        EXPECT_NEAR(m.xform._14, 0.f, 1e-6f) << c.what;
        EXPECT_NEAR(m.xform._44, 1.f, 1e-6f) << c.what;
    }
}

TEST_F(TextureMatrix, ReflectionModesFollowTheView)
{
    Fmatrix V;
    // All twelve values of the first three columns differ, so a swapped row and column or a
    // wrongly chosen element shows in the result.
    V.set(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1);
    Device.m_view = V;
    CMatrix s;
    s.dwMode = CMatrix::modeS_refl;
    s.Calculate();
    // Each of the first three rows is the view's first column times 0.5 and its second column
    // times -0.5: row two is 4 x 0.5 = 2 and 5 x -0.5 = -2.5. The last row is the fixed offset
    // 0.5, so components from -1 to 1 land in 0 to 1, with v flipped. The view's third column and
    // its translation must not appear.
    const float expected[4][4] = {{0.5f, -1.f, 0, 0}, {2.f, -2.5f, 0, 0}, {3.5f, -4.f, 0, 0}, {0.5f, 0.5f, 0, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(s.xform.m[r][c], expected[r][c]) << r << "," << c;

    // Cube: the inverse of the view's rotation (a rotation about Y here).
    Fmatrix R;
    R.identity();
    R._11 = 0;
    R._13 = -1;
    R._31 = 1;
    R._33 = 0;
    // A translation is given so that the zero checks on _41 and _43 prove it is dropped. For a
    // pure rotation the inverse is the transpose, so _13 and _31 change places: -1 and 1 become 1
    // and -1.
    R._41 = 5;
    R._42 = 6;
    R._43 = 7;
    Device.m_view = R;
    CMatrix c;
    c.dwMode = CMatrix::modeC_refl;
    c.Calculate();
    EXPECT_NEAR(c.xform._13, 1.f, 1e-6f);
    EXPECT_NEAR(c.xform._31, -1.f, 1e-6f);
    EXPECT_NEAR(c.xform._41, 0.f, 1e-6f);
    EXPECT_NEAR(c.xform._43, 0.f, 1e-6f);
}

TEST_F(TextureMatrix, CalculatesOncePerFrameAndModeZeroStaysZero)
{
    // No mode is set, and the result must be all zeros, including the diagonal, rather than an
    // identity.
    CMatrix zero;
    zero.Calculate();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(zero.xform.m[r][c], 0.f);

    CMatrix m;
    m.dwMode = CMatrix::modeTCM;
    m.tcm = CMatrix::tcmScroll;
    m.scrollU = Const(1);
    Device.m_timeGlobal = 0.25f;
    m.Calculate();
    EXPECT_NEAR(m.xform._31, 0.25f, 1e-6f);
    // The time moves but the frame number does not, so the second call must keep 0.25. Once the
    // frame advances, the same time gives 1 x 0.5 = 0.5.
    Device.m_timeGlobal = 0.5f;
    m.Calculate();
    EXPECT_NEAR(m.xform._31, 0.25f, 1e-6f);
    Device.m_frame++;
    m.Calculate();
    EXPECT_NEAR(m.xform._31, 0.5f, 1e-6f);
}

TEST_F(TextureMatrix, RecordIs108BytesAndRoundTrips)
{
    CMatrix a;
    a.dwMode = 1;
    a.tcm = 5;
    // Five different values, so that fields saved and loaded in different orders would not compare
    // equal.
    a.scaleU = Const(1);
    a.scaleV = Const(2);
    a.rotate = Const(3);
    a.scrollU = Const(4);
    a.scrollV = Const(5);
    CMemoryWriter w;
    a.Save(&w);
    ASSERT_EQ(w.size(), 108u);
    IReader r(w.pointer(), w.size());
    CMatrix b;
    b.Load(&r);
    EXPECT_EQ(b.dwMode, 1u);
    EXPECT_EQ(b.tcm, 5u);
    EXPECT_EQ(b.scrollV.arg[0], 5.f);
    EXPECT_EQ(b.scaleU.arg[0], 1.f);
    EXPECT_TRUE(a.Similar(b));
    // 5 and 4 differ in one flag bit, which is enough to make the records dissimilar.
    b.tcm = 4;
    EXPECT_FALSE(a.Similar(b));
    Fmatrix t;
    // t has been given no values before the call, so tc_trans has to fill the diagonal as well as
    // the offsets.
    CMatrix::tc_trans(t, 0.3f, 0.7f);
    EXPECT_EQ(t._31, 0.3f);
    EXPECT_EQ(t._32, 0.7f);
    EXPECT_EQ(t._11, 1.f);
    EXPECT_EQ(t._33, 1.f);
}

} // namespace
