// A periodic function of time, as the shader library stores it: animated
// colour constants and texture matrices are built from these. Evaluated in
// float on purpose: the sawtooth's shape comes from atan(tan(...)), and its
// value at a period's start (-1) follows from that float evaluation.
#pragma once
#include <cmath>

#include "platform/core/zkTypes.h"

struct WaveForm
{
    // Shape of the function.
    enum EFunction : u32 {
        fCONSTANT = 0,    // no shape: the offset alone
        fSIN = 1,         // sine
        fTRIANGLE = 2,    // triangle between -1 and 1
        fSQUARE = 3,      // +1 in the first half of the period, -1 in the second
        fSAWTOOTH = 4,    // rising from -1 to 1
        fINVSAWTOOTH = 5, // falling from 1 to -1
    };

    // Layout of the library record: 20 bytes, function then four floats.
    EFunction F = fCONSTANT;
    float arg[4] = {0, 0, 0, 0}; // offset, amplitude, phase, frequency

    // Offset plus amplitude times the shape at the fraction of the period reached at time t.
    float Calculate(float t) const
    {
        const float x = (arg[2] + t) * arg[3];
        const float frac = x - std::floor(x);
        return arg[0] + arg[1] * Shape(F, frac);
    }

    // The shape of function f at the fraction x of its period (0 for an unknown function).
    static float Shape(u32 f, float x)
    {
        constexpr float pi = 3.14159265358979323846f;
        switch (f) {
        case fSIN:
            return std::sin(2.f * pi * x);
        case fTRIANGLE:
            return std::asin(std::sin(2.f * pi * (x - 0.25f))) * (2.f / pi);
        case fSQUARE: {
            const float c = std::cos(pi * x);
            return c / std::fabs(c);
        }
        case fSAWTOOTH:
            return std::atan(std::tan(pi * (x + 0.5f))) * (2.f / pi);
        case fINVSAWTOOTH:
            return -std::atan(std::tan(pi * (x + 0.5f))) * (2.f / pi);
        default:
            return 0.f;
        }
    }

    // Offsets and amplitudes within 0.001, and either a negligible amplitude or the same
    // function with phases and frequencies within 0.001.
    bool Similar(const WaveForm& o) const
    {
        constexpr float eps = 0.001f;
        if (std::fabs(arg[0] - o.arg[0]) >= eps) return false;
        if (std::fabs(arg[1] - o.arg[1]) >= eps) return false;
        if (std::fabs(arg[1]) < eps) return true;
        if (F != o.F) return false;
        if (std::fabs(arg[2] - o.arg[2]) >= eps) return false;
        if (std::fabs(arg[3] - o.arg[3]) >= eps) return false;
        return true;
    }
};
static_assert(sizeof(WaveForm) == 20, "the library stores a waveform in 20 bytes");
