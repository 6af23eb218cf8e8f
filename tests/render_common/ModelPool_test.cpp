// The renderer stand-ins' models: the visual made for each header kind, one
// loaded model per file with copies for the callers, deletion and clearing
// without leaks, and the refusal of models that cannot be used.
#include "tests/render_common/ModelRender_fixture.h"

#include "modules/render_common/HierarchyVisual.h"
#include "modules/render_common/MeshVisual.h"
#include "modules/render_common/SkeletonVisual.h"
#include "modules/render_common/SkinnedMeshVisual.h"

namespace model_test {
namespace {

using zk_render::CHierarchyVisual;
using zk_render::CMeshVisual;
using zk_render::CSkeletonVisual;
using zk_render::CSkinnedMeshVisual;

// The shared fixture under a name of its own. SetUp builds a new renderer, device and mesh folder
// for each test, so model counts start at zero, and TearDown fails a test that leaves a device
// object alive.
class ModelPoolTest : public ModelRenderTest
{
};

TEST_F(ModelPoolTest, EachHeaderKindMakesItsVisual)
{
    const std::string hierarchy = "type hierarchy\n" + std::string("child {\n") + BoxDescription() + "}\n";
    const struct
    {
        const char* what;
        std::string description;
        u32 type;
    } cases[] = {
        {"static mesh", BoxDescription(), MT_NORMAL},
        {"hierarchy", hierarchy, MT_HIERRARHY},
        {"skeleton", SkeletonDescription(2, Skinned1W(0, 1, 0, 1)), MT_SKELETON},
    };
    // All three kinds are loaded under the same name in turn. Each round deletes its visual before
    // the next begins, and the object count at its end shows that no buffer of that kind is
    // carried over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IRender_Visual* v = FromData("models\\kind.ogf", c.description);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->m_type, c.type);
        // Comparing the cast's success with the expected kind tests both ways: for a skeleton,
        // this cast and the next must fail and the third must succeed.
        EXPECT_EQ(dynamic_cast<CMeshVisual*>(v) != nullptr, c.type == MT_NORMAL);
        EXPECT_EQ(dynamic_cast<CHierarchyVisual*>(v) != nullptr, c.type == MT_HIERRARHY);
        EXPECT_EQ(dynamic_cast<CSkeletonVisual*>(v) != nullptr, c.type == MT_SKELETON);
        if (c.type == MT_SKELETON) {
            CKinematics* k = v->dcast_PKinematics();
            ASSERT_NE(k, nullptr);
            ASSERT_EQ(k->m_children.size(), 1u);
            EXPECT_NE(dynamic_cast<CSkinnedMeshVisual*>(k->m_children[0]), nullptr);
            EXPECT_EQ(k->m_children[0]->m_type, u32(MT_SKINNED_MESH));
            // dynamic_cast finds the CSkeletonX side of the child, so the accessor and m_children
            // must lead to the same object.
            EXPECT_EQ(k->LL_GetChild(0), dynamic_cast<CSkeletonX*>(k->m_children[0]));
        }
        if (c.type == MT_HIERRARHY) {
            FHierrarhyVisual* h = static_cast<FHierrarhyVisual*>(v);
            ASSERT_EQ(h->m_children.size(), 1u);
            EXPECT_NE(dynamic_cast<CMeshVisual*>(h->m_children[0]), nullptr);
        }
        m_render->visual_delete(v, false);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(NewObjects(), 0u) << "buffers of a deleted visual are still alive";
    }
}

TEST_F(ModelPoolTest, AStaticMeshKeepsItsVerticesAndIndicesInDeviceBuffers)
{
    IRender_Visual* v = FromData("models\\box.ogf", BoxDescription());
    CMeshVisual* mesh = dynamic_cast<CMeshVisual*>(v);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->m_vertexCount, 8u);
    EXPECT_EQ(mesh->m_indexCount, 36u);
    EXPECT_EQ(mesh->m_primitiveCount, 12u);
    ASSERT_NE(mesh->m_vertexBuffer, nullptr);
    ASSERT_NE(mesh->m_indexBuffer, nullptr);
    ASSERT_TRUE(mesh->m_geometry);
    // A vertex line of the box gives position, normal and one texture coordinate pair: 3 + 3 + 2
    // floats of 4 bytes make 32, so 8 vertices take 256 bytes.
    EXPECT_EQ(mesh->m_geometry->vb_stride, 32u);
    D3DVERTEXBUFFER_DESC vd;
    ASSERT_EQ(mesh->m_vertexBuffer->GetDesc(&vd), D3D_OK);
    EXPECT_EQ(vd.Size, 8u * 32u);
    D3DINDEXBUFFER_DESC id;
    ASSERT_EQ(mesh->m_indexBuffer->GetDesc(&id), D3D_OK);
    EXPECT_EQ(id.Size, 36u * 2u);
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    void* p = nullptr;
    ASSERT_EQ(mesh->m_indexBuffer->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    const u16* indices = static_cast<const u16*>(p);
    // The box's first face is 0 1 3 and its last is 1 7 3, so entries 2 and 35 are both 3. A
    // changed winding of the first face or a lost last face would show here.
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 1u);
    EXPECT_EQ(indices[2], 3u);
    EXPECT_EQ(indices[35], 3u);
    mesh->m_indexBuffer->Unlock();
    m_render->visual_delete(v, false);
}

