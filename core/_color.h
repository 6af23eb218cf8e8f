// Colours: 32-bit ARGB words (alpha in the top byte) and the float colour
// _color (r, g, b, a in 0..1) that blends them. A float channel becomes
// floor(value x 255) clamped to 0..255 when packed.
#pragma once
#include "core/_vector3.h"

// Packs four 0..255 channels into an ARGB word (each masked to 8 bits).
constexpr u32 color_argb(u32 a, u32 r, u32 g, u32 b)
{
    return ((a & 0xff) << 24) | ((r & 0xff) << 16) | ((g & 0xff) << 8) | (b & 0xff);
}
// The same from channels in r, g, b, a order; xrgb is opaque.
constexpr u32 color_rgba(u32 r, u32 g, u32 b, u32 a)
{
    return color_argb(a, r, g, b);
}
constexpr u32 color_xrgb(u32 r, u32 g, u32 b)
{
    return color_argb(0xff, r, g, b);
}
// One channel of an ARGB word.
constexpr u32 color_get_A(u32 c)
{
    return c >> 24;
}
constexpr u32 color_get_R(u32 c)
{
    return (c >> 16) & 0xff;
}
constexpr u32 color_get_G(u32 c)
{
    return (c >> 8) & 0xff;
}
constexpr u32 color_get_B(u32 c)
{
    return c & 0xff;
}
// The word with red and blue exchanged (ARGB <-> ABGR).
constexpr u32 color_swap_rb(u32 c)
{
    return (c & 0xff00ff00u) | ((c & 0x000000ffu) << 16) | ((c >> 16) & 0x000000ffu);
}
// A float channel as 0..255: floor(v x 255), clamped.
inline u32 color_channel(float v)
{
    const float f = FloatFloor(v * 255.f);
    if (!(f > 0.f)) return 0;
    if (f > 255.f) return 255;
    return u32(f);
}
// Packs four float channels (0..1) into an ARGB word.
inline u32 color_argb_f(float a, float r, float g, float b)
{
    return color_argb(color_channel(a), color_channel(r), color_channel(g), color_channel(b));
}

template <class T> struct _color
{
    typedef _color<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;

    T r, g, b, a;

    // Sets the four channels (or copies another colour).
    SelfRef set(T _r, T _g, T _b, T _a)
    {
        r = _r, g = _g, b = _b, a = _a;
        return *this;
    }
    SelfRef set(SelfCRef c) { return set(c.r, c.g, c.b, c.a); }
    // Unpacks an ARGB word: each channel / 255.
    SelfRef set(u32 argb)
    {
        const T f = T(1) / T(255);
        return set(T(color_get_R(argb)) * f, T(color_get_G(argb)) * f, T(color_get_B(argb)) * f,
                   T(color_get_A(argb)) * f);
    }
    // Packs into an ARGB word (floor(channel x 255), clamped).
    u32 get() const { return color_argb_f(float(a), float(r), float(g), float(b)); }
    // The colour channels as a vector, alpha dropped.
    _vector3<T> rgb() const { return {r, g, b}; }
    // Sets the colour channels from a vector, alpha kept.
    SelfRef set_rgb(const _vector3<T>& v)
    {
        r = v.x, g = v.y, b = v.z;
        return *this;
    }
    // Channel-wise sum, difference and product, and scaling of all four channels.
    SelfRef add(SelfCRef c) { return set(r + c.r, g + c.g, b + c.b, a + c.a); }
    SelfRef sub(SelfCRef c) { return set(r - c.r, g - c.g, b - c.b, a - c.a); }
    SelfRef mul(T s) { return set(r * s, g * s, b * s, a * s); }
    SelfRef mul(SelfCRef c) { return set(r * c.r, g * c.g, b * c.b, a * c.a); }
    // Multiplies the colour channels only.
    SelfRef mul_rgb(T s) { return set(r * s, g * s, b * s, a); }
    // Linear blend: c0 + (c1 - c0) * t.
    SelfRef lerp(SelfCRef c0, SelfCRef c1, T t)
    {
        return set(c0.r + (c1.r - c0.r) * t, c0.g + (c1.g - c0.g) * t, c0.b + (c1.b - c0.b) * t,
                   c0.a + (c1.a - c0.a) * t);
    }
    // Average brightness of the colour channels.
    T intensity() const { return (r + g + b) / T(3); }
    // True when each channel differs by at most eps.
    bool similar(SelfCRef c, T eps = T(EPS_L)) const
    {
        return std::abs(r - c.r) <= eps && std::abs(g - c.g) <= eps && std::abs(b - c.b) <= eps &&
               std::abs(a - c.a) <= eps;
    }
};

typedef _color<float> Fcolor;
static_assert(sizeof(Fcolor) == 16, "r, g, b, a");
