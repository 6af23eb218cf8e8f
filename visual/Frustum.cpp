// The convex culling volume: construction and tests.
#include "visual/Frustum.h"

#include <cmath>
#include <cstring>

// Builds convex culling volumes and tests spheres, boxes and polygons against them. The Create
// methods empty the frustum, then store planes through _add, which also picks each plane's row in
// this table. The plane test for boxes reads that row to find the two corners that decide it: a
// normal with only y negative selects row 2, whose first half 3, 1, 5 is max x, min y, max z.
// Polygons are clipped by one plane after another.
const u32 frustum_aabb_remap[8][6] = {
    {3, 4, 5, 0, 1, 2}, {3, 4, 2, 0, 1, 5}, {3, 1, 5, 0, 4, 2}, {3, 1, 2, 0, 4, 5},
    {0, 4, 5, 3, 1, 2}, {0, 4, 2, 3, 1, 5}, {0, 1, 5, 3, 4, 2}, {0, 1, 2, 3, 4, 5},
};

bool SafeNormalize(Fvector3& v)
{
    const float sq = v.square_magnitude();
    if (sq > 1.1920929e-5f) {
        v.mul(1.f / std::sqrt(sq));
        return true;
    }
    // Squares of tiny components can underflow, so the vector is first divided by its largest one.
    // (3e-30, 4e-30, 0) gives k = 1, c[0] = 0.75, sum = 1.5625, h = 0.8 and ends as (0.6, 0.8, 0).
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    int k;
    if (ay > ax && ay >= az)
        k = 1;
    else if (ax >= ay && ax >= az)
        k = 0;
    else
        k = 2;
    float c[3] = {v.x, v.y, v.z};
    if (c[0] == 0.f && c[1] == 0.f && c[2] == 0.f) {
        v.set(0.f, 1.f, 0.f);
        return false;
    }
    const float s = 1.f / std::fabs(c[k]);
    float sum = 1.f;
    for (int i = 0; i < 3; ++i)
        if (i != k) {
            c[i] *= s;
            sum += c[i] * c[i];
        }
    const float h = 1.f / std::sqrt(sum);
    for (int i = 0; i < 3; ++i)
        if (i != k) c[i] *= h;
    c[k] = std::signbit(c[k]) ? -h : h;
    v.set(c[0], c[1], c[2]);
    return true;
}

namespace {
// n.p + d for the corner of the box picked by three indices of a remap row.
inline float CornerDistance(const Fplane& p, const float* box, const u32* idx)
{
    return p.n.x * box[idx[0]] + p.n.y * box[idx[1]] + p.n.z * box[idx[2]] + p.d;
}

// Plane -(c3 + sign * ck) of a matrix column k, not yet normalised.
Fplane ColumnPlane(const Fmatrix& m, int k, float sign)
{
    // Inside means w + sign * coordinate k >= 0, with w from column 3. The minus turns that into
    // n.p + d <= 0, so the normal points outward as the tests expect.
    Fplane p;
    p.n.set(-(m.m[0][3] + sign * m.m[0][k]), -(m.m[1][3] + sign * m.m[1][k]), -(m.m[2][3] + sign * m.m[2][k]));
    p.d = -(m.m[3][3] + sign * m.m[3][k]);
    return p;
}

void NormalisePlane(Fplane& p)
{
    // Scaling d with n keeps the plane in place and makes classify a true distance, comparable
    // with a radius: (0, 0, 2), -6 becomes (0, 0, 1), -3. The normal must not have zero length.
    const float inv = 1.f / p.n.magnitude();
    p.n.mul(inv);
    p.d *= inv;
}

// The plane through three points as _add(p0, p1, p2) makes it.
Fplane PlaneFromPoints(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2)
{
    Fvector3 a, b;
    a.sub(p0, p1);
    b.sub(p0, p2);
    Fplane p;
    p.n.crossproduct(a, b);
    SafeNormalize(p.n);
    p.d = -p.n.dot(p0);
    return p;
}
} // namespace

