// Render targets: named textures the renderer draws into and samples again.
//
// Placeholder until render targets are built: a target keeps its name, size,
// format and creation stamp, but no surface is created.
#pragma once
#include "platform/d3d9/d3d9.h"
#include "render/Shader.h"

class CRT : public zk_resource_named
{
public:
    IDirect3DTexture9* pSurface = nullptr;
    IDirect3DSurface9* pRT = nullptr;
    ref_texture pTexture;
    u32 dwWidth = 0;
    u32 dwHeight = 0;
    D3DFORMAT fmt = D3DFMT_UNKNOWN;
    u64 _order = 0; // creation stamp: orders re-creation after a reset

    CRT() = default;
    // Destroys the surfaces and leaves the manager's target map.
    ~CRT();
    // Creates the surfaces of that size and format.
    void create(LPCSTR name, u32 w, u32 h, D3DFORMAT f);
    // Releases the surfaces and the texture.
    void destroy();
    // The first half of a device reset: destroy.
    void reset_begin() { destroy(); }
    // The second half: create again with the stored values.
    void reset_end() { create(*cName, dwWidth, dwHeight, fmt); }
    // 1 when the target has its texture object.
    BOOL valid() const { return !!pTexture; }
};

class CRTC : public zk_resource_named
{
public:
    IDirect3DCubeTexture9* pSurface = nullptr;
    IDirect3DSurface9* pRT[6] = {};
    ref_texture pTexture;
    u32 dwSize = 0;
    D3DFORMAT fmt = D3DFMT_UNKNOWN;
    u64 _order = 0;

    CRTC() = default;
    // Destroys the surfaces and leaves the manager's cube target map.
    ~CRTC();
    // Creates the six faces of that size and format.
    void create(LPCSTR name, u32 size, D3DFORMAT f);
    // Releases the surfaces and the texture.
    void destroy();
    void reset_begin() { destroy(); }
    void reset_end() { create(*cName, dwSize, fmt); }
};
