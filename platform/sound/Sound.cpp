// The sound library stand-in: records, instances and the manager's state under
// one lock (the sound update may run on the device's secondary thread while
// the primary thread plays sounds). Nothing is mixed.
#include "platform/sound/Sound.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/core/StandIn.h"
#include "platform/core/zkTimer.h"
#include "platform/sound/SoundState.h"

// Simulates sound playback by bookkeeping alone: a play call turns a sound record into a timed
// instance on the manager's playing list, and the periodic update ends it once its nominal time
// has run. A record points at its current instance through its feedback pointer and the instance
// points back, so stopping has to undo both links. Stopped instances move to a second list and are
// deleted at the start of a later update or with the manager. The query functions at the end read
// this state for tests, with fallback results while no manager exists.
float psSoundVEffects = 1.0f;
float psSoundVMusic = 0.7f;
Flags32 psSoundFlags = {ss_Hardware};
int psSoundTargets = 16;
int psSoundCacheSizeMB = 16;
float psSoundOcclusionScale = 0.5f;

CSound_manager_interface* Sound = nullptr;

namespace {
// The mutex has to be recursive because locked code calls back into locking code: _destroy holds
// it while the manager's destructor takes it again.
std::recursive_mutex& state_lock()
{
    // Never destroyed: handles in static objects may outlive every other static here.
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}
// Every live record, so that object_relcase can clear their owners.
std::unordered_set<ref_sound_data*>& live_records()
{
    // Leaked on purpose like the mutex, since a record destroyed during static teardown still
    // erases itself from this set.
    static std::unordered_set<ref_sound_data*>* records = new std::unordered_set<ref_sound_data*>;
    return *records;
}
// Nominal length in seconds shared by all sounds, whatever their name; update reads it afresh on
// each call.
float g_lengthSec = 2.0f;
float g_occlusion = 1.0f;

// Gives an empty string for a null record or unset name, so the result can go straight to a %s.
// The pointer belongs to the record's string and must not be kept beyond it.
const char* name_of(const ref_sound_data* r)
{
    return r && r->nm.c_str() ? r->nm.c_str() : "";
}

class CSoundManager;

// One playing of a record. The manager creates and deletes it, and it is on either the playing or
// the stopped list, so other code may hold the pointer but must not delete it.
class CSoundInstance final : public CSound_interface
{
public:
    CSoundInstance(CSoundManager& mgr, ref_sound_data* record) : m_mgr(mgr), m_record(record) {}

    bool is_2D() override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        return m_state.relative;
    }
    void set_position(const Fvector3& pos) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_state.params.position = pos;
    }
    void set_range(float min, float max) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_state.params.min_distance = min;
        m_state.params.max_distance = max;
    }
    void set_volume(float vol) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_state.params.volume = vol;
    }
    void stop() override;
    // Points into the instance itself, so later setter calls show through it, and it dies with the
    // instance after a stop.
    const CSound_params* get_params() override { return &m_state.params; }

    // Clock ticks it has played for: time since play less the time spent paused.
    u64 Played(u64 now) const
    {
        // Adds the pause still running to those already ended. Started at 100, paused from 150 to
        // 170 and again from 190, at 200 this gives 20 + 10 = 30 ticks paused, and so 100 - 30 =
        // 70 played.
        const u64 paused = m_pausedTicks + (m_state.paused ? now - m_pauseStart : 0);
        const u64 span = now - m_started;
        // The ticks are unsigned, so a plain subtraction would wrap to a huge time and end the
        // sound at once; the result stops at 0 instead.
        return span > paused ? span - paused : 0;
    }
    // Starts or ends a pause at the given clock ticks.
    void SetPaused(bool paused, u64 now)
    {
        // A nested pause arrives here as a repeated true; returning early keeps the first pause's
        // start, which would otherwise move forward and lose paused time.
        if (paused == m_state.paused) return;
        if (paused)
            m_pauseStart = now;
        else
            m_pausedTicks += now - m_pauseStart;
        m_state.paused = paused;
    }

    CSoundManager& m_mgr;
    ref_sound_data* m_record; // null for a feedback-less instance or once stopped
    SSoundState m_state{};
    u64 m_started = 0;     // clock ticks at play
    u64 m_pauseStart = 0;  // clock ticks when the current pause began
    u64 m_pausedTicks = 0; // clock ticks of the pauses that ended
};

