// The spatial database: placement depth, loose moves, the node supply, and
// every query against brute force over random spheres, with the SIMD and
// scalar ray walkers giving the same answers.
#include "world/ISpatial.h"

#include "platform/core/zkDebug.h"
#include "visual/Frustum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {
Fvector3 V(float x, float y, float z)
{
    Fvector3 v;
    v.set(x, y, z);
    return v;
}

// Filled in but not registered on construction. Registration reads the sphere and the type, so
// both have to be set first; Add does the two steps in that order.
class Thing : public ISpatial
{
public:
    Thing(ISpatial_DB* db, const Fvector3& c, float r, u32 type) : ISpatial(db)
    {
        spatial.sphere.P = c;
        spatial.sphere.R = r;
        spatial.type = type;
    }
};

// Half-size of the node an object sits in, from its loose box.
float NodeHalf(const ISpatial& s)
{
    // The loose box reaches twice as far as the node itself, so a node of half-size 8 records 16.
    // This does not hold for an object outside the cube, which the root keeps with a radius of
    // 1024.
    return s.spatial.nodeRadius / 2;
}

// Counts the steps up to the root. Zero means the root itself, but an object that is not
// registered gives zero too.
int Depth(const ISpatial& s)
{
    int d = 0;
    for (ISpatial_NODE* n = s.spatial.node; n && n->parent; n = n->parent)
        ++d;
    return d;
}

// Owns one database and the objects in it, and keeps two independent models to check queries
// against: the brute-force functions, which scan all objects and compare as sets, and InWalkOrder,
// which follows the tree and also fixes the order of results. Both read the sphere and type from
// the object itself, so each change has to be followed by spatial_move before a comparison.
class SpatialDB : public ::testing::Test
{
protected:
    ISpatial_DB db;
    std::vector<std::unique_ptr<Thing>> things;
    // The fixed seed repeats the same sequence in each run. Every draw advances it, so adding one
    // shifts all the random scenes and queries after it.
    std::mt19937 rng{777};
    size_t found = 0; // objects the checked queries found, so a check is known to compare something

