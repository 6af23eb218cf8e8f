// A skinned mesh of the renderer stand-ins.
#include "modules/render_common/SkinnedMeshVisual.h"

#include <algorithm>
#include <cstring>

#include "kernel/Device.h"
#include "kernel/PSGP.h"
#include "modules/render_common/MeshData.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkMisc.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9mesh.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "visual/Render.h"
#include "visual/SkeletonCustom.h"

namespace zk_render {
namespace {

// The layout software skinning writes (vertRender).
constexpr u32 kSkinnedFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// Faces are numbered in 16 bits in the bones' face lists.
constexpr u32 kMaxFaces = 0x10000;

// Sets the renderer's skinning option back to none when the mesh's shader is made, or loading failed.
class CSkinningOption
{
public:
    CSkinningOption() = default;
    ~CSkinningOption()
    {
        // -1 is the option's value for no skinning; left set, it would reach the shaders of meshes
        // loaded later.
        if (Render) Render->m_skinning = -1;
    }
    CSkinningOption(const CSkinningOption&) = delete;
    CSkinningOption& operator=(const CSkinningOption&) = delete;
};

} // namespace

CSkinnedMeshVisual::CSkinnedMeshVisual()
{
    m_vertexBase = m_vertexCount = 0;
    m_indexBase = m_indexCount = m_primitiveCount = 0;
}

void CSkinnedMeshVisual::Load(const char* name, IReader* data, u32 flags)
{
    // Kept because AfterLoad runs later and names the mesh when it finds a bad bone.
    m_name = name;
    {
        // The option must outlive IRender_Visual::Load, which makes the shader, and be reset
        // before anything else loads; the braces set that span.
        CSkinningOption option;
        u32 vertexCount = 0;
        _Load(name, data, vertexCount);
        IRender_Visual::Load(name, data, flags);
    }
    SVertexChunk vertices;
    ReadSkinnedVertices(name, data, vertices);
    m_vertexType = vertices.format;
    const u32 bytes = u32(vertices.bytes.size());
    // Picking and wallmarks read the bind pose in every mode.
    if (m_vertexType == OGF_VERTEXFORMAT_FVF_1L && !m_vertices1W && vertices.count)
        m_vertices1W.create(crc32(vertices.bytes.data(), bytes), vertices.count,
                            reinterpret_cast<const vertBoned1W*>(vertices.bytes.data()));
    // The two formats exclude each other, so at most one of the arrays is filled here, and neither
    // when the mesh has no vertices.
    if (m_vertexType == OGF_VERTEXFORMAT_FVF_2L && !m_vertices2W && vertices.count)
        m_vertices2W.create(crc32(vertices.bytes.data(), bytes), vertices.count,
                            reinterpret_cast<const vertBoned2W*>(vertices.bytes.data()));

    zk_vector<u16> indices;
    ReadIndices(name, data, vertices.count, indices);
    // Face numbers 0 to 65535 fit the u16 that AfterLoad casts them to. 65536 faces still pass;
    // with 65537 the last one would wrap to 0 and be listed as the first face.
    if (indices.size() / 3 > kMaxFaces)
        FATAL("Invalid visual: skinned mesh '%s' has %u faces, more than %u", name, u32(indices.size() / 3), kMaxFaces);
    // An empty list leaves m_indices null, which the picking, wallmark and vertex enumeration
    // methods test for.
    if (!indices.empty())
        m_indices.create(crc32(indices.data(), indices.size() * 2), u32(indices.size()), indices.data());

    const bool software = m_renderMode == SkinModeSoftware;
    // Software skinning passes zero vertex bytes, since its vertices reach the device through the
    // dynamic stream; the indices are passed in every mode.
    CreateMeshBuffers(name, *this, vertices.bytes.data(), software ? 0 : bytes, indices);
    m_vertexCount = vertices.count;
    m_indexCount = u32(indices.size());
    m_primitiveCount = m_indexCount / 3;
    // Software mode gets its geometry from SoftwareGeometry at draw time, because the stream's
    // buffer can change. Without device resources m_geometry stays null and Render draws nothing.
    if (!software && m_vertexBuffer && m_indexBuffer && Device.m_resources) {
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        const D3DVERTEXELEMENT9* layout = SkinnedDeclaration(m_vertexType);
        u32 n = 0;
        // Copies up to and including the end marker, whose Stream is 0xFF: for two elements and
        // the marker, three entries. The loop tests the entry just copied, then steps n.
        do
            decl[n] = layout[n];
        while (layout[n++].Stream != 0xFF);
        m_geometry.create(decl, m_vertexBuffer, m_indexBuffer);
    }
}

bool CSkinnedMeshVisual::SoftwareGeometry()
{
    IDirect3DVertexBuffer9* stream = RCache.vertex_stream.Buffer();
    if (!stream || !m_indexBuffer || !Device.m_resources) return false;
    // The geometry is reused from frame to frame and made anew only on the first draw or when the
    // stream has a different buffer than the one it was built on.
    if (!m_geometry || m_geometry->vb != stream) m_geometry.create(kSkinnedFVF, stream, m_indexBuffer);
    return bool(m_geometry);
}

void CSkinnedMeshVisual::Render(float)
{
    // The loaded model has no bone instances and is never drawn.
    if (!m_primitiveCount || !m_parent || !m_parent->m_boneInstances) return;
    if (m_renderMode == SkinModeSoftware) {
        // Without the CPU pipeline's routines nothing can skin the vertices.
        if (!(m_vertices1W ? PSGP.skin1W != nullptr : PSGP.skin2W != nullptr)) return;
        if (!SoftwareGeometry()) return;
    } else if (!m_geometry)
        return;
    RCache.set_Shader(m_shader);
    // One bone moves the whole mesh through the world transform: the next visual gets the object's again.
    const Fmatrix world = RCache.get_xform_world();
    _Render(m_geometry, m_vertexCount, 0, m_primitiveCount);
    if (m_renderMode == SkinModeSingleBone) RCache.set_xform_world(world);
}

void CSkinnedMeshVisual::Copy(IRender_Visual* from)
{
    IRender_Visual::Copy(from);
    CSkinnedMeshVisual* mesh = dynamic_cast<CSkinnedMeshVisual*>(from);
    if (!mesh)
        FATAL("Invalid visual: a skinned mesh can't be copied from a visual of kind %u", from ? from->m_type : 0u);
    _Copy(mesh);
    ShareMeshBuffers(*this, *mesh);
    m_indices = mesh->m_indices;
    m_vertexType = mesh->m_vertexType;
    m_name = mesh->m_name;
}

void CSkinnedMeshVisual::AfterLoad(CKinematics* parent, u16 childIndex)
{
    // Every vertex's bones must be the skeleton's before any face list is indexed by them.
    const u32 bones = parent->LL_BoneCount();
    // Valid bones run from 0 to bones - 1: with 40 bones, 39 passes and 40 is fatal.
    auto check = [&](u32 bone) {
        if (bone >= bones)
            FATAL("Invalid visual: skinned mesh '%s' uses bone %u, but its skeleton has %u bones", m_name.c_str(), bone,
                  bones);
    };
    // Only the low 16 bits of a one-bone vertex's matrix are taken as the bone, here and in the
    // other methods that compare it.
    for (u32 v = 0; v < m_vertices1W.size(); ++v)
        check(m_vertices1W[v].matrix & 0xFFFF);
    for (u32 v = 0; v < m_vertices2W.size(); ++v) {
        check(m_vertices2W[v].matrix0);
        check(m_vertices2W[v].matrix1);
    }
    CSkeletonX::AfterLoad(parent, childIndex);
    // For a loaded mesh without indices this is null, but then faces is 0 and it is never read.
    const u16* indices = m_indices.get();
    const u32 faces = m_indexCount / 3;
    for (u32 f = 0; f < faces; ++f) {
        // The face's bones, each once.
        u32 used[6];
        u32 n = 0;
        // Six slots hold the worst case, three corners with two bones each. Corners on bones
        // (3,5), (5,3) and (3,7) leave 3, 5, 7, so the face is appended once to each of three
        // bones.
        auto use = [&used, &n](u32 bone) {
            for (u32 i = 0; i < n; ++i)
                if (used[i] == bone) return;
            if (n < 6) used[n++] = bone;
        };
        for (u32 k = 0; k < 3; ++k) {
            const u16 v = indices[3 * f + k];
            if (m_vertices1W && v < m_vertices1W.size())
                use(m_vertices1W[v].matrix & 0xFFFF);
            else if (m_vertices2W && v < m_vertices2W.size()) {
                // Both bones are listed whatever the weight; EnumBoneVertices filters by weight
                // later.
                use(m_vertices2W[v].matrix0);
                use(m_vertices2W[v].matrix1);
            }
        }
        for (u32 i = 0; i < n; ++i)
            parent->LL_GetData(u16(used[i])).AppendFace(childIndex, u16(f));
    }
}

zk_vector<u16>* CSkinnedMeshVisual::BoneFaces(u16 bone) const
{
    if (!m_parent || bone >= m_parent->LL_BoneCount()) return nullptr;
    CBoneData& data = m_parent->LL_GetData(bone);
    if (m_childIndex >= data.m_childFaces.size()) return nullptr;
    // Points into the parent's bone data, which the skeleton's copies share: callers must not free
    // it.
    return &data.m_childFaces[m_childIndex];
}

void CSkinnedMeshVisual::EnumBoneVertices(SEnumVerticesCallback& callback, u16 bone)
{
    zk_vector<u16>* faces = BoneFaces(bone);
    if (!faces || !m_indices) return;
    const u16* indices = m_indices.get();
    zk_vector<u16> moved;
    for (u16 f : *faces)
        for (u32 k = 0; k < 3; ++k) {
            const u32 i = 3u * f + k;
            // Face lists live in the bone data, outside this mesh, so an entry beyond its indices
            // is skipped.
            if (i >= m_indexCount) continue;
            const u16 v = indices[i];
            if (m_vertices1W && v < m_vertices1W.size()) {
                if ((m_vertices1W[v].matrix & 0xFFFF) == bone) moved.push_back(v);
            } else if (m_vertices2W && v < m_vertices2W.size()) {
                const vertBoned2W& w = m_vertices2W[v];
                // w is the share of matrix1, and matrix0 has the rest. At 0.25 both bones move the
                // vertex, at 0 only matrix0 does, and at 1 only matrix1 does.
                if ((w.matrix0 == bone && w.w < 1.f) || (w.matrix1 == bone && w.w > 0.f)) moved.push_back(v);
            }
        }
    // Neighbouring faces share vertices, and unique drops only adjacent repeats, so the sort must
    // come first: 7, 2, 7 becomes 2, 7, 7 and then 2, 7. The callback thus gets vertices in
    // ascending order.
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    for (u16 v : moved)
        callback(m_vertices1W ? m_vertices1W[v].P : m_vertices2W[v].P);
}

BOOL CSkinnedMeshVisual::PickBone(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir, u16 bone)
{
    zk_vector<u16>* faces = BoneFaces(bone);
    // A non-null list means BoneFaces has found m_parent set, so it can be read here. A skeleton
    // without bone instances has no pose to test the ray against.
    if (!faces || faces->empty() || !m_indices || !m_parent->m_boneInstances) return FALSE;
    if (m_vertices1W) return _PickBoneSoft1W(normal, range, start, dir, m_indices.get(), *faces);
    if (m_vertices2W) return _PickBoneSoft2W(normal, range, start, dir, m_indices.get(), *faces);
    return FALSE;
}

void CSkinnedMeshVisual::FillVertices(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                                      float size, u16 bone)
{
    // The same conditions as in PickBone, but a failed one simply leaves the wallmark without
    // faces from this mesh.
    zk_vector<u16>* faces = BoneFaces(bone);
    if (!faces || faces->empty() || !m_indices || !m_parent->m_boneInstances) return;
    if (m_vertices1W)
        _FillVerticesSoft1W(projection, wallmark, normal, size, m_indices.get(), *faces);
    else if (m_vertices2W)
        _FillVerticesSoft2W(projection, wallmark, normal, size, m_indices.get(), *faces);
}

} // namespace zk_render
