// The render-state cache: life cycle, texture lists, constant tables, clip
// planes and the transform cache. The per-binding operations are inline in
// the header.
#include "render/R_Backend.h"

#include <cstring>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/d3d9/d3dx9.h"
#include "visual/Frustum.h"

// Shadows what is bound on the device, so that a texture list or constant table that is already
// current costs no device work. Device events create and release the shared buffers, and each
// frame starts with flushed streams and ends with everything unbound and the shadow cleared.
// Binding a constant table drops the old matrix links and runs the handlers of the new one; from
// then on, setting a world, view or projection matrix refreshes its products and the constants
// linked to them. Named constants go to whichever table is current, so the table must be bound
// first.
CBackend RCache;

// ---- transforms ----

R_xforms::R_xforms()
{
    W.identity();
    V.identity();
    P.identity();
    WV.identity();
    VP.identity();
    WVP.identity();
    unmap();
}

// Forgets which constants receive the matrices; the matrices themselves stay valid.
void R_xforms::unmap()
{
    c_w = c_v = c_p = c_wv = c_vp = c_wvp = nullptr;
}

// World does not enter VP, so only WV and WVP are rebuilt, WV first because WVP is made from it.
// World and view are affine, so mul_43 is enough for them; the projection needs the full mul. Just
// the constants linked at present are sent, and the fixed-function transform is set as well when a
// device exists.
void R_xforms::set_W(const Fmatrix& m)
{
    W.set(m);
    WV.mul_43(W, V);
    WVP.mul(WV, P);
    if (c_w) RCache.set_c(c_w, W);
    if (c_wv) RCache.set_c(c_wv, WV);
    if (c_wvp) RCache.set_c(c_wvp, WVP);
    RCache.stats.xform_changes++;
    if (HW.pDevice) HW.pDevice->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
}

// The view enters three products, so all of them are rebuilt here; WV must precede WVP.
void R_xforms::set_V(const Fmatrix& m)
{
    V.set(m);
    WV.mul_43(W, V);
    VP.mul(V, P);
    WVP.mul(WV, P);
    if (c_v) RCache.set_c(c_v, V);
    if (c_vp) RCache.set_c(c_vp, VP);
    if (c_wv) RCache.set_c(c_wv, WV);
    if (c_wvp) RCache.set_c(c_wvp, WVP);
    RCache.stats.xform_changes++;
    if (HW.pDevice) HW.pDevice->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&m));
}

// WV does not depend on the projection, so the one left by the last set_W or set_V is reused.
void R_xforms::set_P(const Fmatrix& m)
{
    P.set(m);
    VP.mul(V, P);
    WVP.mul(WV, P);
    if (c_p) RCache.set_c(c_p, P);
    if (c_vp) RCache.set_c(c_vp, VP);
    if (c_wvp) RCache.set_c(c_wvp, WVP);
    RCache.stats.xform_changes++;
    if (HW.pDevice) HW.pDevice->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&m));
}

// Links the constant and sends the current matrix at once, because the matrix may have been set
// before this table was bound. Later set_W calls keep it up to date until unmap. The five setters
// below work the same way for their own matrix.
void R_xforms::set_c_w(R_constant* C)
{
    c_w = C;
    RCache.set_c(C, W);
}
void R_xforms::set_c_v(R_constant* C)
{
    c_v = C;
    RCache.set_c(C, V);
}
void R_xforms::set_c_p(R_constant* C)
{
    c_p = C;
    RCache.set_c(C, P);
}
void R_xforms::set_c_wv(R_constant* C)
{
    c_wv = C;
    RCache.set_c(C, WV);
}
void R_xforms::set_c_vp(R_constant* C)
{
    c_vp = C;
    RCache.set_c(C, VP);
}
void R_xforms::set_c_wvp(R_constant* C)
{
    c_wvp = C;
    RCache.set_c(C, WVP);
}

// ---- life cycle ----

CBackend::CBackend()
{
    std::memset(&stats, 0, sizeof(stats));
    cur_StencilEnable = cur_StencilFunc = cur_StencilRef = cur_StencilMask = 0;
    cur_StencilWriteMask = cur_StencilFail = cur_StencilPass = cur_StencilZFail = 0;
    cur_CullMode = 0;
    Invalidate();
}

CBackend::~CBackend()
{
    index_stream.Destroy();
    vertex_stream.Destroy();
}

