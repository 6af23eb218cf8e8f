// A named texture matrix of the shader library: texture coordinates scaled,
// rotated and scrolled by waveforms of time, or a reflection derived from the
// camera. Fixed-function passes reference it through their matrix lists; the
// renderer calls Calculate once per frame before use. As with colour
// constants, the resource manager holds one reference of its own on each.
#pragma once
#include "core/_matrix.h"
#include "core/resptr.h"
#include "render/WaveForm.h"
#include "render/zk_resource.h"

class IReader;
class IWriter;

class CMatrix : public zk_resource_named
{
public:
    enum : u32 {
        modeProgrammable = 0, // left as it is
        modeTCM = 1,          // animated by the waveforms
        modeS_refl = 2,       // sphere reflection from the view matrix
        modeC_refl = 3,       // cube reflection: the inverse of the view's rotation
    };
    // Transform flags of the animated mode.
    enum : u32 {
        tcmScale = 1u << 0,
        tcmRotate = 1u << 1,
        tcmScroll = 1u << 2,
    };

    Fmatrix xform;   // row-vector convention: a coordinate row v becomes v x xform
    u32 dwFrame = 0; // the device frame of the last calculation
    u32 dwMode = 0;
    u32 tcm = 0;
    WaveForm scaleU, scaleV, rotate, scrollU, scrollV;

    CMatrix();

    // m := identity with m._31 := u and m._32 := v (a 2D texture-coordinate translation).
    static void tc_trans(Fmatrix& m, float u, float v);
    // Evaluates the matrix for the device's time and view, once per device frame.
    void Calculate();
    // Mode, transform flags and the five waveforms from a library record.
    void Load(IReader* fs);
    // Writes the same.
    void Save(IWriter* fs) const;
    // Same mode, same flags and similar waveforms.
    BOOL Similar(const CMatrix& m) const;
};

typedef resptr_core<CMatrix, resptr_base<CMatrix>> ref_matrix;
