// The HUD base.
//
// Placeholder until the HUD base is built: only the notice the render device
// sends when a reset makes the screen's aspect cross the wide-screen threshold.
#pragma once

class CCustomHUD
{
public:
    virtual ~CCustomHUD() = default;
    // The screen's aspect crossed the wide-screen threshold.
    virtual void OnAspectChange() = 0;
};
