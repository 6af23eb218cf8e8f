// The D3DX matrix and plane helpers: inverse, transpose (also in place),
// plane normalisation (a zero normal included) and plane transformation by
// the inverse transpose of a point transform.
#include "platform/d3d9/d3dx9.h"
#include <gtest/gtest.h>

namespace {

// The helpers are checked against values worked out by hand, first with a separate output and then
// with the output being the input, where writing before everything is read would spoil the result.
// Their return value is checked too: the output pointer on success, null when a required pointer
// is missing. This matrix serves the transpose test, as every entry names its own place: row 2,
// column 3 holds 23.
D3DXMATRIX Numbered()
{
    D3DXMATRIX m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = float(10 * r + c);
    return m;
}

TEST(D3DXMath, TransposeSwapsRowsAndColumnsAlsoInPlace)
{
    const D3DXMATRIX m = Numbered();
    D3DXMATRIX t;
    EXPECT_EQ(D3DXMatrixTranspose(&t, &m), &t);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t.m[r][c], float(10 * c + r));
    D3DXMATRIX same = m;
    D3DXMatrixTranspose(&same, &same);
    // The member names count from 1, so _12 is m[0][1] and now holds the old m[1][0]. Likewise _43
    // takes the 23 from row 2, column 3.
    EXPECT_EQ(same._12, 10.f);
    EXPECT_EQ(same._21, 1.f);
    EXPECT_EQ(same._43, 23.f);
    EXPECT_EQ(D3DXMatrixTranspose(nullptr, &m), nullptr);
}

struct PlaneCase
{
    const char* what;
    D3DXPLANE in, out;
};

TEST(D3DXMath, NormaliseScalesAllFourByTheNormalsLength)
{
    // The length comes from a, b and c only, but d is divided by it as well: (3, 0, 4) has length
    // 5, so 10 becomes 2. A zero normal has no length to divide by, and its d of 7 must become 0
    // too.
    const PlaneCase cases[] = {
        {"length 2", {0, 2, 0, -4}, {0, 1, 0, -2}},
        {"3-4-0", {3, 0, 4, 10}, {0.6f, 0, 0.8f, 2}},
        {"already unit", {0, 0, -1, 5}, {0, 0, -1, 5}},
        {"zero normal gives the zero plane", {0, 0, 0, 7}, {0, 0, 0, 0}},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXPLANE p;
        EXPECT_EQ(D3DXPlaneNormalize(&p, &c.in), &p);
        EXPECT_NEAR(p.a, c.out.a, 1e-6f);
        EXPECT_NEAR(p.b, c.out.b, 1e-6f);
        EXPECT_NEAR(p.c, c.out.c, 1e-6f);
        EXPECT_NEAR(p.d, c.out.d, 1e-6f);
    }
    D3DXPLANE p = {0, 4, 0, 8};
    // The length must be taken once, before b is overwritten. Measured again afterwards it would
    // be 1, and d would stay 8.
    D3DXPlaneNormalize(&p, &p);
    EXPECT_EQ(p.d, 2.f) << "in place";
}

TEST(D3DXMath, APlaneTransformedByTheInverseTransposeHoldsTheTransformedPoints)
{
    // Points: scale x by 2, then move by (1, -3, 5).
    D3DXMATRIX M;
    // Writes all 16 entries, because M starts without values.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            M.m[r][c] = r == c ? 1.f : 0.f;
    M._11 = 2;
    M._41 = 1, M._42 = -3, M._43 = 5;
    D3DXMATRIX inv, it;
    // The null argument is the optional place for the determinant, which is 2 here, so an inverse
    // exists.
    ASSERT_NE(D3DXMatrixInverse(&inv, nullptr, &M), nullptr);
    // The inverse carries (-0.5, 3, -5) in its fourth row. Transposing moves that to the fourth
    // column, where it feeds the plane's d.
    D3DXMatrixTranspose(&it, &inv);

    // The plane x + y = 2 holds (1, 1, 0) and (2, 0, 7); their images are (3, -2, 5) and (5, -3, 12).
    const D3DXPLANE plane = {1, 1, 0, -2};
    D3DXPLANE out;
    EXPECT_EQ(D3DXPlaneTransform(&out, &plane, &it), &out);
    const float images[2][3] = {{3, -2, 5}, {5, -3, 12}};
    // For the first image: 0.5 x 3 - 2 + 0.5 = 0.
    for (const float* q : images)
        EXPECT_NEAR(out.a * q[0] + out.b * q[1] + out.c * q[2] + out.d, 0.f, 1e-5f);
    // Row vector times matrix: (1, 1, 0, -2) x it = (0.5, 1, 0, -2 - 0.5 + 3).
    EXPECT_NEAR(out.a, 0.5f, 1e-6f);
    EXPECT_NEAR(out.b, 1.f, 1e-6f);
    EXPECT_NEAR(out.c, 0.f, 1e-6f);
    EXPECT_NEAR(out.d, 0.5f, 1e-6f);

    D3DXPLANE same = plane;
    // d depends on the original a, b and c, so an in-place call must not lose them before d is
    // worked out.
    D3DXPlaneTransform(&same, &same, &it);
    EXPECT_NEAR(same.d, 0.5f, 1e-6f) << "in place";
    EXPECT_EQ(D3DXPlaneTransform(&out, nullptr, &it), nullptr);
}

TEST(D3DXMath, PlaneRecordIsFourFloats)
{
    // Four floats without padding, so a plane can be handed over as a plain run of 16 bytes.
    EXPECT_EQ(sizeof(D3DXPLANE), 16u);
}

} // namespace
