// The CPU pipeline's skinning routines: the portable and the SSE version of
// one- and two-weight skinning against a reference computed here in double
// precision, over a table of bone matrices, weights and vertex counts; the
// writes stop at the count; and the binding, which picks the SSE versions only
// when the feature mask has the SSE bit, both in the routines' own choice and
// through the built module's "zkBind_PSGP".
#include "modules/cpu_pipe/cpu_pipe_skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <random>
#include <string>
#include <vector>

namespace {

using CpuPipe::Skin1W_Portable;
using CpuPipe::Skin1W_SSE;
using CpuPipe::Skin2W_Portable;
using CpuPipe::Skin2W_SSE;

constexpr int kBones = 6;

// Skin transforms of several kinds: identity, a move, a turn with a move, a uniform and an uneven scale, a shear,
// and a turn by half a circle about x (written exactly, so that blending it with identity can cancel a normal).
void MakeBones(CBoneInstance (&bones)[kBones])
{
    for (CBoneInstance& b : bones)
        b.m_skinTransform.identity();
    bones[1].m_skinTransform.translate(10, -20, 30);
    bones[2].m_skinTransform.SetRotationAngles(0.7f, -0.3f, 1.1f);
    bones[2].m_skinTransform.c.set(-3, 4, 0.5f);
    bones[3].m_skinTransform.scale(2, 2, 2);
    bones[3].m_skinTransform._41 = 1;
    Fmatrix& m4 = bones[4].m_skinTransform;
    m4.set(1.5f, 0.25f, 0, 0, -0.5f, 0.75f, 0.1f, 0, 0.3f, 0, 2.5f, 0, 7, 8, 9, 1);
    Fmatrix& m5 = bones[5].m_skinTransform;
    m5.set(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
}

struct Vec
{
    double x, y, z;
};

// Row vector times the upper rows of m, in double, with or without the translation row.
Vec Transform(const Fmatrix& m, const Fvector3& v, bool point)
{
    const double t = point ? 1.0 : 0.0;
    return {v.x * double(m._11) + v.y * double(m._21) + v.z * double(m._31) + t * m._41,
            v.x * double(m._12) + v.y * double(m._22) + v.z * double(m._32) + t * m._42,
            v.x * double(m._13) + v.y * double(m._23) + v.z * double(m._33) + t * m._43};
}

Vec Lerp(const Vec& a, const Vec& b, double w)
{
    return {a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
}

struct Expected
{
    Vec P, N;
    float u, v;
};

Expected Reference1W(const vertBoned1W& s, const CBoneInstance* bones)
{
    const Fmatrix& m = bones[s.matrix & 0xFFFF].m_skinTransform;
    return {Transform(m, s.P, true), Transform(m, s.N, false), s.u, s.v};
}

Expected Reference2W(const vertBoned2W& s, const CBoneInstance* bones)
{
    const Fmatrix& m0 = bones[s.matrix0].m_skinTransform;
    const Fmatrix& m1 = bones[s.matrix1].m_skinTransform;
    Expected e{Lerp(Transform(m0, s.P, true), Transform(m1, s.P, true), s.w),
               Lerp(Transform(m0, s.N, false), Transform(m1, s.N, false), s.w), s.u, s.v};
    const double len = std::sqrt(e.N.x * e.N.x + e.N.y * e.N.y + e.N.z * e.N.z);
    if (len > 1e-12) e.N = {e.N.x / len, e.N.y / len, e.N.z / len};
    return e;
}

// Within float rounding of a value of that size.
void ExpectNear(const Vec& want, const Fvector3& got, const char* what)
{
    const double w[3] = {want.x, want.y, want.z};
    const float g[3] = {got.x, got.y, got.z};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(g[i], w[i], 2e-5 * std::max(1.0, std::fabs(w[i]))) << what << " component " << i;
}

void ExpectVertex(const Expected& want, const vertRender& got)
{
    ExpectNear(want.P, got.P, "position");
    ExpectNear(want.N, got.N, "normal");
    EXPECT_EQ(got.u, want.u);
    EXPECT_EQ(got.v, want.v);
}

// Vertices with every bone and the given weight (a negative weight: random weights), unit and non-unit normals.
struct Sources
{
    std::vector<vertBoned1W> v1;
    std::vector<vertBoned2W> v2;
    Sources(u32 count, float weight, u32 seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> coord(-5.f, 5.f), unit(0.f, 1.f);
        v1.resize(count);
        v2.resize(count);
        for (u32 i = 0; i < count; ++i) {
            Fvector3 p{coord(rng), coord(rng), coord(rng)};
            Fvector3 n{coord(rng), coord(rng), coord(rng)};
            if (i % 2) n.normalize_safe();
            vertBoned1W& a = v1[i];
            std::memset(&a, 0, sizeof(a));
            a.P = p;
            a.N = n;
            a.T.set(9, 9, 9);
            a.u = unit(rng);
            a.v = unit(rng);
            // The high half of the id is not part of it.
            a.matrix = (i % kBones) | (i % 3 ? 0x00050000u : 0u);
            vertBoned2W& b = v2[i];
            std::memset(&b, 0, sizeof(b));
            b.matrix0 = u16(i % kBones);
            b.matrix1 = u16((i * 5 + 1) % kBones);
            b.P = p;
            b.N = n;
            b.T.set(9, 9, 9);
            b.w = weight < 0 ? unit(rng) : weight;
            b.u = a.u;
            b.v = a.v;
        }
    }
};

typedef void (*Skin1W)(vertRender*, vertBoned1W*, u32, CBoneInstance*);
typedef void (*Skin2W)(vertRender*, vertBoned2W*, u32, CBoneInstance*);

struct Version
{
    const char* name;
    Skin1W skin1W;
    Skin2W skin2W;
};
void PrintTo(const Version& v, std::ostream* os)
{
    *os << v.name;
}
const Version kVersions[] = {
    {"portable", Skin1W_Portable, Skin2W_Portable},
    {"SSE", Skin1W_SSE, Skin2W_SSE},
};

// A marker the routines must leave alone past the last vertex.
vertRender Guard()
{
    vertRender g;
    g.P.set(-1234, -1234, -1234);
    g.N.set(-1234, -1234, -1234);
    g.u = g.v = -1234;
    return g;
}
bool IsGuard(const vertRender& r)
{
    const vertRender g = Guard();
    return std::memcmp(&r, &g, sizeof(r)) == 0;
}

class SkinningTest : public ::testing::TestWithParam<Version>
{
protected:
    void SetUp() override { MakeBones(m_bones); }
    CBoneInstance m_bones[kBones];
};

TEST_P(SkinningTest, OneWeightVerticesMatchTheReferenceForEveryCount)
{
    const Version& version = GetParam();
    for (u32 count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 67u}) {
        SCOPED_TRACE(count);
        Sources src(count, 0, count);
        std::vector<vertRender> dst(count + 1, Guard());
        version.skin1W(dst.data(), src.v1.data(), count, m_bones);
        for (u32 i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            ExpectVertex(Reference1W(src.v1[i], m_bones), dst[i]);
        }
        EXPECT_TRUE(IsGuard(dst[count])) << "written past the last vertex";
    }
}

TEST_P(SkinningTest, OneWeightRunsOfOneBoneMatchTheReference)
{
    // Runs of vertices on one bone, as a mesh part has them: short runs, runs of four vertices and more, ending at
    // and before the last vertex.
    const Version& version = GetParam();
    struct Case
    {
        const char* what;
        std::vector<u32> runs; // lengths of the runs, bones 1, 2, 3, ... in turn
    } const cases[] = {
        {"one run of eight", {8}},
        {"one run of eleven", {11}},
        {"runs of seven and nine", {7, 9}},
        {"a long run between short ones", {1, 3, 21, 2}},
        {"runs of twelve and thirteen", {12, 13}},
        {"a run of four then a run of sixteen", {4, 16, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 count = 0;
        for (u32 r : c.runs)
            count += r;
        Sources src(count, 0, count + 11);
        u32 i = 0, bone = 1;
        for (u32 r : c.runs) {
            for (u32 k = 0; k < r; ++k, ++i)
                src.v1[i].matrix = (bone % kBones) | (k % 2 ? 0x00070000u : 0u);
            ++bone;
        }
        std::vector<vertRender> dst(count + 1, Guard());
        version.skin1W(dst.data(), src.v1.data(), count, m_bones);
        for (u32 v = 0; v < count; ++v) {
            SCOPED_TRACE(v);
            ExpectVertex(Reference1W(src.v1[v], m_bones), dst[v]);
        }
        EXPECT_TRUE(IsGuard(dst[count])) << "written past the last vertex";
    }
}

TEST_P(SkinningTest, TwoWeightVerticesMatchTheReferenceForEveryWeightAndCount)
{
    const Version& version = GetParam();
    struct Case
    {
        float weight; // negative: a random weight per vertex
        u32 count;
    } const cases[] = {{0.f, 5}, {0.5f, 5},  {1.f, 5},   {0.f, 1},  {0.5f, 3},
                       {1.f, 4}, {0.25f, 8}, {-1.f, 13}, {-1.f, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weight " << c.weight << ", count " << c.count);
        Sources src(c.count, c.weight, c.count * 7 + 1);
        std::vector<vertRender> dst(c.count + 1, Guard());
        version.skin2W(dst.data(), src.v2.data(), c.count, m_bones);
        for (u32 i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            ExpectVertex(Reference2W(src.v2[i], m_bones), dst[i]);
            const Fvector3& n = dst[i].N;
            EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.f, 1e-5f) << "the blended normal is unit";
        }
        EXPECT_TRUE(IsGuard(dst[c.count])) << "written past the last vertex";
    }
}

TEST_P(SkinningTest, TwoWeightRunsOfOnePairOfBonesMatchTheReference)
{
    // Runs of vertices on one pair of bones with their own weights, between vertices whose pairs change.
    const Version& version = GetParam();
    struct Case
    {
        const char* what;
        std::vector<u32> runs; // lengths of the runs, pairs (1, 2), (1, 3), (2, 3), (2, 4), ... in turn
    } const cases[] = {
        {"one run of eight", {8}},
        {"one run of eleven", {11}},
        {"runs of seven and nine", {7, 9}},
        {"a long run between short ones", {1, 3, 21, 2}},
        {"runs of twelve and thirteen", {12, 13}},
        {"a run of five then a run of sixteen", {5, 16, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 count = 0;
        for (u32 r : c.runs)
            count += r;
        Sources src(count, -1, count + 17);
        u32 i = 0, run = 0;
        for (u32 r : c.runs) {
            const u16 first = u16(1 + (run / 2) % 5), second = u16((first + 1 + run % 2) % kBones);
            for (u32 k = 0; k < r; ++k, ++i) {
                src.v2[i].matrix0 = first;
                src.v2[i].matrix1 = second;
            }
            ++run;
        }
        std::vector<vertRender> dst(count + 1, Guard());
        version.skin2W(dst.data(), src.v2.data(), count, m_bones);
        for (u32 v = 0; v < count; ++v) {
            SCOPED_TRACE(v);
            ExpectVertex(Reference2W(src.v2[v], m_bones), dst[v]);
        }
        EXPECT_TRUE(IsGuard(dst[count])) << "written past the last vertex";
    }
}

TEST_P(SkinningTest, AWeightOfZeroOrOneTakesOneBoneAlone)
{
    const Version& version = GetParam();
    Sources src(2, 0, 3);
    src.v2[0].matrix0 = 1, src.v2[0].matrix1 = 4, src.v2[0].w = 0;
    src.v2[1].matrix0 = 4, src.v2[1].matrix1 = 1, src.v2[1].w = 1;
    vertRender dst[2];
    version.skin2W(dst, src.v2.data(), 2, m_bones);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Bone 1 only moves: the point moves by (10, -20, 30) and the normal keeps its direction.
        const Fvector3& p = src.v2[i].P;
        ExpectNear({p.x + 10.0, p.y - 20.0, p.z + 30.0}, dst[i].P, "position");
        Fvector3 n = src.v2[i].N;
        n.normalize_safe();
        ExpectNear({n.x, n.y, n.z}, dst[i].N, "normal");
    }
}

TEST_P(SkinningTest, ANormalThatBlendsToNothingStaysZero)
{
    // Bone 5 turns z to -z: halfway between it and identity a normal along z cancels out, whether the vertex goes
    // alone, among four of different pairs or in a run of one pair.
    const Version& version = GetParam();
    for (u32 count : {1u, 4u, 8u}) {
        SCOPED_TRACE(count);
        Sources src(count, 0.5f, 1);
        for (u32 i = 0; i < count; ++i) {
            src.v2[i].matrix0 = 0, src.v2[i].matrix1 = u16(count == 4 && i ? i : 5);
            src.v2[i].N.set(0, 0, 1);
        }
        std::vector<vertRender> dst(count);
        version.skin2W(dst.data(), src.v2.data(), count, m_bones);
        EXPECT_EQ(dst[0].N.x, 0.f);
        EXPECT_EQ(dst[0].N.y, 0.f);
        EXPECT_EQ(dst[0].N.z, 0.f);
    }
}

TEST_P(SkinningTest, NoVerticesTouchNothing)
{
    const Version& version = GetParam();
    vertRender dst = Guard();
    version.skin1W(&dst, nullptr, 0, m_bones);
    version.skin2W(&dst, nullptr, 0, nullptr);
    EXPECT_TRUE(IsGuard(dst));
}

INSTANTIATE_TEST_SUITE_P(Versions, SkinningTest, ::testing::ValuesIn(kVersions),
                         [](const testing::TestParamInfo<Version>& info) {
                             return std::string(info.param.name) == "SSE" ? "SSE" : "Portable";
                         });

TEST(SkinningVersions, BothVersionsAgreeOnALargeMesh)
{
    CBoneInstance bones[kBones];
    MakeBones(bones);
    const u32 count = 1003;
    Sources src(count, -1, 99);
    std::vector<vertRender> a(count), b(count);
    Skin1W_Portable(a.data(), src.v1.data(), count, bones);
    Skin1W_SSE(b.data(), src.v1.data(), count, bones);
    for (u32 i = 0; i < count; ++i)
        ExpectVertex({{a[i].P.x, a[i].P.y, a[i].P.z}, {a[i].N.x, a[i].N.y, a[i].N.z}, a[i].u, a[i].v}, b[i]);
    Skin2W_Portable(a.data(), src.v2.data(), count, bones);
    Skin2W_SSE(b.data(), src.v2.data(), count, bones);
    for (u32 i = 0; i < count; ++i)
        ExpectVertex({{a[i].P.x, a[i].P.y, a[i].P.z}, {a[i].N.x, a[i].N.y, a[i].N.z}, a[i].u, a[i].v}, b[i]);
}

// Feature masks and whether each gets the SSE versions.
struct MaskCase
{
    const char* what;
    u32 features;
    bool sse;
};
const MaskCase kMasks[] = {
    {"no features", 0, false},
    {"MMX only", CPU::CPU_FEATURE_MMX, false},
    {"SSE2 without SSE", CPU::CPU_FEATURE_SSE2, false},
    {"everything but SSE", ~u32(CPU::CPU_FEATURE_SSE), false},
    {"SSE", CPU::CPU_FEATURE_SSE, true},
    {"SSE and SSE2", CPU::CPU_FEATURE_SSE | CPU::CPU_FEATURE_SSE2, true},
    {"every bit", ~0u, true},
};

TEST(SkinningBinding, TheSSEVersionsAreChosenOnlyWhenTheMaskHasTheSSEBit)
{
    for (const MaskCase& c : kMasks) {
        SCOPED_TRACE(c.what);
        zkDispatchTable table;
        std::memset(&table, 0, sizeof(table));
        CpuPipe::Bind(&table, c.features);
        EXPECT_EQ(table.skin1W, c.sse ? Skin1W_SSE : Skin1W_Portable);
        EXPECT_EQ(table.skin2W, c.sse ? Skin2W_SSE : Skin2W_Portable);
        for (zkReservedRoutine entry : table.reserved)
            EXPECT_NE(entry, nullptr);
    }
}

// The built module, opened as the engine opens it: its entry point binds different routines with and without the
// SSE bit, the same ones for masks alike in that bit, and whatever it binds skins as the reference does.
TEST(SkinningBinding, TheModulesEntryPointBindsByTheSSEBit)
{
    const std::string path = std::string(ZK_BIN_DIR) + "/zkCPU_Pipe.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const zkBindPSGP bind = reinterpret_cast<zkBindPSGP>(dlsym(module, "zkBind_PSGP"));
    ASSERT_NE(bind, nullptr);

    CBoneInstance bones[kBones];
    MakeBones(bones);
    Sources src(9, -1, 5);
    zkDispatchTable without, with;
    bind(&without, 0);
    bind(&with, CPU::CPU_FEATURE_SSE);
    EXPECT_NE(without.skin1W, with.skin1W);
    EXPECT_NE(without.skin2W, with.skin2W);
    for (const MaskCase& c : kMasks) {
        SCOPED_TRACE(c.what);
        zkDispatchTable table;
        std::memset(&table, 0, sizeof(table));
        bind(&table, c.features);
        const zkDispatchTable& same = c.sse ? with : without;
        EXPECT_EQ(table.skin1W, same.skin1W);
        EXPECT_EQ(table.skin2W, same.skin2W);
        for (zkReservedRoutine entry : table.reserved)
            EXPECT_NE(entry, nullptr);

        vertRender dst[9];
        table.skin1W(dst, src.v1.data(), 9, bones);
        for (int i = 0; i < 9; ++i)
            ExpectVertex(Reference1W(src.v1[i], bones), dst[i]);
        table.skin2W(dst, src.v2.data(), 9, bones);
        for (int i = 0; i < 9; ++i)
            ExpectVertex(Reference2W(src.v2[i], bones), dst[i]);
    }
    dlclose(module);
}

} // namespace
