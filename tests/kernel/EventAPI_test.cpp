// Named events: reference counts, deferral, dispatch and receivers changing during a signal.
#include "kernel/EventAPI.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"

namespace {
// Exercises CEventAPI through receivers that write down each call, then compares the record with
// the expected order. A Receiver logs before it runs its optional hook, so its own entry precedes
// whatever the hook signals or throws. An event lives by its reference count: Create,
// Handler_Attach and each queued Defer hold one reference, while CEvent::Attach holds none. Tests
// pair these with Destroy, Handler_Detach or OnFrame, and an empty Events at the end shows that no
// reference leaked.
struct Receiver : IEventReceiver
{
    Receiver(std::vector<std::string>& log, std::string id) : log(log), id(std::move(id)) {}
    void OnEvent(CEvent* e, u64 P1, u64 P2) override
    {
        // An entry reads id:NAME:P1:P2, for example "r:EV:1:2"; the name appears in upper case
        // because the event stores it that way.
        log.push_back(id + ":" + e->GetFull() + ":" + std::to_string(P1) + ":" + std::to_string(P2));
        if (then) then(e);
    }
    std::vector<std::string>& log;
    std::string id;
    std::function<void(CEvent*)> then;
};

class EventTest : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    CEventAPI api;
    std::vector<std::string> log;
};

TEST_F(EventTest, CreateIgnoresCaseAndCountsReferences)
{
    CEvent* a = api.Create("kernel:quit");
    CEvent* b = api.Create("KERNEL:QUIT");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->RefCount(), 2u);
    EXPECT_STREQ(a->GetFull(), "KERNEL:QUIT");
    EXPECT_EQ(api.Events.size(), 1u);
    api.Destroy(a);
    api.Destroy(b);
}

TEST_F(EventTest, DestroyNullsThePointerOnlyWhenTheLastReferenceGoes)
{
    CEvent* a = api.Create("e");
    CEvent* b = api.Create("E");
    api.Destroy(a);
    EXPECT_EQ(a, b) << "references remain: pointer left as it was";
    EXPECT_EQ(b->RefCount(), 1u);
    // The last reference goes here and only b is nulled; a keeps the old address and must not be
    // used any more.
    api.Destroy(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(api.Events.empty());
}

TEST_F(EventTest, DestroyOfAnUnregisteredEventIsTheAssertion)
{
    // Built directly and not through Create, so it is not in Events and the lookup in Destroy
    // fails.
    CEvent stray("stray");
    CEvent* p = &stray;
    try {
        api.Destroy(p);
        FAIL() << "no assertion";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("I!=Events.end()"), std::string::npos) << f.what();
        EXPECT_NE(std::string(f.what()).find("CEventAPI::Destroy"), std::string::npos) << f.what();
    }
}

TEST_F(EventTest, AttachingTwiceCallsOncePerSignal)
{
    Receiver r(log, "r");
    CEvent* e = api.Handler_Attach("ev", &r);
    // The receiver is not listed a second time, but the call still takes a reference that needs
    // its own detach.
    api.Handler_Attach("ev", &r);
    EXPECT_EQ(e->RefCount(), 2u);
    api.Signal(e, 1, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"r:EV:1:2"}));
    // Handler_Detach may null the pointer it is given, so the first detach works on a copy and e
    // stays usable for the count.
    CEvent* h = e;
    api.Handler_Detach(h, &r);
    EXPECT_EQ(e->RefCount(), 1u);
    api.Handler_Detach(e, &r);
    EXPECT_EQ(e, nullptr);
    CEvent* none = nullptr;
    api.Handler_Detach(none, &r); // null is ignored
}

TEST_F(EventTest, SignalByNameOfAnUnknownEventRunsNoReceiverAndLeavesNoEvent)
{
    api.Signal("nobody:created:this", 5, 6);
    EXPECT_TRUE(api.Events.empty());
}

