// Per-frame cost of the device's two-thread hand-off with empty work, beside a
// condition-variable ping-pong between two threads (the usual way to hand work
// to a second thread and wait for it) and beside running the same empty work
// inline; each with no render phase and with a 2 us one (the argument, in ns),
// which gives the secondary thread time to take its share. The hand-off below is the render device's frame protocol
// step by step: the primary thread holds the secondary-work lock except while it renders; it takes the render-phase
// lock before giving the work lock up and takes the work lock back before giving the render-phase lock up; the
// secondary thread works while holding the work lock and then passes the
// render-phase lock, so it works at most once per frame; a missed frame is
// done inline by the primary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/FastDelegate.h"
#include "core/zk_containers.h"
#include "kernel/pure.h"
#include "platform/core/zkThread.h"
#include "platform/win32/windows.h"

namespace {

// Busy work of the given length on the calling thread: the primary's render phase.
void Spin(u64 ns)
{
    if (!ns) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// The secondary thread's share of a frame, empty: the parallel tasks and the second-thread registry.
struct SecondaryWork
{
    zk_vector<fastdelegate::FastDelegate0<void>> parallel;
    CallbackRegistry<pureFrame> frameMt;
    void Run()
    {
        for (size_t i = 0; i < parallel.size(); ++i)
            parallel[i]();
        parallel.clear();
        frameMt.Process();
    }
};

class Handoff
{
public:
    Handoff()
    {
        m_work.Enter();
        m_thread = std::thread([this] { Secondary(); });
    }
    ~Handoff()
    {
        m_exit.store(1);
        m_work.Leave();
        while (m_exit.load())
            Sleep(0);
        m_thread.join();
    }
    // One frame of the primary thread with a render phase of renderNs.
    void Frame(u64 renderNs)
    {
        ++m_frame;
        m_render.Enter();
        m_work.Leave();
        Sleep(0);
        Spin(renderNs);
        m_work.Enter();
        m_render.Leave();
        if (m_stamp.load() != m_frame) {
            work.Run();
            ++caughtUp;
        }
    }
    SecondaryWork work;
    u64 caughtUp = 0;

private:
    void Secondary()
    {
        for (;;) {
            m_work.Enter();
            if (m_exit.load()) {
                m_exit.store(0);
                m_work.Leave();
                return;
            }
            m_stamp.store(m_frame);
            work.Run();
            m_work.Leave();
            m_render.Enter();
            m_render.Leave();
        }
    }
    zkCriticalSection m_work, m_render;
    std::atomic<u32> m_exit{0};
    std::atomic<u32> m_stamp{0x12345678};
    u32 m_frame = 0;
    std::thread m_thread;
};

void BM_DeviceHandoff(benchmark::State& state)
{
    Handoff h;
    const u64 renderNs = u64(state.range(0));
    for (auto _ : state)
        h.Frame(renderNs);
    // Share of frames whose empty work the primary did itself because the secondary had not started.
    state.counters["caught_up"] = benchmark::Counter(double(h.caughtUp), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeviceHandoff)->Arg(0)->Arg(2000)->UseRealTime();

// Baseline: the primary wakes the secondary through a condition variable and waits for its reply.
class PingPong
{
public:
    PingPong()
    {
        m_thread = std::thread([this] { Secondary(); });
    }
    ~PingPong()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_exit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // One frame: wake the secondary, render for renderNs, wait for its reply.
    void Frame(u64 renderNs)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_request;
        }
        m_cv.notify_all();
        Spin(renderNs);
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [this] { return m_done == m_request; });
    }
    SecondaryWork work;

private:
    void Secondary()
    {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_cv.wait(g, [this] { return m_exit || m_request != m_done; });
            if (m_exit) return;
            work.Run();
            m_done = m_request;
            m_cv.notify_all();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    u64 m_request = 0, m_done = 0;
    bool m_exit = false;
    std::thread m_thread;
};

void BM_ConditionVariablePingPong(benchmark::State& state)
{
    PingPong p;
    const u64 renderNs = u64(state.range(0));
    for (auto _ : state)
        p.Frame(renderNs);
}
BENCHMARK(BM_ConditionVariablePingPong)->Arg(0)->Arg(2000)->UseRealTime();

// The same empty work on the primary thread alone, after the same render phase.
void BM_InlineWork(benchmark::State& state)
{
    SecondaryWork w;
    const u64 renderNs = u64(state.range(0));
    for (auto _ : state) {
        Spin(renderNs);
        w.Run();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InlineWork)->Arg(0)->Arg(2000);

} // namespace

BENCHMARK_MAIN();
