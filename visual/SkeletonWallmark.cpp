// Wallmarks on skeletons and picking of one bone's faces.
//
// A wallmark is found by the ray that hit the model: the bone boxes cull the
// bones, the skinned children pick the nearest face among the bones left, and
// every face near the contact point is copied into the wallmark in bind pose
// with its bones and weights, so that the decal follows the bones when it is
// drawn. Wallmarks live 30 seconds; the renderer gets the visible ones once
// per frame and asks for their skinned vertices.
#include "visual/SkeletonCustom.h"

#include "kernel/Device.h"
#include "platform/core/zkMisc.h"
#include "visual/Render.h"
#include "visual/SkeletonX.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
// 1/30: a wallmark's age in seconds times this is its share of its life.
constexpr float kWallmarkLifeScale = 0.033333335f;
// A new wallmark replaces an older one of the same shader this close (per axis).
constexpr float kWallmarkReplaceTolerance = 0.02f;

// The bones a wallmark may meet: visible and not ignored by collision.
bool WallmarkBone(CKinematics& k, u16 id)
{
    if (id >= MAX_BONE_COUNT || !(k.m_visibleBones & (u64(1) << id))) return false;
    return !(k.LL_GetData(id).m_shape.flags & BoneShape::sfNoPickable);
}

// The current model-space place of a bind-pose point skinned by one or two bones.
void SkinPoint(Fvector3& out, const Fvector3& bind, const CBoneInstance* bones, u16 b0, u16 b1, float w)
{
    if (b0 == b1) {
        bones[b0].m_skinTransform.transform_tiny(out, bind);
        return;
    }
    Fvector3 p0, p1;
    bones[b0].m_skinTransform.transform_tiny(p0, bind);
    bones[b1].m_skinTransform.transform_tiny(p1, bind);
    out.set(p0.x * (1.f - w) + p1.x * w, p0.y * (1.f - w) + p1.y * w, p0.z * (1.f - w) + p1.z * w);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The wallmark record

CSkeletonWallmark::CSkeletonWallmark(CKinematics* parent, const Fmatrix* xform, ref_shader shader,
                                     const Fvector3& contact, float timeStart)
    : m_parent(parent), m_xformPtr(xform), m_shader(shader), m_contactPoint(contact), m_timeStart(timeStart)
{
    dwReference = 0;
    m_localBounds.set(contact, 0.f);
    m_worldBounds.set(contact, 0.f);
}

CSkeletonWallmark::~CSkeletonWallmark() {}

bool CSkeletonWallmark::Similar(const ref_shader& shader, const Fvector3& point, float tolerance) const
{
    if (m_shader != shader) return false;
    return std::abs(m_contactPoint.x - point.x) < tolerance && std::abs(m_contactPoint.y - point.y) < tolerance &&
           std::abs(m_contactPoint.z - point.z) < tolerance;
}

// ---------------------------------------------------------------------------------------------
// Geometry helpers

bool RayIntersectsObb(const Fvector3& start, const Fobb& box, const Fvector3& dir)
{
    const Fvector3* axis[3] = {&box.m_rotate.i, &box.m_rotate.j, &box.m_rotate.k};
    const float half[3] = {box.m_halfsize.x, box.m_halfsize.y, box.m_halfsize.z};
    Fvector3 offset;
    offset.sub(start, box.m_translate);

    float offsetOn[3], dirOn[3], dirAbs[3];
    for (int a = 0; a < 3; ++a) {
        offsetOn[a] = offset.dot(*axis[a]);
        dirOn[a] = dir.dot(*axis[a]);
        dirAbs[a] = std::abs(dirOn[a]);
        // Outside this slab and not heading back into it.
        if (std::abs(offsetOn[a]) > half[a] && offsetOn[a] * dirOn[a] >= 0.f) return false;
    }
    Fvector3 w;
    w.crossproduct(dir, offset);
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        if (std::abs(w.dot(*axis[i])) > half[j] * dirAbs[k] + half[k] * dirAbs[j]) return false;
    }
    return true;
}

