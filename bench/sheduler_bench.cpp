// Scheduler frame cost against a plain binary heap with lazy deletion doing the
// same work per due object (needed, scale, name, update, re-queue, a clock read
// every third object), and the cost of unregistering one object out of 100k.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/Stats.h"
#include "kernel/zkSheduler.h"
#include "platform/core/zkTimer.h"

namespace {
// Drives identical objects through the engine's scheduler and through LazyHeap, moving a clock on
// by 16 ms per iteration and counting the updates that result. SchedulerScope must exist before
// anything touches Engine.m_scheduler, since it supplies the statistics and start time. A third
// benchmark holds the clock still and times only the removal of registered objects.
struct BObj : ISheduled
{
    float scale = 0;
    u64 work = 0;
    u64 updates = 0;
    bool alive = true; // the baseline's lazy-deletion mark
    shared_str name{"bench_object"};
    float shedule_Scale() override { return scale; }
    void shedule_Update(u32 dt) override
    {
        work += dt;
        ++updates;
    }
    bool shedule_Needed() override { return true; }
    shared_str shedule_Name() const override { return name; }
};

std::vector<std::unique_ptr<BObj>> MakeObjects(size_t n)
{
    std::vector<std::unique_ptr<BObj>> objs;
    u32 seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        objs.emplace_back(new BObj);
        // A fixed seed gives both sides the same scales on every run. Bits 16 to 30 divided by
        // 32767 give a value from 0 to 1, both ends included.
        seed = seed * 214013u + 2531011u;
        objs.back()->scale = float((seed >> 16) & 0x7fff) / 32767.f;
    }
    return objs;
}

// The baseline: items of the full size in a std heap, dead objects skipped when they surface.
class LazyHeap
{
public:
    struct Item
    {
        u32 due;
        u32 last;
        shared_str name;
        BObj* obj;
    };
    void Add(BObj* o, u32 now) { Push(Item{now, now, o->shedule_Name(), o}); }
    void Step(u32 now, u64 limit)
    {
        // The comparison is strict: an item due at 1016 is left alone at 1016 and runs in a later
        // step.
        for (u32 n = 0; !heap.empty() && heap.front().due < now; ++n) {
            std::pop_heap(heap.begin(), heap.end(), Later());
            Item T = std::move(heap.back());
            heap.pop_back();
            if (!T.obj->alive || !T.obj->shedule_Needed()) continue;
            const u32 tMin = std::max<u32>(30, T.obj->m_shedule.intervalMin);
            const u32 tMax = (1000 + T.obj->m_shedule.intervalMax) / 2;
            // The scale picks a point between the shortest and longest wait. With intervals of 20
            // and 1000, tMin is 30 and tMax is 1000, so a scale of 0.5 gives 30 + 485 = 515 ms.
            u32 next = tMin + u32(T.obj->shedule_Scale() * float(tMax - tMin));
            next = std::min(next, tMax);
            const u32 elapsed = now - T.last;
            // An object run twice at the same time gets 1, not 0. A long gap is capped: 1500 ms
            // with an intervalMax of 1000 is passed on as 1000.
            const u32 dt = elapsed ? std::min<u32>(elapsed, std::max<u32>(T.obj->m_shedule.intervalMax, 1000)) : 1;
            shared_str name = T.obj->shedule_Name();
            T.obj->shedule_Update(dt);
            processed.push_back(Item{now + next, now, std::move(name), T.obj});
            // The clock is read at n = 2, 5, 8 and so on. The item is already in processed by
            // then, so leaving the loop loses nothing.
            if (n % 3 == 2 && CPU::QPC() > limit) break;
        }
        // Re-queuing waits until the loop has ended, so the heap only shrinks while due items are
        // being taken from it.
        while (!processed.empty()) {
            Push(std::move(processed.back()));
            processed.pop_back();
        }
    }

private:
    struct Later
    {
        // The standard heap functions keep the greatest element in front, so the order is reversed
        // to bring up the earliest due time.
        bool operator()(const Item& a, const Item& b) const { return a.due > b.due; }
    };
    void Push(Item&& i)
    {
        heap.push_back(std::move(i));
        std::push_heap(heap.begin(), heap.end(), Later());
    }
    std::vector<Item> heap, processed;
};

