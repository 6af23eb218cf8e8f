// The sound library as the engine sees it: the manager `Sound`, the handle
// `ref_sound` to a shared sound record, the playing instance, and the settings
// the console binds.
//
// A handle is created by name through the manager and shares one counted
// record with its copies; playing it makes an instance that the record points
// to (its feedback) until it stops. The library produces no audio: it keeps
// the state of every sound so that tests can ask what plays (SoundState.h).
#pragma once
#include <atomic>

#include "core/_flags.h"
#include "core/_vector2.h"
#include "core/_vector3.h"
#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"

#define ZKSOUND_API __attribute__((visibility("default")))

class CObject;
class IReader;
namespace CDB {
class MODEL;
}

// Settings bound to the console.
extern ZKSOUND_API float psSoundVEffects;       // effects volume 0..1
extern ZKSOUND_API float psSoundVMusic;         // music volume 0..1
extern ZKSOUND_API Flags32 psSoundFlags;        // ss_Hardware 0x2, ss_EAX 0x4
extern ZKSOUND_API int psSoundTargets;          // mixing targets 4..32
extern ZKSOUND_API int psSoundCacheSizeMB;      // cache size 4..32
extern ZKSOUND_API float psSoundOcclusionScale; // occlusion factor scale 0.1..0.5

enum : u32 {
    ss_Hardware = 0x2, // hardware mixing
    ss_EAX = 0x4,      // environmental effects
};

// Play flags.
enum : u32 {
    sm_Looped = 0x1, // plays until stopped
    sm_2D = 0x2,     // position is relative to the listener
};

// Base of everything the library counts: destroyed when the last handle goes.
class ZKSOUND_API CSound_counted
{
public:
    virtual ~CSound_counted() = default;
    std::atomic<u32> m_refCount{0};
};

