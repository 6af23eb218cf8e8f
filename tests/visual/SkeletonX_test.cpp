// The skinned mesh: the skinning mode a vertex chunk and the device's
// registers choose, refused vertex chunks, the bone-id check after loading,
// shared blocks and copies, visibility by bones, drawing in every mode against
// the stand-in device's recorded calls and the cache's registers, the software
// path's re-skin and reuse, picking and wallmark faces against brute force,
// and the point-to-triangle distance.
#include "tests/render/R_Backend_fixture.h"
#include "tests/render/ResourceManager_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/PSGP.h"
#include "platform/core/zkMisc.h"
#include "platform/core/zkStream.h"
#include "tests/support/TestShaderLibrary.h"
#include "tools/lib/OgfWriter.h"
#include "visual/OGF_Format.h"
#include "visual/Render.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

using backend_test::BackendTest;
using backend_test::Fmt;

namespace {

// Bone i's skinning matrix in the tests: a rotation about y and a translation, different per bone.
Fmatrix SkinOf(u32 bone)
{
    // Bone 0 already turns by 0.3 rad and moves by 1 along x, so a bone left at identity, or one
    // bone's matrix used for another, changes the result. Bone 2, for example, turns by 0.9 rad
    // and moves by (3, 1, -0.5).
    const float a = 0.3f * float(bone + 1);
    Fmatrix m;
    m.identity();
    m._11 = std::cos(a);
    m._13 = -std::sin(a);
    m._31 = std::sin(a);
    m._33 = std::cos(a);
    m._41 = float(bone) + 1.f;
    m._42 = 0.5f * float(bone);
    m._43 = -0.25f * float(bone);
    return m;
}

// A skeleton instance with `count` bones and no file behind it: only what a skinned mesh reads
// (bone count, skinning matrices, visible mask) is set up.
class TestSkeleton : public CKinematics
{
public:
    // The base class ends up with raw pointers into these two vectors, so neither may be resized
    // after construction. The bone list holds null pointers: its size is right, but an entry
    // cannot be dereferenced.
    explicit TestSkeleton(u16 count) : m_noBones(count, nullptr), m_instances(count)
    {
        m_lod = nullptr;
        m_userData = nullptr;
        m_callback = nullptr;
        m_callbackParam = nullptr;
        m_boneData = &m_noBones; // only its size is read by the skinned mesh
        for (u16 i = 0; i < count; ++i) {
            m_instances[i].m_modelTransform.identity();
            m_instances[i].m_skinTransform = SkinOf(i);
        }
        // data() of an empty vector need not be null, so a skeleton without bones gets an explicit
        // null.
        m_boneInstances = count ? m_instances.data() : nullptr;
        // Shifting a 64-bit value by 64 or more is undefined, so larger counts take the all-ones
        // mask directly. Four bones give (1 << 4) - 1 = 0xF; the 79-bone skeleton sets all 64
        // bits.
        m_visibleBones = count >= 64 ? ~u64(0) : ((u64(1) << count) - 1);
    }
    ~TestSkeleton() override
    {
        // The bones are the test's, not the skeleton's.
        m_boneData = nullptr;
        // The derived members are destroyed before the base destructor runs, so without these
        // resets the base would still point at vectors that no longer exist.
        m_boneInstances = nullptr;
    }
    // m_boneInstances points at the same array, so a new matrix reaches a mesh that was attached
    // to this skeleton earlier.
    void SetSkin(u16 bone, const Fmatrix& m) { m_instances[bone].m_skinTransform = m; }

private:
    zk_vector<CBoneData*> m_noBones;
    std::vector<CBoneInstance> m_instances;
};

// The renderer's part of a skinned mesh, as small as the tests need.
class TestMesh : public CSkeletonX
{
public:
    void reserved_1() override {}
    void reserved_2() override {}
    void reserved_3() override {}
    void reserved_4() override {}
    void reserved_5() override {}
    void reserved_6() override {}
    void reserved_7() override {}
    void reserved_8() override {}
    // Forwards unchanged, so the bone-id check and the stored parent and child index under test
    // are the real ones.
    void AfterLoad(CKinematics* parent, u16 childIndex) override { CSkeletonX::AfterLoad(parent, childIndex); }
    void EnumBoneVertices(SEnumVerticesCallback&, u16) override {}
    // The picking tests call _PickBoneSoft1W and _PickBoneSoft2W directly, with their own index
    // and face lists, so this override has nothing to do.
    BOOL PickBone(Fvector3&, float&, const Fvector3&, const Fvector3&, u16) override { return FALSE; }
    void FillVertices(const Fmatrix&, CSkeletonWallmark&, const Fvector3&, float, u16) override {}
};

// One vertex of a test mesh: its bones (the second only for two weights), weight and bind position.
struct V
{
    u16 b0, b1;
    // The share of b1: PlacedByTest computes b0's place + (b1's place - b0's place) * w, so 0
    // means b0 alone and 1 means b1 alone.
    float w;
    float x, y, z;
};

// Copies bones, weight and position; the other vertex members keep the defaults of SOgfVertex.
// Tests that need a chunk the loader must refuse change vertexType, vertexCount or rawChunks on
// the returned model before writing it.
SOgfModel SkinnedModel(EOgfVertexKind kind, const std::vector<V>& vertices)
{
    SOgfModel m;
    m.type = ogfSkinnedMesh;
    m.vertexKind = kind;
    for (const V& v : vertices) {
        SOgfVertex o;
        o.p[0] = v.x, o.p[1] = v.y, o.p[2] = v.z;
        o.bone0 = v.b0;
        // A one-weight vertex gets 0 here whatever the table row says. The bad-count test, for
        // instance, builds pairs such as {1, 2} for both kinds.
        o.bone1 = kind == EOgfVertexKind::twoWeights ? v.b1 : 0;
        o.w = v.w;
        m.vertices.push_back(o);
    }
    return m;
}

// One vertex per bone pair, spread out so that no two coincide.
std::vector<V> VerticesOf(const std::vector<std::pair<u16, u16>>& bones)
{
    std::vector<V> out;
    float k = 0;
    for (const auto& b : bones) {
        // Vertex k sits at (k, 2k, -k), so vertex 3 is at (3, 6, -3). The points all lie on one
        // line, so the tests that need real triangles spell out their vertices or use RandomSoup.
        out.push_back({b.first, b.second, 0.5f, k, 2 * k, -k});
        k += 1;
    }
    return out;
}

// Loads the model's vertex chunk into the mesh; the vertex count it reports.
u32 LoadMesh(CSkeletonX& mesh, const SOgfModel& model, const char* name = "meshes\\test.ogf")
{
    // The writer and the reader are both gone when this function returns, so whatever the mesh
    // keeps for later checks must not point into them.
    CMemoryWriter w;
    WriteOgfModel(w, model);
    IReader r(w.pointer(), w.size());
    // A recognisable start value: if _Load left the count alone, the test with no vertices would
    // see this number and not a believable 0.
    u32 count = 0xDEADBEEF;
    mesh._Load(name, &r, count);
    return count;
}

std::vector<u16> BoneList(const CSkeletonX& mesh)
{
    // The elements come out in stored order, so comparing with a table row checks sorting and
    // removal of repeats as well as membership.
    return std::vector<u16>(mesh.m_bonesUsed.get(), mesh.m_bonesUsed.get() + mesh.m_bonesUsed.size());
}

// The fatal or assertion text a call throws, or "" when it does not throw.
template <class F> std::string FailureOf(F&& f, zkDebugFailure::Kind* kind = nullptr)
{
    // Catches zkDebugFailure and nothing else; any other exception goes on to the test framework.
    // When nothing is thrown, *kind keeps its old value, which is why callers start it at the kind
    // they do not expect: a call that wrongly succeeds then fails the kind check too.
    try {
        f();
    } catch (const zkDebugFailure& e) {
        if (kind) *kind = e.kind();
        return e.what();
    }
    return "";
}

// Debug test mode, a renderer for m_skinning, and the device's vertex-shader registers per test.
class SkinnedLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        // HW is global and tests overwrite its register count, so the whole structure is saved
        // here and put back in TearDown.
        m_savedCaps = HW.m_caps;
        HW.m_caps.m_vsConstants = 256;
        // The mode tests read and write Render->m_skinning, so without a renderer they would
        // dereference null. An ASSERT failing in SetUp keeps the test body from running.
        ASSERT_NE(Render, nullptr);
    }
    void TearDown() override { HW.m_caps = m_savedCaps; }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the renderer
    // exists for the whole test and each test gets a new one.
    test_support::ScopedBlenderRender m_render;
    CHWCaps m_savedCaps = {};
};

// ---- the skinning mode ----

struct ModeCase
{
    const char* what;
    EOgfVertexKind kind;
    std::vector<std::pair<u16, u16>> bones; // one vertex per pair
    // The vertex-shader register count put into HW before loading. The multi-bone rows agree with
    // a highest usable bone of (registers - 22) / 3: 256 gives 78, 25 gives 1, 22 gives 0, and 21
    // leaves no bone at all. A one-weight mesh on a single bone does not depend on it.
    u16 registers;
    u16 mode;
    // The option _Load must leave in Render->m_skinning: 0 for a single bone, 1 or 2 for the
    // hardware modes by weight count, -1 for software.
    int skinning;
    // One more than the highest bone id, not the number of distinct bones: ids 9, 3, 5, 3 give 10
    // though the list has three entries. With no vertices the highest id counts as 0, so the count
    // is 1.
    u32 boneCount;  // hardware modes
    u16 singleBone; // single-bone mode
    // The distinct bone ids in ascending order. It is empty in single-bone mode, where
    // m_singleBone holds the id; a two-weight mesh on one bone keeps a list of one entry.
    std::vector<u16> list;
};

const EOgfVertexKind k1W = EOgfVertexKind::oneWeight;
const EOgfVertexKind k2W = EOgfVertexKind::twoWeights;

