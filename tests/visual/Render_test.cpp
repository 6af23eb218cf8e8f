// The renderer interface: the position of every named operation in the
// virtual tables (the modules' binary interface), the light and glow handles
// and their destruction through the renderer, the detail model's shader
// reference, and the renderer modules setting and clearing Render.
#include "visual/Render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/render_common/RenderModule.h"
#include "platform/core/zkCore.h"
#include "platform/core/zkDebug.h"
#include "platform/win32/win32_module.h"
#include "tests/kernel/ModuleDir_fixture.h"

namespace {

// The virtual-table position of a virtual member function (Itanium C++ ABI:
// the pointer holds 1 + the byte offset of the entry).
template <class F> size_t SlotOf(F member)
{
    // Mirrors the two words of a member function pointer under this ABI. Only ptr is used; adj is
    // there so that the sizes match for the copy.
    struct Representation
    {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    // An ordinary function's pointer holds its address, whose low bit is normally clear, while a
    // virtual one has the bit set. With 8-byte entries, a value of 25 means (25 - 1) / 8 = slot 3.
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual function";
    return (rep.ptr - 1) / sizeof(void*);
}

struct Position
{
    size_t slot;
    size_t order; // counted from 1, as the interface lists them
    const char* name;
};
// Takes the address by name alone, so it works only for operations that are not overloaded. The
// stringized name identifies the entry in a failure message.
#define AT(cls, op, order)                                                                                             \
    Position                                                                                                           \
    {                                                                                                                  \
        SlotOf(&cls::op), order, #op                                                                                   \
    }

void ExpectPositions(const std::vector<Position>& positions)
{
    // Slots count from 0 and the order from 1. EXPECT rather than ASSERT lets one run show how far
    // a shift in the table reaches.
    for (const Position& p : positions)
        EXPECT_EQ(p.slot + 1, p.order) << p.name;
}

TEST(RenderInterface, EveryOperationKeepsItsPosition)
{
    typedef IRender_interface R;
    // Entries left out of the list are still pinned by their neighbours: reserved_17 at 17 and
    // reserved_28 at 28 leave exactly ten slots between them. Adding or removing a virtual
    // function anywhere before a listed one moves that one and fails here. A module built against
    // another order would call the wrong function.
    ExpectPositions({
        AT(R, required_dx_level, 1),
        AT(R, OnDeviceCreate, 2),
        AT(R, OnDeviceDestroy, 3),
        AT(R, reset_begin, 4),
        AT(R, reset_end, 5),
        AT(R, level_load_data, 6),
        AT(R, level_unload_data, 7),
        AT(R, texture_load_surface, 8),
        AT(R, shader_compile_source, 9),
        AT(R, Statistics, 10),
        AT(R, shader_path_get, 11),
        AT(R, level_shader_get, 12),
        AT(R, reserved_13, 13),
        AT(R, level_visual_get, 14),
        AT(R, sector_find, 15),
        AT(R, target_get, 16),
        AT(R, reserved_17, 17),
        AT(R, reserved_28, 28),
        AT(R, skeleton_wallmark_add, 29),
        AT(R, blender_new, 30),
        AT(R, blender_delete, 31),
        AT(R, ros_new, 32),
        AT(R, ros_delete, 33),
        AT(R, light_create, 34),
        AT(R, light_destroy, 35),
        AT(R, reserved_36, 36),
        AT(R, glow_destroy, 37),
        AT(R, reserved_38, 38),
        AT(R, detail_model_new, 39),
        AT(R, visual_new_by_name, 40),
        AT(R, visual_new_from_data, 41),
        AT(R, visual_instance, 42),
        AT(R, detail_model_delete, 43),
        AT(R, visual_delete, 44),
        AT(R, prefetch_mark, 45),
        AT(R, visuals_prefetch, 46),
        AT(R, visuals_clear, 47),
        AT(R, reserved_48, 48),
        AT(R, reserved_50, 50),
        AT(R, frame_calculate, 51),
        AT(R, frame_render, 52),
        AT(R, screenshot_make, 53),
        AT(R, reserved_54, 54),
        AT(R, projection_far, 55),
        AT(R, projection_normal, 56),
        AT(R, reserved_57, 57),
    });
}

TEST(RenderInterface, CompanionInterfacesKeepTheirPositions)
{
    typedef IRender_Target T;
    typedef IRender_Light L;
    typedef IRender_Glow G;
    typedef IRender_ObjectSpecific O;
    typedef IRender_DetailModel D;
    // For runs of like operations the first and last are enough: scalar 0 at 1 and scalar 6 at 7
    // leave room for just the five between.
    ExpectPositions({
        AT(T, set_pp_scalar0, 1), AT(T, set_pp_scalar6, 7),
        AT(T, set_pp_color0, 8),  AT(T, set_pp_color2, 10),
        AT(T, target_width, 11),  AT(T, target_height, 12),
        AT(L, reserved_1, 1),     AT(L, set_active, 2),
        AT(L, reserved_3, 3),     AT(L, set_type, 4),
        AT(L, set_indirect, 5),   AT(L, set_position, 6),
        AT(L, reserved_8, 8),     AT(L, set_range, 9),
        AT(L, reserved_11, 11),   AT(L, set_color, 12),
        AT(L, reserved_13, 13),   AT(G, reserved_1, 1),
        AT(G, reserved_8, 8),     AT(O, reserved_1, 1),
        AT(O, reserved_2, 2),     AT(O, get_luminosity_hemi, 3),
    });
    // transfer is overloaded, so its address is ambiguous until a cast names the full signature.
    // These two types pick the form with the trailing float pair and the form without it.
    typedef void (D::*WithOffsets)(Fmatrix&, void*, u32, u16*, u32, float, float);
    typedef void (D::*WithoutOffsets)(Fmatrix&, void*, u32, u16*, u32);
    EXPECT_EQ(SlotOf(static_cast<WithOffsets>(&D::transfer)), 0u);
    EXPECT_EQ(SlotOf(static_cast<WithoutOffsets>(&D::transfer)), 1u);
}

TEST(RenderInterface, TheDetailModelStartsWithThirteenWordsOfTheRenderer)
{
    // Two sizes are added, 52 bytes in all, so a member may change its share of the block as long
    // as the total stays the same.
    EXPECT_EQ(sizeof(IRender_DetailModel::m_bounds) + sizeof(IRender_DetailModel::m_rendererData), 13 * 4u);
}

// A renderer that records what comes back to it.
class RecordingRender final : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
    void light_destroy(IRender_Light* light) override
    {
        lights.push_back(light);
        // Taken after push_back, so any growth of the vector is already included and the later
        // comparison sees only what is released after this call.
        usageAtDestroy = Memory.mem_usage();
    }
    void glow_destroy(IRender_Glow* glow) override { glows.push_back(glow); }

    std::vector<IRender_Light*> lights;
    std::vector<IRender_Glow*> glows;
    size_t usageAtDestroy = 0;
};

// The interface is abstract, so each of its operations needs a body before a glow can be created.
class TestGlow final : public IRender_Glow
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
};