TEST_F(EventTest, SignalByNameReachesAttachedReceivers)
{
    Receiver r(log, "r");
    CEvent* e = api.Handler_Attach("KERNEL:start", &r);
    // Any reference the signal takes by name must be given back before it returns, since the count
    // is 1 again below.
    api.Signal("kernel:START", 7, 8);
    EXPECT_EQ(log, (std::vector<std::string>{"r:KERNEL:START:7:8"}));
    EXPECT_EQ(e->RefCount(), 1u);
    api.Handler_Detach(e, &r);
}

TEST_F(EventTest, DeferredTwiceIsSignalledTwiceAndTheQueueKeepsTheEventAlive)
{
    Receiver r(log, "r");
    CEvent* e = api.Handler_Attach("KERNEL:quit", &r);
    api.Defer("KERNEL:quit");
    api.Defer("KERNEL:quit");
    // One reference from the attach and one for each of the two queued entries; OnFrame gives the
    // latter back, 3 to 1.
    EXPECT_EQ(e->RefCount(), 3u);
    EXPECT_TRUE(log.empty());
    api.OnFrame();
    EXPECT_EQ(log, (std::vector<std::string>{"r:KERNEL:QUIT:0:0", "r:KERNEL:QUIT:0:0"}));
    EXPECT_TRUE(api.Deferred.empty());
    EXPECT_EQ(e->RefCount(), 1u);
    api.Handler_Detach(e, &r);

    api.Defer("orphan", 1, 1); // nobody else holds it: lives only in the queue
    ASSERT_EQ(api.Events.size(), 1u);
    api.OnFrame();
    EXPECT_TRUE(api.Events.empty());
}

TEST_F(EventTest, EventDeferredByAReceiverRunsInTheSameDispatch)
{
    Receiver first(log, "first"), second(log, "second");
    CEvent* a = api.Handler_Attach("a", &first);
    CEvent* b = api.Handler_Attach("b", &second);
    // The queue grows while OnFrame is working through it, so the dispatch must run until it is
    // empty and not just over the entries it started with.
    first.then = [&](CEvent*) { api.Defer("b", 3, 4); };
    api.Defer(a);
    api.OnFrame();
    EXPECT_EQ(log, (std::vector<std::string>{"first:A:0:0", "second:B:3:4"}));
    EXPECT_TRUE(api.Deferred.empty());
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(b->RefCount(), 1u);
    api.Handler_Detach(a, &first);
    api.Handler_Detach(b, &second);
}

TEST_F(EventTest, PeekFindsQueuedEventsUnderAnyCaseUntilDispatched)
{
    api.Defer("KERNEL:disconnect");
    EXPECT_TRUE(api.Peek("kernel:Disconnect"));
    EXPECT_FALSE(api.Peek("KERNEL:quit"));
    api.OnFrame();
    // The queued entry held the only reference, so the event itself is gone by now and Peek must
    // cope with an unknown name.
    EXPECT_FALSE(api.Peek("KERNEL:disconnect"));
}

