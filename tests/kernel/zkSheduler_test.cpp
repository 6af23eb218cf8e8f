// The update scheduler on a fake clock: due times, first updates, budget and
// load, requests made around and inside updates, the realtime pass and faults.
#include "kernel/zkSheduler.h"

#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/Stats.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkTimer.h"

namespace {
u64 g_ticks = 0;
u64 g_ticksPerRead = 0; // the fake clock advances by this much on every read
u64 FakeClock()
{
    const u64 t = g_ticks;
    g_ticks += g_ticksPerRead;
    return t;
}

struct Obj : ISheduled
{
    explicit Obj(const char* n = "obj", float s = 0.f) : name(n), scale(s) {}
    float shedule_Scale() override { return scale; }
    void shedule_Update(u32 dt) override
    {
        dts.push_back(dt);
        if (onUpdate) onUpdate(dt);
    }
    shared_str shedule_Name() const override { return name; }
    bool shedule_Needed() override { return needed; }

    shared_str name;
    float scale;
    bool needed = true;
    std::vector<u32> dts;
    std::function<void(u32)> onUpdate;
};

class ShedulerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        g_ticks = 0;
        g_ticksPerRead = 0;
        CPU::SetClock(FakeClock, 1000000); // one tick per microsecond
        Device.Statistic = &stats;
        Device.m_timeGlobalMs = 1000;
        g_shedulerBudgetMs = 10.f;
        g_shedulerLoad = 10.f;
        S.Initialize();
    }
    void TearDown() override
    {
        S.Destroy();
        Device.Statistic = nullptr;
        CPU::SetClock(nullptr, 0);
    }
    // Sets the device time and runs one scheduler frame.
    void At(u32 ms)
    {
        Device.m_timeGlobalMs = ms;
        S.Update();
    }
    CSheduler& S = Engine.m_scheduler;
    CStats stats;
};

TEST_F(ShedulerTest, NextDueTimeFollowsMinMaxAndScale)
{
    struct Case
    {
        u32 intervalMin, intervalMax;
        float scale;
        u32 next;
    } cases[] = {
        {20, 1000, 0.f, 30},   {20, 1000, 1.f, 1000}, {20, 0, 1.f, 500},    {20, 1000, 0.5f, 515},
        {100, 400, 0.5f, 400}, {20, 1000, 2.f, 1000}, {20, 1000, -1.f, 30}, {50, 16383, 1.f, 8691},
    };
    for (const Case& c : cases) {
        Obj o("due", c.scale);
        o.m_shedule.intervalMin = c.intervalMin;
        o.m_shedule.intervalMax = c.intervalMax;
        Device.m_timeGlobalMs = 1000;
        S.Register(&o);
        At(1000); // registered now: due at once, but runs only in a later step
        EXPECT_TRUE(o.dts.empty());
        At(1001);
        ASSERT_EQ(o.dts.size(), 1u);
        ASSERT_NE(S.Find(&o), nullptr);
        EXPECT_EQ(S.Find(&o)->timeForExecute, 1001 + c.next) << c.intervalMin << " " << c.intervalMax << " " << c.scale;
        At(1001 + c.next); // not strictly later: not yet
        EXPECT_EQ(o.dts.size(), 1u);
        At(1002 + c.next);
        EXPECT_EQ(o.dts.size(), 2u);
        S.Unregister(&o);
        At(5000);
        EXPECT_FALSE(S.Registered(&o));
    }
}

TEST_F(ShedulerTest, FirstUpdateGetsTheTimeSinceRegistrationCapped)
{
    struct Case
    {
        u32 intervalMax, wait, dt;
    } cases[] = {{1000, 500, 500}, {1000, 3000, 1000}, {400, 3000, 1000}, {5000, 3000, 3000}, {5000, 9000, 5000}};
    for (const Case& c : cases) {
        Obj o;
        o.m_shedule.intervalMax = c.intervalMax;
        Device.m_timeGlobalMs = 1000;
        S.Register(&o);
        At(1000);
        At(1000 + c.wait);
        ASSERT_EQ(o.dts.size(), 1u);
        EXPECT_EQ(o.dts[0], c.dt) << c.intervalMax << " " << c.wait;
        S.Unregister(&o);
        At(20000);
    }
}

