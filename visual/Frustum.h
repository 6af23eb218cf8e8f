// The convex culling volume: at most twelve planes whose normals point out of
// the volume (a point p is outside a plane when n.p + d > 0).
//
// A frustum is built from a view-projection matrix, from a portal polygon and
// an eye, from an occluder polygon, from a polygon clipped by another frustum,
// or from given planes. It then classifies spheres, boxes and polygons. Tests
// that take a plane mask (bit i = plane i) support hierarchical culling: a
// parent fully inside a plane clears that bit, so its children skip the plane.
// Each stored plane caches which box corners are farthest along and against
// its normal, so a box costs two dot products per plane instead of eight.
// The box test is defined here so that callers inline it: it takes four planes
// at a time and decides every plane without a branch (a culling walk's
// outcomes are unpredictable, and a mispredicted branch per plane costs more
// than the arithmetic).
//
// The volume is a plain value: no constructor, copied member by member. The
// bounds (12 planes, 48 polygon points) are limits: a plane added to a full
// frustum is dropped (the volume only grows, so culling stays conservative)
// and clipping never writes past a polygon buffer.
#pragma once
#include "core/svector.h"
#include "core/zkMath.h"

#include <emmintrin.h>

// Result of a frustum test.
enum EFC_Visible {
    fcvNone = 0,    // outside
    fcvPartial = 1, // partly inside
    fcvFully = 2,   // fully inside
};

// Box-corner indices per plane row: columns 0..2 pick the corner farthest along the
// normal, columns 3..5 the one farthest against it; a box is (min x, y, z, max x, y, z).
extern const u32 frustum_aabb_remap[8][6];

// Plane bound of a frustum and point bound of its polygons.
constexpr int FRUSTUM_MAXPLANES = 12;
constexpr int FRUSTUM_P_COUNT = 48;

// Sets v to unit length; near-zero vectors are made unit along their dominant axis, a
// zero vector becomes (0, 1, 0) and false is returned.
bool SafeNormalize(Fvector3& v);

// The box test loads a plane's n and d as four packed floats.
static_assert(sizeof(Fplane) == 4 * sizeof(float), "a plane is n.x, n.y, n.z, d");

class CFrustum
{
public:
    // A plane with the row of frustum_aabb_remap that its normal's signs select.
    struct fplane : public Fplane
    {
        u32 aabbRemapRow;

        // Sets the row: 4 for negative x, + 2 for negative y, + 1 for negative z (sign bits, so -0 counts).
        void CacheAabbRemap()
        {
            aabbRemapRow =
                (std::signbit(n.x) ? 4u : 0u) | (std::signbit(n.y) ? 2u : 0u) | (std::signbit(n.z) ? 1u : 0u);
        }
    };

    typedef svector<Fvector3, FRUSTUM_P_COUNT> sPoly;

    fplane m_planes[FRUSTUM_MAXPLANES]; // only the first m_planeCount are valid
    s32 m_planeCount;

    // Removes every plane.
    void _clear() { m_planeCount = 0; }
    // Appends a copy of the plane (not normalised); dropped when the frustum is full.
    void _add(const Fplane& plane);
    // Appends the plane through three points, normal (p0 - p1) x (p0 - p2) made unit.
    void _add(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2);
    // Mask with one bit per plane in use.
    u32 getMask() const { return (1u << m_planeCount) - 1u; }

    // The box (six floats) against one plane: outside, partly or fully inside.
    EFC_Visible AABB_OverlapPlane(const fplane& plane, const float* box) const;
    // Sphere against the masked planes; clears the bits of planes the sphere is wholly inside.
    EFC_Visible testSphere(const Fvector3& centre, float radius, u32& mask) const;
    // False when the sphere lies wholly outside one plane; needs no mask.
    BOOL testSphere_dirty(const Fvector3& centre, float radius) const;
    // Box (six floats) against the masked planes; clears the bits of planes the box is inside.
    EFC_Visible testAABB(const float* box, u32& mask) const;
    // Sphere per masked plane, refined by its box where the sphere straddles the plane.
    EFC_Visible testSAABB(const Fvector3& centre, float radius, const float* box, u32& mask) const;
    // True when every point lies on the inner side of every plane.
    BOOL testPolyInside_dirty(const Fvector3* points, int count) const;
    // True when clipping leaves a polygon; the caller's polygon is overwritten.
    BOOL testPolyInside(sPoly& poly) const;
    // True when clipping a copy of the points leaves a polygon (at most 48 points are taken).
    BOOL testPolyInside(const Fvector3* points, int count) const;
    // Clips src by every plane (both polygons are work space); the polygon holding the result, or null.
    sPoly* ClipPoly(sPoly& src, sPoly& dst) const;

