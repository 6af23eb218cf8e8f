// Three-component vector: positions, directions and colours in the engine's
// left-handed frame (x right, y up, z forward). A plain aggregate so that
// arrays of it are plain data; the operations write into *this and return it.
#pragma once
#include <type_traits>

#include "core/zkFloat.h"
#include "platform/core/zkMisc.h"

template <class T> struct _vector3
{
    typedef T TYPE;
    typedef _vector3<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;

    T x, y, z;

    // Component access by index 0..2.
    T& operator[](int i) { return (&x)[i]; }
    const T& operator[](int i) const { return (&x)[i]; }

    // Sets the three components.
    SelfRef set(T _x, T _y, T _z)
    {
        x = _x;
        y = _y;
        z = _z;
        return *this;
    }
    // Copies another vector.
    SelfRef set(SelfCRef v) { return set(v.x, v.y, v.z); }
    // Reads three consecutive values.
    SelfRef set(const T* p) { return set(p[0], p[1], p[2]); }

    // Component-wise sum: with a vector or a scalar, or of two operands.
    SelfRef add(SelfCRef v) { return set(x + v.x, y + v.y, z + v.z); }
    SelfRef add(T s) { return set(x + s, y + s, z + s); }
    SelfRef add(SelfCRef a, SelfCRef b) { return set(a.x + b.x, a.y + b.y, a.z + b.z); }
    SelfRef add(SelfCRef a, T s) { return set(a.x + s, a.y + s, a.z + s); }
    // Component-wise difference, in the same forms as add.
    SelfRef sub(SelfCRef v) { return set(x - v.x, y - v.y, z - v.z); }
    SelfRef sub(T s) { return set(x - s, y - s, z - s); }
    SelfRef sub(SelfCRef a, SelfCRef b) { return set(a.x - b.x, a.y - b.y, a.z - b.z); }
    SelfRef sub(SelfCRef a, T s) { return set(a.x - s, a.y - s, a.z - s); }
    // Component-wise product, or scaling by s.
    SelfRef mul(SelfCRef v) { return set(x * v.x, y * v.y, z * v.z); }
    SelfRef mul(T s) { return set(x * s, y * s, z * s); }
    SelfRef mul(SelfCRef a, SelfCRef b) { return set(a.x * b.x, a.y * b.y, a.z * b.z); }
    SelfRef mul(SelfCRef a, T s) { return set(a.x * s, a.y * s, a.z * s); }
    // Component-wise quotient, or division by s (as multiplication by 1/s).
    SelfRef div(SelfCRef v) { return set(x / v.x, y / v.y, z / v.z); }
    SelfRef div(T s) { return mul(T(1) / s); }
    SelfRef div(SelfCRef a, T s) { return mul(a, T(1) / s); }
    // this += d * s.
    SelfRef mad(SelfCRef d, T s) { return set(x + d.x * s, y + d.y * s, z + d.z * s); }
    // this = p + d * s.
    SelfRef mad(SelfCRef p, SelfCRef d, T s) { return set(p.x + d.x * s, p.y + d.y * s, p.z + d.z * s); }
    // this = p + d * s, component-wise s.
    SelfRef mad(SelfCRef p, SelfCRef d, SelfCRef s) { return set(p.x + d.x * s.x, p.y + d.y * s.y, p.z + d.z * s.z); }
    // Negation.
    SelfRef invert() { return set(-x, -y, -z); }
    SelfRef invert(SelfCRef a) { return set(-a.x, -a.y, -a.z); }
    // Component-wise absolute value of a.
    SelfRef abs(SelfCRef a) { return set(std::abs(a.x), std::abs(a.y), std::abs(a.z)); }
    // Component-wise minimum and maximum.
    SelfRef min(SelfCRef v) { return set(_min(x, v.x), _min(y, v.y), _min(z, v.z)); }
    SelfRef min(SelfCRef a, SelfCRef b) { return set(_min(a.x, b.x), _min(a.y, b.y), _min(a.z, b.z)); }
    SelfRef max(SelfCRef v) { return set(_max(x, v.x), _max(y, v.y), _max(z, v.z)); }
    SelfRef max(SelfCRef a, SelfCRef b) { return set(_max(a.x, b.x), _max(a.y, b.y), _max(a.z, b.z)); }
    // Clamps each component to [lo, hi] of the same component.
    SelfRef clamp(SelfCRef lo, SelfCRef hi)
    {
        ::clamp(x, lo.x, hi.x);
        ::clamp(y, lo.y, hi.y);
        ::clamp(z, lo.z, hi.z);
        return *this;
    }
    // Linear blend: a + (b - a) * t.
    SelfRef lerp(SelfCRef a, SelfCRef b, T t)
    {
        return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
    }
    // Midpoint of two points.
    SelfRef average(SelfCRef a, SelfCRef b)
    {
        return set((a.x + b.x) * T(0.5), (a.y + b.y) * T(0.5), (a.z + b.z) * T(0.5));
    }

    // Dot product.
    T dot(SelfCRef v) const { return x * v.x + y * v.y + z * v.z; }
    // this = a x b (left-handed frame: x cross y is z).
    SelfRef crossproduct(SelfCRef a, SelfCRef b)
    {
        return set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    SelfRef cross(SelfCRef a, SelfCRef b) { return crossproduct(a, b); }

    // Squared length, length, and (squared) distances to another point; _xz ignores y.
    T square_magnitude() const { return x * x + y * y + z * z; }
    T magnitude() const { return std::sqrt(square_magnitude()); }
    T distance_to_sqr(SelfCRef v) const { return _sqr(x - v.x) + _sqr(y - v.y) + _sqr(z - v.z); }
    T distance_to(SelfCRef v) const { return std::sqrt(distance_to_sqr(v)); }
    T distance_to_xz(SelfCRef v) const { return std::sqrt(_sqr(x - v.x) + _sqr(z - v.z)); }

    // Scales to unit length: multiplies by 1/sqrt(v . v); the caller keeps it non-zero.
    SelfRef normalize() { return mul(T(1) / std::sqrt(square_magnitude())); }
    SelfRef normalize(SelfCRef v) { return set(v).normalize(); }
    // Scales to unit length unless the squared length is not above FLT_MIN; then unchanged.
    SelfRef normalize_safe()
    {
        T m = square_magnitude();
        if (m > T(FLT_MIN)) mul(T(1) / std::sqrt(m));
        return *this;
    }
    SelfRef normalize_safe(SelfCRef v) { return set(v).normalize_safe(); }
    // Scales to the given length (the caller keeps the vector non-zero).
    SelfRef set_length(T l) { return mul(l / magnitude()); }

    // True when each component differs by at most eps.
    bool similar(SelfCRef v, T eps = T(EPS_L)) const
    {
        return std::abs(x - v.x) <= eps && std::abs(y - v.y) <= eps && std::abs(z - v.z) <= eps;
    }
    // Exact equality.
    bool operator==(SelfCRef v) const { return x == v.x && y == v.y && z == v.z; }

    // A random unit direction from two draws of rnd:
    // z = cos(r1 pi/32767), a = r2 2pi/32767, s = sqrt(1 - z^2), (cos a s, sin a s, z).
    SelfRef SetRandomUnit(CRandom& rnd)
    {
        const float r1 = float(rnd.Next());
        z = T(FloatCos(r1 * 9.5876727e-5f));
        const float r2 = float(rnd.Next());
        const float a = r2 * 1.9175345e-4f;
        const T s = std::sqrt(T(1) - z * z);
        x = T(FloatCos(a)) * s;
        y = T(FloatSin(a)) * s;
        return *this;
    }
    // A random unit direction within the cone of half-angle `angle` around `axis`:
    // axis + unit * (r tan(angle) / 32767), normalised.
    SelfRef SetRandomInCone(CRandom& rnd, SelfCRef axis, float angle)
    {
        Self u;
        u.SetRandomUnit(rnd);
        const float k = float(rnd.Next()) * FloatTan(angle) * (1.f / 32767.f);
        mad(axis, u, T(k));
        return mul(T(1) / std::sqrt(dot(*this)));
    }
    // Direction of heading h and pitch p: (-sin h cos p, sin p, cos h cos p).
    SelfRef SetFromHeadingPitch(float h, float p)
    {
        const float cp = FloatCos(p);
        return set(T(-FloatSin(h) * cp), T(FloatSin(p)), T(FloatCos(h) * cp));
    }
};

template <class T> inline _vector3<T> operator+(const _vector3<T>& a, const _vector3<T>& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T> inline _vector3<T> operator-(const _vector3<T>& a, const _vector3<T>& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T> inline _vector3<T> operator-(const _vector3<T>& a)
{
    return {-a.x, -a.y, -a.z};
}
template <class T> inline _vector3<T> operator*(const _vector3<T>& a, T s)
{
    return {a.x * s, a.y * s, a.z * s};
}
template <class T> inline _vector3<T> operator*(T s, const _vector3<T>& a)
{
    return {a.x * s, a.y * s, a.z * s};
}

typedef _vector3<float> Fvector3;
typedef _vector3<double> Dvector3;
static_assert(sizeof(Fvector3) == 12 && std::is_trivially_copyable_v<Fvector3>, "three plain floats");
