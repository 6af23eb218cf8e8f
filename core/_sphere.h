// Sphere (centre P, radius R): the bounding volume of objects and visuals.
#pragma once
#include "core/_vector3.h"

template <class T> struct _sphere
{
    typedef _sphere<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;

    Tvector P;
    T R;

    // Sets centre and radius (or copies another sphere).
    SelfRef set(const Tvector& center, T radius)
    {
        P.set(center);
        R = radius;
        return *this;
    }
    SelfRef set(SelfCRef s) { return set(s.P, s.R); }
    // Centre (0, 0, 0), radius 0.
    SelfRef identity()
    {
        P.set(0, 0, 0);
        R = 0;
        return *this;
    }
    // True when the spheres overlap or touch.
    bool intersect(SelfCRef s) const
    {
        const T r = R + s.R;
        return P.distance_to_sqr(s.P) <= r * r;
    }
    // True when the point lies inside or on the sphere.
    bool contains(const Tvector& p) const { return P.distance_to_sqr(p) <= R * R; }
    // True when s lies wholly inside or on this sphere.
    bool contains(SelfCRef s) const { return P.distance_to(s.P) + s.R <= R; }
    // Distance along a unit ray to the first crossing of the sphere's surface ahead of start
    // (the exit when the start is inside); false when the ray misses or the sphere is behind.
    bool intersect_ray(const Tvector& start, const Tvector& dir, T& dist) const
    {
        Tvector q;
        q.sub(P, start);
        const T c = q.square_magnitude() - R * R;
        const T v = q.dot(dir);
        const T disc = v * v - c;
        if (disc < T(0)) return false;
        const T root = std::sqrt(disc);
        const T t0 = v - root, t1 = v + root;
        if (t0 >= T(0)) {
            dist = t0;
            return true;
        }
        if (t1 >= T(0)) {
            dist = t1;
            return true;
        }
        return false;
    }
};

typedef _sphere<float> Fsphere;
static_assert(sizeof(Fsphere) == 16, "centre, then radius");
