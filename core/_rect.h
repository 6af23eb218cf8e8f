// Axis-aligned rectangle (x1, y1) .. (x2, y2): screen areas, viewports and
// texture regions; float and int.
#pragma once
#include <limits>

#include "core/_vector2.h"

template <class T> struct _rect
{
    typedef _rect<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;
    typedef _vector2<T> Tvector;

    union {
        struct
        {
            T x1, y1, x2, y2;
        };
        struct
        {
            T left, top, right, bottom;
        };
        struct
        {
            Tvector lt;
            Tvector rb;
        };
    };

    // Sets the corners (from values, two points or another rectangle).
    SelfRef set(T _x1, T _y1, T _x2, T _y2)
    {
        x1 = _x1, y1 = _y1, x2 = _x2, y2 = _y2;
        return *this;
    }
    SelfRef set(const Tvector& a, const Tvector& b) { return set(a.x, a.y, b.x, b.y); }
    SelfRef set(SelfCRef r) { return set(r.x1, r.y1, r.x2, r.y2); }
    // Empty rectangle that any merge replaces.
    SelfRef invalidate()
    {
        lt.set(std::numeric_limits<T>::max(), std::numeric_limits<T>::max());
        rb.set(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::lowest());
        return *this;
    }
    // Moves, scales, shrinks or grows both corners.
    SelfRef add(T x, T y) { return set(x1 + x, y1 + y, x2 + x, y2 + y); }
    SelfRef sub(T x, T y) { return set(x1 - x, y1 - y, x2 - x, y2 - y); }
    SelfRef mul(T x, T y) { return set(x1 * x, y1 * y, x2 * x, y2 * y); }
    SelfRef shrink(T x, T y) { return set(x1 + x, y1 + y, x2 - x, y2 - y); }
    SelfRef grow(T x, T y) { return set(x1 - x, y1 - y, x2 + x, y2 + y); }
    // Grows to contain the point.
    SelfRef modify(const Tvector& p)
    {
        lt.min(p);
        rb.max(p);
        return *this;
    }
    // Grows to contain another rectangle.
    SelfRef merge(SelfCRef r)
    {
        lt.min(r.lt);
        rb.max(r.rb);
        return *this;
    }
    // Extent on each axis.
    T width() const { return x2 - x1; }
    T height() const { return y2 - y1; }
    // Centre point.
    void getcenter(Tvector& c) const { c.set((x1 + x2) / T(2), (y1 + y2) / T(2)); }
    // True when the point lies inside or on the rectangle.
    bool in(T x, T y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
    bool in(const Tvector& p) const { return in(p.x, p.y); }
    // True when the rectangles overlap or touch.
    bool intersected(SelfCRef r) const { return !(r.x1 > x2 || r.x2 < x1 || r.y1 > y2 || r.y2 < y1); }
    // this = the overlap of a and b; false (and *this unchanged) when they do not overlap.
    bool intersection(SelfCRef a, SelfCRef b)
    {
        if (!a.intersected(b)) return false;
        set(_max(a.x1, b.x1), _max(a.y1, b.y1), _min(a.x2, b.x2), _min(a.y2, b.y2));
        return true;
    }
    // Exact equality.
    bool cmp(SelfCRef r) const { return x1 == r.x1 && y1 == r.y1 && x2 == r.x2 && y2 == r.y2; }
};

typedef _rect<float> Frect;
typedef _rect<int> Irect;
static_assert(sizeof(Frect) == 16 && sizeof(Irect) == 16, "x1, y1, x2, y2");
