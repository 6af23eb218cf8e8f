// Software skinning of the CPU pipeline: a portable and an SSE version of the
// one-weight and two-weight routines, and the choice between them by the
// processor's feature mask. A routine reads each bind-pose vertex, the skin
// transform of its bone (or of its two bones) and writes one vertRender
// (position, normal, texture pair) into the destination, in order; the
// destination is usually a locked range of the dynamic vertex stream.
//
// Both versions give the same vertices within float rounding: the one-weight
// normal is turned by the bone's transform as it stands (a bone's scale stays
// in it), the two-weight normal is blended and made unit again. The routines
// take no bone count, so they trust their input: every bone id must lie within
// the bone array, which the skinned mesh checks when it loads. The SSE
// routines take vertices four at a time, each lane a vertex: a run of eight or
// more on one bone (one pair of bones) against that transform splatted once,
// other vertices against each lane's own transform, gathered and transposed;
// only the last of a count not divisible by four go one by one. The routines
// are inline here so that the tests and the benchmark run the very code the
// module binds, without linking the module.
//
// The SSE routines are bound by the vector pipes, not by memory: the loads,
// transposes and stores of four vertices alone take about as long as the
// arithmetic alone, and both share the same pipes. Streaming stores,
// prefetching the source, and blending two transformed points instead of the
// two matrices were measured and lost or changed nothing.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "kernel/PSGP.h"
#include "platform/core/zkTimer.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace CpuPipe {

// Skins one-weight vertices with plain C++: every processor runs it.
inline void Skin1W_Portable(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned1W& s = src[i];
        vertRender& d = dst[i];
        const Fmatrix& m = bones[s.matrix & 0xFFFF].m_skinTransform;
        m.transform_tiny(d.P, s.P);
        m.transform_dir(d.N, s.N);
        d.u = s.u;
        d.v = s.v;
    }
}

// Skins two-weight vertices with plain C++: both bones place the vertex, the weight blends them.
inline void Skin2W_Portable(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned2W& s = src[i];
        vertRender& d = dst[i];
        const Fmatrix& m0 = bones[s.matrix0].m_skinTransform;
        const Fmatrix& m1 = bones[s.matrix1].m_skinTransform;
        Fvector3 p0, p1, n0, n1;
        m0.transform_tiny(p0, s.P);
        m1.transform_tiny(p1, s.P);
        m0.transform_dir(n0, s.N);
        m1.transform_dir(n1, s.N);
        d.P.lerp(p0, p1, s.w);
        d.N.lerp(n0, n1, s.w);
        d.N.normalize_safe();
        d.u = s.u;
        d.v = s.v;
    }
}

#if defined(__SSE__)
namespace Sse {
// All four lanes set to lane L of v.
template <int L> inline __m128 Splat(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

// The four rows of a bone's skin transform. A bone instance is only float-aligned, so the loads are unaligned.
struct Rows
{
    __m128 r0, r1, r2, r3;
    explicit Rows(const Fmatrix& m)
        : r0(_mm_loadu_ps(&m._11)), r1(_mm_loadu_ps(&m._21)), r2(_mm_loadu_ps(&m._31)), r3(_mm_loadu_ps(&m._41))
    {
    }
};

// (P, N, u, v) as three stores: p whole (its fourth lane is overwritten next), N.x, then N.y, N.z and the texture
// pair, which tex holds in its upper lanes. One shuffle in all: the dearest step of a vertex alone.
inline void Store(vertRender& d, __m128 p, __m128 n, __m128 tex)
{
    _mm_storeu_ps(&d.P.x, p);
    _mm_store_ss(&d.N.x, n);
    _mm_storeu_ps(&d.N.y, _mm_shuffle_ps(n, tex, _MM_SHUFFLE(3, 2, 2, 1))); // ny nz u v
}

// Sixteen bytes ending with the texture pair (the last two floats before it, then u, v): a load with no shuffle.
template <class Vertex> inline __m128 LoadTex(const Vertex& s)
{
    return _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&s) + offsetof(Vertex, u) - 8));
}

