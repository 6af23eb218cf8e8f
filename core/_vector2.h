// Two-component vector (float for texture and screen coordinates, int for
// pixel positions and sizes). A plain aggregate: no constructor, copied by value.
#pragma once
#include "core/zkFloat.h"

template <class T> struct _vector2
{
    typedef T TYPE;
    typedef _vector2<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;

    T x, y;

    // Sets both components.
    SelfRef set(T _x, T _y)
    {
        x = _x;
        y = _y;
        return *this;
    }
    // Copies both components of another vector of any component type.
    template <class U> SelfRef set(const _vector2<U>& v)
    {
        x = T(v.x);
        y = T(v.y);
        return *this;
    }
    // Component-wise sum.
    SelfRef add(SelfCRef v) { return set(x + v.x, y + v.y); }
    SelfRef add(T s) { return set(x + s, y + s); }
    SelfRef add(SelfCRef a, SelfCRef b) { return set(a.x + b.x, a.y + b.y); }
    // Component-wise difference.
    SelfRef sub(SelfCRef v) { return set(x - v.x, y - v.y); }
    SelfRef sub(T s) { return set(x - s, y - s); }
    SelfRef sub(SelfCRef a, SelfCRef b) { return set(a.x - b.x, a.y - b.y); }
    // Component-wise product, or scaling.
    SelfRef mul(SelfCRef v) { return set(x * v.x, y * v.y); }
    SelfRef mul(T s) { return set(x * s, y * s); }
    SelfRef mul(SelfCRef a, T s) { return set(a.x * s, a.y * s); }
    // this = p + d * s.
    SelfRef mad(SelfCRef p, SelfCRef d, T s) { return set(p.x + d.x * s, p.y + d.y * s); }
    // this += d * s.
    SelfRef mad(SelfCRef d, T s) { return set(x + d.x * s, y + d.y * s); }
    // Component-wise minimum and maximum.
    SelfRef min(SelfCRef v) { return set(_min(x, v.x), _min(y, v.y)); }
    SelfRef max(SelfCRef v) { return set(_max(x, v.x), _max(y, v.y)); }
    // Linear blend: a + (b - a) * t.
    SelfRef lerp(SelfCRef a, SelfCRef b, T t) { return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }
    // Dot product.
    T dot(SelfCRef v) const { return x * v.x + y * v.y; }
    // Squared length.
    T square_magnitude() const { return x * x + y * y; }
    // Length.
    T magnitude() const { return T(std::sqrt(square_magnitude())); }
    // Distance to another point.
    T distance_to(SelfCRef v) const { return T(std::sqrt(distance_to_sqr(v))); }
    // Squared distance to another point.
    T distance_to_sqr(SelfCRef v) const { return _sqr(v.x - x) + _sqr(v.y - y); }
    // Scales to unit length (the caller keeps the vector non-zero).
    SelfRef normalize() { return mul(T(1) / magnitude()); }
    // Scales to unit length unless the length is too small to divide by.
    SelfRef normalize_safe()
    {
        T m = square_magnitude();
        if (m > T(FLT_MIN)) mul(T(1) / T(std::sqrt(m)));
        return *this;
    }
    // True when each component is within eps of the other's.
    bool similar(SelfCRef v, T eps = T(EPS_L)) const { return std::abs(x - v.x) <= eps && std::abs(y - v.y) <= eps; }
    // Exact equality.
    bool operator==(SelfCRef v) const { return x == v.x && y == v.y; }
};

typedef _vector2<float> Fvector2;
typedef _vector2<int> Ivector2;
static_assert(sizeof(Fvector2) == 8 && sizeof(Ivector2) == 8, "two plain components");