class CSoundManager final : public CSound_manager_interface
{
public:
    ~CSoundManager() override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        // Stop takes the instance off the list, which is what ends this loop. It also clears the
        // feedback of records that outlive the manager, so they keep no pointer to the instances
        // freed next.
        while (!m_playing.empty())
            Stop(m_playing.back());
        FreeStopped();
    }

    void _restart() override { StandIn::Record("sound", "_restart"); }

    void create(ref_sound& S, const char* name, int type, int game_type) override
    {
        StandIn::Record("sound", "create %s %d %d", name ? name : "", type, game_type);
        // The new record adds itself to the live set in its constructor. Nothing plays yet; that
        // takes a later play call.
        ref_sound_data* record = new ref_sound_data();
        record->nm = name ? name : "";
        record->s_type = type;
        record->g_type = game_type;
        S._p = ref_sound_data_ptr(record);
    }

    void clone(ref_sound& S, const ref_sound& from, int type, int game_type) override
    {
        StandIn::Record("sound", "clone %s %d %d", name_of(from._p.get()), type, game_type);
        // An empty source leaves S as it was. Otherwise the copy is a fresh record with the same
        // name, made through create, so the call log shows a clone entry followed by a create
        // entry.
        if (!from._p) return;
        create(S, from._p->nm.c_str(), type, game_type);
    }

    void destroy(ref_sound& S) override
    {
        StandIn::Record("sound", "destroy %s", name_of(S._p.get()));
        if (!S._p) return;
        {
            std::lock_guard<std::recursive_mutex> lock(state_lock());
            // The cast holds because Start is the only place that stores a non-null feedback, and
            // it stores a CSoundInstance. The sound stops here whatever else still refers to the
            // record.
            if (CSound_interface* f = S._p->feedback.load()) Stop(static_cast<CSoundInstance*>(f));
        }
        S._p = ref_sound_data_ptr();
    }

    void stop_emitters() override
    {
        StandIn::Record("sound", "stop_emitters");
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        while (!m_playing.empty())
            Stop(m_playing.back());
    }

    int pause_emitters(bool pause) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        // Pauses nest: after two pauses one resume leaves the count at 1 and the sounds still
        // paused. A surplus resume is held at 0, so it cannot cancel a later pause.
        m_pauseCount += pause ? 1 : -1;
        if (m_pauseCount < 0) m_pauseCount = 0;
        // Paused time does not count toward a sound's length.
        const u64 now = CPU::QPC();
        for (CSoundInstance* i : m_playing)
            i->SetPaused(m_pauseCount > 0, now);
        StandIn::Record("sound", "pause_emitters %d -> %d", pause ? 1 : 0, m_pauseCount);
        return m_pauseCount;
    }

    void play(ref_sound& S, CObject* O, u32 flags, float delay) override
    {
        StandIn::Record("sound", "play %s %u %g", name_of(S._p.get()), flags, double(delay));
        Start(S, O, flags, delay, nullptr);
    }

    void play_at_pos(ref_sound& S, CObject* O, const Fvector3& pos, u32 flags, float delay) override
    {
        StandIn::Record("sound", "play_at_pos %s %g %g %g %u %g", name_of(S._p.get()), double(pos.x), double(pos.y),
                        double(pos.z), flags, double(delay));
        Start(S, O, flags, delay, &pos);
    }

    void play_no_feedback(ref_sound_data* S, CObject* O, u32 flags, float delay, const Fvector3* pos, const float* vol,
                          const float* freq, const Fvector2* range) override
    {
        StandIn::Record("sound", "play_no_feedback %s %u %g", name_of(S), flags, double(delay));
        if (!S) return;
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        // With no feedback record the instance has no link to S, so destroying S does not stop it.
        // The handler is not called and no event is counted. A looped sound started this way runs
        // until stop_emitters or the manager's end.
        CSoundInstance* i = NewInstance(*S, nullptr, O, flags, delay);
        if (pos) i->m_state.params.position = *pos;
        if (vol) i->m_state.params.volume = *vol;
        if (freq) i->m_state.params.freq = *freq;
        if (range) {
            i->m_state.params.min_distance = range->x;
            i->m_state.params.max_distance = range->y;
        }
    }

    void set_master_volume(float f) override
    {
        StandIn::Record("sound", "set_master_volume %g", double(f));
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_master = f;
    }

    void set_geometry_env(IReader*) override { StandIn::Record("sound", "set_geometry_env"); }
    void set_geometry_som(IReader*) override { StandIn::Record("sound", "set_geometry_som"); }

    void set_geometry_occ(CDB::MODEL* M) override
    {
        StandIn::Record("sound", "set_geometry_occ %s", M ? "model" : "null");
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_geometry = M;
    }

    void set_handler(sound_event* E) override
    {
        StandIn::Record("sound", "set_handler %s", E ? "handler" : "null");
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_handler = E;
    }

    void update(const Fvector3& P, const Fvector3& D, const Fvector3& N) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        m_listenerPos = P;
        m_listenerDir = D;
        m_listenerUp = N;
        ++m_updates;
        m_eventsSinceUpdate = 0;
        // Must come before the loop below: sounds ended by this update then stay allocated until
        // the next one. It also runs while paused, when no sound is ended.
        FreeStopped();
        if (m_pauseCount > 0) return;
        // A sound that is not looped ends after its delay and the nominal length.
        const u64 now = CPU::QPC();
        const double freq = double(CPU::qpc_freq ? CPU::qpc_freq : 1);
        // Walks backwards because Stop erases entry k; the entries that shift down have been
        // visited already, so none is skipped.
        for (size_t k = m_playing.size(); k-- > 0;) {
            CSoundInstance* i = m_playing[k];
            if (i->m_state.looped) continue;
            const double played = double(i->Played(now)) / freq;
            // With a delay of 0.5 and the default length of 2.0, the sound ends at the first
            // update after 2.5 seconds of unpaused time.
            if (played >= double(i->m_state.delay) + double(g_lengthSec)) Stop(i);
        }
    }

    void statistic(CSound_stats* s) override
    {
        if (!s) return;
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        s->_simulated = u32(m_playing.size());
        // With 20 sounds playing and 16 targets this reports 16. A negative target setting is
        // raised to 0 before the cast, which would otherwise turn it into a huge unsigned limit.
        s->_rendered = std::min<u32>(s->_simulated, u32(std::max(psSoundTargets, 0)));
        s->_cache_hits = 0;
        s->_cache_misses = 0;
        s->_events = m_eventsSinceUpdate;
    }

    float get_occlusion_to(const Fvector3& hear_pt, const Fvector3& snd_pt, float dispersion) override
    {
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        const float factor = std::clamp(g_occlusion, 0.0f, 1.0f);
        StandIn::Record("sound", "get_occlusion_to %g %g %g %g %g %g %g -> %g", double(hear_pt.x), double(hear_pt.y),
                        double(hear_pt.z), double(snd_pt.x), double(snd_pt.y), double(snd_pt.z), double(dispersion),
                        double(factor));
        // The most recent queries only: a level asks once per sound event, every frame.
        if (m_occlusions.size() >= kOcclusionsKept) m_occlusions.erase(m_occlusions.begin());
        m_occlusions.push_back(SOcclusionQuery{hear_pt, snd_pt, dispersion, factor});
        return factor;
    }

    void object_relcase(CObject* obj) override
    {
        StandIn::Record("sound", "object_relcase");
        if (!obj) return;
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        // Both places need clearing: the record keeps the owner of its last play even after the
        // sound has ended, while an instance without feedback holds its owner only in its own
        // state.
        for (ref_sound_data* r : live_records())
            if (r->g_object == obj) r->g_object = nullptr;
        for (CSoundInstance* i : m_playing)
            if (i->m_state.owner == obj) i->m_state.owner = nullptr;
    }

    const Fvector3& listener_position() override
    {
        // The sound update may move the listener on the secondary thread meanwhile: the caller
        // gets a copy taken under the lock, one per calling thread.
        thread_local Fvector3 position;
        std::lock_guard<std::recursive_mutex> lock(state_lock());
        position = m_listenerPos;
        return position;
    }

    // Takes the instance off the playing list; its memory lives until the next update,
    // so a caller still holding the pointer this frame does not touch freed memory.
    void Stop(CSoundInstance* i)
    {
        auto it = std::find(m_playing.begin(), m_playing.end(), i);
        // A second Stop for the same instance ends here. Without this check it would enter the
        // stopped list twice and be deleted twice. Callers hold the state lock.
        if (it == m_playing.end()) return;
        m_playing.erase(it);
        if (i->m_record) {
            // Feedback is cleared only if it still names this instance, so a newer sound of the
            // record is left alone. The back pointer is dropped as well, because the record may be
            // destroyed before this memory is freed.
            if (i->m_record->feedback.load() == i) i->m_record->feedback.store(nullptr, std::memory_order_release);
            i->m_record = nullptr;
        }
        m_stopped.push_back(i);
    }

    static constexpr size_t kOcclusionsKept = 256;

    std::vector<CSoundInstance*> m_playing;
    std::vector<CSoundInstance*> m_stopped;
    std::vector<SOcclusionQuery> m_occlusions; // oldest first
    Fvector3 m_listenerPos{0, 0, 0};
    Fvector3 m_listenerDir{0, 0, 1};
    Fvector3 m_listenerUp{0, 1, 0};
    float m_master = 1.0f;
    int m_pauseCount = 0;
    u32 m_updates = 0;
    u32 m_eventsSinceUpdate = 0;
    CDB::MODEL* m_geometry = nullptr;
    sound_event* m_handler = nullptr;

