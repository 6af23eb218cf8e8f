// Registry membership and ordering; the typed run loop lives in the header so
// that it inlines into the device's frame code.
#include "kernel/pure.h"

#include <algorithm>

#include "platform/core/zkDebug.h"

void rp_Frame(void* p)
{
    static_cast<pureFrame*>(p)->OnFrame();
}
void rp_Render(void* p)
{
    static_cast<pureRender*>(p)->OnRender();
}
void rp_AppActivate(void* p)
{
    static_cast<pureAppActivate*>(p)->OnAppActivate();
}
void rp_AppDeactivate(void* p)
{
    static_cast<pureAppDeactivate*>(p)->OnAppDeactivate();
}
void rp_AppStart(void* p)
{
    static_cast<pureAppStart*>(p)->OnAppStart();
}
void rp_AppEnd(void* p)
{
    static_cast<pureAppEnd*>(p)->OnAppEnd();
}
void rp_DeviceReset(void* p)
{
    static_cast<pureDeviceReset*>(p)->OnDeviceReset();
}
void rp_Stats(void* p)
{
    static_cast<pureStats*>(p)->OnStats();
}

int _REG_Compare(const _REG_INFO& a, const _REG_INFO& b)
{
    // Removed entries go last, below live entries of any priority (INT_MIN included);
    // plain comparisons instead of a subtraction, which would overflow at the limits.
    const bool ra = a.Prio == REG_PRIORITY_REMOVED;
    const bool rb = b.Prio == REG_PRIORITY_REMOVED;
    if (ra || rb) return int(ra) - int(rb);
    if (a.Prio > b.Prio) return -1;
    if (a.Prio < b.Prio) return 1;
    return 0;
}

void CallbackRegistryBase::AddEntry(void* object, int priority, u32 flags)
{
    m_entries.push_back(_REG_INFO{object, priority, flags});
    if (m_state & flagProcessing)
        m_state |= flagResort;
    else
        Resort();
}

void CallbackRegistryBase::RemoveEntry(const void* object)
{
    for (_REG_INFO& e : m_entries)
        if (e.Object == object) e.Prio = REG_PRIORITY_REMOVED;
    if (m_state & flagProcessing)
        m_state |= flagResort;
    else
        Resort();
}

void CallbackRegistryBase::Resort()
{
    std::sort(m_entries.begin(), m_entries.end(),
              [](const _REG_INFO& a, const _REG_INFO& b) { return _REG_Compare(a, b) < 0; });
    while (!m_entries.empty() && m_entries.back().Prio == REG_PRIORITY_REMOVED)
        m_entries.pop_back();
    if (m_entries.empty()) decltype(m_entries)().swap(m_entries);
    m_state &= ~u32(flagResort);
}

void CallbackRegistryBase::ReentryFailed()
{
    R_ASSERT2(false, "callback registry processed from inside its own processing");
}