    void SetUp() override
    {
        Debug.set_test_mode(true);
        Fbox3 box;
        // The box handed over is tiny, yet the tests count on a tree cube of half-size 1024, which
        // PlacementDepth and InitializeTwiceChangesNothing confirm.
        box.set(V(-1, -1, -1), V(1, 1, 1));
        db.initialize(box);
    }
    // Objects take themselves out of the database when destroyed, so they have to go while it
    // still exists.
    void TearDown() override { things.clear(); }
    float U(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

    Thing* Add(const Fvector3& c, float r, u32 type = STYPE_RENDERABLE)
    {
        things.push_back(std::make_unique<Thing>(&db, c, r, type));
        things.back()->spatial_register();
        // The pointer stays valid when the vector grows, since only the owning pointers move and
        // not the objects.
        return things.back().get();
    }
    // Random spheres, a few of them outside the tree's cube or larger than any node.
    void Populate(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Every 25th centre may lie up to 1500 out, beyond the cube's 1024, and every 97th
            // radius may reach 700. With 3000 objects that makes 120 of the first kind and 31 of
            // the second.
            const float span = i % 25 == 0 ? 1500.f : 1000.f;
            const float r = i % 97 == 0 ? U(100, 700) : U(0.5f, 12.f);
            // Each object gets exactly one of five type bits, with values from 1 to 16. The masks
            // drawn for queries are built on this.
            Add(V(U(-span, span), U(-span, span), U(-span, span)), r, 1u << (rng() % 5));
        }
    }
    static std::vector<ISpatial*> Sorted(std::vector<ISpatial*, zk_allocator<ISpatial*>> v)
    {
        // Orders by address, which makes two results comparable as sets when the order of the walk
        // is not under test.
        std::vector<ISpatial*> s(v.begin(), v.end());
        std::sort(s.begin(), s.end());
        return s;
    }
    std::vector<ISpatial*> BruteBox(u32 mask, const Fvector3& c, const Fvector3& h)
    {
        std::vector<ISpatial*> r;
        for (auto& t : things) {
            const Fsphere& s = t->spatial.sphere;
            // One shared bit is enough for a box query. Objects without a node are not in the
            // database and cannot be expected.
            if (!(t->spatial.type & mask) || !t->spatial.node) continue;
            // Compares the sphere's bounding box with the query box, not the sphere itself, so a
            // sphere near a corner counts even if it does not touch. The comparisons are strict,
            // so boxes that just meet overlap.
            if (s.P.x - s.R > c.x + h.x || s.P.x + s.R < c.x - h.x || s.P.y - s.R > c.y + h.y ||
                s.P.y + s.R < c.y - h.y || s.P.z - s.R > c.z + h.z || s.P.z + s.R < c.z - h.z)
                continue;
            r.push_back(t.get());
        }
        std::sort(r.begin(), r.end());
        return r;
    }
    // Distance along the ray to the sphere, or a negative value on a miss.
    static float RayHit(const Fsphere& s, const Fvector3& start, const Fvector3& dir, float range)
    {
        // Solves for the distances at which the ray meets the sphere, for a dir of unit length.
        // With the start at 0, the centre at x = 10, radius 2 and dir +x, b is -10 and disc is 100
        // - 96 = 4, which gives an entry at 8 and an exit at 12.
        Fvector3 d;
        d.sub(start, s.P);
        const float b = dir.dot(d);
        const float disc = b * b - (d.square_magnitude() - s.R * s.R);
        if (disc < 0) return -1;
        const float t1 = -b - std::sqrt(disc), t2 = -b + std::sqrt(disc);
        // The range itself is excluded: with an entry at 8, a range of 8 is a miss.
        if (t1 >= 0 && t1 < range) return t1;
        // The start lies inside the sphere, which counts as a hit at distance 0 whatever the
        // range. If the exit is negative too, the whole sphere is behind the start.
        if (t1 < 0 && t2 >= 0) return 0;
        return -1;
    }
    std::vector<ISpatial*> BruteRay(u32 mask, const Fvector3& start, const Fvector3& dir, float range)
    {
        std::vector<ISpatial*> r;
        for (auto& t : things)
            if ((t->spatial.type & mask) == mask && t->spatial.node &&
                RayHit(t->spatial.sphere, start, dir, range) >= 0)
                r.push_back(t.get());
        std::sort(r.begin(), r.end());
        return r;
    }
    // Every stored object that passes the test, in the order the walk defines: a node's objects in order, then
    // its children in octant order 0 to 7. (A qualifying object's node is always reached: its sphere lies in
    // the node's loose box, or the node is the root.)
    template <class Test> std::vector<ISpatial*> InWalkOrder(Test qualifies)
    {
        std::vector<ISpatial*> r;
        std::vector<ISpatial_NODE*> stack{db.m_root};
        while (!stack.empty()) {
            ISpatial_NODE* node = stack.back();
            stack.pop_back();
            for (ISpatial* object : node->items)
                if (qualifies(static_cast<Thing*>(object))) r.push_back(object);
            // Pushed in reverse because the stack returns the last one first. Child 0 and
            // everything below it is then visited before child 1.
            for (int i = 7; i >= 0; --i)
                if (node->children[i]) stack.push_back(node->children[i]);
        }
        return r;
    }
    static bool InBox(const ISpatial* t, u32 mask, const Fvector3& c, const Fvector3& h)
    {
        // The same overlap rule as BruteBox. No check for a node is needed, because the walk only
        // meets stored objects.
        const Fsphere& s = t->spatial.sphere;
        return (t->spatial.type & mask) &&
               !(s.P.x - s.R > c.x + h.x || s.P.x + s.R < c.x - h.x || s.P.y - s.R > c.y + h.y ||
                 s.P.y + s.R < c.y - h.y || s.P.z - s.R > c.z + h.z || s.P.z + s.R < c.z - h.z);
    }
    static std::vector<ISpatial*> Plain(const zk_vector<ISpatial*>& v) { return {v.begin(), v.end()}; }
    // What O_ONLYFIRST must return: the front of the full list, or nothing if the list is empty.
    static std::vector<ISpatial*> FirstOf(const std::vector<ISpatial*>& v)
    {
        return v.empty() ? std::vector<ISpatial*>{} : std::vector<ISpatial*>{v.front()};
    }
    // Each query, unsorted, against the walk order; the first option against the first in that order.
    void CheckQueriesAt(const Fvector3& c, float size, const char* what)
    {
        // From 1 to 31, so never empty and always within the five type bits that the random
        // objects use.
        const u32 mask = 1 + rng() % 31;
        const Fvector3 h = V(U(0.1f, size), U(0.1f, size), U(0.1f, size));
        zk_vector<ISpatial*> r;
        const std::vector<ISpatial*> box = InWalkOrder([&](Thing* t) { return InBox(t, mask, c, h); });
        db.q_box(r, 0, mask, c, h);
        EXPECT_EQ(Plain(r), box) << what << " box";
        found += box.size();
        db.q_box(r, O_ONLYFIRST, mask, c, h);
        EXPECT_EQ(Plain(r), FirstOf(box)) << what << " first box";
        const float radius = U(0.1f, size);
        // A sphere query is expected to act as a box query with the radius as half-size on each
        // axis, so the same predicate serves for both.
        const Fvector3 rr = V(radius, radius, radius);
        const std::vector<ISpatial*> sphere = InWalkOrder([&](Thing* t) { return InBox(t, mask, c, rr); });
        db.q_sphere(r, 0, mask, c, radius);
        EXPECT_EQ(Plain(r), sphere) << what << " sphere";
        found += sphere.size();
        db.q_sphere(r, O_ONLYFIRST, mask, c, radius);
        EXPECT_EQ(Plain(r), FirstOf(sphere)) << what << " first sphere";

        Fmatrix view, proj, full;
        view.build_camera_dir(c, RandomDir(), V(0.3f, 1, 0.1f));
        proj.build_projection(U(0.05f, 1.5f), 1.f, 0.1f, U(size, 8 * size));
        full.mul(view, proj);
        CFrustum f;
        f.CreateFromMatrix(full, 0x3F);
        db.q_frustum(r, O_ONLYFIRST, mask, f); // options are not used
        EXPECT_EQ(Plain(r), InWalkOrder([&](Thing* t) {
                      // Each object starts from the full plane mask, so nothing that a test leaves
                      // in the variable can affect the next object.
                      u32 m = f.getMask();
                      return (t->spatial.type & mask) &&
                             f.testSphere(t->spatial.sphere.P, t->spatial.sphere.R, m) != fcvNone;
                  }))
            << what << " frustum";

        // A single bit, since a ray needs all bits of its mask and each random object carries only
        // one. A mask of two bits would find nothing, and the comparison would be empty.
        const u32 rayMask = 1u << (rng() % 5);
        const Fvector3 dir = RandomDir();
        const float range = U(0.5f, 4 * size);
        const std::vector<ISpatial*> ray = InWalkOrder([&](Thing* t) {
            return (t->spatial.type & rayMask) == rayMask && RayHit(t->spatial.sphere, c, dir, range) >= 0;
        });
        found += ray.size();
        for (bool simd : {true, false}) {
            db.q_ray_form(r, 0, rayMask, c, dir, range, simd);
            EXPECT_EQ(Plain(r), ray) << what << " ray " << simd;
            db.q_ray_form(r, O_ONLYFIRST, rayMask, c, dir, range, simd);
            EXPECT_EQ(Plain(r), FirstOf(ray)) << what << " first ray " << simd;
            // With both options set, the first object in walk order is expected, not the nearest
            // one along the ray.
            db.q_ray_form(r, O_ONLYFIRST | O_ONLYNEAREST, rayMask, c, dir, range, simd);
            EXPECT_EQ(Plain(r), FirstOf(ray)) << what << " first nearest ray " << simd;
        }
    }
    // Per child, the depth of the nearest node holding objects, as the walks rely on it being recorded.
    static u32 HolderDepth(const ISpatial_NODE* node)
    {
        // Zero if the node itself holds objects, otherwise one more than the smallest value among
        // its children. Empty branches are released, so in such a tree only an empty root gives
        // ISpatial_NoHolder.
        if (!node->items.empty()) return 0;
        u32 best = ISpatial_NoHolder;
        for (const ISpatial_NODE* child : node->children)
            if (child) best = std::min(best, HolderDepth(child) + 1);
        return best;
    }
    void ExpectHolderDepthsRecorded(const ISpatial_NODE* node)
    {
        // The two arrays run in parallel, one bound for each object, and have to keep the same
        // length through insertion and removal.
        ASSERT_EQ(node->items.size(), node->bounds.size());
        for (int i = 0; i < 8; ++i) {
            const ISpatial_NODE* child = node->children[i];
            if (!child) continue;
            // The recorded depth counts from the child and not from this node, so a child that
            // holds objects itself is recorded as 0.
            EXPECT_EQ(node->childHolderDepth[i], HolderDepth(child)) << i;
            ExpectHolderDepthsRecorded(child);
        }
    }
    Fvector3 RandomDir()
    {
        Fvector3 d;
        // Draws again if the vector is shorter than 0.1, because normalizing a vector close to
        // zero gives no usable direction.
        do
            d = V(U(-1, 1), U(-1, 1), U(-1, 1));
        while (d.magnitude() < 0.1f);
        if (rng() % 8 == 0) d = V(0, 0, (rng() & 1) ? 1.f : -1.f); // axis-parallel: infinite inverses
        return d.normalize();
    }
};
} // namespace