TEST_F(ModelPoolTest, OneLoadedModelPerFileAndACopyForEveryCaller)
{
    WriteModel("box.ogf", BoxDescription());
    IRender_Visual* a = m_render->visual_new_by_name("box", false);
    // Taken after the first call, which makes both the loaded model and the first copy, so growth
    // after this point can only come from further copies.
    const u32 objects = NewObjects();
    EXPECT_GE(objects, 3u) << "vertex buffer, index buffer, declaration";
    IRender_Visual* b = m_render->visual_new_by_name("BOX.ogf", false);
    // No data is given, so the model has to be found by its name alone; loading it a second time
    // would show in the counts below.
    IRender_Visual* c = m_render->visual_new_from_data("box", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    zk_render::CModelPool& pool = m_render->Models();
    EXPECT_EQ(pool.ModelCount(), 1u);
    IRender_Visual* model = pool.FindModel("box");
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model, a);
    // The three are a, b and c; the loaded model does not count as an instance of itself.
    EXPECT_EQ(pool.InstanceCount("box"), 3u);
    // The loaded model is never drawn; its copies are the frame's roots.
    const zk_vector<IRender_Visual*>& roots = pool.Roots();
    EXPECT_EQ(std::count(roots.begin(), roots.end(), model), 0);
    EXPECT_EQ(roots.size(), 3u);
    // Copies share the model's buffers.
    CMeshVisual* m = dynamic_cast<CMeshVisual*>(model);
    CMeshVisual* ma = dynamic_cast<CMeshVisual*>(a);
    ASSERT_NE(ma, nullptr);
    EXPECT_EQ(ma->m_vertexBuffer, m->m_vertexBuffer);
    EXPECT_EQ(ma->m_indexBuffer, m->m_indexBuffer);
    EXPECT_EQ(ma->m_geometry._get(), m->m_geometry._get());
    EXPECT_EQ(ma->m_primitiveCount, 12u);
    EXPECT_EQ(NewObjects(), objects) << "the copies made device objects of their own";

    // A copy of a copy counts as an instance of the same model.
    IRender_Visual* d = m_render->visual_instance(a);
    EXPECT_EQ(pool.InstanceCount("box"), 4u);
    // The loop goes over the addresses of the variables because visual_delete clears the pointer
    // it is given.
    for (IRender_Visual** v : {&a, &b, &c, &d})
        m_render->visual_delete(*v, false);
    EXPECT_EQ(pool.InstanceCount("box"), 0u);
    EXPECT_TRUE(pool.Roots().empty());
    // Unused models stay until they are cleared.
    EXPECT_EQ(pool.ModelCount(), 1u);
    m_render->visuals_clear(true);
    EXPECT_EQ(pool.ModelCount(), 0u);
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(ModelPoolTest, ClearingKeepsModelsThatCopiesStillUse)
{
    WriteModel("box.ogf", BoxDescription());
    WriteModel("figure.ogf", SkeletonDescription(2, Skinned1W(0, 1, 0, 1)));
    IRender_Visual* box = m_render->visual_new_by_name("box", false);
    IRender_Visual* figure = m_render->visual_new_by_name("figure", false);
    // Leaves the box model without copies while the figure still has one, so the clear that
    // follows must tell the two apart.
    m_render->visual_delete(box, false);
    m_render->visuals_clear(true);
    zk_render::CModelPool& pool = m_render->Models();
    EXPECT_EQ(pool.FindModel("box"), nullptr);
    ASSERT_NE(pool.FindModel("figure"), nullptr);
    // The copy still reads the bone data its model shares.
    CKinematics* k = figure->dcast_PKinematics();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->LL_BoneCount(), 2u);
    // The writer describes "root" first and "b1" after it, so "b1" has index 1.
    EXPECT_EQ(k->LL_BoneID("b1"), 1u);
    m_render->visual_delete(figure, false);
    m_render->visuals_clear(true);
    EXPECT_EQ(pool.ModelCount(), 0u);
}