// Four vertices from their components in lanes: px py pz nx transposed into each vertex's first sixteen bytes, and
// ny nz paired by vertex and shuffled with the texture pair loaded from the source (one shuffle a vertex).
template <class Vertex>
__attribute__((always_inline)) inline void StoreFour(vertRender* d, const Vertex* s, __m128 px, __m128 py, __m128 pz,
                                                     __m128 nx, __m128 ny, __m128 nz)
{
    _MM_TRANSPOSE4_PS(px, py, pz, nx);                                           // each vertex's px py pz nx
    const __m128 lo01 = _mm_unpacklo_ps(ny, nz), hi23 = _mm_unpackhi_ps(ny, nz); // ny0 nz0 ny1 nz1, ny2 nz2 ny3 nz3
    _mm_storeu_ps(&d[0].P.x, px);
    _mm_storeu_ps(&d[0].N.y, _mm_shuffle_ps(lo01, LoadTex(s[0]), _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(&d[1].P.x, py);
    _mm_storeu_ps(&d[1].N.y, _mm_shuffle_ps(lo01, LoadTex(s[1]), _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(&d[2].P.x, pz);
    _mm_storeu_ps(&d[2].N.y, _mm_shuffle_ps(hi23, LoadTex(s[2]), _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(&d[3].P.x, nx);
    _mm_storeu_ps(&d[3].N.y, _mm_shuffle_ps(hi23, LoadTex(s[3]), _MM_SHUFFLE(3, 2, 3, 2)));
}

// One one-weight vertex: its coordinates broadcast against the bone's rows.
inline void Skin1(vertRender& d, const vertBoned1W& s, const CBoneInstance* bones)
{
    const Rows m(bones[s.matrix & 0xFFFF].m_skinTransform);
    // Sixteen bytes from P (and from N) stay inside the 60-byte record: P and N.x, N and T.x.
    const __m128 pos = _mm_loadu_ps(&s.P.x);
    const __m128 nrm = _mm_loadu_ps(&s.N.x);
    // Summed in the portable order (x, y, z, translation), so both versions round alike.
    __m128 p = _mm_add_ps(_mm_mul_ps(Splat<0>(pos), m.r0), _mm_mul_ps(Splat<1>(pos), m.r1));
    p = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(Splat<2>(pos), m.r2)), m.r3);
    __m128 n = _mm_add_ps(_mm_mul_ps(Splat<0>(nrm), m.r0), _mm_mul_ps(Splat<1>(nrm), m.r1));
    n = _mm_add_ps(n, _mm_mul_ps(Splat<2>(nrm), m.r2));
    Store(d, p, n, LoadTex(s));
}

// One bone's transform with every element in all four lanes, for four vertices of that bone at once.
struct Splatted
{
    __m128 e[4][3]; // rows 1 to 4, columns 1 to 3
    // Each lane its own vertex's transform: the rows of the four gathered and transposed.
    Splatted(const Fmatrix& m0, const Fmatrix& m1, const Fmatrix& m2, const Fmatrix& m3)
    {
        for (int r = 0; r < 4; ++r) {
            __m128 a = _mm_loadu_ps(m0.m[r]), b = _mm_loadu_ps(m1.m[r]), c = _mm_loadu_ps(m2.m[r]),
                   d = _mm_loadu_ps(m3.m[r]);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            e[r][0] = a, e[r][1] = b, e[r][2] = c;
        }
    }
    explicit Splatted(const Fmatrix& m)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                e[r][c] = _mm_set1_ps(m.m[r][c]);
    }
    // Component c of the points (x, y, z) moved by the transform, four vertices in the lanes.
    __m128 Point(int c, __m128 x, __m128 y, __m128 z) const
    {
        return _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e[0][c]), _mm_mul_ps(y, e[1][c])), _mm_mul_ps(z, e[2][c])), e[3][c]);
    }
    // Component c of the directions (x, y, z) turned by the transform, four vertices in the lanes.
    __m128 Direction(int c, __m128 x, __m128 y, __m128 z) const
    {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e[0][c]), _mm_mul_ps(y, e[1][c])), _mm_mul_ps(z, e[2][c]));
    }
};

