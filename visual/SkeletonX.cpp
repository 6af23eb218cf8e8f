// The skinned mesh: loading of the bind-pose vertices, the choice of the
// skinning mode, drawing in each mode, and the software picking and
// wallmark-face collection on one bone.
#include "visual/SkeletonX.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "kernel/PSGP.h"
#include "kernel/Stats.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "platform/core/zkTimer.h"
#include "render/R_Backend.h"
#include "visual/OGF_Format.h"
#include "visual/Render.h"
#include "visual/SkeletonCustom.h"
#include "world/zk_area.h"

namespace {

// Vertex-shader registers the skinning shaders keep for their own constants; the bones get the rest.
constexpr int kReservedShaderRegisters = 22;
// Each bone takes three float4 registers: the first three columns of its skinning matrix.
constexpr u32 kRegistersPerBone = 3;
// The constant caches hold this many float4 registers per stage.
constexpr u32 kCacheRegisters = 256;
// Faces turned away from the hit face by more than this get no wallmark.
constexpr float kFacingEpsilon = 1e-5f;

// The name of the bone-matrix array in the skinning vertex shaders.
const shared_str& BonesArrayName()
{
    static const shared_str name("sbones_array");
    return name;
}

// The largest bone id vertex-shader skinning can address with the device's registers; -1 when none fits.
// Signed: a device with fewer registers than the shaders keep addresses no bone at all.
int HardwareBoneLimit()
{
    const int registers = int(HW.m_caps.m_vsConstants);
    if (registers < kReservedShaderRegisters) return -1;
    return (registers - kReservedShaderRegisters) / int(kRegistersPerBone);
}

// Where the bind-pose point lies now, moved by one bone.
inline void SkinPoint(Fvector3& out, const Fvector3& bind, const Fmatrix& skin)
{
    skin.transform_tiny(out, bind);
}

// Where the bind-pose point lies now, blended between two bones by the weight of the second.
inline void SkinPoint(Fvector3& out, const Fvector3& bind, const Fmatrix& skin0, const Fmatrix& skin1, float w)
{
    Fvector3 p0, p1;
    skin0.transform_tiny(p0, bind);
    skin1.transform_tiny(p1, bind);
    out.set(p0.x * (1.f - w) + p1.x * w, p0.y * (1.f - w) + p1.y * w, p0.z * (1.f - w) + p1.z * w);
}

// The face normal (b - a) x (c - b), unit when it is long enough to be made so.
inline void FaceNormal(Fvector3& n, const Fvector3& a, const Fvector3& b, const Fvector3& c)
{
    Fvector3 ab, bc;
    ab.sub(b, a);
    bc.sub(c, b);
    n.crossproduct(ab, bc);
    n.normalize_safe();
}

// One corner of a face as the picking and wallmark code see it.
struct SkinnedCorner
{
    u16 bones[2];
    float weight; // of the second bone
    Fvector3 bind;
    Fvector3 now;
};

// Reads corner k of face f into c from one-weight vertices; false when the face names a vertex the mesh lacks.
bool ReadCorner(SkinnedCorner& c, const vertBoned1W* vertices, u32 vertexCount, const u16* indices, u32 f, u32 k,
                CKinematics& parent)
{
    const u32 index = indices[3 * f + k];
    if (index >= vertexCount) return false;
    const vertBoned1W& v = vertices[index];
    const u16 bone = u16(v.matrix);
    c.bones[0] = c.bones[1] = bone;
    c.weight = 0.f;
    c.bind = v.P;
    SkinPoint(c.now, v.P, parent.LL_GetTransform_R(bone));
    return true;
}

// The same from two-weight vertices.
bool ReadCorner(SkinnedCorner& c, const vertBoned2W* vertices, u32 vertexCount, const u16* indices, u32 f, u32 k,
                CKinematics& parent)
{
    const u32 index = indices[3 * f + k];
    if (index >= vertexCount) return false;
    const vertBoned2W& v = vertices[index];
    c.bones[0] = v.matrix0;
    c.bones[1] = v.matrix1;
    c.weight = v.w;
    c.bind = v.P;
    SkinPoint(c.now, v.P, parent.LL_GetTransform_R(v.matrix0), parent.LL_GetTransform_R(v.matrix1), v.w);
    return true;
}

// The nearest front-facing face of the list the ray hits at a range above 0 and below range.
template <class Vertex>
BOOL PickFaces(const Vertex* vertices, u32 vertexCount, CKinematics* parent, Fvector3& normal, float& range,
               const Fvector3& start, const Fvector3& dir, const u16* indices, const zk_vector<u16>& faces)
{
    // Without kept vertices (the mesh is skinned by the shader) or a skeleton there is nothing to test.
    if (!vertices || !parent || !indices) return FALSE;
    BOOL hit = FALSE;
    for (const u16 f : faces) {
        SkinnedCorner c[3];
        if (!ReadCorner(c[0], vertices, vertexCount, indices, f, 0, *parent) ||
            !ReadCorner(c[1], vertices, vertexCount, indices, f, 1, *parent) ||
            !ReadCorner(c[2], vertices, vertexCount, indices, f, 2, *parent))
            continue;
        const Fvector3 tri[3] = {c[0].now, c[1].now, c[2].now};
        float u, v, t;
        if (!RayTriangleIntersect(tri, start, dir, u, v, t, true)) continue;
        // A face behind the ray's start is no hit, whatever range the caller allows.
        if (t <= 0.f || t >= range) continue;
        range = t;
        FaceNormal(normal, tri[0], tri[1], tri[2]);
        hit = TRUE;
    }
    return hit;
}

// Adds the faces of the list turned like the hit face and within size of the contact point to the wallmark.
template <class Vertex>
void FillFaces(const Vertex* vertices, u32 vertexCount, CKinematics* parent, const Fmatrix& projection,
               CSkeletonWallmark& wallmark, const Fvector3& normal, float size, const u16* indices,
               const zk_vector<u16>& faces)
{
    if (!vertices || !parent || !indices) return;
    const Fvector3& contact = wallmark.ContactPoint();
    const float sizeSq = size * size;
    for (const u16 f : faces) {
        SkinnedCorner c[3];
        if (!ReadCorner(c[0], vertices, vertexCount, indices, f, 0, *parent) ||
            !ReadCorner(c[1], vertices, vertexCount, indices, f, 1, *parent) ||
            !ReadCorner(c[2], vertices, vertexCount, indices, f, 2, *parent))
            continue;
        Fvector3 n;
        FaceNormal(n, c[0].now, c[1].now, c[2].now);
        if (n.dot(normal) < kFacingEpsilon) continue;
        u32 closeCorners = 0;
        for (const SkinnedCorner& k : c)
            if (k.now.distance_to_sqr(contact) <= sizeSq) ++closeCorners;
        if (closeCorners == 0) {
            const Fvector3 tri[3] = {c[0].now, c[1].now, c[2].now};
            if (!(PointTriangleDistanceSq(contact, tri) < sizeSq)) continue;
        }
        WallmarkFace face;
        for (u32 k = 0; k < 3; ++k) {
            Fvector3 p;
            projection.transform_tiny(p, c[k].now);
            face.vert[k] = c[k].bind;
            face.uv[k].set((p.x + 1.f) * 0.5f, (1.f - p.y) * 0.5f);
            face.bone_id[k][0] = c[k].bones[0];
            face.bone_id[k][1] = c[k].bones[1];
            face.weight[k] = c[k].weight;
        }
        wallmark.m_faces.push_back(face);
    }
}

// The closest point of segment [a, b] to p, as a squared distance.
float PointSegmentDistanceSq(const Fvector3& p, const Fvector3& a, const Fvector3& b)
{
    Fvector3 ab, ap;
    ab.sub(b, a);
    ap.sub(p, a);
    const float len = ab.dot(ab);
    float t = len > 0.f ? ap.dot(ab) / len : 0.f;
    t = std::clamp(t, 0.f, 1.f);
    const Fvector3 q = {a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t};
    return p.distance_to_sqr(q);
}

// Writes the skinning matrices of bones 0 to boneCount - 1 as three registers each from register first.
void UploadBones(R_constant_array& registers, u32 first, CKinematics& parent, u32 boneCount)
{
    // Only bones whose three registers all lie in the stage's cache are written: an array placed so that the
    // last bones would pass the cache's end gets no half-written bone and nothing beyond it.
    const u32 fit = first < kCacheRegisters ? (kCacheRegisters - first) / kRegistersPerBone : 0u;
    const u32 count = std::min(boneCount, fit);
    for (u32 i = 0; i < count; ++i) {
        const Fmatrix& M = parent.LL_GetTransform_R(u16(i));
        const u32 r = first + kRegistersPerBone * i;
        // Column by column, each with its translation element last.
        registers.set_vector(r + 0, M._11, M._21, M._31, M._41);
        registers.set_vector(r + 1, M._12, M._22, M._32, M._42);
        registers.set_vector(r + 2, M._13, M._23, M._33, M._43);
    }
}

// The nearest of the three edges.
float DegenerateDistanceSq(const Fvector3& p, const Fvector3& a, const Fvector3& b, const Fvector3& c)
{
    return std::min(
        {PointSegmentDistanceSq(p, a, b), PointSegmentDistanceSq(p, b, c), PointSegmentDistanceSq(p, c, a)});
}

} // namespace

