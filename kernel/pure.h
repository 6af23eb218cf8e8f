// Callback interfaces and the prioritised registry that the render device runs.
//
// Per-frame and per-event work is never called from the frame loop directly:
// an object implements one of the one-operation interfaces below and adds
// itself, with a priority, to the matching registry of the device. A run calls
// the entries from the highest priority down. Membership changes re-sort the
// entries (deferred to the end of a run when one is in progress), so a run is
// a plain index loop with one virtual call per entry.
#pragma once
#include "core/zk_containers.h"
#include "platform/core/zkTypes.h"

// Called once per frame (seq_frame on the primary thread, seq_frame_mt on the secondary one).
class pureFrame
{
public:
    virtual void OnFrame() = 0;
};
// Called while the frame is being rendered.
class pureRender
{
public:
    virtual void OnRender() = 0;
};
// Called when the application window becomes active.
class pureAppActivate
{
public:
    virtual void OnAppActivate() = 0;
};
// Called when the application window loses activation.
class pureAppDeactivate
{
public:
    virtual void OnAppDeactivate() = 0;
};
// Called when the application starts its run.
class pureAppStart
{
public:
    virtual void OnAppStart() = 0;
};
// Called when the application ends its run.
class pureAppEnd
{
public:
    virtual void OnAppEnd() = 0;
};
// Called after the Direct3D device has been reset.
class pureDeviceReset
{
public:
    virtual void OnDeviceReset() = 0;
};
// Called at the end of the statistics output.
class pureStats
{
public:
    virtual void OnStats() = 0;
};

// Call functions: each takes a pointer to the interface part and calls its operation.
void rp_Frame(void* p);
void rp_Render(void* p);
void rp_AppActivate(void* p);
void rp_AppDeactivate(void* p);
void rp_AppStart(void* p);
void rp_AppEnd(void* p);
void rp_DeviceReset(void* p);
void rp_Stats(void* p);

// Priorities with a meaning to the registry itself.
constexpr int REG_PRIORITY_CAPTURE = 0x7fffffff; // first entry with it is the only one a run calls
constexpr int REG_PRIORITY_REMOVED = -1;         // skipped by runs, dropped by the next re-sort; never passed to Add

// Priorities the kernel's own members register with (flag word always 0).
constexpr int REG_PRIORITY_APPLICATION = 0x3333371B;     // application object in seq_frame
constexpr int REG_PRIORITY_GAME_PERSISTENT = 0x33333334; // persistent game object in seq_frame
constexpr int REG_PRIORITY_INPUT = 0x33333333;           // input in seq_frame
constexpr int REG_PRIORITY_NORMAL = 0x22222222;          // level, console, sound processor, activation
constexpr int REG_PRIORITY_LOW = 0x11110D29;             // statistics, graphs, debug drawing, fonts in seq_render
constexpr int REG_PRIORITY_CONSOLE_RENDER = 1;           // the shown console in seq_render

// One registered object; the flag word is stored as given and never read.
struct _REG_INFO
{
    void* Object;
    s32 Prio;
    u32 Flags;
};

// Sort order of two entries: negative when a comes before b, positive after, zero for equal priorities.
int _REG_Compare(const _REG_INFO& a, const _REG_INFO& b);

// The untyped half of every registry: membership, ordering and the state word.
class CallbackRegistryBase
{
public:
    enum : u32 {
        flagProcessing = 0x1, // a run is in progress
        flagResort = 0x2,     // membership changed during a run
    };

    // Appends an entry; re-sorts now, or at the end of the current run.
    void AddEntry(void* object, int priority, u32 flags);
    // Marks every entry of the object as removed; re-sorts now, or at the end of the current run.
    void RemoveEntry(const void* object);
    // Sorts by descending priority, drops removed entries, releases the storage when empty.
    void Resort();

