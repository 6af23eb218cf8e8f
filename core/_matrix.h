// 4 x 4 matrix in the Direct3D row-vector convention: a point is a row vector
// multiplied on the left (p' = p x M), the translation is the fourth row and
// an affine matrix has the fourth column (0, 0, 0, 1). Rows are reachable as
// vectors (i, j, k, c: right, up, forward, position) for the camera and
// bone code, and as named elements _11.._44 for everything else.
#pragma once
#include <type_traits>

#include "core/_vector4.h"

template <class T> struct _matrix
{
    typedef T TYPE;
    typedef _matrix<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;

    union {
        struct
        {
            Tvector i;
            T _14_;
            Tvector j;
            T _24_;
            Tvector k;
            T _34_;
            Tvector c;
            T _44_;
        };
        struct
        {
            T _11, _12, _13, _14;
            T _21, _22, _23, _24;
            T _31, _32, _33, _34;
            T _41, _42, _43, _44;
        };
        T m[4][4];
    };

    // Sets all sixteen elements row by row.
    SelfRef set(T a11, T a12, T a13, T a14, T a21, T a22, T a23, T a24, T a31, T a32, T a33, T a34, T a41, T a42, T a43,
                T a44)
    {
        _11 = a11, _12 = a12, _13 = a13, _14 = a14;
        _21 = a21, _22 = a22, _23 = a23, _24 = a24;
        _31 = a31, _32 = a32, _33 = a33, _34 = a34;
        _41 = a41, _42 = a42, _43 = a43, _44 = a44;
        return *this;
    }
    // Copies another matrix.
    SelfRef set(SelfCRef a)
    {
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                m[r][q] = a.m[r][q];
        return *this;
    }
    // Affine matrix from its three axis rows and its translation row.
    SelfRef set(const Tvector& R, const Tvector& N, const Tvector& D, const Tvector& C)
    {
        i.set(R), _14_ = 0;
        j.set(N), _24_ = 0;
        k.set(D), _34_ = 0;
        c.set(C), _44_ = 1;
        return *this;
    }
    // Identity; zero() clears every element.
    SelfRef identity() { return set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }
    SelfRef zero() { return set(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

    // this = A x B (A applies first to a row vector). Safe when either is *this.
    SelfRef mul(SelfCRef A, SelfCRef B)
    {
        Self r;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                r.m[row][col] = A.m[row][0] * B.m[0][col] + A.m[row][1] * B.m[1][col] + A.m[row][2] * B.m[2][col] +
                                A.m[row][3] * B.m[3][col];
        return set(r);
    }
    // this = A x B for two affine matrices: the fourth column is taken as (0, 0, 0, 1).
    SelfRef mul_43(SelfCRef A, SelfCRef B)
    {
        Self r;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 3; ++col)
                r.m[row][col] = A.m[row][0] * B.m[0][col] + A.m[row][1] * B.m[1][col] + A.m[row][2] * B.m[2][col];
        r._41 += B._41, r._42 += B._42, r._43 += B._43;
        r._14 = r._24 = r._34 = 0;
        r._44 = 1;
        return set(r);
    }
    // this = A x this (affine).
    SelfRef mulA_43(SelfCRef A) { return mul_43(A, *this); }
    // this = this x B (affine).
    SelfRef mulB_43(SelfCRef B) { return mul_43(*this, B); }
    // this = A x this.
    SelfRef mulA_44(SelfCRef A) { return mul(A, *this); }
    // this = this x B.
    SelfRef mulB_44(SelfCRef B) { return mul(*this, B); }
    // Scales every element.
    SelfRef mul(SelfCRef A, T s)
    {
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                m[r][q] = A.m[r][q] * s;
        return *this;
    }

    // Transpose of a (or of this matrix).
    SelfRef transpose(SelfCRef a)
    {
        Self r;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                r.m[row][col] = a.m[col][row];
        return set(r);
    }
    SelfRef transpose() { return transpose(*this); }

    // Identity with the translation (x, y, z).
    SelfRef translate(T x, T y, T z) { return set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1); }
    SelfRef translate(const Tvector& v) { return translate(v.x, v.y, v.z); }
    // Replaces the translation only.
    SelfRef translate_over(const Tvector& v)
    {
        c.set(v);
        return *this;
    }
    // Adds to the translation.
    SelfRef translate_add(const Tvector& v)
    {
        c.add(v);
        return *this;
    }
    // Diagonal scale (x, y, z).
    SelfRef scale(T x, T y, T z) { return set(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1); }
    SelfRef scale(const Tvector& v) { return scale(v.x, v.y, v.z); }

    // Rotation about x: rows (1, 0, 0), (0, ca, sa), (0, -sa, ca).
    SelfRef SetRotationX(float a)
    {
        const T ca = FloatCos(a), sa = FloatSin(a);
        return set(1, 0, 0, 0, 0, ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1);
    }
    // Rotation about y: rows (ca, 0, -sa), (0, 1, 0), (sa, 0, ca).
    SelfRef SetRotationY(float a)
    {
        const T ca = FloatCos(a), sa = FloatSin(a);
        return set(ca, 0, -sa, 0, 0, 1, 0, 0, sa, 0, ca, 0, 0, 0, 0, 1);
    }
    // Rotation about z: rows (ca, sa, 0), (-sa, ca, 0), (0, 0, 1).
    SelfRef SetRotationZ(float a)
    {
        const T ca = FloatCos(a), sa = FloatSin(a);
        return set(ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }
    // Rotation from three angles as the bone and motion data store them: each angle is
    // negated before its sine and cosine are taken; no translation.
    SelfRef SetRotationAngles(float x, float y, float z)
    {
        const T cX = FloatCos(-x), sX = FloatSin(-x);
        const T cY = FloatCos(-y), sY = FloatSin(-y);
        const T cZ = FloatCos(-z), sZ = FloatSin(-z);
        _11 = cZ * cY - sZ * sY * sX, _12 = -sZ * cX, _13 = sZ * cY * sX + cZ * sY, _14 = 0;
        _21 = cZ * sY * sX + sZ * cY, _22 = cZ * cX, _23 = sZ * sY - cZ * cY * sX, _24 = 0;
        _31 = -cX * sY, _32 = sX, _33 = cX * cY, _34 = 0;
        _41 = 0, _42 = 0, _43 = 0, _44 = 1;
        return *this;
    }
    SelfRef SetRotationAngles(const Tvector& a) { return SetRotationAngles(a.x, a.y, a.z); }
    // Rotation by `angle` about the unit `axis` (clockwise looking along the axis, as Direct3D).
    SelfRef rotation(const Tvector& axis, float angle)
    {
        const T cs = FloatCos(angle), sn = FloatSin(angle), mc = T(1) - cs;
        const T x = axis.x, y = axis.y, z = axis.z;
        return set(x * x * mc + cs, x * y * mc + z * sn, x * z * mc - y * sn, 0, //
                   x * y * mc - z * sn, y * y * mc + cs, y * z * mc + x * sn, 0, //
                   x * z * mc + y * sn, y * z * mc - x * sn, z * z * mc + cs, 0, //
                   0, 0, 0, 1);
    }

    // Determinant of the upper 3 x 3.
    T det33() const
    {
        return _11 * (_22 * _33 - _23 * _32) - _12 * (_21 * _33 - _23 * _31) + _13 * (_21 * _32 - _22 * _31);
    }
    // Affine inverse of src: adjugate of its 3 x 3 over its determinant (not tested), fourth
    // column (0, 0, 0, 1), translation -(t x R^-1). src may be *this.
    SelfRef InvertAffine(SelfCRef src)
    {
        invert_affine_with(src, src.det33());
        return *this;
    }
    SelfRef InvertAffine() { return InvertAffine(*this); }
    // As InvertAffine, but returns false and leaves *this untouched when |determinant| is
    // not above the smallest normal float.
    bool InvertAffineChecked(SelfCRef src)
    {
        const T det = src.det33();
        if (FloatAbs(float(det)) <= 1.1754944e-38f) return false;
        invert_affine_with(src, det);
        return true;
    }
    // General 4 x 4 inverse; false (and *this untouched) when the determinant is 0.
    bool invert_44(SelfCRef a)
    {
        const T* s = &a._11;
        T inv[16];
        inv[0] = s[5] * s[10] * s[15] - s[5] * s[11] * s[14] - s[9] * s[6] * s[15] + s[9] * s[7] * s[14] +
                 s[13] * s[6] * s[11] - s[13] * s[7] * s[10];
        inv[4] = -s[4] * s[10] * s[15] + s[4] * s[11] * s[14] + s[8] * s[6] * s[15] - s[8] * s[7] * s[14] -
                 s[12] * s[6] * s[11] + s[12] * s[7] * s[10];
        inv[8] = s[4] * s[9] * s[15] - s[4] * s[11] * s[13] - s[8] * s[5] * s[15] + s[8] * s[7] * s[13] +
                 s[12] * s[5] * s[11] - s[12] * s[7] * s[9];
        inv[12] = -s[4] * s[9] * s[14] + s[4] * s[10] * s[13] + s[8] * s[5] * s[14] - s[8] * s[6] * s[13] -
                  s[12] * s[5] * s[10] + s[12] * s[6] * s[9];
        inv[1] = -s[1] * s[10] * s[15] + s[1] * s[11] * s[14] + s[9] * s[2] * s[15] - s[9] * s[3] * s[14] -
                 s[13] * s[2] * s[11] + s[13] * s[3] * s[10];
        inv[5] = s[0] * s[10] * s[15] - s[0] * s[11] * s[14] - s[8] * s[2] * s[15] + s[8] * s[3] * s[14] +
                 s[12] * s[2] * s[11] - s[12] * s[3] * s[10];
        inv[9] = -s[0] * s[9] * s[15] + s[0] * s[11] * s[13] + s[8] * s[1] * s[15] - s[8] * s[3] * s[13] -
                 s[12] * s[1] * s[11] + s[12] * s[3] * s[9];
        inv[13] = s[0] * s[9] * s[14] - s[0] * s[10] * s[13] - s[8] * s[1] * s[14] + s[8] * s[2] * s[13] +
                  s[12] * s[1] * s[10] - s[12] * s[2] * s[9];
        inv[2] = s[1] * s[6] * s[15] - s[1] * s[7] * s[14] - s[5] * s[2] * s[15] + s[5] * s[3] * s[14] +
                 s[13] * s[2] * s[7] - s[13] * s[3] * s[6];
        inv[6] = -s[0] * s[6] * s[15] + s[0] * s[7] * s[14] + s[4] * s[2] * s[15] - s[4] * s[3] * s[14] -
                 s[12] * s[2] * s[7] + s[12] * s[3] * s[6];
        inv[10] = s[0] * s[5] * s[15] - s[0] * s[7] * s[13] - s[4] * s[1] * s[15] + s[4] * s[3] * s[13] +
                  s[12] * s[1] * s[7] - s[12] * s[3] * s[5];
        inv[14] = -s[0] * s[5] * s[14] + s[0] * s[6] * s[13] + s[4] * s[1] * s[14] - s[4] * s[2] * s[13] -
                  s[12] * s[1] * s[6] + s[12] * s[2] * s[5];
        inv[3] = -s[1] * s[6] * s[11] + s[1] * s[7] * s[10] + s[5] * s[2] * s[11] - s[5] * s[3] * s[10] -
                 s[9] * s[2] * s[7] + s[9] * s[3] * s[6];
        inv[7] = s[0] * s[6] * s[11] - s[0] * s[7] * s[10] - s[4] * s[2] * s[11] + s[4] * s[3] * s[10] +
                 s[8] * s[2] * s[7] - s[8] * s[3] * s[6];
        inv[11] = -s[0] * s[5] * s[11] + s[0] * s[7] * s[9] + s[4] * s[1] * s[11] - s[4] * s[3] * s[9] -
                  s[8] * s[1] * s[7] + s[8] * s[3] * s[5];
        inv[15] = s[0] * s[5] * s[10] - s[0] * s[6] * s[9] - s[4] * s[1] * s[10] + s[4] * s[2] * s[9] +
                  s[8] * s[1] * s[6] - s[8] * s[2] * s[5];
        const T det = s[0] * inv[0] + s[1] * inv[4] + s[2] * inv[8] + s[3] * inv[12];
        if (det == T(0)) return false;
        const T id = T(1) / det;
        T* d = &_11;
        for (int n = 0; n < 16; ++n)
            d[n] = inv[n] * id;
        return true;
    }

    // View matrix from a position, a unit direction and an up hint: u = up - (up . d) d,
    // normalised; r = u x d; columns r, u, d; translation -(p . r), -(p . u), -(p . d).
    SelfRef SetViewFromDirection(const Tvector& position, const Tvector& direction, const Tvector& up)
    {
        Tvector u, r;
        u.mad(up, direction, -up.dot(direction)).normalize();
        r.crossproduct(u, direction);
        return set(r.x, u.x, direction.x, 0, r.y, u.y, direction.y, 0, r.z, u.z, direction.z, 0, -position.dot(r),
                   -position.dot(u), -position.dot(direction), 1);
    }
    // View matrix looking from eye at target (up must not be parallel to the view direction).
    SelfRef SetViewLookAt(const Tvector& eye, const Tvector& target, const Tvector& up)
    {
        Tvector d;
        d.sub(target, eye).normalize();
        return SetViewFromDirection(eye, d, up);
    }
    // Camera (view) matrix from a position and a view direction of any length.
    SelfRef build_camera_dir(const Tvector& from, const Tvector& dir, const Tvector& up)
    {
        Tvector d;
        d.normalize(dir);
        return SetViewFromDirection(from, d, up);
    }
    // Camera (view) matrix from a position and a target point.
    SelfRef build_camera(const Tvector& from, const Tvector& at, const Tvector& up)
    {
        return SetViewLookAt(from, at, up);
    }
    // Left-handed perspective projection with depth in [0, 1]: fov is the full vertical angle
    // in radians, aspect the height/width factor applied to x (as the camera code computes
    // it): _11 = aspect / tan(fov/2), _22 = 1 / tan(fov/2), _33 = far/(far-near), _34 = 1,
    // _43 = -near far/(far-near).
    SelfRef build_projection(float fov, float aspect, float nearPlane, float farPlane)
    {
        const T d = T(1) / FloatTan(fov * 0.5f);
        const T q = farPlane / (farPlane - nearPlane);
        return set(d * aspect, 0, 0, 0, 0, d, 0, 0, 0, 0, q, 1, 0, 0, -q * nearPlane, 0);
    }
    // Left-handed orthographic projection of a w x h view with depth in [0, 1].
    SelfRef build_projection_ortho(float w, float h, float nearPlane, float farPlane)
    {
        const T q = T(1) / (farPlane - nearPlane);
        return set(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, q, 0, 0, 0, -nearPlane * q, 1);
    }

    // dest = v x M with the translation (affine use; w is not divided).
    void transform_tiny(Tvector& dest, const Tvector& v) const
    {
        dest.set(v.x * _11 + v.y * _21 + v.z * _31 + _41, v.x * _12 + v.y * _22 + v.z * _32 + _42,
                 v.x * _13 + v.y * _23 + v.z * _33 + _43);
    }
    // In place.
    void transform_tiny(Tvector& v) const
    {
        Tvector r;
        transform_tiny(r, v);
        v.set(r);
    }
    // dest = v x the upper 3 x 3 (directions: no translation).
    void transform_dir(Tvector& dest, const Tvector& v) const
    {
        dest.set(v.x * _11 + v.y * _21 + v.z * _31, v.x * _12 + v.y * _22 + v.z * _32,
                 v.x * _13 + v.y * _23 + v.z * _33);
    }
    // In place.
    void transform_dir(Tvector& v) const
    {
        Tvector r;
        transform_dir(r, v);
        v.set(r);
    }
    // dest = (v, 1) x M divided by the resulting w (projective points).
    void transform(Tvector& dest, const Tvector& v) const
    {
        const T iw = T(1) / (v.x * _14 + v.y * _24 + v.z * _34 + _44);
        dest.set((v.x * _11 + v.y * _21 + v.z * _31 + _41) * iw, (v.x * _12 + v.y * _22 + v.z * _32 + _42) * iw,
                 (v.x * _13 + v.y * _23 + v.z * _33 + _43) * iw);
    }
    // In place.
    void transform(Tvector& v) const
    {
        Tvector r;
        transform(r, v);
        v.set(r);
    }
    // dest = (v, 1) x M, keeping w.
    void transform(_vector4<T>& dest, const Tvector& v) const
    {
        dest.set(v.x * _11 + v.y * _21 + v.z * _31 + _41, v.x * _12 + v.y * _22 + v.z * _32 + _42,
                 v.x * _13 + v.y * _23 + v.z * _33 + _43, v.x * _14 + v.y * _24 + v.z * _34 + _44);
    }
    // dest = v x M.
    void transform(_vector4<T>& dest, const _vector4<T>& v) const
    {
        dest.set(v.x * _11 + v.y * _21 + v.z * _31 + v.w * _41, v.x * _12 + v.y * _22 + v.z * _32 + v.w * _42,
                 v.x * _13 + v.y * _23 + v.z * _33 + v.w * _43, v.x * _14 + v.y * _24 + v.z * _34 + v.w * _44);
    }

    // True when every element differs by at most eps.
    bool similar(SelfCRef a, T eps = T(EPS_L)) const
    {
        for (int r = 0; r < 4; ++r)
            for (int q = 0; q < 4; ++q)
                if (std::abs(m[r][q] - a.m[r][q]) > eps) return false;
        return true;
    }

private:
    void invert_affine_with(SelfCRef src, T det)
    {
        Self r;
        r._11 = (src._22 * src._33 - src._23 * src._32) / det;
        r._12 = -(src._12 * src._33 - src._13 * src._32) / det;
        r._13 = (src._12 * src._23 - src._13 * src._22) / det;
        r._21 = -(src._21 * src._33 - src._23 * src._31) / det;
        r._22 = (src._11 * src._33 - src._13 * src._31) / det;
        r._23 = -(src._11 * src._23 - src._13 * src._21) / det;
        r._31 = (src._21 * src._32 - src._22 * src._31) / det;
        r._32 = -(src._11 * src._32 - src._12 * src._31) / det;
        r._33 = (src._11 * src._22 - src._12 * src._21) / det;
        r._14 = r._24 = r._34 = 0;
        r._41 = -(src._41 * r._11 + src._42 * r._21 + src._43 * r._31);
        r._42 = -(src._41 * r._12 + src._42 * r._22 + src._43 * r._32);
        r._43 = -(src._41 * r._13 + src._42 * r._23 + src._43 * r._33);
        r._44 = 1;
        set(r);
    }
};

typedef _matrix<float> Fmatrix;
static_assert(sizeof(Fmatrix) == 64 && std::is_trivially_copyable_v<Fmatrix>, "16 floats, rows in order");

// The identity matrix, shared by every subsystem.
extern const Fmatrix Fidentity;