float PointTriangleDistanceSq(const Fvector3& point, const Fvector3 triangle[3])
{
    const Fvector3& a = triangle[0];
    const Fvector3& b = triangle[1];
    const Fvector3& c = triangle[2];
    Fvector3 ab, ac, ap;
    ab.sub(b, a);
    ac.sub(c, a);
    ap.sub(point, a);
    Fvector3 n;
    n.crossproduct(ab, ac);
    // A triangle with no area (corners repeated or in a line) has no regions: the nearest of its edges.
    if (!(n.square_magnitude() > 0.f)) return DegenerateDistanceSq(point, a, b, c);

    // Corner regions and edge regions first: the closest point is found without the plane when it lies outside.
    const float d1 = ab.dot(ap);
    const float d2 = ac.dot(ap);
    if (d1 <= 0.f && d2 <= 0.f) return point.distance_to_sqr(a);

    Fvector3 bp;
    bp.sub(point, b);
    const float d3 = ab.dot(bp);
    const float d4 = ac.dot(bp);
    if (d3 >= 0.f && d4 <= d3) return point.distance_to_sqr(b);

    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f) {
        const float v = d1 - d3 > 0.f ? d1 / (d1 - d3) : 0.f; // 0 only when a and b coincide
        const Fvector3 q = {a.x + ab.x * v, a.y + ab.y * v, a.z + ab.z * v};
        return point.distance_to_sqr(q);
    }

    Fvector3 cp;
    cp.sub(point, c);
    const float d5 = ab.dot(cp);
    const float d6 = ac.dot(cp);
    if (d6 >= 0.f && d5 <= d6) return point.distance_to_sqr(c);

    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f) {
        const float w = d2 - d6 > 0.f ? d2 / (d2 - d6) : 0.f;
        const Fvector3 q = {a.x + ac.x * w, a.y + ac.y * w, a.z + ac.z * w};
        return point.distance_to_sqr(q);
    }

    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f) {
        const float span = (d4 - d3) + (d5 - d6);
        const float w = span > 0.f ? (d4 - d3) / span : 0.f;
        const Fvector3 q = {b.x + (c.x - b.x) * w, b.y + (c.y - b.y) * w, b.z + (c.z - b.z) * w};
        return point.distance_to_sqr(q);
    }

    const float sum = va + vb + vc;
    if (!(sum > 0.f)) return DegenerateDistanceSq(point, a, b, c); // lost to rounding on a sliver
    const float denom = 1.f / sum;
    const float v = vb * denom;
    const float w = vc * denom;
    const Fvector3 q = {a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w};
    return point.distance_to_sqr(q);
}