TEST_F(EventTest, ReceiversChangingDuringASignal)
{
    // Who detaches whom from inside A, and who is called as a result.
    struct Case
    {
        const char* what;
        int detachedByA; // index into {A, B, C}, -1 none
        bool attachD;
        std::vector<std::string> expected;
    } cases[] = {
        {"A detaches itself: B is not skipped", 0, false, {"A", "B", "C"}},
        {"A detaches B, which has not run", 1, false, {"A", "C"}},
        {"A attaches D: called in the same signal", -1, true, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        struct Named : IEventReceiver
        {
            std::vector<std::string>* calls;
            std::string id;
            std::function<void()> then;
            void OnEvent(CEvent*, u64, u64) override
            {
                calls->push_back(id);
                if (then) {
                    // The hook is copied out and cleared first, so it runs once and the copy stays
                    // valid while it does.
                    auto t = then;
                    then = nullptr;
                    t();
                }
            }
        } r[4];
        const char* ids[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i) {
            r[i].calls = &calls;
            r[i].id = ids[i];
        }
        CEvent* e = api.Create("change");
        for (int i = 0; i < 3; ++i)
            e->Attach(&r[i]);
        // When A at index 0 leaves, B moves from index 1 to 0, and a loop that simply went on to
        // index 1 would skip it. Attaching D grows the list from 3 to 4, so the end has to be read
        // afresh on each step.
        r[0].then = [&] {
            if (c.detachedByA >= 0) e->Detach(&r[c.detachedByA]);
            if (c.attachD) e->Attach(&r[3]);
        };
        api.Signal(e);
        EXPECT_EQ(calls, c.expected) << c.what;
        // Attach took no references, so this single Destroy removes the event and the next case
        // starts with an empty receiver list.
        api.Destroy(e);
    }
}

// Overwrites the stack below the caller, where the frames of a call that has just unwound lay.
__attribute__((noinline)) void ScribbleStack()
{
    // Being volatile keeps the writes from being optimized away. A leftover pointer to a cursor in
    // an unwound frame would then meet 0xA5 bytes instead of old values that still look right.
    volatile unsigned char junk[8192];
    for (size_t i = 0; i < sizeof(junk); ++i)
        junk[i] = 0xA5;
}

TEST_F(EventTest, ReceiverThrowingOutOfASignalLeavesTheEventUsable)
{
    // How the throwing signal is sent; afterwards a detach and a signal must work as ever.
    enum class Way { EventSignal, ApiSignal, ApiSignalByName, Nested };
    struct Case
    {
        const char* what;
        Way way;
    } cases[] = {
        {"CEvent::Signal", Way::EventSignal},
        {"CEventAPI::Signal of the event", Way::ApiSignal},
        {"CEventAPI::Signal by name", Way::ApiSignalByName},
        {"thrown from a signal nested in another", Way::Nested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Receiver a(log, "a"), b(log, "b"), cc(log, "c");
        CEvent* e = api.Handler_Attach("throwing", &a);
        e->Attach(&b);
        e->Attach(&cc);
        bool armed = true, nestedOnce = c.way == Way::Nested;
        a.then = [&](CEvent* ev) {
            if (nestedOnce) {
                // Cleared before the inner signal, which calls this hook again and would otherwise
                // recurse without end. The throw from b then unwinds two signals of the same
                // event.
                nestedOnce = false;
                ev->Signal(7, 7);
            }
        };
        b.then = [&](CEvent*) {
            if (armed) throw std::runtime_error("receiver failed");
        };
        // The extra call puts the throwing signal in a deeper frame, in the stack area that
        // ScribbleStack overwrites next.
        [&] {
            switch (c.way) {
            case Way::EventSignal:
            case Way::Nested:
                EXPECT_THROW(e->Signal(1, 2), std::runtime_error);
                break;
            case Way::ApiSignal:
                EXPECT_THROW(api.Signal(e, 1, 2), std::runtime_error);
                break;
            case Way::ApiSignalByName:
                EXPECT_THROW(api.Signal("throwing", 1, 2), std::runtime_error);
                break;
            }
        }();
        ScribbleStack();
        armed = false;
        e->Detach(&a); // shifts the others down: must touch no cursor of the signals that unwound
        log.clear();
        e->Signal(3, 4);
        EXPECT_EQ(log, (std::vector<std::string>{"b:THROWING:3:4", "c:THROWING:3:4"}));
        e->Detach(&cc);
        log.clear();
        api.Signal("throwing", 5, 6);
        EXPECT_EQ(log, (std::vector<std::string>{"b:THROWING:5:6"}));
        // The reference came from attaching a, yet detaching b releases it: the count is not tied
        // to a particular receiver. A reference kept by a signal that threw would leave e non-null
        // here.
        api.Handler_Detach(e, &b);
        EXPECT_EQ(e, nullptr);
        EXPECT_TRUE(api.Events.empty());
    }
}

TEST_F(EventTest, ReceiverThrowingOutOfTheDispatchLeavesOnlyTheUnsignalledQueued)
{
    Receiver bad(log, "bad"), good(log, "good");
    CEvent* eb = api.Handler_Attach("bad", &bad);
    CEvent* eg = api.Handler_Attach("good", &good);
    bool armed = true;
    bad.then = [&](CEvent*) {
        if (armed) throw std::runtime_error("receiver failed");
    };
    api.Defer("good", 1, 0);
    api.Defer("bad", 2, 0);
    api.Defer("good", 3, 0);
    EXPECT_THROW(api.OnFrame(), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"good:GOOD:1:0", "bad:BAD:2:0"}));
    // The first entry was delivered and the second was dropped although it threw, so only the
    // third remains, with P1 equal to 3.
    ASSERT_EQ(api.Deferred.size(), 1u);
    EXPECT_EQ(api.Deferred[0].P1, 3u);
    EXPECT_EQ(eb->RefCount(), 1u) << "the entry that threw released its reference";
    EXPECT_EQ(eg->RefCount(), 2u);
    // With the hook disarmed, a "bad" entry wrongly left in the queue would show up in the log
    // instead of throwing.
    armed = false;
    log.clear();
    api.OnFrame();
    EXPECT_EQ(log, (std::vector<std::string>{"good:GOOD:3:0"}));
    EXPECT_TRUE(api.Deferred.empty());
    EXPECT_EQ(eg->RefCount(), 1u);
    api.Handler_Detach(eb, &bad);
    api.Handler_Detach(eg, &good);
    EXPECT_TRUE(api.Events.empty());
}

