// The game module's persistent object ("G_PERSIS") and HUD ("HUD_MNGR"):
// small but working objects on the engine's bases.
//
// The persistent object numbers the game types it knows, remembers the last
// loading stage it was asked to show, treats every material as opaque and
// draws no statistics of its own. The HUD counts what the engine tells it.
#pragma once
#include "world/CustomHUD.h"
#include "world/IGame_Persistent.h"

// Game-type numbers the persistent object sets from the start's game type.
enum EGameType : u32 {
    eGameTypeNone = 0,
    eGameTypeSingle = 1,
    eGameTypeDeathmatch = 2,
};

class CGamePersistent final : public IGame_Persistent
{
public:
    LPCSTR m_lastTitle = ""; // the last loading stage shown

    // Takes the options, then numbers the game type.
    void Start(LPCSTR options) override;
    void OnAssetsChanged() override {}
    // Every material stops sight and light.
    float MaterialTransparency(u16) override { return 0.f; }
    void DrawGameStatistics(CGameFont*) override {}
    void LoadTitle(LPCSTR titleKey) override { m_lastTitle = titleKey; }
};

class CGameHUD final : public CCustomHUD
{
public:
    u32 m_aspectChanges = 0;
    u32 m_disconnects = 0;
    u32 m_objectsDestroyed = 0;

    void OnAspectChange() override { ++m_aspectChanges; }
    void OnGameDisconnect() override { ++m_disconnects; }
    void OnObjectDestroy(CObject*) override { ++m_objectsDestroyed; }
};

// Makers for the factory table.
DLL_Pure* MakeGamePersistent();
DLL_Pure* MakeGameHUD();
