// The spatial database's query walkers: box (and sphere), frustum, and the
// eight ray walkers (first / nearest options times SIMD / scalar node test).
//
// Every walker visits a node only when the query reaches its loose box, tests
// the node's own objects in order, then its children in octant order. Objects
// are tested by the bounds their node keeps (the sphere and type copied at the
// last insertion or move), never by their owners' records. The
// root's objects are tested even when the root's loose box is missed, because
// objects outside the tree's cube live there. Options are template arguments,
// so no option is tested inside a walk.
#include "world/ISpatial.h"

#include "visual/Frustum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace {
// Centre of child octant i of a node of half-size h at c (the child's half-size is h / 2).
inline Fvector3 ChildCentre(const Fvector3& c, float h, u32 i)
{
    const float q = h * 0.5f;
    Fvector3 r;
    r.set(c.x + ((i & 1) ? q : -q), c.y + ((i & 2) ? q : -q), c.z + ((i & 4) ? q : -q));
    return r;
}

// Reach of a child, in its parent's half-size, by the depth of its nearest holder (8: none recorded, the loose
// box). Every factor is exact, so the cubes are exact.
constexpr float kHolderReach[9] = {1.f, 0.75f, 0.625f, 0.5625f, 0.53125f, 0.515625f, 0.5078125f, 0.50390625f, 1.f};

// --- batched walk ----------------------------------------------------------------
// Nodes lie scattered in memory, so a recursive walk waits on one node after another. This walk goes down one
// tree level at a time: every reached node of a level is fetched ahead while the previous level is tested, the
// item arrays of the nodes holding objects are fetched while the next levels load, and the objects themselves
// are tested from the bound arrays of their nodes. The holders are then tested in depth-first order (their
// order digits sorted), so the results come out exactly as a recursive walk appends them.
//
// The test T gives kSkipsEmpty (a box missing a cube misses every cube inside it, exactly, so a child without
// objects may be tested by the cube around its holders' loose boxes), allPlanes(), reach(centre, loose half-size,
// planes in/out) for a node's loose box, and object(bound, planes) for a stored object. It must not depend on earlier
// hits.
template <class T> void BatchedWalk(ISpatial_DB& db, T& test, zk_vector<ISpatial*>& result)
{
    zk_vector<ISpatial_Visit>& level = db.m_walkLevel;
    zk_vector<ISpatial_Visit>& next = db.m_walkNext;
    zk_vector<ISpatial_Visit>& holders = db.m_walkItems;
    level.clear();
    holders.clear();
    ISpatial_NODE* root = db.m_root;
    const u32 all = test.allPlanes();
    u32 planes = all;
    const bool reached = test.reach(db.m_center, db.m_bounds * 2.f, planes);
    // Root objects may lie outside the root's cube: always tested, and with every plane.
    if (!root->items.empty()) {
        __builtin_prefetch(root->bounds.data());
        holders.push_back({root, db.m_center, db.m_bounds, 0u, all});
    }
    if (reached) level.push_back({root, db.m_center, db.m_bounds, 0u, planes});
    // Depth 1 takes the highest digit; nodes at depth 7 have the smallest half-size and never have children.
    for (int shift = 24; !level.empty(); shift -= 4) {
        next.clear();
        for (const ISpatial_Visit& v : level) {
            ISpatial_NODE* node = v.node;
            if (node != root && !node->items.empty()) {
                __builtin_prefetch(node->bounds.data());
                holders.push_back(v);
            }
            if (shift < 0) continue;
            const float h = v.halfSize;
            const u8* holderDepth = node->childHolderDepth;
            for (u32 i = 0; i < 8; ++i) {
                ISpatial_NODE* child = node->children[i];
                if (!child) continue;
                const Fvector3 cc = ChildCentre(v.centre, h, i);
                u32 p = v.planes;
                // The child's loose half-size is twice its h / 2. A child without objects of its own matters only
                // through the holders below it: one k levels down has its loose box within h (1 + 2^-k) / 2.
                const u32 k = T::kSkipsEmpty ? _min(u32(holderDepth[i]), 8u) : 0u;
                if (!test.reach(cc, h * kHolderReach[k], p)) continue;
                __builtin_prefetch(&child->children[0]);
                __builtin_prefetch(&child->items);
                next.push_back({child, cc, h * 0.5f, v.order | ((i + 1u) << shift), p});
            }
        }
        level.swap(next);
    }
    if (holders.size() > 1)
        std::sort(holders.begin(), holders.end(),
                  [](const ISpatial_Visit& a, const ISpatial_Visit& b) { return a.order < b.order; });
    for (const ISpatial_Visit& v : holders) {
        const ISpatial_Bound* bounds = v.node->bounds.data();
        const size_t count = v.node->bounds.size();
        for (size_t i = 0; i < count; ++i)
            if (test.object(bounds[i], v.planes)) result.push_back(v.node->items[i]);
    }
}

