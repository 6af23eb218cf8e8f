// Interning a text that is already held (shared_str construction and release)
// against finding the same text in std::unordered_set<std::string>. The
// baseline looks the text up as a caller holding the text must: by building a
// std::string key from it. A second baseline with ready-made keys shows the
// bare probe cost; interning pays two atomic count updates and a shard lock
// on top of that, the price of sharing handles between threads.
#include "platform/core/shared_str.h"
#include <benchmark/benchmark.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace {
// Names like the engine interns: sections, textures, bones, motions.
std::vector<std::string> make_names()
{
    std::vector<std::string> names;
    const char* stems[] = {"weather_default", "textures\\terrain\\grass", "bip01_l_forearm", "idle_0", "$game_config$"};
    for (int i = 0; i < 1024; ++i)
        names.push_back(std::string(stems[i % 5]) + "_" + std::to_string(i));
    return names;
}

const std::vector<std::string>& names()
{
    static const std::vector<std::string> n = make_names();
    return n;
}

std::vector<const char*> texts()
{
    std::vector<const char*> t;
    for (const std::string& n : names())
        t.push_back(n.c_str());
    return t;
}

void BM_UnorderedSetLookup(benchmark::State& state)
{
    const std::unordered_set<std::string> set(names().begin(), names().end());
    const std::vector<const char*> text = texts();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += set.count(text[i++ & 1023]);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_UnorderedSetLookup);

void BM_UnorderedSetLookupPrebuiltKey(benchmark::State& state)
{
    const std::unordered_set<std::string> set(names().begin(), names().end());
    const std::vector<std::string>& keys = names();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += set.count(keys[i++ & 1023]);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_UnorderedSetLookupPrebuiltKey);

void BM_SharedStrInternExisting(benchmark::State& state)
{
    const std::vector<shared_str> held(names().begin(), names().end());
    const std::vector<const char*> text = texts();
    size_t i = 0;
    for (auto _ : state) {
        shared_str s(text[i++ & 1023]);
        benchmark::DoNotOptimize(s._get());
    }
}
BENCHMARK(BM_SharedStrInternExisting);
} // namespace

BENCHMARK_MAIN();