TEST(RenderHandles, ALightLivesWhileAHandleHoldsItAndIsReportedOnceBeforeItsMemoryGoes)
{
    RecordingRender render;
    // Constructing the renderer registers it in the global Render, and that is where the handles
    // report a light or glow they give up.
    ASSERT_EQ(Render, &render);
    IRender_Light* light = Render->light_create();
    ASSERT_NE(light, nullptr);
    // A new light belongs to nobody yet: the count starts at 0 and the first handle makes it 1.
    EXPECT_EQ(light->dwReference, 0u);

    ref_light a = light;
    // Releasing the old target before taking the new one would drop the count to 0 here and
    // destroy the light in the middle of the assignment.
    a = a;
    EXPECT_EQ(light->dwReference, 1u);
    {
        ref_light b = a;
        EXPECT_EQ(light->dwReference, 2u);
        // The handle is emptied before its scope ends, so its destructor must not release a second
        // time; otherwise the count would reach 0 while a still holds the light.
        b.destroy();
        EXPECT_FALSE(b);
    }
    EXPECT_TRUE(render.lights.empty());

    a = nullptr;
    EXPECT_FALSE(a);
    ASSERT_EQ(render.lights.size(), 1u);
    // The light is gone by now. Its address may be compared but no longer followed.
    EXPECT_EQ(render.lights[0], light);
    // Memory in use was recorded while the renderer was being told. A lower figure now shows that
    // the light was still allocated at that moment and was freed afterwards.
    EXPECT_LT(Memory.mem_usage(), render.usageAtDestroy) << "the light's memory went before the renderer was told";
}

TEST(RenderHandles, AGlowIsReportedToTheRendererWhenItsLastHandleGoes)
{
    RecordingRender render;
    IRender_Glow* glow = NewObject<TestGlow>();
    ref_glow a = glow;
    ref_glow b = glow;
    // Two handles hold the glow, so the first destroy only lowers the count and nothing may be
    // reported until the second.
    a.destroy();
    EXPECT_TRUE(render.glows.empty());
    b.destroy();
    EXPECT_EQ(render.glows, std::vector<IRender_Glow*>{glow});
}

// Adds no data and no copy operations of its own, so the copies in the next test exercise those of
// the base class.
class TestDetailModel final : public IRender_DetailModel
{
public:
    void transfer(Fmatrix&, void*, u32, u16*, u32, float, float) override {}
    void transfer(Fmatrix&, void*, u32, u16*, u32) override {}
};