// --- box -----------------------------------------------------------------------
// The box test of the batched walk.
class BoxTest
{
public:
    BoxTest(u32 mask, const Fvector3& centre, const Fvector3& half) : m_mask(mask)
    {
        m_min.sub(centre, half);
        m_max.add(centre, half);
    }
    static constexpr bool kSkipsEmpty = true;
    u32 allPlanes() const { return 0; }
    bool reach(const Fvector3& c, float l, u32&) const
    {
        return c.x - l <= m_max.x && c.x + l >= m_min.x && c.y - l <= m_max.y && c.y + l >= m_min.y &&
               c.z - l <= m_max.z && c.z + l >= m_min.z;
    }
    bool object(const ISpatial_Bound& b, u32) const
    {
        if (!(b.type & m_mask)) return false;
        const Fsphere& s = b.sphere;
        return !(s.P.x - s.R > m_max.x || s.P.x + s.R < m_min.x || s.P.y - s.R > m_max.y || s.P.y + s.R < m_min.y ||
                 s.P.z - s.R > m_max.z || s.P.z + s.R < m_min.z);
    }

private:
    u32 m_mask;
    Fvector3 m_min, m_max;
};

template <bool first> class BoxWalker
{
public:
    BoxWalker(zk_vector<ISpatial*>& result, u32 mask, const Fvector3& centre, const Fvector3& half)
        : m_result(result), m_mask(mask)
    {
        m_min.sub(centre, half);
        m_max.add(centre, half);
    }

    void walk(ISpatial_NODE* node, const Fvector3& c, float h, bool root)
    {
        const float l = h * 2.f;
        const bool reached = c.x - l <= m_max.x && c.x + l >= m_min.x && c.y - l <= m_max.y && c.y + l >= m_min.y &&
                             c.z - l <= m_max.z && c.z + l >= m_min.z;
        if (!reached && !root) return;
        for (size_t k = 0; k < node->bounds.size(); ++k) {
            const ISpatial_Bound& b = node->bounds[k];
            if (!(b.type & m_mask)) continue;
            const Fsphere& s = b.sphere;
            if (s.P.x - s.R > m_max.x || s.P.x + s.R < m_min.x || s.P.y - s.R > m_max.y || s.P.y + s.R < m_min.y ||
                s.P.z - s.R > m_max.z || s.P.z + s.R < m_min.z)
                continue;
            m_result.push_back(node->items[k]);
            if (first) {
                m_done = true;
                return;
            }
        }
        if (!reached) return;
        // Children are tested here and the reached ones fetched ahead: the walk waits on memory, not on math.
        ISpatial_NODE* next[8];
        Fvector3 centres[8];
        u32 count = 0;
        const float q = h * 0.5f;
        for (u32 i = 0; i < 8; ++i) {
            ISpatial_NODE* child = node->children[i];
            if (!child) continue;
            const Fvector3 cc = ChildCentre(c, h, i);
            if (cc.x - h > m_max.x || cc.x + h < m_min.x || cc.y - h > m_max.y || cc.y + h < m_min.y ||
                cc.z - h > m_max.z || cc.z + h < m_min.z)
                continue;
            __builtin_prefetch(child);
            next[count] = child;
            centres[count++] = cc;
        }
        for (u32 k = 0; k < count; ++k) {
            walk(next[k], centres[k], q, false);
            if (first && m_done) return;
        }
    }

private:
    zk_vector<ISpatial*>& m_result;
    u32 m_mask;
    Fvector3 m_min, m_max;
    bool m_done = false;
};

