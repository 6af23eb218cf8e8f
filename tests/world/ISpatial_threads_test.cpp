// The spatial database's lock: one thread moves, registers and unregisters
// objects while another queries; every answer is a consistent set.
// labels: threads
#include "world/ISpatial.h"

#include <gtest/gtest.h>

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
} // namespace

TEST(SpatialThreads, QueriesRunWhileObjectsMove)
{
    ISpatial_DB db;
    Fbox3 box;
    box.invalidate();
    db.initialize(box);
    std::vector<std::unique_ptr<Thing>> things;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-200.f, 200.f);
    for (int i = 0; i < 500; ++i) {
        things.push_back(std::make_unique<Thing>(&db));
        things.back()->spatial.sphere.P.set(pos(rng), pos(rng), pos(rng));
        things.back()->spatial.sphere.R = 1.f;
        things.back()->spatial.type = STYPE_RENDERABLE;
        things.back()->spatial_register();
    }
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        std::mt19937 r(9);
        std::uniform_real_distribution<float> p(-200.f, 200.f);
        for (int round = 0; round < 2000; ++round) {
            Thing* t = things[r() % things.size()].get();
            // The owner changes the sphere only while the object is not stored, so queries never
            // read a sphere being written.
            t->spatial_unregister();
            t->spatial.sphere.P.set(p(r), p(r), p(r));
            if (round % 3) t->spatial_register();
        }
        stop = true;
    });
    zk_vector<ISpatial*> result;
    Fvector3 centre, half, dir;
    centre.set(0, 0, 0);
    half.set(300, 300, 300);
    dir.set(1, 0, 0);
    while (!stop) {
        db.q_box(result, 0, STYPE_RENDERABLE, centre, half);
        EXPECT_LE(result.size(), things.size());
        db.q_ray(result, 0, STYPE_RENDERABLE, centre, dir, 500.f);
        // The database's lock is not fair: let the mover in between queries.
        std::this_thread::yield();
    }
    mover.join();
    EXPECT_TRUE(db.verify());
    things.clear();
    EXPECT_EQ(db.m_objectCount, 0u);
}