TEST(RenderHandles, ACopiedDetailModelHoldsItsOwnShaderReference)
{
    Shader* shader = NewObject<Shader>();
    {
        TestDetailModel model{};
        model.m_shader = shader;
        {
            // The original, the copy and the assigned model each count once, giving 3, and leaving
            // the inner scope takes two off. A copy that took the bare pointer without counting
            // would later release a reference it never held.
            TestDetailModel copy(model);
            EXPECT_EQ(copy.m_shader._get(), shader);
            EXPECT_EQ(shader->dwReference, 2u);
            TestDetailModel assigned{};
            assigned = model;
            EXPECT_EQ(shader->dwReference, 3u);
        }
        EXPECT_EQ(shader->dwReference, 1u);
        // A further handle can still join while the model holds the shader. Locals go in reverse
        // order, so keep releases first and the model last.
        ref_shader keep = shader;
        EXPECT_EQ(shader->dwReference, 2u);
    }
}

TEST(RenderModules, EachRendererSetsRenderWhileLoadedAndClearsItWhenUnloaded)
{
    struct Case
    {
        const char* module;
        int dxLevel;
        const char* shaderPath;
    } const cases[] = {
        {"zkRender_R1", 10, "r1\\"},
        {"zkRender_R2", 90, "r2\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        // A new directory for each round holds just the module under test, and the library is
        // freed before the directory goes.
        ModuleDir dir;
        dir.Add(c.module);
        // Render must be empty beforehand, or the check after loading could pass on a renderer
        // left by someone else.
        ASSERT_EQ(Render, nullptr);
        HMODULE module = LoadLibrary((std::string(c.module) + ".dll").c_str());
        ASSERT_NE(module, nullptr);
        ASSERT_NE(Render, nullptr);
        EXPECT_EQ(Render->required_dx_level(), c.dxLevel);
        EXPECT_STREQ(Render->shader_path_get(), c.shaderPath);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(Render, nullptr);
    }
}

TEST(RenderModules, OperationsWithoutCallersYetDoTheLeastTheyMay)
{
    ModuleDir dir;
    dir.Add("zkRender_R1");
    HMODULE module = LoadLibrary("zkRender_R1.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(Render, nullptr);

    EXPECT_EQ(Render->m_skinning, -1);
    EXPECT_EQ(Render->m_activeFrustum, &Render->m_viewFrustum);
    u32 size = 0;
    EXPECT_EQ(Render->texture_load_surface("nothing", size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(Render->level_shader_get(1));
    EXPECT_EQ(Render->sector_find(Fvector3{0, 0, 0}), nullptr);
    EXPECT_EQ(Render->blender_new(ClassCodeOf("LmBody")), nullptr);
    // Models are the renderer's own now: a level visual the level lacks and a missing model file are refused.
    const bool testMode = Debug.test_mode();
    // The refusals are assertions, which can be caught only in test mode. The earlier mode is
    // saved and put back, so the rest of the test runs as it began.
    Debug.set_test_mode(true);
    EXPECT_THROW(Render->level_visual_get(0), zkDebugFailure);
    EXPECT_THROW(Render->visual_new_by_name("model", false), zkDebugFailure);
    Debug.set_test_mode(testMode);
    IRender_Visual* visual = nullptr;
    // Deleting a null visual is accepted and leaves the pointer null.
    Render->visual_delete(visual, false);
    EXPECT_EQ(visual, nullptr);
    ASSERT_NE(Render->target_get(), nullptr);
    Render->target_get()->set_pp_scalar5(2.f);

    IRender_ObjectSpecific* data = Render->ros_new(nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->get_luminosity_hemi(), 1.f);
    // ros_delete takes the pointer by reference and clears it, so the caller is not left holding
    // freed data.
    Render->ros_delete(data);
    EXPECT_EQ(data, nullptr);

    ref_light light = Render->light_create();
    light->set_type(0);
    light->set_position(Fvector3{1, 2, 3});
    light->set_color(255, 255, 255);
    light->set_range(5);
    light->set_active(true);
    // The last handle has to go before FreeLibrary: giving up the light calls into the renderer,
    // which is gone after the unload.
    light.destroy();

    Render->shader_option_skinning(2);
    EXPECT_EQ(Render->m_skinning, 2);
    CFrustum frustum;
    // Only the address is kept, so the frustum must outlive its use. Here the module is unloaded
    // before the local goes out of scope.
    Render->set_Frustum(&frustum);
    EXPECT_EQ(Render->m_activeFrustum, &frustum);
    EXPECT_TRUE(FreeLibrary(module));
}

} // namespace
