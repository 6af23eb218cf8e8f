// Shader creation through the resource manager against a hash-keyed cache
// over the same compiled content. Both sides compile the blender's six
// elements through the same manager (so the elements, passes, states and
// lists they are made of are found or made the same way); they differ only in
// how the finished shader is found: the manager's shader list with its hash
// index, or an unordered_map keyed by a hash of the compiled elements.
// N distinct shaders (each with its own texture) and N repeats of one shader.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkMemory.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"

namespace {

// One fixed-function pass: depth test and write, stage 0 "$base0" times diffuse.
class BenchBlender : public IBlender
{
public:
    LPCSTR getRemark() override { return "bench"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_ZB(TRUE, TRUE);
        C.PassSET_Blend_SET();
        C.StageBegin();
        C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
        C.Stage_Texture("$base0");
        C.StageEnd();
        C.PassEnd();
    }
};

struct Setup
{
    CResourceManager* rm;
    BenchBlender* blender;
    std::vector<std::string> textures;

    explicit Setup(size_t n)
    {
        Debug.set_test_mode(true);
        // Each run starts from the same state: strings and blocks left by earlier runs freed.
        Memory.mem_compact();
        rm = new CResourceManager();
        Device.m_resources = rm;
        blender = NewObject<BenchBlender>();
        rm->ED_UpdateBlender("bench", blender);
        for (size_t i = 0; i < n; ++i)
            textures.push_back("textures\\bench_" + std::to_string(i));
    }
    ~Setup()
    {
        delete rm; // the blender map's storage only; the blender is freed here
        DestroyAndFree(blender);
        Device.m_resources = nullptr;
    }
};

u64 Mix(u64 h, u64 v)
{
    return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// The baseline: the manager's compile, then a hash map over the compiled elements.
class HashCache
{
public:
    explicit HashCache(CResourceManager& rm) : m_rm(rm) {}
    ~HashCache()
    {
        for (auto& e : m_map)
            for (Shader* s : e.second)
                DestroyAndFree(s);
    }
    // Served as the manager serves it: the blender by name, the detail query of the base
    // texture, the six elements, then the cache.
    Shader* Create(LPCSTR name, LPCSTR textures)
    {
        CBlender_Compile C;
        Shader S;
        C.blender = m_rm._FindBlender(name);
        m_rm._ParseList(C.texture_names, textures);
        m_rm._ParseList(C.constant_names, nullptr);
        m_rm._ParseList(C.matrix_names, nullptr);
        LPCSTR detail_name = nullptr;
        R_constant_setup* detail_setup = nullptr;
        const BOOL has_detail = !C.texture_names.empty() && m_rm.m_textures_description.FindDetailTexture(
                                                                C.texture_names[0], detail_name, detail_setup);
        u64 h = 0;
        for (u32 i = 0; i < 6; ++i) {
            C.element_index = i;
            C.detail = i < 2 ? has_detail : i == 4;
            ShaderElement E;
            C._cpp_Compile(&E);
            S.E[i] = m_rm._CreateElement(E);
            if (i < 5) h = Mix(h, reinterpret_cast<uintptr_t>(S.E[i]._get()));
        }
        std::vector<Shader*>& bucket = m_map[h];
        for (Shader* s : bucket)
            if (s->equal(S)) return s;
        Shader* N = NewObject<Shader>(S);
        N->dwReference = 1; // the cache's own
        bucket.push_back(N);
        return N;
    }

private:
    CResourceManager& m_rm;
    std::unordered_map<u64, std::vector<Shader*>> m_map;
};

void BM_Manager_Distinct(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            Setup s(n);
            std::vector<ref_shader> held(n);
            state.ResumeTiming();
            for (size_t i = 0; i < n; ++i)
                held[i] = s.rm->Create("bench", s.textures[i].c_str());
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Manager_Distinct)->Arg(64)->Arg(512)->MinWarmUpTime(0.2)->Unit(benchmark::kMicrosecond);

void BM_HashCache_Distinct(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            Setup s(n);
            HashCache cache(*s.rm);
            std::vector<ref_shader> held(n);
            state.ResumeTiming();
            for (size_t i = 0; i < n; ++i)
                held[i] = cache.Create("bench", s.textures[i].c_str());
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashCache_Distinct)->Arg(64)->Arg(512)->MinWarmUpTime(0.2)->Unit(benchmark::kMicrosecond);

// N requests of shaders that all exist already (a list of N shaders, each asked again).
void BM_Manager_Repeated(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Setup s(n);
    std::vector<ref_shader> held(n);
    for (size_t i = 0; i < n; ++i)
        held[i] = s.rm->Create("bench", s.textures[i].c_str());
    size_t i = 0;
    for (auto _ : state) {
        Shader* sh = s.rm->Create("bench", s.textures[i].c_str());
        benchmark::DoNotOptimize(sh);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Manager_Repeated)->Arg(64)->Arg(512)->MinWarmUpTime(0.2)->Unit(benchmark::kMicrosecond);

void BM_HashCache_Repeated(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Setup s(n);
    HashCache cache(*s.rm);
    std::vector<ref_shader> held(n);
    for (size_t i = 0; i < n; ++i)
        held[i] = cache.Create("bench", s.textures[i].c_str());
    size_t i = 0;
    for (auto _ : state) {
        Shader* sh = cache.Create("bench", s.textures[i].c_str());
        benchmark::DoNotOptimize(sh);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashCache_Repeated)->Arg(64)->Arg(512)->MinWarmUpTime(0.2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
