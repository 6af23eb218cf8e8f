// The update scheduler: request processing, the realtime pass and the budgeted
// heap pass. Time is the device's global milliseconds, read once per step; the
// budget is measured on the core's performance counter.
#include "kernel/zkSheduler.h"

#include <algorithm>
#include <cmath>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/Stats.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkTimer.h"

float g_shedulerBudgetMs = 10.0f;
float g_shedulerLoad = 10.0f;

namespace {
// Due times are points on the u32 millisecond clock, which wraps after 49.7 days: a time is
// before another when it lies less than half the circle (24.8 days) behind it. Due times in the
// heap lie at most one interval (16.4 s at the most) ahead of now and behind it only by the
// backlog, so this orders them as a plain compare would away from the wrap, and keeps doing so
// across it.
inline bool Before(u32 a, u32 b)
{
    return s32(a - b) < 0;
}
// Earliest due time on top; a function object, so the heap algorithms inline it.
struct EarliestOnTop
{
    template <class A> bool operator()(const A& a, const A& b) const
    {
        return Before(b.timeForExecute, a.timeForExecute);
    }
};
} // namespace

ISheduled::ISheduled()
{
    m_shedule.intervalMin = 20;
    m_shedule.intervalMax = 1000;
    m_shedule.realtime = 0;
    m_shedule.reserved = 0;
}

ISheduled::~ISheduled()
{
    Engine.m_scheduler.Unregister(this);
}

void ISheduled::shedule_Update(u32) {}

shared_str ISheduled::shedule_Name() const
{
    return shared_str("unknown");
}

void ISheduled::shedule_register()
{
    // Register clears the realtime bit unless the request will be ignored.
    Engine.m_scheduler.Register(this, FALSE);
}

void ISheduled::shedule_unregister()
{
    Engine.m_scheduler.Unregister(this);
}

void CSheduler::Initialize()
{
    m_processing = false;
}

void CSheduler::Destroy()
{
    internal_Registration();
    m_realtimeItems.clear();
    m_heap.clear();
    m_requests.clear();
    m_slots.clear();
    m_freeSlots.clear();
    m_index.clear();
    m_unregIndex.clear();
}

void CSheduler::Register(ISheduled* object, BOOL realtime)
{
    // A known object's register is ignored, so its bit keeps saying where it is registered.
    if (!m_index.count(object)) object->m_shedule.realtime = realtime ? 1 : 0;
    m_requests.push_back(RegRequest{opRegister, u32(realtime ? 1 : 0), object});
}

void CSheduler::Unregister(ISheduled* object)
{
    if (m_processing && internal_Unregister(object, object->m_shedule.realtime, false)) {
        // Nothing is queued to cancel the registers asked for before: cancel them here, or the
        // end-of-update pass would register an object that may be destroyed by then.
        for (RegRequest& r : m_requests)
            if (r.op == opRegister && r.object == object) r.op = opCancelled;
        return;
    }
    m_requests.push_back(RegRequest{opUnregister, object->m_shedule.realtime, object});
}

void CSheduler::EnsureOrder(ISheduled*, ISheduled* after)
{
    for (size_t i = 0; i < m_realtimeItems.size(); ++i) {
        if (m_realtimeItems[i].object != after) continue;
        Item moved = std::move(m_realtimeItems[i]);
        m_realtimeItems.erase(m_realtimeItems.begin() + ptrdiff_t(i));
        // A running realtime pass must not skip the item that slid into this slot.
        if (m_realtimePass && i <= m_realtimeCursor) --m_realtimeCursor;
        m_realtimeItems.push_back(std::move(moved));
        return;
    }
}

const CSheduler::Item* CSheduler::Find(const ISheduled* object) const
{
    auto it = m_index.find(const_cast<ISheduled*>(object));
    if (it == m_index.end()) return nullptr;
    if (it->second != slotRealtime) return &m_slots[it->second];
    for (const Item& item : m_realtimeItems)
        if (item.object == object) return &item;
    return nullptr;
}

u32 CSheduler::AllocSlot()
{
    if (!m_freeSlots.empty()) {
        const u32 slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        return slot;
    }
    m_slots.push_back(Item{0, 0, shared_str(), nullptr});
    return u32(m_slots.size() - 1);
}

void CSheduler::DropSlot(u32 slot)
{
    Item& item = m_slots[slot];
    if (item.object) m_index.erase(item.object);
    item.object = nullptr;
    item.name = shared_str();
    m_freeSlots.push_back(slot);
}

