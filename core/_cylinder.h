// Cylinder (centre, unit axis direction, height, radius) of the collision
// forms, and its ray tests. The ray is solved in the cylinder's own frame
// (U, V across the axis, W along it), with the caps and the side handled
// separately so that rays along and across the axis stay exact.
#pragma once
#include "core/_vector3.h"

template <class T> struct _cylinder
{
    typedef _cylinder<T> Self;
    typedef Self& SelfRef;
    typedef _vector3<T> Tvector;

    Tvector m_center;
    Tvector m_direction;
    T m_height;
    T m_radius;

    // Sets centre, unit axis, height and radius.
    SelfRef set(const Tvector& centre, const Tvector& direction, T height, T radius)
    {
        m_center.set(centre);
        m_direction.set(direction);
        m_height = height;
        m_radius = radius;
        return *this;
    }
    // Centre at the origin, axis +y, zero size.
    SelfRef invalidate() { return set(Tvector{0, 0, 0}, Tvector{0, 1, 0}, 0, 0); }
};

typedef _cylinder<float> Fcylinder;

// Two unit vectors u, v completing the unit vector w to an orthonormal basis:
// when |w.x| >= |w.y|, u = (-w.z, 0, w.x) / sqrt(w.x^2 + w.z^2), otherwise
// u = (0, w.z, -w.y) / sqrt(w.y^2 + w.z^2); v = u x w.
template <class T> void GenerateOrthonormalBasis(const _vector3<T>& w, _vector3<T>& u, _vector3<T>& v)
{
    if (std::abs(w.x) >= std::abs(w.y)) {
        const T len = std::sqrt(w.x * w.x + w.z * w.z);
        u.set(-w.z / len, T(0), w.x / len);
    } else {
        const T len = std::sqrt(w.y * w.y + w.z * w.z);
        u.set(T(0), w.z / len, -w.y / len);
    }
    v.crossproduct(u, w);
}

// Ray parameters (along the caller's direction, any length) where the ray's line crosses the
// cylinder's surface; returns how many of t[0], t[1] are set (0, 1 or 2).
template <class T>
int CylinderRayIntersect(const _cylinder<T>& cyl, const _vector3<T>& start, const _vector3<T>& dir, T t[2])
{
    _vector3<T> U, V;
    const _vector3<T>& W = cyl.m_direction;
    GenerateOrthonormalBasis(W, U, V);
    _vector3<T> diff, P, D;
    diff.sub(start, cyl.m_center);
    P.set(U.dot(diff), V.dot(diff), W.dot(diff));
    D.set(U.dot(dir), V.dot(dir), W.dot(dir));
    const T L = D.magnitude();
    const T invL = T(1) / L;
    D.mul(invL);
    const T h = cyl.m_height * T(0.5);
    const T r2 = cyl.m_radius * cyl.m_radius;

    if (std::abs(D.z) >= T(1)) {
        // Along the axis: both caps or nothing.
        if (r2 < P.x * P.x + P.y * P.y) return 0;
        t[0] = (h - P.z) / D.z * invL;
        t[1] = (-h - P.z) / D.z * invL;
        return 2;
    }

    const T a = D.x * D.x + D.y * D.y;
    const T b = D.x * P.x + D.y * P.y;
    const T c = P.x * P.x + P.y * P.y - r2;

    if (std::abs(D.z) <= T(1e-12)) {
        // Across the axis: the side only, within the height.
        if (std::abs(P.z) > h) return 0;
        const T disc = b * b - a * c;
        if (disc < T(0)) return 0;
        if (disc > T(0)) {
            const T root = std::sqrt(disc);
            t[0] = (-b - root) / a * invL;
            t[1] = (-b + root) / a * invL;
            return 2;
        }
        t[0] = -b / a * invL;
        return 1;
    }

    // Oblique: the caps first, then the side between them.
    int q = 0;
    const T t1 = (h - P.z) / D.z;
    const T t2 = (-h - P.z) / D.z;
    {
        const T px = P.x + t1 * D.x, py = P.y + t1 * D.y;
        if (px * px + py * py <= r2) t[q++] = t1 * invL;
    }
    {
        const T px = P.x + t2 * D.x, py = P.y + t2 * D.y;
        if (px * px + py * py <= r2) t[q++] = t2 * invL;
    }
    if (q == 2) return 2;

    const T lo = _min(t1, t2), hi = _max(t1, t2);
    const T disc = b * b - a * c;
    if (disc < T(0)) return 0;
    if (disc > T(0)) {
        const T root = std::sqrt(disc);
        const T r0 = (-b - root) / a;
        if (r0 >= lo && r0 <= hi) t[q++] = r0 * invL;
        if (q < 2) {
            const T r1 = (-b + root) / a;
            if (r1 >= lo && r1 <= hi) t[q++] = r1 * invL;
        }
        return q;
    }
    const T r0 = -b / a;
    if (r0 >= lo && r0 <= hi) t[q++] = r0 * invL;
    return q;
}

// Nearest crossing ahead of start within range: range is replaced by every non-negative
// parameter below it; two crossings with one behind mark the start as inside. Returns 0 when
// nothing replaced range, 1 when it did from inside (the exit), 2 from outside.
template <class T>
int CylinderRayPick(const _cylinder<T>& cyl, const _vector3<T>& start, const _vector3<T>& dir, T& range)
{
    T t[2];
    const int n = CylinderRayIntersect(cyl, start, dir, t);
    bool inside = false, replaced = false;
    for (int i = 0; i < n; ++i) {
        if (t[i] < T(0)) {
            if (n == 2) inside = true;
        } else if (t[i] < range) {
            range = t[i];
            replaced = true;
        }
    }
    if (!replaced) return 0;
    return inside ? 1 : 2;
}