// Four one-weight vertices of one bone: loaded and transposed so that each lane is a vertex, then transposed back.
// Always inlined into the run loop (an optimising build may not otherwise), so the splatted transform stays at hand.
__attribute__((always_inline)) inline void Skin4(vertRender* d, const vertBoned1W* s, const Splatted& m)
{
    __m128 x = _mm_loadu_ps(&s[0].P.x), y = _mm_loadu_ps(&s[1].P.x), z = _mm_loadu_ps(&s[2].P.x),
           nx = _mm_loadu_ps(&s[3].P.x);
    _MM_TRANSPOSE4_PS(x, y, z, nx); // x0-3, y0-3, z0-3, nx0-3
    // N.y, N.z, T.x, T.y of each vertex: two of the four are wanted.
    const __m128 q0 = _mm_loadu_ps(&s[0].N.y), q1 = _mm_loadu_ps(&s[1].N.y), q2 = _mm_loadu_ps(&s[2].N.y),
                 q3 = _mm_loadu_ps(&s[3].N.y);
    const __m128 yz01 = _mm_unpacklo_ps(q0, q1), yz23 = _mm_unpacklo_ps(q2, q3); // ny0 ny1 nz0 nz1, ny2 ny3 nz2 nz3
    const __m128 ny = _mm_movelh_ps(yz01, yz23), nz = _mm_movehl_ps(yz23, yz01);
    __m128 px = m.Point(0, x, y, z), py = m.Point(1, x, y, z), pz = m.Point(2, x, y, z);
    __m128 qx = m.Direction(0, nx, ny, nz);
    const __m128 qy = m.Direction(1, nx, ny, nz), qz = m.Direction(2, nx, ny, nz);
    StoreFour(d, s, px, py, pz, qx, qy, qz);
}

// The position and the not yet unit normal of a two-weight vertex: the two bones' rows blended by the weight, so the
// vertex is transformed once (the same sum as blending the two transformed points, up to rounding).
inline void Blend2W(const vertBoned2W& s, const CBoneInstance* bones, __m128& p, __m128& n)
{
    const Rows a(bones[s.matrix0].m_skinTransform);
    const Rows b(bones[s.matrix1].m_skinTransform);
    const __m128 w = _mm_load1_ps(&s.w);
    const __m128 r0 = _mm_add_ps(a.r0, _mm_mul_ps(_mm_sub_ps(b.r0, a.r0), w));
    const __m128 r1 = _mm_add_ps(a.r1, _mm_mul_ps(_mm_sub_ps(b.r1, a.r1), w));
    const __m128 r2 = _mm_add_ps(a.r2, _mm_mul_ps(_mm_sub_ps(b.r2, a.r2), w));
    const __m128 r3 = _mm_add_ps(a.r3, _mm_mul_ps(_mm_sub_ps(b.r3, a.r3), w));
    // Sixteen bytes from P (and from N) stay inside the 64-byte record: P and N.x, N and T.x.
    const __m128 pos = _mm_loadu_ps(&s.P.x);
    const __m128 nrm = _mm_loadu_ps(&s.N.x);
    p = _mm_add_ps(_mm_mul_ps(Splat<0>(pos), r0), _mm_mul_ps(Splat<1>(pos), r1));
    p = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(Splat<2>(pos), r2)), r3);
    n = _mm_add_ps(_mm_mul_ps(Splat<0>(nrm), r0), _mm_mul_ps(Splat<1>(nrm), r1));
    n = _mm_add_ps(n, _mm_mul_ps(Splat<2>(nrm), r2));
}

// 1 / sqrt(len2) in each lane: the estimate refined by one Newton step, or 1 where len2 is too small to scale by
// (a zero normal stays zero, as the portable version leaves it).
inline __m128 InverseLength(__m128 len2)
{
    const __m128 inv = _mm_rsqrt_ps(len2);
    const __m128 refined = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), inv),
                                      _mm_sub_ps(_mm_set1_ps(3.f), _mm_mul_ps(len2, _mm_mul_ps(inv, inv))));
    const __m128 usable = _mm_cmpgt_ps(len2, _mm_set1_ps(FLT_MIN));
    return _mm_or_ps(_mm_and_ps(usable, refined), _mm_andnot_ps(usable, _mm_set1_ps(1.f)));
}