// clang-format off
const ModeCase kModeCases[] = {
    // what                                               kind  vertices' bones          regs  mode                              skin  count single list
    {"one weight, every vertex on bone 7",                k1W, {{7, 0}, {7, 0}, {7, 0}},  256, CSkeletonX::SkinModeSingleBone,  0,   0,  7, {}},
    {"one weight, one bone needs no register",            k1W, {{7, 0}, {7, 0}},          21,  CSkeletonX::SkinModeSingleBone,  0,   0,  7, {}},
    {"one weight, bone 78 fits 256 registers",            k1W, {{0, 0}, {78, 0}},         256, CSkeletonX::SkinModeHardware1W,  1,  79,  0, {0, 78}},
    {"one weight, bone 79 does not",                      k1W, {{0, 0}, {79, 0}},         256, CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0, 79}},
    {"one weight, unsorted with repeats",                 k1W, {{9, 0}, {3, 0}, {5, 0}, {3, 0}}, 256, CSkeletonX::SkinModeHardware1W, 1, 10, 0, {3, 5, 9}},
    {"one weight, 25 registers reach bone 1",             k1W, {{0, 0}, {1, 0}},          25,  CSkeletonX::SkinModeHardware1W,  1,   2,  0, {0, 1}},
    {"one weight, 22 registers reach only bone 0",        k1W, {{0, 0}, {1, 0}},          22,  CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0, 1}},
    {"one weight, 21 registers reach no bone",            k1W, {{0, 0}, {1, 0}},          21,  CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0, 1}},
    {"one weight, no register at all",                    k1W, {{0, 0}, {1, 0}},          0,   CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0, 1}},
    {"two weights, every vertex on bone 3 keeps its list", k2W, {{3, 3}, {3, 3}},         256, CSkeletonX::SkinModeHardware2W,  2,   4,  0, {3}},
    {"two weights, bones 2 and 5",                        k2W, {{2, 5}, {5, 2}},          256, CSkeletonX::SkinModeHardware2W,  2,   6,  0, {2, 5}},
    {"two weights, bone 78 fits 256 registers",           k2W, {{78, 1}},                 256, CSkeletonX::SkinModeHardware2W,  2,  79,  0, {1, 78}},
    {"two weights, bone 79 does not",                     k2W, {{1, 79}},                 256, CSkeletonX::SkinModeSoftware,   -1,   0,  0, {1, 79}},
    {"two weights, 22 registers reach bone 0",            k2W, {{0, 0}},                  22,  CSkeletonX::SkinModeHardware2W,  2,   1,  0, {0}},
    {"two weights, 22 registers do not reach bone 1",     k2W, {{0, 1}},                  22,  CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0, 1}},
    {"two weights, 21 registers reach no bone",           k2W, {{0, 0}},                  21,  CSkeletonX::SkinModeSoftware,   -1,   0,  0, {0}},
    {"two weights, no vertices",                          k2W, {},                        256, CSkeletonX::SkinModeHardware2W,  2,   1,  0, {}},
};
// clang-format on

class SkinningModeTable : public SkinnedLoadTest, public ::testing::WithParamInterface<ModeCase>
{
};

// Sets the register count first, because _Load reads it to pick the mode, then loads the row's
// mesh and compares the mode, the renderer's option, the bone fields and the kept vertices with
// the row.
TEST_P(SkinningModeTable, ChoosesModeSkinningOptionBoneCountAndList)
{
    const ModeCase& c = GetParam();
    HW.m_caps.m_vsConstants = c.registers;
    // 99 is in no row, so a load that forgets to set the option cannot pass by luck.
    Render->m_skinning = 99;
    TestMesh mesh;
    const std::vector<V> vertices = VerticesOf(c.bones);
    const u32 count = LoadMesh(mesh, SkinnedModel(c.kind, vertices));
    EXPECT_EQ(count, vertices.size()) << c.what;
    EXPECT_EQ(mesh.m_renderMode, c.mode) << c.what;
    EXPECT_EQ(Render->m_skinning, c.skinning) << c.what;
    // The bone count is compared in the hardware modes only, and the single bone below in its own
    // mode only; the other modes make no promise about these fields.
    if (c.mode == CSkeletonX::SkinModeHardware1W || c.mode == CSkeletonX::SkinModeHardware2W) {
        EXPECT_EQ(mesh.m_boneCount, c.boneCount) << c.what;
    }
    if (c.mode == CSkeletonX::SkinModeSingleBone) {
        EXPECT_EQ(mesh.m_singleBone, c.singleBone) << c.what;
    }
    EXPECT_EQ(BoneList(mesh), c.list) << c.what;

    // Only software skinning keeps the vertices, of the kind read, byte for byte.
    const bool software = c.mode == CSkeletonX::SkinModeSoftware;
    // At most one of the two handles may be filled: the one for the vertex kind that was read, and
    // then only in software mode.
    EXPECT_EQ(bool(mesh.m_vertices1W), software && c.kind == k1W) << c.what;
    EXPECT_EQ(bool(mesh.m_vertices2W), software && c.kind == k2W) << c.what;
    if (software && c.kind == k1W) {
        ASSERT_EQ(mesh.m_vertices1W.size(), vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            // y is 2k for vertex k, so a match on it also proves that the vertices kept their
            // order.
            EXPECT_EQ(mesh.m_vertices1W[i].P.y, vertices[i].y);
            // The one-weight vertex stores its bone in a field that is cut to 16 bits before use,
            // here as in TestSkin1W.
            EXPECT_EQ(u16(mesh.m_vertices1W[i].matrix), vertices[i].b0);
        }
    }
    if (software && c.kind == k2W) {
        ASSERT_EQ(mesh.m_vertices2W.size(), vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_EQ(mesh.m_vertices2W[i].P.y, vertices[i].y);
            // matrix1 is the second bone of the pair, the one the weight w belongs to.
            EXPECT_EQ(mesh.m_vertices2W[i].matrix1, vertices[i].b1);
        }
    }
}

// Each row runs as a test of its own with a fresh SetUp, so a register count or skinning option
// from one row does not reach the next.
INSTANTIATE_TEST_SUITE_P(Cases, SkinningModeTable, ::testing::ValuesIn(kModeCases));

// ---- refused vertex chunks ----

TEST_F(SkinnedLoadTest, UnknownVertexTypeIsFatalNamingTheModel)
{
    SOgfModel m = SkinnedModel(k1W, VerticesOf({{0, 0}, {1, 0}}));
    // Replaces only the type word; the vertices themselves stay valid, so the type is the one
    // reason left to refuse the chunk.
    m.vertexType = 0x12345678;
    TestMesh mesh;
    zkDebugFailure::Kind kind = zkDebugFailure::fail_assert;
    const std::string text = FailureOf([&] { LoadMesh(mesh, m, "meshes\\odd.ogf"); }, &kind);
    EXPECT_EQ(kind, zkDebugFailure::fail_fatal);
    EXPECT_NE(text.find("Invalid vertex type in skinned model 'meshes\\odd.ogf'"), std::string::npos) << text;
}

TEST_F(SkinnedLoadTest, MissingVertexChunkIsTheLoadersAssertion)
{
    SOgfModel m;
    m.type = ogfSkinnedMesh;
    TestMesh mesh;
    zkDebugFailure::Kind kind = zkDebugFailure::fail_fatal;
    const std::string text = FailureOf([&] { LoadMesh(mesh, m); }, &kind);
    // Unlike the other refused chunks, this one is an assertion and not a fatal error, and its
    // text is the asserted expression itself. Renaming the reader variable or the chunk constant
    // in the loader therefore changes the string looked for below.
    EXPECT_EQ(kind, zkDebugFailure::fail_assert);
    EXPECT_NE(text.find("data->find_chunk(OGF_VERTICES)"), std::string::npos) << text;
}

struct CountCase
{
    const char* what;
    EOgfVertexKind kind;
    // The third row needs a 64-byte vertex to work: 0x04000001 * 64 = 0x100000040, whose low 32
    // bits are 64, exactly one vertex. A size check done in 32 bits would accept it, so the
    // comparison has to hold for the full product.
    u32 stored; // chunk 3's count, over one or two real vertices
    u32 real;
};

// clang-format off
const CountCase kBadCounts[] = {
    {"one more than the chunk holds",                       k1W, 3,           2},
    {"two-weight count one more",                           k2W, 2,           1},
    {"a count whose byte size wraps 32 bits to one vertex", k2W, 0x04000001u, 1},
    {"the largest count",                                   k1W, 0xFFFFFFFFu, 2},
};
// clang-format on

TEST_F(SkinnedLoadTest, VertexCountBeyondTheChunkIsFatalNamingTheModel)
{
    for (const CountCase& c : kBadCounts) {
        std::vector<std::pair<u16, u16>> bones;
        for (u32 i = 0; i < c.real; ++i)
            bones.push_back({u16(i), u16(i + 1)});
        SOgfModel m = SkinnedModel(c.kind, VerticesOf(bones));
        // Only the stored count changes; the chunk still carries c.real vertices, so the count and
        // the bytes disagree.
        m.vertexCount = c.stored;
        TestMesh mesh;
        zkDebugFailure::Kind kind = zkDebugFailure::fail_assert;
        const std::string text = FailureOf([&] { LoadMesh(mesh, m, "meshes\\short.ogf"); }, &kind);
        EXPECT_EQ(kind, zkDebugFailure::fail_fatal) << c.what;
        EXPECT_NE(text.find("'meshes\\short.ogf'"), std::string::npos) << c.what << ": " << text;
        // The refusal has to come before anything is kept: neither vertex handle nor the bone list
        // may be set on a mesh whose load failed.
        EXPECT_FALSE(mesh.m_vertices1W || mesh.m_vertices2W || mesh.m_bonesUsed) << c.what;
    }
}

TEST_F(SkinnedLoadTest, ChunkTooShortForItsCountsIsFatalNamingTheModel)
{
    SOgfModel m;
    m.type = ogfSkinnedMesh;
    // The chunk exists but holds just four bytes, so the load fails while reading the chunk's
    // leading fields, before any vertex. It must still name the model.
    m.rawChunks.push_back({OGF_VERTICES, {0x80, 0x19, 0x07, 0x12}});
    TestMesh mesh;
    zkDebugFailure::Kind kind = zkDebugFailure::fail_assert;
    const std::string text = FailureOf([&] { LoadMesh(mesh, m, "meshes\\stub.ogf"); }, &kind);
    EXPECT_EQ(kind, zkDebugFailure::fail_fatal);
    EXPECT_NE(text.find("'meshes\\stub.ogf'"), std::string::npos) << text;
}

TEST_F(SkinnedLoadTest, ExactlyFullChunkLoads)
{
    SOgfModel m = SkinnedModel(k2W, VerticesOf({{0, 1}, {1, 2}}));
    // The boundary next to the bad counts: a count equal to what the chunk holds must pass, so the
    // size check may refuse greater counts only.
    m.vertexCount = 2;
    TestMesh mesh;
    EXPECT_EQ(LoadMesh(mesh, m), 2u);
}

// ---- bone ids against the skeleton ----

struct BoneIdCase
{
    const char* what;
    EOgfVertexKind kind;
    std::vector<std::pair<u16, u16>> bones;
    u16 registers;
    // Valid ids run from 0 to skeletonBones - 1, so with 4 bones id 3 passes and id 4 is refused.
    u16 skeletonBones;
    bool refused;
};

