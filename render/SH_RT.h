// Render targets: named textures the renderer draws into and samples again.
//
// A target makes its Direct3D texture in the default pool and publishes it as
// the CTexture of the same name, so shaders reach it through ordinary texture
// lists. Its surfaces are dropped around a device reset and made again from
// the stored name, size and format, in the order of the creation stamps.
#pragma once
#include "platform/d3d9/d3d9.h"
#include "render/Shader.h"

// A 2D target: one level, usable as colour target or, for depth formats, as depth-stencil.
class CRT : public zk_resource_named
{
public:
    IDirect3DTexture9* pSurface = nullptr; // one COM reference, null when not created
    IDirect3DSurface9* pRT = nullptr;      // level 0 of pSurface
    ref_texture pTexture;
    u32 dwWidth = 0;
    u32 dwHeight = 0;
    D3DFORMAT fmt = D3DFMT_UNKNOWN;
    u64 _order = 0; // creation stamp: orders re-creation after a reset

    CRT() = default;
    // Destroys the surfaces and leaves the manager's target map.
    ~CRT();
    // Creates the surfaces of that size and format; does nothing when they exist, stops silently when the hardware
    // cannot.
    void create(LPCSTR Name, u32 w, u32 h, D3DFORMAT f);
    // Releases the surfaces and the texture.
    void destroy();
    // The first half of a device reset: destroy.
    void reset_begin() { destroy(); }
    // The second half: create again with the stored values.
    void reset_end() { create(*cName, dwWidth, dwHeight, fmt); }
    // 1 when the target has its texture object.
    BOOL valid() const { return !!pTexture; }
};

// A cube target: six face surfaces of one edge length.
class CRTC : public zk_resource_named
{
public:
    IDirect3DCubeTexture9* pSurface = nullptr;
    IDirect3DSurface9* pRT[6] = {}; // level 0 of each face, in Direct3D face order
    ref_texture pTexture;
    u32 dwSize = 0;
    D3DFORMAT fmt = D3DFMT_UNKNOWN;
    u64 _order = 0;

    CRTC() = default;
    // Destroys the surfaces and leaves the manager's cube target map.
    ~CRTC();
    // Creates the six faces of that size and format (a live target is emptied first).
    void create(LPCSTR Name, u32 size, D3DFORMAT f);
    // Releases the surfaces and the texture.
    void destroy();
    // The first half of a device reset: destroy.
    void reset_begin() { destroy(); }
    // The second half: create again with the stored values.
    void reset_end() { create(*cName, dwSize, fmt); }
    // 1 when the target has its texture object, as for CRT.
    BOOL valid() const { return !!pTexture; }
};