// Lanes 0-2 of n made unit, one vertex alone.
inline __m128 Normalize1(__m128 n)
{
    const __m128 sq = _mm_mul_ps(n, n);
    const __m128 len2 = _mm_add_ss(_mm_add_ss(sq, Splat<1>(sq)), _mm_movehl_ps(sq, sq));
    return _mm_mul_ps(n, Splat<0>(InverseLength(len2)));
}

// A pair of bones splatted for four vertices on both: the first transform, and the second minus the first, so that
// each vertex's blend is one multiply and one add per element.
struct SplattedPair
{
    Splatted a, d;
    SplattedPair(const Fmatrix& m0, const Fmatrix& m1) : a(m0), d(Difference(m0, m1)) {}
    // Each lane its own vertex's pair: the first transforms gathered, and the second ones minus them.
    SplattedPair(const vertBoned2W* s, const CBoneInstance* bones)
        : a(bones[s[0].matrix0].m_skinTransform, bones[s[1].matrix0].m_skinTransform,
            bones[s[2].matrix0].m_skinTransform, bones[s[3].matrix0].m_skinTransform),
          d(bones[s[0].matrix1].m_skinTransform, bones[s[1].matrix1].m_skinTransform,
            bones[s[2].matrix1].m_skinTransform, bones[s[3].matrix1].m_skinTransform)
    {
        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 3; ++c)
                d.e[row][c] = _mm_sub_ps(d.e[row][c], a.e[row][c]);
    }
    static Fmatrix Difference(const Fmatrix& m0, const Fmatrix& m1)
    {
        Fmatrix r;
        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 4; ++c)
                r.m[row][c] = m1.m[row][c] - m0.m[row][c];
        return r;
    }
    // Element (row, c) of each lane's blended transform for the weights in w.
    __m128 Blend(int row, int c, __m128 w) const { return _mm_add_ps(a.e[row][c], _mm_mul_ps(w, d.e[row][c])); }
};

// Four two-weight vertices on one pair of bones: transposed so that each lane is a vertex, blended, transformed and
// made unit column by column, then transposed back. Always inlined into the run loop, as Skin4.
__attribute__((always_inline)) inline void Skin4Pair(vertRender* d, const vertBoned2W* s, const SplattedPair& m)
{
    const __m128 w = _mm_set_ps(s[3].w, s[2].w, s[1].w, s[0].w);
    // Sixteen bytes from P (and from N.y) stay inside the 64-byte record: P and N.x, N.y to T.y.
    __m128 x = _mm_loadu_ps(&s[0].P.x), y = _mm_loadu_ps(&s[1].P.x), z = _mm_loadu_ps(&s[2].P.x),
           nx = _mm_loadu_ps(&s[3].P.x);
    _MM_TRANSPOSE4_PS(x, y, z, nx); // x0-3, y0-3, z0-3, nx0-3
    const __m128 q0 = _mm_loadu_ps(&s[0].N.y), q1 = _mm_loadu_ps(&s[1].N.y), q2 = _mm_loadu_ps(&s[2].N.y),
                 q3 = _mm_loadu_ps(&s[3].N.y);
    const __m128 yz01 = _mm_unpacklo_ps(q0, q1), yz23 = _mm_unpacklo_ps(q2, q3); // ny0 ny1 nz0 nz1, ny2 ny3 nz2 nz3
    const __m128 ny = _mm_movelh_ps(yz01, yz23), nz = _mm_movehl_ps(yz23, yz01);
    __m128 p[3], n[3];
    for (int c = 0; c < 3; ++c) {
        const __m128 e0 = m.Blend(0, c, w), e1 = m.Blend(1, c, w), e2 = m.Blend(2, c, w);
        p[c] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e0), _mm_mul_ps(y, e1)), _mm_mul_ps(z, e2)),
                          m.Blend(3, c, w));
        n[c] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, e0), _mm_mul_ps(ny, e1)), _mm_mul_ps(nz, e2));
    }
    const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], n[0]), _mm_mul_ps(n[1], n[1])), _mm_mul_ps(n[2], n[2]));
    const __m128 inv = InverseLength(len2);
    __m128 qx = _mm_mul_ps(n[0], inv);
    const __m128 qy = _mm_mul_ps(n[1], inv), qz = _mm_mul_ps(n[2], inv);
    StoreFour(d, s, p[0], p[1], p[2], qx, qy, qz);
}
} // namespace Sse