private:
    void FreeStopped()
    {
        for (CSoundInstance* i : m_stopped)
            delete i;
        m_stopped.clear();
    }

    // Needs the state lock held. The record supplies the name only; feedbackOf is the link back to
    // a handle and may be null.
    CSoundInstance* NewInstance(ref_sound_data& record, ref_sound_data* feedbackOf, CObject* O, u32 flags, float delay)
    {
        CSoundInstance* i = new CSoundInstance(*this, feedbackOf);
        SSoundState& s = i->m_state;
        s.name = name_of(&record);
        s.feedback = feedbackOf != nullptr;
        s.looped = (flags & sm_Looped) != 0;
        s.relative = (flags & sm_2D) != 0;
        s.paused = false;
        s.flags = flags;
        s.delay = delay;
        s.owner = O;
        s.params = CSound_params{{0, 0, 0}, 1.0f, 1.0f, 1.0f, 1.0f, 300.0f, 300.0f};
        i->m_started = CPU::QPC();
        // Uses the same tick as m_started, so a sound begun during a pause has played 0 ticks
        // until the resume. The paused flag must already be false, or SetPaused would return early
        // without noting the start.
        i->SetPaused(m_pauseCount > 0, i->m_started); // a sound started while paused waits for the resume
        m_playing.push_back(i);
        return i;
    }

    void Start(ref_sound& S, CObject* O, u32 flags, float delay, const Fvector3* pos)
    {
        if (!S._p) return;
        sound_event* handler;
        float range;
        {
            std::lock_guard<std::recursive_mutex> lock(state_lock());
            // Playing a handle again restarts it.
            if (CSound_interface* f = S._p->feedback.load()) Stop(static_cast<CSoundInstance*>(f));
            CSoundInstance* i = NewInstance(*S._p, S._p.get(), O, flags, delay);
            if (pos) i->m_state.params.position = *pos;
            S._p->g_object = O;
            // Stored after the instance is filled in, so a thread that reads the pointer without
            // the lock finds the position and flags already set.
            S._p->feedback.store(i, std::memory_order_release);
            handler = m_handler;
            // The range and handler are copied while locked, because once the lock is released
            // another thread may stop the instance or replace the handler.
            range = i->m_state.params.max_distance;
            if (handler) ++m_eventsSinceUpdate;
        }
        // Outside the lock: the handler reads the instance and takes locks of its own.
        if (handler) handler(S, range);
    }
};

