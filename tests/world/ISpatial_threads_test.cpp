// The spatial database under threads: owners move their objects with
// spatial_move (the sphere written first, on the owner's thread) and others
// register and unregister, while other threads query; every answer holds the
// objects that stand still exactly, and every moving object once.
// labels: threads
#include "visual/Frustum.h"
#include "world/ISpatial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {
class Thing : public ISpatial
{
public:
    explicit Thing(ISpatial_DB* db) : ISpatial(db) {}
};

Fvector3 V(float x, float y, float z)
{
    Fvector3 v;
    v.set(x, y, z);
    return v;
}

constexpr float kRegion = 100.f; // movers and blinkers stay within +-kRegion, less their radius
constexpr u32 kAnchor = STYPE_COLLIDEABLE;
constexpr u32 kMover = STYPE_RENDERABLE;
constexpr u32 kBlinker = STYPE_REACTTOSOUND;

std::vector<ISpatial*> Sorted(const zk_vector<ISpatial*>& v)
{
    std::vector<ISpatial*> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    return s;
}

bool Contains(const std::vector<ISpatial*>& sorted, ISpatial* s)
{
    return std::binary_search(sorted.begin(), sorted.end(), s);
}
} // namespace

TEST(SpatialThreads, QueriesRunWhileObjectsMove)
{
    ISpatial_DB db;
    Fbox3 box;
    box.invalidate();
    db.initialize(box);
    std::mt19937 rng(3);
    auto U = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    auto Make = [&](std::vector<std::unique_ptr<Thing>>& into, const Fvector3& c, float r, u32 type) {
        into.push_back(std::make_unique<Thing>(&db));
        Thing* t = into.back().get();
        t->spatial.sphere.P = c;
        t->spatial.sphere.R = r;
        t->spatial.type = type;
        t->spatial_register();
    };
    // Anchors never move: some among the movers, most far from them.
    std::vector<std::unique_ptr<Thing>> anchors, movers, blinkers;
    for (int i = 0; i < 400; ++i) {
        const float span = i % 4 ? 600.f : kRegion - 2;
        const Fvector3 c = V(U(-span, span), U(-span, span), U(-span, span));
        Make(anchors, c, U(0.5f, 3.f), kAnchor | (i % 3 ? 0 : kMover)); // a third also answer the movers' mask
    }
    for (int i = 0; i < 10; ++i) // along the ray below, through the movers' region too
        Make(anchors, V(-600.f + 120.f * float(i), 20.f + U(-1, 1), 30.f + U(-1, 1)), 2.f, kAnchor);
    for (int i = 0; i < 400; ++i)
        Make(movers, V(U(-90, 90), U(-90, 90), U(-90, 90)), U(0.5f, 4.f), kMover);
    for (int i = 0; i < 100; ++i)
        Make(blinkers, V(U(-90, 90), U(-90, 90), U(-90, 90)), 1.f, kBlinker);

    // What the queries must find among the anchors, worked out before anything moves.
    const Fvector3 regionHalf = V(kRegion, kRegion, kRegion);
    const Fvector3 farCentre = V(350, 300, -250);
    const float farRadius = 250.f;
    Fmatrix view, proj, full;
    view.build_camera_dir(V(-500, 0, 0), V(1, 0.05f, 0.1f), V(0, 1, 0));
    proj.build_projection(0.9f, 1.f, 1.f, 1400.f);
    full.mul(view, proj);
    CFrustum frustum;
    frustum.CreateFromMatrix(full, 0x3F);
    const Fvector3 rayStart = V(-700, 20, 30), rayDir = V(1, 0, 0);
    std::vector<ISpatial*> moverSet, anchorsInRegion, anchorsFar, anchorsInFrustum, anchorsOnRay;
    for (auto& m : movers)
        moverSet.push_back(m.get());
    for (auto& a : anchors) {
        const Fsphere& s = a->spatial.sphere;
        if ((a->spatial.type & kMover) && std::fabs(s.P.x) <= kRegion + s.R && std::fabs(s.P.y) <= kRegion + s.R &&
            std::fabs(s.P.z) <= kRegion + s.R)
            anchorsInRegion.push_back(a.get());
        if (std::fabs(s.P.x - farCentre.x) <= farRadius + s.R && std::fabs(s.P.y - farCentre.y) <= farRadius + s.R &&
            std::fabs(s.P.z - farCentre.z) <= farRadius + s.R)
            anchorsFar.push_back(a.get());
        u32 mask = frustum.getMask();
        if (frustum.testSphere(s.P, s.R, mask) != fcvNone) anchorsInFrustum.push_back(a.get());
        Fvector3 delta; // the ray's sphere test, as the database makes it
        delta.sub(rayStart, s.P);
        const float b = rayDir.dot(delta);
        if (b * b - (delta.square_magnitude() - s.R * s.R) >= 0.f) anchorsOnRay.push_back(a.get());
    }
    std::vector<ISpatial*> regionExpect = moverSet;
    regionExpect.insert(regionExpect.end(), anchorsInRegion.begin(), anchorsInRegion.end());
    for (auto* v : {&moverSet, &regionExpect, &anchorsFar, &anchorsInFrustum, &anchorsOnRay})
        std::sort(v->begin(), v->end());
    ASSERT_FALSE(anchorsFar.empty());
    ASSERT_FALSE(anchorsInFrustum.empty());
    ASSERT_FALSE(anchorsOnRay.empty());

    std::atomic<int> working{3};
    // Two owners each move their half of the movers: small steps inside the loose box and jumps across the
    // region, the sphere written on the owner's thread and then spatial_move.
    auto mover = [&](int half, unsigned seed) {
        std::mt19937 r(seed);
        std::uniform_real_distribution<float> step(-3.f, 3.f), anywhere(-90.f, 90.f);
        for (int round = 0; round < 6000; ++round) {
            Thing* t = movers[size_t(half) + 2 * (r() % (movers.size() / 2))].get();
            Fvector3& p = t->spatial.sphere.P;
            if (r() % 4) {
                p.set(_min(_max(p.x + step(r), -90.f), 90.f), _min(_max(p.y + step(r), -90.f), 90.f),
                      _min(_max(p.z + step(r), -90.f), 90.f));
            } else {
                p.set(anywhere(r), anywhere(r), anywhere(r));
                t->spatial.sphere.R = 0.5f + float(r() % 8);
            }
            t->spatial_move();
        }
        --working;
    };
    std::thread owner0(mover, 0, 9u), owner1(mover, 1, 10u);
    // A third owner registers and unregisters its objects.
    std::thread blinking([&] {
        std::mt19937 r(11);
        for (int round = 0; round < 6000; ++round) {
            Thing* t = blinkers[r() % blinkers.size()].get();
            if (t->spatial.node) {
                t->spatial_unregister();
            } else {
                t->spatial.sphere.P.set(float(r() % 180) - 90.f, float(r() % 180) - 90.f, float(r() % 180) - 90.f);
                t->spatial_register();
            }
        }
        --working;
    });

    auto querier = [&](int kind) {
        zk_vector<ISpatial*> result;
        int passes = 0;
        while (working > 0 || passes < 20) {
            ++passes;
            switch (kind) {
            case 0: // every mover, each once, whatever the owners do
                db.q_box(result, 0, kMover, V(0, 0, 0), regionHalf);
                EXPECT_EQ(Sorted(result), regionExpect);
                db.q_box(result, 0, kBlinker, V(0, 0, 0), regionHalf);
                for (ISpatial* s : result)
                    EXPECT_EQ(s->spatial.space, &db);
                EXPECT_LE(result.size(), blinkers.size());
                break;
            case 1:
                db.q_sphere(result, 0, kAnchor, farCentre, farRadius);
                EXPECT_EQ(Sorted(result), anchorsFar);
                db.q_sphere(result, 0, kMover, V(0, 0, 0), kRegion);
                EXPECT_EQ(Sorted(result), regionExpect);
                break;
            default: {
                db.q_frustum(result, 0, kAnchor, frustum);
                EXPECT_EQ(Sorted(result), anchorsInFrustum);
                db.q_ray(result, 0, kAnchor, rayStart, rayDir, 2000.f);
                EXPECT_EQ(Sorted(result), anchorsOnRay);
                db.q_ray(result, O_ONLYFIRST, kAnchor, rayStart, rayDir, 2000.f);
                ASSERT_EQ(result.size(), 1u);
                EXPECT_TRUE(Contains(anchorsOnRay, result[0]));
                break;
            }
            }
            // The lock is not fair: let the owners in between queries.
            std::this_thread::yield();
        }
    };
    std::thread q0(querier, 0), q1(querier, 1), q2(querier, 2);
    owner0.join();
    owner1.join();
    blinking.join();
    q0.join();
    q1.join();
    q2.join();

    EXPECT_TRUE(db.verify());
    for (auto& m : movers)
        EXPECT_TRUE(m->spatial_inside());
    zk_vector<ISpatial*> result;
    db.q_box(result, 0, kMover, V(0, 0, 0), regionHalf);
    EXPECT_EQ(Sorted(result), regionExpect);
    movers.clear();
    blinkers.clear();
    anchors.clear();
    EXPECT_EQ(db.m_objectCount, 0u);
    EXPECT_EQ(db.m_nodeCount, 1u);
}
