// Cylinder ray tests: along, across and oblique to the axis, from outside
// and inside, and the pick that keeps the nearest hit.
#include "core/_cylinder.h"

#include <gtest/gtest.h>

#include <random>

namespace {
// Upright cylinder: centre at the origin, axis +y, height 2 (caps at y = -1 and 1), radius 1.
const Fcylinder kUpright = {{0, 0, 0}, {0, 1, 0}, 2, 1};
} // namespace

// Both vectors must have length 1 and be perpendicular to w and to each other, for axis directions
// as well as arbitrary ones.
TEST(cylinder, OrthonormalBasis)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const Fvector3 fixed[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0.6f, 0.8f, 0}};
    // The first five rounds take the fixed directions, the other 200 random ones; the constant
    // seed repeats the same sequence on each run.
    for (int n = 0; n < 205; ++n) {
        Fvector3 w;
        if (n < 5)
            w = fixed[n];
        else {
            w.set(u(gen), u(gen), u(gen));
            // Vectors shorter than 0.1 are skipped, because normalizing a nearly zero vector gives
            // a poor direction or none.
            if (w.square_magnitude() < 0.01f) continue;
            w.normalize();
        }
        Fvector3 a, b;
        GenerateOrthonormalBasis(w, a, b);
        ASSERT_NEAR(a.magnitude(), 1.f, 1e-6f) << n;
        ASSERT_NEAR(b.magnitude(), 1.f, 1e-6f) << n;
        ASSERT_NEAR(a.dot(w), 0.f, 1e-6f) << n;
        ASSERT_NEAR(b.dot(w), 0.f, 1e-6f) << n;
        ASSERT_NEAR(a.dot(b), 0.f, 1e-6f) << n;
    }
    // The branches by hand: |w.x| >= |w.y| gives u in the xz plane, otherwise in the yz plane.
    Fvector3 a, b;
    GenerateOrthonormalBasis(Fvector3{1, 0, 0}, a, b);
    EXPECT_EQ(a, (Fvector3{0, 0, 1}));
    EXPECT_EQ(b, (Fvector3{0, 1, 0}));
    GenerateOrthonormalBasis(Fvector3{0, 1, 0}, a, b);
    EXPECT_EQ(a, (Fvector3{0, 0, -1}));
    EXPECT_EQ(b, (Fvector3{1, 0, 0}));
}

