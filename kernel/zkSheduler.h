// The update scheduler: spreads the periodic updates of many objects over
// frames within a time budget that follows the load.
//
// An object says how often it wants updating (a minimum and a maximum interval)
// and, after each update, where in that range the next one lies (its scale).
// Due objects come off a min-heap on their due time until the budget is spent;
// objects that must run every frame sit in a realtime list instead. Register
// and unregister are queued and carried out at the start and the end of
// Update, so objects may register, unregister or destroy themselves from
// inside their own update. The scheduler takes no lock: every call comes from
// the thread that runs Update.
//
// Heap entries are small (due time, slot, and the object only to fetch it
// early); the item itself lives in a slot table, and an index from object to
// slot makes unregistration O(1): the slot's object is nulled and the entry is
// dropped when it reaches the top.
#pragma once
#include <unordered_map>
#include <utility>

#include "core/zk_containers.h"
#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"

// The base of every scheduled object.
class ISheduled
{
public:
    struct SheduleBits
    {
        u32 intervalMin : 14; // ms
        u32 intervalMax : 14; // ms
        u32 realtime : 1;     // set or cleared at registration
        u32 reserved : 1;     // cleared by the constructor
    } m_shedule;

    // Interval 20..1000 ms, not realtime.
    ISheduled();
    // Unregisters from the scheduler, so a destroyed object is never called.
    virtual ~ISheduled();

    // Where in the interval range the next update lies, 0..1.
    virtual float shedule_Scale() = 0;
    // The update; dt in milliseconds since the last one.
    virtual void shedule_Update(u32 dt);
    // Name for diagnostics.
    virtual shared_str shedule_Name() const;
    // Whether the object still wants updates.
    virtual bool shedule_Needed() = 0;

    // Queues a (non-realtime) registration with the engine's scheduler.
    void shedule_register();
    // Unregisters from the engine's scheduler.
    void shedule_unregister();
};

// Budget of one scheduler step in ms, and the load measure it follows.
extern float g_shedulerBudgetMs;
extern float g_shedulerLoad;

class CSheduler
{
public:
    struct Item
    {
        u32 timeForExecute;    // global ms when due
        u32 timeOfLastExecute; // global ms of the last update
        shared_str name;       // shedule_Name when queued
        ISheduled* object;     // null once unregistered
    };
    struct RegRequest
    {
        u32 op; // 1 register, 0 unregister
        u32 realtime;
        ISheduled* object;
    };

    // Clears the in-update flag.
    void Initialize();
    // Carries out the pending requests, then forgets every object.
    void Destroy();
    // Queues a registration; realtime objects are updated every frame.
    void Register(ISheduled* object, BOOL realtime = FALSE);
    // Removes at once while Update runs when possible, otherwise queues the removal.
    void Unregister(ISheduled* object);
    // Moves `after` to the end of the realtime list; nothing when it is not there.
    void EnsureOrder(ISheduled* before, ISheduled* after);
    // One frame: requests, realtime pass, budgeted heap pass, load and budget, requests.
    void Update();
    // The budgeted pass over the heap (called by Update).
    void ProcessStep();

    // True when the object is known to the scheduler (realtime or in the heap).
    bool Registered(const ISheduled* object) const { return m_index.count(const_cast<ISheduled*>(object)) != 0; }
    // Objects known to the scheduler.
    size_t Count() const { return m_index.size(); }
    // Requests waiting for the next Update.
    size_t PendingRequests() const { return m_requests.size(); }
    // The item of a registered object (realtime or heap); null when unknown.
    const Item* Find(const ISheduled* object) const;

private:
    // A heap node: the due time and the slot that holds the item.
    struct HeapEntry
    {
        u32 timeForExecute;
        u32 slot;
        ISheduled* object; // only to start fetching the object early; the slot's copy is the live one
    };
    static constexpr u32 slotRealtime = 0xffffffffu;
    // RegRequest::op values; a cancelled request is skipped.
    static constexpr u32 opUnregister = 0, opRegister = 1, opCancelled = 2;

    void internal_Registration();
    void internal_Register(ISheduled* object, BOOL realtime);
    bool internal_Unregister(ISheduled* object, BOOL realtime, bool warn = true);
    void Push(const HeapEntry& entry);
    void Pop();
    // Replaces the top entry and restores the heap.
    void ReplaceTop(const HeapEntry& entry);
    u32 AllocSlot();
    // Frees a popped entry's slot; forgets the object when the slot still holds it.
    void DropSlot(u32 slot);

    zk_vector<Item> m_realtimeItems;
    zk_vector<HeapEntry> m_heap;
    zk_vector<RegRequest> m_requests;
    bool m_processing = false;
    u64 m_cyclesStart = 0;
    u64 m_cyclesLimit = 0;

    zk_vector<Item> m_slots;                               // items of the heap and of the current step
    zk_vector<u32> m_freeSlots;                            // slots no heap entry refers to
    std::unordered_map<ISheduled*, u32> m_index;           // registered object -> slot, or slotRealtime
    zk_vector<std::pair<ISheduled*, size_t>> m_unregIndex; // unregister requests by object, reused
    size_t m_realtimeCursor = 0;                           // position of the realtime pass in progress
    bool m_realtimePass = false;
};
