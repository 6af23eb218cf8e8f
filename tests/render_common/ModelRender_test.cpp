// The renderer stand-ins' frame: the live roots drawn with the view and
// projection of the device, placed by the renderable that owns them; the
// level's visual and shader lists; the wallmarks handed over during the
// frame, drawn as lit vertices and released afterwards.
#include "tests/render_common/ModelRender_fixture.h"

#include "visual/IRenderable.h"

namespace model_test {
namespace {

class FrameTest : public ModelRenderTest
{
protected:
    // The device's world transform now.
    Fmatrix DeviceWorld()
    {
        // Read from the device and not from RCache, so a test sees the transform that really
        // reached it. The one set for the last draw is still there after the frame.
        D3DMATRIX m;
        EXPECT_EQ(m_device->GetTransform(D3DTS_WORLD, &m), D3D_OK);
        Fmatrix out;
        std::memcpy(&out, &m, sizeof(out));
        return out;
    }
};

// An object carrying a visual at a place.
class TestObject : public IRenderable
{
public:
    // Left empty because the tests draw through the renderer's frame and need only the visual,
    // transform and per-object data of the base class.
    void renderable_Render() override {}
};

TEST_F(FrameTest, TheRootsAreDrawnWithTheDevicesViewAndProjection)
{
    WriteModel("box.ogf", BoxDescription());
    IRender_Visual* box = m_render->visual_new_by_name("box", false);
    IRender_Visual* pair = FromData("models\\pair.ogf", "type hierarchy\nchild {\n" + BoxDescription() +
                                                            "}\nchild {\n" + BoxDescription() + "}\n");
    // View and projection differ from each other and from the identity, so swapping them or
    // leaving one out fails the checks after the frame.
    Device.m_view.translate(Fvector3{0.f, 0.f, 5.f});
    Device.m_projection.scale(2.f, 2.f, 1.f);
    StandIn::ClearCalls();
    m_render->frame_render();
    // One draw for the box and two for the pair's children. Each is a triangle list (4) from base
    // vertex 0 with 8 vertices and, from index 0, 12 triangles.
    EXPECT_EQ(CallsStarting("DrawIndexedPrimitive"), std::vector<std::string>(3, "DrawIndexedPrimitive 4 0 0 8 0 12"));
    EXPECT_TRUE(RCache.get_xform_view().similar(Device.m_view));
    EXPECT_TRUE(RCache.get_xform_project().similar(Device.m_projection));
    EXPECT_EQ(RCache.stats.s_static.draws, 3u);
    // A deleted root is no longer drawn.
    m_render->visual_delete(pair, false);
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_EQ(CallsStarting("DrawIndexedPrimitive").size(), 1u);
    m_render->visual_delete(box, false);
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_TRUE(CallsStarting("DrawIndexedPrimitive").empty());
    // Device is global and SetUp does not reset these two matrices, so later tests would inherit
    // them.
    Device.m_view.identity();
    Device.m_projection.identity();
}

TEST_F(FrameTest, TheViewFrustumFollowsTheDevicesTransform)
{
    const Fmatrix saved = Device.m_fullTransform;
    Device.m_fullTransform.identity();
    m_render->frame_calculate();
    EXPECT_EQ(m_render->m_viewFrustum.m_planeCount, 6);
    // The identity's volume is the unit cube.
    EXPECT_TRUE(m_render->m_viewFrustum.testSphere_dirty(Fvector3{0.f, 0.f, 0.5f}, 0.1f));
    EXPECT_FALSE(m_render->m_viewFrustum.testSphere_dirty(Fvector3{5.f, 0.f, 0.5f}, 0.1f));
    Device.m_fullTransform = saved;
}

TEST_F(FrameTest, ARenderablesVisualIsPlacedByItsTransform)
{
    WriteModel("box.ogf", BoxDescription());
    {
        // The inner scope destroys the object before the pool is checked. There is no
        // visual_delete here because the object owns its visual.
        TestObject object;
        object.m_visual = m_render->visual_new_by_name("box", false);
        object.m_xform.translate(Fvector3{3.f, 4.f, 5.f});
        ASSERT_NE(object.renderable_ROS(), nullptr);
        m_render->frame_render();
        EXPECT_TRUE(DeviceWorld().similar(object.m_xform));
        // Without per-object data the visual is drawn at the origin.
        IRender_ObjectSpecific* data = object.m_ros;
        m_render->ros_delete(data);
        // Cleared so that the object does not keep a pointer to the deleted data and the
        // renderable_ROS call below has to make new data.
        object.m_ros = nullptr;
        m_render->frame_render();
        EXPECT_TRUE(DeviceWorld().similar(Fidentity));
        ASSERT_NE(object.renderable_ROS(), nullptr);
    }
    // The object gave its visual and data back.
    EXPECT_TRUE(m_render->Models().Roots().empty());
    EXPECT_EQ(m_render->Models().InstanceCount("box"), 0u);
}

TEST_F(FrameTest, TheLevelsListsServeModelsAndGoWithTheLevel)
{
    IRender_Visual* shared = FromData("models\\level_box.ogf", BoxDescription());
    // From here on the level's list holds the visual: it is no longer drawn as a root, and
    // level_unload_data frees it in place of a visual_delete.
    m_render->level_visuals_set({shared});
    ref_shader s;
    s.create("models\\model", "t");
    // Slot 0 stays empty so that s sits at index 1, the number the hierarchy below gives as its
    // shader_id.
    m_render->level_shaders_set({ref_shader(), s});
    EXPECT_EQ(m_render->level_shader_get(1)._get(), s._get());

    LogCaptureScope log;
    EXPECT_FALSE(m_render->level_shader_get(7));
    bool reported = false;
    for (const std::string& line : log.Lines())
        reported = reported || line.rfind("! Level shader 7", 0) == 0;
    EXPECT_TRUE(reported);

    // Index 0 is listed twice, so the same box becomes both children.
    IRender_Visual* h = FromData("models\\borrow.ogf", "type hierarchy\nshader_id 1\nlevel_visuals 0 0\n");
    FHierrarhyVisual* hierarchy = static_cast<FHierrarhyVisual*>(h);
    ASSERT_EQ(hierarchy->m_children.size(), 2u);
    EXPECT_EQ(hierarchy->m_children[0], shared);
    EXPECT_TRUE(hierarchy->m_sharedChildren);
    EXPECT_EQ(h->m_shader._get(), s._get());
    // The level's visual is drawn only through the model that borrows it.
    StandIn::ClearCalls();
    m_render->frame_render();
    // One draw for each child entry; a third would mean that the box was also drawn as a root.
    EXPECT_EQ(CallsStarting("DrawIndexedPrimitive").size(), 2u);
    // The device keeps bound buffers alive, so they are unbound before the objects are counted.
    EndFrame();
    m_render->visual_delete(h, false);
    m_render->level_unload_data();
    s = nullptr;
    EXPECT_EQ(NewObjects(), 0u);
    // The level's list went with the unload, so the index 0 that worked above is now refused.
    const std::string message = Refusal([&] { FromData("models\\borrow.ogf", "type hierarchy\nlevel_visuals 0\n"); });
    EXPECT_NE(message.find("models\\borrow.ogf"), std::string::npos) << message;
}

class WallmarkFrameTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        WriteModel("figure.ogf", SkeletonDescription(2, Skinned1W(0, 1, 0, 1)));
        m_figure = m_render->visual_new_by_name("figure", false);
        ASSERT_NE(m_figure, nullptr);
        m_skeleton = m_figure->dcast_PKinematics();
        m_skeleton->CalculateBones(TRUE);
        m_shader.create("models\\model", "t");
        m_xform.translate(Fvector3{10.f, 0.f, 0.f});
    }
    void TearDown() override
    {
        // The test's own references and the figure have to go before the base TearDown, which
        // destroys the resource manager and then expects no live device object.
        m_wallmark = nullptr;
        m_shader = nullptr;
        // Already null when the test deleted the figure itself, which visual_delete accepts.
        m_render->visual_delete(m_figure, false);
        FrameTest::TearDown();
    }
    // A wallmark of one face at the bind pose of bone 0, made at the device's time less age.
    ref_wallmark Wallmark(float age)
    {
        ref_wallmark w = NewObject<CSkeletonWallmark>(m_skeleton, &m_xform, m_shader, Fvector3{0.f, 0.f, 0.f},
                                                      Device.m_timeGlobal - age);
        // Zero filling leaves the face's bone fields at bone 0. The corners set below are those of
        // the first face of the figure's strip.
        WallmarkFace f = {};
        f.vert[0] = {0.f, 0.f, 0.f};
        f.vert[1] = {0.f, 1.f, 0.f};
        f.vert[2] = {1.f, 0.f, 0.f};
        for (int i = 0; i < 3; ++i)
            f.uv[i] = {0.5f, 0.5f};
        w->m_faces.push_back(f);
        w->m_localBounds.set(Fvector3{0.f, 0.f, 0.f}, 1.f);
        w->m_worldBounds.set(Fvector3{10.f, 0.f, 0.f}, 1.f);
        return w;
    }

