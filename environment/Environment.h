// The environment: the weather blended over game time.
//
// Placeholder until the environment is built: the far-plane scale that the
// console command "rs_vis_distance" binds, and the operations the persistent
// game object and the level call, each doing nothing yet.
#pragma once

// Scale of the blended far plane ("rs_vis_distance", 0.4..1.5).
extern float psVisDistance;

class CEnvironment
{
public:
    CEnvironment() = default;
    ~CEnvironment();
    // Reads the weather configuration (application start).
    void load();
    // Drops it (application end).
    void unload();
    // Loads the level's modifiers.
    void mods_load();
    // Drops the level's modifiers.
    void mods_unload();
    // Advances and blends the weather for this frame.
    void OnFrame();
};
