// Plane n . p + d = 0 with a unit normal n: frustum and clip planes, wall and
// floor tests. classify() is the signed distance (positive on the normal's side).
#pragma once
#include "core/_matrix.h"

template <class T> struct _plane
{
    typedef _plane<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;

    Tvector n;
    T d;

    // Sets normal and distance as given (or copies another plane).
    SelfRef set(const Tvector& _n, T _d)
    {
        n.set(_n);
        d = _d;
        return *this;
    }
    SelfRef set(SelfCRef p) { return set(p.n, p.d); }
    // Through the point p with the normal _n (normalised here).
    SelfRef build(const Tvector& p, const Tvector& _n)
    {
        n.normalize(_n);
        d = -n.dot(p);
        return *this;
    }
    // Through the point p with a normal already of unit length.
    SelfRef build_unit_normal(const Tvector& p, const Tvector& _n)
    {
        n.set(_n);
        d = -n.dot(p);
        return *this;
    }
    // Through three points: n = (p0 - p1) x (p0 - p2), normalised; d = -(n . p0).
    SelfRef build(const Tvector& p0, const Tvector& p1, const Tvector& p2)
    {
        Tvector a, b;
        a.sub(p0, p1);
        b.sub(p0, p2);
        n.crossproduct(a, b).normalize();
        d = -n.dot(p0);
        return *this;
    }
    // Places a plane through m: the transformed normal is renormalised.
    SelfRef build_from(SelfCRef src, const _matrix<T>& m)
    {
        Tvector p;
        p.mul(src.n, -src.d);
        m.transform_tiny(p);
        Tvector nn;
        m.transform_dir(nn, src.n);
        return build(p, nn);
    }
    // Signed distance of a point: n . p + d.
    T classify(const Tvector& p) const { return n.dot(p) + d; }
    // Nearest point of the plane.
    void project(Tvector& pdest, const Tvector& p) const { pdest.mad(p, n, -classify(p)); }
    // Flips the side.
    SelfRef invert()
    {
        n.invert();
        d = -d;
        return *this;
    }
    // Normalises n and scales d with it.
    SelfRef normalize()
    {
        const T inv = T(1) / n.magnitude();
        n.mul(inv);
        d *= inv;
        return *this;
    }
    // Where the segment p0..p1 crosses the plane; false when it does not.
    bool intersect(const Tvector& p0, const Tvector& p1, Tvector& where) const
    {
        const T d0 = classify(p0), d1 = classify(p1);
        if ((d0 > T(0) && d1 > T(0)) || (d0 < T(0) && d1 < T(0)) || d0 == d1) return false;
        where.lerp(p0, p1, d0 / (d0 - d1));
        return true;
    }
    // Distance along the ray to the plane: false when parallel (|n . dir| < 1e-7); otherwise
    // dist = -(n . start + d) / (n . dir), true when dist > 0 or |dist| < 1e-7.
    bool RayDistance(const Tvector& start, const Tvector& dir, T& dist) const
    {
        const T k = n.dot(dir);
        if (FloatAbs(float(k)) < 1e-7f) return false;
        dist = -(n.dot(start) + d) / k;
        return dist > T(0) || FloatAbs(float(dist)) < 1e-7f;
    }
    // Where the ray meets the plane (RayDistance's test).
    bool intersectRayPoint(const Tvector& start, const Tvector& dir, Tvector& point) const
    {
        T dist;
        if (!RayDistance(start, dir, dist)) return false;
        point.mad(start, dir, dist);
        return true;
    }
    // True when normal and distance agree within eps.
    bool similar(SelfCRef p, T eps = T(EPS_L)) const { return n.similar(p.n, eps) && std::abs(d - p.d) <= eps; }
};

typedef _plane<float> Fplane;
static_assert(sizeof(Fplane) == 16, "normal, then distance");
