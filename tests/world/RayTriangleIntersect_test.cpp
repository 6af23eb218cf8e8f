// The ray/triangle test: hits and misses with and without back-face culling,
// parallel and nearly parallel rays, points on the edges and corners, and the
// barycentric coordinates and range it reports.
#include <gtest/gtest.h>

#include "world/zk_area.h"

namespace {

// One row of the table. On a miss only the hit flag is compared, so the zeros given for u, v and
// range in those rows are placeholders.
struct RayCase
{
    // Printed when a check fails, to tell which row it was.
    const char* what;
    float scale; // the triangle (0,0,0), (s,0,0), (0,s,0); its normal points to +z
    Fvector3 start;
    Fvector3 dir;
    // When true, a ray that meets the triangle from the side its normal points away from must
    // miss.
    bool cull;
    BOOL hit;
    float u, v, range; // when hit
};

// For this triangle the determinant is -dir.z * scale * scale: a ray along -z gives 1 at scale 1
// and 16 at scale 4, and dir.z = -5e-6 gives 5e-6. It is positive for front hits and negative for
// back hits. The nearly parallel rows hold the cut-off between 5e-6 and 2e-5 in size. The row with
// a negative range shows that the function does not reject triangles behind the start, so callers
// must check the sign.
const RayCase kCases[] = {
    {"front face, culling", 1, {0.25f, 0.25f, 5}, {0, 0, -1}, true, TRUE, 0.25f, 0.25f, 5},
    {"front face, no culling", 1, {0.25f, 0.25f, 5}, {0, 0, -1}, false, TRUE, 0.25f, 0.25f, 5},
    {"back face, culling", 1, {0.25f, 0.25f, -5}, {0, 0, 1}, true, FALSE, 0, 0, 0},
    {"back face, no culling", 1, {0.25f, 0.5f, -5}, {0, 0, 1}, false, TRUE, 0.25f, 0.5f, 5},
    {"corner weights follow corners 1 and 2", 1, {0.6f, 0.1f, 2}, {0, 0, -1}, true, TRUE, 0.6f, 0.1f, 2},
    {"large triangle: u, v, t divided by the determinant", 4, {1, 2, 3}, {0, 0, -1}, true, TRUE, 0.25f, 0.5f, 3},
    {"large triangle, no culling", 4, {1, 2, -3}, {0, 0, 1}, false, TRUE, 0.25f, 0.5f, 3},
    {"large triangle, beyond corner 1 in determinant units", 4, {4.5f, 0.1f, 3}, {0, 0, -1}, true, FALSE, 0, 0, 0},
    {"parallel in the plane, culling", 1, {-1, 0.25f, 0}, {1, 0, 0}, true, FALSE, 0, 0, 0},
    {"parallel in the plane, no culling", 1, {-1, 0.25f, 0}, {1, 0, 0}, false, FALSE, 0, 0, 0},
    {"parallel above the plane, no culling", 1, {-1, 0.25f, 1}, {1, 0, 0}, false, FALSE, 0, 0, 0},
    {"determinant 5e-6 is too small, culling", 1, {-0.75f, 0.25f, 5e-6f}, {1, 0, -5e-6f}, true, FALSE, 0, 0, 0},
    {"determinant -5e-6 is too small, no culling", 1, {-0.75f, 0.25f, -5e-6f}, {1, 0, 5e-6f}, false, FALSE, 0, 0, 0},
    {"determinant 2e-5 is enough, culling", 1, {-0.75f, 0.25f, 2e-5f}, {1, 0, -2e-5f}, true, TRUE, 0.25f, 0.25f, 1},
    {"determinant -2e-5 is enough, no culling",
     1,
     {-0.75f, 0.25f, -2e-5f},
     {1, 0, 2e-5f},
     false,
     TRUE,
     0.25f,
     0.25f,
     1},
    {"on the edge u = 0", 1, {0, 0.5f, 1}, {0, 0, -1}, true, TRUE, 0, 0.5f, 1},
    {"on the edge u = 0, no culling", 1, {0, 0.25f, -1}, {0, 0, 1}, false, TRUE, 0, 0.25f, 1},
    {"on the edge v = 0, culling", 1, {0.25f, 0, 1}, {0, 0, -1}, true, TRUE, 0.25f, 0, 1},
    {"on the edge v = 0", 1, {0.5f, 0, 1}, {0, 0, -1}, false, TRUE, 0.5f, 0, 1},
    {"on the edge u + v = 1", 1, {0.5f, 0.5f, 1}, {0, 0, -1}, true, TRUE, 0.5f, 0.5f, 1},
    {"on the edge u + v = 1, no culling", 1, {0.5f, 0.5f, 1}, {0, 0, -1}, false, TRUE, 0.5f, 0.5f, 1},
    {"corner 0", 1, {0, 0, 1}, {0, 0, -1}, true, TRUE, 0, 0, 1},
    {"just outside u = 0", 1, {-1e-3f, 0.5f, 1}, {0, 0, -1}, true, FALSE, 0, 0, 0},
    {"just outside v = 0, no culling", 1, {0.5f, -1e-3f, 1}, {0, 0, -1}, false, FALSE, 0, 0, 0},
    {"just outside u + v = 1", 1, {0.5f, 0.501f, 1}, {0, 0, -1}, true, FALSE, 0, 0, 0},
    {"just outside u + v = 1, no culling", 1, {0.501f, 0.5f, -1}, {0, 0, 1}, false, FALSE, 0, 0, 0},
    {"beyond corner 1, no culling", 1, {1.5f, 0.f, 1}, {0, 0, -1}, false, FALSE, 0, 0, 0},
    {"triangle behind the start: a hit at a negative range",
     1,
     {0.25f, 0.25f, -2},
     {0, 0, -1},
     true,
     TRUE,
     0.25f,
     0.25f,
     -2},
    {"oblique ray", 1, {0.25f - 3, 0.25f, 3}, {0.70710677f, 0, -0.70710677f}, true, TRUE, 0.25f, 0.25f, 4.2426405f},
};

// Empty because the base class already supplies GetParam.
class RayTriangleIntersectTable : public ::testing::TestWithParam<RayCase>
{
};

TEST_P(RayTriangleIntersectTable, HitsAsTheCaseSays)
{
    const RayCase& c = GetParam();
    const Fvector3 tri[3] = {{0, 0, 0}, {c.scale, 0, 0}, {0, c.scale, 0}};
    // No row expects -7, so a hit that leaves one of the outputs unwritten fails below.
    float u = -7, v = -7, range = -7;
    const BOOL hit = RayTriangleIntersect(tri, c.start, c.dir, u, v, range, c.cull);
    // Stops here on a mismatch, since the values below mean nothing when the hit itself is wrong.
    ASSERT_EQ(hit, c.hit) << c.what;
    if (!hit) return;
    EXPECT_NEAR(u, c.u, 1e-5f) << c.what;
    EXPECT_NEAR(v, c.v, 1e-5f) << c.what;
    EXPECT_NEAR(range, c.range, 1e-4f) << c.what;
}

// By default the generated tests are numbered by row, so a row inserted in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, RayTriangleIntersectTable, ::testing::ValuesIn(kCases));

// The hit point rebuilt from u and v lies on the ray at the range, for triangles in any position.
TEST(RayTriangleIntersect, HitPointAgreesWithBarycentricCoordinatesAndRange)
{
    const Fvector3 tri[3] = {{1, 2, 3}, {4, -1, 2}, {0, 5, -2}};
    // The centroid, (5/3, 2, 1), is well inside the triangle, so rounding cannot turn a hit into a
    // miss. Its u and v are both 1/3.
    const Fvector3 target = {(1 + 4 + 0) / 3.f, (2 - 1 + 5) / 3.f, (3 + 2 - 2) / 3.f};
    // The normal is (18, 16, 6). The first start faces the front and the other two the back, so
    // both outcomes of culling occur.
    for (const Fvector3 start : {Fvector3{10, 10, 10}, Fvector3{-10, -7, -9}, Fvector3{0, -20, 4}}) {
        Fvector3 dir;
        // With a unit direction the range is also the distance to the target.
        dir.sub(target, start).normalize();
        for (const bool cull : {false, true}) {
            float u = 0, v = 0, range = 0;
            const BOOL hit = RayTriangleIntersect(tri, start, dir, u, v, range, cull);
            // Exactly one of the two sides is the front, so with culling only some starts hit.
            Fvector3 e1, e2, n;
            e1.sub(tri[1], tri[0]);
            e2.sub(tri[2], tri[0]);
            n.crossproduct(e1, e2);
            const bool front = n.dot(dir) < 0;
            // Without culling each start must hit; with it, only those whose direction runs
            // against the normal.
            ASSERT_EQ(hit != FALSE, !cull || front);
            if (!hit) continue;
            Fvector3 onTri, onRay;
            // Corner 0 plus the weighted edges; for x that is 1 + 3/3 - 1/3 = 5/3. Swapped weights
            // would go unnoticed here, as both are 1/3; the table's rows with unequal u and v
            // catch that.
            onTri.set(tri[0].x + u * e1.x + v * e2.x, tri[0].y + u * e1.y + v * e2.y, tri[0].z + u * e1.z + v * e2.z);
            onRay.set(start.x + dir.x * range, start.y + dir.y * range, start.z + dir.z * range);
            EXPECT_NEAR(onTri.x, target.x, 1e-4f);
            EXPECT_NEAR(onTri.y, target.y, 1e-4f);
            EXPECT_NEAR(onTri.z, target.z, 1e-4f);
            EXPECT_NEAR(onRay.x, target.x, 1e-4f);
            EXPECT_NEAR(onRay.y, target.y, 1e-4f);
            EXPECT_NEAR(onRay.z, target.z, 1e-4f);
        }
    }
}

// Nothing is written when the ray misses, so a caller's best range survives.
TEST(RayTriangleIntersect, MissLeavesTheOutputsAlone)
{
    const Fvector3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The ray comes from the front and passes at u = v = 2, so it misses for lying outside the
    // triangle, whether culling is on or not.
    for (const bool cull : {false, true}) {
        // Three different values, so a write to any one of them shows.
        float u = 11, v = 12, range = 13;
        EXPECT_FALSE(RayTriangleIntersect(tri, Fvector3{2, 2, 1}, Fvector3{0, 0, -1}, u, v, range, cull));
        // Exact comparison is right here, as small whole numbers are held exactly in a float.
        EXPECT_EQ(u, 11);
        EXPECT_EQ(v, 12);
        EXPECT_EQ(range, 13);
    }
}

} // namespace
