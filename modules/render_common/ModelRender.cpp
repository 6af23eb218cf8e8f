// The renderer stand-ins' visual operations and frame drawing.
#include "modules/render_common/ModelRender.h"

#include <algorithm>

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "render/FVF.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "visual/FBasicVisual.h"
#include "visual/IRenderable.h"
#include "visual/SkeletonCustom.h"

namespace zk_render {

// FreeAll runs here rather than in the pool's destructor, because m_wallmarks is declared after
// m_models and so is destroyed first, and visual_delete searches it. The pool's own destructor
// then finds nothing left.
CModelRender::~CModelRender()
{
    m_wallmarks.clear();
    level_unload_data();
    // The models' children come back through visual_delete while this renderer is whole.
    m_models.FreeAll();
    for (CRenderableData*& data : m_renderables)
        DeleteAndNull(data);
    m_renderables.clear();
}

ref_shader CModelRender::level_shader_get(u16 index)
{
    if (index >= m_levelShaders.size()) {
        Msg("! Level shader %u does not exist (the level has %u)", u32(index), u32(m_levelShaders.size()));
        return ref_shader();
    }
    return m_levelShaders[index];
}

IRender_Visual* CModelRender::level_visual_get(u32 index)
{
    if (index >= m_levelVisuals.size())
        FATAL("Invalid visual: model '%s' names level visual %u, but the level has %u", m_models.LoadingName(), index,
              u32(m_levelVisuals.size()));
    return m_levelVisuals[index];
}

void CModelRender::level_visuals_set(const zk_vector<IRender_Visual*>& visuals)
{
    for (IRender_Visual* v : visuals) {
        // Leaving the roots keeps frame_render from drawing the level's visuals by itself. The
        // list is extended, so a second call adds to the first, while level_shaders_set replaces
        // its list.
        m_models.ForgetRoot(v);
        m_levelVisuals.push_back(v);
    }
}

void CModelRender::level_shaders_set(const zk_vector<ref_shader>& shaders)
{
    m_levelShaders = shaders;
}

void CModelRender::level_unload_data()
{
    for (IRender_Visual*& v : m_levelVisuals)
        visual_delete(v, false);
    m_levelVisuals.clear();
    m_levelShaders.clear();
}

void CModelRender::skeleton_wallmark_add(ref_wallmark wallmark)
{
    // Empty handles are dropped here, so visual_delete and RenderWallmarks can use each entry
    // without a test.
    if (wallmark) m_wallmarks.push_back(wallmark);
}

IRender_ObjectSpecific* CModelRender::ros_new(IRenderable* object)
{
    CRenderableData* data = NewObject<CRenderableData>(object);
    m_renderables.push_back(data);
    return data;
}

void CModelRender::ros_delete(IRender_ObjectSpecific*& data)
{
    // The entry must go before the data is deleted, or Placement would read a dead object in the
    // next frame.
    auto it = std::find(m_renderables.begin(), m_renderables.end(), data);
    if (it != m_renderables.end()) m_renderables.erase(it);
    DeleteAndNull(data);
}

IRender_Visual* CModelRender::visual_new_by_name(LPCSTR name, bool)
{
    return m_models.CreateByName(name);
}

IRender_Visual* CModelRender::visual_new_from_data(LPCSTR name, IReader* data)
{
    return m_models.CreateFromData(name, data);
}

IRender_Visual* CModelRender::visual_instance(IRender_Visual* visual)
{
    return m_models.Duplicate(visual);
}

void CModelRender::visual_delete(IRender_Visual*& visual, bool)
{
    if (!visual) return;
    // A wallmark handed over this frame must not outlive its skeleton.
    if (CKinematics* skeleton = visual->dcast_PKinematics())
        m_wallmarks.erase(std::remove_if(m_wallmarks.begin(), m_wallmarks.end(),
                                         [skeleton](const ref_wallmark& w) { return w->Parent() == skeleton; }),
                          m_wallmarks.end());
    m_models.Delete(visual);
}

void CModelRender::visuals_clear(bool)
{
    m_models.ClearUnused();
}

void CModelRender::frame_calculate()
{
    m_viewFrustum.CreateFromMatrix(Device.m_fullTransform, 0x3F);
}

const Fmatrix* CModelRender::Placement(IRender_Visual* visual) const
{
    // The owner's current m_visual is compared, so a renderable that changes its visual needs no
    // new registration. If two owners show the same visual, the one registered first places it.
    for (const CRenderableData* data : m_renderables)
        if (data->Owner() && data->Owner()->m_visual == visual) return &data->Owner()->m_xform;
    return nullptr;
}

void CModelRender::frame_render()
{
    RCache.set_xform_view(Device.m_view);
    RCache.set_xform_project(Device.m_projection);
    const zk_vector<IRender_Visual*>& roots = m_models.Roots();
    // Roots returns the live list, which changes if a Render makes or deletes visuals. An index
    // checked against the current size stays usable where a range loop's iterators would not.
    for (size_t i = 0; i < roots.size(); ++i) {
        IRender_Visual* root = roots[i];
        const Fmatrix* placement = Placement(root);
        RCache.set_xform_world(placement ? *placement : Fidentity);
        root->Render(1.f);
    }
    RenderWallmarks();
}

void CModelRender::RenderWallmarks()
{
    if (m_wallmarks.empty()) return;
    IDirect3DVertexBuffer9* stream = RCache.vertex_stream.Buffer();
    // The geometry is tied to one buffer, so it is made again when the stream has a different one.
    // It has no index buffer: the triangles are drawn from consecutive vertices.
    if (stream && Device.m_resources && (!m_wallmarkGeometry || m_wallmarkGeometry->vb != stream))
        m_wallmarkGeometry.create(FVF::F_LIT, stream, nullptr);
    if (m_wallmarkGeometry && m_wallmarkGeometry->vb == stream) {
        // The skeletons write world positions.
        RCache.set_xform_world(Fidentity);
        for (ref_wallmark& wallmark : m_wallmarks) {
            const u32 count = wallmark->VCount();
            CKinematics* skeleton = wallmark->Parent();
            if (!count || !skeleton) continue;
            u32 first = 0;
            // Lock reserves room for count vertices and puts the index of the first into first,
            // where the draw below starts.
            FVF::LIT* start = static_cast<FVF::LIT*>(RCache.vertex_stream.Lock(count, sizeof(FVF::LIT), first));
            if (!start) continue;
            FVF::LIT* end = start;
            skeleton->RenderWallmark(wallmark, end);
            // The skeleton moves end past what it wrote, which may be less than VCount: 30 of 36
            // vertices give 10 triangles.
            const u32 written = std::min(u32(end - start), count);
            // The lock is closed even when nothing was written, before the test below can skip the
            // draw.
            RCache.vertex_stream.Unlock(written, sizeof(FVF::LIT));
            if (written < 3) continue;
            ref_shader shader = wallmark->Shader();
            RCache.set_Shader(shader);
            RCache.set_Geometry(m_wallmarkGeometry);
            RCache.Render(D3DPT_TRIANGLELIST, first, written / 3);
        }
    }
    // This is also reached when no geometry could be made: undrawn wallmarks aren't carried into
    // the next frame.
    m_wallmarks.clear();
}

} // namespace zk_render
