// The skinned meshes of the renderer stand-ins: the skinning mode chosen
// before the shader is made (the vertex-shader variant), the option set back
// afterwards, the bones' face lists filled per child, drawing in each mode
// through the host's _Render, and picking and vertex enumeration on one
// bone's faces in every mode.
#include "tests/render_common/ModelRender_fixture.h"

#include "modules/render_common/SkinnedMeshVisual.h"

namespace model_test {
namespace {

using zk_render::CSkinnedMeshVisual;

class SkinnedMeshTest : public ModelRenderTest
{
protected:
    // An instance of a skeleton model file made of the description.
    CKinematics* Instance(const std::string& description)
    {
        WriteModel("figure.ogf", description);
        IRender_Visual* v = m_render->visual_new_by_name("figure", false);
        return v ? v->dcast_PKinematics() : nullptr;
    }
    void Delete(CKinematics*& k)
    {
        IRender_Visual* v = k;
        m_render->visual_delete(v, false);
        k = nullptr;
    }
    static CSkinnedMeshVisual* Mesh(CKinematics* k, u32 child)
    {
        return dynamic_cast<CSkinnedMeshVisual*>(k->LL_GetChild(child));
    }
    // The name of the vertex shader the mesh's shader was made with.
    static std::string VertexShader(IRender_Visual* v)
    {
        if (!v->m_shader || !v->m_shader->E[0] || v->m_shader->E[0]->passes.empty()) return "";
        return v->m_shader->E[0]->passes[0]->vs->cName.c_str();
    }
};

TEST_F(SkinnedMeshTest, TheModeIsChosenBeforeTheShaderIsMade)
{
    const struct
    {
        const char* what;
        std::string child;
        u16 registers;
        u16 mode;
        const char* vs;
        u32 boneCount;
    } cases[] = {
        {"one bone", Skinned1W(1, 1, 1, 1), 256, CSkeletonX::SkinModeSingleBone, "model_0", 0},
        {"one weight, two bones", Skinned1W(0, 1, 0, 1), 256, CSkeletonX::SkinModeHardware1W, "model_1", 2},
        {"two weights", Skinned2W(0, 1, 0.5f), 256, CSkeletonX::SkinModeHardware2W, "model_2", 2},
        {"22 registers: no bone fits", Skinned1W(0, 1, 0, 1), 22, CSkeletonX::SkinModeSoftware, "model", 0},
        {"21 registers", Skinned2W(0, 1, 0.5f), 21, CSkeletonX::SkinModeSoftware, "model", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HW.m_caps.m_vsConstants = c.registers;
        IRender_Visual* v = FromData("models\\figure.ogf", SkeletonDescription(2, c.child));
        ASSERT_NE(v, nullptr);
        CSkinnedMeshVisual* mesh = Mesh(v->dcast_PKinematics(), 0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->m_renderMode, c.mode);
        EXPECT_EQ(VertexShader(mesh), c.vs);
        if (c.boneCount) {
            EXPECT_EQ(mesh->m_boneCount, c.boneCount);
        }
        EXPECT_EQ(Render->m_skinning, -1) << "the option stays set for the shaders made next";
        // Vertex-shader and single-bone meshes draw their own buffer of the vertices as stored.
        const bool software = c.mode == CSkeletonX::SkinModeSoftware;
        EXPECT_EQ(mesh->m_vertexBuffer != nullptr, !software);
        ASSERT_NE(mesh->m_indexBuffer, nullptr);
        if (!software) {
            EXPECT_EQ(mesh->m_geometry->vb_stride, mesh->VertexType() == OGF_VERTEXFORMAT_FVF_1L ? 60u : 64u);
        }
        m_render->visual_delete(v, false);
    }
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(SkinnedMeshTest, EveryFaceJoinsTheListOfEachBoneItsVerticesUse)
{
    // Child 0: face 0 on bone 0 alone, face 1 on bones 0 and 1. Child 1: both faces on bones 1 and 2.
    IRender_Visual* v =
        FromData("models\\figure.ogf", SkeletonDescription(3, Skinned1W(0, 0, 0, 1) + Skinned2W(1, 2, 0.5f)));
    CKinematics* k = v->dcast_PKinematics();
    ASSERT_NE(k, nullptr);
    const std::vector<u16> expected[3][2] = {{{0, 1}, {}}, {{1}, {0, 1}}, {{}, {0, 1}}};
    for (u16 bone = 0; bone < 3; ++bone)
        for (u16 child = 0; child < 2; ++child) {
            SCOPED_TRACE("bone " + std::to_string(bone) + " child " + std::to_string(child));
            const zk_vector<u16>& faces = k->LL_GetData(bone).m_childFaces[child];
            EXPECT_EQ(std::vector<u16>(faces.begin(), faces.end()), expected[bone][child]);
        }
    EXPECT_EQ(Mesh(k, 0)->m_childIndex, 0u);
    EXPECT_EQ(Mesh(k, 1)->m_childIndex, 1u);
    m_render->visual_delete(v, false);
}

TEST_F(SkinnedMeshTest, CopiesShareTheBuffersAndTheIndices)
{
    CKinematics* a = Instance(SkeletonDescription(2, Skinned1W(0, 1, 0, 1)));
    CKinematics* b = Instance(SkeletonDescription(2, Skinned1W(0, 1, 0, 1)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CSkinnedMeshVisual* ma = Mesh(a, 0);
    CSkinnedMeshVisual* mb = Mesh(b, 0);
    ASSERT_NE(ma, mb);
    EXPECT_EQ(ma->m_vertexBuffer, mb->m_vertexBuffer);
    EXPECT_EQ(ma->m_indexBuffer, mb->m_indexBuffer);
    EXPECT_EQ(ma->Indices(), mb->Indices());
    EXPECT_EQ(ma->m_parent, a);
    EXPECT_EQ(mb->m_parent, b);
    Delete(a);
    Delete(b);
    m_render->visuals_clear(true);
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(SkinnedMeshTest, DrawingAnInstanceDrawsEachPartInItsMode)
{
    const struct
    {
        const char* what;
        std::string child;
        u16 registers;
        CBackend::_stats_category CBackend::_stats::*category;
    } cases[] = {
        {"one bone", Skinned1W(1, 1, 1, 1), 256, &CBackend::_stats::s_dynamic_inst},
        {"one weight", Skinned1W(0, 1, 0, 1), 256, &CBackend::_stats::s_dynamic_1B},
        {"two weights", Skinned2W(0, 1, 0.5f), 256, &CBackend::_stats::s_dynamic_2B},
        {"software", Skinned2W(0, 1, 0.5f), 22, &CBackend::_stats::s_dynamic_sw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HW.m_caps.m_vsConstants = c.registers;
        CKinematics* k = Instance(SkeletonDescription(2, c.child));
        ASSERT_NE(k, nullptr);
        k->CalculateBones(TRUE);
        std::memset(&RCache.stats, 0, sizeof(RCache.stats));
        RCache.OnFrameBegin();
        StandIn::ClearCalls();
        m_render->frame_render();
        EXPECT_EQ(RCache.stats.s_dynamic.draws, 1u);
        EXPECT_EQ((RCache.stats.*c.category).draws, 1u);
        EXPECT_EQ((RCache.stats.*c.category).vertices, 4u);
        const std::vector<std::string> draws = CallsStarting("DrawIndexedPrimitive");
        ASSERT_EQ(draws.size(), 1u);
        // Software skinning draws from the dynamic stream, the first block of the frame.
        EXPECT_EQ(draws[0], "DrawIndexedPrimitive 4 0 0 4 0 2");
        if (c.registers == 22) {
            ZkD3DDraw last;
            ASSERT_TRUE(ZkD3D_GetLastDraw(&last));
            EXPECT_EQ(last.stride, 32u);
        }
        Delete(k);
        m_render->visuals_clear(true);
    }
}

TEST_F(SkinnedMeshTest, OneBoneMovesTheWholeMeshButNotTheNextVisual)
{
    CKinematics* k = Instance(SkeletonDescription(2, Skinned1W(1, 1, 1, 1)));
    ASSERT_NE(k, nullptr);
    k->CalculateBones(TRUE);
    k->LL_GetTransform_R(1).translate(Fvector3{0.f, 2.f, 0.f});
    RCache.OnFrameBegin();
    ZkD3D_RecordStates(TRUE);
    StandIn::ClearCalls();
    m_render->frame_render();
    ZkD3D_RecordStates(FALSE);
    // The draw went through the bone's matrix.
    const std::vector<std::string> calls = StandIn::Calls("d3d9");
    const auto draw = std::find(calls.begin(), calls.end(), "DrawIndexedPrimitive 4 0 0 4 0 2");
    ASSERT_NE(draw, calls.end());
    EXPECT_NE(std::find(calls.begin(), draw, "SetTransform 256"), draw);
    // The mesh was drawn through the bone's matrix; the frame's world transform is back to the object's.
    EXPECT_TRUE(RCache.get_xform_world().similar(Fidentity));
    Delete(k);
}

// Collects the positions an enumeration hands out.
struct Collect : SEnumVerticesCallback
{
    std::vector<Fvector3> positions;
    void operator()(const Fvector3& p) override { positions.push_back(p); }
};

TEST_F(SkinnedMeshTest, PickingAndEnumerationWorkInEveryMode)
{
    for (u16 registers : {u16(256), u16(22)}) {
        SCOPED_TRACE(registers);
        HW.m_caps.m_vsConstants = registers;
        CKinematics* k = Instance(SkeletonDescription(3, Skinned1W(0, 0, 0, 1)));
        ASSERT_NE(k, nullptr);
        k->CalculateBones(TRUE);
        CSkeletonX* mesh = k->LL_GetChild(0);
        const Fvector3 start = {0.25f, 0.25f, -1.f};
        const Fvector3 dir = {0.f, 0.f, 1.f};
        Fvector3 normal = {0, 0, 0};
        float range = 100.f;
        EXPECT_TRUE(mesh->PickBone(normal, range, start, dir, 0));
        EXPECT_NEAR(range, 1.f, 1e-5f);
        EXPECT_NEAR(std::fabs(normal.z), 1.f, 1e-5f);
        // Bone 2 has no face in this part; an id past the bones answers nothing.
        range = 100.f;
        EXPECT_FALSE(mesh->PickBone(normal, range, start, dir, 2));
        EXPECT_FALSE(mesh->PickBone(normal, range, start, dir, 9));
        EXPECT_EQ(range, 100.f);

        Collect bone1;
        mesh->EnumBoneVertices(bone1, 1);
        ASSERT_EQ(bone1.positions.size(), 1u);
        EXPECT_TRUE(bone1.positions[0].similar(Fvector3{1.f, 1.f, 0.f}));
        Collect bone0;
        k->EnumBoneVertices(bone0, 0);
        EXPECT_EQ(bone0.positions.size(), 3u);
        Delete(k);
        m_render->visuals_clear(true);
    }
}

} // namespace
} // namespace model_test