// clang-format off
const BoneIdCase kBoneIdCases[] = {
    // what                              kind  vertices' bones       regs skeleton refused
    {"single bone at the last bone",     k1W, {{3, 0}},              256, 4,  false},
    {"single bone one past the last",    k1W, {{4, 0}},              256, 4,  true},
    {"hardware, one weight, one past",   k1W, {{0, 0}, {4, 0}},      256, 4,  true},
    {"hardware, one weight, within",     k1W, {{0, 0}, {3, 0}},      256, 4,  false},
    {"hardware, two weights, one past",  k2W, {{1, 5}},              256, 5,  true},
    {"software, two weights, one past",  k2W, {{1, 5}},              21,  5,  true},
    {"software, one weight, far past",   k1W, {{0, 0}, {200, 0}},    21,  64, true},
    {"two weights on one bone, within",  k2W, {{4, 4}},              256, 5,  false},
    {"no vertices",                      k2W, {},                    256, 1,  false},
};
// clang-format on

TEST_F(SkinnedLoadTest, AfterLoadRefusesBoneIdsTheSkeletonLacks)
{
    for (const BoneIdCase& c : kBoneIdCases) {
        // The register count steers each row into one of the modes; 21 forces software skinning
        // for every mesh but a one-weight mesh on a single bone. The id check must work in all of
        // them, though they store their bones differently.
        HW.m_caps.m_vsConstants = c.registers;
        TestMesh mesh;
        LoadMesh(mesh, SkinnedModel(c.kind, VerticesOf(c.bones)));
        TestSkeleton skeleton(c.skeletonBones);
        zkDebugFailure::Kind kind = zkDebugFailure::fail_assert;
        // Loading alone does not know the skeleton, so bad ids pass _Load and are caught here. The
        // child index 2 is a non-zero value that can be recognised when it is read back below.
        const std::string text = FailureOf([&] { mesh.AfterLoad(&skeleton, 2); }, &kind);
        if (c.refused) {
            EXPECT_EQ(kind, zkDebugFailure::fail_fatal) << c.what;
            // The message has to state the size of the skeleton, which tells whoever reads it
            // which side of the mismatch to look at.
            EXPECT_NE(text.find("has " + std::to_string(c.skeletonBones) + " bones"), std::string::npos)
                << c.what << ": " << text;
        } else {
            EXPECT_EQ(text, "") << c.what;
            EXPECT_EQ(mesh.m_parent, &skeleton) << c.what;
            EXPECT_EQ(mesh.m_childIndex, 2u) << c.what;
        }
    }
}

// ---- sharing and copies ----

TEST_F(SkinnedLoadTest, EqualDataIsDockedOnceAndCopiesShareIt)
{
    HW.m_caps.m_vsConstants = 21; // software: the vertices are kept
    const SOgfModel m = SkinnedModel(k1W, VerticesOf({{0, 0}, {2, 0}, {1, 0}}));
    TestMesh a, b;
    LoadMesh(a, m);
    // The second mesh has another name but the same bytes: sharing goes by content, so the name
    // must make no difference.
    LoadMesh(b, m, "meshes\\other_name.ogf");
    ASSERT_TRUE(a.m_vertices1W);
    // Equal block addresses, not just equal contents: both meshes hold the very same shared block.
    EXPECT_EQ(a.m_vertices1W._get(), b.m_vertices1W._get());
    EXPECT_EQ(a.m_bonesUsed._get(), b.m_bonesUsed._get());
    EXPECT_EQ(a.m_vertices1W._get()->dwReference.load(), 2u);
    // The checksum covers the three vertices as stored in memory, so it depends on the exact
    // layout and size of vertBoned1W.
    EXPECT_EQ(a.m_vertices1W._get()->dwCRC, crc32(a.m_vertices1W.get(), 3 * sizeof(vertBoned1W)));

    TestSkeleton skeleton(3);
    a.AfterLoad(&skeleton, 1);
    // Nothing has been drawn, so 17 is just a mark that shows whether _Copy carries this field
    // over.
    a.m_cacheVertexCount = 17;
    {
        TestMesh copy;
        // Given a parent beforehand, so that the null checked after _Copy proves the copy clears
        // it and did not merely find it empty. A copy therefore needs SetParent before it can be
        // used with a skeleton.
        copy.m_parent = &skeleton;
        copy._Copy(&a);
        EXPECT_EQ(copy.m_parent, nullptr);
        EXPECT_EQ(copy.m_vertices1W._get(), a.m_vertices1W._get());
        EXPECT_EQ(copy.m_bonesUsed._get(), a.m_bonesUsed._get());
        EXPECT_EQ(copy.m_renderMode, a.m_renderMode);
        EXPECT_EQ(copy.m_childIndex, 1u);
        EXPECT_EQ(copy.m_cacheVertexCount, 17u);
        // Two loaded meshes plus the copy make three holders of each block; when the inner scope
        // ends the count must fall back to two.
        EXPECT_EQ(a.m_vertices1W._get()->dwReference.load(), 3u);
        EXPECT_EQ(a.m_bonesUsed._get()->dwReference.load(), 3u);
        copy.SetParent(&skeleton);
        EXPECT_EQ(copy.m_parent, &skeleton);
    }
    EXPECT_EQ(a.m_vertices1W._get()->dwReference.load(), 2u) << "the copy's destructor released its handles";
    EXPECT_EQ(a.m_bonesUsed._get()->dwReference.load(), 2u);
}

TEST_F(SkinnedLoadTest, CopyKeepsTheModeFieldsOfEachMode)
{
    TestMesh single, hardware;
    LoadMesh(single, SkinnedModel(k1W, VerticesOf({{5, 0}})));
    LoadMesh(hardware, SkinnedModel(k2W, VerticesOf({{1, 6}})));
    TestMesh a, b;
    a._Copy(&single);
    b._Copy(&hardware);
    EXPECT_EQ(a.m_renderMode, CSkeletonX::SkinModeSingleBone);
    EXPECT_EQ(a.m_singleBone, 5u);
    EXPECT_EQ(b.m_renderMode, CSkeletonX::SkinModeHardware2W);
    // The highest bone is 6, so the count is 7, while the list copied along with it names bones 1
    // and 6 alone.
    EXPECT_EQ(b.m_boneCount, 7u);
    EXPECT_EQ(BoneList(b), (std::vector<u16>{1, 6}));
}

// ---- visibility ----

TEST_F(SkinnedLoadTest, VisibleBonesFollowTheMeshsBones)
{
    TestSkeleton skeleton(10);
    TestMesh single, oneBone2W, several, parentless;
    LoadMesh(single, SkinnedModel(k1W, VerticesOf({{7, 0}, {7, 0}})));
    LoadMesh(oneBone2W, SkinnedModel(k2W, VerticesOf({{3, 3}, {3, 3}})));
    LoadMesh(several, SkinnedModel(k1W, VerticesOf({{2, 0}, {5, 0}})));
    // Has the same bones as the mesh called several but gets no AfterLoad, so it has no skeleton
    // to ask and must answer FALSE.
    LoadMesh(parentless, SkinnedModel(k1W, VerticesOf({{2, 0}, {5, 0}})));
    for (TestMesh* m : {&single, &oneBone2W, &several})
        m->AfterLoad(&skeleton, 0);

    const struct
    {
        // Bit i stands for bone i. The meshes use bone 7, bone 3, and bones 2 and 5; the last
        // answer is TRUE as long as either of its two bones is visible, so it takes a mask without
        // both to hide it.
        u64 mask;
        BOOL single, oneBone2W, several;
    } rows[] = {
        {0x3FF, TRUE, TRUE, TRUE},         {0, FALSE, FALSE, FALSE},
        {u64(1) << 7, TRUE, FALSE, FALSE}, {0x3FF & ~(u64(1) << 7), FALSE, TRUE, TRUE},
        {u64(1) << 3, FALSE, TRUE, FALSE}, {u64(1) << 5, FALSE, FALSE, TRUE},
        {u64(1) << 2, FALSE, FALSE, TRUE}, {0x3FF & ~((u64(1) << 2) | (u64(1) << 5)), TRUE, TRUE, FALSE},
    };
    for (const auto& r : rows) {
        // Changed directly on the skeleton after the meshes were attached: each call must read the
        // current mask and not an answer worked out at load time.
        skeleton.m_visibleBones = r.mask;
        EXPECT_EQ(single.has_visible_bones(), r.single) << std::hex << r.mask;
        EXPECT_EQ(oneBone2W.has_visible_bones(), r.oneBone2W) << std::hex << r.mask;
        EXPECT_EQ(several.has_visible_bones(), r.several) << std::hex << r.mask;
    }
    EXPECT_FALSE(parentless.has_visible_bones());
}

// ---- drawing ----

// A scalar skinning routine for the software path, counting its calls.
u32 g_skinCalls = 0;
// Stands in for the one-weight entry of the PSGP table. Being plain scalar code it lets a test
// compare stream contents with SkinOf, and the call counter tells re-skinning from reuse.
void TestSkin1W(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    ++g_skinCalls;
    for (u32 i = 0; i < count; ++i) {
        const Fmatrix& m = bones[u16(src[i].matrix)].m_skinTransform;
        m.transform_tiny(dst[i].P, src[i].P);
        m.transform_dir(dst[i].N, src[i].N);
        dst[i].u = src[i].u;
        dst[i].v = src[i].v;
    }
}
// The two-weight counterpart: each position is placed by both bones and the results are mixed, (1
// - w) of matrix0 and w of matrix1.
void TestSkin2W(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    ++g_skinCalls;
    for (u32 i = 0; i < count; ++i) {
        Fvector3 p0, p1;
        bones[src[i].matrix0].m_skinTransform.transform_tiny(p0, src[i].P);
        bones[src[i].matrix1].m_skinTransform.transform_tiny(p1, src[i].P);
        const float w = src[i].w;
        dst[i].P.set(p0.x * (1 - w) + p1.x * w, p0.y * (1 - w) + p1.y * w, p0.z * (1 - w) + p1.z * w);
        // The normal is copied unskinned, so tests using this routine can check positions but
        // learn nothing about normals.
        dst[i].N = src[i].N;
        dst[i].u = src[i].u;
        dst[i].v = src[i].v;
    }
}

// Builds the shader constant a hardware draw fills with bones. The two indices are the first
// register in the pixel and in the vertex array; callers pass 0xFFFF for a destination that their
// dest flags leave out.
ref_constant BonesConstant(u16 dest, u16 psIndex, u16 vsIndex)
{
    ref_constant C = NewObject<R_constant>();
    C->name = "sbones_array";
    C->type = RC_float;
    C->destination = dest;
    C->ps.index = psIndex;
    C->ps.cls = RC_1x4;
    C->vs.index = vsIndex;
    C->vs.cls = RC_1x4;
    return C;
}

