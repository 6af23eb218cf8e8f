// The renderer stand-ins with models: the renderer interface's visual
// operations over the model pool, the level's visual and shader lists, and
// the frame's drawing.
//
// frame_render draws the live root visuals with the device's view and
// projection: a visual that belongs to a renderable which asked for its
// per-object data (ros_new) is placed by that renderable's transform, any
// other at the origin. Skeletons hand their visible wallmarks over while
// they are drawn (skeleton_wallmark_add); the wallmarks are then written
// into lit vertices of the dynamic stream by their skeletons, drawn with
// their own shaders, and released at the end of the frame. The level lists
// are filled by whoever loads the level's data (the tests do it directly).
#pragma once
#include "modules/render_common/ModelPool.h"
#include "modules/render_common/RenderModule.h"

namespace zk_render {

// The per-object data of a renderable, which the frame uses to place its visual.
class CRenderableData final : public IRender_ObjectSpecific
{
public:
    explicit CRenderableData(IRenderable* owner) : m_owner(owner) {}
    void reserved_1() override {}
    void reserved_2() override {}
    // Fully lit until the renderer computes lighting.
    float get_luminosity_hemi() override { return 1.f; }
    IRenderable* Owner() const { return m_owner; }

private:
    IRenderable* m_owner;
};

class CModelRender : public CRenderBase
{
public:
    CModelRender() = default;
    // Drops the frame's wallmarks, the level's lists and every kept model.
    ~CModelRender() override;

    // The first renderer's answers, unless a module gives its own.
    int required_dx_level() override { return 10; }
    LPCSTR shader_path_get() override { return "r1\\"; }

    // Level shader number index; an empty handle (reported) past the list.
    ref_shader level_shader_get(u16 index) override;
    // Level visual number index; a model naming one past the list is refused.
    IRender_Visual* level_visual_get(u32 index) override;
    // Deletes the level's visuals and drops its shaders.
    void level_unload_data() override;
    // Keeps the wallmark until the frame's wallmarks are drawn.
    void skeleton_wallmark_add(ref_wallmark wallmark) override;
    // Per-object data that remembers its renderable.
    IRender_ObjectSpecific* ros_new(IRenderable* object) override;
    void ros_delete(IRender_ObjectSpecific*& data) override;
    // A new instance of the model file of that name.
    IRender_Visual* visual_new_by_name(LPCSTR name, bool) override;
    // A visual of the header's kind loaded from the data; null data: an instance of the named model file.
    IRender_Visual* visual_new_from_data(LPCSTR name, IReader* data) override;
    // A new object of the visual's class, copied from it.
    IRender_Visual* visual_instance(IRender_Visual* visual) override;
    // Deletes a visual made here (with the frame's wallmarks on it); null does nothing.
    void visual_delete(IRender_Visual*& visual, bool) override;
    // Frees the kept models no instance uses any more.
    void visuals_clear(bool) override;
    // The view frustum of the device's current view and projection.
    void frame_calculate() override;
    // Draws the live roots, then the wallmarks handed over meanwhile.
    void frame_render() override;

    // The level's visuals, taken over from their maker (deleted with the level's data).
    void level_visuals_set(const zk_vector<IRender_Visual*>& visuals);
    // The level's shaders.
    void level_shaders_set(const zk_vector<ref_shader>& shaders);
    // The model pool (kept models, roots, instance counts).
    CModelPool& Models() { return m_models; }
    // Wallmarks handed over and not drawn yet.
    u32 WallmarkCount() const { return u32(m_wallmarks.size()); }

private:
    // The transform of the renderable the visual belongs to, or null.
    const Fmatrix* Placement(IRender_Visual* visual) const;
    // Writes and draws the wallmarks handed over, then releases them.
    void RenderWallmarks();

    CModelPool m_models;
    zk_vector<IRender_Visual*> m_levelVisuals;
    zk_vector<ref_shader> m_levelShaders;
    zk_vector<ref_wallmark> m_wallmarks;
    zk_vector<CRenderableData*> m_renderables;
    ref_geom m_wallmarkGeometry; // lit vertices over the dynamic stream
};

} // namespace zk_render