// Half-sizes halve from 1024 at the root to 8 at depth 7. An object goes down as long as the next
// child's half-size exceeds its radius: 200 fits below 512 and 256 but not 128, so it stops at
// 256, depth 2. Radius 1 would fit smaller nodes still, but 8 is the limit.
TEST_F(SpatialDB, PlacementDepth)
{
    struct Case
    {
        Fvector3 centre;
        float radius;
        float nodeHalf;
        int depth;
    } cases[] = {
        {V(0, 0, 0), 600.f, 1024.f, 0}, // larger than any child: the root, loose box 2048
        {V(0, 0, 0), 1.f, 8.f, 7},      // smallest node, seven levels down
        {V(5, 5, 5), 7.9f, 8.f, 7},     // children of a half-size-8 node would be smaller
        {V(100, 0, 0), 9.f, 16.f, 6},   // a child of half-size 8 would not exceed the radius
        {V(300, 0, 0), 200.f, 256.f, 2},
    };
    for (const Case& c : cases) {
        Thing* t = Add(c.centre, c.radius);
        EXPECT_FLOAT_EQ(NodeHalf(*t), c.nodeHalf) << c.radius;
        EXPECT_EQ(Depth(*t), c.depth) << c.radius;
        EXPECT_TRUE(t->spatial_inside());
    }
    EXPECT_TRUE(db.verify());
    EXPECT_EQ(db.m_objectCount, 5u);
}