    IRender_Visual* m_figure = nullptr;
    CKinematics* m_skeleton = nullptr;
    ref_shader m_shader;
    ref_wallmark m_wallmark;
    Fmatrix m_xform = Fidentity;
};

TEST_F(WallmarkFrameTest, AWallmarkHandedOverIsDrawnAsLitVerticesAndReleased)
{
    m_wallmark = Wallmark(0.f);
    m_render->skeleton_wallmark_add(m_wallmark);
    EXPECT_EQ(m_render->WallmarkCount(), 1u);
    // One reference is m_wallmark and the other is the renderer's, which must be gone after the
    // frame.
    EXPECT_EQ(m_wallmark->dwReference, 2u);
    RCache.OnFrameBegin();
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_EQ(m_render->WallmarkCount(), 0u);
    EXPECT_EQ(m_wallmark->dwReference, 1u) << "the renderer keeps the wallmark past the frame";
    const std::vector<std::string> draws = CallsStarting("DrawPrimitive ");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0], "DrawPrimitive 4 0 1");
    ZkD3DDraw last;
    // The last draw has to be the wallmark's, so wallmarks are drawn after the models.
    ASSERT_TRUE(ZkD3D_GetLastDraw(&last));
    EXPECT_EQ(last.stride, sizeof(FVF::LIT));
    FVF::LIT v[3];
    ASSERT_EQ(ZkD3D_GetLastDrawVertices(v, sizeof(v)), sizeof(v));
    // World positions: the bind pose through the owner's transform.
    EXPECT_TRUE(v[1].p.similar(Fvector3{10.f, 1.f, 0.f}));
    EXPECT_EQ(v[0].color & 0x00FFFFFFu, 0x808080u);
    // The vertices are already in world space: corner (0, 1, 0) was written as (10, 1, 0). With
    // the owner's transform still set on the device it would be moved again, to x = 20.
    EXPECT_TRUE(DeviceWorld().similar(Fidentity));
}

TEST_F(WallmarkFrameTest, ASkeletonHandsItsWallmarksOverWhileItIsDrawn)
{
    m_wallmark = Wallmark(1.f);
    m_skeleton->m_wallmarks.push_back(m_wallmark);
    ++Device.m_frame;
    RCache.OnFrameBegin();
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_EQ(CallsStarting("DrawPrimitive ").size(), 1u);
    EXPECT_EQ(m_render->WallmarkCount(), 0u);
    // Only the renderer's list for the frame is emptied; the skeleton keeps its wallmark for later
    // frames.
    EXPECT_EQ(m_skeleton->m_wallmarks.size(), 1u);
}

TEST_F(WallmarkFrameTest, DeletingASkeletonDropsItsWallmarksOfTheFrame)
{
    m_wallmark = Wallmark(0.f);
    m_render->skeleton_wallmark_add(m_wallmark);
    // The skeleton goes after the wallmark was handed over but before it is drawn. If the entry
    // stayed, the next frame would place its vertices by the bones of a deleted skeleton.
    m_render->visual_delete(m_figure, false);
    EXPECT_EQ(m_render->WallmarkCount(), 0u);
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_TRUE(CallsStarting("DrawPrimitive ").empty());
}

} // namespace
} // namespace model_test