// --- frustum ---------------------------------------------------------------------
// The frustum test of the batched walk: a node's box test leaves the planes its children and objects still need.
// The loose cubes are tested against four planes at a time with the frustum's own arithmetic: per plane, the
// corner farthest against the normal rejects the cube when it lies outside, and the corner farthest along it,
// inside, clears the plane's bit; the corners are c +- l picked by the signs of the normal, as testAABB picks them.
class FrustumTest
{
public:
    FrustumTest(u32 mask, const CFrustum& frustum) : m_mask(mask), m_frustum(frustum)
    {
        const int count = frustum.m_planeCount < 0 ? 0 : _min(frustum.m_planeCount, FRUSTUM_MAXPLANES);
        m_groups = (count + 3) / 4;
        for (int i = 0; i < kSlots; ++i) {
            // Unused slots: never outside, always inside; their bits are never in a mask.
            float nx = 0.f, ny = 0.f, nz = 0.f, d = -1.f;
            if (i < count) {
                const CFrustum::fplane& p = frustum.m_planes[i];
                nx = p.n.x;
                ny = p.n.y;
                nz = p.n.z;
                d = p.d;
            }
            m_nx[i] = nx;
            m_ny[i] = ny;
            m_nz[i] = nz;
            m_d[i] = d;
            // The inner corner takes the high side of an axis whose normal component is negative (sign bit).
            m_sx[i] = std::signbit(nx) ? 1.f : -1.f;
            m_sy[i] = std::signbit(ny) ? 1.f : -1.f;
            m_sz[i] = std::signbit(nz) ? 1.f : -1.f;
        }
    }
    static constexpr bool kSkipsEmpty = true;
    u32 allPlanes() const { return m_frustum.getMask(); }
    bool reach(const Fvector3& c, float l, u32& planes) const
    {
        const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z), ll = _mm_set1_ps(l);
        const __m128 zero = _mm_setzero_ps();
        u32 outside = 0, inside = 0;
        for (int g = 0; g < m_groups; ++g) {
            const int o = g * 4;
            const __m128 nx = _mm_load_ps(m_nx + o), ny = _mm_load_ps(m_ny + o), nz = _mm_load_ps(m_nz + o);
            const __m128 d = _mm_load_ps(m_d + o);
            const __m128 sx = _mm_mul_ps(_mm_load_ps(m_sx + o), ll);
            const __m128 sy = _mm_mul_ps(_mm_load_ps(m_sy + o), ll);
            const __m128 sz = _mm_mul_ps(_mm_load_ps(m_sz + o), ll);
            // c + s*l and c - s*l are exactly the cube's coordinates c +- l.
            const __m128 in = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_add_ps(cx, sx)), _mm_mul_ps(ny, _mm_add_ps(cy, sy))),
                           _mm_mul_ps(nz, _mm_add_ps(cz, sz))),
                d);
            const __m128 out = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_sub_ps(cx, sx)), _mm_mul_ps(ny, _mm_sub_ps(cy, sy))),
                           _mm_mul_ps(nz, _mm_sub_ps(cz, sz))),
                d);
            outside |= u32(_mm_movemask_ps(_mm_cmpgt_ps(in, zero))) << o;
            inside |= u32(_mm_movemask_ps(_mm_cmple_ps(out, zero))) << o;
        }
        if (outside & planes) {
            planes = 0;
            return false;
        }
        planes &= ~inside;
        return true;
    }
    bool object(const ISpatial_Bound& b, u32 planes) const
    {
        if (!(b.type & m_mask)) return false;
        u32 m = planes;
        return m_frustum.testSphere(b.sphere.P, b.sphere.R, m) != fcvNone;
    }

private:
    static constexpr int kSlots = (FRUSTUM_MAXPLANES + 3) / 4 * 4;
    alignas(16) float m_nx[kSlots], m_ny[kSlots], m_nz[kSlots], m_d[kSlots];
    alignas(16) float m_sx[kSlots], m_sy[kSlots], m_sz[kSlots];
    int m_groups;
    u32 m_mask;
    const CFrustum& m_frustum;
};