// An object whose centre is outside the cube fits no octant, so the root takes it. Queries must
// therefore look at the root's own objects even where they do not touch the root's box.
TEST_F(SpatialDB, OutsideTheCubeStaysInTheRootAndIsFound)
{
    Thing* far = Add(V(1500, 0, 0), 1.f, STYPE_RENDERABLE);
    EXPECT_EQ(far->spatial.node, db.m_root);
    EXPECT_FLOAT_EQ(far->spatial.nodeRadius, 1024.f);
    EXPECT_FALSE(far->spatial_inside()); // re-inserted on every move
    const u32 nodes = db.m_nodeCount;
    // The object is outside the recorded box, so this small move inserts it again. It must end in
    // the root once more without any node being created on the way.
    far->spatial.sphere.P.x = 1500.5f;
    far->spatial_move();
    EXPECT_EQ(far->spatial.node, db.m_root);
    EXPECT_EQ(db.m_nodeCount, nodes);

    // Far beyond the root's loose box, every query still reaches it.
    Thing* veryFar = Add(V(9000, 0, 0), 2.f, STYPE_RENDERABLE);
    zk_vector<ISpatial*> r;
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(9000, 0, 0), 1.f);
    EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{veryFar});
    for (bool simd : {true, false}) {
        // The sphere is entered at 998, well within the range of 2000, although the ray starts far
        // outside the tree and leads away from it.
        db.q_ray_form(r, 0, STYPE_RENDERABLE, V(8000, 0, 0), V(1, 0, 0), 2000.f, simd);
        EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{veryFar}) << simd;
    }
    // A frustum around it, whose planes the root's box is wholly inside on one side.
    CFrustum f;
    f._clear();
    Fplane p;
    // The positive side of a plane is outside. At x = 9000 this plane gives -9000 + 8990 = -10,
    // which is inside by more than the radius of 2.
    p.n.set(-1, 0, 0), p.d = 8990; // x >= 8990
    f._add(p);
    p.n.set(1, 0, 0), p.d = -9010; // x <= 9010
    f._add(p);
    db.q_frustum(r, 0, STYPE_RENDERABLE, f);
    EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{veryFar});
    // The object at 9000 gives +6000 and is outside, the one at 1500.5 gives a negative value. A
    // walk that accepted the root's objects untested because its box is inside would return both.
    p.n.set(1, 0, 0), p.d = -3000; // x <= 3000 alone: the root's box is inside, the object is not
    f._clear();
    f._add(p);
    db.q_frustum(r, 0, STYPE_RENDERABLE, f);
    EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{far});

    // Back inside the cube it is within the root's box and stays there until it leaves it.
    veryFar->spatial.sphere.P.set(10, 10, 10);
    veryFar->spatial_move();
    EXPECT_EQ(veryFar->spatial.node, db.m_root);
    EXPECT_TRUE(veryFar->spatial_inside());
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(10, 10, 10), 1.f);
    EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{veryFar});
    EXPECT_TRUE(db.verify());
}

