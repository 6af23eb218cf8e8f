// What tests can ask the sound library: the state of every playing sound, the
// manager's settings and the listener. Calls themselves are recorded through
// the core's stand-in recorder under the layer "sound" (StandIn::Calls("sound")).
#pragma once
#include <string>
#include <vector>

#include "platform/sound/Sound.h"

// One playing instance as the library keeps it.
struct SSoundState
{
    std::string name; // sound name of the record
    bool feedback;    // the record points to this instance (false for play_no_feedback)
    bool looped;      // sm_Looped
    bool relative;    // sm_2D: the position is relative to the listener
    bool paused;      // the manager's emitters are paused
    u32 flags;        // play flags as given
    float delay;      // seconds before it starts
    CObject* owner;   // owner object as given to play, or null
    CSound_params params;
};

// One call of get_occlusion_to: the points and dispersion asked about and the factor returned.
struct SOcclusionQuery
{
    Fvector3 hear;    // listener point
    Fvector3 sound;   // sound point
    float dispersion; // as given
    float factor;     // returned, 0..1
};

namespace SoundStandIn {
// The state of the instance playing for the handle; false when nothing plays.
ZKSOUND_API bool Query(const ref_sound& S, SSoundState& out);
// Every instance playing, feedback-less ones included, in start order.
ZKSOUND_API std::vector<SSoundState> Playing();
// The master volume last set (1 when never set).
ZKSOUND_API float MasterVolume();
// The pause count of the emitters.
ZKSOUND_API int PauseCount();
// Number of listener updates since the manager was created.
ZKSOUND_API u32 UpdateCount();
// The listener's position, direction and up vector as last updated.
ZKSOUND_API void Listener(Fvector3& position, Fvector3& direction, Fvector3& up);
// The occlusion geometry and the sound-event handler last set.
ZKSOUND_API CDB::MODEL* Geometry();
ZKSOUND_API sound_event* Handler();
// Nominal length in seconds of every sound that is not looped (the sounds carry no data); 2 by default.
ZKSOUND_API void SetLength(float seconds);
// The factor get_occlusion_to returns (1 by default: the stand-in traces no rays).
ZKSOUND_API void SetOcclusion(float factor);
// The manager's latest get_occlusion_to calls (up to 256), oldest first; each is also recorded
// as "get_occlusion_to hx hy hz sx sy sz dispersion -> factor".
ZKSOUND_API std::vector<SOcclusionQuery> Occlusions();
} // namespace SoundStandIn