// Clears the shadow without calling the device or releasing anything, as these pointers hold no
// references. The next non-null binding then differs from the cached one. Stencil and cull values
// are not touched here; m_known covers them.
void CBackend::Invalidate()
{
    for (IDirect3DSurface9*& rt : cur_RT)
        rt = nullptr;
    cur_ZB = nullptr;
    cur_Decl = nullptr;
    cur_VB = nullptr;
    cur_IB = nullptr;
    cur_VBStride = 0;
    cur_CTable = nullptr;
    cur_State = nullptr;
    cur_PS = nullptr;
    cur_VS = nullptr;
    cur_Textures = nullptr;
    for (CTexture*& t : cur_TexturesPS)
        t = nullptr;
    for (CTexture*& t : cur_TexturesVS)
        t = nullptr;
    // A real mask uses only the low four bits, so this value matches none of them.
    cur_ColorWriteMask = 0xFFFFFFFF;
}

void CBackend::OnDeviceCreate()
{
    // A new device holds none of the stencil or cull values cached for the old one.
    m_known = 0;
    CreateQuadIB();
    vertex_stream.Create();
    index_stream.Create();
    Invalidate();
}

void CBackend::OnDeviceReset()
{
    // A reset puts render states back to their defaults, so the cached stencil and cull values no
    // longer describe the device. The quad index buffer is in the managed pool and survives, so it
    // is not rebuilt.
    m_known = 0;
    Invalidate();
}

void CBackend::OnDeviceDestroy()
{
    index_stream.Destroy();
    vertex_stream.Destroy();
    if (QuadIB) QuadIB->Release();
    // CreateQuadIB overwrites this pointer without releasing it, so the buffer has to be released
    // here before a device is created again.
    QuadIB = nullptr;
}

