// Named events and the deferred queue; every operation holds the event lock.
#include "kernel/EventAPI.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "platform/core/shared_str.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"

namespace {
char* upper_copy(const char* text)
{
    char* copy = zk_strdup(text ? text : "");
    for (char* c = copy; *c; ++c)
        *c = char(std::toupper(static_cast<unsigned char>(*c)));
    return copy;
}
} // namespace

CEvent::CEvent(const char* _name) : name(upper_copy(_name)), refCount(1) {}

CEvent::~CEvent()
{
    Memory.mem_free(name);
}

BOOL CEvent::Equal(const CEvent& other) const
{
    return 0 == strcasecmp(name, other.name);
}

void CEvent::Attach(IEventReceiver* receiver)
{
    if (std::find(receivers.begin(), receivers.end(), receiver) == receivers.end()) receivers.push_back(receiver);
}

void CEvent::Detach(IEventReceiver* receiver)
{
    auto it = std::find(receivers.begin(), receivers.end(), receiver);
    if (it == receivers.end()) return;
    const size_t at = size_t(it - receivers.begin());
    receivers.erase(it);
    // A receiver at or before a running signal's position shifts the rest down by one:
    // step the cursor back so the receiver that moved into the slot is still called.
    for (SignalCursor* s = m_signals; s; s = s->outer)
        if (at <= s->index) --s->index; // wraps below 0 on purpose; the loop's ++ brings it back
}

void CEvent::Signal(u64 P1, u64 P2)
{
    // The cursor lives in this frame: it is unlinked on every way out, a throwing receiver
    // included, or a later Detach would write through it into a dead frame.
    struct Scope
    {
        CEvent& event;
        SignalCursor cursor;
        explicit Scope(CEvent& e) : event(e), cursor{0, e.m_signals} { e.m_signals = &cursor; }
        ~Scope() { event.m_signals = cursor.outer; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    } scope(*this);
    for (SignalCursor& cursor = scope.cursor; cursor.index < receivers.size(); ++cursor.index)
        receivers[cursor.index]->OnEvent(this, P1, P2);
}

CEvent* CEventAPI::Create(const char* name)
{
    zkCriticalSection::raii lock(EventsLock);
    // Names are stored upper-cased, so a case-blind compare with the argument finds them.
    const char* key = name ? name : "";
    for (CEvent* e : Events) {
        if (0 == strcasecmp(e->GetFull(), key)) {
            e->refCount++;
            return e;
        }
    }
    CEvent* e = new CEvent(key);
    Events.push_back(e);
    return e;
}

void CEventAPI::Destroy(CEvent*& event)
{
    zkCriticalSection::raii lock(EventsLock);
    event->refCount--;
    if (event->refCount) return;
    auto I = std::find(Events.begin(), Events.end(), event);
    if (I == Events.end()) {
        static bool ignore_always = false;
        if (!ignore_always)
            Debug.fail("I!=Events.end()", nullptr, nullptr, "EventAPI", 92, "CEventAPI::Destroy", ignore_always);
        return;
    }
    Events.erase(I);
    delete event;
    event = nullptr;
}

CEvent* CEventAPI::Handler_Attach(const char* name, IEventReceiver* receiver)
{
    zkCriticalSection::raii lock(EventsLock);
    CEvent* e = Create(name);
    e->Attach(receiver);
    return e;
}

void CEventAPI::Handler_Detach(CEvent*& event, IEventReceiver* receiver)
{
    if (!event) return;
    zkCriticalSection::raii lock(EventsLock);
    event->Detach(receiver);
    Destroy(event);
}

void CEventAPI::Signal(CEvent* event, u64 P1, u64 P2)
{
    zkCriticalSection::raii lock(EventsLock);
    event->Signal(P1, P2);
}

void CEventAPI::Signal(const char* name, u64 P1, u64 P2)
{
    zkCriticalSection::raii lock(EventsLock);
    // The reference taken for the call is released on every way out, a throwing receiver
    // included, so an event nobody holds does not outlive the call.
    struct Reference
    {
        CEventAPI& api;
        CEvent* event;
        ~Reference() { api.Destroy(event); }
    } held{*this, Create(name)};
    Signal(held.event, P1, P2);
}

void CEventAPI::Defer(CEvent* event, u64 P1, u64 P2)
{
    zkCriticalSection::raii lock(EventsLock);
    event->refCount++;
    Deferred.push_back(Deferred_event{event, P1, P2});
}

void CEventAPI::Defer(const char* name, u64 P1, u64 P2)
{
    zkCriticalSection::raii lock(EventsLock);
    CEvent* e = Create(name);
    Defer(e, P1, P2);
    Destroy(e);
}

void CEventAPI::OnFrame()
{
    zkCriticalSection::raii lock(EventsLock);
    // The length is read again each step: what receivers defer now runs in this same dispatch.
    size_t i = 0;
    try {
        for (; i < Deferred.size(); ++i) {
            Deferred_event entry = Deferred[i];
            entry.E->Signal(entry.P1, entry.P2);
            Destroy(entry.E);
        }
    } catch (...) {
        // A throwing receiver ends the dispatch: the entries already signalled leave the queue
        // with their references released (the one that threw counts as signalled), so the next
        // dispatch neither signals them again nor releases their events twice.
        Destroy(Deferred[i].E);
        Deferred.erase(Deferred.begin(), Deferred.begin() + ptrdiff_t(i + 1));
        throw;
    }
    Deferred.clear();
}

BOOL CEventAPI::Peek(const char* name)
{
    zkCriticalSection::raii lock(EventsLock);
    for (const Deferred_event& d : Deferred)
        if (0 == strcasecmp(d.E->GetFull(), name)) return TRUE;
    return FALSE;
}

void CEventAPI::Dump()
{
    zkCriticalSection::raii lock(EventsLock);
    std::sort(Events.begin(), Events.end());
    for (const CEvent* e : Events)
        Msg("* [%d] %s", int(e->RefCount()), e->GetFull());
}

void CEventAPI::_destroy()
{
    Dump();
}