void CSoundInstance::stop()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // The object remains allocated after this call, but the next update frees it, so the pointer
    // must not be kept past that.
    m_mgr.Stop(this);
}

// Null before _create and after _destroy, so callers check it, and they hold the state lock while
// using the result.
CSoundManager* manager()
{
    return static_cast<CSoundManager*>(Sound);
}
} // namespace

ref_sound_data::ref_sound_data()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    live_records().insert(this);
}

ref_sound_data::~ref_sound_data()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // Stops the sound so that no instance keeps a pointer to this dying record. A record may
    // outlive the manager, hence the check for null.
    if (CSound_interface* f = feedback.load(); f && manager()) manager()->Stop(static_cast<CSoundInstance*>(f));
    live_records().erase(this);
}

void ref_sound::SetRange(float min, float max)
{
    // Affects only the sound now playing. Nothing is stored in the record, so the next play starts
    // again from the default range.
    if (CSound_interface* f = _feedback()) f->set_range(min, max);
}

void CSound_manager_interface::_create(u64 window)
{
    StandIn::Record("sound", "_create %llu", static_cast<unsigned long long>(window));
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // A repeated call keeps the existing manager along with its sounds and state; the window value
    // is only logged.
    if (!Sound) Sound = new CSoundManager();
}

void CSound_manager_interface::_destroy()
{
    StandIn::Record("sound", "_destroy");
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // Sound still points at the manager while its destructor runs and is cleared afterwards, all
    // under one lock, so the locked queries see either a whole manager or null.
    delete Sound;
    Sound = nullptr;
}

