// A renderer for tests of the visuals: it records the calls a visual makes
// into the renderer (models made from data or by name, instances, deletions,
// level visuals and level shaders asked for) and serves the level's visuals
// and shaders from lists the test fills. Installed in `Render` while it lives
// (the previous renderer comes back when it goes).
//
// Visuals it makes are plain recorded visuals unless the test sets `m_make`
// or `m_instance`; it deletes only what it made and records every other
// pointer handed to visual_delete as a foreign deletion (a visual deleted by
// someone who did not own it), which a test can expect to stay empty.
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/zk_alloc.h"
#include "visual/FBasicVisual.h"
#include "visual/FHierrarhyVisual.h"
#include "visual/Render.h"

namespace test_support {

// A base visual that remembers the name it was made under and counts its Release calls.
class RecordedVisual : public IRender_Visual
{
public:
    std::string m_name;
    int m_releases = 0;

    void Release() override { ++m_releases; }
};

class RecordingRender : public IRender_interface
{
public:
    // One call of visual_new_from_data: the name and whether a reader came with it.
    struct SMadeFromData
    {
        std::string name;
        bool withData;
    };

    // Filled by the test: what level_visual_get and level_shader_get serve (by index).
    std::vector<IRender_Visual*> m_levelVisuals;
    std::vector<ref_shader> m_levelShaders;

    // Set by the test to make visuals its own way; the result is then this renderer's to delete.
    // visual_new_from_data and visual_new_by_name (null reader) go through m_make.
    std::function<IRender_Visual*(LPCSTR name, IReader* data)> m_make;
    std::function<IRender_Visual*(IRender_Visual* from)> m_instance;

    // What was asked, in call order.
    std::vector<SMadeFromData> m_madeFromData;
    std::vector<IRender_Visual*> m_instanced;      // the sources given to visual_instance
    std::vector<IRender_Visual*> m_deleted;        // every non-null visual given to visual_delete
    std::vector<IRender_Visual*> m_foreignDeleted; // those of them this renderer did not make
    std::vector<u32> m_levelVisualsAsked;
    std::vector<u16> m_levelShadersAsked;
    std::vector<IRender_Visual*> m_live; // made here and not deleted yet

    RecordingRender() : m_previous(Render)
    {
        m_skinning = -1;
        m_viewFrustum.m_planeCount = 0;
        m_activeFrustum = &m_viewFrustum;
        Render = this;
    }
    RecordingRender(const RecordingRender&) = delete;
    RecordingRender& operator=(const RecordingRender&) = delete;
    // Deletes what the test left alive, then gives `Render` back.
    ~RecordingRender() override
    {
        while (!m_live.empty()) {
            IRender_Visual* v = m_live.back();
            m_live.pop_back();
            DestroyAndFree(v);
        }
        if (Render == this) Render = m_previous;
    }

    // True when the visual was made here and is still alive.
    bool IsLive(const IRender_Visual* v) const { return std::find(m_live.begin(), m_live.end(), v) != m_live.end(); }
    // How many times the visual was given to visual_delete.
    size_t DeleteCount(const IRender_Visual* v) const
    {
        return size_t(std::count(m_deleted.begin(), m_deleted.end(), v));
    }
    // Keeps a visual the test made itself (with the core allocator) for deletion by this renderer.
    template <class T> T* Adopt(T* v)
    {
        m_live.push_back(v);
        return v;
    }

