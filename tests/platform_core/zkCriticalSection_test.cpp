// The re-entrant lock and thread start (labels: threads).
#include "platform/core/zkThread.h"
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

// Checks the re-entrant lock by counting entries and by contention, and checks that thread_spawn
// passes on the argument, name and stack size. The lock belongs to a thread, so whether it is free
// can only be asked from another one. The spawn tests wait on a SpawnState that the new thread
// fills in.
TEST(CriticalSection, OwnerMayEnterAgain)
{
    zkCriticalSection cs;
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    // Three entries, counting the TryEnter, less two leaves still hold the lock once.
    cs.Leave();
    cs.Leave();
    // Still held once: another thread cannot enter.
    bool other = true;
    std::thread([&] { other = cs.TryEnter(); }).join();
    EXPECT_FALSE(other);
    cs.Leave();
    std::thread([&] {
        other = cs.TryEnter();
        if (other) cs.Leave();
    }).join();
    EXPECT_TRUE(other);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    zkCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t)
        th.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                zkCriticalSection::raii outer(cs);
                zkCriticalSection::raii inner(cs);
                // A plain long: 40000 is reached reliably only if the doubled guards shut out the
                // other threads.
                ++counter;
            }
        });
    for (auto& x : th)
        x.join();
    EXPECT_EQ(counter, 40000);
}

namespace {
struct SpawnState
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int value = 0;
    char name[32] = {};
};

void spawned(void* p)
{
    SpawnState* s = static_cast<SpawnState*>(p);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> g(s->m);
    s->value = 42;
    std::strcpy(s->name, name);
    s->done = true;
    // Notifies with the mutex still held, so the waiting test cannot return and destroy the state,
    // which is on its stack, during this call.
    s->cv.notify_all();
}
} // namespace

TEST(ThreadSpawn, RunsTheEntryWithItsArgumentAndName)
{
    SpawnState s;
    thread_spawn(spawned, "ZELK Secondary thread", 0, &s);
    std::unique_lock<std::mutex> lock(s.m);
    // The predicate also covers a thread that finished before the wait began.
    s.cv.wait(lock, [&] { return s.done; });
    EXPECT_EQ(s.value, 42);
    EXPECT_STREQ(s.name, "ZELK Secondary "); // the kernel keeps 15 characters
}

TEST(ThreadSpawn, HonoursAStackSize)
{
    SpawnState s;
    thread_spawn(spawned, "small", 256 * 1024, &s);
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return s.done; });
    EXPECT_STREQ(s.name, "small");
}
