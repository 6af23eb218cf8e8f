// The base of every particle-system object the game module places in the
// world: stored in the renderables' spatial database, updated by the
// scheduler, drawn through the renderer.
//
// An instance registers itself with the persistent game object on
// construction. Its scheduled update counts its life down and, when the life
// is over and it removes itself automatically, queues it for deletion; the
// persistent object then deletes it in a later frame unless it reports itself
// locked. Queued or not, its destructor takes it out of every queue, so no
// queue ever holds a deleted instance.
#pragma once
#include "kernel/zkSheduler.h"
#include "visual/IRenderable.h"
#include "world/ISpatial.h"

class IGame_Persistent;

class CPS_Instance : public ISpatial, public ISheduled, public IRenderable
{
    friend class IGame_Persistent;

public:
    // Registered at once in the persistent object's living instances; unlimited life.
    explicit CPS_Instance(bool destroyOnGameLoad);

    // The drawable part.
    IRenderable* dcast_Renderable() override { return this; }
    // Leaves every queue, the spatial database and the scheduler.
    ~CPS_Instance() override;

protected:
    // Deletes the instance; called by the persistent object as it empties its queues.
    virtual void PSI_internal_delete();

public:
    // Marks the instance dead and queues it for deletion (once).
    virtual void PSI_destroy();
    // Starts the particles (the game module's object).
    virtual void PSI_Start() = 0;
    // True while the instance must not be deleted yet.
    virtual BOOL Locked() { return FALSE; }

    // Counts the life down and queues the instance when it ran out.
    void shedule_Update(u32 deltaMs) override;
    shared_str shedule_Name() const override { return shared_str("particle_instance"); }

    // Life left.
    BOOL PSI_alive() const { return m_lifeTime > 0; }
    // Destroys itself when the life runs out.
    BOOL PSI_IsAutomatic() const { return m_autoRemove; }
    // Life from now, floored to whole milliseconds and held within s32 (NaN: none).
    void PSI_SetLifeTime(float seconds);
    bool& destroy_on_game_load() { return m_destroyOnGameLoad; }

    bool m_destroyOnGameLoad;
    s32 m_lifeTime;    // ms left; 0x7FFFFFFF is no limit
    BOOL m_autoRemove; // destroy itself when the life runs out
    BOOL m_dead;       // PSI_destroy was called
};