TEST_F(ShedulerTest, BudgetOverrunRaisesTheLoadAndStopsAfterAMultipleOfThree)
{
    struct Case
    {
        const char* what;
        float budget;
        u64 ticksPerRead;
        size_t objects, updated;
    } cases[] = {
        // Reads: start, after items 3 (5 ms), 6 (10 ms, not over), 9 (15 ms, over).
        {"10 ms, 5 ms per read", 10.f, 5000, 10, 9},
        // Reads after items 3, 6, 9 and 12 at 3.5, 7, 10.5 and 14 ms.
        {"10 ms, 3.5 ms per read", 10.f, 3500, 15, 9},
        // Rounded up to 11 ms: 10.5 ms is not over it yet.
        {"10.2 ms rounds up to 11", 10.2f, 3500, 15, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Obj> objs(c.objects);
        for (Obj& o : objs)
            S.Register(&o);
        g_ticksPerRead = 0;
        At(1000);
        g_shedulerLoad = 10.f;
        g_shedulerBudgetMs = c.budget;
        g_ticksPerRead = c.ticksPerRead;
        At(1001);
        size_t updated = 0;
        for (const Obj& o : objs)
            updated += o.dts.size();
        EXPECT_EQ(updated, c.updated);
        EXPECT_FLOAT_EQ(g_shedulerLoad, 10.f + 0.3f - 0.1f);
        EXPECT_FLOAT_EQ(g_shedulerBudgetMs, 0.1f * (10.f + 0.3f - 0.1f) + 0.9f * c.budget);
        EXPECT_FLOAT_EQ(stats.m_schedulerLoad, g_shedulerBudgetMs);
        // The ones left over are still due and run in the next frame.
        g_ticksPerRead = 0;
        At(1002);
        updated = 0;
        for (const Obj& o : objs)
            updated += o.dts.size();
        EXPECT_EQ(updated, c.objects);
        for (Obj& o : objs)
            S.Unregister(&o);
        At(1003);
    }
}

TEST_F(ShedulerTest, StatisticsTimeTheWholeUpdateWhenGathered)
{
    struct Case
    {
        BOOL gather;
        u32 spans;
    } cases[] = {{TRUE, 1}, {FALSE, 0}};
    std::vector<Obj> objs(4);
    for (Obj& o : objs)
        S.Register(&o);
    At(1000);
    u32 ms = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gather);
        stats.m_schedulerTimer.FrameStart();
        g_bEnableStatGather = c.gather;
        g_ticksPerRead = 1000;
        const u64 before = g_ticks;
        At(ms);
        const u64 after = g_ticks;
        g_bEnableStatGather = FALSE;
        g_ticksPerRead = 0;
        EXPECT_EQ(stats.m_schedulerTimer.count, c.spans);
        // The span opens with the update's first clock read and closes with its last.
        EXPECT_EQ(stats.m_schedulerTimer.accum, c.gather ? after - before - 1000 : 0u);
        ms += 2000; // every object due again
    }
}