namespace SoundStandIn {
bool Query(const ref_sound& S, SSoundState& out)
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    CSound_interface* f = S._feedback();
    if (!f) return false;
    // Hands out a copy that stays valid after the sound ends. When nothing plays, out is left
    // untouched.
    out = static_cast<CSoundInstance*>(f)->m_state;
    return true;
}

std::vector<SSoundState> Playing()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    std::vector<SSoundState> out;
    if (manager())
        for (const CSoundInstance* i : manager()->m_playing)
            out.push_back(i->m_state);
    return out;
}

float MasterVolume()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_master : 1.0f;
}

int PauseCount()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_pauseCount : 0;
}

u32 UpdateCount()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_updates : 0;
}

void Listener(Fvector3& position, Fvector3& direction, Fvector3& up)
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // Without a manager the three outputs keep the caller's values, so initialize them first.
    if (!manager()) return;
    position = manager()->m_listenerPos;
    direction = manager()->m_listenerDir;
    up = manager()->m_listenerUp;
}

CDB::MODEL* Geometry()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_geometry : nullptr;
}

std::vector<SOcclusionQuery> Occlusions()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_occlusions : std::vector<SOcclusionQuery>();
}

sound_event* Handler()
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    return manager() ? manager()->m_handler : nullptr;
}

void SetLength(float seconds)
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // Also applies to sounds already playing, from the next update on, and outlasts the manager,
    // so a test that changes it has to set it back.
    g_lengthSec = seconds;
}

void SetOcclusion(float factor)
{
    std::lock_guard<std::recursive_mutex> lock(state_lock());
    // Kept as given and limited to 0 through 1 only when queried: 1.5 is answered as 1.
    g_occlusion = factor;
}
} // namespace SoundStandIn
