// Animated texture matrices.
#include "render/Matrix.h"

#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkStream.h"

// Turns the time and camera of a device frame into a texture matrix, according to the stored mode.
// Calculate either chains rotation, scale and scroll taken from waveforms or reworks the view
// matrix for a reflection lookup. Load and Save move the same fields in the same order, and
// Similar compares those fields, not the computed xform.
CMatrix::CMatrix()
{
    xform.set(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The shift sits in the third row because a 2D coordinate is carried as (u, v, 1).
void CMatrix::tc_trans(Fmatrix& m, float u, float v)
{
    m.identity();
    m._31 = u;
    m._32 = v;
}

void CMatrix::Calculate()
{
    // A mode or waveform changed after this frame's calculation shows only in the next frame.
    if (dwFrame == Device.m_frame) return;
    dwFrame = Device.m_frame;
    const float t = Device.m_timeGlobal;

    switch (dwMode) {
    case modeTCM: {
        Fmatrix T;
        tc_trans(xform, 0.5f, 0.5f);
        if (tcm & tcmRotate) {
            // The waveform acts as a speed: a value of 0.5 at t = 2 gives 1 radian.
            const float angle = rotate.Calculate(t) * t;
            const float c = std::cos(angle), s = std::sin(angle);
            Fmatrix R;
            R.identity();
            R._11 = c;
            R._12 = s;
            R._21 = -s;
            R._22 = c;
            T.mul_43(xform, R);
            xform = T;
        }
        float sU = 1.f, sV = 1.f;
        if (tcm & tcmScale) {
            sU = scaleU.Calculate(t);
            sV = scaleV.Calculate(t);
            Fmatrix S;
            S.identity();
            S._11 = sU;
            S._22 = sV;
            T.mul_43(xform, S);
            xform = T;
        }
        if (tcm & tcmScroll) {
            // Multiplying by the scale keeps scroll speed in unscaled units: speed 0.1, t = 3 and
            // scale 2 give 0.6.
            const float u = scrollU.Calculate(t) * t * sU;
            const float v = scrollV.Calculate(t) * t * sV;
            Fmatrix M;
            tc_trans(M, u, v);
            T.mul_43(xform, M);
            xform = T;
        }
        Fmatrix back;
        tc_trans(back, -0.5f, -0.5f);
        T.mul_43(back, xform);
        xform = T;
        break;
    }
    case modeS_refl: {
        const Fmatrix& V = Device.m_view;
        // Maps view-space -1..1 to 0..1 with y flipped: x = 1 gives u = 1, y = 1 gives v = 0.
        xform.set(0.5f * V._11, -0.5f * V._12, 0, 0, 0.5f * V._21, -0.5f * V._22, 0, 0, 0.5f * V._31, -0.5f * V._32, 0,
                  0, 0.5f, 0.5f, 0, 0);
        break;
    }
    case modeC_refl: {
        Fmatrix M = Device.m_view;
        // Without the translation, moving the camera cannot shift the lookup; only turning it
        // does.
        M._41 = 0;
        M._42 = 0;
        M._43 = 0;
        xform.InvertAffine(M);
        break;
    }
    default:
        break;
    }
}

void CMatrix::Load(IReader* fs)
{
    dwMode = fs->r_u32();
    tcm = fs->r_u32();
    // Waveforms are stored as raw bytes, so the layout of WaveForm is part of the library format.
    fs->r(&scaleU, sizeof(WaveForm));
    fs->r(&scaleV, sizeof(WaveForm));
    fs->r(&rotate, sizeof(WaveForm));
    fs->r(&scrollU, sizeof(WaveForm));
    fs->r(&scrollV, sizeof(WaveForm));
}

void CMatrix::Save(IWriter* fs) const
{
    fs->w_u32(dwMode);
    fs->w_u32(tcm);
    fs->w(&scaleU, sizeof(WaveForm));
    fs->w(&scaleV, sizeof(WaveForm));
    fs->w(&rotate, sizeof(WaveForm));
    fs->w(&scrollU, sizeof(WaveForm));
    fs->w(&scrollV, sizeof(WaveForm));
}

BOOL CMatrix::Similar(const CMatrix& m) const
{
    if (dwMode != m.dwMode || tcm != m.tcm) return FALSE;
    return scaleU.Similar(m.scaleU) && scaleV.Similar(m.scaleV) && rotate.Similar(m.rotate) &&
           scrollU.Similar(m.scrollU) && scrollV.Similar(m.scrollV);
}
