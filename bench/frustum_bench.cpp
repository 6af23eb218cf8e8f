// Box culling: the frustum's cached-corner test against a naive test of all
// eight corners per plane, over a million boxes around a view.
//
// Both sides are compiled into this program (the frustum's box test is inline
// in its header, like the baseline here), both must give the same answers
// (checked once before timing), and both loops keep the result and the mask
// left, so neither side's work can be dropped by the optimiser. A million
// boxes (24 MB) are too many for the branch predictor to learn the outcomes
// of, as it would for a small set replayed every iteration.
#include "visual/Frustum.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {
struct Scene
{
    CFrustum frustum;
    std::vector<float> boxes; // six floats per box

    Scene()
    {
        Fmatrix view, proj, full;
        Fvector3 eye, dir, up;
        eye.set(0, 0, 0);
        dir.set(0.3f, -0.1f, 1.f);
        up.set(0, 1, 0);
        view.build_camera_dir(eye, dir, up);
        proj.build_projection(1.2f, 0.75f, 0.5f, 400.f);
        full.mul(view, proj);
        frustum.CreateFromMatrix(full, 0x3F);
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(-500.f, 500.f), ext(0.5f, 20.f);
        boxes.resize(6 * 1000000);
        for (size_t i = 0; i < boxes.size(); i += 6) {
            const float x = pos(rng), y = pos(rng) * 0.2f, z = pos(rng), e = ext(rng);
            boxes[i + 0] = x - e, boxes[i + 1] = y - e, boxes[i + 2] = z - e;
            boxes[i + 3] = x + e, boxes[i + 4] = y + e, boxes[i + 5] = z + e;
        }
    }
    // Boxes on which the two tests disagree, in the result or in the mask.
    size_t Disagreements() const;
};

const Scene& TheScene()
{
    static const Scene scene;
    return scene;
}

// Eight corners per masked plane: what the cached rows avoid.
EFC_Visible NaiveAABB(const CFrustum& f, const float* b, u32& mask)
{
    for (int i = 0; i < f.m_planeCount; ++i) {
        const u32 bit = 1u << i;
        if (!(mask & bit)) continue;
        const Fplane& p = f.m_planes[i];
        int out = 0;
        for (int c = 0; c < 8; ++c) {
            const float d = p.n.x * b[(c & 1) ? 3 : 0] + p.n.y * b[(c & 2) ? 4 : 1] + p.n.z * b[(c & 4) ? 5 : 2] + p.d;
            out += d > 0.f;
        }
        if (out == 8) {
            mask = 0;
            return fcvNone;
        }
        if (out == 0) mask &= ~bit;
    }
    return mask ? fcvPartial : fcvFully;
}

size_t Scene::Disagreements() const
{
    size_t n = 0;
    for (size_t i = 0; i < boxes.size(); i += 6) {
        u32 a = frustum.getMask(), b = a;
        n += frustum.testAABB(&boxes[i], a) != NaiveAABB(frustum, &boxes[i], b) || a != b;
    }
    return n;
}

// Sums every box's result and the mask it leaves.
template <class Test> void Classify(benchmark::State& state, Test test)
{
    const Scene& s = TheScene();
    if (s.Disagreements() != 0) {
        state.SkipWithError("the two box tests disagree");
        return;
    }
    for (auto _ : state) {
        u32 results = 0, masks = 0;
        for (size_t i = 0; i < s.boxes.size(); i += 6) {
            u32 mask = s.frustum.getMask();
            results += test(s.frustum, &s.boxes[i], mask);
            masks += mask;
        }
        benchmark::DoNotOptimize(results);
        benchmark::DoNotOptimize(masks);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.boxes.size() / 6));
}

void BM_Frustum_testAABB(benchmark::State& state)
{
    Classify(state, [](const CFrustum& f, const float* b, u32& m) { return f.testAABB(b, m); });
}

void BM_Naive_EightCorners(benchmark::State& state)
{
    Classify(state, NaiveAABB);
}
} // namespace

BENCHMARK(BM_Frustum_testAABB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Naive_EightCorners)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