CSkeletonX::CSkeletonX()
    : m_parent(nullptr), m_renderMode(SkinModeSoftware), m_childIndex(0xFFFF), m_singleBone(0), m_boneCount(0),
      m_cacheDiscard(0), m_cacheVertexCount(0), m_cacheVertexOffset(0)
{
}

CSkeletonX::~CSkeletonX()
{
    m_vertices1W.destroy();
    m_vertices2W.destroy();
    m_bonesUsed.destroy();
}

void CSkeletonX::_Load(const char* name, IReader* data, u32& vertexCount)
{
    BonesArrayName();
    const char* model = name ? name : "";

    // The site's own assertion, so that the chunk is looked up even once the assertion is ignored.
    const u32 chunkSize = data->find_chunk(OGF_VERTICES);
    ZK_ASSERT_SITE(chunkSize != 0, Debug.fail("data->find_chunk(OGF_VERTICES)", __FILE__, __LINE__, __PRETTY_FUNCTION__,
                                              zk_ignore_always));
    if (chunkSize < 8) FATAL("Skinned model '%s' has no vertex chunk (or one too short for its counts)", model);

    const int limit = HardwareBoneLimit();
    const u32 type = data->r_u32();
    const u32 count = data->r_u32();
    vertexCount = count;
    m_renderMode = SkinModeSoftware;
    Render->m_skinning = -1;

    u32 stride = 0;
    if (type == OGF_VERTEXFORMAT_FVF_1L)
        stride = sizeof(vertBoned1W);
    else if (type == OGF_VERTEXFORMAT_FVF_2L)
        stride = sizeof(vertBoned2W);
    else
        FATAL("Invalid vertex type in skinned model '%s'", model);
    // Every vertex is read straight from the chunk: its count must fit the chunk's bytes.
    if (u64(count) * stride > u64(chunkSize - 8))
        FATAL("Skinned model '%s': %u vertices of %u bytes do not fit its %u-byte vertex chunk", model, count, stride,
              chunkSize);

    const u8* bytes = static_cast<const u8*>(data->pointer());
    const u32 byteCount = count * stride;
    // The used ids as a set over the whole 16-bit range: one pass over the vertices, then ascending order for free.
    std::bitset<65536> seen;
    u32 largest = 0;
    auto useBone = [&](u16 bone) {
        seen.set(bone);
        if (bone > largest) largest = bone;
    };
    zk_vector<u16> used;
    auto collect = [&]() {
        if (seen.none()) return;
        for (u32 id = 0; id <= largest; ++id)
            if (seen.test(id)) used.push_back(u16(id));
    };

    if (type == OGF_VERTEXFORMAT_FVF_1L) {
        for (u32 i = 0; i < count; ++i) {
            vertBoned1W v;
            std::memcpy(&v, bytes + size_t(i) * stride, sizeof(v));
            useBone(u16(v.matrix));
        }
        collect();
        if (used.size() == 1) {
            m_renderMode = SkinModeSingleBone;
            m_singleBone = used[0];
            Render->m_skinning = 0;
        } else if (int(largest) > limit) {
            m_vertices1W.create(crc32(bytes, byteCount), count, reinterpret_cast<const vertBoned1W*>(bytes));
        } else {
            m_renderMode = SkinModeHardware1W;
            m_boneCount = largest + 1;
            Render->m_skinning = 1;
        }
    } else {
        for (u32 i = 0; i < count; ++i) {
            vertBoned2W v;
            std::memcpy(&v, bytes + size_t(i) * stride, sizeof(v));
            useBone(v.matrix0);
            useBone(v.matrix1);
        }
        collect();
        if (int(largest) > limit) {
            m_vertices2W.create(crc32(bytes, byteCount), count, reinterpret_cast<const vertBoned2W*>(bytes));
        } else {
            m_renderMode = SkinModeHardware2W;
            m_boneCount = largest + 1;
            Render->m_skinning = 2;
        }
    }

    // A single-bone mesh answers visibility by m_singleBone. Every other mesh keeps its list, even a two-weight
    // mesh whose vertices all use one bone: without it that mesh would count as having no visible bone.
    if (m_renderMode != SkinModeSingleBone && !used.empty())
        m_bonesUsed.create(crc32(used.data(), u32(used.size() * sizeof(u16))), u32(used.size()), used.data());
}