// Mask 5 consists of the bits 1 and 4. The box query takes types 1, 4 and 5, the ray only type 5,
// though it passes through all four spheres; type 8 shares no bit and is left out by both.
TEST_F(SpatialDB, TypeMasksAnyBitForBoxesAllBitsForRays)
{
    Thing* a = Add(V(0, 0, 0), 1.f, 1);
    Thing* b = Add(V(0, 0, 1), 1.f, 4);
    Thing* both = Add(V(0, 0, 2), 1.f, 5);
    Add(V(0, 0, 3), 1.f, 8);
    zk_vector<ISpatial*> r;
    db.q_box(r, 0, 5, V(0, 0, 0), V(10, 10, 10));
    std::vector<ISpatial*> expect{a, b, both};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Sorted(r), expect);
    for (bool simd : {true, false}) {
        db.q_ray_form(r, 0, 5, V(0, 0, -10), V(0, 0, 1), 100.f, simd);
        EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{both});
    }
}

// The start is 0.5 from the centre of a sphere of radius 2. The surface ahead is 1.5 away, far
// beyond the range of 0.001, so the hit must come from being inside, and that under each of the
// four option values.
TEST_F(SpatialDB, RayFromInsideASphereHitsAtAnyRange)
{
    Thing* t = Add(V(3, 3, 3), 2.f);
    for (bool simd : {true, false})
        for (u32 options : {0u, 1u, 2u, 3u}) {
            zk_vector<ISpatial*> r;
            db.q_ray_form(r, options, STYPE_RENDERABLE, V(3.5f, 3, 3), V(1, 0, 0), 0.001f, simd);
            EXPECT_EQ(Sorted(r), std::vector<ISpatial*>{t}) << simd << options;
        }
}

TEST_F(SpatialDB, RemovingReleasesTheEmptyBranchOnly)
{
    Thing* keep = Add(V(500, 500, 500), 1.f);
    const u32 nodesWithOne = db.m_nodeCount;
    // Lies in the octant opposite the first object, so the two share nothing but the root. Placing
    // a radius of 1 at depth 7 therefore takes seven new nodes.
    Thing* deep = Add(V(-500, -500, -500), 1.f);
    EXPECT_EQ(db.m_nodeCount, nodesWithOne + 7);
    deep->spatial_unregister();
    EXPECT_EQ(deep->spatial.node, nullptr);
    EXPECT_EQ(db.m_nodeCount, nodesWithOne);
    EXPECT_EQ(db.m_freeNodes.size(), 7u);
    // Returns the other seven nodes, which makes fourteen free ones. The insertion below uses
    // seven of them, and seven remain.
    keep->spatial_unregister();
    EXPECT_EQ(db.m_nodeCount, 1u); // the root stays
    EXPECT_NE(db.m_root, nullptr);
    // Released nodes are reused before the pool grows.
    Add(V(-500, -500, -500), 1.f);
    EXPECT_EQ(db.m_freeNodes.size(), 7u);
    EXPECT_TRUE(db.verify());
}

// A second call must leave the tree as it is, even for a larger box. Replacing the root would
// strand the objects registered under the old one.
TEST_F(SpatialDB, InitializeTwiceChangesNothing)
{
    ISpatial_NODE* root = db.m_root;
    Fbox3 other;
    other.set(V(-5000, -5000, -5000), V(5000, 5000, 5000));
    db.initialize(other);
    EXPECT_EQ(db.m_root, root);
    EXPECT_EQ(db.m_bounds, 1024.f);
    EXPECT_EQ(db.m_nodeCount, 1u);
}

TEST_F(SpatialDB, RegisteringWithoutADatabaseAsserts)
{
    // Never gets a node, so the failed registration leaves nothing to undo when it goes out of
    // scope.
    Thing orphan(nullptr, V(0, 0, 0), 1.f, 1);
    EXPECT_THROW(orphan.spatial_register(), zkDebugFailure);
}

