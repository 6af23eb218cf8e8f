// Software skinning: the CPU pipeline's SSE and portable routines against a
// plain scalar loop written here and against memcpy of the source vertices,
// for 10k and 100k one- and two-weight vertices over 64 bones.
//
// Every benchmark reports bytes per second. A skinning pass moves each source
// vertex in (60 or 64 bytes) and one 32-byte vertex out; the memcpy baseline
// reads and writes as many bytes in all (half of them each way), from the
// source vertices into a buffer, so both sides touch as much memory and the
// ratio of the two figures says how close skinning comes to moving its data at
// memory speed. Copying the whole source instead would touch more memory than
// skinning (it writes 60 or 64 bytes a vertex, not 32) and push the 10k case
// out of a core's cache for the baseline alone. Every side runs once before
// timing, so none starts with a warmer cache than another. Before timing, the
// SSE and portable routines are checked against the scalar loop once; a
// disagreement skips the benchmark with an error.
#include "modules/cpu_pipe/cpu_pipe_skin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
constexpr int kBones = 64;

struct Mesh
{
    std::vector<CBoneInstance> bones;
    std::vector<vertBoned1W> v1;
    std::vector<vertBoned2W> v2;
    std::vector<vertRender> out;
    std::vector<unsigned char> copy; // the memcpy baseline's destination

    // run: how many neighbouring vertices share their bone (one weight) or their pair of bones (two weights).
    Mesh(u32 count, u32 run) : bones(kBones), v1(count), v2(count), out(count), copy(count * sizeof(vertBoned2W))
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> angle(-3.f, 3.f), coord(-2.f, 2.f), unit(0.f, 1.f);
        for (CBoneInstance& b : bones) {
            b.m_skinTransform.SetRotationAngles(angle(rng), angle(rng), angle(rng));
            b.m_skinTransform.c.set(coord(rng), coord(rng), coord(rng));
        }
        // Neighbouring vertices of a mesh part mostly share bones.
        for (u32 i = 0; i < count; ++i) {
            Fvector3 p{coord(rng), coord(rng), coord(rng)}, n{coord(rng), coord(rng), coord(rng)};
            n.normalize_safe();
            const u16 bone = u16((i / run) % kBones);
            vertBoned1W& a = v1[i];
            std::memset(&a, 0, sizeof(a));
            a.P = p, a.N = n, a.u = unit(rng), a.v = unit(rng), a.matrix = bone;
            vertBoned2W& b = v2[i];
            std::memset(&b, 0, sizeof(b));
            b.P = p, b.N = n, b.u = a.u, b.v = a.v, b.w = unit(rng);
            b.matrix0 = bone, b.matrix1 = u16((bone + 1 + (i / run) % 3) % kBones);
        }
    }
};

// The plain loop a programmer writes first: each output component from its own scalar expression.
void ScalarLoop1W(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned1W& s = src[i];
        const Fmatrix& m = bones[s.matrix & 0xFFFF].m_skinTransform;
        vertRender& d = dst[i];
        d.P.x = s.P.x * m._11 + s.P.y * m._21 + s.P.z * m._31 + m._41;
        d.P.y = s.P.x * m._12 + s.P.y * m._22 + s.P.z * m._32 + m._42;
        d.P.z = s.P.x * m._13 + s.P.y * m._23 + s.P.z * m._33 + m._43;
        d.N.x = s.N.x * m._11 + s.N.y * m._21 + s.N.z * m._31;
        d.N.y = s.N.x * m._12 + s.N.y * m._22 + s.N.z * m._32;
        d.N.z = s.N.x * m._13 + s.N.y * m._23 + s.N.z * m._33;
        d.u = s.u;
        d.v = s.v;
    }
}

void ScalarLoop2W(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned2W& s = src[i];
        const Fmatrix& a = bones[s.matrix0].m_skinTransform;
        const Fmatrix& b = bones[s.matrix1].m_skinTransform;
        const float w = s.w, w0 = 1.f - w;
        vertRender& d = dst[i];
        d.P.x = w0 * (s.P.x * a._11 + s.P.y * a._21 + s.P.z * a._31 + a._41) +
                w * (s.P.x * b._11 + s.P.y * b._21 + s.P.z * b._31 + b._41);
        d.P.y = w0 * (s.P.x * a._12 + s.P.y * a._22 + s.P.z * a._32 + a._42) +
                w * (s.P.x * b._12 + s.P.y * b._22 + s.P.z * b._32 + b._42);
        d.P.z = w0 * (s.P.x * a._13 + s.P.y * a._23 + s.P.z * a._33 + a._43) +
                w * (s.P.x * b._13 + s.P.y * b._23 + s.P.z * b._33 + b._43);
        float nx =
            w0 * (s.N.x * a._11 + s.N.y * a._21 + s.N.z * a._31) + w * (s.N.x * b._11 + s.N.y * b._21 + s.N.z * b._31);
        float ny =
            w0 * (s.N.x * a._12 + s.N.y * a._22 + s.N.z * a._32) + w * (s.N.x * b._12 + s.N.y * b._22 + s.N.z * b._32);
        float nz =
            w0 * (s.N.x * a._13 + s.N.y * a._23 + s.N.z * a._33) + w * (s.N.x * b._13 + s.N.y * b._23 + s.N.z * b._33);
        const float len2 = nx * nx + ny * ny + nz * nz;
        if (len2 > FLT_MIN) {
            const float inv = 1.f / std::sqrt(len2);
            nx *= inv, ny *= inv, nz *= inv;
        }
        d.N.set(nx, ny, nz);
        d.u = s.u;
        d.v = s.v;
    }
}

