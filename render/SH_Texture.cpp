// Textures.
//
// Placeholder until textures are built: no surface is ever loaded.
#include "render/SH_Texture.h"

#include "kernel/Device.h"
#include "platform/d3d9/d3d9.h"
#include "render/ResourceManager.h"

CTexture::~CTexture()
{
    Unload();
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteTexture(this);
}

void CTexture::Preload()
{
    m_bumpmap = nullptr;
    m_material = 1.f;
}

void CTexture::Load()
{
    flags.bLoaded = 1;
}

void CTexture::Unload()
{
    flags.bLoaded = 0;
    if (pSurface) pSurface->Release();
    pSurface = nullptr;
}

void CTexture::surface_set(IDirect3DBaseTexture9* surf)
{
    if (surf) surf->AddRef();
    if (pSurface) pSurface->Release();
    pSurface = surf;
}