TEST_F(SpatialDB, SmallMovesStayLargeMovesReinsert)
{
    Thing* t = Add(V(100, 100, 100), 1.f);
    const Fvector3 centre = t->spatial.nodeCenter; // (104, 104, 104): loose box 88..120
    EXPECT_TRUE(centre.similar(V(104, 104, 104), 0.f));
    // At x = 105 the sphere spans 104 to 106, well within 88 to 120, so the node stays the same.
    // The move still marks the sector as invalid, because that has to be found anew for any change
    // of position.
    t->spatial.sphere.P.x += 5.f;
    t->spatial_move();
    EXPECT_TRUE(t->spatial.nodeCenter.similar(centre, 0.f));
    EXPECT_TRUE(t->spatial.type & STYPEFLAG_INVALIDSECTOR);
    // At x = 155 the sphere is past the loose box's edge at 120. It is inserted again, into the
    // node that spans 144 to 160, whose centre is 152.
    t->spatial.sphere.P.x += 50.f;
    t->spatial_move();
    EXPECT_TRUE(t->spatial.nodeCenter.similar(V(152, 104, 104), 0.f));
    EXPECT_TRUE(t->spatial_inside());
}

// Compares results as sets with a scan over all objects, from points that may lie outside the
// cube. For rays it also demands that the SIMD and scalar walkers return the same objects in the
// same order.
TEST_F(SpatialDB, QueriesMatchBruteForce)
{
    Populate(3000);
    ASSERT_TRUE(db.verify());
    zk_vector<ISpatial*> r, r2;
    for (int q = 0; q < 300; ++q) {
        const u32 mask = 1 + rng() % 31;
        const Fvector3 c = V(U(-1300, 1300), U(-1300, 1300), U(-1300, 1300));
        const Fvector3 h = V(U(1, 300), U(1, 300), U(1, 300));
        db.q_box(r, 0, mask, c, h);
        EXPECT_EQ(Sorted(r), BruteBox(mask, c, h));
        const float radius = U(1, 300);
        db.q_sphere(r, 0, mask, c, radius);
        EXPECT_EQ(Sorted(r), BruteBox(mask, c, V(radius, radius, radius)));
        db.q_box(r, O_ONLYFIRST, mask, c, h);
        // Here only the number of results is checked; which object comes first is the subject of
        // ResultsComeInWalkOrderAndFirstIsTheFirstOfThem.
        EXPECT_LE(r.size(), 1u);
        EXPECT_EQ(r.empty(), BruteBox(mask, c, h).empty());

        // Frustum: a perspective view from a random point; brute force uses the sphere test alone.
        Fmatrix view, proj, full;
        view.build_camera_dir(c, RandomDir(), V(0.3f, 1, 0.1f));
        proj.build_projection(U(0.5f, 1.5f), 1.f, 1.f, U(100, 800));
        full.mul(view, proj);
        CFrustum f;
        f.CreateFromMatrix(full, 0x3F);
        db.q_frustum(r, 0, mask, f);
        std::vector<ISpatial*> expect;
        for (auto& t : things) {
            u32 m = f.getMask();
            if ((t->spatial.type & mask) && f.testSphere(t->spatial.sphere.P, t->spatial.sphere.R, m) != fcvNone)
                expect.push_back(t.get());
        }
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(Sorted(r), expect);

        // Rays: both walkers, every option.
        const u32 rayMask = 1u << (rng() % 5);
        const Fvector3 dir = RandomDir();
        // Every tenth ray is long enough to pass through the whole tree and out of it, so range
        // does not limit its hits.
        const float range = q % 10 == 0 ? 1e6f : U(10, 2000);
        const std::vector<ISpatial*> all = BruteRay(rayMask, c, dir, range);
        float nearest = 1e30f;
        ISpatial* nearestThing = nullptr;
        // The smallest distance is what counts, not the object that has it: a ray starting inside
        // several spheres has several hits at 0, and any of them may come last.
        for (ISpatial* s : all) {
            const float t = RayHit(s->spatial.sphere, c, dir, range);
            if (t < nearest) nearest = t, nearestThing = s;
        }
        for (bool simd : {true, false}) {
            db.q_ray_form(r, 0, rayMask, c, dir, range, simd);
            EXPECT_EQ(Sorted(r), all) << simd;
            db.q_ray_form(r, O_ONLYFIRST, rayMask, c, dir, range, simd);
            EXPECT_EQ(r.size(), all.empty() ? 0u : 1u);
            db.q_ray_form(r, O_ONLYNEAREST, rayMask, c, dir, range, simd);
            if (all.empty()) {
                EXPECT_TRUE(r.empty());
            } else {
                ASSERT_FALSE(r.empty());
                // Hits from outside come in decreasing distance; the last is the nearest.
                EXPECT_FLOAT_EQ(RayHit(r.back()->spatial.sphere, c, dir, range), nearest);
                (void)nearestThing;
            }
            // The flag is inverted, so r and r2 come from different walkers. They are compared
            // unsorted, as the order carries the nearest hit.
            db.q_ray_form(r2, O_ONLYNEAREST, rayMask, c, dir, range, !simd);
            EXPECT_EQ(std::vector<ISpatial*>(r.begin(), r.end()), std::vector<ISpatial*>(r2.begin(), r2.end()));
            db.q_ray_form(r, O_ONLYFIRST, rayMask, c, dir, range, simd);
            db.q_ray_form(r2, O_ONLYFIRST, rayMask, c, dir, range, !simd);
            EXPECT_EQ(std::vector<ISpatial*>(r.begin(), r.end()), std::vector<ISpatial*>(r2.begin(), r2.end()));
        }
    }
}

