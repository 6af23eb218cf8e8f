// Quaternion (x, y, z, w) for bone rotations and their blending. Rotations
// follow the matrix conventions of _matrix (row vectors, Direct3D order):
// MatrixFromQuaternion of rotation(axis, a) equals _matrix::rotation(axis, a).
#pragma once
#include "core/_matrix.h"

template <class T> struct _quaternion
{
    typedef _quaternion<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;

    T x, y, z, w;

    // Sets the four components (or copies another quaternion).
    SelfRef set(T _x, T _y, T _z, T _w)
    {
        x = _x, y = _y, z = _z, w = _w;
        return *this;
    }
    SelfRef set(SelfCRef q) { return set(q.x, q.y, q.z, q.w); }
    // No rotation: (0, 0, 0, 1).
    SelfRef identity() { return set(0, 0, 0, 1); }
    // Rotation by angle radians about the unit axis.
    SelfRef rotation(const Tvector& axis, float angle)
    {
        const T s = FloatSin(angle * 0.5f);
        return set(axis.x * s, axis.y * s, axis.z * s, FloatCos(angle * 0.5f));
    }
    // Hamilton product a b (as rotations of row vectors: b first, then a).
    SelfRef mul(SelfCRef a, SelfCRef b)
    {
        return set(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                   a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    }
    // The inverse rotation of a unit quaternion.
    SelfRef conjugate(SelfCRef q) { return set(-q.x, -q.y, -q.z, q.w); }
    // Four-component dot product and length.
    T dot(SelfCRef q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
    T magnitude() const { return std::sqrt(dot(*this)); }
    // The rotation of a 4 x 4 matrix's upper 3 x 3 (taken as orthonormal).
    SelfRef set(const _matrix<T>& m)
    {
        const T trace = m._11 + m._22 + m._33;
        if (trace > T(0)) {
            const T s = std::sqrt(trace + T(1)) * T(2);
            return set((m._23 - m._32) / s, (m._31 - m._13) / s, (m._12 - m._21) / s, T(0.25) * s);
        }
        if (m._11 > m._22 && m._11 > m._33) {
            const T s = std::sqrt(T(1) + m._11 - m._22 - m._33) * T(2);
            return set(T(0.25) * s, (m._12 + m._21) / s, (m._31 + m._13) / s, (m._23 - m._32) / s);
        }
        if (m._22 > m._33) {
            const T s = std::sqrt(T(1) + m._22 - m._11 - m._33) * T(2);
            return set((m._12 + m._21) / s, T(0.25) * s, (m._23 + m._32) / s, (m._31 - m._13) / s);
        }
        const T s = std::sqrt(T(1) + m._33 - m._11 - m._22) * T(2);
        return set((m._31 + m._13) / s, (m._23 + m._32) / s, T(0.25) * s, (m._12 - m._21) / s);
    }
    // Spherical blend from a (t = 0) to b (t = 1) along the shorter arc; nearly equal
    // rotations blend linearly.
    SelfRef slerp(SelfCRef a, SelfCRef b, T t)
    {
        T cosom = a.dot(b);
        T sign = T(1);
        if (cosom < T(0)) {
            cosom = -cosom;
            sign = T(-1);
        }
        T s0, s1;
        if (T(1) - cosom > T(EPS)) {
            const T omega = std::acos(cosom);
            const T sinom = std::sin(omega);
            s0 = std::sin((T(1) - t) * omega) / sinom;
            s1 = std::sin(t * omega) / sinom;
        } else {
            s0 = T(1) - t;
            s1 = t;
        }
        s1 *= sign;
        return set(a.x * s0 + b.x * s1, a.y * s0 + b.y * s1, a.z * s0 + b.z * s1, a.w * s0 + b.w * s1);
    }
    // True when each component differs by at most eps.
    bool similar(SelfCRef q, T eps = T(EPS_L)) const
    {
        return std::abs(x - q.x) <= eps && std::abs(y - q.y) <= eps && std::abs(z - q.z) <= eps &&
               std::abs(w - q.w) <= eps;
    }
};

typedef _quaternion<float> Fquaternion;
static_assert(sizeof(Fquaternion) == 16, "x, y, z, w");

// Scales q to unit length; a quaternion shorter than 0.00001 is left unchanged.
template <class T> _quaternion<T>& QuaternionNormalize(_quaternion<T>& q)
{
    const T len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > T(-0.00001) && len < T(0.00001)) return q;
    const T inv = T(1) / len;
    return q.set(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
}

// Axis and angle of a unit quaternion: h = acos(w); when h > 0.00001, angle = 2h and
// axis = (x, y, z) / sin h (true); otherwise angle 0 and axis (0, 0, 0) (false).
template <class T> bool QuaternionToAxisAngle(const _quaternion<T>& q, _vector3<T>& axis, T& angle)
{
    const T h = std::acos(q.w);
    if (h > T(0.00001)) {
        const T s = FloatSin(float(h));
        angle = h * T(2);
        axis.set(q.x / s, q.y / s, q.z / s);
        return true;
    }
    angle = T(0);
    axis.set(0, 0, 0);
    return false;
}

// The rotation matrix of a unit quaternion, with the translation t.
template <class T>
_matrix<T>& MatrixFromQuaternion(_matrix<T>& m, const _quaternion<T>& q, const _vector3<T>& t = _vector3<T>{0, 0, 0})
{
    const T xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const T xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const T wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return m.set(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0, //
                 2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx), 0, //
                 2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0, //
                 t.x, t.y, t.z, 1);
}