    // Number of entries, removed ones still in place during a run included.
    size_t size() const { return m_entries.size(); }
    // True when the registry has no entries.
    bool empty() const { return m_entries.empty(); }
    // Storage currently reserved by the entry vector.
    size_t capacity() const { return m_entries.capacity(); }
    // Entry i in run order.
    const _REG_INFO& operator[](size_t i) const { return m_entries[i]; }
    // The state word (flagProcessing, flagResort).
    u32 State() const { return m_state; }

protected:
    // Raises the assertion for a run started from inside a run of the same registry.
    static void ReentryFailed();

    zk_vector<_REG_INFO> m_entries;
    u32 m_state = 0;
};

// How a registry calls the operation of its interface.
template <class T> struct pure_call;
template <> struct pure_call<pureFrame>
{
    static void call(pureFrame* p) { p->OnFrame(); }
};
template <> struct pure_call<pureRender>
{
    static void call(pureRender* p) { p->OnRender(); }
};
template <> struct pure_call<pureAppActivate>
{
    static void call(pureAppActivate* p) { p->OnAppActivate(); }
};
template <> struct pure_call<pureAppDeactivate>
{
    static void call(pureAppDeactivate* p) { p->OnAppDeactivate(); }
};
template <> struct pure_call<pureAppStart>
{
    static void call(pureAppStart* p) { p->OnAppStart(); }
};
template <> struct pure_call<pureAppEnd>
{
    static void call(pureAppEnd* p) { p->OnAppEnd(); }
};
template <> struct pure_call<pureDeviceReset>
{
    static void call(pureDeviceReset* p) { p->OnDeviceReset(); }
};
template <> struct pure_call<pureStats>
{
    static void call(pureStats* p) { p->OnStats(); }
};

// A registry of one callback interface. No lock: one thread changes and runs it at a time.
template <class T> class CallbackRegistry : public CallbackRegistryBase
{
public:
    // Registers the object; no duplicate check, an object added twice is called twice.
    void Add(T* object, int priority = REG_PRIORITY_NORMAL, u32 flags = 0) { AddEntry(object, priority, flags); }
    // Removes every entry of the object (the entries are skipped at once, dropped by the re-sort).
    void Remove(T* object) { RemoveEntry(static_cast<void*>(object)); }

    // Calls the entries from the highest priority down; called only by the device.
    void Process()
    {
        if (m_state & flagProcessing) ReentryFailed();
        m_state |= flagProcessing;
        if (m_entries.empty()) {
            m_state &= ~u32(flagProcessing);
            return;
        }
        try {
            run();
        } catch (...) {
            // A callee that throws (a fatal error in test mode) must not leave the registry
            // marked as running: every later run would be refused and no removal would re-sort.
            m_state &= ~u32(flagProcessing);
            if (m_state & flagResort) Resort();
            throw;
        }
        m_state &= ~u32(flagProcessing);
    }

private:
    // The calls of one run over a non-empty registry.
    void run()
    {
        if (m_entries.front().Prio == REG_PRIORITY_CAPTURE) {
            pure_call<T>::call(static_cast<T*>(m_entries.front().Object));
            if (m_state & flagResort) Resort();
        } else {
            // Until a callee changes the membership (which always marks a re-sort) the
            // entries stay put and none is removed, so the loop runs over cached pointers;
            // after a change it re-reads the count and skips removed entries, and entries
            // added by a callee still run in this same pass.
            const _REG_INFO* const base = m_entries.data();
            const size_t count = (m_state & flagResort) ? 0 : m_entries.size();
            size_t i = 0;
            while (i < count) {
                pure_call<T>::call(static_cast<T*>(base[i].Object));
                ++i;
                if (m_state & flagResort) break;
            }
            if (m_state & flagResort) ProcessChanged(i);
        }
    }

    // The rest of a run after a callee changed the membership, from entry i; then the re-sort.
    __attribute__((noinline)) void ProcessChanged(size_t i)
    {
        for (; i < m_entries.size(); ++i) {
            const _REG_INFO& e = m_entries[i];
            if (e.Prio != REG_PRIORITY_REMOVED) pure_call<T>::call(static_cast<T*>(e.Object));
        }
        Resort();
    }
};