typedef void (*Skin1W)(vertRender*, vertBoned1W*, u32, CBoneInstance*);
typedef void (*Skin2W)(vertRender*, vertBoned2W*, u32, CBoneInstance*);

bool Agree(const std::vector<vertRender>& a, const std::vector<vertRender>& b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        const float x[8] = {a[i].P.x, a[i].P.y, a[i].P.z, a[i].N.x, a[i].N.y, a[i].N.z, a[i].u, a[i].v};
        const float y[8] = {b[i].P.x, b[i].P.y, b[i].P.z, b[i].N.x, b[i].N.y, b[i].N.z, b[i].u, b[i].v};
        for (int k = 0; k < 8; ++k)
            if (std::fabs(x[k] - y[k]) > 1e-4f * std::max(1.f, std::fabs(x[k]))) return false;
    }
    return true;
}

template <class Vertex, class Routine, class Scalar>
void Skin(benchmark::State& state, std::vector<Vertex> Mesh::*vertices, Routine routine, Scalar scalar)
{
    Mesh mesh(u32(state.range(0)), u32(state.range(1)));
    std::vector<Vertex>& src = mesh.*vertices;
    const u32 count = u32(src.size());
    std::vector<vertRender> want(count);
    scalar(want.data(), src.data(), count, mesh.bones.data());
    routine(mesh.out.data(), src.data(), count, mesh.bones.data());
    if (!Agree(want, mesh.out)) {
        state.SkipWithError("the routine and the scalar loop disagree");
        return;
    }
    for (auto _ : state) {
        routine(mesh.out.data(), src.data(), count, mesh.bones.data());
        benchmark::DoNotOptimize(mesh.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(Vertex) + sizeof(vertRender)));
}

template <class Vertex> void Memcpy(benchmark::State& state, std::vector<Vertex> Mesh::*vertices)
{
    Mesh mesh(u32(state.range(0)), 48);
    const std::vector<Vertex>& src = mesh.*vertices;
    // A skinning pass reads sizeof(Vertex) and writes sizeof(vertRender) bytes a vertex: copy half their sum.
    const size_t bytes = src.size() * (sizeof(Vertex) + sizeof(vertRender)) / 2;
    std::memcpy(mesh.copy.data(), src.data(), bytes);
    for (auto _ : state) {
        std::memcpy(mesh.copy.data(), src.data(), bytes);
        benchmark::DoNotOptimize(mesh.copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes));
}

void BM_Memcpy_1W(benchmark::State& state)
{
    Memcpy(state, &Mesh::v1);
}
void BM_ScalarLoop_1W(benchmark::State& state)
{
    Skin(state, &Mesh::v1, ScalarLoop1W, ScalarLoop1W);
}
void BM_PSGP_Portable_1W(benchmark::State& state)
{
    Skin(state, &Mesh::v1, CpuPipe::Skin1W_Portable, ScalarLoop1W);
}
void BM_PSGP_SSE_1W(benchmark::State& state)
{
    Skin(state, &Mesh::v1, CpuPipe::Skin1W_SSE, ScalarLoop1W);
}
void BM_Memcpy_2W(benchmark::State& state)
{
    Memcpy(state, &Mesh::v2);
}
void BM_ScalarLoop_2W(benchmark::State& state)
{
    Skin(state, &Mesh::v2, ScalarLoop2W, ScalarLoop2W);
}
void BM_PSGP_Portable_2W(benchmark::State& state)
{
    Skin(state, &Mesh::v2, CpuPipe::Skin2W_Portable, ScalarLoop2W);
}
void BM_PSGP_SSE_2W(benchmark::State& state)
{
    Skin(state, &Mesh::v2, CpuPipe::Skin2W_SSE, ScalarLoop2W);
}
} // namespace

// Arguments: the vertex count, and how many neighbouring vertices share their bones (48 as in a mesh part; 1: every
// vertex on other bones than its neighbours, which the SSE routines cannot take four at a time on one transform).
BENCHMARK(BM_Memcpy_1W)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ScalarLoop_1W)->Args({10000, 48})->Args({100000, 48});
BENCHMARK(BM_PSGP_Portable_1W)->Args({10000, 48})->Args({100000, 48});
BENCHMARK(BM_PSGP_SSE_1W)->Args({10000, 48})->Args({100000, 48})->Args({10000, 1})->Args({100000, 1});
BENCHMARK(BM_Memcpy_2W)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ScalarLoop_2W)->Args({10000, 48})->Args({100000, 48});
BENCHMARK(BM_PSGP_Portable_2W)->Args({10000, 48})->Args({100000, 48});
BENCHMARK(BM_PSGP_SSE_2W)->Args({10000, 48})->Args({100000, 48})->Args({10000, 1})->Args({100000, 1});
BENCHMARK_MAIN();
