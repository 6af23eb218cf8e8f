// The base of every drawable model, and the bases the renderer module fills.
//
// A visual is read from a model file (visual/OGF_Format.h). The engine reads
// what all models share: the header (type, bounds, level shader) and the
// shader and texture names; the renderer module derives the concrete visuals,
// creates them and calls Load. Copies that objects use are made by the
// renderer (visual_instance + Copy); the copy constructors only copy members
// and add a reference to each counted handle.
#pragma once
#include "core/zkMath.h"
#include "render/Shader.h"
#include "visual/OGF_Format.h"

class IReader;
class CKinematics;
class CKinematicsAnimated;
class IParticleCustom;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

class IRender_Visual
{
public:
    u32 m_type;              // model kind from the header (the renderer's type number)
    Fsphere m_boundingSphere;
    Fbox m_boundingBox;      // empty (min +max float, max -max float) at construction
    u32 m_renderMarks[4];    // the renderer's bookkeeping; copied, never read by the engine
    ref_shader m_shader;

    IRender_Visual();
    IRender_Visual(const IRender_Visual&) = default;
    IRender_Visual& operator=(const IRender_Visual&) = default;

    // 1. Draws the visual; only the renderer module calls it and gives the float its meaning.
    virtual void Render(float) {}
    // 2. Reads the header and the shader and texture names; the flags are passed on, never read.
    virtual void Load(const char* name, IReader* data, u32 flags);
    // 3. Frees what a loaded model shares with its copies; nothing here.
    virtual void Release() {}
    // 4. Takes type, shader, bounds and render marks of another visual.
    virtual void Copy(IRender_Visual* from);
    // 5. An object starts using this instance; nothing here.
    virtual void Spawn() {}
    // 6. The object stops using it; nothing here.
    virtual void Depart() {}
    // 7. The visual as a skeleton, or null.
    virtual CKinematics* dcast_PKinematics() { return nullptr; }
    // 8. The visual as an animated skeleton, or null.
    virtual CKinematicsAnimated* dcast_PKinematicsAnimated() { return nullptr; }
    // 9. The visual as a particle system, or null.
    virtual IParticleCustom* dcast_ParticleCustom() { return nullptr; }
    // 10. Releases the shader.
    virtual ~IRender_Visual();
};

// Geometry of a renderer mesh: the renderer fills everything but the handle's release.
class IRender_Mesh
{
public:
    ref_geom m_geometry;
    IDirect3DVertexBuffer9* m_vertexBuffer;
    u32 m_vertexBase; // the renderer's
    u32 m_vertexCount;
    IDirect3DIndexBuffer9* m_indexBuffer;
    u32 m_indexBase; // the renderer's
    u32 m_indexCount;
    u32 m_primitiveCount;

    // Null geometry and buffers.
    IRender_Mesh();
    IRender_Mesh(const IRender_Mesh&) = delete;
    IRender_Mesh& operator=(const IRender_Mesh&) = delete;
    // Releases the vertex buffer and the index buffer (when present), then the geometry.
    virtual ~IRender_Mesh();
};

// A particle system visual; the renderer and game modules give the reserved positions their meaning.
class IParticleCustom : public IRender_Visual
{
public:
    ref_geom m_geometry;

    IParticleCustom() = default;
    IParticleCustom(const IParticleCustom&) = default;
    IParticleCustom& operator=(const IParticleCustom&) = default;
    // Releases the geometry, then the shader.
    ~IParticleCustom() override;

    IParticleCustom* dcast_ParticleCustom() override { return this; }
    // 11 to 18. Reserved for the modules.
    virtual void reserved_11() = 0;
    virtual void reserved_12() = 0;
    virtual void reserved_13() = 0;
    virtual void reserved_14() = 0;
    virtual void reserved_15() = 0;
    virtual void reserved_16() = 0;
    virtual void reserved_17() = 0;
    virtual void reserved_18() = 0;
    // 19. Seconds the system lasts; below 0 when it loops.
    virtual float GetTimeLimit() = 0;
    // 20. True when GetTimeLimit is below 0.
    virtual BOOL IsLooped() { return GetTimeLimit() < 0.f; }
    // 21. Reserved for the modules.
    virtual void reserved_21() = 0;
};

// Records of the renderer's progressive meshes; the engine only constructs and assigns them.
struct FSlideWindow
{
    u32 m_offset;
    u32 m_counts;
};

struct FSlideWindowItem
{
    u32 m_windowsOffset; // zeroed by the constructor
    u32 m_windowCount;   // zeroed by the constructor
    u32 m_renderer[4];   // the renderer's
    FSlideWindowItem() : m_windowsOffset(0), m_windowCount(0) {}
};