// Marks a register as untouched. ExpectUnwritten looks at x alone, and a written bone column puts
// a rotation element between -1 and 1 there, so -77 cannot come from a bone.
constexpr float kUnwritten = -77.f;

// Adds to the backend fixture what a skinned draw needs: a renderer, scalar skinning routines, a
// small geometry, marked constant registers and an open scene. Tests usually load a mesh, attach a
// skeleton, bind a constant table if the mode needs one, and then compare the recorded device
// calls.
class SkinnedRenderTest : public BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        ASSERT_NE(Render, nullptr);
        HW.m_caps.m_vsConstants = 256;
        // The registers are marked after this call, so nothing that it sets up can replace the
        // marks.
        RCache.OnDeviceCreate();
        for (R_constant_array* a : {&RCache.constant_cache.pixel_array, &RCache.constant_cache.vertex_array})
            for (u32 i = 0; i < 256; ++i)
                a->regs[i].set(kUnwritten, kUnwritten, kUnwritten, kUnwritten);
        // PSGP is a global table of routines; it is saved before the two skinning entries are
        // replaced and restored in TearDown, so later tests get the old ones.
        m_savedPSGP = PSGP;
        PSGP.skin1W = TestSkin1W;
        PSGP.skin2W = TestSkin2W;
        g_skinCalls = 0;
        m_geometry = NewObject<SGeometry>();
        // Room for 64 vertices of 32 bytes and 64 indices of 16 bits, far more than the few
        // triangles drawn here.
        m_geometry->vb = MakeVB(64 * 32);
        m_geometry->ib = MakeIB(64 * 2);
        m_geometry->vb_stride = 32;
        // Direct3D 9 takes draw calls only between BeginScene and EndScene, so the scene stays
        // open for the whole test body.
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        m_device->EndScene();
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "every draw reached the device";
        // The cache may still point at this fixture's table, so it is unbound before the table is
        // emptied and later destroyed.
        RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
        m_table.clear();
        // Released here, while the device still exists, and not in the fixture's destructor after
        // the base class has torn things down.
        m_geometry = nullptr;
        PSGP = m_savedPSGP;
        BackendTest::TearDown();
    }

    // Binds a constant table holding the constant (or none).
    void BindTable(ref_constant C)
    {
        m_table.clear();
        if (C) m_table.table.push_back(C);
        // m_table keeps the same address from one call to the next. Binding null first makes the
        // second call a real change, so new contents are noticed even if the table was bound
        // before.
        RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
        RCache.set_Constants(&m_table);
    }
    static void ExpectCategory(const CBackend::_stats_category& c, u32 vertices, u32 draws, const char* what)
    {
        EXPECT_EQ(c.vertices, vertices) << what;
        EXPECT_EQ(c.draws, draws) << what;
    }
    // The statistics of one draw of `vertices` in the category that belongs to the mode.
    static void ExpectOnlyCategory(const CBackend::_stats_category* drawn, u32 vertices, u32 draws)
    {
        const CBackend::_stats& s = RCache.stats;
        // A skinned draw is counted twice: once in s_dynamic and once in the category of its mode.
        // The other three categories and s_static must stay at zero, so a draw booked in the wrong
        // place fails here.
        ExpectCategory(s.s_dynamic, vertices, draws, "dynamic");
        const CBackend::_stats_category* all[] = {&s.s_dynamic_sw, &s.s_dynamic_inst, &s.s_dynamic_1B, &s.s_dynamic_2B};
        const char* names[] = {"dynamic_sw", "dynamic_inst", "dynamic_1B", "dynamic_2B"};
        for (u32 i = 0; i < 4; ++i)
            ExpectCategory(*all[i], all[i] == drawn ? vertices : 0, all[i] == drawn ? draws : 0, names[i]);
        ExpectCategory(s.s_static, 0, 0, "static");
    }
    static Fvector4 Reg(const R_constant_array& a, u32 i) { return a.regs[i]; }
    // A bone fills three registers, one per matrix column: register first + 3 * bone + k holds
    // (m[0][k], m[1][k], m[2][k], m[3][k]), with the translation in w. From register 22, bone 2
    // takes 28 to 30. The fourth column is not sent.
    static void ExpectColumns(const R_constant_array& a, u32 first, u32 bone, const char* what)
    {
        const Fmatrix m = SkinOf(bone);
        for (u32 k = 0; k < 3; ++k) {
            const Fvector4 r = a.regs[first + 3 * bone + k];
            EXPECT_FLOAT_EQ(r.x, m.m[0][k]) << what << " bone " << bone << " column " << k;
            EXPECT_FLOAT_EQ(r.y, m.m[1][k]) << what << " bone " << bone << " column " << k;
            EXPECT_FLOAT_EQ(r.z, m.m[2][k]) << what << " bone " << bone << " column " << k;
            EXPECT_FLOAT_EQ(r.w, m.m[3][k]) << what << " bone " << bone << " column " << k << " (translation)";
        }
    }
    static void ExpectUnwritten(const R_constant_array& a, u32 from, u32 to, const char* what)
    {
        // The range excludes its end, so callers pass 256 to check up to the last register.
        for (u32 i = from; i < to; ++i)
            EXPECT_EQ(a.regs[i].x, kUnwritten) << what << " register " << i;
    }

    test_support::ScopedBlenderRender m_render;
    zkDispatchTable m_savedPSGP = {};
    ref_geom m_geometry;
    R_constant_table m_table;
};

TEST_F(SkinnedRenderTest, SingleBoneDrawsWithTheBoneFollowedByTheWorld)
{
    TestSkeleton skeleton(4);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{2, 0}, {2, 0}, {2, 0}})));
    mesh.AfterLoad(&skeleton, 0);
    Fmatrix world;
    world.identity();
    world._41 = 10, world._42 = -3, world._43 = 4;
    world._11 = 2; // a scale, so that the order of the product shows
    RCache.set_xform_world(world);

    const std::vector<std::string> calls = CallsOf([&] { mesh._Render(m_geometry, 3, 6, 1); });
    Fmatrix expected;
    // Read back after the draw, the cache's world transform must be this product: the mesh sets it
    // for the draw and does not put the old world back. Callers that need their own transform
    // afterwards have to set it again.
    expected.mul_43(SkinOf(2), world);
    const Fmatrix& W = RCache.get_xform_world();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(W.m[r][c], expected.m[r][c]) << r << "," << c;
    ASSERT_FALSE(calls.empty());
    // 256 is D3DTS_WORLD. It has to precede the draw, because the device uses the transforms in
    // force when the draw is issued.
    EXPECT_EQ(calls.front(), Fmt("SetTransform %u", 256u)) << "the world transform goes first";
    // The numbers are primitive type 4 (triangle list), base vertex 0, lowest index 0, 3 vertices,
    // start index 6 and 1 primitive; the last three are the arguments given to _Render.
    EXPECT_EQ(calls.back(), "DrawIndexedPrimitive 4 0 0 3 6 1");
    EXPECT_NE(std::find(calls.begin(), calls.end(), Fmt("SetStreamSource 0 %p 0 32", (void*)m_geometry->vb)),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), Fmt("SetIndices %p", (void*)m_geometry->ib)), calls.end());
    ExpectOnlyCategory(&RCache.stats.s_dynamic_inst, 3, 1);
    EXPECT_EQ(RCache.stats.vertices, 3u);
    EXPECT_EQ(RCache.stats.primitives, 1u);
    EXPECT_EQ(RCache.stats.draw_calls, 1u);
}

TEST_F(SkinnedRenderTest, HardwareOneWeightSendsEachUsedBoneAsThreeColumns)
{
    TestSkeleton skeleton(4);
    TestMesh mesh;
    // The bones appear as 0, 2, 1, out of order, so a matrix placed by order of appearance and not
    // by bone id would land in the wrong register.
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{0, 0}, {2, 0}, {1, 0}})));
    mesh.AfterLoad(&skeleton, 0);
    ASSERT_EQ(mesh.m_boneCount, 3u);
    BindTable(BonesConstant(RC_dest_vertex, 0xFFFF, 22));

    const std::vector<std::string> calls = CallsOf([&] { mesh._Render(m_geometry, 3, 0, 1); });
    const R_constant_array& vs = RCache.constant_cache.vertex_array;
    for (u32 bone = 0; bone < 3; ++bone)
        ExpectColumns(vs, 22, bone, "vertex");
    ExpectUnwritten(vs, 0, 22, "below the array");
    // Three bones of three registers each fill 22 to 30, so 31 is the first that must keep its
    // mark.
    ExpectUnwritten(vs, 31, 256, "past the bones used");
    ExpectUnwritten(RCache.constant_cache.pixel_array, 0, 256, "pixel");
    ASSERT_GE(calls.size(), 2u);
    // The call reads start register 0, count 31: the upload runs from the first register up to the
    // last one written, including the 22 below the array.
    EXPECT_EQ(calls[calls.size() - 2], "SetVertexShaderConstantF 0 31") << "uploaded before the draw";
    EXPECT_EQ(calls.back(), "DrawIndexedPrimitive 4 0 0 3 0 1");
    float uploaded[4] = {};
    // Register 22 + 3 * 2 + 1 = 29 is the second column of bone 2. Its fourth component is that
    // bone's y translation, 0.5 * 2 = 1.
    ASSERT_EQ(m_device->GetVertexShaderConstantF(22 + 3 * 2 + 1, uploaded, 1), D3D_OK);
    EXPECT_FLOAT_EQ(uploaded[3], SkinOf(2)._42) << "the device got the registers";
    ExpectOnlyCategory(&RCache.stats.s_dynamic_1B, 3, 1);
    EXPECT_EQ(RCache.stats.draw_calls, 1u);
    EXPECT_EQ(RCache.stats.primitives, 1u);
}

TEST_F(SkinnedRenderTest, HardwareTwoWeightsWritesBothDestinations)
{
    TestSkeleton skeleton(6);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k2W, VerticesOf({{1, 4}, {4, 1}, {1, 1}})));
    mesh.AfterLoad(&skeleton, 0);
    // The vertices use bones 1 and 4 only, yet the loop below expects bones 0 to 4: the draw sends
    // the whole range up to the highest bone, so a vertex can index the array by its bone id
    // directly.
    ASSERT_EQ(mesh.m_boneCount, 5u);
    BindTable(BonesConstant(RC_dest_vertex | RC_dest_pixel, 2, 30));

    const std::vector<std::string> calls = CallsOf([&] { mesh._Render(m_geometry, 3, 3, 1); });
    for (u32 bone = 0; bone < 5; ++bone) {
        ExpectColumns(RCache.constant_cache.vertex_array, 30, bone, "vertex");
        ExpectColumns(RCache.constant_cache.pixel_array, 2, bone, "pixel");
    }
    // Five bones take 15 registers: 30 + 15 = 45 is the first free one in the vertex array, and 2
    // + 15 = 17 in the pixel array.
    ExpectUnwritten(RCache.constant_cache.vertex_array, 45, 256, "vertex past bone 4");
    ExpectUnwritten(RCache.constant_cache.pixel_array, 17, 256, "pixel past bone 4");
    EXPECT_EQ(calls.back(), "DrawIndexedPrimitive 4 0 0 3 3 1");
    ExpectOnlyCategory(&RCache.stats.s_dynamic_2B, 3, 1);
}

