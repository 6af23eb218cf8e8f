// The fixed-function vertex formats of the screen-space and debug writers.
//
// Plain records that writers fill straight into a locked stream, so each
// layout is exactly the Direct3D flexible format its F_ code names (checked
// below); colours are ARGB words. Transformed (TL) vertices are screen pixels
// with a reciprocal w; lit (L, LIT) vertices are world positions.
#pragma once
#include "core/_vector3.h"
#include "platform/d3d9/d3d9.h"

namespace FVF {
// World position and colour.
struct L
{
    Fvector3 p;
    u32 color;

    // Fills position and colour.
    void set(const Fvector3& _p, u32 _c)
    {
        p = _p;
        color = _c;
    }
    // Fills position and colour from three floats.
    void set(float x, float y, float z, u32 _c)
    {
        p.set(x, y, z);
        color = _c;
    }
};
typedef L L0uv;
constexpr u32 F_L = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr u32 F_L0uv = F_L;

// World position, colour and one texture pair.
struct LIT
{
    Fvector3 p;
    u32 color;
    float u, v;

    // Fills every field.
    void set(const Fvector3& _p, u32 _c, float _u, float _v)
    {
        p = _p;
        color = _c;
        u = _u;
        v = _v;
    }
    // Fills every field from floats.
    void set(float x, float y, float z, u32 _c, float _u, float _v)
    {
        p.set(x, y, z);
        color = _c;
        u = _u;
        v = _v;
    }
};
constexpr u32 F_LIT = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Screen position with reciprocal w and colour (the statistics graph).
struct TL0uv
{
    float x, y, z, rhw;
    u32 color;

    // Fills every field.
    void set(float _x, float _y, float _z, float _rhw, u32 _c)
    {
        x = _x;
        y = _y;
        z = _z;
        rhw = _rhw;
        color = _c;
    }
    // Fills position and colour, z 0.0001 and rhw 0.9999: in front of everything, not clipped.
    void set(float _x, float _y, u32 _c) { set(_x, _y, 0.0001f, 0.9999f, _c); }
};
constexpr u32 F_TL0uv = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Screen position with reciprocal w, colour and one texture pair (text, loading screen, debug labels).
struct TL
{
    float x, y, z, rhw;
    u32 color;
    float u, v;

    // Fills every field.
    void set(float _x, float _y, float _z, float _rhw, u32 _c, float _u, float _v)
    {
        x = _x;
        y = _y;
        z = _z;
        rhw = _rhw;
        color = _c;
        u = _u;
        v = _v;
    }
    // Fills position, colour and texture pair, z 0.0001 and rhw 0.9999.
    void set(float _x, float _y, u32 _c, float _u, float _v) { set(_x, _y, 0.0001f, 0.9999f, _c, _u, _v); }
};
typedef TL TL1uv;
constexpr u32 F_TL = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr u32 F_TL1uv = F_TL;

static_assert(sizeof(L) == 16 && F_L == 0x42, "position, colour");
static_assert(sizeof(LIT) == 24 && F_LIT == 0x142, "position, colour, u, v");
static_assert(sizeof(TL0uv) == 20 && F_TL0uv == 0x44, "x, y, z, rhw, colour");
static_assert(sizeof(TL) == 28 && F_TL == 0x144, "x, y, z, rhw, colour, u, v");
} // namespace FVF

// Fills one transformed vertex from every field.
inline void SetTransformedVertex(FVF::TL& v, float x, float y, float z, float rhw, u32 color, float u, float w)
{
    v.set(x, y, z, rhw, color, u, w);
}
// Fills one transformed vertex at z 0.0001 and rhw 0.9999.
inline void SetTransformedVertex(FVF::TL& v, float x, float y, u32 color, float u, float w)
{
    v.set(x, y, color, u, w);
}
