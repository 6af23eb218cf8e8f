// Gamma ramp of the game window's swap chain.
//
// The user's gamma, brightness, contrast and colour balance (console commands)
// are kept here as plain floats; GenLUT turns them into the 256-entry 16-bit
// ramp the device takes, and Update hands that ramp to swap chain 0 when the
// device exists. Nothing is sent to the device until Update is called, so the
// console may change several values and apply them at once.
#pragma once
#include "platform/d3d9/d3d9.h"

class CGammaControl
{
public:
    // All values 1.0: the identity ramp.
    CGammaControl() = default;

    // Sets the gamma exponent (the ramp is raised to 1 / gamma).
    void Gamma(float v) { m_gamma = v; }
    // Sets the brightness (1.0 neutral; each 0.5 above adds a quarter of the range).
    void Brightness(float v) { m_brightness = v; }
    // Sets the contrast (1.0 neutral).
    void Contrast(float v) { m_contrast = v; }
    // Sets the colour balance; its alpha becomes 1.
    void Balance(float r, float g, float b)
    {
        m_balanceR = r;
        m_balanceG = g;
        m_balanceB = b;
        m_balanceA = 1.f;
    }
    // Sets the colour balance from a colour record with r, g, b members; its alpha becomes 1.
    template <class C> void Balance(const C& c) { Balance(c.r, c.g, c.b); }
    // Reads gamma, brightness, contrast and the balance (r, g, b, a into the four floats of out).
    template <class C> void GetIP(float& g, float& b, float& c, C& balance) const
    {
        g = m_gamma;
        b = m_brightness;
        c = m_contrast;
        balance.set(m_balanceR, m_balanceG, m_balanceB, m_balanceA);
    }
    // Reads the values into plain floats.
    void GetIP(float& g, float& b, float& c, float balance[4]) const;

    // Fills the three 256-entry channels of the ramp from the current values.
    void GenLUT(D3DGAMMARAMP& ramp) const;
    // Builds the ramp and sets it on swap chain 0 without calibration; nothing while there is no device.
    void Update() const;

private:
    float m_gamma = 1.f;
    float m_brightness = 1.f;
    float m_contrast = 1.f;
    float m_balanceR = 1.f;
    float m_balanceG = 1.f;
    float m_balanceB = 1.f;
    float m_balanceA = 1.f;
};
