// Scalar helpers every math type builds on: the engine's angle and tolerance
// constants, float functions with fixed rounding, and small generic helpers.
// Sine and cosine go through double and are rounded once to float, so that a
// result compared against a threshold is the same on every build.
#pragma once
#include <bit>
#include <cfloat>
#include <cmath>

#include "platform/core/zkTypes.h"

constexpr float PI = 3.1415926535897932384626433832795f;
constexpr float PI_MUL_2 = 6.2831853071795864769252867665590f;
constexpr float PI_MUL_4 = 12.566370614359172953850573533118f;
constexpr float PI_DIV_2 = 1.5707963267948966192313216916398f;
constexpr float PI_DIV_3 = 1.0471975511965977461542144610932f;
constexpr float PI_DIV_4 = 0.7853981633974483096156608458199f;
constexpr float PI_DIV_6 = 0.5235987755982988730771072305466f;
constexpr float PI_DIV_8 = 0.3926990816987241548078304229099f;

// Tolerances: small, default and large.
constexpr float EPS_S = 0.0000001f;
constexpr float EPS = 0.0000100f;
constexpr float EPS_L = 0.0010000f;

constexpr float flt_max = FLT_MAX;
constexpr float flt_min = FLT_MIN;

// Degrees to radians and back.
constexpr float deg2rad(float d)
{
    return d * (PI / 180.f);
}
constexpr float rad2deg(float r)
{
    return r * (180.f / PI);
}

// The smaller of two values (the first on a tie).
template <class T> constexpr T _min(T a, T b)
{
    return b < a ? b : a;
}
// The larger of two values (the first on a tie).
template <class T> constexpr T _max(T a, T b)
{
    return a < b ? b : a;
}
// Square of a value.
template <class T> constexpr T _sqr(T a)
{
    return a * a;
}

// Clamps val in place to [low, high].
template <class T> constexpr void clamp(T& val, const T& low, const T& high)
{
    if (val < low)
        val = low;
    else if (val > high)
        val = high;
}
// The value clamped to [low, high].
template <class T> constexpr T clampr(const T& val, const T& low, const T& high)
{
    T r = val;
    clamp(r, low, high);
    return r;
}

// Absolute value.
inline float FloatAbs(float x)
{
    return std::fabs(x);
}
// Square root.
inline float FloatSqrt(float x)
{
    return std::sqrt(x);
}
// Sine of x radians, computed in double and rounded to float.
inline float FloatSin(float x)
{
    return static_cast<float>(std::sin(static_cast<double>(x)));
}
// Cosine of x radians, computed in double and rounded to float.
inline float FloatCos(float x)
{
    return static_cast<float>(std::cos(static_cast<double>(x)));
}
// Tangent of x radians, computed in double and rounded to float.
inline float FloatTan(float x)
{
    return static_cast<float>(std::tan(static_cast<double>(x)));
}
// Floor.
inline float FloatFloor(float x)
{
    return std::floor(x);
}
// e to the power x.
inline float FloatExp(float x)
{
    return std::exp(x);
}
// True when |a - b| is strictly below eps.
inline bool FloatNearlyEqual(float a, float b, float eps = EPS)
{
    return FloatAbs(a - b) < eps;
}
// True when |x| is strictly below eps.
inline bool fis_zero(float x, float eps = EPS_S)
{
    return FloatAbs(x) < eps;
}
// True when |a - b| is strictly below eps.
inline bool fsimilar(float a, float b, float eps = EPS)
{
    return FloatAbs(a - b) < eps;
}

// Number of set bits of a 64-bit mask given as its low and high halves.
constexpr u32 BitCount64(u32 lo, u32 hi)
{
    return static_cast<u32>(std::popcount(lo) + std::popcount(hi));
}