TEST_F(SkinnedRenderTest, HardwareWithoutTheArrayDrawsWithoutBones)
{
    TestSkeleton skeleton(3);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{0, 0}, {2, 0}})));
    mesh.AfterLoad(&skeleton, 0);
    ref_constant other = BonesConstant(RC_dest_vertex, 0xFFFF, 22);
    // The draw finds the bone array by name, so a table with this constant alone has no place for
    // bones.
    other->name = "m_WVP";
    BindTable(other);
    const std::vector<std::string> calls = CallsOf([&] { mesh._Render(m_geometry, 2, 0, 1); });
    // Not a single register may be marked for upload, yet the draw itself must still go out and be
    // counted.
    EXPECT_EQ(RCache.constant_cache.vertex_array.dirty, 0u);
    ExpectUnwritten(RCache.constant_cache.vertex_array, 0, 256, "vertex");
    EXPECT_EQ(calls.back(), "DrawIndexedPrimitive 4 0 0 2 0 1");
    ExpectOnlyCategory(&RCache.stats.s_dynamic_1B, 2, 1);
}

TEST_F(SkinnedRenderTest, BoneUploadStaysWithinTheCache)
{
    // Bone 78 fits 256 registers by the register rule, so 79 bones are sent; from register 23 only 77
    // whole bones fit the cache, and none of the 78th may be half written.
    TestSkeleton skeleton(79);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{0, 0}, {78, 0}})));
    mesh.AfterLoad(&skeleton, 0);
    ASSERT_EQ(mesh.m_boneCount, 79u);
    struct
    {
        u16 dest, ps, vs;
        // The number of whole bones that fit from the start register. Vertex 23 leaves 233
        // registers, so 77 bones and two registers over; 22 leaves 234, exactly 78. Pixel 250
        // leaves 6, so 2 bones, while vertex 10 has room for all 79. A pixel start of 256 leaves
        // nothing.
        u32 vertexBones, pixelBones;
    } rows[] = {
        {RC_dest_vertex, 0xFFFF, 23, 77, 0},
        {RC_dest_vertex, 0xFFFF, 22, 78, 0},
        {RC_dest_vertex | RC_dest_pixel, 250, 10, 79, 2},
        {RC_dest_pixel, 256, 0xFFFF, 0, 0},
    };
    for (const auto& r : rows) {
        // Marked again for every row, since bones written by the row before would otherwise look
        // like writes of this one.
        for (R_constant_array* a : {&RCache.constant_cache.pixel_array, &RCache.constant_cache.vertex_array})
            for (u32 i = 0; i < 256; ++i)
                a->regs[i].set(kUnwritten, kUnwritten, kUnwritten, kUnwritten);
        BindTable(BonesConstant(r.dest, r.ps, r.vs));
        mesh._Render(m_geometry, 2, 0, 1);
        const std::string what = "vs " + std::to_string(r.vs) + " ps " + std::to_string(r.ps);
        if (r.dest & RC_dest_vertex) {
            const R_constant_array& a = RCache.constant_cache.vertex_array;
            // Checks the last bone that fits, then that everything behind it is untouched. For
            // start 23 that is bone 76 in registers 251 to 253, with 254 and 255 still marked.
            ExpectColumns(a, r.vs, r.vertexBones - 1, what.c_str());
            ExpectUnwritten(a, r.vs + 3 * r.vertexBones, 256, what.c_str());
        }
        if (r.pixelBones) {
            const R_constant_array& a = RCache.constant_cache.pixel_array;
            ExpectColumns(a, r.ps, r.pixelBones - 1, what.c_str());
            ExpectUnwritten(a, r.ps + 3 * r.pixelBones, 256, what.c_str());
        } else if (r.dest & RC_dest_pixel)
            ExpectUnwritten(RCache.constant_cache.pixel_array, 0, 256, what.c_str());
    }
}

// The whole path of a hardware mesh: the option _Load leaves selects the vertex shader's "_1" variant, whose
// compiled table holds the bone array the draw then fills.
class SkinnedShaderTest : public rm_test::ResourceManagerTest
{
};

