// The collision space's geometry helpers.
#include "world/zk_area.h"

namespace {
// Below this determinant the ray runs (nearly) in the triangle's plane, or, when culling, faces its back.
constexpr float kParallelEpsilon = 1e-5f;
} // namespace

BOOL RayTriangleIntersect(const Fvector3 triangle[3], const Fvector3& start, const Fvector3& dir, float& u, float& v,
                          float& range, bool cull)
{
    Fvector3 edge1, edge2, pvec, tvec, qvec;
    edge1.sub(triangle[1], triangle[0]);
    edge2.sub(triangle[2], triangle[0]);
    pvec.crossproduct(dir, edge2);
    const float det = edge1.dot(pvec);
    tvec.sub(start, triangle[0]);
    if (cull) {
        // Compared in determinant units; the division waits until the hit is certain.
        if (det < kParallelEpsilon) return FALSE;
        const float du = tvec.dot(pvec);
        if (du < 0.f || du > det) return FALSE;
        qvec.crossproduct(tvec, edge1);
        const float dv = dir.dot(qvec);
        if (dv < 0.f || du + dv > det) return FALSE;
        const float inv = 1.f / det;
        range = edge2.dot(qvec) * inv;
        u = du * inv;
        v = dv * inv;
        return TRUE;
    }
    if (det > -kParallelEpsilon && det < kParallelEpsilon) return FALSE;
    const float inv = 1.f / det;
    const float bu = tvec.dot(pvec) * inv;
    if (bu < 0.f || bu > 1.f) return FALSE;
    qvec.crossproduct(tvec, edge1);
    const float bv = dir.dot(qvec) * inv;
    if (bv < 0.f || bu + bv > 1.f) return FALSE;
    range = edge2.dot(qvec) * inv;
    u = bu;
    v = bv;
    return TRUE;
}