void CSheduler::Push(const HeapEntry& entry)
{
    m_heap.push_back(entry);
    std::push_heap(m_heap.begin(), m_heap.end(), EarliestOnTop());
}

void CSheduler::ReplaceTop(const HeapEntry& entry)
{
    // Sift down from the root, moving the hole instead of swapping.
    HeapEntry* const h = m_heap.data();
    const size_t n = m_heap.size();
    size_t hole = 0;
    for (;;) {
        size_t child = 2 * hole + 1;
        if (child >= n) break;
        if (child + 1 < n && Before(h[child + 1].timeForExecute, h[child].timeForExecute)) ++child;
        if (!Before(h[child].timeForExecute, entry.timeForExecute)) break;
        h[hole] = h[child];
        hole = child;
    }
    h[hole] = entry;
}

void CSheduler::Pop()
{
    std::pop_heap(m_heap.begin(), m_heap.end(), EarliestOnTop());
    m_heap.pop_back();
}

void CSheduler::internal_Register(ISheduled* object, BOOL realtime)
{
    // A second registration of a known object would give it two items: ignore it.
    if (m_index.count(object)) return;
    const u32 now = Device.m_timeGlobalMs;
    if (realtime) {
        object->m_shedule.realtime = 1;
        m_realtimeItems.push_back(Item{now, now, object->shedule_Name(), object});
        m_index.emplace(object, slotRealtime);
    } else {
        object->m_shedule.realtime = 0;
        const u32 slot = AllocSlot();
        m_slots[slot] = Item{now, now, object->shedule_Name(), object};
        m_index.emplace(object, slot);
        Push(HeapEntry{now, slot, object});
    }
}

bool CSheduler::internal_Unregister(ISheduled* object, BOOL, bool)
{
    // The index knows whether the object is realtime; the pointer is never dereferenced,
    // since the object may already be destroyed.
    auto it = m_index.find(object);
    if (it == m_index.end()) return false;
    const u32 slot = it->second;
    m_index.erase(it);
    if (slot != slotRealtime) {
        m_slots[slot].object = nullptr; // the heap entry is dropped when it reaches the top
        return true;
    }
    for (size_t i = 0; i < m_realtimeItems.size(); ++i) {
        if (m_realtimeItems[i].object != object) continue;
        m_realtimeItems.erase(m_realtimeItems.begin() + ptrdiff_t(i));
        // A running realtime pass must not skip the item that slid into this slot.
        if (m_realtimePass && i <= m_realtimeCursor) --m_realtimeCursor;
        break;
    }
    return true;
}

void CSheduler::internal_Registration()
{
    // Later unregister requests by object, so a register finds its cancelling request
    // in log time instead of scanning the rest of the queue.
    zk_vector<std::pair<ISheduled*, size_t>>& unregs = m_unregIndex;
    unregs.clear();
    const size_t indexed = m_requests.size();
    for (size_t i = 0; i < indexed; ++i)
        if (m_requests[i].op == opUnregister) unregs.emplace_back(m_requests[i].object, i);
    std::sort(unregs.begin(), unregs.end());

    for (size_t i = 0; i < m_requests.size(); ++i) {
        const RegRequest r = m_requests[i];
        if (r.op == opUnregister) {
            internal_Unregister(r.object, r.realtime, true);
            continue;
        }
        if (r.op != opRegister) continue;
        // Already registered: the register is ignored and a later unregister still holds.
        if (m_index.count(r.object)) continue;
        size_t cancel = size_t(-1);
        auto it = std::lower_bound(unregs.begin(), unregs.end(), std::make_pair(r.object, i + 1));
        for (; it != unregs.end() && it->first == r.object; ++it)
            if (m_requests[it->second].op == opUnregister) {
                cancel = it->second;
                break;
            }
        for (size_t j = std::max(indexed, i + 1); cancel == size_t(-1) && j < m_requests.size(); ++j)
            if (m_requests[j].op == opUnregister && m_requests[j].object == r.object) cancel = j;
        if (cancel != size_t(-1)) {
            m_requests[cancel].op = opCancelled; // registered and unregistered before we saw it
            continue;
        }
        internal_Register(r.object, r.realtime);
    }
    m_requests.clear();
}

