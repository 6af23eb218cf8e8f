// Gamma ramp generation and upload.
#include "kernel/GammaControl.h"
#include "kernel/HW.h"

#include <cmath>

void CGammaControl::GetIP(float& g, float& b, float& c, float balance[4]) const
{
    g = m_gamma;
    b = m_brightness;
    c = m_contrast;
    balance[0] = m_balanceR;
    balance[1] = m_balanceG;
    balance[2] = m_balanceB;
    balance[3] = m_balanceA;
}

static WORD clampRamp(float v)
{
    int i = int(v); // truncation, as the ramp has always been built
    if (i < 0) i = 0;
    if (i > 65535) i = 65535;
    return WORD(i);
}

// Applies gamma as a power, then contrast and brightness as scale and offset, then balance per
// channel. With all values 1, scale is 65535 and offset 0, so entry i is about 257 * i. Contrast
// 0.5 gives scale 49151 and offset 8192: the ramp narrows around its middle. The small addend
// keeps the division finite at gamma 0.
void CGammaControl::GenLUT(D3DGAMMARAMP& ramp) const
{
    const float og = 1.f / (m_gamma + 0.00001f);
    const float scale = (m_contrast * 0.5f + 0.5f) * 65535.f;
    const float offset = (m_brightness * 0.5f - 0.5f) * 32768.f - m_contrast * 0.5f * 32768.f + 16384.f;
    for (int i = 0; i < 256; ++i) {
        const float v = std::pow(float(i) / 255.f, og) * scale + offset;
        ramp.red[i] = clampRamp(v * m_balanceR);
        ramp.green[i] = clampRamp(v * m_balanceG);
        ramp.blue[i] = clampRamp(v * m_balanceB);
    }
}

void CGammaControl::Update() const
{
    if (!HW.pDevice) return;
    D3DGAMMARAMP ramp;
    GenLUT(ramp);
    HW.pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}