// Sets up the device's statistics and time for the engine's scheduler.
struct SchedulerScope
{
    CStats stats;
    SchedulerScope()
    {
        Device.Statistic = &stats;
        Device.m_timeGlobalMs = 1000;
        g_shedulerLoad = 10.f;
        // The baseline's limit in BM_LazyHeapBaseline uses the same 10; change them together or
        // the comparison is skewed.
        g_shedulerBudgetMs = 10.f;
        Engine.m_scheduler.Initialize();
    }
    ~SchedulerScope()
    {
        Engine.m_scheduler.Destroy();
        Device.Statistic = nullptr;
    }
};

void BM_ShedulerUpdate(benchmark::State& state)
{
    SchedulerScope scope;
    auto objs = MakeObjects(size_t(state.range(0)));
    CSheduler& S = Engine.m_scheduler;
    for (auto& o : objs)
        S.Register(o.get());
    // Run before timing starts, so the first pass after registration is not measured.
    S.Update();
    for (auto _ : state) {
        Device.m_timeGlobalMs += 16;
        S.Update();
    }
    u64 work = 0, updates = 0;
    for (auto& o : objs) {
        work += o->work;
        updates += o->updates;
    }
    benchmark::DoNotOptimize(work);
    // The rate is per update carried out, not per registered object, because a frame reaches only
    // some of them.
    state.SetItemsProcessed(s64(updates));
    for (auto& o : objs)
        S.Unregister(o.get());
}

void BM_LazyHeapBaseline(benchmark::State& state)
{
    auto objs = MakeObjects(size_t(state.range(0)));
    LazyHeap heap;
    u32 now = 1000;
    for (auto& o : objs)
        heap.Add(o.get(), now);
    for (auto _ : state) {
        now += 16;
        // Ten milliseconds in counter ticks: at 10,000,000 ticks a second this adds 100,000.
        // Multiplying first keeps the integer division from losing precision.
        const u64 limit = CPU::QPC() + u64(10) * CPU::qpc_freq / 1000;
        heap.Step(now, limit);
    }
    u64 work = 0, updates = 0;
    for (auto& o : objs) {
        work += o->work;
        updates += o->updates;
    }
    benchmark::DoNotOptimize(work);
    state.SetItemsProcessed(s64(updates));
}

// Unregisters a batch of objects out of 100k and runs the request pass that removes them.
void BM_ShedulerUnregisterOneOf100k(benchmark::State& state)
{
    SchedulerScope scope;
    constexpr size_t total = 100000, batch = 1000;
    auto objs = MakeObjects(total);
    CSheduler& S = Engine.m_scheduler;
    for (auto& o : objs)
        S.Register(o.get());
    S.Update();
    // Start of a sliding window of 1000 objects. The fixed 200 iterations carry it round all
    // 100,000 objects twice.
    size_t next = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < batch; ++k)
            S.Unregister(objs[(next + k) % total].get());
        S.Update(); // nothing is due: the request pass does the removal
        // The batch is put back off the clock, so every timed pass starts from the full set.
        state.PauseTiming();
        for (size_t k = 0; k < batch; ++k)
            S.Register(objs[(next + k) % total].get());
        S.Update();
        next += batch;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    // The inverted rate is time divided by count: 2 ms for a batch of 1000 shows as 0.000002
    // seconds.
    state.counters["seconds_per_unregister"] = benchmark::Counter(
        double(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto& o : objs)
        S.Unregister(o.get());
}
} // namespace

BENCHMARK(BM_LazyHeapBaseline)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ShedulerUpdate)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ShedulerUnregisterOneOf100k)->Iterations(200);
BENCHMARK_MAIN();
