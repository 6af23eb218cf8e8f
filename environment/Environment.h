// The environment: the weather blended over game time.
//
// Placeholder until the environment is built: the far-plane scale that the
// console command "rs_vis_distance" binds, the blended descriptor of the
// frame (`CurrentEnv`) with the fields the shader-constant binders read, at
// the values that blending the default key frames gives, and the operations
// the persistent game object and the level call, each doing nothing yet.
#pragma once
#include "core/zkMath.h"

// Scale of the blended far plane ("rs_vis_distance", 0.4..1.5).
extern float psVisDistance;

// One key frame of a weather: fog, light colours and sun direction at one time of day.
class CEnvDescriptor
{
public:
    Fvector3 fog_color = {1.f, 1.f, 1.f};
    Fvector3 ambient = {0.f, 0.f, 0.f};
    Fvector4 hemi_color = {1.f, 1.f, 1.f, 1.f};
    Fvector3 sun_color = {1.f, 1.f, 1.f};
    Fvector3 sun_dir = {0.f, -1.f, 0.f}; // unit direction the sun light travels
};

// The environment of the current frame: two key frames blended with the level's modifiers.
class CEnvDescriptorMixer : public CEnvDescriptor
{
public:
    float weight = 0.f;     // blend weight of the second key frame, 0..1
    float fog_near = 340.f; // fog start, metres: (1 - density) x distance x 0.85 of the default key frame
    float fog_far = 396.f;  // fog end, metres: distance x 0.99 of the default key frame
};

class CEnvironment
{
public:
    CEnvDescriptorMixer CurrentEnv; // the blended environment of this frame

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