// A counted handle of a CSound_counted type.
template <class T> class sound_counted_ptr
{
public:
    sound_counted_ptr() = default;
    sound_counted_ptr(T* p) : m_p(p) { add(); }
    sound_counted_ptr(const sound_counted_ptr& o) : m_p(o.m_p) { add(); }
    sound_counted_ptr(sound_counted_ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~sound_counted_ptr() { release(); }
    sound_counted_ptr& operator=(const sound_counted_ptr& o)
    {
        T* keep = o.m_p;
        if (keep) keep->m_refCount.fetch_add(1, std::memory_order_relaxed);
        release();
        m_p = keep;
        return *this;
    }
    sound_counted_ptr& operator=(sound_counted_ptr&& o) noexcept
    {
        if (this != &o) {
            release();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator!() const { return m_p == nullptr; }
    bool operator==(const sound_counted_ptr& o) const { return m_p == o.m_p; }
    bool operator==(const T* p) const { return m_p == p; }

private:
    void add()
    {
        if (m_p) m_p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
    void release()
    {
        if (m_p && m_p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_p;
        m_p = nullptr;
    }
    T* m_p = nullptr;
};

// Data a game attaches to a sound for its listeners.
class ZKSOUND_API CSound_UserData : public CSound_counted
{
};
typedef sound_counted_ptr<CSound_UserData> CSound_UserDataPtr;

// Parameters of a playing instance.
struct CSound_params
{
    Fvector3 position;
    float base_volume;
    float volume;
    float freq;
    float min_distance;
    float max_distance;
    float max_ai_distance;
};

// Counters for the on-screen statistics.
struct CSound_stats
{
    u32 _rendered;     // targets in use
    u32 _simulated;    // instances playing
    u32 _cache_hits;   // cache hits
    u32 _cache_misses; // cache misses
    u32 _events;       // sound events sent since the last update
};

// A playing instance.
class ZKSOUND_API CSound_interface
{
public:
    virtual ~CSound_interface() = default;
    // True when the position is relative to the listener.
    virtual bool is_2D() = 0;
    // Moves the sound to a world point (or an offset from the listener when 2D).
    virtual void set_position(const Fvector3& pos) = 0;
    // Sets the minimum and maximum audible distances.
    virtual void set_range(float min, float max) = 0;
    // Sets the volume, 0..1.
    virtual void set_volume(float vol) = 0;
    // Stops the sound; the record no longer points to the instance.
    virtual void stop() = 0;
    // Position, volumes, frequency and distances.
    virtual const CSound_params* get_params() = 0;
};

// The record a handle and its copies share.
class ZKSOUND_API ref_sound_data : public CSound_counted
{
public:
    ref_sound_data();
    ~ref_sound_data() override;
    ref_sound_data(const ref_sound_data&) = delete;
    ref_sound_data& operator=(const ref_sound_data&) = delete;

    // The playing instance, null when nothing plays; atomic because the sound update may
    // end a sound on the device's secondary thread while the primary thread reads it.
    std::atomic<CSound_interface*> feedback{nullptr};
    CObject* g_object = nullptr;   // owner object
    int g_type = 0;                // sound type the listeners receive
    CSound_UserDataPtr g_userdata; // data for the listeners
    shared_str nm;                 // sound name
    int s_type = 0;                // type given at creation
};
typedef sound_counted_ptr<ref_sound_data> ref_sound_data_ptr;

// A handle to a shared sound record.
class ZKSOUND_API ref_sound
{
public:
    ref_sound_data_ptr _p;

    // The playing instance, or null.
    CSound_interface* _feedback() const { return _p ? _p->feedback.load(std::memory_order_acquire) : nullptr; }
    // The owner object, or null.
    CObject* _g_object() const { return _p ? _p->g_object : nullptr; }
    // The sound type the listeners receive.
    int _g_type() const { return _p ? _p->g_type : 0; }
    // The listeners' data.
    CSound_UserDataPtr _g_userdata() const { return _p ? _p->g_userdata : CSound_UserDataPtr(); }
    // Sets the audible distance range when an instance plays.
    void SetRange(float min, float max);
};

// Called for a sound that starts to play, with its audible range.
typedef void sound_event(ref_sound sound, float range);

// The sound manager.
class ZKSOUND_API CSound_manager_interface
{
public:
    virtual ~CSound_manager_interface() = default;

    // Makes `Sound` for the main window.
    static void _create(u64 window);
    // Removes `Sound`, stopping everything.
    static void _destroy();

    // Restarts the output device.
    virtual void _restart() = 0;
    // Fills the handle with a new record for the named sound.
    virtual void create(ref_sound& S, const char* name, int type, int game_type) = 0;
    // Fills the handle with a new record sharing another's sound (not called by the engine).
    virtual void clone(ref_sound& S, const ref_sound& from, int type, int game_type) = 0;
    // Stops the sound and releases the handle's record.
    virtual void destroy(ref_sound& S) = 0;
    // Stops every sound (not called by the engine).
    virtual void stop_emitters() = 0;
    // Pauses (true) or resumes every sound; returns the pause count.
    virtual int pause_emitters(bool pause) = 0;
    // Plays the sound for the owner (or none); flags sm_*, delay in seconds.
    virtual void play(ref_sound& S, CObject* O, u32 flags = 0, float delay = 0.f) = 0;
    // Plays the sound at a world point.
    virtual void play_at_pos(ref_sound& S, CObject* O, const Fvector3& pos, u32 flags = 0, float delay = 0.f) = 0;
    // Plays the record's sound without an instance for the caller; null values keep the defaults.
    virtual void play_no_feedback(ref_sound_data* S, CObject* O, u32 flags = 0, float delay = 0.f,
                                  const Fvector3* pos = nullptr, const float* vol = nullptr,
                                  const float* freq = nullptr, const Fvector2* range = nullptr) = 0;
    // Volume over every sound, 0..1.
    virtual void set_master_volume(float f) = 0;
    // Environment geometry (not called by the engine).
    virtual void set_geometry_env(IReader* I) = 0;
    // Sound-occlusion-mesh geometry (not called by the engine).
    virtual void set_geometry_som(IReader* I) = 0;
    // The collision model used for occlusion, or null.
    virtual void set_geometry_occ(CDB::MODEL* M) = 0;
    // The handler of sound events, or null.
    virtual void set_handler(sound_event* E) = 0;
    // Moves the listener: position, direction and up vector; once per frame.
    virtual void update(const Fvector3& P, const Fvector3& D, const Fvector3& N) = 0;
    // Fills the statistics counters.
    virtual void statistic(CSound_stats* s) = 0;
    // Occlusion factor 0..1 between a listener and a sound.
    virtual float get_occlusion_to(const Fvector3& hear_pt, const Fvector3& snd_pt, float dispersion) = 0;
    // Forgets an object about to be destroyed.
    virtual void object_relcase(CObject* obj) = 0;
    // The listener's world position (the stand-in's is a copy, kept until the same thread asks again).
    virtual const Fvector3& listener_position() = 0;
};

extern ZKSOUND_API CSound_manager_interface* Sound;
