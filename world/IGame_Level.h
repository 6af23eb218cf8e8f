// The running level's base.
//
// The game module derives the concrete level and makes it through its factory
// ("G_LEVEL "); the base constructor publishes it in `g_pGameLevel`, and the
// application clears that global after destroying the level. The base owns
// what the engine needs to run a level: the object list, the camera manager
// and the level's settings, and it borrows the HUD.
//
// Only the declaration is complete here: the level's loading, frame, render
// and sound-event behaviour comes with the level framework. Until then each
// operation does the least its contract allows, and the operations the game
// module implements answer neutrally so that a level may override only what
// it uses.
#pragma once
#include "core/zk_containers.h"
#include "kernel/DLL_Pure.h"
#include "kernel/EventAPI.h"
#include "kernel/Zk_input.h"
#include "kernel/pure.h"
#include "platform/core/shared_str.h"
#include "world/ObjectList.h"

class CObject;
class CCustomHUD;
class CCameraManager;
class CInifile;
class CServerInfo;
class ISpatial;
namespace CDB {
struct TRI;
}

class IGame_Level : public DLL_Pure, public IInputReceiver, public pureRender, public pureFrame, public IEventReceiver
{
public:
    CObject* m_currentEntity;  // the object the player controls
    CObject* m_viewEntity;     // the object whose view the camera shows
    u32 m_ambientNextTime;     // global ms after which the next ambient sound plays
    BOOL m_ambientEnabled;     // ambient sounds are played
    CCameraManager* m_cameras; // owned
    zk_vector<ISpatial*> m_listenerQuery;
    CObjectList m_objects;
    BOOL m_ready;         // from the end of Load until net_Stop
    CInifile* m_levelIni; // the level's "level.ltx"; owned
    CCustomHUD* m_hud;    // the HUD used by this level; not owned

    // Publishes the level in g_pGameLevel; every field empty.
    IGame_Level();
    IGame_Level(const IGame_Level&) = delete;
    IGame_Level& operator=(const IGame_Level&) = delete;
    // Destroys what the level owns.
    ~IGame_Level() override;

    // The level's name.
    virtual shared_str LevelName();
    // Fills the server-information lines of the text-mode console.
    virtual void FillServerInfo(CServerInfo& info);
    // Starts the level with the server and client options of "KERNEL:start".
    virtual BOOL net_Begin(LPCSTR serverOptions, LPCSTR clientOptions);
    // Reserved for the game module; the engine never calls them.
    virtual void net_Reserved1() {}
    virtual void net_Reserved2() {}
    // Drains and unloads the objects and releases input ("KERNEL:disconnect").
    virtual void net_Stop();
    // Reserved for the game module; the engine never calls it.
    virtual void net_Reserved3() {}
    // Loads the level with this index (called by the derived level).
    virtual BOOL Load(u32 levelIndex);
    // Game hooks before and after the objects load.
    virtual BOOL Load_GameSpecific_Before() { return TRUE; }
    virtual BOOL Load_GameSpecific_After() { return TRUE; }
    // Called while the static collision model is built.
    virtual void OnCollisionFormBuild(CDB::TRI* triangles, u32 count);

    // Asks the renderer to draw the frame.
    void OnRender() override;
    // Updates the objects and the HUD once per frame.
    void OnFrame() override;
    // Events attached to the level.
    void OnEvent(CEvent* event, u64 P1, u64 P2) override;
    // Delivers the queued sound events, newest first, and empties the queue.
    void SoundEvent_Dispatch();

    CObject* CurrentEntity() const { return m_currentEntity; }
    CObject* CurrentViewEntity() const { return m_viewEntity; }
    // Sets both the controlled and the viewed object.
    void SetEntity(CObject* object) { m_currentEntity = m_viewEntity = object; }
    void SetViewEntity(CObject* object) { m_viewEntity = object; }
};

// The running level, or null.
extern IGame_Level* g_pGameLevel;