void CSkeletonX::_Copy(CSkeletonX* from)
{
    m_parent = nullptr;
    m_vertices1W = from->m_vertices1W;
    m_vertices2W = from->m_vertices2W;
    m_bonesUsed = from->m_bonesUsed;
    m_renderMode = from->m_renderMode;
    m_childIndex = from->m_childIndex;
    m_singleBone = from->m_singleBone;
    m_boneCount = from->m_boneCount;
    m_cacheDiscard = from->m_cacheDiscard;
    m_cacheVertexCount = from->m_cacheVertexCount;
    m_cacheVertexOffset = from->m_cacheVertexOffset;
}

void CSkeletonX::AfterLoad(CKinematics* parent, u16 childIndex)
{
    SetParent(parent);
    m_childIndex = childIndex;
    // Drawing, picking and skinning index the parent's bones by the vertices' ids without a check: a mesh
    // naming a bone the skeleton lacks is refused here, once, before anything uses it.
    const u32 boneCount = parent ? parent->LL_BoneCount() : 0;
    u32 largest = 0;
    bool any = false;
    if (m_renderMode == SkinModeSingleBone) {
        largest = m_singleBone;
        any = true;
    } else if (m_bonesUsed.size()) {
        largest = m_bonesUsed[m_bonesUsed.size() - 1];
        any = true;
    }
    if (any && largest >= boneCount)
        FATAL("Skinned mesh %u of a skeleton uses bone %u, but the skeleton has %u bones", u32(childIndex), largest,
              boneCount);
}

