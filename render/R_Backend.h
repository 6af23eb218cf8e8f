// The render-state cache through which every draw goes.
//
// RCache remembers what is bound on the Direct3D device (targets, depth
// surface, declaration, buffers, state block, shaders, constant table,
// textures per stage, stencil, colour mask, cull mode) and forwards a binding
// only when it differs from what it holds, counting changes and draws for the
// on-screen statistics. It owns the dynamic streams and the quad index buffer,
// and the transform and constant caches, whose changed registers go to the
// device just before each draw. The small operations are inline at the bottom
// so that every caller compiles them in: a binding costs one comparison.
// Primary thread only; no locks.
#pragma once
#include "core/zkMath.h"
#include "kernel/HW.h"
#include "render/R_DStreams.h"
#include "render/Shader.h"
#include "render/r_constants.h"

// World, view and projection with their products, and the shader constants bound to each.
// Points are row vectors: WV is world then view, VP view then projection.
class R_xforms
{
public:
    Fmatrix W;
    Fmatrix V;
    Fmatrix P;
    Fmatrix WV;
    Fmatrix VP;
    Fmatrix WVP;
    R_constant* c_w;
    R_constant* c_v;
    R_constant* c_p;
    R_constant* c_wv;
    R_constant* c_vp;
    R_constant* c_wvp;

    // All matrices identity, nothing bound.
    R_xforms();
    // Sets the world matrix, recomputes WV and WVP, rewrites their bound constants, tells the device.
    void set_W(const Fmatrix& m);
    // Sets the view matrix, recomputes WV, VP and WVP, rewrites their bound constants, tells the device.
    void set_V(const Fmatrix& m);
    // Sets the projection, recomputes VP and WVP, rewrites their bound constants, tells the device.
    void set_P(const Fmatrix& m);
    // The stored world matrix.
    const Fmatrix& get_W() const { return W; }
    // The stored view matrix.
    const Fmatrix& get_V() const { return V; }
    // The stored projection.
    const Fmatrix& get_P() const { return P; }
    // Binds the world-matrix constant and writes W into it at once (when not null).
    void set_c_w(R_constant* C);
    // Binds the view-matrix constant and writes V into it.
    void set_c_v(R_constant* C);
    // Binds the projection constant and writes P into it.
    void set_c_p(R_constant* C);
    // Binds the world-view constant and writes WV into it.
    void set_c_wv(R_constant* C);
    // Binds the view-projection constant and writes VP into it.
    void set_c_vp(R_constant* C);
    // Binds the world-view-projection constant and writes WVP into it.
    void set_c_wvp(R_constant* C);
    // Clears the six bindings.
    void unmap();
};

class CBackend
{
public:
    // Vertices and draws of one category of geometry.
    struct _stats_category
    {
        u32 vertices;
        u32 draws;
    };
    // Counters of the current frame; zeroed at every frame begin.
    struct _stats
    {
        u32 primitives;
        u32 vertices; // indexed draws: their vertex count; others: 3 x primitives
        u32 draw_calls;
        u32 vs_changes;
        u32 ps_changes;
        u32 xform_changes;
        u32 rt_changes;
        u32 zb_changes;
        _stats_category s_static;
        _stats_category s_flora;
        _stats_category s_flora_lods;
        _stats_category s_details;
        _stats_category s_reserved; // neither written nor read here
        _stats_category s_dynamic;
        _stats_category s_dynamic_sw;
        _stats_category s_dynamic_inst;
        _stats_category s_dynamic_1B;
        _stats_category s_dynamic_2B;
    };

    _VertexStream vertex_stream;
    _IndexStream index_stream;
    IDirect3DIndexBuffer9* QuadIB = nullptr;
    IDirect3DIndexBuffer9* QuadIB_prev = nullptr; // identity only, kept across a device reset
    R_xforms transforms;

