// Render targets.
//
// Placeholder until render targets are built: create only records the name,
// size, format and creation stamp; no surface is made.
#include "render/SH_RT.h"

#include <x86intrin.h>

#include "kernel/Device.h"
#include "render/ResourceManager.h"
#include "render/SH_Texture.h"

CRT::~CRT()
{
    destroy();
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteRT(this);
}

void CRT::create(LPCSTR, u32 w, u32 h, D3DFORMAT f)
{
    if (pSurface) return;
    _order = __rdtsc();
    dwWidth = w;
    dwHeight = h;
    fmt = f;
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

void CRTC::create(LPCSTR, u32 size, D3DFORMAT f)
{
    _order = __rdtsc();
    dwSize = size;
    fmt = f;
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
