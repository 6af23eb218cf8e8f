// A named colour constant of the shader library: a fixed colour or one whose
// four channels follow waveforms of time. Fixed-function passes reference it
// through their colour-constant lists; the renderer calls Calculate once per
// frame before use. The resource manager holds one reference of its own on
// each, so a constant outlives its users until the device objects go.
#pragma once
#include "core/_color.h"
#include "core/resptr.h"
#include "render/WaveForm.h"
#include "render/zk_resource.h"

class IReader;
class IWriter;

class CConstant : public zk_resource_named
{
public:
    enum : u32 {
        modeProgrammable = 0, // a fixed value
        modeWaveForm = 1,     // the channels follow the waveforms
    };

    Fcolor const_float;  // red, green, blue, alpha
    u32 const_dword = 0; // the same as A8R8G8B8
    u32 dwFrame = 0;     // the device frame of the last calculation
    u32 dwMode = 0;
    WaveForm _R, _G, _B, _A;

    CConstant();

    // Sets the value from the float channels; each packed channel is floor(v x 255) within 0..255.
    void set_float(float r, float g, float b, float a);
    void set_float(const Fcolor& c) { set_float(c.r, c.g, c.b, c.a); }
    // Sets the value from a packed A8R8G8B8 colour.
    void set_dword(u32 colour);
    // Evaluates the waveforms at the device's time, once per device frame.
    void Calculate();
    // Mode 1 and the four waveforms, red to alpha, from a library record.
    void Load(IReader* fs);
    // Writes the four waveforms.
    void Save(IWriter* fs) const;
    // Same mode and similar waveforms.
    BOOL Similar(const CConstant& c) const;
};

typedef resptr_core<CConstant, resptr_base<CConstant>> ref_color_constant;