TEST_F(ShedulerTest, RegistrationFromInsideAnUpdateIsCarriedOutAtTheEndOfThatUpdate)
{
    struct Case
    {
        const char* what;
        BOOL registrarRealtime, realtime;
    } cases[] = {{"heap registers heap", FALSE, FALSE},
                 {"heap registers realtime", FALSE, TRUE},
                 {"realtime registers heap", TRUE, FALSE},
                 {"realtime registers realtime", TRUE, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Obj registrar("registrar"), added("added");
        bool once = true;
        registrar.onUpdate = [&](u32) {
            if (once) S.Register(&added, c.realtime);
            once = false;
        };
        S.Register(&registrar, c.registrarRealtime);
        At(1000);
        if (!c.registrarRealtime) At(1001);
        const u32 registeredAt = Device.m_timeGlobalMs;
        EXPECT_TRUE(S.Registered(&added));
        EXPECT_EQ(S.PendingRequests(), 0u);
        ASSERT_NE(S.Find(&added), nullptr);
        EXPECT_EQ(S.Find(&added)->timeForExecute, registeredAt);
        EXPECT_TRUE(added.dts.empty());
        At(registeredAt + 1); // registered as of the earlier frame: due, and 1 ms old
        ASSERT_EQ(added.dts.size(), 1u);
        EXPECT_EQ(added.dts[0], 1u);
        S.Unregister(&registrar);
        S.Unregister(&added);
        At(registeredAt + 2);
    }
}

// Storage that outlives the object built in it, so that a scheduler that still used the object
// after its destruction would read its own memory, not freed memory, and the test can say so.
struct ObjSlot
{
    alignas(Obj) unsigned char bytes[sizeof(Obj)];
    Obj* Make(const char* name) { return new (bytes) Obj(name); }
};

TEST_F(ShedulerTest, ImmediateUnregisterCancelsTheRegistersAskedForBeforeIt)
{
    struct Case
    {
        const char* what;
        BOOL realtime;      // how the target is registered to begin with
        bool self;          // the target acts in its own update, else another object does
        bool destroy;       // destroyed after the register, else unregistered
        bool registerAgain; // registers once more after the unregister
        bool registeredAfter;
    } cases[] = {
        {"another object registers it again and destroys it", FALSE, false, true, false, false},
        {"it registers itself again and destroys itself", FALSE, true, true, false, false},
        {"realtime: registered again and destroyed", TRUE, false, true, false, false},
        {"registered again and unregistered", FALSE, false, false, false, false},
        {"registered again, unregistered, registered", FALSE, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjSlot slot;
        Obj* target = slot.Make("target");
        Obj actor("actor");
        Obj& who = c.self ? *target : actor;
        bool armed = false, done = false;
        CSheduler* const sheduler = &S;
        who.onUpdate = [&armed, &done, &c, sheduler, target](u32) {
            if (!armed || done) return;
            done = true;
            // Locals only from here: the lambda may be destroyed with its object.
            CSheduler& s = *sheduler;
            Obj* const t = target;
            const Case& cc = c;
            s.Register(t, cc.realtime);
            if (cc.destroy)
                t->~Obj();
            else
                t->shedule_unregister();
            if (cc.registerAgain) s.Register(t, cc.realtime);
        };
        S.Register(target, c.realtime);
        if (!c.self) S.Register(&actor, !c.realtime); // the other list, so the actor runs first or last
        At(1000);
        armed = true;
        At(1001);
        ASSERT_TRUE(done);
        ASSERT_EQ(S.Registered(target), c.registeredAfter);
        EXPECT_EQ(S.PendingRequests(), 0u);
        if (!c.destroy) {
            const size_t calls = target->dts.size();
            At(3000);
            EXPECT_EQ(target->dts.size(), calls + (c.registeredAfter ? 1 : 0));
            S.Unregister(target);
            target->~Obj();
        }
        S.Unregister(&actor);
        At(3001);
    }
}

TEST_F(ShedulerTest, NoObjectIsUpdatedTwiceInAStepAtAnyClockValue)
{
    // Due times that wrap past the end of the u32 clock lie below now as plain numbers; the
    // budget clock does not advance, so only the scheduler's own rule ends the step. Around
    // 2^32 - 500 some due times wrap and some do not: after the wrap both kinds are due.
    const u32 nows[] = {0xFFFFFFFFu - 29, 0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFFFu - 499, 0xFFFFFC00u, 0x7FFFFFFFu, 40u};
    for (const u32 now : nows) {
        SCOPED_TRACE(now);
        std::vector<Obj> objs(7);
        int step = 0;
        for (size_t i = 0; i < objs.size(); ++i) {
            Obj& o = objs[i];
            o.scale = float(i) / float(objs.size() - 1);
            o.onUpdate = [&o, &step](u32) {
                // A second update in one step ends the loop the test would otherwise hang in.
                if (o.dts.size() > size_t(step)) throw std::runtime_error("updated twice in one step");
            };
            S.Register(&o);
        }
        At(now - 1);
        step = 1;
        At(now);
        for (const Obj& o : objs)
            EXPECT_EQ(o.dts.size(), 1u);
        // Every object is still queued and runs once more when next due, wrapped or not.
        step = 2;
        At(now + 1001);
        for (const Obj& o : objs)
            EXPECT_EQ(o.dts.size(), 2u);
        for (Obj& o : objs)
            S.Unregister(&o);
        At(now + 1002);
        EXPECT_EQ(S.Count(), 0u);
    }
}

TEST_F(ShedulerTest, IgnoredRegisterLeavesTheRealtimeBit)
{
    struct Case
    {
        const char* what;
        BOOL registeredAs; // how it is registered first
        BOOL asked;        // the second, ignored register
        bool baseRegister; // asked through shedule_register (not realtime)
    } cases[] = {
        {"heap object asked realtime", FALSE, TRUE, false},
        {"realtime object asked heap", TRUE, FALSE, false},
        {"realtime object through shedule_register", TRUE, FALSE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        Obj o("o");
        S.Register(&o, c.registeredAs);
        At(1000);
        ASSERT_EQ(o.m_shedule.realtime, c.registeredAs ? 1u : 0u);
        if (c.baseRegister)
            o.shedule_register();
        else
            S.Register(&o, c.asked);
        EXPECT_EQ(o.m_shedule.realtime, c.registeredAs ? 1u : 0u) << "when asked";
        At(1001);
        EXPECT_EQ(o.m_shedule.realtime, c.registeredAs ? 1u : 0u) << "after the update";
        // Still where it was: a realtime object runs every frame, a heap object when due.
        const size_t calls = o.dts.size();
        At(1002);
        EXPECT_EQ(o.dts.size(), calls + (c.registeredAs ? 1 : 0));
        S.Unregister(&o);
        At(1003);
        EXPECT_FALSE(S.Registered(&o));
    }
}

TEST_F(ShedulerTest, LoadAndBudgetStayWithinTheirRange)
{
    struct Case
    {
        float load, budget;
        bool overrun;
        float loadAfter;
    } cases[] = {
        {10.f, 10.f, false, 9.9f},
        {66.f, 66.f, true, 66.f},
        {3.f, 3.f, false, 3.f},
        {65.9f, 40.f, true, 66.f},
    };
    for (const Case& c : cases) {
        std::vector<Obj> objs(c.overrun ? 3 : 0);
        for (Obj& o : objs)
            S.Register(&o);
        g_ticksPerRead = 0;
        At(1000);
        g_shedulerLoad = c.load;
        g_shedulerBudgetMs = c.budget;
        g_ticksPerRead = c.overrun ? 100000 : 0; // 100 ms per read: over any budget
        At(1001);
        EXPECT_FLOAT_EQ(g_shedulerLoad, c.loadAfter) << c.load;
        EXPECT_FLOAT_EQ(g_shedulerBudgetMs, 0.1f * c.loadAfter + 0.9f * c.budget) << c.load;
        EXPECT_GE(g_shedulerBudgetMs, 3.f - 1e-5f); // float rounding of the running average
        EXPECT_LE(g_shedulerBudgetMs, 66.f + 1e-5f);
        for (Obj& o : objs)
            S.Unregister(&o);
        g_ticksPerRead = 0;
        At(1002);
    }
}

TEST_F(ShedulerTest, RegisteredAndUnregisteredBeforeTheUpdateIsNeverTouched)
{
    Obj* o = new Obj();
    S.Register(o);
    delete o; // the destructor queues the unregistration
    At(1000);
    At(5000);
    EXPECT_EQ(S.Count(), 0u);
    EXPECT_EQ(S.PendingRequests(), 0u);
}

TEST_F(ShedulerTest, SelfUnregisterInsideTheUpdateIsCarriedOutAfterThePass)
{
    Obj o, other("other");
    o.onUpdate = [&](u32) { o.shedule_unregister(); };
    S.Register(&o);
    S.Register(&other);
    At(1000);
    At(1001);
    EXPECT_EQ(o.dts.size(), 1u);
    EXPECT_FALSE(S.Registered(&o));
    EXPECT_TRUE(S.Registered(&other));
    At(5000);
    EXPECT_EQ(o.dts.size(), 1u);
    EXPECT_EQ(other.dts.size(), 2u);
}

TEST_F(ShedulerTest, ObjectDestroyingItselfInsideItsUpdateIsNeverCalledAgain)
{
    Obj* o = new Obj("selfdestruct");
    bool destroyed = false;
    o->onUpdate = [&](u32) {
        destroyed = true;
        delete o;
    };
    S.Register(o);
    At(1000);
    LogCaptureScope capture;
    At(1001);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(S.Count(), 0u);
    At(5000);
    EXPECT_FALSE(capture.Contains("Scheduler tried to update object"));
}

TEST_F(ShedulerTest, NotNeededHeapObjectIsDroppedButRealtimeOneStays)
{
    Obj heap("heap"), rt("rt");
    S.Register(&heap);
    S.Register(&rt, TRUE);
    At(1000);
    heap.needed = false;
    rt.needed = false;
    At(1001);
    EXPECT_FALSE(S.Registered(&heap));
    EXPECT_TRUE(S.Registered(&rt));
    EXPECT_TRUE(heap.dts.empty());
    rt.needed = true;
    At(1002);
    ASSERT_EQ(rt.dts.size(), 2u); // frame 1000 and frame 1002; 1001 only asked
    EXPECT_EQ(rt.dts[0], 0u);
    EXPECT_EQ(rt.dts[1], 1u); // timeOfLastExecute moved on in the frame it was not needed
}

TEST_F(ShedulerTest, UnregisterDuringTheRealtimePassSkipsNoOne)
{
    struct Case
    {
        const char* what;
        int aRemoves; // 0 itself, 1 B
        std::vector<std::string> expected;
    } cases[] = {{"A removes itself", 0, {"A", "B", "C"}}, {"A removes B", 1, {"A", "C"}}};
    for (const Case& c : cases) {
        std::vector<std::string> order;
        Obj a("A"), b("B"), cc("C");
        Obj* all[] = {&a, &b, &cc};
        for (Obj* o : all)
            o->onUpdate = [&order, o](u32) { order.push_back(o->name.c_str()); };
        a.onUpdate = [&, c](u32) {
            order.push_back("A");
            S.Unregister(all[c.aRemoves]);
        };
        for (Obj* o : all)
            S.Register(o, TRUE);
        At(1000);
        EXPECT_EQ(order, c.expected) << c.what;
        EXPECT_FALSE(S.Registered(all[c.aRemoves]));
        for (Obj* o : all)
            S.Unregister(o);
        At(1001);
    }
}

TEST_F(ShedulerTest, EnsureOrderMovesARealtimeObjectLast)
{
    std::vector<std::string> order;
    Obj a("A"), b("B"), heap("H");
    for (Obj* o : {&a, &b})
        o->onUpdate = [&order, o](u32) { order.push_back(o->name.c_str()); };
    S.Register(&a, TRUE);
    S.Register(&b, TRUE);
    S.Register(&heap);
    At(1000);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    S.EnsureOrder(&b, &a);
    S.EnsureOrder(&a, &heap); // not realtime: nothing
    order.clear();
    At(1001);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
}

TEST_F(ShedulerTest, SecondRegistrationIsIgnored)
{
    Obj o;
    S.Register(&o);
    S.Register(&o);
    At(1000);
    S.Register(&o);
    At(1001);
    EXPECT_EQ(o.dts.size(), 1u);
    At(1032);
    EXPECT_EQ(o.dts.size(), 2u);
    // A register of a known object does not cancel the unregister that follows it.
    S.Register(&o);
    S.Unregister(&o);
    At(1033);
    EXPECT_FALSE(S.Registered(&o));
}

TEST_F(ShedulerTest, ObjectIsUpdatedOnlyOncePerStepEvenWhenStillDue)
{
    Obj o;
    S.Register(&o);
    At(1000);
    At(100000);
    EXPECT_EQ(o.dts.size(), 1u);
}

TEST_F(ShedulerTest, FailingUpdateIsLoggedByNameAndDropped)
{
    Obj bad("bad_object"), good("good");
    bad.onUpdate = [](u32) { throw std::runtime_error("boom"); };
    S.Register(&bad);
    S.Register(&good);
    At(1000);
    LogCaptureScope capture;
    At(1001);
    EXPECT_TRUE(capture.Contains("Scheduler tried to update object bad_object"));
    EXPECT_FALSE(S.Registered(&bad));
    EXPECT_EQ(good.dts.size(), 1u);
    At(5000);
    EXPECT_EQ(bad.dts.size(), 1u);
    EXPECT_EQ(good.dts.size(), 2u);
}

TEST_F(ShedulerTest, UpdateWithoutStatisticsIsTheAssertion)
{
    Device.Statistic = nullptr;
    try {
        S.Update();
        FAIL() << "no assertion";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("Device.Statistic"), std::string::npos) << f.what();
    }
}

TEST_F(ShedulerTest, DestroyCarriesOutRequestsThenForgetsEverything)
{
    Obj a, b;
    S.Register(&a);
    At(1000);
    S.Register(&b, TRUE);
    S.Destroy();
    EXPECT_EQ(S.Count(), 0u);
    EXPECT_EQ(S.PendingRequests(), 0u);
    At(5000);
    EXPECT_TRUE(a.dts.empty());
    EXPECT_TRUE(b.dts.empty());
}

TEST_F(ShedulerTest, BaseObjectDefaults)
{
    struct Bare : ISheduled
    {
        float shedule_Scale() override { return 0; }
        bool shedule_Needed() override { return true; }
    } bare;
    EXPECT_EQ(bare.m_shedule.intervalMin, 20u);
    EXPECT_EQ(bare.m_shedule.intervalMax, 1000u);
    EXPECT_EQ(bare.m_shedule.realtime, 0u);
    EXPECT_STREQ(bare.shedule_Name().c_str(), "unknown");
    bare.m_shedule.realtime = 1;
    bare.shedule_register();
    EXPECT_EQ(bare.m_shedule.realtime, 0u);
    At(1000);
    EXPECT_TRUE(S.Registered(&bare));
}
} // namespace