bool SphereIntersectsObb(const Fsphere& sphere, const Fobb& box)
{
    Fvector3 offset;
    offset.sub(sphere.P, box.m_translate);
    const Fvector3* axis[3] = {&box.m_rotate.i, &box.m_rotate.j, &box.m_rotate.k};
    const float half[3] = {box.m_halfsize.x, box.m_halfsize.y, box.m_halfsize.z};
    float distSq = 0.f;
    for (int a = 0; a < 3; ++a) {
        const float outside = std::abs(offset.dot(*axis[a])) - half[a];
        if (outside > 0.f) distSq += outside * outside;
    }
    return distSq <= sphere.R * sphere.R;
}

void BuildWallmarkProjection(Fmatrix& projection, const Fvector3& contact, const Fvector3& normal, const Fvector3& dir,
                             float size)
{
    Fvector3 d;
    d.sub(normal, dir).normalize_safe();
    Fvector3 up;
    if (std::abs(d.y) > 0.99f)
        up.set(1, 0, 0);
    else
        up.set(0, 1, 0);
    Fvector3 eye;
    eye.sub(contact, d);
    // The view looks along d; SetViewFromDirection makes up orthogonal to it (d x (up x d)).
    projection.SetViewFromDirection(eye, d, up);

    const float scale = 1.f / (0.9f * size);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            projection.m[r][c] *= scale;

    // A random turn within +-20 degrees about the view axis, so that repeated marks differ.
    const float a = float(Random.Next()) * 2.1305939e-5f - 0.34906587f;
    const float ca = std::cos(a), sa = std::sin(a);
    for (int r = 0; r < 4; ++r) {
        const float x = projection.m[r][0], y = projection.m[r][1];
        projection.m[r][0] = x * ca - y * sa;
        projection.m[r][1] = y * ca + x * sa;
    }
}

// ---------------------------------------------------------------------------------------------
// The skeleton's wallmarks

void CKinematics::AddWallmark(const Fmatrix* xform, const Fvector3& start, const Fvector3& dir, ref_shader shader,
                              float size)
{
    if (!m_boneData || !m_boneInstances) return;

    Fmatrix toModel;
    toModel.InvertAffine(*xform);
    Fvector3 s, d;
    toModel.transform_tiny(s, start);
    toModel.transform_dir(d, dir);

    const u16 boneCount = LL_BoneCount();
    // Model-space boxes of the bones that may take the mark (only the first 64 can be visible).
    Fobb boxes[MAX_BONE_COUNT];
    bool usable[MAX_BONE_COUNT] = {};
    float range = FLT_MAX;
    Fvector3 normal;
    normal.set(0, 0, 0);
    bool hit = false;
    for (u16 id = 0; id < boneCount && id < MAX_BONE_COUNT; ++id) {
        if (!WallmarkBone(*this, id)) continue;
        usable[id] = true;
        boxes[id].Transform(LL_GetData(id).m_obb, LL_GetTransform(id));
        if (!RayIntersectsObb(s, boxes[id], d)) continue;
        for (u32 c = 0; c < m_children.size(); ++c) {
            CSkeletonX* child = LL_GetChild(c);
            if (child && child->PickBone(normal, range, s, d, id)) hit = true;
        }
    }
    if (!hit) return;

    Fvector3 contact;
    contact.mad(s, d, range);

    Fsphere reach;
    reach.set(contact, size);
    u16 touched[MAX_BONE_COUNT];
    u32 touchedCount = 0;
    for (u16 id = 0; id < boneCount && id < MAX_BONE_COUNT; ++id)
        if (usable[id] && SphereIntersectsObb(reach, boxes[id])) touched[touchedCount++] = id;

    for (size_t i = 0; i < m_wallmarks.size(); ++i) {
        if (!m_wallmarks[i]->Similar(shader, contact, kWallmarkReplaceTolerance)) continue;
        m_wallmarks[i] = m_wallmarks.back();
        m_wallmarks.pop_back();
        break;
    }

    ref_wallmark wm(NewObject<CSkeletonWallmark>(this, xform, shader, contact, Device.m_timeGlobal));
    wm->m_localBounds.set(contact, size * 2.f);
    xform->transform_tiny(wm->m_worldBounds.P, contact);
    wm->m_worldBounds.R = wm->m_localBounds.R;

    Fmatrix projection;
    BuildWallmarkProjection(projection, contact, normal, d, size);

    for (u32 c = 0; c < m_children.size(); ++c) {
        CSkeletonX* child = LL_GetChild(c);
        if (!child) continue;
        for (u32 b = 0; b < touchedCount; ++b)
            child->FillVertices(projection, *wm, normal, size, touched[b]);
    }
    m_wallmarks.push_back(wm);
}

