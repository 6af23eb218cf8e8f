// Chunk lookup in a stream of 10,000 chunks: IReader::find_chunk (sorted index
// built on the first lookup) beside a linear header walk per lookup and a
// std::unordered_map from id to offset, all over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/core/zkStream.h"

namespace {

constexpr u32 kChunks = 10000;

const CMemoryWriter& stream()
{
    static CMemoryWriter* w = [] {
        auto* m = new CMemoryWriter;
        for (u32 i = 0; i < kChunks; ++i) {
            m->open_chunk(i);
            for (u32 k = 0; k < 1 + i % 7; ++k)
                m->w_u32(i * 31 + k);
            m->close_chunk();
        }
        return m;
    }();
    return *w;
}

const std::vector<u32>& queries()
{
    static std::vector<u32> q = [] {
        std::vector<u32> v(4096);
        std::mt19937 rng(7);
        for (u32& id : v)
            id = rng() % kChunks;
        return v;
    }();
    return q;
}

// The baseline scan: walk the headers from the start until the id matches.
size_t linear_find(const u8* data, size_t size, u32 id)
{
    size_t pos = 0;
    while (size - pos >= 8) {
        u32 cid, csize;
        std::memcpy(&cid, data + pos, 4);
        std::memcpy(&csize, data + pos + 4, 4);
        if (csize > size - pos - 8) return 0;
        if (cid == id) return csize;
        pos += 8 + csize;
    }
    return 0;
}

void BM_FindChunk_IReader(benchmark::State& state)
{
    const CMemoryWriter& w = stream();
    IReader r(w.pointer(), w.size());
    const std::vector<u32>& q = queries();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.find_chunk(q[i++ & 4095]));
    }
}
BENCHMARK(BM_FindChunk_IReader);

void BM_FindChunk_LinearScan(benchmark::State& state)
{
    const CMemoryWriter& w = stream();
    const std::vector<u32>& q = queries();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linear_find(w.pointer(), w.size(), q[i++ & 4095]));
    }
}
BENCHMARK(BM_FindChunk_LinearScan);

void BM_FindChunk_UnorderedMap(benchmark::State& state)
{
    const CMemoryWriter& w = stream();
    std::unordered_map<u32, size_t> index;
    IReader r(w.pointer(), w.size());
    u32 id, size;
    while (r.next_chunk(id, size)) {
        index.emplace(id, r.tell());
        r.advance(size);
    }
    const std::vector<u32>& q = queries();
    size_t i = 0;
    for (auto _ : state) {
        const auto it = index.find(q[i++ & 4095]);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_FindChunk_UnorderedMap);

// First lookup on a fresh reader: the index is built once per reader.
void BM_FirstLookup_IReader(benchmark::State& state)
{
    const CMemoryWriter& w = stream();
    for (auto _ : state) {
        IReader r(w.pointer(), w.size());
        benchmark::DoNotOptimize(r.find_chunk(kChunks / 2));
    }
}
BENCHMARK(BM_FirstLookup_IReader);

void BM_FirstLookup_BuildUnorderedMap(benchmark::State& state)
{
    const CMemoryWriter& w = stream();
    for (auto _ : state) {
        std::unordered_map<u32, size_t> index;
        IReader r(w.pointer(), w.size());
        u32 id, size;
        while (r.next_chunk(id, size)) {
            index.emplace(id, r.tell());
            r.advance(size);
        }
        benchmark::DoNotOptimize(index.find(kChunks / 2));
    }
}
BENCHMARK(BM_FirstLookup_BuildUnorderedMap);

} // namespace

BENCHMARK_MAIN();
