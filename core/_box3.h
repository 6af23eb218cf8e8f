// Axis-aligned box (min and max corners), the bound of visuals, shapes and
// spatial-tree nodes. An invalidated box (min +FLT_MAX, max -FLT_MAX) grows
// to fit the first point merged into it.
#pragma once
#include "core/_matrix.h"

template <class T> struct _box3
{
    typedef T TYPE;
    typedef _box3<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;
    typedef _matrix<T> Tmatrix;

    union {
        struct
        {
            Tvector min;
            Tvector max;
        };
        struct
        {
            T x1, y1, z1;
            T x2, y2, z2;
        };
    };

    // Sets the corners (from vectors, six values or another box).
    SelfRef set(const Tvector& _min, const Tvector& _max)
    {
        min.set(_min);
        max.set(_max);
        return *this;
    }
    SelfRef set(T _x1, T _y1, T _z1, T _x2, T _y2, T _z2)
    {
        min.set(_x1, _y1, _z1);
        max.set(_x2, _y2, _z2);
        return *this;
    }
    SelfRef set(SelfCRef b) { return set(b.min, b.max); }
    // Empty box: min +FLT_MAX, max -FLT_MAX, so that any merge replaces it.
    SelfRef invalidate()
    {
        min.set(T(flt_max), T(flt_max), T(flt_max));
        max.set(T(-flt_max), T(-flt_max), T(-flt_max));
        return *this;
    }
    // True when min <= max on every axis.
    bool is_valid() const { return min.x <= max.x && min.y <= max.y && min.z <= max.z; }
    // Grows to contain the point.
    SelfRef modify(const Tvector& p)
    {
        min.min(p);
        max.max(p);
        return *this;
    }
    SelfRef modify(T x, T y, T z) { return modify(Tvector{x, y, z}); }
    // Grows to contain another box.
    SelfRef merge(SelfCRef b)
    {
        min.min(b.min);
        max.max(b.max);
        return *this;
    }
    SelfRef merge(SelfCRef a, SelfCRef b)
    {
        min.min(a.min, b.min);
        max.max(a.max, b.max);
        return *this;
    }
    // Moves both corners out by s on every axis (in when s is negative).
    SelfRef grow(T s)
    {
        min.sub(s);
        max.add(s);
        return *this;
    }
    SelfRef grow(const Tvector& s)
    {
        min.sub(s);
        max.add(s);
        return *this;
    }
    // Moves both corners in by s.
    SelfRef shrink(T s) { return grow(-s); }
    // Moves the box by v.
    SelfRef offset(const Tvector& v)
    {
        min.add(v);
        max.add(v);
        return *this;
    }
    // The box around the eight corners of src placed by m.
    SelfRef xform(SelfCRef src, const Tmatrix& m)
    {
        Self r;
        r.invalidate();
        for (int n = 0; n < 8; ++n) {
            Tvector p;
            src.getpoint(n, p);
            m.transform_tiny(p);
            r.modify(p);
        }
        return set(r);
    }
    SelfRef xform(const Tmatrix& m) { return xform(*this, m); }

    // Corner n (bit 0 picks max x, bit 1 max y, bit 2 max z).
    void getpoint(int n, Tvector& p) const
    {
        p.set((n & 1) ? max.x : min.x, (n & 2) ? max.y : min.y, (n & 4) ? max.z : min.z);
    }
    // Centre point.
    const Tvector& get_center(Tvector& C) const
    {
        C.set((min.x + max.x) * T(0.5), (min.y + max.y) * T(0.5), (min.z + max.z) * T(0.5));
        return C;
    }
    const Tvector& getcenter(Tvector& C) const { return get_center(C); }
    // Full extent on each axis.
    const Tvector& get_size(Tvector& S) const
    {
        S.sub(max, min);
        return S;
    }
    const Tvector& getsize(Tvector& S) const { return get_size(S); }
    // Centre and half extent; returns the half diagonal.
    T get_CD(Tvector& C, Tvector& D) const
    {
        get_center(C);
        D.sub(max, C);
        return D.magnitude();
    }
    // Half the diagonal.
    T getradius() const
    {
        Tvector S;
        get_size(S);
        return S.magnitude() * T(0.5);
    }

    // True when the point lies inside or on the box.
    bool contains(const Tvector& p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
    bool contains(T x, T y, T z) const { return contains(Tvector{x, y, z}); }
    // True when b lies wholly inside or on this box.
    bool contains(SelfCRef b) const { return contains(b.min) && contains(b.max); }
    // True when the boxes overlap or touch.
    bool intersect(SelfCRef b) const
    {
        return !(max.x < b.min.x || min.x > b.max.x || max.y < b.min.y || min.y > b.max.y || max.z < b.min.z ||
                 min.z > b.max.z);
    }
    // True when both corners agree within eps.
    bool similar(SelfCRef b, T eps = T(EPS_L)) const { return min.similar(b.min, eps) && max.similar(b.max, eps); }

    // Where a ray first reaches the box (Woo's fast ray-box test): 1 with point = start when
    // the start is inside, 2 with the point on the box when it is hit ahead, 0 on a miss.
    int RayPickPoint(const Tvector& start, const Tvector& dir, Tvector& point) const
    {
        bool inside = true;
        T plane[3] = {0, 0, 0};
        T dist[3] = {-1, -1, -1};
        for (int a = 0; a < 3; ++a) {
            if (start[a] < min[a]) {
                plane[a] = min[a];
                inside = false;
                if (dir[a] != T(0)) dist[a] = (plane[a] - start[a]) / dir[a];
            } else if (start[a] > max[a]) {
                plane[a] = max[a];
                inside = false;
                if (dir[a] != T(0)) dist[a] = (plane[a] - start[a]) / dir[a];
            }
        }
        if (inside) {
            point.set(start);
            return 1;
        }
        int which = 0;
        if (dist[1] > dist[which]) which = 1;
        if (dist[2] > dist[which]) which = 2;
        if (dist[which] < T(0)) return 0;
        for (int a = 0; a < 3; ++a) {
            if (a == which) {
                point[a] = plane[a];
            } else {
                point[a] = start[a] + dist[which] * dir[a];
                if (point[a] < min[a] || point[a] > max[a]) return 0;
            }
        }
        return 2;
    }
};

typedef _box3<float> Fbox3;
typedef _box3<float> Fbox;
static_assert(sizeof(Fbox3) == 24, "min corner, then max corner");
