// The collision space's geometry helpers. So far only the ray/triangle test
// that the skinned meshes' picking and the static ray cache share: one exact
// routine, so that a face a pick reports is the face a later query finds.
#pragma once
#include "core/zkMath.h"

// Intersects the ray (start, dir) with the triangle (Moller-Trumbore, epsilon 1e-5).
// With cull, a back-facing triangle (its normal (c1 - c0) x (c2 - c0) not against dir)
// or one parallel to the ray is missed; without cull only a parallel one is.
// On a hit gives the barycentric u and v of the hit point (weights of corners 1 and 2)
// and the range t along dir, which may be negative: the caller checks it against its range.
BOOL RayTriangleIntersect(const Fvector3 triangle[3], const Fvector3& start, const Fvector3& dir, float& u, float& v,
                          float& range, bool cull);