void CBackend::OnFrameBegin()
{
    std::memset(&stats, 0, sizeof(stats));
    vertex_stream.Flush();
    index_stream.Flush();
    // Statistics and streams are reset even without a device; only the state calls below need one.
    if (!HW.pDevice) return;
    set_Stencil(FALSE, D3DCMP_ALWAYS, 0, 0, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
    // Through CW so that counter-clockwise culling reaches the device every frame, whatever was
    // set on the device behind the cache's back.
    set_CullMode(D3DCULL_CW);
    set_CullMode(D3DCULL_CCW);
}

void CBackend::OnFrameEnd()
{
    if (HW.pDevice) {
        const u32 stages = HW.m_caps.m_rasterBits.stages;
        // The device holds a reference on whatever is bound, so unbinding lets resources be freed
        // between frames.
        for (u32 stage = 0; stage < stages; ++stage)
            HW.pDevice->SetTexture(stage, nullptr);
        HW.pDevice->SetStreamSource(0, nullptr, 0, 0);
        HW.pDevice->SetIndices(nullptr);
        HW.pDevice->SetVertexShader(nullptr);
        HW.pDevice->SetPixelShader(nullptr);
    }
    // Must follow the unbinding: the empty shadow then agrees with the emptied device.
    Invalidate();
}

void CBackend::CreateQuadIB()
{
    constexpr u32 dwTriCount = 4096 * 2; // 4096 quads: the highest index, 16,383, fits one draw
    constexpr u32 dwIdxCount = dwTriCount * 3;
    DWORD dwUsage = D3DUSAGE_WRITEONLY;
    // Buffers used with software vertex processing must be created for it.
    if (HW.m_caps.m_vertexBits.software) dwUsage |= D3DUSAGE_SOFTWAREPROCESSING;

    // A missing device is turned into an error code, so it is reported like a failed creation. The
    // size is 24,576 indices of 2 bytes, 49,152 bytes in all.
    HRESULT hr = HW.pDevice ? HW.pDevice->CreateIndexBuffer(dwIdxCount * 2, dwUsage, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                                            &QuadIB, nullptr)
                            : D3DERR_INVALIDCALL;
    {
        // The flag is static and belongs to this check alone: once true, this failure is not
        // reported again during the run.
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(
                hr, "HW.pDevice->CreateIndexBuffer(dwIdxCount*2,dwUsage,D3DFMT_INDEX16,D3DPOOL_MANAGED,&QuadIB,NULL)",
                __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    if (!QuadIB) return;

    u16* Indices = nullptr;
    hr = QuadIB->Lock(0, 0, reinterpret_cast<void**>(&Indices), 0);
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(hr, "QuadIB->Lock(0,0,(void**)&Indices,0)", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    if (FAILED(hr) || !Indices) return;

    // Corners in strip order: triangles (4q, 4q+1, 4q+2) and (4q+3, 4q+2, 4q+1).
    for (u32 q = 0; q < dwTriCount / 2; ++q) {
        // Quad 1 gets v = 4 and fills entries 6 to 11 with 4, 5, 6, 7, 6, 5. Both triangles wind
        // the same way, so culling treats the two halves alike; vertex writers must keep this
        // corner order.
        const u16 v = u16(q * 4);
        u16* I = Indices + q * 6;
        I[0] = v;
        I[1] = u16(v + 1);
        I[2] = u16(v + 2);
        I[3] = u16(v + 3);
        I[4] = u16(v + 2);
        I[5] = u16(v + 1);
    }

    hr = QuadIB->Unlock();
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr)) Debug.error(hr, "QuadIB->Unlock()", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
}

// ---- constants and textures ----

void CBackend::set_Constants(R_constant_table* C)
{
    // Tables are compared by address, so binding the same one again does not rerun its handlers.
    if (C == cur_CTable) return;
    cur_CTable = C;
    // The links point into the previous table, so they are dropped before the new handlers run.
    // With a null table they simply stay empty.
    transforms.unmap();
    if (!C) return;
    // The current table is already set at this point, so a handler that sets constants by name
    // reaches the new table. Constants without a handler must be set by the caller.
    for (ref_constant& K : C->table)
        if (K && K->handler) K->handler->setup_value(K._get());
}

void CBackend::set_Textures(STextureList* T)
{
    // Compared by address too: a list edited while it is current is not read again until another
    // list or Invalidate comes between.
    if (T == cur_Textures) return;
    cur_Textures = T;

    // A missing list binds no stage, as an empty one: the stages the previous lists left are unbound.
    u32 last_ps = 0;
    u32 last_vs = 0;
    if (T)
        for (std::pair<u32, ref_texture>& entry : *T) {
            const u32 stage = entry.first;
            CTexture* load = entry.second._get();
            CTexture** slot;
            if (stage < 256) {
                // Stages past the ones kept come from a bad list: skipped, never written out of the cache.
                if (stage >= 16) continue;
                if (stage > last_ps) last_ps = stage;
                slot = &cur_TexturesPS[stage];
            } else {
                // Vertex texture stages are numbered from 256, so stage 258 uses slot 2 here but
                // is still bound as 258.
                const u32 vs = stage - 256;
                if (vs >= 5) continue;
                if (vs > last_vs) last_vs = vs;
                slot = &cur_TexturesVS[vs];
            }
            if (*slot == load) continue;
            *slot = load;
            if (load) load->bind(stage);
        }

    // Unbind what the previous lists left above; stop at the first empty stage.
    for (u32 i = last_ps + 1; i < 16; ++i) {
        if (!cur_TexturesPS[i]) break;
        cur_TexturesPS[i] = nullptr;
        HW.pDevice->SetTexture(i, nullptr);
    }
    for (u32 i = last_vs + 1; i < 5; ++i) {
        if (!cur_TexturesVS[i]) break;
        cur_TexturesVS[i] = nullptr;
        HW.pDevice->SetTexture(256 + i, nullptr);
    }
}

// Looks the name up in the current table on each call, then passes the constant to the pointer
// form. Without a table the call does nothing. The other named set_c and set_ca forms follow the
// same path.
void CBackend::set_c(LPCSTR n, const Fmatrix& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), A);
}
void CBackend::set_c(LPCSTR n, const Fvector4& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), A);
}
void CBackend::set_c(LPCSTR n, float x, float y, float z, float w)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), x, y, z, w);
}
void CBackend::set_ca(LPCSTR n, u32 e, const Fmatrix& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, A);
}
void CBackend::set_ca(LPCSTR n, u32 e, const Fvector4& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, A);
}
void CBackend::set_ca(LPCSTR n, u32 e, float x, float y, float z, float w)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, x, y, z, w);
}
void CBackend::set_c(const shared_str& n, const Fmatrix& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), A);
}
void CBackend::set_c(const shared_str& n, const Fvector4& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), A);
}
void CBackend::set_c(const shared_str& n, float x, float y, float z, float w)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_c(C._get(), x, y, z, w);
}
void CBackend::set_ca(const shared_str& n, u32 e, const Fmatrix& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, A);
}
void CBackend::set_ca(const shared_str& n, u32 e, const Fvector4& A)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, A);
}
void CBackend::set_ca(const shared_str& n, u32 e, float x, float y, float z, float w)
{
    if (!cur_CTable) return;
    ref_constant C = cur_CTable->get(n);
    set_ca(C._get(), e, x, y, z, w);
}

// Returns an empty reference when no table is bound, so callers must be ready for one.
ref_constant CBackend::get_c(LPCSTR n)
{
    if (!cur_CTable) return ref_constant();
    return cur_CTable->get(n);
}

ref_constant CBackend::get_c(const shared_str& n)
{
    if (!cur_CTable) return ref_constant();
    return cur_CTable->get(n);
}