    // One side plane per edge from the eye (at most 12 are kept).
    void CreateFromPoints(const Fvector3* points, int count, const Fvector3& eye);
    // Copies the planes (at most 12) and normalises each.
    void CreateFromPlanes(const Fplane* planes, int count);
    // The planes of a projection selected by mask (0x01 left ... 0x10 near, 0x20 far).
    void CreateFromMatrix(const Fmatrix& m, u32 mask);
    // Side planes through the portal from the eye, the portal's plane and the far plane of m.
    void CreateFromPortal(sPoly* portal, const Fvector3& unused, const Fvector3& eye, const Fmatrix& m);
    // Replaces the polygon by its bounding rectangle in its own plane (four points).
    void SimplifyPoly_AABB(sPoly* poly, const Fplane& plane) const;
    // The occluder's plane plus side planes for the edges that do not lie on a clipper plane.
    void CreateOccluder(const Fvector3* points, int count, const Fvector3& eye, const CFrustum& clipper);
    // Clips a copy of the polygon by the clipper; false when nothing is left, else frames the rest.
    BOOL CreateFromClipPoly(const Fvector3* points, int count, const Fvector3& eye, const CFrustum& clipper);
};

inline EFC_Visible CFrustum::testAABB(const float* box, u32& mask) const
{
    const int count = m_planeCount < 0 ? 0 : (m_planeCount > FRUSTUM_MAXPLANES ? FRUSTUM_MAXPLANES : m_planeCount);
    // Per axis the box's low coordinate and the bits that turn it into the high one: a corner is picked by
    // masking those bits with the sign of the normal, exactly the corner the remap row names.
    const __m128 lx = _mm_set1_ps(box[0]), ly = _mm_set1_ps(box[1]), lz = _mm_set1_ps(box[2]);
    const __m128 tx = _mm_xor_ps(lx, _mm_set1_ps(box[3]));
    const __m128 ty = _mm_xor_ps(ly, _mm_set1_ps(box[4]));
    const __m128 tz = _mm_xor_ps(lz, _mm_set1_ps(box[5]));
    const __m128 zero = _mm_setzero_ps();
    const __m128 unused = _mm_setr_ps(0.f, 0.f, 0.f, -1.f); // never outside; its bit is masked off below
    u32 outside = 0, inside = 0;
    for (int g = 0; g < count; g += 4) {
        // Four planes (n.x, n.y, n.z, d) turned into one register per component.
        __m128 p0 = _mm_loadu_ps(&m_planes[g].n.x);
        __m128 p1 = g + 1 < count ? _mm_loadu_ps(&m_planes[g + 1].n.x) : unused;
        __m128 p2 = g + 2 < count ? _mm_loadu_ps(&m_planes[g + 2].n.x) : unused;
        __m128 p3 = g + 3 < count ? _mm_loadu_ps(&m_planes[g + 3].n.x) : unused;
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        const __m128 nx = p0, ny = p1, nz = p2, d = p3;
        // Where the normal's sign bit is set the near corner (farthest against the normal) takes the high side.
        const __m128 sx = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(nx), 31));
        const __m128 sy = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(ny), 31));
        const __m128 sz = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(nz), 31));
        const __m128 nearX = _mm_xor_ps(lx, _mm_and_ps(tx, sx));
        const __m128 nearY = _mm_xor_ps(ly, _mm_and_ps(ty, sy));
        const __m128 nearZ = _mm_xor_ps(lz, _mm_and_ps(tz, sz));
        const __m128 farX = _mm_xor_ps(nearX, tx), farY = _mm_xor_ps(nearY, ty), farZ = _mm_xor_ps(nearZ, tz);
        // n.p + d summed in the same order as the scalar plane tests, so the results are the same to the bit.
        const __m128 nearDist =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nearX), _mm_mul_ps(ny, nearY)), _mm_mul_ps(nz, nearZ)), d);
        const __m128 farDist =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, farX), _mm_mul_ps(ny, farY)), _mm_mul_ps(nz, farZ)), d);
        outside |= u32(_mm_movemask_ps(_mm_cmpgt_ps(nearDist, zero))) << g;
        inside |= u32(_mm_movemask_ps(_mm_cmple_ps(farDist, zero))) << g;
    }
    inside &= (1u << count) - 1u;
    // Outside any masked plane: rejected (the earlier planes' bits no longer matter); otherwise drop the planes
    // the box is wholly inside.
    const bool rejected = (outside & mask) != 0;
    const u32 left = mask & ~inside;
    mask = rejected ? 0u : left;
    return rejected ? fcvNone : (left ? fcvPartial : fcvFully);
}
