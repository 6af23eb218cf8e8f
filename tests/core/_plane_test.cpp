// Plane: construction, classification, segment and ray intersection.
#include "core/_plane.h"
#include "core/_sphere.h"

#include <gtest/gtest.h>

TEST(plane, RayDistance)
{
    Fplane ground;
    ground.set(Fvector3{0, 1, 0}, 0);
    struct Case
    {
        const char* name;
        Fvector3 start, dir;
        bool result;
        float dist; // NAN: not written (parallel)
    };
    // The distance counts lengths of dir, not world units: height 4 with direction (0, -2, 0)
    // gives 2, and (1, -1, 0) from height 2 also gives 2. Moving away fails but still writes -1,
    // whereas a start within 1e-7 of the plane succeeds even with a slightly negative distance.
    const Case cases[] = {
        {"down onto it", {0, 1, 0}, {0, -1, 0}, true, 1},
        {"down, long direction", {3, 4, 5}, {0, -2, 0}, true, 2},
        {"oblique", {0, 2, 0}, {1, -1, 0}, true, 2},
        {"moving away", {0, 1, 0}, {0, 1, 0}, false, -1},
        {"start on the plane, pointing away", {5, 0, 5}, {0, 1, 0}, true, 0},
        {"start just below 1e-7 away, pointing away", {0, 5e-8f, 0}, {0, 1, 0}, true, -5e-8f},
        {"parallel", {0, 1, 0}, {1, 0, 0}, false, NAN},
        {"nearly parallel (|k| < 1e-7)", {0, 1, 0}, {1, -9e-8f, 0}, false, NAN},
        {"just steep enough", {0, 1, 0}, {0, -2e-7f, 0}, true, 5e6f},
    };
    for (const Case& c : cases) {
        // This marker value shows whether a parallel ray left the output alone, as callers then
        // get no usable distance.
        float dist = 12345.f;
        EXPECT_EQ(ground.RayDistance(c.start, c.dir, dist), c.result) << c.name;
        if (!std::isnan(c.dist))
            EXPECT_FLOAT_EQ(dist, c.dist) << c.name;
        else
            EXPECT_EQ(dist, 12345.f) << c.name;
    }
}

TEST(plane, BuildAndClassify)
{
    Fplane p;
    // (p0 - p1) x (p0 - p2) for these points points down.
    p.build(Fvector3{0, 0, 0}, Fvector3{1, 0, 0}, Fvector3{0, 0, 1});
    // The differences are (-1, 0, 0) and (0, 0, -1), and their cross product is (0, -1, 0).
    // Swapping the last two points would flip the normal and with it the sign of classify.
    EXPECT_EQ(p.n, (Fvector3{0, -1, 0}));
    EXPECT_EQ(p.d, 0.f);
    EXPECT_EQ(p.classify(Fvector3{4, 2, 4}), -2.f);

    p.build(Fvector3{0, 3, 0}, Fvector3{0, 2, 0}); // the normal is made unit
    EXPECT_EQ(p.n, (Fvector3{0, 1, 0}));
    // d is minus the dot product of normal and point, so a point at height 5 classifies as 5 - 3 =
    // 2; project then moves it back by 2 along the normal.
    EXPECT_EQ(p.d, -3.f);
    EXPECT_EQ(p.classify(Fvector3{1, 5, 1}), 2.f);
    Fvector3 q;
    p.project(q, Fvector3{1, 5, 1});
    EXPECT_EQ(q, (Fvector3{1, 3, 1}));

    p.build(Fvector3{1, 1, 1}, Fvector3{1, 1, 0});
    EXPECT_NEAR(p.classify(Fvector3{1, 1, 1}), 0.f, 1e-6f);
    EXPECT_NEAR(p.classify(Fvector3{2, 1, 1}), 0.70710678f, 1e-6f);

    Fvector3 w;
    p.build(Fvector3{0, 3, 0}, Fvector3{0, 1, 0});
    EXPECT_TRUE(p.intersect(Fvector3{0, 0, 0}, Fvector3{0, 4, 0}, w));
    EXPECT_EQ(w, (Fvector3{0, 3, 0}));
    // The segment stops at height 2, below the plane at 3. The ray version that follows has no
    // such end.
    EXPECT_FALSE(p.intersect(Fvector3{0, 0, 0}, Fvector3{0, 2, 0}, w));
    EXPECT_TRUE(p.intersectRayPoint(Fvector3{1, 5, 1}, Fvector3{0, -1, 0}, w));
    EXPECT_EQ(w, (Fvector3{1, 3, 1}));

    Fmatrix m;
    m.translate(0, 2, 0);
    Fplane moved;
    moved.build_from(p, m);
    // Lifting the plane y = 3 by 2 puts it at y = 5, so d becomes -5.
    EXPECT_TRUE(moved.similar(Fplane{{0, 1, 0}, -5}, 1e-6f));
}

TEST(sphere, Queries)
{
    Fsphere s;
    s.set(Fvector3{0, 0, 0}, 2);
    // Touching counts throughout: a point at exactly the radius, spheres 3 = 2 + 1 apart, and an
    // inner sphere with 1 + 1 = 2.
    EXPECT_TRUE(s.contains(Fvector3{0, 2, 0}));
    EXPECT_FALSE(s.contains(Fvector3{0, 2.01f, 0}));
    EXPECT_TRUE(s.intersect(Fsphere{{3, 0, 0}, 1}));
    EXPECT_FALSE(s.intersect(Fsphere{{3.5f, 0, 0}, 1}));
    EXPECT_TRUE(s.contains(Fsphere{{1, 0, 0}, 1}));
    EXPECT_FALSE(s.contains(Fsphere{{1.5f, 0, 0}, 1}));

    float d = 0;
    EXPECT_TRUE(s.intersect_ray(Fvector3{-5, 0, 0}, Fvector3{1, 0, 0}, d));
    EXPECT_FLOAT_EQ(d, 3.f);
    EXPECT_TRUE(s.intersect_ray(Fvector3{0, 0, 0}, Fvector3{0, 0, 1}, d)); // inside: the exit
    EXPECT_FLOAT_EQ(d, 2.f);
    EXPECT_FALSE(s.intersect_ray(Fvector3{-5, 0, 0}, Fvector3{-1, 0, 0}, d));
    // The ray passes 3 from the centre, outside the radius of 2.
    EXPECT_FALSE(s.intersect_ray(Fvector3{-5, 3, 0}, Fvector3{1, 0, 0}, d));
}