// Skins one-weight vertices with SSE. A mesh part's vertices come in runs of one bone: a run of eight or more goes
// four vertices at a time against the bone's splatted transform, other vertices four at a time against each lane's
// own, and what is left at the end one by one.
inline void Skin1W_SSE(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    using namespace Sse;
    u32 i = 0;
    while (i < count) {
        const u32 bone = src[i].matrix & 0xFFFF;
        u32 end = i + 1;
        while (end < count && (src[end].matrix & 0xFFFF) == bone)
            ++end;
        if (end - i >= 8) {
            const Splatted m(bones[bone].m_skinTransform);
            for (; i + 4 <= end; i += 4)
                Skin4(dst + i, src + i, m);
        } else if (i + 4 <= count) {
            const Splatted m(
                bones[src[i].matrix & 0xFFFF].m_skinTransform, bones[src[i + 1].matrix & 0xFFFF].m_skinTransform,
                bones[src[i + 2].matrix & 0xFFFF].m_skinTransform, bones[src[i + 3].matrix & 0xFFFF].m_skinTransform);
            Skin4(dst + i, src + i, m);
            i += 4;
            continue;
        }
        for (; i < end; ++i)
            Skin1(dst[i], src[i], bones);
    }
}

// Skins two-weight vertices with SSE. A run of eight or more vertices on one pair of bones goes four at a time
// against the pair's splatted transforms, other vertices four at a time against each lane's own pair, and the last
// of a count not divisible by four one by one.
inline void Skin2W_SSE(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    using namespace Sse;
    u32 i = 0;
    while (i + 4 <= count) {
        const u16 b0 = src[i].matrix0, b1 = src[i].matrix1;
        u32 end = i + 1;
        while (end < count && src[end].matrix0 == b0 && src[end].matrix1 == b1)
            ++end;
        if (end - i >= 8) {
            const SplattedPair m(bones[b0].m_skinTransform, bones[b1].m_skinTransform);
            for (; i + 4 <= end; i += 4)
                Skin4Pair(dst + i, src + i, m);
            continue;
        }
        Skin4Pair(dst + i, src + i, SplattedPair(src + i, bones));
        i += 4;
    }
    for (; i < count; ++i) {
        __m128 p, n;
        Blend2W(src[i], bones, p, n);
        Store(dst[i], p, Normalize1(n), LoadTex(src[i]));
    }
}
#endif

// True when the SSE versions are built and the feature mask allows them. They use SSE instructions only, so the
// SSE bit alone decides; the SSE2 bit without it does not.
inline bool UsesSSE(u32 features)
{
#if defined(__SSE__)
    return (features & CPU::CPU_FEATURE_SSE) != 0;
#else
    (void)features;
    return false;
#endif
}

// The entries 2 to 6, which the engine does not call: filled so that no entry of a bound table is null.
inline void Unused() {}

// Fills every entry of the table with the routines for the features in the mask.
inline void Bind(zkDispatchTable* table, u32 features)
{
#if defined(__SSE__)
    const bool sse = UsesSSE(features);
    table->skin1W = sse ? Skin1W_SSE : Skin1W_Portable;
    table->skin2W = sse ? Skin2W_SSE : Skin2W_Portable;
#else
    (void)features;
    table->skin1W = Skin1W_Portable;
    table->skin2W = Skin2W_Portable;
#endif
    for (zkReservedRoutine& entry : table->reserved)
        entry = Unused;
}

} // namespace CpuPipe
