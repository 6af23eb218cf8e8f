// Named events: case-insensitive names that receivers attach to and senders
// signal, at once or deferred to the next frame.
//
// An event lives while anyone holds a reference: its creators, the handlers
// attached through Handler_Attach and each deferred queue entry. Deferred
// signals are queued in order and dispatched by OnFrame once per frame. One
// re-entrant lock guards the event list, the queue and every signal, so a
// receiver runs under it and may itself create, signal and defer events,
// while another thread touching the event system waits until it returns.
#pragma once
#include "core/zk_containers.h"
#include "platform/core/zkThread.h"
#include "platform/core/zkTypes.h"

class CEvent;

// Receives the signals of the events it is attached to.
class IEventReceiver
{
public:
    // Called for each signal of an attached event; P1 and P2 belong to the event.
    virtual void OnEvent(CEvent* event, u64 P1, u64 P2) = 0;
};

// One named event with its receivers, in attach order, without duplicates.
class CEvent
{
public:
    // Copies the name in upper case; one reference, held by the creator.
    explicit CEvent(const char* _name);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // TRUE when both names are equal ignoring case.
    BOOL Equal(const CEvent& other) const;
    // Appends the receiver unless it is already attached.
    void Attach(IEventReceiver* receiver);
    // Removes the receiver, keeping the order of the others; nothing when absent.
    void Detach(IEventReceiver* receiver);
    // Calls every receiver in order; receivers attached meanwhile are called too.
    void Signal(u64 P1, u64 P2);

    // References held on the event.
    u32 RefCount() const { return refCount; }
    // The upper-cased name.
    const char* GetFull() const { return name; }

    char* name;
    zk_vector<IEventReceiver*> receivers;
    u32 refCount;

private:
    // Position of a signal in progress; a detach moves it so no receiver is skipped.
    struct SignalCursor
    {
        size_t index;
        SignalCursor* outer;
    };
    SignalCursor* m_signals = nullptr;
};

// The registry of named events and the deferred queue.
class CEventAPI
{
public:
    // A queued signal; the queue holds one reference to the event.
    struct Deferred_event
    {
        CEvent* E;
        u64 P1;
        u64 P2;
    };

    // Returns the event of that name, creating it when absent; adds one reference.
    CEvent* Create(const char* name);
    // Drops one reference; at 0 the event is deleted and the pointer nulled.
    void Destroy(CEvent*& event);
    // Create, then attach the receiver; returns the event.
    CEvent* Handler_Attach(const char* name, IEventReceiver* receiver);
    // Detach the receiver, then Destroy; nothing for a null pointer.
    void Handler_Detach(CEvent*& event, IEventReceiver* receiver);
    // Signals the event at once.
    void Signal(CEvent* event, u64 P1 = 0, u64 P2 = 0);
    // Signals the named event at once; an event nobody holds is gone afterwards.
    void Signal(const char* name, u64 P1 = 0, u64 P2 = 0);
    // Queues a signal of the event for the next dispatch.
    void Defer(CEvent* event, u64 P1 = 0, u64 P2 = 0);
    // Queues a signal of the named event; the queue keeps it alive.
    void Defer(const char* name, u64 P1 = 0, u64 P2 = 0);
    // Dispatches the queue, including what receivers queue meanwhile, and empties it.
    void OnFrame();
    // TRUE when a queued entry's event has that name (ignoring case).
    BOOL Peek(const char* name);
    // Logs every live event with its reference count.
    void Dump();
    // Dumps; live events and queue entries are left as they are.
    void _destroy();

    zk_vector<CEvent*> Events;
    zk_vector<Deferred_event> Deferred;
    zkCriticalSection EventsLock;
};
