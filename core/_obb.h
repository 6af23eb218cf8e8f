// Oriented box: a rotation (3 x 3, rows as in _matrix), a centre and half
// sizes. Bones and collision shapes carry it in their own space and place it
// in the world with Transform.
#pragma once
#include "core/_matrix33.h"

template <class T> struct _obb
{
    typedef _obb<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector3<T> Tvector;
    typedef _matrix<T> Tmatrix;

    _matrix33<T> m_rotate;
    Tvector m_translate;
    Tvector m_halfsize;

    // Unit rotation, centre at the origin, zero half sizes.
    SelfRef identity()
    {
        m_rotate.identity();
        m_translate.set(0, 0, 0);
        m_halfsize.set(0, 0, 0);
        return *this;
    }
    // Sets rotation, centre and half sizes.
    SelfRef set(const _matrix33<T>& rotation, const Tvector& centre, const Tvector& halfsize)
    {
        m_rotate.set(rotation);
        m_translate.set(centre);
        m_halfsize.set(halfsize);
        return *this;
    }
    // The box's frame as a 4 x 4 matrix: rotation rows with 0 appended, then (centre, 1).
    void GetTransform(Tmatrix& m) const
    {
        m.set(m_rotate._11, m_rotate._12, m_rotate._13, 0, m_rotate._21, m_rotate._22, m_rotate._23, 0, m_rotate._31,
              m_rotate._32, m_rotate._33, 0, m_translate.x, m_translate.y, m_translate.z, 1);
    }
    // src placed by m: rotation = src rotation x the upper 3 x 3 of m; centre = src centre x m
    // (with m's translation); half sizes copied. src may be *this.
    SelfRef Transform(SelfCRef src, const Tmatrix& m)
    {
        _matrix33<T> r;
        r.set(m);
        m_rotate.mul(src.m_rotate, r);
        m.transform_tiny(m_translate, Tvector(src.m_translate));
        m_halfsize.set(src.m_halfsize);
        return *this;
    }
    // True when the point lies inside or on the box.
    bool contains(const Tvector& p) const
    {
        Tvector d;
        d.sub(p, m_translate);
        return std::abs(d.dot(m_rotate.i)) <= m_halfsize.x && std::abs(d.dot(m_rotate.j)) <= m_halfsize.y &&
               std::abs(d.dot(m_rotate.k)) <= m_halfsize.z;
    }
};

typedef _obb<float> Fobb;
static_assert(sizeof(Fobb) == 60, "rotation, centre, half sizes");
