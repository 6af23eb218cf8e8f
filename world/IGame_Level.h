// The running level's base.
//
// Placeholder until the level framework is built: only the HUD pointer the
// render device reads after a reset, and the global that points to the level.
#pragma once

class CCustomHUD;

class IGame_Level
{
public:
    virtual ~IGame_Level() = default;
    // The HUD used by this level; not owned.
    CCustomHUD* m_hud = nullptr;
};

// The running level, or null.
extern IGame_Level* g_pGameLevel;