// The function returns the number of crossings and writes their positions to t in units of dir's
// length, for the whole line: negative values lie behind the start.
TEST(cylinder, RayIntersect)
{
    struct Case
    {
        const char* name;
        Fvector3 start, dir;
        int count;
        float t0, t1;
    };
    // The two values are not sorted: along the axis from below the far cap (6) comes before the
    // near one (4). With a direction of length 2 the same distances read 3 and 2. Cap and side:
    // from y = -3 the lower cap is met at t = 2, where x = 0.8 is within the radius, and the side
    // at t = 2.5, where y = -0.5 is between the caps.
    const Case cases[] = {
        {"along the axis from below", {0, -5, 0}, {0, 1, 0}, 2, 6, 4},
        {"along the axis, direction of length 2", {0.5f, -5, 0}, {0, 2, 0}, 2, 3, 2},
        {"along the axis, downwards", {0, 5, 0}, {0, -1, 0}, 2, 4, 6},
        {"along the axis outside the radius", {2, -5, 0}, {0, 1, 0}, 0, 0, 0},
        {"along the axis from inside", {0, 0.5f, 0}, {0, 1, 0}, 2, 0.5f, -1.5f},
        {"across the axis", {-5, 0, 0}, {1, 0, 0}, 2, 4, 6},
        {"across the axis, length 4", {-5, 0.5f, 0}, {4, 0, 0}, 2, 1, 1.5f},
        {"across above the top", {-5, 2, 0}, {1, 0, 0}, 0, 0, 0},
        {"across the axis, tangent", {-5, 0, 1}, {1, 0, 0}, 1, 5, 0},
        {"across the axis, miss", {-5, 0, 3}, {1, 0, 0}, 0, 0, 0},
        {"across from inside", {0, 0, 0}, {1, 0, 0}, 2, -1, 1},
        {"oblique through the side twice", {-5, 0, 0}, {1, 0.1f, 0}, 2, 4, 6},
        {"oblique through both caps", {0, -5, 0}, {0.1f, 1, 0}, 2, 6, 4},
        {"oblique through a cap and the side", {0, -3, 0}, {0.4f, 1, 0}, 2, 2, 2.5f},
        {"oblique miss", {-5, 0, 3}, {1, 0.1f, 0}, 0, 0, 0},
        {"oblique passing over the top", {-5, 1.5f, 0}, {1, 0.01f, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        float t[2] = {-99, -99};
        const int n = CylinderRayIntersect(kUpright, c.start, c.dir, t);
        EXPECT_EQ(n, c.count) << c.name;
        // Values are compared only as far as both counts reach, so a wrong count is reported once,
        // without a second failure on an unwritten entry.
        if (n >= 1 && c.count >= 1) {
            EXPECT_NEAR(t[0], c.t0, 1e-4f) << c.name;
        }
        if (n == 2 && c.count == 2) {
            EXPECT_NEAR(t[1], c.t1, 1e-4f) << c.name;
        }
    }
}

// The pick returns 0 for no hit, 1 when the start is inside (the exit is reported) and 2 when it
// is outside (the entry is reported). The range is the limit on input and the hit position on
// output.
TEST(cylinder, RayPick)
{
    struct Case
    {
        const char* name;
        Fvector3 start, dir;
        float range;
        int result;
        float out;
    };
    // The range limits the reported hit alone: with 5, between entry 4 and exit 6, the entry still
    // counts, while 3.5 rejects it. From x = 5 heading away, both crossings are negative, so there
    // is no hit.
    const Case cases[] = {
        {"along the axis from outside: the nearer cap", {0, -5, 0}, {0, 1, 0}, 100, 2, 4},
        {"along the axis from inside: the exit", {0, 0.5f, 0}, {0, 1, 0}, 100, 1, 0.5f},
        {"across from inside: the exit", {0, 0, 0}, {1, 0, 0}, 100, 1, 1},
        {"across from outside", {-5, 0, 0}, {1, 0, 0}, 100, 2, 4},
        {"hit beyond the range", {-5, 0, 0}, {1, 0, 0}, 3.5f, 0, 3.5f},
        {"range between entry and exit", {-5, 0, 0}, {1, 0, 0}, 5, 2, 4},
        {"behind the start", {5, 0, 0}, {1, 0, 0}, 100, 0, 100},
        {"miss", {-5, 0, 3}, {1, 0, 0}, 100, 0, 100},
        {"tangent", {-5, 0, 1}, {1, 0, 0}, 100, 2, 5},
        {"oblique, cap then side", {0, -3, 0}, {0.4f, 1, 0}, 100, 2, 2},
    };
    for (const Case& c : cases) {
        // A copy, since the pick overwrites its argument and the table is constant.
        float range = c.range;
        EXPECT_EQ(CylinderRayPick(kUpright, c.start, c.dir, range), c.result) << c.name;
        // Checked for misses too: without a hit the range must keep its input value, such as 3.5
        // or 100.
        EXPECT_NEAR(range, c.out, 1e-4f) << c.name;
    }
}

TEST(cylinder, TiltedAxis)
{
    // Axis along x, then along a diagonal: the same geometry placed differently.
    Fcylinder c{{10, 0, 0}, {1, 0, 0}, 4, 0.5f};
    float range = 100;
    // The caps stand two units either side of x = 10, at 8 and 12, so the ray from the origin
    // enters at 8.
    EXPECT_EQ(CylinderRayPick(c, Fvector3{0, 0, 0}, Fvector3{1, 0, 0}, range), 2);
    EXPECT_NEAR(range, 8.f, 1e-5f);

    Fvector3 axis{1, 1, 0};
    axis.normalize();
    Fcylinder d{{0, 0, 0}, axis, 2, 1};
    Fvector3 start, dir;
    // Five units before the centre along the axis; the near cap is one unit from the centre, which
    // leaves 4.
    start.mul(axis, -5.f);
    dir.set(axis);
    range = 100;
    EXPECT_EQ(CylinderRayPick(d, start, dir, range), 2);
    EXPECT_NEAR(range, 4.f, 1e-5f);
    // Across it through the centre.
    Fvector3 across{1, -1, 0};
    across.normalize();
    // Three units from the centre, perpendicular to the axis; with radius 1 the side is met after
    // 2.
    start.mul(across, -3.f);
    // Set again because the previous pick left its hit position, 4, which would now act as the
    // limit.
    range = 100;
    EXPECT_EQ(CylinderRayPick(d, start, across, range), 2);
    EXPECT_NEAR(range, 2.f, 1e-5f);
}