TEST_F(ModelPoolTest, ALevelOfDetailIsAnInstanceOfItsOwnLoadedModel)
{
    WriteModel("lod.ogf", BoxDescription());
    WriteModel("figure.ogf", SkeletonDescription(2, Skinned1W(0, 1, 0, 1), "lod \"lod\"\n"));
    IRender_Visual* a = m_render->visual_new_by_name("figure", false);
    IRender_Visual* b = m_render->visual_new_by_name("figure", false);
    zk_render::CModelPool& pool = m_render->Models();
    EXPECT_EQ(pool.ModelCount(), 2u);
    CKinematics* ka = a->dcast_PKinematics();
    CKinematics* kb = b->dcast_PKinematics();
    ASSERT_NE(ka->m_lod, nullptr);
    ASSERT_NE(kb->m_lod, nullptr);
    EXPECT_NE(ka->m_lod, kb->m_lod);
    EXPECT_NE(ka->m_lod, pool.FindModel("lod"));
    // The figure model holds one, each copy another; none of them is a root of its own.
    EXPECT_EQ(pool.InstanceCount("lod"), 3u);
    EXPECT_EQ(pool.Roots().size(), 2u);
    // Each deleted copy takes its own level of detail with it: 3 - 2 leaves the one that the
    // figure model holds.
    m_render->visual_delete(a, false);
    m_render->visual_delete(b, false);
    EXPECT_EQ(pool.InstanceCount("lod"), 1u);
    // When the call starts, "lod" is still in use by the figure model. Freeing the figure must
    // make it unused within the same call, or one model would be left in the pool.
    m_render->visuals_clear(true);
    EXPECT_EQ(pool.ModelCount(), 0u);
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(ModelPoolTest, AMissingFileIsRefusedByName)
{
    // Refusal returns the fatal error's text, or "" when none is raised, so a load that goes
    // through fails the search below as well. The request has no extension, but the message must
    // show the full file name.
    const std::string message = Refusal([&] { m_render->visual_new_by_name("models\\nosuch", false); });
    EXPECT_NE(message.find("models\\nosuch.ogf"), std::string::npos) << message;
    EXPECT_EQ(m_render->Models().ModelCount(), 0u);
}

TEST_F(ModelPoolTest, AModelThatNeedsItselfIsRefused)
{
    // The level of detail names the very file being loaded, so following it would ask for the same
    // model again without end. The pool has to notice that and undo the half-made skeleton.
    WriteModel("self.ogf", SkeletonDescription(2, Skinned1W(0, 1, 0, 1), "lod \"self\"\n"));
    const std::string message = Refusal([&] { m_render->visual_new_by_name("self", false); });
    EXPECT_NE(message.find("self.ogf"), std::string::npos) << message;
    EXPECT_EQ(m_render->Models().ModelCount(), 0u);
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(ModelPoolTest, NullsAreHarmless)
{
    // visual_delete takes its pointer by reference, so a null has to be passed in a variable.
    IRender_Visual* none = nullptr;
    m_render->visual_delete(none, false);
    EXPECT_EQ(m_render->visual_instance(nullptr), nullptr);
}

} // namespace
} // namespace model_test
