// The drawable facet: construction, per-object data on first request (and
// never for particle instances), and the hand-back to the renderer.
#include "visual/IRenderable.h"

#include "platform/core/zkCore.h"
#include "platform/win32/win32_module.h"
#include "tests/kernel/ModuleDir_fixture.h"
#include "visual/PS_instance.h"
#include "visual/Render.h"
#include "world/ISpatial.h"

#include <gtest/gtest.h>

namespace {
class Drawable : public IRenderable
{
public:
    void renderable_Render() override {}
};

// ISpatial stands first among the bases, so it is already built when IRenderable's constructor
// receives this. In the other order the ISpatial constructor would run last, over whatever had
// been marked in spatial.type.
class SpatialDrawable : public ISpatial, public IRenderable
{
public:
    SpatialDrawable() : ISpatial(nullptr), IRenderable(this) {}
    void renderable_Render() override {}
};

class Particle : public CPS_Instance
{
public:
    Particle() : CPS_Instance(false) {}
    void PSI_Start() override {}
    void renderable_Render() override {}
    float shedule_Scale() override { return 0.5f; }
    bool shedule_Needed() override { return true; }
};

class WithRenderer : public ::testing::Test
{
protected:
    ModuleDir dir;
    HMODULE module = nullptr;
    void SetUp() override
    {
        // The module has to be in the directory before LoadLibrary looks for it; the load is what
        // sets Render.
        dir.Add("zkRender_R1");
        module = LoadLibrary("zkRender_R1.dll");
        ASSERT_NE(module, nullptr);
        ASSERT_NE(Render, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after an assertion in SetUp has failed, when module may still be
        // null. After a test body its local drawables are already gone, so their destructors ran
        // while the renderer was loaded.
        if (module) FreeLibrary(module);
    }
};
} // namespace

TEST(Renderable, ConstructionIsIdentityWithNothingOwned)
{
    Drawable d;
    EXPECT_TRUE(d.m_xform.similar(Fidentity, 0.f));
    EXPECT_EQ(d.m_visual, nullptr);
    EXPECT_EQ(d.m_ros, nullptr);
    EXPECT_EQ(d.m_rosAllowed, TRUE);
    EXPECT_FALSE(d.renderable_ShadowGenerate());
    EXPECT_FALSE(d.renderable_ShadowReceive());

    SpatialDrawable s;
    EXPECT_EQ(s.spatial.type, STYPE_RENDERABLE);
}

TEST_F(WithRenderer, ObjectDataIsMadeOnFirstRequestWhenAllowed)
{
    Drawable d;
    IRender_ObjectSpecific* first = d.renderable_ROS();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d.renderable_ROS(), first);

    Drawable forbidden;
    forbidden.m_rosAllowed = FALSE;
    EXPECT_EQ(forbidden.renderable_ROS(), nullptr);

    // A particle instance starts with the permission off, so the request gives null just as it
    // does for the drawable forbidden by hand.
    Particle p;
    EXPECT_EQ(p.m_rosAllowed, FALSE);
    EXPECT_EQ(p.renderable_ROS(), nullptr);
    // Data given to an instance anyway goes back at its next update.
    p.m_ros = Render->ros_new(&p);
    p.shedule_Update(10);
    EXPECT_EQ(p.m_ros, nullptr);
}
