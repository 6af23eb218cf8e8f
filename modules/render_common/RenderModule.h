// What the two renderer modules share: an implementation of the renderer
// interface that does the least each operation's contract allows while the
// parts of the engine that call it are still to come. Each module makes one
// instance of its own subclass as a static object; constructing it stores its
// address in `Render`, destroying it (when the module unloads) clears `Render`
// again, so the engine never holds a renderer whose code is gone.
//
// Everything here is inline: each module is a shared object of its own and
// gets its own copy.
#pragma once
#include "core/zk_alloc.h"
#include "kernel/HW.h"
#include "modules/render_common/DDSLoader.h"
#include "modules/render_common/RenderBlenders.h"
#include "platform/d3d9/d3dx9shader.h"
#include "visual/Render.h"

namespace zk_render {

// The main render target: keeps the values it is given; its size is the back
// buffer's, taken when the device is created and again after each reset.
class CTarget final : public IRender_Target
{
public:
    float m_scalars[7] = {};
    u32 m_colors[3] = {};
    u32 m_width = 0;
    u32 m_height = 0;

    void set_pp_scalar0(float value) override { m_scalars[0] = value; }
    void set_pp_scalar1(float value) override { m_scalars[1] = value; }
    void set_pp_scalar2(float value) override { m_scalars[2] = value; }
    void set_pp_scalar3(float value) override { m_scalars[3] = value; }
    void set_pp_scalar4(float value) override { m_scalars[4] = value; }
    void set_pp_scalar5(float value) override { m_scalars[5] = value; }
    void set_pp_scalar6(float value) override { m_scalars[6] = value; }
    void set_pp_color0(u32 color) override { m_colors[0] = color; }
    void set_pp_color1(u32 color) override { m_colors[1] = color; }
    void set_pp_color2(u32 color) override { m_colors[2] = color; }
    u32 target_width() override { return m_width; }
    u32 target_height() override { return m_height; }
    // Takes the size of the device's back buffer (0 x 0 while no device exists).
    void take_backbuffer_size()
    {
        m_width = HW.pDevice ? HW.m_presentParams.BackBufferWidth : 0;
        m_height = HW.pDevice ? HW.m_presentParams.BackBufferHeight : 0;
    }
};

// A light: keeps its settings; the renderer lights nothing with it yet.
class CLight final : public IRender_Light
{
public:
    bool m_active = false;
    u32 m_type = 0;
    Fvector3 m_position = {0, 0, 0};
    float m_range = 0;
    float m_color[3] = {0, 0, 0};

    void reserved_1() override {}
    void set_active(bool on) override { m_active = on; }
    void reserved_3() override {}
    void set_type(u32 type) override { m_type = type; }
    void set_position(const Fvector3& position) override { m_position = position; }
    void reserved_7() override {}
    void reserved_8() override {}
    void set_range(float range) override { m_range = range; }
    void reserved_10() override {}
    void reserved_11() override {}
    void set_color(float r, float g, float b) override
    {
        m_color[0] = r;
        m_color[1] = g;
        m_color[2] = b;
    }
    void reserved_13() override {}
};

// Per-object data: a fully lit object until the renderer computes lighting.
class CObjectSpecific final : public IRender_ObjectSpecific
{
public:
    void reserved_1() override {}
    void reserved_2() override {}
    float get_luminosity_hemi() override { return 1.f; }
};

class CRenderBase : public IRender_interface
{
public:
    CRenderBase()
    {
        m_skinning = -1;
        m_viewFrustum.m_planeCount = 0;
        m_activeFrustum = &m_viewFrustum;
        Render = this;
    }
    ~CRenderBase() override
    {
        if (Render == this) Render = nullptr;
    }

    void OnDeviceCreate() override { m_target.take_backbuffer_size(); }
    void OnDeviceDestroy() override {}
    void reset_begin() override {}
    // The back buffer may have a new size.
    void reset_end() override { m_target.take_backbuffer_size(); }
    void level_load_data(IReader*) override {}
    void level_unload_data() override {}
    // A DDS file of that name from "$game_textures$"; memory = the bytes of all its levels.
    IDirect3DBaseTexture9* texture_load_surface(LPCSTR name, u32& memory) override
    {
        return DDSLoadTexture(name, memory);
    }
    // The extension library's compiler; the name only identifies the shader to the caller.
    HRESULT shader_compile_source(LPCSTR, const void* source, u32 size, const D3DXMACRO* defines,
                                  ID3DXInclude* include, LPCSTR entry, LPCSTR profile, u32 flags, ID3DXBuffer** code,
                                  ID3DXBuffer** errors, ID3DXConstantTable** table) override
    {
        return D3DXCompileShader(static_cast<LPCSTR>(source), size, defines, include, entry, profile, flags, code,
                                 errors, table);
    }
    ref_shader level_shader_get(u16) override { return ref_shader(); }
    void reserved_13() override {}
    IRender_Visual* level_visual_get(u32) override { return nullptr; }
    IRender_Sector* sector_find(const Fvector3&) override { return nullptr; }
    IRender_Target* target_get() override { return &m_target; }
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
    // Nothing is drawn yet; the handle's reference goes when the call returns.
    void skeleton_wallmark_add(ref_wallmark) override {}
    IBlender* blender_new(ClassCode code) override { return NewBlender(code); }
    // Every blender made here comes from the core allocator.
    void blender_delete(IBlender*& blender) override { DeleteAndNull(blender); }
    IRender_ObjectSpecific* ros_new(IRenderable*) override { return NewObject<CObjectSpecific>(); }
    void ros_delete(IRender_ObjectSpecific*& data) override { DeleteAndNull(data); }
    IRender_Light* light_create() override { return NewObject<CLight>(); }
    void reserved_36() override {}
    void reserved_38() override {}
    IRender_DetailModel* detail_model_new(IReader*) override { return nullptr; }
    IRender_Visual* visual_new_by_name(LPCSTR, bool) override { return nullptr; }
    IRender_Visual* visual_new_from_data(LPCSTR, IReader*) override { return nullptr; }
    IRender_Visual* visual_instance(IRender_Visual*) override { return nullptr; }
    void detail_model_delete(IRender_DetailModel*& model) override { DeleteAndNull(model); }
    // No visual is ever made here, so none can come back.
    void visual_delete(IRender_Visual*& visual, bool) override { visual = nullptr; }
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

protected:
    CTarget m_target;
};

} // namespace zk_render
