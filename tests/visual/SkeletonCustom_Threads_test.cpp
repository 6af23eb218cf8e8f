// Bone calculations from two threads at once (labels: threads): every
// calculation of every skeleton is serialised by one lock, and a skeleton
// both threads ask for is calculated once per time step, its time read
// without the lock.
#include <atomic>
#include <barrier>
#include <thread>

#include "kernel/Device.h"
#include "tests/visual/SkeletonCustom_fixture.h"

using namespace skeleton_test;

namespace {

const char* const kChain = "type skeleton\n"
                           "bone root \"\"\n obb 0 0 0 1 1 1\n bind 0 0 0 0 1 0\n"
                           "bone a root\n obb 0 0 0 1 1 1\n bind 0 0.5 0 1 0 0\n"
                           "bone b a\n obb 0 0 0 1 1 1\n bind 0.25 0 0 0 1 0\n"
                           "child {\ntype skinned\n"
                           " vertex1w 0 0 0 0 0 0 1 0 0\n vertex1w 1 1 0 0 0 0 1 0 0\n vertex1w 2 0 1 0 0 0 1 0 0\n"
                           " face 0 1 2\n}\n";

// Calculations in progress, and the most seen at once.
std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};

void SlowBone(CBoneInstance*)
{
    const int now = ++g_inside;
    int most = g_mostInside.load();
    while (now > most && !g_mostInside.compare_exchange_weak(most, now)) {
    }
    std::this_thread::yield();
    --g_inside;
}

// Counted under the calculation lock, read after the threads meet.
struct Count
{
    int calculations = 0;
};

void Counted(CKinematics* k)
{
    ++static_cast<Count*>(k->m_callbackParam)->calculations;
}

} // namespace

class SkeletonThreads : public SkeletonFixture
{
};

TEST_F(SkeletonThreads, TwoThreadsCalculateTheirSkeletonsOneAtATime)
{
    CKinematics* model = Load(kChain);
    ASSERT_NE(model, nullptr);
    CountingSkeleton* own[2] = {Instance(model), Instance(model)};
    CountingSkeleton* shared = Instance(model);
    Count ownCounts[2], sharedCount;
    for (int t = 0; t < 2; ++t)
        own[t]->Callback(Counted, &ownCounts[t]);
    shared->Callback(Counted, &sharedCount);
    for (CKinematics* k : {static_cast<CKinematics*>(own[0]), static_cast<CKinematics*>(own[1])})
        for (u16 id = 0; id < 3; ++id)
            k->LL_GetBoneInstance(id).set_callback(0, SlowBone, nullptr);

    const u32 savedTime = Device.m_timeGlobalMs;
    constexpr int kSteps = 200;
    std::barrier meet(3);
    auto work = [&](int t) {
        for (int step = 0; step < kSteps; ++step) {
            meet.arrive_and_wait(); // the clock is set
            own[t]->CalculateBones(FALSE);
            shared->CalculateBones(FALSE);
            meet.arrive_and_wait(); // done with this time
        }
    };
    std::thread first(work, 0), second(work, 1);
    for (int step = 0; step < kSteps; ++step) {
        Device.m_timeGlobalMs = 1000 + 100 * u32(step);
        meet.arrive_and_wait();
        meet.arrive_and_wait();
        EXPECT_EQ(sharedCount.calculations, step + 1) << "the shared skeleton once per time step";
    }
    first.join();
    second.join();
    Device.m_timeGlobalMs = savedTime;

    EXPECT_EQ(g_mostInside.load(), 1) << "no two bone calculations at once";
    EXPECT_EQ(ownCounts[0].calculations, kSteps);
    EXPECT_EQ(ownCounts[1].calculations, kSteps);
    // The second asker of a time step either reads the new time unlocked and returns, or runs the hook.
    EXPECT_GE(shared->m_hooks, kSteps);
    EXPECT_LE(shared->m_hooks, 2 * kSteps);
    for (CKinematics* k :
         {static_cast<CKinematics*>(own[0]), static_cast<CKinematics*>(own[1]), static_cast<CKinematics*>(shared)}) {
        EXPECT_EQ(k->m_calcTime.load(), 1000u + 100u * (kSteps - 1));
        for (u16 id = 0; id < 3; ++id)
            EXPECT_TRUE(Near(k->LL_GetTransform_R(id), Fidentity, 1e-4f)) << "bone " << id;
    }
    Delete(own[0]);
    Delete(own[1]);
    Delete(shared);
}
