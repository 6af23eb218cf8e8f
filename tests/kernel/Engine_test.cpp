// The engine object: binding the CPU-pipeline table from the real module, the
// assertions when the module or its binding entry is missing, the table's
// skinning routines, and the table zeroed once the engine is destroyed.
#include "kernel/Engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/zkCore.h"
#include "tests/kernel/ModuleDir_fixture.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

namespace {

// Takes the global Engine through Initialize and Destroy against a temporary folder of module
// links, and checks the global table PSGP that Initialize fills. Both globals outlive a test, so
// TearDown calls Destroy to give the next one a zeroed table. The order is fixed: link the
// modules, call Initialize, and only then call routines through PSGP. The skinning tests do this
// in SetUp and compare skin1W and skin2W with results worked out by hand from two bone transforms.
bool TableIsZero()
{
    zkDispatchTable zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&PSGP, &zero, sizeof(zero)) == 0;
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    // Runs even after a test that already called Destroy or whose Initialize threw, so Destroy has
    // to tolerate both.
    void TearDown() override { Engine.Destroy(); }

    // Returns the assertion text, or an empty string if Initialize succeeds; the searches for an
    // expected text then fail.
    std::string InitializeFailure()
    {
        try {
            Engine.Initialize();
        } catch (const zkDebugFailure& failure) {
            return failure.what();
        }
        return std::string();
    }

    ModuleDir m_dir;
};

TEST_F(EngineTest, InitializeBindsEveryEntryAndDestroyZeroesThemAll)
{
    m_dir.Add("zkCPU_Pipe");
    ASSERT_TRUE(TableIsZero());
    Engine.Initialize();
    EXPECT_NE(Engine.hPSGP, nullptr);
    EXPECT_NE(PSGP.skin1W, nullptr);
    EXPECT_NE(PSGP.skin2W, nullptr);
    for (zkReservedRoutine entry : PSGP.reserved)
        EXPECT_NE(entry, nullptr);

    Engine.Destroy();
    EXPECT_EQ(Engine.hPSGP, nullptr);
    EXPECT_TRUE(TableIsZero());
}

TEST_F(EngineTest, AMissingModuleOrBindingEntryIsTheEnginesAssertion)
{
    struct Case
    {
        const char* what;
        const char* offeredAs; // which built module answers to "zkCPU_Pipe", or null for none
        const char* expression;
        const char* where;
    } const cases[] = {
        {"no CPU-pipeline module", nullptr, "Assertion failed: hPSGP\n", "At: Engine:31, CEngine::Initialize"},
        {"a module without the binding entry", "zkGame", "Assertion failed: bindCPU\n",
         "At: Engine:32, CEngine::Initialize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes over ZK_MODULE_DIR from m_dir for one pass, so no link carries over to the next
        // case.
        ModuleDir dir;
        if (c.offeredAs) dir.AddAs("zkCPU_Pipe", c.offeredAs);
        const std::string message = InitializeFailure();
        EXPECT_NE(message.find(c.expression), std::string::npos) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        EXPECT_TRUE(TableIsZero());
        Engine.Destroy();
    }
}

class SkinningTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_dir.Add("zkCPU_Pipe");
        Engine.Initialize();
        m_bones[0].m_skinTransform.translate(10, 20, 30);
        // Bone 1 scales by 2 and moves by (1, 0, 0).
        m_bones[1].m_skinTransform.scale(2, 2, 2);
        m_bones[1].m_skinTransform._41 = 1;
    }
    CBoneInstance m_bones[2];
};

TEST_F(SkinningTest, OneWeightVerticesFollowTheirBone)
{
    vertBoned1W src[2] = {};
    src[0].P.set(1, 2, 3);
    src[0].N.set(0, 1, 0);
    src[0].u = 0.25f;
    src[0].v = 0.75f;
    src[0].matrix = 0;
    src[1].P.set(1, 1, 1);
    src[1].N.set(1, 0, 0);
    src[1].matrix = 0x00010001; // only the low 16 bits name the bone
    vertRender dst[2] = {};
    PSGP.skin1W(dst, src, 2, m_bones);

    EXPECT_TRUE(dst[0].P.similar(Fvector3{11, 22, 33}));
    EXPECT_TRUE(dst[0].N.similar(Fvector3{0, 1, 0}));
    EXPECT_EQ(dst[0].u, 0.25f);
    EXPECT_EQ(dst[0].v, 0.75f);
    EXPECT_TRUE(dst[1].P.similar(Fvector3{3, 2, 2}));
    // Normals take the bone's scale but not its offset, and are not brought back to unit length.
    EXPECT_TRUE(dst[1].N.similar(Fvector3{2, 0, 0}));
}

TEST_F(SkinningTest, TwoWeightVerticesBlendBothBonesByTheWeight)
{
    vertBoned2W src = {};
    src.matrix0 = 0;
    src.matrix1 = 1;
    src.P.set(1, 1, 1);
    src.N.set(0, 0, 1);
    // The weight belongs to matrix1; matrix0 gets 1 - 0.25 = 0.75.
    src.w = 0.25f;
    src.u = 0.5f;
    src.v = 1.0f;
    vertRender dst = {};
    PSGP.skin2W(&dst, &src, 1, m_bones);

    // Bone 0 puts the point at (11, 21, 31), bone 1 at (3, 2, 2): three quarters and one quarter.
    EXPECT_TRUE(dst.P.similar(Fvector3{11 * 0.75f + 3 * 0.25f, 21 * 0.75f + 2 * 0.25f, 31 * 0.75f + 2 * 0.25f}));
    // A plain blend of (0, 0, 1) and (0, 0, 2) would give z 1.25; unlike with skin1W, length 1 is
    // expected.
    EXPECT_TRUE(dst.N.similar(Fvector3{0, 0, 1}));
    EXPECT_EQ(dst.u, 0.5f);
    EXPECT_EQ(dst.v, 1.0f);
}

TEST_F(SkinningTest, NoVerticesWriteNothing)
{
    vertRender dst = {};
    dst.u = 7;
    // With a count of zero the null source must not be read.
    PSGP.skin1W(&dst, nullptr, 0, m_bones);
    PSGP.skin2W(&dst, nullptr, 0, m_bones);
    EXPECT_EQ(dst.u, 7);
}

} // namespace