BOOL CSkeletonX::has_visible_bones()
{
    if (!m_parent) return FALSE;
    const u64 mask = m_parent->LL_GetBonesVisible();
    auto visible = [mask](u16 bone) { return bone < 64 && ((mask >> bone) & 1u); };
    if (m_renderMode == SkinModeSingleBone) return visible(m_singleBone) ? TRUE : FALSE;
    const u16* bones = m_bonesUsed.get();
    for (u32 i = 0, n = m_bonesUsed.size(); i < n; ++i)
        if (visible(bones[i])) return TRUE;
    return FALSE;
}

void CSkeletonX::_Render(ref_geom& geometry, u32 vertexCount, u32 firstIndex, u32 primitiveCount)
{
    if (m_renderMode > SkinModeHardware2W) return;
    RCache.stats.s_dynamic.vertices += vertexCount;
    RCache.stats.s_dynamic.draws++;

    switch (m_renderMode) {
    case SkinModeSoftware:
        _Render_soft(geometry, vertexCount, firstIndex, primitiveCount);
        RCache.stats.s_dynamic_sw.vertices += vertexCount;
        RCache.stats.s_dynamic_sw.draws++;
        break;
    case SkinModeSingleBone: {
        Fmatrix W;
        W.mul_43(m_parent->LL_GetTransform_R(m_singleBone), RCache.get_xform_world());
        RCache.set_xform_world(W);
        RCache.set_Geometry(geometry);
        RCache.Render(D3DPT_TRIANGLELIST, 0, 0, vertexCount, firstIndex, primitiveCount);
        RCache.stats.s_dynamic_inst.vertices += vertexCount;
        RCache.stats.s_dynamic_inst.draws++;
        break;
    }
    default: {
        const ref_constant array = RCache.get_c(BonesArrayName());
        if (array) {
            const R_constant& C = *array;
            if (C.destination & RC_dest_vertex)
                UploadBones(RCache.get_ConstantCache_Vertex(), C.vs.index, *m_parent, m_boneCount);
            if (C.destination & RC_dest_pixel)
                UploadBones(RCache.get_ConstantCache_Pixel(), C.ps.index, *m_parent, m_boneCount);
        }
        RCache.set_Geometry(geometry);
        RCache.Render(D3DPT_TRIANGLELIST, 0, 0, vertexCount, firstIndex, primitiveCount);
        if (m_renderMode == SkinModeHardware1W) {
            RCache.stats.s_dynamic_1B.vertices += vertexCount;
            RCache.stats.s_dynamic_1B.draws++;
        } else {
            RCache.stats.s_dynamic_2B.vertices += vertexCount;
            RCache.stats.s_dynamic_2B.draws++;
        }
        break;
    }
    }
}