// --- rays --------------------------------------------------------------------------
template <bool first, bool nearest, bool simd> class SpatialRayWalker
{
public:
    SpatialRayWalker(zk_vector<ISpatial*>& result, u32 mask, const Fvector3& start, const Fvector3& dir, float range)
        : m_result(result), m_start(start), m_dir(dir), m_mask(mask), m_range(range), m_range2(range * range)
    {
        if (simd) {
            m_inv.set(1.f / dir.x, 1.f / dir.y, 1.f / dir.z); // a zero component gives an infinity
        } else {
            const float eps = 1.1920929e-7f;
            m_inv.set(std::fabs(dir.x) <= eps ? 0.f : 1.f / dir.x, std::fabs(dir.y) <= eps ? 0.f : 1.f / dir.y,
                      std::fabs(dir.z) <= eps ? 0.f : 1.f / dir.z);
        }
    }

    // The batched walk's interface (used without the nearest option, whose range shrinks during the walk). The
    // slab test is exactly monotonic (a cube inside a rejected one has a later entry and an earlier exit, and an
    // axis the ray runs along constrains nothing only on a boundary of both), so it may skip empty children; the
    // candidate-plane test picks its plane by rounded distances and visits every reached node.
    static constexpr bool kSkipsEmpty = simd;
    u32 allPlanes() const { return 0; }
    bool reach(const Fvector3& c, float l, u32&) const { return simd ? nodeSimd(c, l) : nodeScalar(c, l); }
    bool object(const ISpatial_Bound& b, u32) { return (b.type & m_mask) == m_mask && testObject(b.sphere); }

    void walk(ISpatial_NODE* node, const Fvector3& c, float h, bool root)
    {
        const bool reached = simd ? nodeSimd(c, h * 2.f) : nodeScalar(c, h * 2.f);
        if (!reached && !root) return;
        for (size_t k = 0; k < node->bounds.size(); ++k) {
            const ISpatial_Bound& b = node->bounds[k];
            if ((b.type & m_mask) != m_mask) continue;
            if (!testObject(b.sphere)) continue;
            m_result.push_back(node->items[k]);
            if (first) {
                m_done = true;
                return;
            }
        }
        if (!reached) return;
        for (u32 i = 0; i < 8; ++i) {
            ISpatial_NODE* child = node->children[i];
            if (!child) continue;
            walk(child, ChildCentre(c, h, i), h * 0.5f, false);
            if (first && m_done) return;
        }
    }

private:
    bool testObject(const Fsphere& s)
    {
        Fvector3 delta;
        delta.sub(m_start, s.P);
        const float b = m_dir.dot(delta);
        const float disc = b * b - (delta.square_magnitude() - s.R * s.R);
        if (disc < 0.f) return false;
        const float root = std::sqrt(disc);
        const float t1 = -b - root;
        const float t2 = -b + root;
        if (t1 >= 0.f && t1 < m_range) {
            if (nearest) {
                m_range = t1;
                m_range2 = t1 * t1;
            }
            return true;
        }
        if (t1 < 0.f && t2 >= 0.f) {
            if (nearest && t2 < m_range) {
                m_range = t2;
                m_range2 = t2 * t2;
            }
            return true;
        }
        return false;
    }

    // Slab test; infinities in the inverse direction are clamped so a NaN axis constrains nothing.
    bool nodeSimd(const Fvector3& c, float l) const
    {
        const __m128 lo = _mm_setr_ps(c.x - l, c.y - l, c.z - l, 0.f);
        const __m128 hi = _mm_setr_ps(c.x + l, c.y + l, c.z + l, 0.f);
        const __m128 s = _mm_setr_ps(m_start.x, m_start.y, m_start.z, 0.f);
        const __m128 inv = _mm_setr_ps(m_inv.x, m_inv.y, m_inv.z, 0.f);
        const __m128 pinf = _mm_set1_ps(std::numeric_limits<float>::infinity());
        const __m128 ninf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
        const __m128 l1 = _mm_mul_ps(_mm_sub_ps(lo, s), inv);
        const __m128 l2 = _mm_mul_ps(_mm_sub_ps(hi, s), inv);
        const __m128 far = _mm_max_ps(_mm_min_ps(l1, pinf), _mm_min_ps(l2, pinf));
        const __m128 near = _mm_min_ps(_mm_max_ps(l1, ninf), _mm_max_ps(l2, ninf));
        alignas(16) float n[4], f[4];
        _mm_store_ps(n, near);
        _mm_store_ps(f, far);
        const float entry = _max(_max(n[0], n[1]), n[2]);
        const float exit = _min(_min(f[0], f[1]), f[2]);
        return !(exit < 0.f || entry > exit || entry > m_range);
    }

    // Candidate-plane test: the entry point on the farthest candidate plane must lie on the box.
    bool nodeScalar(const Fvector3& c, float l) const
    {
        const float bmin[3] = {c.x - l, c.y - l, c.z - l};
        const float bmax[3] = {c.x + l, c.y + l, c.z + l};
        const float s[3] = {m_start.x, m_start.y, m_start.z};
        const float d[3] = {m_dir.x, m_dir.y, m_dir.z};
        const float inv[3] = {m_inv.x, m_inv.y, m_inv.z};
        bool inside = true;
        float candidate[3] = {0.f, 0.f, 0.f};
        float maxT[3] = {-1.f, -1.f, -1.f};
        for (int i = 0; i < 3; ++i) {
            if (s[i] < bmin[i]) {
                candidate[i] = bmin[i];
                inside = false;
            } else if (s[i] > bmax[i]) {
                candidate[i] = bmax[i];
                inside = false;
            } else {
                continue;
            }
            if (inv[i] != 0.f) maxT[i] = (candidate[i] - s[i]) * inv[i];
        }
        if (inside) return true;
        int which = 0;
        if (maxT[1] > maxT[which]) which = 1;
        if (maxT[2] > maxT[which]) which = 2;
        const float t = maxT[which];
        if (t < 0.f) return false;
        float dist2 = 0.f;
        for (int i = 0; i < 3; ++i) {
            float p;
            if (i == which) {
                p = candidate[i];
            } else {
                p = s[i] + t * d[i];
                if (p < bmin[i] || p > bmax[i]) return false;
            }
            dist2 += (p - s[i]) * (p - s[i]);
        }
        return dist2 <= m_range2;
    }

    zk_vector<ISpatial*>& m_result;
    Fvector3 m_start, m_dir, m_inv;
    u32 m_mask;
    float m_range, m_range2;
    bool m_done = false;
};