void CKinematics::CalculateWallmarks()
{
    if (m_wallmarks.empty() || m_wallmarksFrame == Device.m_frame) return;
    m_wallmarksFrame = Device.m_frame;

    const float now = Device.m_timeGlobal;
    bool anyExpired = false;
    for (ref_wallmark& wm : m_wallmarks) {
        const float age = now - wm->TimeStart();
        if (age * kWallmarkLifeScale < 1.f) {
            if (::Render->m_viewFrustum.testSphere_dirty(wm->m_worldBounds.P, wm->m_worldBounds.R))
                ::Render->skeleton_wallmark_add(wm);
        } else {
            anyExpired = true;
        }
    }
    if (!anyExpired) return;
    m_wallmarks.erase(
        std::remove_if(m_wallmarks.begin(), m_wallmarks.end(),
                       [now](const ref_wallmark& wm) { return !((now - wm->TimeStart()) * kWallmarkLifeScale < 1.f); }),
        m_wallmarks.end());
}

void CKinematics::RenderWallmark(ref_wallmark wm, FVF::LIT*& vertices)
{
    if (!wm || !m_boneData || !m_boneInstances) return;
    const Fmatrix& xform = *wm->m_xformPtr;

    const float life = (Device.m_timeGlobal - wm->TimeStart()) * kWallmarkLifeScale * 255.f;
    // Clamped as a float first: a huge age must not overflow the conversion.
    const u32 alpha = life <= 0.f ? 0u : life >= 255.f ? 255u : u32(life);
    const u32 color = (alpha << 24) | 0x808080;

    for (const WallmarkFace& f : wm->m_faces) {
        for (int k = 0; k < 3; ++k) {
            Fvector3 p;
            SkinPoint(p, f.vert[k], m_boneInstances, f.bone_id[k][0], f.bone_id[k][1], f.weight[k]);
            Fvector3 world;
            xform.transform_tiny(world, p);
            vertices->set(world, color, f.uv[k].x, f.uv[k].y);
            ++vertices;
        }
    }
    xform.transform_tiny(wm->m_worldBounds.P, wm->m_localBounds.P);
    wm = nullptr;
}

void CKinematics::ClearWallmarks()
{
    m_wallmarks.clear();
}

// ---------------------------------------------------------------------------------------------
// Picking

bool CKinematics::PickBone(const Fmatrix& xform, Fvector3& normal, float& range, const Fvector3& start,
                           const Fvector3& dir, u16 bone)
{
    Fmatrix toModel;
    toModel.InvertAffine(xform);
    Fvector3 s, d;
    toModel.transform_tiny(s, start);
    toModel.transform_dir(d, dir);
    for (u32 c = 0; c < m_children.size(); ++c) {
        CSkeletonX* child = LL_GetChild(c);
        // The first child that hits answers, even when a later one holds a nearer face.
        if (child && child->PickBone(normal, range, s, d, bone)) {
            xform.transform_dir(normal);
            return true;
        }
    }
    return false;
}