TEST_F(EventTest, DetachKeepsTheOrderOfTheOthers)
{
    Receiver a(log, "a"), b(log, "b"), c(log, "c");
    CEvent* e = api.Create("order");
    e->Attach(&a);
    e->Attach(&b);
    e->Attach(&c);
    // The others must move down in order; filling the gap with the last receiver would give c
    // before b.
    e->Detach(&a);
    e->Detach(&a); // absent: nothing
    e->Signal(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b:ORDER:0:0", "c:ORDER:0:0"}));
    api.Destroy(e);
}

TEST_F(EventTest, ReceiverMaySignalAndCreateUnderTheLock)
{
    Receiver outer(log, "outer"), inner(log, "inner");
    CEvent* a = api.Handler_Attach("outer", &outer);
    CEvent* b = api.Handler_Attach("inner", &inner);
    // This signal enters the event lock again on the thread that already holds it, so the lock has
    // to be recursive.
    outer.then = [&](CEvent*) { api.Signal("inner", 9, 9); };
    api.Signal(a);
    EXPECT_EQ(log, (std::vector<std::string>{"outer:OUTER:0:0", "inner:INNER:9:9"}));
    api.Handler_Detach(a, &outer);
    api.Handler_Detach(b, &inner);
}

TEST_F(EventTest, DumpLogsEveryEventWithItsCount)
{
    CEvent* a = api.Create("KERNEL:load");
    // The returned pointer is dropped but its reference counts, which is why a is destroyed twice
    // at the end.
    api.Create("KERNEL:load");
    CEvent* b = api.Create("KERNEL:start");
    LogCaptureScope capture;
    api.Dump();
    EXPECT_TRUE(capture.Contains("* [2] KERNEL:LOAD"));
    EXPECT_TRUE(capture.Contains("* [1] KERNEL:START"));
    // Emptied so that the next checks can be met only by what _destroy logs.
    capture.Clear();
    api._destroy();
    EXPECT_TRUE(capture.Contains("* [2] KERNEL:LOAD")) << "_destroy dumps too";
    EXPECT_TRUE(capture.Contains("* [1] KERNEL:START"));
    EXPECT_EQ(api.Events.size(), 2u) << "_destroy leaves live events as they are";
    api.Destroy(a);
    api.Destroy(a);
    api.Destroy(b);
}
} // namespace
