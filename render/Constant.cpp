// Animated colour constants.
#include "render/Constant.h"

#include <algorithm>
#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkStream.h"

CConstant::CConstant()
{
    const_float.set(0.f, 0.f, 0.f, 0.f);
}

namespace {
// The test f > 0 comes before the cast because converting a negative float or NaN to u32 is
// undefined. For example 0.5 gives 127.5, which floors to 127.
u32 PackChannel(float v)
{
    const float f = std::floor(v * 255.f);
    // NaN packs as 0, like a negative value.
    if (!(f > 0.f)) return 0;
    if (f >= 255.f) return 255;
    return u32(f);
}
} // namespace

void CConstant::set_float(float r, float g, float b, float a)
{
    const_float.set(r, g, b, a);
    // Just the packed copy is clamped: a red of 2.0 stays 2.0 in const_float and becomes 255 here.
    const_dword = color_argb(PackChannel(a), PackChannel(r), PackChannel(g), PackChannel(b));
}

void CConstant::set_dword(u32 colour)
{
    const_dword = colour;
    const_float.set(float(color_get_R(colour)) / 255.f, float(color_get_G(colour)) / 255.f,
                    float(color_get_B(colour)) / 255.f, float(color_get_A(colour)) / 255.f);
}

void CConstant::Calculate()
{
    if (dwFrame == Device.m_frame) return;
    dwFrame = Device.m_frame;
    // A fixed colour keeps what set_float or set_dword stored; evaluating the waveforms here would
    // overwrite it.
    if (dwMode == modeProgrammable) return;
    const float t = Device.m_timeGlobal;
    set_float(_R.Calculate(t), _G.Calculate(t), _B.Calculate(t), _A.Calculate(t));
}

void CConstant::Load(IReader* fs)
{
    dwMode = modeWaveForm;
    // The record is the raw memory of four WaveForm objects, so a change to that type's layout
    // changes the library format. Save must keep the same order.
    fs->r(&_R, sizeof(WaveForm));
    fs->r(&_G, sizeof(WaveForm));
    fs->r(&_B, sizeof(WaveForm));
    fs->r(&_A, sizeof(WaveForm));
}

void CConstant::Save(IWriter* fs) const
{
    fs->w(&_R, sizeof(WaveForm));
    fs->w(&_G, sizeof(WaveForm));
    fs->w(&_B, sizeof(WaveForm));
    fs->w(&_A, sizeof(WaveForm));
}

BOOL CConstant::Similar(const CConstant& c) const
{
    if (dwMode != c.dwMode) return FALSE;
    return _R.Similar(c._R) && _G.Similar(c._G) && _B.Similar(c._B) && _A.Similar(c._A);
}