// Picks objects at random without regard to their state, so moves and removals also meet
// unregistered objects and registrations meet registered ones. None of these may upset the counts
// or the tree.
TEST_F(SpatialDB, ChurnKeepsTheCountsAndThePlacement)
{
    Populate(2000);
    for (int round = 0; round < 20000; ++round) {
        Thing* t = things[rng() % things.size()].get();
        switch (rng() % 4) {
        case 0: // small move
            t->spatial.sphere.P.add(V(U(-3, 3), U(-3, 3), U(-3, 3)));
            t->spatial_move();
            break;
        case 1: // jump anywhere, sometimes outside the cube
            t->spatial.sphere.P = V(U(-1400, 1400), U(-1400, 1400), U(-1400, 1400));
            t->spatial.sphere.R = U(0.5f, 30.f);
            t->spatial_move();
            break;
        case 2:
            t->spatial_unregister();
            break;
        default:
            t->spatial_register();
            break;
        }
        if (t->spatial.node) {
            // Holds after every step: a stored object is within its node's loose box, or else it
            // is in the root, the one node that takes objects from outside.
            ASSERT_TRUE(t->spatial_inside() || t->spatial.node == db.m_root);
        }
    }
    EXPECT_TRUE(db.verify());
    u32 stored = 0;
    for (auto& t : things)
        stored += t->spatial.node ? 1 : 0;
    EXPECT_EQ(db.m_objectCount, stored);
    zk_vector<ISpatial*> r;
    // The box encloses every place and size used here and the mask covers all type bits in use, so
    // the result is a full count of what is stored.
    db.q_box(r, 0, 0xFFFF, V(0, 0, 0), V(5000, 5000, 5000));
    EXPECT_EQ(r.size(), stored);
    // Destroying registered objects takes them out.
    things.clear();
    EXPECT_EQ(db.m_objectCount, 0u);
    EXPECT_EQ(db.m_nodeCount, 1u);
    EXPECT_TRUE(db.verify());
}

TEST_F(SpatialDB, ResultsComeInWalkOrderAndFirstIsTheFirstOfThem)
{
    Populate(3000);
    // Clusters, so that small queries find several objects in several nodes.
    for (int i = 0; i < 600; ++i) {
        const Fvector3 c = things[rng() % things.size()]->spatial.sphere.P;
        Add(V(c.x + U(-20, 20), c.y + U(-20, 20), c.z + U(-20, 20)), U(0.2f, 6.f), 1u << (rng() % 5));
    }
    for (int q = 0; q < 150; ++q)
        CheckQueriesAt(V(U(-1100, 1100), U(-1100, 1100), U(-1100, 1100)), 300.f, "wide");
    // Splits the count so that each kind of query has a minimum of its own. Otherwise the wide
    // queries could hide small ones that found nothing and compared two empty lists.
    const size_t wide = found;
    for (int q = 0; q < 300; ++q) {
        // Centred on an existing object, since a query of size 12 at a random place would mostly
        // find nothing.
        const Thing* near = things[rng() % things.size()].get();
        CheckQueriesAt(near->spatial.sphere.P, 12.f, "small");
    }
    EXPECT_GT(wide, 1000u);
    EXPECT_GT(found - wide, 500u);
}

