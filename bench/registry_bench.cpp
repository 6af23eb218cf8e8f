// Callback registry run cost against a plain loop over a vector of interface pointers.
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "kernel/pure.h"

namespace {
// Times one round of virtual OnFrame calls over the same mix of objects, through
// CallbackRegistry::Process and through a plain vector loop. MakeObjects returns the owner of the
// objects, while the registry and the vector are given raw pointers, so the owner has to outlive
// both.
struct Counter : pureFrame
{
    u64 n = 0;
    void OnFrame() override { benchmark::DoNotOptimize(++n); }
};
// A second implementation, so neither loop can be devirtualised to one target.
struct Counter2 : pureFrame
{
    u64 n = 0;
    void OnFrame() override { benchmark::DoNotOptimize(n += 2); }
};

std::vector<std::unique_ptr<pureFrame>> MakeObjects(int count)
{
    std::vector<std::unique_ptr<pureFrame>> objs;
    for (int i = 0; i < count; ++i) {
        // Odd indices get Counter2, so the call target changes at every step of the vector.
        if (i & 1)
            objs.emplace_back(new Counter2);
        else
            objs.emplace_back(new Counter);
    }
    return objs;
}

void BM_RegistryProcess(benchmark::State& state)
{
    auto objs = MakeObjects(int(state.range(0)));
    CallbackRegistry<pureFrame> reg;
    // Priorities run from 1 to the object count, so no two objects tie.
    int prio = 0;
    for (auto& o : objs)
        reg.Add(o.get(), ++prio);
    for (auto _ : state)
        reg.Process();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainVectorLoop(benchmark::State& state)
{
    auto objs = MakeObjects(int(state.range(0)));
    std::vector<pureFrame*> vec;
    for (auto& o : objs)
        vec.push_back(o.get());
    for (auto _ : state) {
        for (pureFrame* p : vec)
            p->OnFrame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

BENCHMARK(BM_PlainVectorLoop)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_RegistryProcess)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
