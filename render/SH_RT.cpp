// Render targets.
//
// Creation that the hardware cannot satisfy (size, power-of-two rule, format)
// leaves the target empty without a message: the renderer asks for targets it
// may not get and checks valid(). Failed Direct3D calls once the texture exists
// go to the debug layer's error report.
#include "render/SH_RT.h"

#include <x86intrin.h>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkLog.h"
#include "render/ResourceManager.h"
#include "render/SH_Texture.h"

namespace {

bool btwIsPow2(u32 v)
{
    return v && !(v & (v - 1));
}

// Depth formats get depth-stencil usage, every other format render-target usage.
DWORD TargetUsage(D3DFORMAT f)
{
    switch (u32(f)) {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D16:
    case MAKEFOURCC('D', 'F', '2', '4'):
        return D3DUSAGE_DEPTHSTENCIL;
    default:
        return D3DUSAGE_RENDERTARGET;
    }
}

// The CTexture of that name holding surf; null without a resource manager.
CTexture* Publish(LPCSTR name, IDirect3DBaseTexture9* surf)
{
    if (!Device.m_resources) return nullptr;
    CTexture* t = Device.m_resources->_CreateTexture(name);
    if (t) t->surface_set(surf);
    return t;
}

} // namespace

CRT::~CRT()
{
    destroy();
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteRT(this);
}

void CRT::create(LPCSTR Name, u32 w, u32 h, D3DFORMAT f)
{
    if (pSurface) return;
    R_ASSERT(HW.pDevice && Name && Name[0] && w && h);
    if (!(HW.pDevice && HW.pD3D && Name && Name[0] && w && h)) return;

    _order = __rdtsc();
    dwWidth = w;
    dwHeight = h;
    fmt = f;

    D3DCAPS9 caps = {};
    R_CHK(HW.pDevice->GetDeviceCaps(&caps));
    if ((!btwIsPow2(w) || !btwIsPow2(h)) && !HW.m_caps.m_rasterBits.nonPow2) return;
    if (w > caps.MaxTextureWidth || h > caps.MaxTextureHeight) return;

    const DWORD usage = TargetUsage(f);
    if (FAILED(HW.pD3D->CheckDeviceFormat(HW.DevAdapter, HW.DevT, HW.m_caps.fTarget, usage, D3DRTYPE_TEXTURE, f)))
        return;

    HW.pDevice->EvictManagedResources();
    const HRESULT hr = HW.pDevice->CreateTexture(w, h, 1, usage, f, D3DPOOL_DEFAULT, &pSurface, nullptr);
    if (FAILED(hr) || !pSurface) {
        pSurface = nullptr;
        return;
    }
    // The call's text is what the error report names.
    // clang-format off
    R_CHK(pSurface->GetSurfaceLevel (0,&pRT));
    // clang-format on
    pTexture = Publish(Name, pSurface);
}

void CRT::destroy()
{
    if (pTexture) {
        pTexture->surface_set(nullptr);
        pTexture = nullptr;
    }
    if (pRT) pRT->Release();
    pRT = nullptr;
    if (pSurface) pSurface->Release();
    pSurface = nullptr;
}

CRTC::~CRTC()
{
    destroy();
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteRTC(this);
}

void CRTC::create(LPCSTR Name, u32 size, D3DFORMAT f)
{
    // A live target would otherwise leak its cube texture and faces.
    if (pSurface || pTexture) destroy();
    R_ASSERT(HW.pDevice && Name && Name[0] && size && btwIsPow2(size));
    if (!(HW.pDevice && HW.pD3D && Name && Name[0] && size && btwIsPow2(size))) return;

    _order = __rdtsc();
    dwSize = size;
    fmt = f;

    D3DCAPS9 caps = {};
    R_CHK(HW.pDevice->GetDeviceCaps(&caps));
    if (size > caps.MaxTextureWidth || size > caps.MaxTextureHeight) return;

    if (FAILED(HW.pD3D->CheckDeviceFormat(HW.DevAdapter, HW.DevT, HW.m_caps.fTarget, D3DUSAGE_RENDERTARGET,
                                          D3DRTYPE_CUBETEXTURE, f)))
        return;

    HW.pDevice->EvictManagedResources();
    const HRESULT hr =
        HW.pDevice->CreateCubeTexture(size, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &pSurface, nullptr);
    if (FAILED(hr) || !pSurface) {
        pSurface = nullptr;
        return;
    }
    Msg("* created RTc(%s), 6(%d)", Name, int(size));
    // clang-format off
    for (u32 face = 0; face < 6; ++face)
        R_CHK(pSurface->GetCubeMapSurface ((D3DCUBEMAP_FACES)face, 0, pRT+face));
    // clang-format on
    pTexture = Publish(Name, pSurface);
}

void CRTC::destroy()
{
    if (pTexture) {
        pTexture->surface_set(nullptr);
        pTexture = nullptr;
    }
    for (IDirect3DSurface9*& face : pRT) {
        if (face) face->Release();
        face = nullptr;
    }
    if (pSurface) pSurface->Release();
    pSurface = nullptr;
}