void CSkeletonX::_Render_soft(ref_geom& geometry, u32 vertexCount, u32 firstIndex, u32 primitiveCount)
{
    _VertexStream& stream = RCache.vertex_stream;
    if (stream.DiscardID() != m_cacheDiscard || vertexCount >= m_cacheVertexCount) {
        const u32 stride = geometry->vb_stride;
        u32 offset = 0;
        void* dst = stream.Lock(vertexCount, stride, offset);
        // A stream that cannot be locked draws nothing this time; the cache keeps the older copy.
        if (!dst) return;
        m_cacheDiscard = stream.DiscardID();
        m_cacheVertexCount = vertexCount;
        m_cacheVertexOffset = offset;

        CStatTimer* timer =
            (g_bEnableStatGather && Device.Statistic) ? &Device.Statistic->m_renderDumpSkinning : nullptr;
        if (timer) timer->Begin();
        // Only the vertices the mesh holds are skinned: a larger count from the caller gets the rest zeroed.
        vertRender* out = static_cast<vertRender*>(dst);
        CBoneInstance* bones = &m_parent->LL_GetBoneInstance(0);
        u32 held = 0;
        if (m_vertices1W) {
            held = std::min(vertexCount, m_vertices1W.size());
            if (held) PSGP.skin1W(out, m_vertices1W.get(), held, bones);
        } else if (m_vertices2W) {
            held = std::min(vertexCount, m_vertices2W.size());
            if (held) PSGP.skin2W(out, m_vertices2W.get(), held, bones);
        }
        if (held < vertexCount) std::memset(out + held, 0, size_t(vertexCount - held) * sizeof(vertRender));
        if (timer) timer->End();
        stream.Unlock(vertexCount, stride);
    }
    RCache.set_Geometry(geometry);
    RCache.Render(D3DPT_TRIANGLELIST, m_cacheVertexOffset, 0, vertexCount, firstIndex, primitiveCount);
}

BOOL CSkeletonX::_PickBoneSoft1W(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir,
                                 u16* indices, zk_vector<u16>& faces)
{
    return PickFaces(m_vertices1W.get(), m_vertices1W.size(), m_parent, normal, range, start, dir, indices, faces);
}

BOOL CSkeletonX::_PickBoneSoft2W(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir,
                                 u16* indices, zk_vector<u16>& faces)
{
    return PickFaces(m_vertices2W.get(), m_vertices2W.size(), m_parent, normal, range, start, dir, indices, faces);
}

void CSkeletonX::_FillVerticesSoft1W(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                                     float size, u16* indices, zk_vector<u16>& faces)
{
    FillFaces(m_vertices1W.get(), m_vertices1W.size(), m_parent, projection, wallmark, normal, size, indices, faces);
}

void CSkeletonX::_FillVerticesSoft2W(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal,
                                     float size, u16* indices, zk_vector<u16>& faces)
{
    FillFaces(m_vertices2W.get(), m_vertices2W.size(), m_parent, projection, wallmark, normal, size, indices, faces);
}