    IDirect3DSurface9* cur_RT[4];
    IDirect3DSurface9* cur_ZB;
    IDirect3DVertexDeclaration9* cur_Decl;
    IDirect3DVertexBuffer9* cur_VB;
    IDirect3DIndexBuffer9* cur_IB;
    u32 cur_VBStride;
    R_constants constant_cache;
    R_constant_table* cur_CTable;
    IDirect3DStateBlock9* cur_State;
    IDirect3DPixelShader9* cur_PS;
    IDirect3DVertexShader9* cur_VS;
    u32 cur_StencilEnable;
    u32 cur_StencilFunc;
    u32 cur_StencilRef;
    u32 cur_StencilMask;
    u32 cur_StencilWriteMask;
    u32 cur_StencilFail;
    u32 cur_StencilPass;
    u32 cur_StencilZFail;
    u32 cur_ColorWriteMask; // 0xFFFFFFFF after Invalidate
    u32 cur_CullMode;
    STextureList* cur_Textures;
    CTexture* cur_TexturesPS[16];
    CTexture* cur_TexturesVS[5]; // stages 256 to 260
    _stats stats;

    // Empty streams, identity transforms, nothing bound.
    CBackend();
    // Destroys the index stream, then the vertex stream.
    ~CBackend();
    CBackend(const CBackend&) = delete;
    CBackend& operator=(const CBackend&) = delete;

    // Makes the index buffer of 4096 quads.
    void CreateQuadIB();
    // Creates the quad index buffer and the dynamic streams, and invalidates the cache.
    void OnDeviceCreate();
    // Releases the index stream, the vertex stream and the quad index buffer.
    void OnDeviceDestroy();
    // The device was reset: every state it held is gone, so every cached value is unknown.
    void OnDeviceReset();
    // Clears the frame statistics, makes both streams discard at their next lock, sets default stencil and culling.
    void OnFrameBegin();
    // Unbinds textures, buffers and shaders on the device and invalidates the cache.
    void OnFrameEnd();

    // Binds a render target at slot index (0 to 3).
    void set_RT(IDirect3DSurface9* RT, u32 index = 0);
    // Binds the depth-stencil surface.
    void set_ZB(IDirect3DSurface9* ZB);
    // Applies a state block; a null block applies nothing.
    void set_States(IDirect3DStateBlock9* _state);
    // Applies the handle's state block.
    void set_States(ref_state& _state) { set_States(_state ? _state->state : nullptr); }
    // Binds a vertex declaration.
    void set_Format(IDirect3DVertexDeclaration9* _decl);
    // Binds stream 0 with its stride; a different stride alone also reaches the device.
    void set_Vertices(IDirect3DVertexBuffer9* _vb, u32 _vb_stride);
    // Binds the index buffer.
    void set_Indices(IDirect3DIndexBuffer9* _ib);
    // Binds the geometry's declaration, vertex buffer with stride and index buffer.
    void set_Geometry(SGeometry* _geom);
    // The same through a handle.
    void set_Geometry(ref_geom& _geom) { set_Geometry(_geom._get()); }
    // Binds a pixel shader (the name is not used).
    void set_PS(IDirect3DPixelShader9* _ps, LPCSTR _n = nullptr);
    // Binds the handle's pixel shader.
    void set_PS(ref_ps& _ps) { set_PS(_ps->ps, _ps->cName.c_str()); }
    // Binds a vertex shader (the name is not used).
    void set_VS(IDirect3DVertexShader9* _vs, LPCSTR _n = nullptr);
    // Binds the handle's vertex shader.
    void set_VS(ref_vs& _vs) { set_VS(_vs->vs, _vs->cName.c_str()); }
    // Binds a constant table: unmaps the transforms and runs the binders of its constants.
    void set_Constants(R_constant_table* C);
    // The same through a handle.
    void set_Constants(ref_constant_table& C) { set_Constants(C._get()); }
    // Binds a texture list; the same list object again does nothing even if its content changed.
    void set_Textures(STextureList* T);
    // The same through a handle.
    void set_Textures(ref_texture_list& T) { set_Textures(T._get()); }
    // Binds pass `pass` of an element: state block, pixel shader, vertex shader, constants, textures;
    // nothing for a null element or a pass it does not have.
    void set_Element(ShaderElement* S, u32 pass = 0);
    // The same through a handle.
    void set_Element(ref_element& S, u32 pass = 0) { set_Element(S._get(), pass); }
    // Binds pass `pass` of the shader's element 0 (nothing for a null shader or element).
    void set_Shader(Shader* S, u32 pass = 0);
    // The same through a handle.
    void set_Shader(ref_shader& S, u32 pass = 0) { set_Shader(S._get(), pass); }