void CFrustum::_add(const Fplane& plane)
{
    if (m_planeCount >= FRUSTUM_MAXPLANES || m_planeCount < 0) return;
    fplane& dst = m_planes[m_planeCount++];
    dst.n = plane.n;
    dst.d = plane.d;
    // Must follow the copy of the normal, whose signs it reads.
    dst.CacheAabbRemap();
}

void CFrustum::_add(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2)
{
    _add(PlaneFromPoints(p0, p1, p2));
}

EFC_Visible CFrustum::AABB_OverlapPlane(const fplane& plane, const float* box) const
{
    const u32* row = frustum_aabb_remap[plane.aabbRemapRow & 7];
    // With n (1, 0, 0) and d -5, a box from x 6 to 8 has its near corner at 1: outside. From 2 to
    // 4 the far corner gives -1: inside. From 4 to 6 it is partial.
    if (CornerDistance(plane, box, row + 3) > 0.f) return fcvNone;
    if (CornerDistance(plane, box, row) <= 0.f) return fcvFully;
    return fcvPartial;
}

// The mask must hold no bits beyond the planes in use: such a bit is never cleared, so fcvFully
// could not result. A mask of 0 gives fcvFully with no plane tested.
EFC_Visible CFrustum::testSphere(const Fvector3& c, float r, u32& mask) const
{
    u32 bit = 1;
    for (int i = 0; i < m_planeCount; ++i, bit <<= 1) {
        if (!(mask & bit)) continue;
        const float d = m_planes[i].classify(c);
        if (d > r) {
            mask = 0;
            return fcvNone;
        }
        // With r = 2, a d of -3 clears the bit, while -1 or 1 keeps it.
        if (r <= std::fabs(d)) mask &= ~bit;
    }
    return mask ? fcvPartial : fcvFully;
}

BOOL CFrustum::testSphere_dirty(const Fvector3& c, float r) const
{
    for (int i = m_planeCount - 1; i >= 0; --i)
        if (m_planes[i].classify(c) > r) return FALSE;
    return TRUE;
}

EFC_Visible CFrustum::testSAABB(const Fvector3& c, float r, const float* box, u32& mask) const
{
    u32 bit = 1;
    for (int i = 0; i < m_planeCount; ++i, bit <<= 1) {
        if (!(mask & bit)) continue;
        const fplane& p = m_planes[i];
        const float d = p.classify(c);
        if (d > r) {
            mask = 0;
            return fcvNone;
        }
        if (r <= std::fabs(d)) {
            mask &= ~bit;
            continue;
        }
        // Only a sphere straddling the plane pays for the box test, which may still reject or
        // clear the bit.
        const EFC_Visible v = AABB_OverlapPlane(p, box);
        if (v == fcvNone) {
            mask = 0;
            return fcvNone;
        }
        if (v == fcvFully) mask &= ~bit;
    }
    return mask ? fcvPartial : fcvFully;
}

// FALSE means only that some point is outside, not that the polygon misses the volume; no points
// give TRUE.
BOOL CFrustum::testPolyInside_dirty(const Fvector3* points, int count) const
{
    for (int i = 0; i < m_planeCount; ++i)
        for (int k = 0; k < count; ++k)
            if (m_planes[i].classify(points[k]) > 0.f) return FALSE;
    return TRUE;
}

BOOL CFrustum::testPolyInside(sPoly& poly) const
{
    sPoly work;
    return ClipPoly(poly, work) != nullptr;
}

BOOL CFrustum::testPolyInside(const Fvector3* points, int count) const
{
    sPoly src, dst;
    const int n = count < 0 ? 0 : (count > FRUSTUM_P_COUNT ? FRUSTUM_P_COUNT : count);
    for (int i = 0; i < n; ++i)
        src.push_back(points[i]);
    return ClipPoly(src, dst) != nullptr;
}

