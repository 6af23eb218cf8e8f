// 3 x 3 matrix (rotation only), rows as in _matrix: the rotation of an
// oriented box and of bone and collision frames.
#pragma once
#include "core/_matrix.h"

template <class T> struct _matrix33
{
    typedef _matrix33<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;

    union {
        struct
        {
            Tvector i, j, k;
        };
        struct
        {
            T _11, _12, _13;
            T _21, _22, _23;
            T _31, _32, _33;
        };
        T m[3][3];
    };

    // Sets the three rows.
    SelfRef set(const Tvector& R, const Tvector& N, const Tvector& D)
    {
        i.set(R), j.set(N), k.set(D);
        return *this;
    }
    // Copies another matrix.
    SelfRef set(SelfCRef a) { return set(a.i, a.j, a.k); }
    // The upper 3 x 3 of a 4 x 4 matrix.
    SelfRef set(const _matrix<T>& a) { return set(a.i, a.j, a.k); }
    // Identity.
    SelfRef identity()
    {
        i.set(1, 0, 0), j.set(0, 1, 0), k.set(0, 0, 1);
        return *this;
    }
    // this = A x B (A applies first to a row vector). Safe when either is *this.
    SelfRef mul(SelfCRef A, SelfCRef B)
    {
        Self r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r.m[row][col] = A.m[row][0] * B.m[0][col] + A.m[row][1] * B.m[1][col] + A.m[row][2] * B.m[2][col];
        return set(r);
    }
    // Transpose of a (or of this matrix).
    SelfRef transpose(SelfCRef a)
    {
        Self r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r.m[row][col] = a.m[col][row];
        return set(r);
    }
    SelfRef transpose() { return transpose(*this); }
    // dest = v x M.
    void transform_dir(Tvector& dest, const Tvector& v) const
    {
        dest.set(v.x * _11 + v.y * _21 + v.z * _31, v.x * _12 + v.y * _22 + v.z * _32,
                 v.x * _13 + v.y * _23 + v.z * _33);
    }
    // True when every element differs by at most eps.
    bool similar(SelfCRef a, T eps = T(EPS_L)) const
    {
        return i.similar(a.i, eps) && j.similar(a.j, eps) && k.similar(a.k, eps);
    }
};

typedef _matrix33<float> Fmatrix33;
static_assert(sizeof(Fmatrix33) == 36, "9 floats, rows in order");
