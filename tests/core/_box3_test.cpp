// Axis-aligned box: growth, queries, placement and the ray pick.
#include "core/_box3.h"

#include <gtest/gtest.h>

namespace {
// Cube from the origin to (1, 1, 1), shared by the tests below, which only read it.
const Fbox3 kUnit = {{{{0, 0, 0}, {1, 1, 1}}}};
}

// The pick returns 0 for a miss, 1 when the start is in the box or on its surface (the point is
// then the start itself), and 2 for a hit from outside, with the point on the surface.
TEST(box3, RayPickPoint)
{
    struct Case
    {
        const char* name;
        Fvector3 start, dir;
        int result;
        Fvector3 point;
    };
    // The entry is the latest of the axis crossings, and the point there must still lie within the
    // other two axes. Onto the edge: x and z are reached at t = 1, y at t = 2, giving (1, 0, 1), a
    // hit. Oblique miss: x is reached last at t = 1, where the ray is at (0, 1, 2), outside in z.
    const Case cases[] = {
        {"inside", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 1, {0.5f, 0.5f, 0.5f}},
        {"inside, zero direction", {0.2f, 0.3f, 0.4f}, {0, 0, 0}, 1, {0.2f, 0.3f, 0.4f}},
        {"on the min face counts as inside", {0, 0.5f, 0.5f}, {-1, 0, 0}, 1, {0, 0.5f, 0.5f}},
        {"on the max corner counts as inside", {1, 1, 1}, {1, 1, 1}, 1, {1, 1, 1}},
        {"hit the min x face", {-1, 0.5f, 0.5f}, {1, 0, 0}, 2, {0, 0.5f, 0.5f}},
        {"hit the max y face", {0.5f, 3, 0.25f}, {0, -1, 0}, 2, {0.5f, 1, 0.25f}},
        {"hit the max z face, long direction", {0.5f, 0.5f, 5}, {0, 0, -8}, 2, {0.5f, 0.5f, 1}},
        {"pointing away", {-1, 0.5f, 0.5f}, {-1, 0, 0}, 0, {}},
        {"passes beside", {-1, 2, 0.5f}, {1, 0, 0}, 0, {}},
        {"parallel outside the slab", {-1, 0.5f, 0.5f}, {0, 1, 0}, 0, {}},
        {"oblique onto an edge", {-1, -2, -1}, {1, 1, 1}, 2, {1, 0, 1}},
        {"oblique miss", {-1, -1, -1}, {1, 2, 3}, 0, {}},
        {"tie between x and y", {-1, -1, 0.5f}, {1, 1, 0}, 2, {0, 0, 0.5f}},
        {"tie then out on z", {-1, -1, -1}, {1, 1, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        // Starts far from every expected point, so a hit that leaves p unwritten fails the
        // comparison.
        Fvector3 p{-99, -99, -99};
        const int r = kUnit.RayPickPoint(c.start, c.dir, p);
        EXPECT_EQ(r, c.result) << c.name;
        // The point is compared only when a hit was both expected and returned; after a miss its
        // content is not checked.
        if (r && c.result) {
            EXPECT_TRUE(p.similar(c.point, 1e-6f)) << c.name << ": " << p.x << " " << p.y << " " << p.z;
        }
    }
}

TEST(box3, GrowAndQuery)
{
    Fbox3 b;
    // An invalidated box holds no point, so the first modify sets both corners to that point
    // instead of stretching from some earlier corner.
    b.invalidate();
    EXPECT_FALSE(b.is_valid());
    b.modify(Fvector3{1, 2, 3});
    EXPECT_TRUE(b.is_valid());
    EXPECT_EQ(b.min, (Fvector3{1, 2, 3}));
    EXPECT_EQ(b.max, (Fvector3{1, 2, 3}));
    // Each axis grows by itself: x and z lower the minimum, while y raises the maximum.
    b.modify(Fvector3{-1, 4, 0});
    EXPECT_EQ(b.min, (Fvector3{-1, 2, 0}));
    EXPECT_EQ(b.max, (Fvector3{1, 4, 3}));

    Fvector3 c, s;
    b.get_center(c);
    b.get_size(s);
    EXPECT_EQ(c, (Fvector3{0, 3, 1.5f}));
    EXPECT_EQ(s, (Fvector3{2, 2, 3}));

    Fbox3 m;
    // The merged box is flat in y (0.5 to 0.5) yet still counts: it pulls the minimum x to -2 and
    // the maximum z to 5, and the rest stays from the cube.
    m.set(kUnit).merge(Fbox3{{{{-2, 0.5f, 0.5f}, {0, 0.5f, 5}}}});
    EXPECT_EQ(m.min, (Fvector3{-2, 0, 0}));
    EXPECT_EQ(m.max, (Fvector3{1, 1, 5}));

    EXPECT_TRUE(kUnit.contains(Fvector3{1, 1, 1}));
    EXPECT_TRUE(kUnit.contains(Fvector3{0, 0.5f, 0}));
    // Faces belong to the box, but there is no tolerance beyond them.
    EXPECT_FALSE(kUnit.contains(Fvector3{1.0001f, 0.5f, 0.5f}));
    EXPECT_TRUE(m.contains(kUnit));
    EXPECT_FALSE(kUnit.contains(m));

    struct Overlap
    {
        Fbox3 other;
        bool expected;
    };
    const Overlap overlaps[] = {
        {{{{{0.5f, 0.5f, 0.5f}, {2, 2, 2}}}}, true}, {{{{{1, 1, 1}, {2, 2, 2}}}}, true}, // touching corners
        {{{{{1.5f, 0, 0}, {2, 1, 1}}}}, false},      {{{{{0, 0, -3}, {1, 1, -0.1f}}}}, false},
        {{{{{-5, -5, -5}, {5, 5, 5}}}}, true},
    };
    // Overlap must not depend on which box asks, so each pair is tested both ways.
    for (const Overlap& o : overlaps) {
        EXPECT_EQ(kUnit.intersect(o.other), o.expected);
        EXPECT_EQ(o.other.intersect(kUnit), o.expected);
    }
}

TEST(box3, XformBoundsThePlacedCorners)
{
    Fmatrix m;
    m.SetRotationY(PI_DIV_2); // +x goes to -z, +z to +x
    m.translate_over(Fvector3{10, 0, 0});
    Fbox3 b;
    // The source's z extent 0..3 becomes x 10..13 after the move, its x extent 0..1 becomes z
    // -1..0, and y stays 0..2. The minimum z therefore comes from the source's maximum x, so
    // transforming the two corners alone would not keep them in order.
    b.xform(Fbox3{{{{0, 0, 0}, {1, 2, 3}}}}, m);
    EXPECT_TRUE(b.min.similar(Fvector3{10, 0, -1}, 1e-5f));
    EXPECT_TRUE(b.max.similar(Fvector3{13, 2, 0}, 1e-5f));
}