void CSheduler::Update()
{
    {
        static bool ignore_always = false;
        if (!ignore_always && !Device.Statistic)
            Debug.fail("Device.Statistic", "zkSheduler", __LINE__, "CSheduler::Update", ignore_always);
    }
    if (g_bEnableStatGather) Device.Statistic->m_schedulerTimer.Begin();

    m_cyclesStart = CPU::QPC();
    const u64 budgetMs = u64(std::ceil(g_shedulerBudgetMs));
    m_cyclesLimit = m_cyclesStart + budgetMs * u64(CPU::qpc_freq) / 1000;

    internal_Registration();

    m_processing = true;
    const u32 now = Device.m_timeGlobalMs;
    m_realtimePass = true;
    for (m_realtimeCursor = 0; m_realtimeCursor < m_realtimeItems.size(); ++m_realtimeCursor) {
        Item& T = m_realtimeItems[m_realtimeCursor];
        {
            static bool ignore_always = false;
            if (!ignore_always && !T.object)
                Debug.fail("T.Object", "zkSheduler", __LINE__, "CSheduler::Update", ignore_always);
        }
        ISheduled* object = T.object;
        const u32 dt = now - T.timeOfLastExecute;
        // Stamped before the call: the update may unregister the object and erase T.
        T.timeOfLastExecute = now;
        if (object->shedule_Needed()) object->shedule_Update(dt);
    }
    m_realtimePass = false;
    ProcessStep();
    m_processing = false;

    g_shedulerLoad = std::clamp(g_shedulerLoad, 3.0f, 66.0f);
    g_shedulerBudgetMs = 0.1f * g_shedulerLoad + 0.9f * g_shedulerBudgetMs;
    Device.Statistic->m_schedulerLoad = g_shedulerBudgetMs;

    internal_Registration();

    if (g_bEnableStatGather) Device.Statistic->m_schedulerTimer.End();
}

void CSheduler::ProcessStep()
{
    const u32 now = Device.m_timeGlobalMs;
    for (u32 n = 0; !m_heap.empty() && Before(m_heap.front().timeForExecute, now); ++n) {
        const u32 slot = m_heap.front().slot;
        Item& T = m_slots[slot];
        ISheduled* object = T.object;
        const u32 elapsed = now - T.timeOfLastExecute;
        bool requeued = false;
        try {
            if (!object || !object->shedule_Needed()) {
                // Leaves the scheduler without an unregistration.
                Pop();
                DropSlot(slot);
                continue;
            }
            const u32 tMin = std::max<u32>(30, object->m_shedule.intervalMin);
            const u32 tMax = (1000 + object->m_shedule.intervalMax) / 2;
            const float scale = object->shedule_Scale();
            const float offset = scale * float(s64(tMax) - s64(tMin));
            // Truncation is the floor of the usual non-negative product and needs no libm call;
            // an out-of-range or NaN scale cannot make the conversion overflow.
            s64 next = tMin;
            if (offset >= 0.f)
                next += offset < 1e9f ? s64(offset) : s64(1000000000);
            else if (offset < 0.f)
                next += offset > -1e9f ? s64(std::floor(offset)) : s64(-1000000000);
            if (next < s64(tMin))
                next = tMin;
            else if (next > s64(tMax))
                next = tMax;
            const u32 dt =
                elapsed == 0 ? 1 : std::min<u32>(elapsed, std::max<u32>(object->m_shedule.intervalMax, 1000));
            // Named before the update: the object may destroy itself inside it.
            shared_str name = object->shedule_Name();
            // Nothing pushes during the pass, so the entry is still on top. Its new due time lies
            // 30 ms or more after now (on the clock's circle too, past its wrap), so re-queuing it
            // in place cannot bring it up again in this step: the same guarantee as queuing the
            // step's items aside and pushing them afterwards, at the cost of one sift instead of a
            // pop and a push. Done before the update so that the next item's slot, a random
            // access into a large table, is fetched while the update runs.
            T.timeForExecute = now + u32(next);
            ReplaceTop(HeapEntry{T.timeForExecute, slot, object});
            requeued = true;
            __builtin_prefetch(&m_slots[m_heap.front().slot]);
            __builtin_prefetch(m_heap.front().object);
            object->shedule_Update(dt);
            T.timeOfLastExecute = now;
            T.name = std::move(name);
        } catch (...) {
            Msg("Scheduler tried to update object %s", T.name.c_str() ? T.name.c_str() : "");
            FlushLog();
            // Not re-queued: still on top, or already back in the heap, where the entry is
            // dropped when it comes up again.
            if (requeued) {
                if (T.object) m_index.erase(T.object);
                T.object = nullptr;
            } else {
                Pop();
                DropSlot(slot);
            }
            continue;
        }
        if (n % 3 == 2 && CPU::QPC() > m_cyclesLimit) {
            g_shedulerLoad += 0.3f;
            break;
        }
    }
    g_shedulerLoad -= 0.1f;
}
