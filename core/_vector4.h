// Four-component vector: homogeneous points and shader constants.
#pragma once
#include "core/_vector3.h"

template <class T> struct _vector4
{
    typedef T TYPE;
    typedef _vector4<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;

    T x, y, z, w;

    // Component access by index 0..3.
    T& operator[](int i) { return (&x)[i]; }
    const T& operator[](int i) const { return (&x)[i]; }

    // Sets the four components (w defaults to 1).
    SelfRef set(T _x, T _y, T _z, T _w = T(1))
    {
        x = _x;
        y = _y;
        z = _z;
        w = _w;
        return *this;
    }
    // Copies another vector.
    SelfRef set(SelfCRef v) { return set(v.x, v.y, v.z, v.w); }
    // Takes x, y, z from a three-component vector.
    SelfRef set(const _vector3<T>& v, T _w = T(1)) { return set(v.x, v.y, v.z, _w); }
    // Component-wise sum, difference and product, and scaling by s; mad adds d * s.
    SelfRef add(SelfCRef v) { return set(x + v.x, y + v.y, z + v.z, w + v.w); }
    SelfRef add(SelfCRef a, SelfCRef b) { return set(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
    SelfRef sub(SelfCRef v) { return set(x - v.x, y - v.y, z - v.z, w - v.w); }
    SelfRef sub(SelfCRef a, SelfCRef b) { return set(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
    SelfRef mul(T s) { return set(x * s, y * s, z * s, w * s); }
    SelfRef mul(SelfCRef v) { return set(x * v.x, y * v.y, z * v.z, w * v.w); }
    SelfRef mad(SelfCRef d, T s) { return set(x + d.x * s, y + d.y * s, z + d.z * s, w + d.w * s); }
    // Linear blend: a + (b - a) * t.
    SelfRef lerp(SelfCRef a, SelfCRef b, T t)
    {
        return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
    }
    // Dot product, squared length, length; normalize scales to unit length.
    T dot(SelfCRef v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    T square_magnitude() const { return dot(*this); }
    T magnitude() const { return std::sqrt(square_magnitude()); }
    SelfRef normalize() { return mul(T(1) / magnitude()); }
    // Divides x, y, z by w and sets w to 1.
    SelfRef homogenize()
    {
        const T iw = T(1) / w;
        return set(x * iw, y * iw, z * iw, T(1));
    }
    // True when each component differs by at most eps.
    bool similar(SelfCRef v, T eps = T(EPS_L)) const
    {
        return std::abs(x - v.x) <= eps && std::abs(y - v.y) <= eps && std::abs(z - v.z) <= eps &&
               std::abs(w - v.w) <= eps;
    }
    // Exact equality.
    bool operator==(SelfCRef v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
};

typedef _vector4<float> Fvector4;
static_assert(sizeof(Fvector4) == 16, "four plain floats");
