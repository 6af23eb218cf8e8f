// The skinned-mesh part of a skeleton: a mix-in that the renderer module
// combines with its mesh visuals to make the children of a CKinematics.
//
// Loading reads the bind-pose vertices and chooses how the mesh is skinned:
// by one bone (the whole mesh moves with it), by the vertex shader with one or
// two weights (bone matrices uploaded as constants), or in software through
// PSGP into the dynamic vertex stream when the bones do not fit the shader's
// registers. Software data is docked in the shared-memory container by CRC,
// so every copy and every identical model shares one block. Picking and
// wallmark-face collection work on one bone's face list, with the bones'
// current skinning matrices.
#pragma once
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "platform/core/zkMisc.h"
#include "render/Shader.h"

class CKinematics;
class CSkeletonWallmark;
class IReader;
struct SEnumVerticesCallback;

// A vertex bound to one bone (file vertex type 0x12071980).
struct vertBoned1W
{
    Fvector3 P; // bind-pose position, model space
    Fvector3 N; // normal
    Fvector3 T; // tangent
    Fvector3 B; // binormal
    float u, v; // texture coordinates
    u32 matrix; // bone id (low 16 bits)
};
static_assert(sizeof(vertBoned1W) == 60, "file layout of a one-weight vertex");

// A vertex blended between two bones (file vertex type 0x240E3300).
struct vertBoned2W
{
    u16 matrix0; // bone id 0, weighing 1 - w
    u16 matrix1; // bone id 1, weighing w
    Fvector3 P;  // bind-pose position, model space
    Fvector3 N;  // normal
    Fvector3 T;  // tangent
    Fvector3 B;  // binormal
    float w;     // weight of bone 1
    float u, v;  // texture coordinates
};
static_assert(sizeof(vertBoned2W) == 64, "file layout of a two-weight vertex");

// A skinned vertex as the software skinning routines write it.
struct vertRender
{
    Fvector3 P; // position, model space
    Fvector3 N; // normal
    float u, v; // texture coordinates
};
static_assert(sizeof(vertRender) == 32, "a skinned vertex is 32 bytes");

// The vertex types of a skinned mesh's vertex chunk.
constexpr u32 OGF_VERTEXFORMAT_FVF_1L = 0x12071980; // vertBoned1W
constexpr u32 OGF_VERTEXFORMAT_FVF_2L = 0x240E3300; // vertBoned2W

class CSkeletonX
{
public:
    enum : u16 {
        SkinModeSoftware = 0,   // PSGP into the dynamic stream
        SkinModeSingleBone = 1, // the bone's matrix as world transform
        SkinModeHardware1W = 2, // vertex shader, one weight
        SkinModeHardware2W = 3, // vertex shader, two weights
    };

    CKinematics* m_parent;
    ref_smem<vertBoned1W> m_vertices1W; // software skinning only
    ref_smem<vertBoned2W> m_vertices2W; // software skinning only
    ref_smem<u16> m_bonesUsed;          // ascending, unique; kept when two or more
    u16 m_renderMode;
    u16 m_childIndex; // among the skeleton's children at load; 0xFFFF until AfterLoad
    u16 m_singleBone; // single-bone mode
    u32 m_boneCount;  // hardware modes: matrices sent (largest used id + 1)
    u32 m_cacheDiscard; // software mode: where the last skinned copy lies in the dynamic stream
    u32 m_cacheVertexCount;
    u32 m_cacheVertexOffset;

    CSkeletonX();
    CSkeletonX(const CSkeletonX&) = default;
    CSkeletonX& operator=(const CSkeletonX&) = default;
    virtual ~CSkeletonX();

    // 1 to 8. The renderer module's.
    virtual void reserved_1() = 0;
    virtual void reserved_2() = 0;
    virtual void reserved_3() = 0;
    virtual void reserved_4() = 0;
    virtual void reserved_5() = 0;
    virtual void reserved_6() = 0;
    virtual void reserved_7() = 0;
    virtual void reserved_8() = 0;
    // The owning skeleton.
    virtual void SetParent(CKinematics* parent) { m_parent = parent; }
    // The renderer's override calls this body: the parent, the child index and the check of the vertices' bone ids.
    virtual void AfterLoad(CKinematics* parent, u16 childIndex) = 0;
    // Every vertex the bone moves, to the callback.
    virtual void EnumBoneVertices(SEnumVerticesCallback& callback, u16 bone) = 0;
    // The nearest face of the bone the model-space ray hits (range in: largest, out: the hit's).
    virtual BOOL PickBone(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir, u16 bone) = 0;
    // Adds the bone's faces near the wallmark's contact point to the wallmark.
    virtual void FillVertices(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                              float size, u16 bone) = 0;

    // Reads the vertex chunk and chooses the skinning mode (and the renderer's m_skinning); the vertex count out.
    void _Load(const char* name, IReader* data, u32& vertexCount);
    // Parent null; shares the vertex and bone handles; copies mode, child index and the mode's fields.
    void _Copy(CSkeletonX* from);
    // Draws the mesh in its mode.
    void _Render(ref_geom& geometry, u32 vertexCount, u32 firstIndex, u32 primitiveCount);
    // Skins into the dynamic stream when needed, then draws.
    void _Render_soft(ref_geom& geometry, u32 vertexCount, u32 firstIndex, u32 primitiveCount);
    // Single bone: that bone visible; otherwise any used bone visible.
    BOOL has_visible_bones();

    // The nearest hit among the faces (indices of three vertices per face), above range 0 and below range.
    BOOL _PickBoneSoft1W(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir, u16* indices,
                         zk_vector<u16>& faces);
    BOOL _PickBoneSoft2W(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir, u16* indices,
                         zk_vector<u16>& faces);
    // The faces turned like the hit face and within size of the contact point, to the wallmark.
    void _FillVerticesSoft1W(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                             float size, u16* indices, zk_vector<u16>& faces);
    void _FillVerticesSoft2W(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                             float size, u16* indices, zk_vector<u16>& faces);
};

// The exact squared distance from a point to a triangle.
float PointTriangleDistanceSq(const Fvector3& point, const Fvector3 triangle[3]);