// Each pass reads s, writes d and swaps them, so the result lies in src after an even number of
// planes and in dst after an odd one. The two must be different polygons. Without planes src comes
// back even with fewer than three points.
CFrustum::sPoly* CFrustum::ClipPoly(sPoly& src, sPoly& dst) const
{
    sPoly* s = &src;
    sPoly* d = &dst;
    float dist[FRUSTUM_P_COUNT];
    for (int p = 0; p < m_planeCount; ++p) {
        const fplane& plane = m_planes[p];
        d->clear();
        const u32 n = s->size();
        for (u32 i = 0; i < n; ++i)
            dist[i] = plane.classify((*s)[i]);
        // The loop closes on the first point by index; appending it would overflow a full polygon.
        for (u32 i = 0; i < n; ++i) {
            const u32 j = i + 1 < n ? i + 1 : 0;
            const Fvector3& a = (*s)[i];
            const Fvector3& b = (*s)[j];
            if (std::fabs(a.x - b.x) < 1e-7f && std::fabs(a.y - b.y) < 1e-7f && std::fabs(a.z - b.z) < 1e-7f) continue;
            // The sign bit decides, so +0 counts as outside; such a point returns as the crossing
            // when a neighbour is inside.
            const bool aIn = std::signbit(dist[i]);
            const bool bIn = std::signbit(dist[j]);
            bool cross = false;
            if (aIn) {
                if (!d->full()) d->push_back(a);
                cross = !bIn;
            } else {
                cross = bIn;
            }
            if (!cross) continue;
            Fvector3 dir;
            dir.sub(b, a);
            const float denom = plane.n.dot(dir);
            if (denom == 0.f) continue;
            if (d->full()) continue;
            Fvector3 hit;
            // From distance -1 to 3, denom is 4 and the hit lies 0.25 of the way from a to b.
            hit.mad(a, dir, -dist[i] / denom);
            d->push_back(hit);
        }
        if (d->size() < 3) return nullptr;
        sPoly* t = s;
        s = d;
        d = t;
    }
    return s;
}

void CFrustum::CreateFromPoints(const Fvector3* points, int count, const Fvector3& eye)
{
    _clear();
    if (count <= 0) return;
    for (int i = 0; i + 1 < count; ++i)
        _add(eye, points[i], points[i + 1]);
    _add(eye, points[count - 1], points[0]);
}

void CFrustum::CreateFromPlanes(const Fplane* planes, int count)
{
    _clear();
    for (int i = 0; i < count && i < FRUSTUM_MAXPLANES; ++i) {
        Fplane p = planes[i];
        NormalisePlane(p);
        _add(p);
    }
}

void CFrustum::CreateFromMatrix(const Fmatrix& m, u32 mask)
{
    _clear();
    struct Selected
    {
        u32 bit;
        int column;
        float sign;
    };
    // Table order is storage order, and test masks follow storage: mask 0x30 makes far plane 0 and
    // near plane 1.
    static const Selected order[] = {
        {0x01, 0, 1.f}, {0x02, 0, -1.f}, {0x04, 1, -1.f}, {0x08, 1, 1.f}, {0x20, 2, -1.f}, {0x10, 2, 1.f},
    };
    for (const Selected& s : order) {
        if (!(mask & s.bit)) continue;
        Fplane p = ColumnPlane(m, s.column, s.sign);
        NormalisePlane(p);
        _add(p);
    }
}

void CFrustum::CreateFromPortal(sPoly* portal, const Fvector3&, const Fvector3& eye, const Fmatrix& m)
{
    sPoly& poly = *portal;
    if (poly.size() < 3) {
        _clear();
        return;
    }
    Fplane plane = PlaneFromPoints(poly[0], poly[1], poly[2]);
    // Reducing seven or more corners to four keeps the total at 8 planes at most (6 edges, portal,
    // far), below the limit of 12. The rectangle has its own corner order, hence the new plane.
    if (poly.size() >= 7) {
        SimplifyPoly_AABB(portal, plane);
        plane = PlaneFromPoints(poly[0], poly[1], poly[2]);
    }
    plane.d = -plane.n.dot(poly[0]);
    // The eye must end up outside the portal's plane, so that the volume starts beyond the portal.
    // Reversing the caller's polygon flips the portal's normal and the side planes together, since
    // both follow the winding.
    if (plane.classify(eye) < 0.f) {
        const u32 n = poly.size();
        for (u32 i = 0; i < n / 2; ++i) {
            const Fvector3 t = poly[i];
            poly[i] = poly[n - 1 - i];
            poly[n - 1 - i] = t;
        }
        plane = PlaneFromPoints(poly[0], poly[1], poly[2]);
    }
    CreateFromPoints(poly.begin(), int(poly.size()), eye);
    _add(plane);
    Fplane far = ColumnPlane(m, 2, -1.f);
    NormalisePlane(far);
    _add(far);
}