// Goes straight to the device and leaves the transform cache alone. World, view or projection set
// this way would not reach the cached products or the shader constants; set_W, set_V and set_P do
// that.
void CBackend::set_xform(u32 ID, const Fmatrix& M)
{
    stats.xform_changes++;
    HW.pDevice->SetTransform(D3DTRANSFORMSTATETYPE(ID), reinterpret_cast<const D3DMATRIX*>(&M));
}

// ---- scissor, clip planes, debug draws ----

void CBackend::set_Scissor(Irect* R)
{
    // A null rectangle switches the test off. Nothing is cached here, so each call reaches the
    // device.
    if (R) {
        HW.pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
        RECT clip;
        clip.left = R->x1;
        clip.top = R->y1;
        clip.right = R->x2;
        clip.bottom = R->y2;
        HW.pDevice->SetScissorRect(&clip);
    } else {
        HW.pDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    }
}

void CBackend::set_ClipPlanes(u32 _enable, Fplane* _planes, u32 count)
{
    const u32 max_planes = HW.m_caps.m_vertexBits.clipPlanes;
    if (0 == max_planes) return;
    if (!_enable) {
        HW.pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        return;
    }
    // Planes beyond the device's limit are dropped from the end, so the most important ones should
    // come first.
    if (count > max_planes) count = max_planes;

    // Planes are given in world space; the device clips in projection space, where a plane
    // transforms by the inverse transpose of the view-projection.
    D3DXMATRIX worldToClipMatrixIT;
    // The matrix comes from the device object, not from this cache, so a view or projection set
    // only through set_V or set_P does not affect the planes.
    const D3DXMATRIX full(*reinterpret_cast<const D3DMATRIX*>(&Device.m_fullTransform));
    if (!D3DXMatrixInverse(&worldToClipMatrixIT, nullptr, &full)) {
        // A singular view-projection maps no plane back: clipping with garbage planes would be worse than none.
        HW.pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        return;
    }
    D3DXMatrixTranspose(&worldToClipMatrixIT, &worldToClipMatrixIT);
    for (u32 it = 0; it < count; ++it) {
        const Fplane& P = _planes[it];
        // The device keeps points whose plane value is not negative, so negating keeps the side
        // where P is zero or below. With n = (0, 1, 0) and d = -3, a point at y = 1 gives -2,
        // negated 2, and stays; y = 5 gives -2 after negation and is clipped.
        D3DXPLANE planeWorld = {-P.n.x, -P.n.y, -P.n.z, -P.d};
        D3DXPLANE planeClip;
        D3DXPlaneNormalize(&planeWorld, &planeWorld);
        D3DXPlaneTransform(&planeClip, &planeWorld, &worldToClipMatrixIT);
        HW.pDevice->SetClipPlane(it, &planeClip.a);
    }
    // Sets one bit for each plane written above: three planes give 7, and a count of zero gives 0,
    // which turns clipping off.
    HW.pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, (1u << count) - 1u);
}

void CBackend::set_ClipPlanes(u32 _enable, Fmatrix* _xform, u32 fmask)
{
    if (0 == HW.m_caps.m_vertexBits.clipPlanes) return;
    if (!_enable) {
        HW.pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        return;
    }
    CFrustum F;
    // Builds planes from the given matrix, with fmask choosing which, then hands them to the
    // overload above, which limits their number and transforms them.
    F.CreateFromMatrix(*_xform, fmask);
    Fplane planes[FRUSTUM_MAXPLANES];
    // A negative count becomes zero; converted directly to unsigned it would run the copy far past
    // the array.
    const u32 count = F.m_planeCount > 0 ? u32(F.m_planeCount) : 0u;
    for (u32 i = 0; i < count; ++i)
        planes[i] = F.m_planes[i];
    set_ClipPlanes(_enable, planes, count);
}

// Binds through the cache, so the geometry stays current after the debug draw.
void CBackend::dbg_DP(D3DPRIMITIVETYPE pt, ref_geom geom, u32 vBase, u32 pc)
{
    set_Geometry(geom);
    Render(pt, vBase, pc);
}

void CBackend::dbg_DIP(D3DPRIMITIVETYPE pt, ref_geom geom, u32 baseV, u32 startV, u32 countV, u32 startI, u32 PC)
{
    set_Geometry(geom);
    Render(pt, baseV, startV, countV, startI, PC);
}

// Bypasses the cache: a stencil or cull state changed here leaves the cached value as it was, so a
// later cached call may not restore it. OnFrameBegin forces only the culling back.
void CBackend::dbg_SetRS(D3DRENDERSTATETYPE p1, u32 p2)
{
    HW.pDevice->SetRenderState(p1, p2);
}

void CBackend::dbg_SetSS(u32 sampler, D3DSAMPLERSTATETYPE type, u32 value)
{
    HW.pDevice->SetSamplerState(sampler, type, value);
}
