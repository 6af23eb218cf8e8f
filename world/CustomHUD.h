// The base of the game module's HUD.
//
// The game module's factory makes the HUD ("HUD_MNGR") when a level loads and
// no HUD exists yet; its constructor publishes it in `g_hud` and its
// destructor clears it. The HUD outlives levels: the persistent game object
// destroys it when the game type changes and at application end. The engine
// tells it of screen-aspect changes, disconnects and destroyed objects.
#pragma once
#include "kernel/DLL_Pure.h"
#include "kernel/EventAPI.h"

class CObject;

class CCustomHUD : public DLL_Pure, public IEventReceiver
{
public:
    // Publishes the new HUD in g_hud.
    CCustomHUD();
    CCustomHUD(const CCustomHUD&) = delete;
    CCustomHUD& operator=(const CCustomHUD&) = delete;
    // Clears g_hud.
    ~CCustomHUD() override;

    // Loads the HUD's resources; nothing in the base.
    virtual void Load() {}
    // Draws what goes before the world's transparent pass; nothing in the base.
    virtual void Render_First() {}
    // Draws what goes after the world; nothing in the base.
    virtual void Render_Last() {}
    // Per-frame update (the level calls it every frame); nothing in the base.
    virtual void OnFrame() {}
    // The game module's operations. The base answers each with nothing, so that a HUD
    // that needs only some of them overrides only those.
    // Draws the HUD's interface; the engine never calls it.
    virtual void Render_UI() {}
    // The screen's aspect crossed the wide-screen threshold (told by a device reset).
    virtual void OnAspectChange() {}
    // The game disconnected (told by the persistent object's Disconnect).
    virtual void OnGameDisconnect() {}
    // A level was connected; the engine never calls it.
    virtual void OnGameConnect() {}
    // The object list is destroying the object; drop every reference to it.
    virtual void OnObjectDestroy(CObject*) {}

    // Events attached to the HUD; ignored in the base.
    void OnEvent(CEvent*, u64, u64) override {}
};

// The HUD, or null.
extern CCustomHUD* g_hud;
