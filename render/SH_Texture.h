// A named texture that passes bind to sampler stages.
//
// Placeholder until textures are built: only the members the resource manager
// and the handles use. A texture here never gets a surface of its own; Load
// only marks it loaded.
#pragma once
#include "render/zk_resource.h"

struct IDirect3DBaseTexture9;

class CTexture : public zk_resource_named
{
public:
    struct Flags
    {
        u32 bLoaded : 1;
        u32 bUser : 1;
        u32 seqCycles : 1;
        u32 MemoryUsage : 28; // bytes
    };
    Flags flags = {0, 0, 0, 0};
    IDirect3DBaseTexture9* pSurface = nullptr;
    float m_material = 1.f;
    shared_str m_bumpmap;

    CTexture() = default;
    // Unloads and leaves the manager's texture map.
    virtual ~CTexture();

    // Takes the bump name and material from the texture descriptions.
    void Preload();
    // Loads the surface.
    void Load();
    // Drops the surface.
    void Unload();
    // Holds surf (one reference) in place of the current surface.
    void surface_set(IDirect3DBaseTexture9* surf);
};