void CFrustum::SimplifyPoly_AABB(sPoly* poly, const Fplane& plane) const
{
    sPoly& p = *poly;
    if (p.size() == 0) return;
    Fvector3 up;
    // An up vector parallel to the normal would leave the camera basis undefined.
    if (std::fabs(plane.n.y) > 0.99f)
        up.set(1.f, 0.f, 0.f);
    else
        up.set(0.f, 1.f, 0.f);
    Fmatrix view, inverse;
    // With p[0] as origin and the normal as view direction, the points have local z near 0, so
    // corners built at z 0 map back into the polygon's plane.
    view.build_camera_dir(p[0], plane.n, up);
    inverse.InvertAffine(view);
    float minX = flt_max, minY = flt_max, maxX = -flt_max, maxY = -flt_max;
    for (u32 i = 0; i < p.size(); ++i) {
        Fvector3 t;
        view.transform_tiny(t, p[i]);
        minX = _min(minX, t.x);
        minY = _min(minY, t.y);
        maxX = _max(maxX, t.x);
        maxY = _max(maxY, t.y);
    }
    const float corners[4][2] = {{minX, minY}, {minX, maxY}, {maxX, maxY}, {maxX, minY}};
    p.clear();
    for (const auto& c : corners) {
        Fvector3 local, world;
        local.set(c[0], c[1], 0.f);
        inverse.transform_tiny(world, local);
        p.push_back(world);
    }
}

void CFrustum::CreateOccluder(const Fvector3* points, int count, const Fvector3& eye, const CFrustum& clipper)
{
    _clear();
    if (count < 3) return;
    bool marked[FRUSTUM_P_COUNT] = {};
    const int n = count > FRUSTUM_P_COUNT ? FRUSTUM_P_COUNT : count;
    for (int p = 0; p < clipper.m_planeCount; ++p) {
        const fplane& plane = clipper.m_planes[p];
        for (int k = 0; k < n; ++k) {
            const Fvector3& a = points[k];
            const Fvector3& b = points[k + 1 < n ? k + 1 : 0];
            // An edge lying along a clipper plane gets no side plane, which saves one of the 12
            // slots.
            if (std::fabs(plane.classify(a)) < 0.001f && std::fabs(plane.classify(b)) < 0.001f) marked[k] = true;
        }
    }
    // Added first, so it has a slot even when the edges fill the frustum. Normals follow the order
    // of the points; nothing is turned towards the eye here.
    _add(points[0], points[1], points[2]);
    for (int k = 0; k < n; ++k)
        if (!marked[k]) _add(eye, points[k], points[k + 1 < n ? k + 1 : 0]);
}

BOOL CFrustum::CreateFromClipPoly(const Fvector3* points, int count, const Fvector3& eye, const CFrustum& clipper)
{
    sPoly src, dst;
    const int n = count < 0 ? 0 : (count > FRUSTUM_P_COUNT ? FRUSTUM_P_COUNT : count);
    for (int i = 0; i < n; ++i)
        src.push_back(points[i]);
    sPoly* clipped = clipper.ClipPoly(src, dst);
    // Leaves this frustum's previous planes in place.
    if (!clipped) return FALSE;
    CreateFromPoints(clipped->begin(), int(clipped->size()), eye);
    return TRUE;
}