TEST_F(SkinnedShaderTest, LoadSelectsTheVariantWhoseBoneArrayTheDrawFills)
{
    const u16 savedConstants = HW.m_caps.m_vsConstants;
    HW.m_caps.m_vsConstants = 256;
    WriteFile("shaders/r1/skin.vs", "uniform float4 sbones_array[234] : register(c22);\nfloat4 main() : POSITION\n");
    // The compiled constant table handed to the resource manager for this shader. It must agree
    // with the source above: 234 registers from 22, which ends exactly at 256.
    m_render->ctab = {{"sbones_array", D3DXRS_FLOAT4, 22, 234}};

    TestSkeleton skeleton(3);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{0, 0}, {2, 0}, {1, 0}})));
    // Checked before the shader is created, because the resource manager picks the variant from
    // this option: 1 must lead to the name skin_1 below.
    ASSERT_EQ(Render->m_skinning, 1);
    ref_vs vs = RM()._CreateVS("skin"); // held, as a pass holds it, so that it goes with the handle
    Render->m_skinning = -1; // as the renderer does once the mesh's shader is made
    ASSERT_TRUE(vs);
    EXPECT_STREQ(vs->cName.c_str(), "skin_1");
    ASSERT_FALSE(m_render->compiles.empty());
    EXPECT_EQ(m_render->compiles.back().name, "skin_1");
    mesh.AfterLoad(&skeleton, 0);

    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // Three vertices of 60 bytes, matching the stride set below; their contents do not matter, as
    // only the constants are read back.
    ASSERT_EQ(m_device->CreateVertexBuffer(3 * 60, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    {
        // The inner scope ends the geometry's life before the two buffers it refers to are
        // released at the end of the test.
        ref_geom geometry = NewObject<SGeometry>();
        geometry->vb = vb;
        geometry->ib = ib;
        geometry->vb_stride = 60;
        RCache.OnDeviceReset();
        for (u32 i = 0; i < 256; ++i)
            RCache.constant_cache.vertex_array.regs[i].set(kUnwritten, kUnwritten, kUnwritten, kUnwritten);
        // Binds the table that belongs to the created shader and not a hand-made one, so the draw
        // has to find the bone array the way a real pass would.
        RCache.set_Constants(&vs->constants);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        mesh._Render(geometry, 3, 0, 1);
        m_device->EndScene();
        RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
    }
    float uploaded[4 * 9] = {};
    // Nine registers are three bones of three columns. Component r of column k of bone b lies at 4
    // * (3 * b + k) + r in the flat array, so bone 2, column 1, translation is element 31.
    ASSERT_EQ(m_device->GetVertexShaderConstantF(22, uploaded, 9), D3D_OK);
    for (u32 bone = 0; bone < 3; ++bone) {
        const Fmatrix m = SkinOf(bone);
        for (u32 k = 0; k < 3; ++k)
            for (u32 r = 0; r < 4; ++r)
                EXPECT_FLOAT_EQ(uploaded[4 * (3 * bone + k) + r], m.m[r][k]) << bone << " " << k << " " << r;
    }
    // Register 22 + 9 = 31 is the first past the bones used and must keep its mark even though the
    // shader declares a far longer array.
    EXPECT_EQ(RCache.constant_cache.vertex_array.regs[31].x, kUnwritten);
    vb->Release();
    ib->Release();
    HW.m_caps.m_vsConstants = savedConstants;
}

// Reads count skinned vertices at vertex `first` of the dynamic stream.
std::vector<vertRender> StreamVertices(u32 first, u32 count)
{
    // The vector starts zeroed, so a failed lock yields zeros besides the failed expectation, and
    // the copy is skipped. Offsets are in vertices of 32 bytes, the stride of the stream.
    std::vector<vertRender> out(count);
    void* p = nullptr;
    IDirect3DVertexBuffer9* vb = RCache.vertex_stream.Buffer();
    EXPECT_EQ(vb->Lock(first * 32, count * 32, &p, D3DLOCK_READONLY), D3D_OK);
    if (p) std::memcpy(out.data(), p, count * 32);
    vb->Unlock();
    return out;
}

TEST_F(SkinnedRenderTest, SoftwareSkinsAtEqualCountAndReusesAtASmallerOne)
{
    HW.m_caps.m_vsConstants = 21;
    TestSkeleton skeleton(3);
    TestMesh mesh;
    const std::vector<V> vertices = VerticesOf({{0, 0}, {1, 0}, {2, 0}, {1, 0}});
    LoadMesh(mesh, SkinnedModel(k1W, vertices));
    mesh.AfterLoad(&skeleton, 0);
    ASSERT_EQ(mesh.m_renderMode, CSkeletonX::SkinModeSoftware);
    // Software-skinned vertices are written to the dynamic stream, so the geometry has to name
    // that buffer for the draw to read them.
    m_geometry->vb = RCache.vertex_stream.Buffer();

    std::vector<std::string> calls = CallsOf([&] { mesh._Render(m_geometry, 4, 0, 2); });
    EXPECT_EQ(g_skinCalls, 1u);
    const u32 first = mesh.m_cacheVertexOffset;
    EXPECT_EQ(mesh.m_cacheVertexCount, 4u);
    EXPECT_EQ(mesh.m_cacheDiscard, RCache.vertex_stream.DiscardID());
    // The place of the skinned block goes into the draw as base vertex, so the indices need no
    // change wherever the block lands.
    EXPECT_EQ(calls.back(), Fmt("DrawIndexedPrimitive 4 %u 0 4 0 2", first));
    const std::vector<vertRender> skinned = StreamVertices(first, 4);
    for (u32 i = 0; i < 4; ++i) {
        Fvector3 p;
        // Recomputes each place from the bind position and its bone, apart from the mesh and from
        // TestSkin1W.
        SkinOf(vertices[i].b0).transform_tiny(p, Fvector3{vertices[i].x, vertices[i].y, vertices[i].z});
        EXPECT_FLOAT_EQ(skinned[i].P.x, p.x) << i;
        EXPECT_FLOAT_EQ(skinned[i].P.y, p.y) << i;
        EXPECT_FLOAT_EQ(skinned[i].P.z, p.z) << i;
    }
    ExpectOnlyCategory(&RCache.stats.s_dynamic_sw, 4, 1);

    // The same count again skins again, into a new block.
    calls = CallsOf([&] { mesh._Render(m_geometry, 4, 0, 2); });
    // A draw reuses the copy only when it asks for fewer vertices than the copy holds. An equal
    // count therefore means a new frame's first draw to the mesh: a second full draw must skin
    // again, so that moved bones show.
    EXPECT_EQ(g_skinCalls, 2u);
    const u32 second = mesh.m_cacheVertexOffset;
    EXPECT_NE(second, first);
    EXPECT_EQ(calls.back(), Fmt("DrawIndexedPrimitive 4 %u 0 4 0 2", second));

    // A smaller count reuses the last copy.
    calls = CallsOf([&] { mesh._Render(m_geometry, 3, 3, 1); });
    EXPECT_EQ(g_skinCalls, 2u);
    EXPECT_EQ(calls.back(), Fmt("DrawIndexedPrimitive 4 %u 0 3 3 1", second));

    // Once the stream has been discarded the copy is gone: even a smaller count skins again.
    RCache.vertex_stream.Flush();
    u32 offset = 0;
    // Flush alone does not replace the contents; the next lock does. Locking a single vertex
    // brings that about, so the mesh finds a discard number other than the one it stored.
    ASSERT_NE(RCache.vertex_stream.Lock(1, 32, offset), nullptr);
    RCache.vertex_stream.Unlock(1, 32);
    calls = CallsOf([&] { mesh._Render(m_geometry, 3, 0, 1); });
    EXPECT_EQ(g_skinCalls, 3u);
    EXPECT_EQ(mesh.m_cacheDiscard, RCache.vertex_stream.DiscardID());
    EXPECT_EQ(calls.back(), Fmt("DrawIndexedPrimitive 4 %u 0 3 0 1", mesh.m_cacheVertexOffset));

    // Four draws of 4, 4, 3 and 3 vertices and 2, 2, 1 and 1 triangles. The draw that reused the
    // copy counts like the others, so these numbers measure drawing and not skinning.
    ExpectOnlyCategory(&RCache.stats.s_dynamic_sw, 4 + 4 + 3 + 3, 4);
    EXPECT_EQ(RCache.stats.draw_calls, 4u);
    EXPECT_EQ(RCache.stats.primitives, 6u);
}

TEST_F(SkinnedRenderTest, SoftwareTwoWeightsUsesTheTwoWeightRoutine)
{
    HW.m_caps.m_vsConstants = 21;
    TestSkeleton skeleton(3);
    TestMesh mesh;
    // Weights 0 and 1 put one and the same point entirely on bone 0 and entirely on bone 2, so
    // swapped bones or a reversed weight would show.
    LoadMesh(mesh, SkinnedModel(k2W, {{0, 2, 0.f, 1, 2, 3}, {0, 2, 1.f, 1, 2, 3}, {1, 2, 0.5f, -1, 0, 2}}));
    mesh.AfterLoad(&skeleton, 0);
    m_geometry->vb = RCache.vertex_stream.Buffer();
    int oneWeightCalls = 0;
    // PSGP holds plain function pointers, and a lambda converts to one only if it captures
    // nothing. The counter is therefore reached through a static pointer.
    static int* s_oneWeight;
    s_oneWeight = &oneWeightCalls;
    PSGP.skin1W = [](vertRender*, vertBoned1W*, u32, CBoneInstance*) { ++*s_oneWeight; };
    mesh._Render(m_geometry, 3, 0, 1);
    EXPECT_EQ(oneWeightCalls, 0);
    EXPECT_EQ(g_skinCalls, 1u);
    const std::vector<vertRender> skinned = StreamVertices(mesh.m_cacheVertexOffset, 3);
    Fvector3 by0, by2;
    SkinOf(0).transform_tiny(by0, Fvector3{1, 2, 3});
    SkinOf(2).transform_tiny(by2, Fvector3{1, 2, 3});
    EXPECT_FLOAT_EQ(skinned[0].P.x, by0.x);
    EXPECT_FLOAT_EQ(skinned[1].P.x, by2.x);
}

TEST_F(SkinnedRenderTest, ModeAboveTheLastDrawsNothing)
{
    TestSkeleton skeleton(2);
    TestMesh mesh;
    LoadMesh(mesh, SkinnedModel(k1W, VerticesOf({{0, 0}, {1, 0}})));
    mesh.AfterLoad(&skeleton, 0);
    // Written straight into the mesh after a normal load, since this tests the draw's choice by
    // mode and not the loader.
    mesh.m_renderMode = 4;
    EXPECT_TRUE(CallsOf([&] { mesh._Render(m_geometry, 2, 0, 1); }).empty());
    EXPECT_EQ(RCache.stats.s_dynamic.draws, 0u);
}

// ---- picking and wallmark faces ----

// A triangle soup of software-skinned vertices, three per face, with the bones' current places.
struct Soup
{
    std::vector<V> vertices;
    std::vector<u16> indices;
    // Face numbers: face f has its corners at indices[3f] to indices[3f + 2]. The picking and
    // wallmark routines take the indices and such a list, so a test can offer any subset of the
    // faces.
    zk_vector<u16> faces;
};

Soup RandomSoup(std::mt19937& rng, bool twoWeights, u32 faceCount, u16 bones)
{
    // Drawn from a generator with a fixed seed, in the left-to-right order that braced lists
    // guarantee, so a failing ray or face can be reproduced.
    std::uniform_real_distribution<float> pos(-3.f, 3.f);
    std::uniform_int_distribution<int> bone(0, bones - 1);
    std::uniform_real_distribution<float> weight(0.f, 1.f);
    Soup s;
    for (u32 f = 0; f < faceCount; ++f) {
        for (u32 k = 0; k < 3; ++k) {
            // Each corner draws its own bone, so a face is usually stretched between bones and its
            // placed shape differs from its bind shape.
            s.vertices.push_back({u16(bone(rng)), u16(twoWeights ? bone(rng) : 0), twoWeights ? weight(rng) : 0.f,
                                  pos(rng), pos(rng), pos(rng)});
            s.indices.push_back(u16(3 * f + k));
        }
        s.faces.push_back(u16(f));
    }
    return s;
}

// Where the test's bones put a vertex now, computed apart from the mesh's code.
Fvector3 PlacedByTest(const V& v, bool twoWeights)
{
    // The positions are blended after both bones have placed the point. With a at z = 3, b at z =
    // -4 and w = 0.5 the result is z = -0.5.
    const Fvector3 p = {v.x, v.y, v.z};
    Fvector3 a, b;
    SkinOf(v.b0).transform_tiny(a, p);
    if (!twoWeights) return a;
    SkinOf(v.b1).transform_tiny(b, p);
    return {a.x + (b.x - a.x) * v.w, a.y + (b.y - a.y) * v.w, a.z + (b.z - a.z) * v.w};
}

// The nearest front face hit at a range in (0, range) by plane intersection and an inside test.
bool BrutePick(const Soup& s, bool twoWeights, const Fvector3& start, const Fvector3& dir, float& range, u32& face)
{
    bool hit = false;
    for (const u16 f : s.faces) {
        const Fvector3 a = PlacedByTest(s.vertices[s.indices[3 * f]], twoWeights);
        const Fvector3 b = PlacedByTest(s.vertices[s.indices[3 * f + 1]], twoWeights);
        const Fvector3 c = PlacedByTest(s.vertices[s.indices[3 * f + 2]], twoWeights);
        Fvector3 e1, e2, n;
        e1.sub(b, a);
        e2.sub(c, a);
        n.crossproduct(e1, e2);
        const float denom = n.dot(dir);
        // The normal points towards the viewer on a front face, so its product with the ray must
        // be negative. The small margin also keeps the division below away from zero.
        if (denom > -1e-4f) continue; // back-facing or parallel
        Fvector3 as;
        as.sub(a, start);
        const float t = n.dot(as) / denom;
        // range shrinks with each accepted hit, so a later face must be strictly nearer to replace
        // it and the loop ends with the nearest one.
        if (t <= 0 || t >= range) continue;
        const Fvector3 p = {start.x + dir.x * t, start.y + dir.y * t, start.z + dir.z * t};
        bool inside = true;
        const Fvector3* corner[3] = {&a, &b, &c};
        for (u32 k = 0; k < 3; ++k) {
            Fvector3 edge, to, cr;
            edge.sub(*corner[(k + 1) % 3], *corner[k]);
            to.sub(p, *corner[k]);
            cr.crossproduct(edge, to);
            // The point is inside if it lies on the inner side of each edge as seen along the
            // normal. Exactly zero, a point on the edge, counts as inside.
            if (cr.dot(n) < 0) inside = false;
        }
        if (!inside) continue;
        range = t;
        face = f;
        hit = true;
    }
    return hit;
}

TEST_F(SkinnedLoadTest, PickingAgreesWithBruteForce)
{
    HW.m_caps.m_vsConstants = 21;
    std::mt19937 rng(1234);
    for (const bool twoWeights : {false, true}) {
        Soup soup = RandomSoup(rng, twoWeights, 40, 4);
        TestMesh mesh;
        LoadMesh(mesh, SkinnedModel(twoWeights ? k2W : k1W, soup.vertices));
        ASSERT_EQ(mesh.m_renderMode, CSkeletonX::SkinModeSoftware);
        TestSkeleton skeleton(4);
        mesh.AfterLoad(&skeleton, 0);
        u32 hits = 0;
        std::uniform_real_distribution<float> around(-8.f, 8.f);
        for (u32 ray = 0; ray < 300; ++ray) {
            // Aim at a face's centroid from a random point, so that most rays hit something.
            const u16 target = u16(ray % soup.faces.size());
            Fvector3 centre = {0, 0, 0};
            for (u32 k = 0; k < 3; ++k) {
                const Fvector3 p = PlacedByTest(soup.vertices[soup.indices[3 * target + k]], twoWeights);
                centre.add(p);
            }
            // The average of the three placed corners lies inside the face, so a ray aimed there
            // can miss only if the face is turned away; another face in front still counts as a
            // hit.
            centre.mul(1.f / 3);
            const Fvector3 start = {around(rng), around(rng), around(rng)};
            Fvector3 dir;
            dir.sub(centre, start).normalize();

            float range = 100.f, bruteRange = 100.f;
            u32 bruteFace = 0;
            Fvector3 normal = {0, 0, 0};
            const BOOL hit = twoWeights
                                 ? mesh._PickBoneSoft2W(normal, range, start, dir, soup.indices.data(), soup.faces)
                                 : mesh._PickBoneSoft1W(normal, range, start, dir, soup.indices.data(), soup.faces);
            const bool bruteHit = BrutePick(soup, twoWeights, start, dir, bruteRange, bruteFace);
            // Both must agree on hit or miss before the ranges can be compared; after a
            // disagreement the later checks would compare unrelated values.
            ASSERT_EQ(hit != FALSE, bruteHit) << "ray " << ray;
            if (!hit) {
                // On a miss the caller's range has to stay as it was, because it is also the limit
                // for whatever is tested next.
                EXPECT_EQ(range, 100.f);
                continue;
            }
            ++hits;
            // The tolerance grows with the distance: at range 5 it is 0.005, and below 1 it stays
            // at 0.001.
            EXPECT_NEAR(range, bruteRange, 1e-3f * std::max(1.f, bruteRange)) << "ray " << ray;
            const V& a = soup.vertices[soup.indices[3 * bruteFace]];
            const V& b = soup.vertices[soup.indices[3 * bruteFace + 1]];
            const V& c = soup.vertices[soup.indices[3 * bruteFace + 2]];
            Fvector3 pa = PlacedByTest(a, twoWeights), pb = PlacedByTest(b, twoWeights),
                     pc = PlacedByTest(c, twoWeights), ab, bc, n;
            // ab x bc equals ab x ac, since bc = ac - ab and ab x ab is zero, so this is the same
            // face normal that BrutePick uses.
            ab.sub(pb, pa);
            bc.sub(pc, pb);
            n.crossproduct(ab, bc).normalize();
            EXPECT_NEAR(normal.x, n.x, 1e-3f) << "ray " << ray;
            EXPECT_NEAR(normal.y, n.y, 1e-3f) << "ray " << ray;
            EXPECT_NEAR(normal.z, n.z, 1e-3f) << "ray " << ray;
            EXPECT_NEAR(normal.magnitude(), 1.f, 1e-4f);
        }
        EXPECT_GT(hits, 100u) << "the rays must mostly hit for the comparison to mean something";
    }
}

TEST_F(SkinnedLoadTest, PickingIgnoresFacesBehindTheStart)
{
    HW.m_caps.m_vsConstants = 21;
    // Two faces turned towards +z (identity bones): one 2 behind the start, one 5 ahead, as the ray goes to -z.
    TestSkeleton skeleton(2);
    // With identity matrices the bind positions are also the placed positions, so the expected
    // ranges can be read from the vertex list.
    skeleton.SetSkin(0, Fmatrix().identity());
    skeleton.SetSkin(1, Fmatrix().identity());
    TestMesh mesh;
    // The second face is on bone 1 so that the mesh uses two bones. With a single bone the loader
    // would choose single-bone mode, which keeps no vertices to pick.
    LoadMesh(mesh, SkinnedModel(k1W, {{0, 0, 0, -1, -1, 2},
                                      {0, 0, 0, 1, -1, 2},
                                      {0, 0, 0, 0, 1, 2},
                                      {1, 0, 0, -1, -1, -5},
                                      {1, 0, 0, 1, -1, -5},
                                      {1, 0, 0, 0, 1, -5}}));
    mesh.AfterLoad(&skeleton, 0);
    u16 indices[] = {0, 1, 2, 3, 4, 5};
    zk_vector<u16> faces = {0, 1};
    float range = 1000.f;
    Fvector3 normal = {0, 0, 0};
    ASSERT_TRUE(mesh._PickBoneSoft1W(normal, range, Fvector3{0, 0, 0}, Fvector3{0, 0, -1}, indices, faces));
    EXPECT_FLOAT_EQ(range, 5.f);
    EXPECT_FLOAT_EQ(normal.z, 1.f);

    // Alone, the face behind gives no hit and leaves the range as it was.
    zk_vector<u16> behind = {0};
    range = 1000.f;
    EXPECT_FALSE(mesh._PickBoneSoft1W(normal, range, Fvector3{0, 0, 0}, Fvector3{0, 0, -1}, indices, behind));
    EXPECT_EQ(range, 1000.f);
    // A range shorter than the face ahead misses it.
    range = 4.f;
    // The face is 5 ahead and the limit is 4, so a hit beyond the incoming range must be dropped.
    EXPECT_FALSE(mesh._PickBoneSoft1W(normal, range, Fvector3{0, 0, 0}, Fvector3{0, 0, -1}, indices, faces));
}

TEST_F(SkinnedLoadTest, TwoWeightPlacementFollowsTheWeight)
{
    HW.m_caps.m_vsConstants = 21;
    TestSkeleton skeleton(3);
    Fmatrix up, down;
    up.translate(0, 0, 3);    // bone 1 lifts the face to z = 3
    down.translate(0, 0, -4); // bone 2 drops it to z = -4
    skeleton.SetSkin(1, up);
    skeleton.SetSkin(2, down);
    u16 indices[] = {0, 1, 2};
    zk_vector<u16> faces = {0};
    const struct
    {
        float w;
        float range; // from z = 10 down
    } rows[] = {{0.f, 7.f}, {1.f, 14.f}, {0.5f, 10.5f}};
    // The face lies at z = 3 - 7w and the ray starts at z = 10, so the range is 7 + 7w: 7 at
    // weight 0, 14 at weight 1 and 10.5 at one half.
    for (const auto& r : rows) {
        TestMesh mesh;
        LoadMesh(mesh, SkinnedModel(k2W, {{1, 2, r.w, -1, -1, 0}, {1, 2, r.w, 1, -1, 0}, {1, 2, r.w, 0, 1, 0}}));
        mesh.AfterLoad(&skeleton, 0);
        float range = 100.f;
        Fvector3 normal;
        ASSERT_TRUE(mesh._PickBoneSoft2W(normal, range, Fvector3{0, 0, 10}, Fvector3{0, 0, -1}, indices, faces)) << r.w;
        EXPECT_FLOAT_EQ(range, r.range) << "weight " << r.w;
    }
}

TEST_F(SkinnedLoadTest, PickingWithoutKeptVerticesFindsNothing)
{
    TestSkeleton skeleton(2);
    TestMesh mesh; // hardware: no vertices kept
    LoadMesh(mesh, SkinnedModel(k1W, {{0, 0, 0, -1, -1, 0}, {1, 0, 0, 1, -1, 0}, {0, 0, 0, 0, 1, 0}}));
    mesh.AfterLoad(&skeleton, 0);
    u16 indices[] = {0, 1, 2};
    zk_vector<u16> faces = {0};
    float range = 100.f;
    Fvector3 normal;
    // Without kept vertices the routine must report a miss, not read through the empty handle.
    EXPECT_FALSE(mesh._PickBoneSoft1W(normal, range, Fvector3{0, 0, 10}, Fvector3{0, 0, -1}, indices, faces));
}

// The faces a wallmark collects, found apart from the mesh's code (after the distance function's own tests).
std::vector<WallmarkFace> BruteFill(const Soup& s, bool twoWeights, const Fmatrix& projection, const Fvector3& contact,
                                    const Fvector3& normal, float size);

TEST_F(SkinnedLoadTest, WallmarkFacesAgreeWithBruteForce)
{
    HW.m_caps.m_vsConstants = 21;
    std::mt19937 rng(77);
    for (const bool twoWeights : {false, true}) {
        const Soup soup = RandomSoup(rng, twoWeights, 60, 4);
        TestMesh mesh;
        LoadMesh(mesh, SkinnedModel(twoWeights ? k2W : k1W, soup.vertices));
        TestSkeleton skeleton(4);
        mesh.AfterLoad(&skeleton, 0);
        Fmatrix projection;
        projection.identity();
        // Unequal scales, a flipped y and different offsets, so that swapped axes, a lost sign or
        // a missing translation change the texture coordinates.
        projection._11 = 0.5f, projection._22 = -0.25f, projection._41 = 0.1f, projection._42 = 0.3f;
        u32 total = 0;
        for (u32 f = 0; f < 20; ++f) {
            // The contact on face f's centre, with its normal, as a hit there would give.
            Fvector3 p[3];
            for (u32 k = 0; k < 3; ++k)
                p[k] = PlacedByTest(soup.vertices[soup.indices[3 * f + k]], twoWeights);
            const Fvector3 contact = {(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3,
                                      (p[0].z + p[1].z + p[2].z) / 3};
            Fvector3 ab, bc, normal;
            ab.sub(p[1], p[0]);
            bc.sub(p[2], p[1]);
            normal.crossproduct(ab, bc).normalize();
            // The size runs from 0.5 to 2.4, so the test covers contacts that take few faces as
            // well as ones that reach neighbours.
            const float size = 0.5f + 0.1f * float(f);
            CSkeletonWallmark wallmark(&skeleton, &projection, ref_shader(), contact, 0.f);
            if (twoWeights)
                mesh._FillVerticesSoft2W(projection, wallmark, normal, size, const_cast<u16*>(soup.indices.data()),
                                         const_cast<zk_vector<u16>&>(soup.faces));
            else
                mesh._FillVerticesSoft1W(projection, wallmark, normal, size, const_cast<u16*>(soup.indices.data()),
                                         const_cast<zk_vector<u16>&>(soup.faces));
            const std::vector<WallmarkFace> expected = BruteFill(soup, twoWeights, projection, contact, normal, size);
            // Faces are compared pairwise below, so the mesh must also collect them in the order
            // of the face list.
            ASSERT_EQ(wallmark.m_faces.size(), expected.size()) << "face " << f;
            ASSERT_GE(expected.size(), 1u) << "the face hit is always collected";
            total += u32(expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                for (u32 k = 0; k < 3; ++k) {
                    const WallmarkFace& got = wallmark.m_faces[i];
                    const WallmarkFace& want = expected[i];
                    // Compared exactly: a wallmark face stores the bind position unchanged, not
                    // the placed one, so it can follow the bones later through the stored ids and
                    // weights. The texture coordinates are computed and get a tolerance.
                    EXPECT_EQ(got.vert[k].x, want.vert[k].x);
                    EXPECT_EQ(got.vert[k].z, want.vert[k].z);
                    EXPECT_NEAR(got.uv[k].x, want.uv[k].x, 1e-4f);
                    EXPECT_NEAR(got.uv[k].y, want.uv[k].y, 1e-4f);
                    EXPECT_EQ(got.bone_id[k][0], want.bone_id[k][0]);
                    EXPECT_EQ(got.bone_id[k][1], want.bone_id[k][1]);
                    EXPECT_EQ(got.weight[k], want.weight[k]);
                }
        }
        // Twenty contacts that each took just their own face would give exactly 20, so a higher
        // total proves that neighbours were compared too.
        EXPECT_GT(total, 20u) << "neighbouring faces must be collected too for the comparison to mean something";
    }
}

TEST_F(SkinnedLoadTest, WallmarkTakesAFaceUnderTheContactEvenWithNoCornerNear)
{
    HW.m_caps.m_vsConstants = 21;
    TestSkeleton skeleton(2);
    skeleton.SetSkin(0, Fmatrix().identity());
    skeleton.SetSkin(1, Fmatrix().identity());
    // Face 0: large, turned to +z, corners far from the contact above its middle. Face 1: the same turned away.
    // Face 2: turned to +z but far off.
    TestMesh mesh;
    // The contact lies at (0, 0, 0.5) and the size is 1. The nearest corner of face 0 is about 10
    // away, so only the distance to its surface, 0.5, can select it. Bone 1 appears so that the
    // mesh does not become a single-bone one.
    LoadMesh(mesh, SkinnedModel(k1W, {{0, 0, 0, -10, -10, 0},
                                      {0, 0, 0, 10, -10, 0},
                                      {1, 0, 0, 0, 10, 0},
                                      {0, 0, 0, -10, -10, 0},
                                      {1, 0, 0, 0, 10, 0},
                                      {0, 0, 0, 10, -10, 0},
                                      {0, 0, 0, 50, 50, 0},
                                      {0, 0, 0, 52, 50, 0},
                                      {1, 0, 0, 50, 52, 0}}));
    mesh.AfterLoad(&skeleton, 0);
    u16 indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    zk_vector<u16> faces = {0, 1, 2};
    Fmatrix projection;
    projection.identity();
    projection._11 = projection._22 = 0.1f;
    CSkeletonWallmark wallmark(&skeleton, &projection, ref_shader(), Fvector3{0, 0, 0.5f}, 0.f);
    mesh._FillVerticesSoft1W(projection, wallmark, Fvector3{0, 0, 1}, 1.f, indices, faces);
    ASSERT_EQ(wallmark.m_faces.size(), 1u);
    const WallmarkFace& face = wallmark.m_faces[0];
    // Corner 1 tells face 0 from face 1: the reversed winding puts x = 0 there, not 10.
    EXPECT_EQ(face.vert[1].x, 10.f);
    EXPECT_EQ(face.bone_id[2][0], 1u);
    EXPECT_EQ(face.bone_id[2][1], 1u) << "a one-weight corner carries its bone twice";
    EXPECT_EQ(face.weight[2], 0.f);
    // The projection scales by 0.1, so corner 0 at (-10, -10) lands on (-1, -1), which is the
    // lower left of the texture.
    EXPECT_FLOAT_EQ(face.uv[0].x, 0.f) << "u = (x' + 1) / 2 with x' = -1";
    EXPECT_FLOAT_EQ(face.uv[0].y, 1.f) << "v = (1 - y') / 2 with y' = -1";
    EXPECT_FLOAT_EQ(face.uv[2].y, 0.f);

    // A contact farther than the size from the plane takes nothing.
    CSkeletonWallmark far(&skeleton, &projection, ref_shader(), Fvector3{0, 0, 1.5f}, 0.f);
    // Here the contact is 1.5 above the plane with the same size of 1, so face 0 is out of reach
    // as well.
    mesh._FillVerticesSoft1W(projection, far, Fvector3{0, 0, 1}, 1.f, indices, faces);
    EXPECT_TRUE(far.m_faces.empty());
}

// ---- the point-to-triangle distance ----

// Closest point by projection onto the plane when inside, else the nearest edge: computed apart from the code.
float BruteDistanceSq(const Fvector3& p, const Fvector3 t[3])
{
    auto segment = [](const Fvector3& q, const Fvector3& a, const Fvector3& b) {
        Fvector3 ab, aq;
        ab.sub(b, a);
        aq.sub(q, a);
        const float len = ab.dot(ab);
        // Clamping keeps the closest point between the end points. A segment of zero length takes
        // s = 0 and gives the distance to its one point, without a division by zero.
        const float s = len > 0 ? std::clamp(aq.dot(ab) / len, 0.f, 1.f) : 0.f;
        const Fvector3 c = {a.x + ab.x * s, a.y + ab.y * s, a.z + ab.z * s};
        return q.distance_to_sqr(c);
    };
    const float edges = std::min({segment(p, t[0], t[1]), segment(p, t[1], t[2]), segment(p, t[2], t[0])});
    Fvector3 e1, e2, n;
    e1.sub(t[1], t[0]);
    e2.sub(t[2], t[0]);
    n.crossproduct(e1, e2);
    const float nn = n.dot(n);
    // Corners on one line or in one point have no usable normal, and the nearest edge is then
    // already the answer.
    if (nn < 1e-12f) return edges;
    Fvector3 ap;
    ap.sub(p, t[0]);
    // The normal is not unit length, so dividing by its square does the scaling. For corners
    // (0,0,0), (4,0,0), (0,4,0) and the point (1,1,3): n = (0,0,16), h = 48 / 256 = 0.1875, and
    // q.z = 3 - 16 * 0.1875 = 0.
    const float h = ap.dot(n) / nn;
    const Fvector3 q = {p.x - n.x * h, p.y - n.y * h, p.z - n.z * h};
    for (u32 k = 0; k < 3; ++k) {
        Fvector3 edge, to, cr;
        edge.sub(t[(k + 1) % 3], t[k]);
        to.sub(q, t[k]);
        cr.crossproduct(edge, to);
        if (cr.dot(n) < 0) return edges;
    }
    return p.distance_to_sqr(q);
}

std::vector<WallmarkFace> BruteFill(const Soup& s, bool twoWeights, const Fmatrix& projection, const Fvector3& contact,
                                    const Fvector3& normal, float size)
{
    std::vector<WallmarkFace> out;
    for (const u16 f : s.faces) {
        Fvector3 p[3];
        for (u32 k = 0; k < 3; ++k)
            p[k] = PlacedByTest(s.vertices[s.indices[3 * f + k]], twoWeights);
        Fvector3 ab, bc, n;
        ab.sub(p[1], p[0]);
        bc.sub(p[2], p[1]);
        n.crossproduct(ab, bc);
        // A face without area keeps its near-zero normal and is not divided by its length; it then
        // fails the facing test below and is left out.
        if (n.square_magnitude() > 1.1754944e-38f) n.normalize();
        // Drops faces turned away from the contact normal or edge-on to it, however near they are.
        if (n.dot(normal) < 1e-5f) continue;
        bool near = false;
        for (const Fvector3& q : p)
            near = near || q.distance_to_sqr(contact) <= size * size;
        // A face qualifies through a corner within the size, or through any point of its surface.
        // The second test is what catches a large face under the contact whose corners are all far
        // away.
        if (!near && !(BruteDistanceSq(contact, p) < size * size)) continue;
        WallmarkFace w;
        for (u32 k = 0; k < 3; ++k) {
            const V& v = s.vertices[s.indices[3 * f + k]];
            w.vert[k] = {v.x, v.y, v.z};
            const float x =
                p[k].x * projection._11 + p[k].y * projection._21 + p[k].z * projection._31 + projection._41;
            const float y =
                p[k].x * projection._12 + p[k].y * projection._22 + p[k].z * projection._32 + projection._42;
            // Maps x from -1..1 to 0..1 and y the other way round, so the top of the projection, y
            // = 1, gets v = 0.
            w.uv[k] = {(x + 1) * 0.5f, (1 - y) * 0.5f};
            w.bone_id[k][0] = v.b0;
            // A one-weight corner repeats its bone with weight 0, so code that blends two bones
            // gets the right place without a special case.
            w.bone_id[k][1] = twoWeights ? v.b1 : v.b0;
            w.weight[k] = twoWeights ? v.w : 0.f;
        }
        out.push_back(w);
    }
    return out;
}

TEST(PointTriangleDistanceSq, RegionsOfTheTriangle)
{
    const Fvector3 t[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    const struct
    {
        const char* what;
        // The points cover the inside, the three corner regions and the three edge regions. For
        // corner 1, (6, -1, 2) - (4, 0, 0) = (2, -1, 2), giving 4 + 1 + 4; for edge 1-2, (3, 3, 0)
        // is nearest to (2, 2, 0), giving 1 + 1.
        Fvector3 p;
        float expected;
    } rows[] = {
        {"above the inside", {1, 1, 3}, 9},
        {"on the triangle", {1, 1, 0}, 0},
        {"beyond corner 0", {-1, -2, 0}, 5},
        {"beyond corner 1", {6, -1, 2}, 4 + 1 + 4},
        {"beyond corner 2", {-1, 7, 0}, 1 + 9},
        {"outside edge 0-1", {2, -3, 1}, 9 + 1},
        {"outside edge 0-2", {-2, 1, 0}, 4},
        {"outside edge 1-2", {3, 3, 0}, 2},
        {"outside edge 1-2, above", {3, 3, 2}, 2 + 4},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(PointTriangleDistanceSq(r.p, t), r.expected, 1e-4f) << r.what;

    const Fvector3 line[3] = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
    EXPECT_NEAR(PointTriangleDistanceSq(Fvector3{3, 1, 0}, line), 1.f, 1e-5f) << "collinear corners";
    const Fvector3 point[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_NEAR(PointTriangleDistanceSq(Fvector3{1, 3, 1}, point), 4.f, 1e-5f) << "one point";
    // The doubled corner takes different positions in the triangle, since each leaves another edge
    // without length. All four reduce to the segment from 0 to 4 on x: (2, 1, 0) is 1 away, and
    // (-1, 0, 2) has squared distance 1 + 4 = 5 to its end.
    const Fvector3 twice[4][3] = {{{0, 0, 0}, {0, 0, 0}, {4, 0, 0}},
                                  {{4, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                                  {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}},
                                  {{0, 0, 0}, {4, 0, 0}, {0, 0, 0}}};
    for (const auto& t2 : twice) {
        EXPECT_NEAR(PointTriangleDistanceSq(Fvector3{2, 1, 0}, t2), 1.f, 1e-5f) << "a corner given twice";
        EXPECT_NEAR(PointTriangleDistanceSq(Fvector3{-1, 0, 2}, t2), 5.f, 1e-5f) << "a corner given twice, beyond";
    }
}

TEST(PointTriangleDistanceSq, AgreesWithBruteForce)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> d(-5.f, 5.f);
    for (u32 i = 0; i < 2000; ++i) {
        const Fvector3 t[3] = {{d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}};
        const Fvector3 p = {d(rng), d(rng), d(rng)};
        const float expected = BruteDistanceSq(p, t);
        // The tolerance is relative for large values and absolute below 1: an expected 50 allows
        // 0.05, an expected 0.2 allows 0.001.
        EXPECT_NEAR(PointTriangleDistanceSq(p, t), expected, 1e-3f * std::max(1.f, expected)) << i;
    }
}

} // namespace
