// The culling volume: box and sphere tests against brute force, construction
// from matrices, portals and occluders, clipping, and the plane and point bounds.
#include "visual/Frustum.h"

#include "platform/core/zkDebug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {
Fvector3 V(float x, float y, float z)
{
    Fvector3 v;
    v.set(x, y, z);
    return v;
}

Fplane P(float x, float y, float z, float d)
{
    Fplane p;
    p.n.set(x, y, z);
    p.d = d;
    return p;
}

float Corner(const Fplane& p, float x, float y, float z)
{
    return p.n.x * x + p.n.y * y + p.n.z * z + p.d;
}

// Classifies a box by all eight corners per masked plane.
EFC_Visible BruteBox(const CFrustum& f, const float* b, u32& mask)
{
    for (int i = 0; i < f.m_planeCount; ++i) {
        if (!(mask & (1u << i))) continue;
        float lo = 1e30f, hi = -1e30f;
        for (int c = 0; c < 8; ++c) {
            const float d = Corner(f.m_planes[i], b[(c & 1) ? 3 : 0], b[(c & 2) ? 4 : 1], b[(c & 4) ? 5 : 2]);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        if (lo > 0.f) {
            mask = 0;
            return fcvNone;
        }
        if (hi <= 0.f) mask &= ~(1u << i);
    }
    return mask ? fcvPartial : fcvFully;
}

// A sphere is wholly outside a plane when its nearest point along the normal is; wholly
// inside when its farthest point is not outside.
EFC_Visible BruteSphere(const CFrustum& f, const Fvector3& c, float r, u32& mask)
{
    for (int i = 0; i < f.m_planeCount; ++i) {
        if (!(mask & (1u << i))) continue;
        const Fplane& p = f.m_planes[i];
        Fvector3 nearest, farthest;
        nearest.mad(c, p.n, -r);
        farthest.mad(c, p.n, r);
        if (p.classify(nearest) > 0.f) {
            mask = 0;
            return fcvNone;
        }
        if (p.classify(farthest) <= 0.f) mask &= ~(1u << i);
    }
    return mask ? fcvPartial : fcvFully;
}

class RandomFrusta : public ::testing::Test
{
protected:
    std::mt19937 rng{12345};
    float U(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

    // Either a perspective view or a set of random unit planes.
    CFrustum Make(int i)
    {
        CFrustum f;
        if (i % 2 == 0) {
            Fmatrix view, proj, full;
            Fvector3 dir = V(U(-1, 1), U(-1, 1), U(-1, 1));
            if (dir.magnitude() < 0.1f) dir = V(0, 0, 1);
            const Fvector3 up = std::fabs(dir.y) > 0.9f * dir.magnitude() ? V(1, 0, 0) : V(0, 1, 0);
            view.build_camera_dir(V(U(-50, 50), U(-50, 50), U(-50, 50)), dir, up);
            proj.build_projection(U(0.5f, 2.f), U(0.5f, 1.5f), U(0.1f, 2.f), U(50.f, 300.f));
            full.mul(view, proj);
            f.CreateFromMatrix(full, 0x3F);
        } else {
            Fplane planes[12];
            const int n = 1 + int(rng() % 12);
            for (int k = 0; k < n; ++k)
                planes[k] = P(U(-1, 1), U(-1, 1), U(-1, 1) + 0.01f, U(-40, 40));
            f.CreateFromPlanes(planes, n);
        }
        return f;
    }
    void Box(float* b)
    {
        const float cx = U(-100, 100), cy = U(-100, 100), cz = U(-100, 100);
        const float ex = U(0, 30), ey = U(0, 30), ez = U(0, 30);
        b[0] = cx - ex, b[1] = cy - ey, b[2] = cz - ez, b[3] = cx + ex, b[4] = cy + ey, b[5] = cz + ez;
    }
};
} // namespace

TEST(FrustumRemap, RowsPickFarAndNearCornersBySign)
{
    for (u32 row = 0; row < 8; ++row) {
        CFrustum::fplane p;
        p.n.set((row & 4) ? -1.f : 1.f, (row & 2) ? -1.f : 1.f, (row & 1) ? -1.f : 1.f);
        p.d = 0;
        p.CacheAabbRemap();
        EXPECT_EQ(p.aabbRemapRow, row);
        for (u32 axis = 0; axis < 3; ++axis) {
            const bool negative = row & (4u >> axis);
            EXPECT_EQ(frustum_aabb_remap[row][axis], negative ? axis : axis + 3) << row;
            EXPECT_EQ(frustum_aabb_remap[row][axis + 3], negative ? axis + 3 : axis) << row;
        }
    }
    CFrustum::fplane z;
    z.n.set(-0.f, 0.f, -0.f);
    z.CacheAabbRemap();
    EXPECT_EQ(z.aabbRemapRow, 5u); // the sign bit counts: -0 is negative
}

TEST_F(RandomFrusta, BoxTestsMatchTheEightCornerClassifier)
{
    for (int i = 0; i < 400; ++i) {
        const CFrustum f = Make(i);
        for (int k = 0; k < 50; ++k) {
            float b[6];
            Box(b);
            const u32 start = f.getMask() & u32(rng());
            u32 m1 = start, m2 = start;
            EXPECT_EQ(f.testAABB(b, m1), BruteBox(f, b, m2));
            EXPECT_EQ(m1, m2);

            // testSAABB with a sphere that encloses the box: the sphere decides where it can,
            // the box where the sphere straddles.
            const Fvector3 c = V((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
            const float r = std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[4] - b[1]) * (b[4] - b[1]) +
                                      (b[5] - b[2]) * (b[5] - b[2])) /
                            2 * U(1.f, 1.5f);
            u32 ms = start, mb = start;
            const EFC_Visible s = f.testSAABB(c, r, b, ms);
            u32 sphereOnly = start;
            const EFC_Visible bySphere = f.testSphere(c, r, sphereOnly);
            const EFC_Visible byBox = BruteBox(f, b, mb);
            if (bySphere == fcvNone) {
                EXPECT_EQ(s, fcvNone);
            } else {
                // The box lies inside the sphere: the combined test is at least as tight as either.
                EXPECT_EQ(s, byBox);
                EXPECT_EQ(ms & ~mb, 0u);
            }
        }
    }
}

TEST_F(RandomFrusta, SphereTestMatchesNearestAndFarthestPoints)
{
    int compared = 0;
    for (int i = 0; i < 400; ++i) {
        const CFrustum f = Make(i);
        for (int k = 0; k < 50; ++k) {
            const Fvector3 c = V(U(-100, 100), U(-100, 100), U(-100, 100));
            const float r = U(0.f, 40.f);
            bool nearEdge = false;
            for (int p = 0; p < f.m_planeCount; ++p)
                nearEdge |= std::fabs(std::fabs(f.m_planes[p].classify(c)) - r) < 1e-3f;
            if (nearEdge) continue; // rounding decides the touching cases; the table covers them
            const u32 start = f.getMask() & u32(rng());
            u32 m1 = start, m2 = start;
            EXPECT_EQ(f.testSphere(c, r, m1), BruteSphere(f, c, r, m2));
            EXPECT_EQ(m1, m2);
            EXPECT_EQ(f.testSphere_dirty(c, r) != FALSE, [&] {
                u32 all = f.getMask();
                return BruteSphere(f, c, r, all) != fcvNone;
            }());
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(Frustum, TouchingSpheresDropThePlane)
{
    CFrustum f;
    f._clear();
    f._add(P(1, 0, 0, 0)); // outside where x > 0
    struct Case
    {
        float x;
        EFC_Visible result;
        u32 mask;
    } cases[] = {
        {-2.f, fcvFully, 0},  // d = -r: touching from inside
        {2.f, fcvFully, 0},   // d = r: touching from outside is not outside, and r <= |d|
        {2.5f, fcvNone, 0},   // outside
        {0.f, fcvPartial, 1}, // straddling
        {-5.f, fcvFully, 0},  // wholly inside
    };
    for (const Case& c : cases) {
        u32 mask = f.getMask();
        EXPECT_EQ(f.testSphere(V(c.x, 0, 0), 2.f, mask), c.result) << c.x;
        EXPECT_EQ(mask, c.mask) << c.x;
    }
}

TEST(Frustum, NoPlanesLeaveTheMaskAndTheSource)
{
    CFrustum f;
    f._clear();
    EXPECT_EQ(f.getMask(), 0u);
    const float box[6] = {0, 0, 0, 1, 1, 1};
    for (u32 given : {0u, 5u}) {
        u32 m = given;
        EXPECT_EQ(f.testSphere(V(0, 0, 0), 1, m), given ? fcvPartial : fcvFully);
        EXPECT_EQ(m, given);
        m = given;
        EXPECT_EQ(f.testAABB(box, m), given ? fcvPartial : fcvFully);
        EXPECT_EQ(m, given);
    }
    CFrustum::sPoly src, dst;
    src.push_back(V(0, 0, 0));
    EXPECT_EQ(f.ClipPoly(src, dst), &src);
}

TEST(Frustum, ClippingTriangles)
{
    CFrustum f;
    f._clear();
    f._add(P(1, 0, 0, -10)); // x <= 10
    f._add(P(0, 1, 0, -10)); // y <= 10
    CFrustum::sPoly src, dst;
    const Fvector3 outside[3] = {V(20, 0, 0), V(30, 0, 0), V(20, 5, 0)};
    for (const Fvector3& p : outside)
        src.push_back(p);
    EXPECT_EQ(f.ClipPoly(src, dst), nullptr);

    src.clear();
    const Fvector3 inside[3] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    for (const Fvector3& p : inside)
        src.push_back(p);
    CFrustum::sPoly* r = f.ClipPoly(src, dst);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->size(), 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_TRUE((*r)[i].similar(inside[i], 0.f)) << i;

    // Half across x = 10: a quadrilateral whose new points lie on the plane.
    src.clear();
    const Fvector3 across[3] = {V(0, 0, 0), V(20, 0, 0), V(0, 5, 0)};
    for (const Fvector3& p : across)
        src.push_back(p);
    r = f.ClipPoly(src, dst);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size(), 4u);
    for (u32 i = 0; i < r->size(); ++i)
        EXPECT_LE((*r)[i].x, 10.f + 1e-4f);
    EXPECT_TRUE(f.testPolyInside(across, 3));
    EXPECT_FALSE(f.testPolyInside_dirty(across, 3));
    EXPECT_TRUE(f.testPolyInside_dirty(inside, 3));
}

TEST(Frustum, ClippingAFullPolygonStaysInItsBuffers)
{
    // A 48-gon with one vertex cut off would need 49 points; the result keeps 48.
    CFrustum f;
    f._clear();
    f._add(P(1, 0, 0, -0.999f));
    CFrustum::sPoly src, dst;
    for (int i = 0; i < FRUSTUM_P_COUNT; ++i) {
        const float a = float(i) * 6.2831853f / FRUSTUM_P_COUNT;
        src.push_back(V(std::cos(a), std::sin(a), 0));
    }
    CFrustum::sPoly* r = f.ClipPoly(src, dst);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size(), u32(FRUSTUM_P_COUNT));
    // More points than a polygon holds: the copy takes 48.
    Fvector3 many[60];
    for (int i = 0; i < 60; ++i)
        many[i] = V(std::cos(i * 0.1f), std::sin(i * 0.1f), 0);
    EXPECT_TRUE(f.testPolyInside(many, 60));
}

TEST(Frustum, PlaneBoundIsALimit)
{
    CFrustum f;
    f._clear();
    for (int i = 0; i < 20; ++i)
        f._add(P(1, 0, 0, -float(i)));
    EXPECT_EQ(f.m_planeCount, FRUSTUM_MAXPLANES);
    EXPECT_EQ(f.getMask(), 0xFFFu);

    Fvector3 ring[20];
    for (int i = 0; i < 20; ++i)
        ring[i] = V(std::cos(i * 0.314f), std::sin(i * 0.314f), 5);
    f.CreateFromPoints(ring, 20, V(0, 0, 0));
    EXPECT_EQ(f.m_planeCount, FRUSTUM_MAXPLANES);
    Fplane planes[20];
    for (Fplane& p : planes)
        p = P(0, 2, 0, 4);
    f.CreateFromPlanes(planes, 20);
    EXPECT_EQ(f.m_planeCount, FRUSTUM_MAXPLANES);
    EXPECT_FLOAT_EQ(f.m_planes[0].n.y, 1.f); // normalised
    EXPECT_FLOAT_EQ(f.m_planes[0].d, 2.f);
}

TEST(Frustum, ProjectionPlanes)
{
    Fmatrix proj;
    proj.build_projection(1.5707964f, 1.f, 1.f, 100.f); // looking along +z
    CFrustum f;
    f.CreateFromMatrix(proj, 0);
    EXPECT_EQ(f.m_planeCount, 0);
    f.CreateFromMatrix(proj, 0x3F);
    ASSERT_EQ(f.m_planeCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(f.m_planes[i].n.magnitude(), 1.f, 1e-5f);
    struct Case
    {
        Fvector3 p;
        bool inside;
    } cases[] = {
        {V(0, 0, 50), true},    {V(0, 0, 150), false}, {V(0, 0, 0.5f), false}, {V(60, 0, 50), false},
        {V(-60, 0, 50), false}, {V(0, 60, 50), false}, {V(0, -49, 50), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.testSphere_dirty(c.p, 0) != FALSE, c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    // The vision mask has no near plane.
    f.CreateFromMatrix(proj, 0x2F);
    EXPECT_EQ(f.m_planeCount, 5);
    EXPECT_TRUE(f.testSphere_dirty(V(0, 0, 0.5f), 0));
}

TEST(Frustum, ProjectionPlanesComeInTheirFixedOrder)
{
    // Looking along +z with a 90-degree view, near 1 and far 100: each plane's outward normal and distance.
    Fmatrix proj;
    proj.build_projection(1.5707964f, 1.f, 1.f, 100.f);
    const float h = std::sqrt(0.5f);
    struct Plane
    {
        u32 bit;
        Fplane expect;
    } const planes[] = {
        {0x01, P(-h, 0, -h, 0)},  // left: x < -z
        {0x02, P(h, 0, -h, 0)},   // right: x > z
        {0x04, P(0, h, -h, 0)},   // top: y > z
        {0x08, P(0, -h, -h, 0)},  // bottom: y < -z
        {0x20, P(0, 0, 1, -100)}, // far: z > 100
        // near: -(c3 + c2) of a projection whose depth runs 0..w lies at z = n f / (2 f - n), short of n
        {0x10, P(0, 0, -1, 100.f / 199.f)},
    };
    // Every subset of the six bits gives the selected planes in this order.
    for (u32 mask = 0; mask < 0x40; ++mask) {
        CFrustum f;
        f.CreateFromMatrix(proj, mask);
        int k = 0;
        for (const Plane& p : planes) {
            if (!(mask & p.bit)) continue;
            ASSERT_LT(k, f.m_planeCount) << mask;
            const CFrustum::fplane& got = f.m_planes[k++];
            EXPECT_NEAR(got.n.x, p.expect.n.x, 1e-5f) << "mask " << mask << " plane " << k - 1;
            EXPECT_NEAR(got.n.y, p.expect.n.y, 1e-5f) << "mask " << mask << " plane " << k - 1;
            EXPECT_NEAR(got.n.z, p.expect.n.z, 1e-5f) << "mask " << mask << " plane " << k - 1;
            EXPECT_NEAR(got.d, p.expect.d, 1e-3f) << "mask " << mask << " plane " << k - 1;
            CFrustum::fplane cached = got;
            cached.CacheAabbRemap();
            EXPECT_EQ(got.aabbRemapRow, cached.aabbRemapRow);
        }
        EXPECT_EQ(f.m_planeCount, k) << mask;
    }
}

TEST(Frustum, BoxTestOnThePlanesAndAcrossPlaneGroups)
{
    // Planes x <= 10 + i (i = 0..11): twelve planes, three groups of four.
    CFrustum twelve;
    twelve._clear();
    for (int i = 0; i < 12; ++i)
        twelve._add(P(1, 0, 0, -10.f - float(i)));
    // Plane 0 of a second frustum faces -x with a negative zero in y and z: x >= -10.
    CFrustum signs;
    signs._clear();
    signs._add(P(-1, -0.f, -0.f, -10));
    signs._add(P(0, 0, 1, -5)); // z <= 5
    struct Case
    {
        const CFrustum* f;
        float box[6];
        u32 mask;
        EFC_Visible result;
        u32 maskAfter;
    } const cases[] = {
        // Touching x = 10 from inside: inside every plane.
        {&twelve, {0, 0, 0, 10, 1, 1}, 0xFFF, fcvFully, 0},
        // Touching from outside (its near corner on x = 10): not outside, only straddles plane 0.
        {&twelve, {10, 0, 0, 15, 1, 1}, 0xFFF, fcvPartial, 0x01F},
        // Beyond every plane but the last: rejected by plane 11 alone (the third group).
        {&twelve, {21.5f, 0, 0, 30, 1, 1}, 0x800, fcvNone, 0},
        {&twelve, {21.5f, 0, 0, 30, 1, 1}, 0x7FF, fcvNone, 0},
        // Planes left out of the mask are not tested.
        {&twelve, {50, 0, 0, 60, 1, 1}, 0, fcvFully, 0},
        // Rejected by a later plane after earlier ones dropped out: the mask ends 0.
        {&twelve, {15, 0, 0, 20.5f, 1, 1}, 0xFFF, fcvNone, 0},
        // Bits above the plane count are left as they are.
        {&twelve, {0, 0, 0, 1, 1, 1}, 0xFFFFF000, fcvPartial, 0xFFFFF000},
        {&signs, {-10, 0, 0, 0, 1, 1}, 0x3, fcvFully, 0},
        {&signs, {-12, 0, 0, -10, 1, 1}, 0x3, fcvPartial, 0x1},
        {&signs, {-20, 0, 0, -10.5f, 1, 1}, 0x3, fcvNone, 0},
        {&signs, {0, 0, 4, 1, 1, 6}, 0x3, fcvPartial, 0x2},
        {&signs, {0, 0, 4, 1, 1, 6}, 0x1, fcvFully, 0},
        {&signs, {0, 0, 4, 1, 1, 6}, 0x4, fcvPartial, 0x4},
        // Two planes only: the rest of the first group counts for nothing.
        {&signs, {0, 0, 0, 1, 1, 1}, 0xC, fcvPartial, 0xC},
    };
    for (const Case& c : cases) {
        u32 mask = c.mask, brute = c.mask;
        EXPECT_EQ(c.f->testAABB(c.box, mask), c.result) << c.box[0] << " " << c.box[3] << " mask " << c.mask;
        EXPECT_EQ(mask, c.maskAfter) << c.box[0] << " " << c.box[3] << " mask " << c.mask;
        EXPECT_EQ(BruteBox(*c.f, c.box, brute), c.result);
        EXPECT_EQ(brute, c.maskAfter);
    }
}

TEST(Frustum, PlanesFromPointsAndSafeNormalize)
{
    CFrustum f;
    f._clear();
    f._add(V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)); // collinear: zero cross product
    ASSERT_EQ(f.m_planeCount, 1);
    EXPECT_TRUE(f.m_planes[0].n.similar(V(0, 1, 0), 0.f));
    EXPECT_EQ(f.m_planes[0].d, 0.f);

    struct Case
    {
        Fvector3 in, out;
        bool ok;
    } cases[] = {
        {V(3, 0, 4), V(0.6f, 0, 0.8f), true},
        {V(0, 0, 0), V(0, 1, 0), false},
        {V(1e-3f, 0, 0), V(1, 0, 0), true},
        {V(0, -2e-3f, 1e-3f), V(0, -0.8944272f, 0.4472136f), true},
        {V(1e-3f, 1e-3f, -1e-3f), V(0.5773503f, 0.5773503f, -0.5773503f), true},
    };
    for (const Case& c : cases) {
        Fvector3 v = c.in;
        EXPECT_EQ(SafeNormalize(v), c.ok);
        EXPECT_TRUE(v.similar(c.out, 1e-5f)) << v.x << " " << v.y << " " << v.z;
    }
}

TEST(Frustum, PortalOfEightPointsIsSimplifiedToFour)
{
    // An octagon in the plane z = 10, seen from the origin.
    CFrustum::sPoly portal;
    for (int i = 0; i < 8; ++i) {
        const float a = float(i) * 0.7853982f;
        portal.push_back(V(2 * std::cos(a), 2 * std::sin(a), 10));
    }
    Fmatrix proj;
    proj.build_projection(1.5707964f, 1.f, 1.f, 100.f);
    CFrustum f;
    f.CreateFromPortal(&portal, V(0, 0, 0), V(0, 0, 0), proj);
    EXPECT_EQ(portal.size(), 4u);
    ASSERT_EQ(f.m_planeCount, 6); // 4 side planes, the portal plane and the far plane
    for (u32 i = 0; i < 4; ++i)
        EXPECT_NEAR(portal[i].z, 10.f, 1e-4f);
    // Seen through the portal: behind it on the axis, not beside it or before it.
    EXPECT_TRUE(f.testSphere_dirty(V(0, 0, 20), 0));
    EXPECT_FALSE(f.testSphere_dirty(V(0, 0, 5), 0));
    EXPECT_FALSE(f.testSphere_dirty(V(10, 0, 20), 0));
    EXPECT_FALSE(f.testSphere_dirty(V(0, 0, 150), 0));
}

TEST(Frustum, PortalWoundEitherWayFacesAwayFromTheEye)
{
    Fmatrix proj;
    proj.build_projection(1.5707964f, 1.f, 1.f, 100.f);
    const Fvector3 square[4] = {V(-1, -1, 10), V(-1, 1, 10), V(1, 1, 10), V(1, -1, 10)};
    for (bool reversed : {false, true}) {
        CFrustum::sPoly portal;
        for (int i = 0; i < 4; ++i)
            portal.push_back(square[reversed ? 3 - i : i]);
        CFrustum f;
        f.CreateFromPortal(&portal, V(0, 0, 0), V(0, 0, 0), proj);
        ASSERT_EQ(f.m_planeCount, 6) << reversed;
        EXPECT_TRUE(f.testSphere_dirty(V(0, 0, 20), 0)) << reversed;
        EXPECT_FALSE(f.testSphere_dirty(V(0, 0, 5), 0)) << reversed;
    }
}

TEST(Frustum, OccluderEdgesOnAClipperPlaneGetNoSidePlane)
{
    CFrustum clipper;
    clipper._clear();
    clipper._add(P(0, -1, 0, -1)); // the plane y = -1
    const Fvector3 quad[4] = {V(-1, -1, 10), V(1, -1, 10), V(1, 1, 10), V(-1, 1, 10)};
    CFrustum f;
    f.CreateOccluder(quad, 4, V(0, 0, 0), clipper);
    EXPECT_EQ(f.m_planeCount, 4); // own plane + 3 of 4 edges

    CFrustum f2;
    EXPECT_FALSE(f2.CreateFromClipPoly(quad, 4, V(0, 0, 0), [] {
        CFrustum c;
        c._clear();
        c._add(P(0, 0, 1, -5)); // z <= 5: the whole quad is outside
        return c;
    }()));
    EXPECT_TRUE(f2.CreateFromClipPoly(quad, 4, V(0, 0, 0), clipper));
    EXPECT_EQ(f2.m_planeCount, 4);
}