    // Sets the eight stencil states; while disabled only the enable state is written.
    void set_Stencil(u32 _enable, u32 _func = D3DCMP_ALWAYS, u32 _ref = 0x00, u32 _mask = 0x00, u32 _writemask = 0x00,
                     u32 _fail = D3DSTENCILOP_KEEP, u32 _pass = D3DSTENCILOP_KEEP, u32 _zfail = D3DSTENCILOP_KEEP);
    // Sets the colour-write mask of all four targets.
    void set_ColorWriteEnable(u32 _mask = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                          D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    // Sets the cull mode.
    void set_CullMode(u32 _mode);
    // The cull mode cached.
    u32 get_CullMode() const { return cur_CullMode; }
    // The texture cached at a stage (256 and up: vertex stages); null outside the stages kept.
    CTexture* get_ActiveTexture(u32 stage) const;
    // Enables the scissor test with the rectangle, or disables it for null; never cached.
    void set_Scissor(Irect* rect = nullptr);
    // Sets user clip planes (world space) up to the device's count; enable 0 disables them all.
    void set_ClipPlanes(u32 _enable, Fplane* _planes, u32 count);
    // Sets the clip planes of a projection's frustum selected by the side mask.
    void set_ClipPlanes(u32 _enable, Fmatrix* _xform, u32 fmask = 0xff);

    // Indexed draw: counts it, uploads dirty constants, draws.
    void Render(D3DPRIMITIVETYPE T, u32 baseV, u32 startV, u32 countV, u32 startI, u32 PC);
    // Non-indexed draw: counts it (3 vertices per primitive), uploads dirty constants, draws.
    void Render(D3DPRIMITIVETYPE T, u32 startV, u32 PC);
    // Binds the geometry, then draws as the non-indexed Render.
    void dbg_DP(D3DPRIMITIVETYPE pt, ref_geom geom, u32 vBase, u32 pc);
    // Binds the geometry, then draws as the indexed Render.
    void dbg_DIP(D3DPRIMITIVETYPE pt, ref_geom geom, u32 baseV, u32 startV, u32 countV, u32 startI, u32 PC);
    // Sets a render state on the device directly, bypassing and not updating the cache.
    void dbg_SetRS(D3DRENDERSTATETYPE p1, u32 p2);
    // Sets a sampler state on the device directly, bypassing and not updating the cache.
    void dbg_SetSS(u32 sampler, D3DSAMPLERSTATETYPE type, u32 value);

    // Constant writes by constant: null does nothing.
    void set_c(R_constant* C, const Fmatrix& A)
    {
        if (C) constant_cache.set(C, A);
    }
    void set_c(R_constant* C, const Fvector4& A)
    {
        if (C) constant_cache.set(C, A);
    }
    void set_c(R_constant* C, float x, float y, float z, float w)
    {
        if (C) constant_cache.set(C, x, y, z, w);
    }
    void set_ca(R_constant* C, u32 e, const Fmatrix& A)
    {
        if (C) constant_cache.seta(C, e, A);
    }
    void set_ca(R_constant* C, u32 e, const Fvector4& A)
    {
        if (C) constant_cache.seta(C, e, A);
    }
    void set_ca(R_constant* C, u32 e, float x, float y, float z, float w)
    {
        if (C) constant_cache.seta(C, e, x, y, z, w);
    }
    // Constant writes by name in the bound table: nothing without a table or for an absent name.
    void set_c(LPCSTR n, const Fmatrix& A);
    void set_c(LPCSTR n, const Fvector4& A);
    void set_c(LPCSTR n, float x, float y, float z, float w);
    void set_ca(LPCSTR n, u32 e, const Fmatrix& A);
    void set_ca(LPCSTR n, u32 e, const Fvector4& A);
    void set_ca(LPCSTR n, u32 e, float x, float y, float z, float w);
    void set_c(const shared_str& n, const Fmatrix& A);
    void set_c(const shared_str& n, const Fvector4& A);
    void set_c(const shared_str& n, float x, float y, float z, float w);
    void set_ca(const shared_str& n, u32 e, const Fmatrix& A);
    void set_ca(const shared_str& n, u32 e, const Fvector4& A);
    void set_ca(const shared_str& n, u32 e, float x, float y, float z, float w);
    // The constant of that name in the bound table, or an empty handle.
    ref_constant get_c(LPCSTR n);
    ref_constant get_c(const shared_str& n);
    // The pixel register cache, for direct access.
    R_constant_array& get_ConstantCache_Pixel() { return constant_cache.pixel_array; }
    // The vertex register cache, for direct access.
    R_constant_array& get_ConstantCache_Vertex() { return constant_cache.vertex_array; }

    // Passes a transform straight to the device (any transform state) and counts it; the cache is not touched.
    void set_xform(u32 ID, const Fmatrix& M);
    // Sets the world matrix of the transform cache.
    void set_xform_world(const Fmatrix& M) { transforms.set_W(M); }
    // Sets the view matrix of the transform cache.
    void set_xform_view(const Fmatrix& M) { transforms.set_V(M); }
    // Sets the projection of the transform cache.
    void set_xform_project(const Fmatrix& M) { transforms.set_P(M); }
    // The world matrix.
    const Fmatrix& get_xform_world() const { return transforms.get_W(); }
    // The view matrix.
    const Fmatrix& get_xform_view() const { return transforms.get_V(); }
    // The projection.
    const Fmatrix& get_xform_project() const { return transforms.get_P(); }

private:
    // Bit per state whose cached value the device is known to hold: stencil states 0 to 7, then cull.
    enum : u32 {
        kKnownCull = 1u << 8,
        kKnownAll = 0x1FFu,
    };
    u32 m_known = 0;

    // Forgets every binding (not stencil, cull, transforms, constants or statistics).
    void Invalidate();
    // Sets one stencil state when it differs from its cache or the cache is unknown.
    void stencil_state(u32 bit, u32& cached, u32 value, D3DRENDERSTATETYPE state)
    {
        const u32 mask = 1u << bit;
        if (cached == value && (m_known & mask)) return;
        cached = value;
        m_known |= mask;
        HW.pDevice->SetRenderState(state, value);
    }
};

extern CBackend RCache;

// Inline bindings: one comparison before any device call.

inline void CBackend::set_RT(IDirect3DSurface9* RT, u32 index)
{
    if (index >= 4 || RT == cur_RT[index]) return;
    cur_RT[index] = RT;
    stats.rt_changes++;
    HW.pDevice->SetRenderTarget(index, RT);
}

inline void CBackend::set_ZB(IDirect3DSurface9* ZB)
{
    if (ZB == cur_ZB) return;
    cur_ZB = ZB;
    stats.zb_changes++;
    HW.pDevice->SetDepthStencilSurface(ZB);
}

inline void CBackend::set_States(IDirect3DStateBlock9* _state)
{
    if (_state == cur_State) return;
    cur_State = _state;
    // A pass whose block failed to record has none: there is nothing to apply.
    if (_state) _state->Apply();
}

inline void CBackend::set_Format(IDirect3DVertexDeclaration9* _decl)
{
    if (_decl == cur_Decl) return;
    cur_Decl = _decl;
    HW.pDevice->SetVertexDeclaration(_decl);
}

inline void CBackend::set_Vertices(IDirect3DVertexBuffer9* _vb, u32 _vb_stride)
{
    if (_vb == cur_VB && _vb_stride == cur_VBStride) return;
    cur_VB = _vb;
    cur_VBStride = _vb_stride;
    HW.pDevice->SetStreamSource(0, _vb, 0, _vb_stride);
}

inline void CBackend::set_Indices(IDirect3DIndexBuffer9* _ib)
{
    if (_ib == cur_IB) return;
    cur_IB = _ib;
    HW.pDevice->SetIndices(_ib);
}

inline void CBackend::set_Geometry(SGeometry* _geom)
{
    set_Format(_geom->dcl ? _geom->dcl->dcl : nullptr);
    set_Vertices(_geom->vb, _geom->vb_stride);
    set_Indices(_geom->ib);
}

inline void CBackend::set_PS(IDirect3DPixelShader9* _ps, LPCSTR)
{
    if (_ps == cur_PS) return;
    cur_PS = _ps;
    stats.ps_changes++;
    HW.pDevice->SetPixelShader(_ps);
}

inline void CBackend::set_VS(IDirect3DVertexShader9* _vs, LPCSTR)
{
    if (_vs == cur_VS) return;
    cur_VS = _vs;
    stats.vs_changes++;
    HW.pDevice->SetVertexShader(_vs);
}

inline void CBackend::set_Element(ShaderElement* S, u32 pass)
{
    // A blender that records no pass leaves its element null; a pass it lacks binds nothing.
    if (!S || pass >= S->passes.size() || !S->passes[pass]) return;
    SPass& P = *S->passes[pass];
    set_States(P.state);
    set_PS(P.ps);
    set_VS(P.vs);
    set_Constants(P.constants);
    set_Textures(P.T);
}

inline void CBackend::set_Shader(Shader* S, u32 pass)
{
    if (S) set_Element(S->E[0]._get(), pass);
}

inline void CBackend::set_Stencil(u32 _enable, u32 _func, u32 _ref, u32 _mask, u32 _writemask, u32 _fail, u32 _pass,
                                  u32 _zfail)
{
    stencil_state(0, cur_StencilEnable, _enable, D3DRS_STENCILENABLE);
    // While disabled the other states do not matter; their cache keeps what the device holds.
    if (!_enable) return;
    stencil_state(1, cur_StencilFunc, _func, D3DRS_STENCILFUNC);
    stencil_state(2, cur_StencilRef, _ref, D3DRS_STENCILREF);
    stencil_state(3, cur_StencilMask, _mask, D3DRS_STENCILMASK);
    stencil_state(4, cur_StencilWriteMask, _writemask, D3DRS_STENCILWRITEMASK);
    stencil_state(5, cur_StencilFail, _fail, D3DRS_STENCILFAIL);
    stencil_state(6, cur_StencilPass, _pass, D3DRS_STENCILPASS);
    stencil_state(7, cur_StencilZFail, _zfail, D3DRS_STENCILZFAIL);
}

inline void CBackend::set_ColorWriteEnable(u32 _mask)
{
    if (_mask == cur_ColorWriteMask) return;
    cur_ColorWriteMask = _mask;
    HW.pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, _mask);
    HW.pDevice->SetRenderState(D3DRS_COLORWRITEENABLE1, _mask);
    HW.pDevice->SetRenderState(D3DRS_COLORWRITEENABLE2, _mask);
    HW.pDevice->SetRenderState(D3DRS_COLORWRITEENABLE3, _mask);
}

inline void CBackend::set_CullMode(u32 _mode)
{
    if (_mode == cur_CullMode && (m_known & kKnownCull)) return;
    cur_CullMode = _mode;
    m_known |= kKnownCull;
    HW.pDevice->SetRenderState(D3DRS_CULLMODE, _mode);
}

inline CTexture* CBackend::get_ActiveTexture(u32 stage) const
{
    if (stage < 256) return stage < 16 ? cur_TexturesPS[stage] : nullptr;
    return stage - 256 < 5 ? cur_TexturesVS[stage - 256] : nullptr;
}

inline void CBackend::Render(D3DPRIMITIVETYPE T, u32 baseV, u32 startV, u32 countV, u32 startI, u32 PC)
{
    stats.draw_calls++;
    stats.primitives += PC;
    stats.vertices += countV;
    constant_cache.flush();
    HW.pDevice->DrawIndexedPrimitive(T, INT(baseV), startV, countV, startI, PC);
}

inline void CBackend::Render(D3DPRIMITIVETYPE T, u32 startV, u32 PC)
{
    stats.draw_calls++;
    stats.primitives += PC;
    stats.vertices += 3 * PC;
    constant_cache.flush();
    HW.pDevice->DrawPrimitive(T, startV, PC);
}
