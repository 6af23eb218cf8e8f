// Named events across threads: a receiver runs under the event lock, so another
// thread touching the event system waits until it returns.
// labels: threads
#include "kernel/EventAPI.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {
// Tests the event lock by keeping a receiver running while other threads try to enter, and by
// deferring from four threads into one queue. Holder runs the body a test gives it on the
// signalling thread, with the lock held.
struct Holder : IEventReceiver
{
    std::function<void()> body;
    void OnEvent(CEvent*, u64, u64) override { body(); }
};

TEST(EventLockThreads, SecondThreadWaitsWhileAReceiverRuns)
{
    CEventAPI api;
    Holder holder;
    CEvent* e = api.Handler_Attach("KERNEL:start", &holder);

    std::atomic<bool> otherStarted{false};
    std::atomic<bool> otherDone{false};
    // Both flags start at the failing value, so a body that never ran fails the test.
    bool doneWhileReceiverRan = true;
    bool tryEnterFromOtherThread = true;
    std::thread other;

    holder.body = [&] {
        // The attempt needs its own thread, because the lock lets its current owner in again.
        std::thread probe([&] {
            tryEnterFromOtherThread = api.EventsLock.TryEnter();
            if (tryEnterFromOtherThread) api.EventsLock.Leave();
        });
        probe.join();
        // Joined only after Signal returns; joining inside the receiver would deadlock, as this
        // thread waits for the lock.
        other = std::thread([&] {
            otherStarted = true;
            CEvent* mine = api.Create("KERNEL:quit");
            otherDone = true;
            api.Destroy(mine);
        });
        while (!otherStarted)
            std::this_thread::yield();
        // Give the other thread ample chance to get past the lock if it could.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        doneWhileReceiverRan = otherDone;
    };
    api.Signal(e);
    other.join();
    EXPECT_FALSE(tryEnterFromOtherThread);
    EXPECT_FALSE(doneWhileReceiverRan);
    EXPECT_TRUE(otherDone);
    api.Handler_Detach(e, &holder);
    EXPECT_TRUE(api.Events.empty());
}

TEST(EventLockThreads, DeferFromManyThreadsLosesNothing)
{
    CEventAPI api;
    struct Counter : IEventReceiver
    {
        int n = 0;
        void OnEvent(CEvent*, u64, u64) override { ++n; }
    } counter;
    CEvent* e = api.Handler_Attach("count", &counter);
    std::thread t[4];
    for (auto& th : t)
        th = std::thread([&] {
            for (int i = 0; i < 250; ++i)
                api.Defer("count");
        });
    for (auto& th : t)
        th.join();
    // Runs after the joins, so one dispatch sees all 4 * 250 = 1000 entries.
    api.OnFrame();
    EXPECT_EQ(counter.n, 1000);
    api.Handler_Detach(e, &counter);
}
} // namespace