template <bool first, bool nearest, bool simd>
void RunRay(ISpatial_DB& db, zk_vector<ISpatial*>& result, u32 mask, const Fvector3& start, const Fvector3& dir,
            float range)
{
    SpatialRayWalker<first, nearest, simd> walker(result, mask, start, dir, range);
    if (!first && !nearest)
        BatchedWalk(db, walker, result);
    else
        walker.walk(db.m_root, db.m_center, db.m_bounds, true);
}
} // namespace

void ISpatial_DB::q_box(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& centre,
                        const Fvector3& halfSize)
{
    zkCriticalSection::raii guard(m_lock);
    m_queryResult = &result;
    result.clear();
    if (!m_root) return;
    if (options & O_ONLYFIRST) {
        BoxWalker<true> walker(result, mask, centre, halfSize);
        walker.walk(m_root, m_center, m_bounds, true);
    } else {
        BoxTest test(mask, centre, halfSize);
        BatchedWalk(*this, test, result);
    }
}

void ISpatial_DB::q_sphere(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& centre, float radius)
{
    Fvector3 half;
    half.set(radius, radius, radius);
    q_box(result, options, mask, centre, half);
}

void ISpatial_DB::q_frustum(zk_vector<ISpatial*>& result, u32, u32 mask, const CFrustum& frustum)
{
    zkCriticalSection::raii guard(m_lock);
    m_queryResult = &result;
    result.clear();
    if (!m_root) return;
    FrustumTest test(mask, frustum);
    BatchedWalk(*this, test, result);
}

void ISpatial_DB::q_ray(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& start, const Fvector3& dir,
                        float range)
{
    q_ray_form(result, options, mask, start, dir, range, m_simd);
}

void ISpatial_DB::q_ray_form(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& start,
                             const Fvector3& dir, float range, bool simd)
{
    zkCriticalSection::raii guard(m_lock);
    m_queryResult = &result;
    result.clear();
    if (!m_root) return;
    const bool first = (options & O_ONLYFIRST) != 0;
    const bool nearest = (options & O_ONLYNEAREST) != 0;
    if (simd) {
        if (first && nearest)
            RunRay<true, true, true>(*this, result, mask, start, dir, range);
        else if (first)
            RunRay<true, false, true>(*this, result, mask, start, dir, range);
        else if (nearest)
            RunRay<false, true, true>(*this, result, mask, start, dir, range);
        else
            RunRay<false, false, true>(*this, result, mask, start, dir, range);
    } else {
        if (first && nearest)
            RunRay<true, true, false>(*this, result, mask, start, dir, range);
        else if (first)
            RunRay<true, false, false>(*this, result, mask, start, dir, range);
        else if (nearest)
            RunRay<false, true, false>(*this, result, mask, start, dir, range);
        else
            RunRay<false, false, false>(*this, result, mask, start, dir, range);
    }
}