// Repeated moves, removals and insertions change which nodes hold objects, and with that the
// depths recorded for each child. The test checks those records directly and then through small
// queries, where a wrong one would make a walk miss objects.
TEST_F(SpatialDB, SmallQueriesAfterChurn)
{
    Populate(1500);
    for (int i = 0; i < 1500; ++i) { // forty clusters, where small queries find several objects
        // Runs from -1000 to 950 in steps of 50, so the clusters lie along a diagonal within the
        // cube, each with 37 or 38 objects.
        const float k = float(i % 40) * 50.f - 1000.f;
        Add(V(k + U(-10, 10), -k + U(-10, 10), k * 0.5f + U(-10, 10)), U(0.2f, 5.f), 1u << (rng() % 5));
    }
    for (int round = 0; round < 30000; ++round) {
        Thing* t = things[rng() % things.size()].get();
        // Two in five steps are small moves; a jump, a removal and a registration have one in five
        // each, so part of the objects is out of the tree at any time.
        switch (rng() % 5) {
        case 0:
        case 1: // small move, mostly within the loose box
            t->spatial.sphere.P.add(V(U(-4, 4), U(-4, 4), U(-4, 4)));
            t->spatial_move();
            break;
        case 2: { // jump elsewhere (near another object, or anywhere), with another size
            const Fvector3 other = things[rng() % things.size()]->spatial.sphere.P;
            t->spatial.sphere.P = rng() % 4 ? V(other.x + U(-10, 10), other.y + U(-10, 10), other.z + U(-10, 10))
                                            : V(U(-1100, 1100), U(-1100, 1100), U(-1100, 1100));
            // One radius in eight may reach 40 instead of 8, which sends the object to a higher
            // node and leaves gaps without objects between the holding nodes.
            t->spatial.sphere.R = U(0.3f, rng() % 8 ? 8.f : 40.f);
            t->spatial_move();
            break;
        }
        case 3:
            t->spatial_unregister();
            break;
        default:
            t->spatial_register();
            break;
        }
    }
    ExpectHolderDepthsRecorded(db.m_root);
    ASSERT_TRUE(db.verify());
    for (int q = 0; q < 400; ++q) {
        const Thing* near = things[rng() % things.size()].get();
        // An unregistered object is not in the tree, and the place it last had may be empty.
        if (!near->spatial.node) continue;
        CheckQueriesAt(near->spatial.sphere.P, q % 2 ? 5.f : 20.f, "after churn");
    }
    EXPECT_GT(found, 200u);
}

TEST_F(SpatialDB, QueriesTestTheSphereAndTypeOfTheLastMove)
{
    // Within its loose box a move re-inserts nothing, yet queries see the new sphere; a type bit changed
    // afterwards counts from the next move.
    Thing* t = Add(V(100, 100, 100), 1.f, STYPE_RENDERABLE); // loose box 88..120
    ISpatial_NODE* node = t->spatial.node;
    zk_vector<ISpatial*> r;
    // The sphere now spans 111 to 113 and is still within 88 to 120, so the node is kept and only
    // the stored copy of the sphere changes.
    t->spatial.sphere.P.x = 112.f;
    t->spatial_move();
    EXPECT_EQ(t->spatial.node, node);
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(112, 100, 100), 0.5f);
    EXPECT_EQ(Plain(r), std::vector<ISpatial*>{t});
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(100, 100, 100), 0.5f);
    EXPECT_TRUE(r.empty());
    // Starts 10 below the centre and enters the sphere at 9, so rays too work on the sphere of the
    // last move.
    db.q_ray(r, 0, STYPE_RENDERABLE, V(112, 90, 100), V(0, 1, 0), 20.f);
    EXPECT_EQ(Plain(r), std::vector<ISpatial*>{t});

    t->spatial.type |= STYPE_COLLIDEABLE;
    db.q_box(r, 0, STYPE_COLLIDEABLE, V(112, 100, 100), V(2, 2, 2));
    EXPECT_TRUE(r.empty());
    // The position is unchanged; the call is needed solely to bring the new type bit into the
    // database.
    t->spatial_move();
    db.q_box(r, 0, STYPE_COLLIDEABLE, V(112, 100, 100), V(2, 2, 2));
    EXPECT_EQ(Plain(r), std::vector<ISpatial*>{t});

    // A sphere changed without a move is not what the database holds.
    t->spatial.sphere.P.x = 90.f;
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(112, 100, 100), 0.5f);
    EXPECT_EQ(Plain(r), std::vector<ISpatial*>{t});
    // At x = 90 the sphere spans 89 to 91, again inside the loose box. The old place becomes empty
    // because the stored sphere is refreshed, not because the object changes its node.
    t->spatial_move();
    db.q_sphere(r, 0, STYPE_RENDERABLE, V(112, 100, 100), 0.5f);
    EXPECT_TRUE(r.empty());
}