    IRender_Visual* visual_new_from_data(LPCSTR name, IReader* data) override
    {
        m_madeFromData.push_back({name ? name : "", data != nullptr});
        IRender_Visual* v = m_make ? m_make(name, data) : MakeRecorded(name);
        if (v) m_live.push_back(v);
        return v;
    }
    IRender_Visual* visual_new_by_name(LPCSTR name, bool) override { return visual_new_from_data(name, nullptr); }
    IRender_Visual* visual_instance(IRender_Visual* from) override
    {
        m_instanced.push_back(from);
        IRender_Visual* v = nullptr;
        if (m_instance)
            v = m_instance(from);
        else if (dynamic_cast<FHierrarhyVisual*>(from)) {
            v = NewObject<FHierrarhyVisual>();
            v->Copy(from);
        } else {
            RecordedVisual* r = NewObject<RecordedVisual>();
            if (const RecordedVisual* source = dynamic_cast<RecordedVisual*>(from)) r->m_name = source->m_name;
            r->Copy(from);
            v = r;
        }
        if (v) m_live.push_back(v);
        return v;
    }
    void visual_delete(IRender_Visual*& visual, bool) override
    {
        if (!visual) return;
        m_deleted.push_back(visual);
        auto it = std::find(m_live.begin(), m_live.end(), visual);
        if (it == m_live.end()) {
            m_foreignDeleted.push_back(visual);
        } else {
            m_live.erase(it);
            DestroyAndFree(visual);
        }
        visual = nullptr;
    }
    IRender_Visual* level_visual_get(u32 index) override
    {
        m_levelVisualsAsked.push_back(index);
        return index < m_levelVisuals.size() ? m_levelVisuals[index] : nullptr;
    }
    ref_shader level_shader_get(u16 index) override
    {
        m_levelShadersAsked.push_back(index);
        return index < m_levelShaders.size() ? m_levelShaders[index] : ref_shader();
    }

    // Everything else does nothing.
    int required_dx_level() override { return 0; }
    void OnDeviceCreate() override {}
    void OnDeviceDestroy() override {}
    void reset_begin() override {}
    void reset_end() override {}
    void level_load_data(IReader*) override {}
    void level_unload_data() override {}
    IDirect3DBaseTexture9* texture_load_surface(LPCSTR, u32&) override { return nullptr; }
    HRESULT shader_compile_source(LPCSTR, const void*, u32, const D3DXMACRO*, ID3DXInclude*, LPCSTR, LPCSTR, u32,
                                  ID3DXBuffer**, ID3DXBuffer**, ID3DXConstantTable**) override
    {
        return E_FAIL;
    }
    LPCSTR shader_path_get() override { return ""; }
    void reserved_13() override {}
    IRender_Sector* sector_find(const Fvector3&) override { return nullptr; }
    IRender_Target* target_get() override { return nullptr; }
    void reserved_17() override {}
    void reserved_18() override {}
    void reserved_19() override {}
    void reserved_20() override {}
    void reserved_21() override {}
    void reserved_22() override {}
    void reserved_23() override {}
    void reserved_24() override {}
    void reserved_25() override {}
    void reserved_26() override {}
    void reserved_27() override {}
    void reserved_28() override {}
    void skeleton_wallmark_add(ref_wallmark) override {}
    IBlender* blender_new(ClassCode) override { return nullptr; }
    void blender_delete(IBlender*& blender) override { blender = nullptr; }
    IRender_ObjectSpecific* ros_new(IRenderable*) override { return nullptr; }
    void ros_delete(IRender_ObjectSpecific*& data) override { data = nullptr; }
    IRender_Light* light_create() override { return nullptr; }
    void reserved_36() override {}
    void reserved_38() override {}
    IRender_DetailModel* detail_model_new(IReader*) override { return nullptr; }
    void detail_model_delete(IRender_DetailModel*& model) override { model = nullptr; }
    void prefetch_mark(bool) override {}
    void visuals_prefetch() override {}
    void visuals_clear(bool) override {}
    void reserved_48() override {}
    void reserved_49() override {}
    void reserved_50() override {}
    void frame_calculate() override {}
    void frame_render() override {}
    void screenshot_make(int, LPCSTR) override {}
    void reserved_54() override {}
    void projection_far() override {}
    void projection_normal() override {}
    void reserved_57() override {}

private:
    static IRender_Visual* MakeRecorded(LPCSTR name)
    {
        RecordedVisual* v = NewObject<RecordedVisual>();
        v->m_name = name ? name : "";
        return v;
    }

    IRender_interface* m_previous;
};

} // namespace test_support
