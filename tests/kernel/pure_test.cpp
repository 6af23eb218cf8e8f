// Callback registries: order, capture, removed marks and changes made during a run.
#include "kernel/pure.h"

#include <climits>
#include <functional>
#include <stdexcept>
#include <gtest/gtest.h>
#include <vector>

#include "platform/core/zkDebug.h"

namespace {
// The id is logged before the optional action runs, so a callee that removes itself or throws
// still shows up in the log.
struct Probe : pureFrame
{
    Probe(std::vector<int>& log, int id) : log(log), id(id) {}
    void OnFrame() override
    {
        log.push_back(id);
        if (then) then();
    }
    std::vector<int>& log;
    int id;
    std::function<void()> then;
};

// Test mode makes a failed assertion throw zkDebugFailure, which the nested-run test relies on.
// Run clears the log first, so its result covers a single pass.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    std::vector<int> Run()
    {
        log.clear();
        reg.Process();
        return log;
    }
    std::vector<int> log;
    CallbackRegistry<pureFrame> reg;
};

TEST_F(RegistryTest, RunsFromHighestPriorityDown)
{
    Probe p(log, 5), q(log, 7), r(log, 6);
    reg.Add(&p, 5);
    reg.Add(&q, 7);
    reg.Add(&r, 6);
    EXPECT_EQ(Run(), (std::vector<int>{7, 6, 5}));
}

TEST_F(RegistryTest, PrioritiesAtTheIntLimitsSortWithoutOverflow)
{
    // Ids differ from priorities here. From the top: INT_MAX - 1 (id 2), 0 (4), -2 (3), INT_MIN +
    // 1 (5), INT_MIN (1). Comparing by subtraction would overflow on such pairs.
    Probe a(log, 1), b(log, 2), c(log, 3), d(log, 4), e(log, 5);
    reg.Add(&a, INT_MIN);
    reg.Add(&b, INT_MAX - 1);
    reg.Add(&c, -2);
    reg.Add(&d, 0);
    reg.Add(&e, INT_MIN + 1);
    EXPECT_EQ(Run(), (std::vector<int>{2, 4, 3, 5, 1}));
}

// A negative result puts the first entry earlier, so the higher priority gives -1. The value -1 is
// special: it sorts behind everything else, even INT_MIN.
TEST(RegistryCompare, OrderOfPairs)
{
    struct Case
    {
        int a, b, sign;
    } cases[] = {
        {7, 5, -1},
        {5, 7, 1},
        {3, 3, 0},
        {INT_MAX, INT_MIN, -1},
        {INT_MIN, INT_MAX, 1},
        {-1, INT_MIN, 1},
        {INT_MIN, -1, -1},
        {-1, INT_MAX, 1},
        {INT_MAX, -1, -1},
        {-1, -1, 0},
        {0, -1, -1},
        {-2, -1, -1},
        {INT_MIN, INT_MIN, 0},
    };
    for (const Case& c : cases) {
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before the check.
        const int r = _REG_Compare(_REG_INFO{nullptr, c.a, 0}, _REG_INFO{nullptr, c.b, 0});
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// While a capture entry is at the top, it alone is called; even INT_MAX - 1 does not get past it.
// The other entries stay registered and run again once it is removed.
TEST_F(RegistryTest, CaptureEntryRunsAloneUntilRemoved)
{
    Probe p(log, 1), q(log, 2), cap(log, 9);
    reg.Add(&p, 1);
    reg.Add(&q, INT_MAX - 1);
    reg.Add(&cap, REG_PRIORITY_CAPTURE);
    EXPECT_EQ(Run(), (std::vector<int>{9}));
    reg.Remove(&cap);
    EXPECT_EQ(Run(), (std::vector<int>{2, 1}));
}

TEST_F(RegistryTest, EntryRemovedDuringRunIsSkippedAndKeepsItsSlotUntilTheEnd)
{
    Probe p(log, 1), q(log, 2), r(log, 3);
    reg.Add(&p, 30);
    reg.Add(&q, 20);
    reg.Add(&r, 10);
    size_t sizeSeenByR = 0;
    int prioOfQInRun = 0;
    // Sorted by 30, 20, 10, q sits in slot 1. Removing it during the run only marks the slot, so
    // the indexes of the running loop stay valid: r still sees 3 entries, and the marked one is
    // erased after the run, leaving 2.
    p.then = [&] {
        reg.Remove(&q);
        prioOfQInRun = reg[1].Prio;
    };
    r.then = [&] { sizeSeenByR = reg.size(); };
    EXPECT_EQ(Run(), (std::vector<int>{1, 3}));
    EXPECT_EQ(prioOfQInRun, REG_PRIORITY_REMOVED);
    EXPECT_EQ(sizeSeenByR, 3u);
    EXPECT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg.State(), 0u);
}

TEST_F(RegistryTest, EntryAddedDuringRunRunsLastThenInItsPlace)
{
    Probe p(log, 1), q(log, 2), s(log, 9);
    reg.Add(&p, 20);
    reg.Add(&q, 10);
    // An entry added during a run is appended and reached by that same run, whatever its priority.
    // Sorting waits for the end, so 9 comes last at first and leads the next run.
    p.then = [&] {
        reg.Add(&s, 100);
        p.then = nullptr;
    };
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 9}));
    EXPECT_EQ(Run(), (std::vector<int>{9, 1, 2}));
}

TEST_F(RegistryTest, SelfRemoveAndReAddDuringRunGetsANewEntry)
{
    Probe p(log, 1), q(log, 2);
    reg.Add(&p, 20);
    reg.Add(&q, 10);
    // The removed entry is not revived: its slot stays marked and a second one with priority 5 is
    // appended. p therefore runs twice in this pass, and two entries remain afterwards.
    p.then = [&] {
        p.then = nullptr;
        reg.Remove(&p);
        reg.Add(&p, 5);
    };
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(reg.size(), 2u);
    EXPECT_EQ(Run(), (std::vector<int>{2, 1}));
}

TEST_F(RegistryTest, EmptiedRegistryReleasesStorageAndWorksAsNew)
{
    Probe p(log, 1), q(log, 2);
    reg.Add(&p, 1);
    reg.Remove(&p);
    EXPECT_TRUE(reg.empty());
    // Removing the last entry frees the memory too, not just the contents.
    EXPECT_EQ(reg.capacity(), 0u);
    reg.Add(&p, 1);
    reg.Add(&q, 2);
    EXPECT_EQ(Run(), (std::vector<int>{2, 1}));
}

TEST_F(RegistryTest, EmptyRunLeavesNoProcessingMark)
{
    // A processing mark left behind by an empty run would make the later Adds wait for sorting. q,
    // added second with the higher priority, must be in slot 0 without another run.
    reg.Process();
    EXPECT_EQ(reg.State(), 0u);
    Probe p(log, 1), q(log, 2);
    reg.Add(&p, 1);
    reg.Add(&q, 2);
    // Object holds the address of the pureFrame base as void*, so the expected pointer goes
    // through the same base.
    EXPECT_EQ(reg[0].Object, static_cast<void*>(static_cast<pureFrame*>(&q))); // sorted at once
}

TEST_F(RegistryTest, DuplicatesRunTwiceAndOneRemoveDropsBoth)
{
    Probe p(log, 1), q(log, 2);
    reg.Add(&p, 5);
    reg.Add(&p, 3);
    reg.Add(&q, 4);
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 1}));
    // Remove goes by object, not by entry, so both entries of p disappear, those with 5 and with
    // 3.
    reg.Remove(&p);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(Run(), (std::vector<int>{2}));
}

TEST_F(RegistryTest, RemovingAnUnknownObjectChangesNothing)
{
    Probe p(log, 1), q(log, 2), stranger(log, 3);
    reg.Add(&p, 5);
    reg.Add(&q, 4);
    reg.Remove(&stranger);
    EXPECT_EQ(Run(), (std::vector<int>{1, 2}));
}

TEST_F(RegistryTest, FlagWordIsStoredAsGiven)
{
    Probe p(log, 1);
    reg.Add(&p, 5, 0xdeadbeefu);
    EXPECT_EQ(reg[0].Flags, 0xdeadbeefu);
}

TEST_F(RegistryTest, ProcessFromInsideItsOwnRunIsAnAssertion)
{
    Probe p(log, 1);
    reg.Add(&p, 5);
    // The inner call comes while the outer run is still in progress; the exception passes through
    // the outer Process to the test.
    p.then = [&] { reg.Process(); };
    EXPECT_THROW(reg.Process(), zkDebugFailure);
}

// Has eight interface bases in one object, each at its own address, so a callback reached through
// the wrong base pointer would show up as a wrong or missing word in calls.
struct AllEight : pureFrame,
                  pureRender,
                  pureAppActivate,
                  pureAppDeactivate,
                  pureAppStart,
                  pureAppEnd,
                  pureDeviceReset,
                  pureStats
{
    void OnFrame() override { calls.push_back("frame"); }
    void OnRender() override { calls.push_back("render"); }
    void OnAppActivate() override { calls.push_back("activate"); }
    void OnAppDeactivate() override { calls.push_back("deactivate"); }
    void OnAppStart() override { calls.push_back("start"); }
    void OnAppEnd() override { calls.push_back("end"); }
    void OnDeviceReset() override { calls.push_back("reset"); }
    void OnStats() override { calls.push_back("stats"); }
    std::vector<std::string> calls;
};

TEST_F(RegistryTest, ACalleeThatThrowsLeavesTheRegistryRunnable)
{
    Probe a(log, 1), b(log, 2), c(log, 3);
    reg.Add(&a, 3);
    reg.Add(&b, 2);
    reg.Add(&c, 1);
    // The throw leaves the run halfway. The cleanup must still clear the processing state and
    // erase a, or later changes would be treated as made during a run.
    b.then = [&] {
        reg.Remove(&a); // a change made before the throw is still applied
        throw std::runtime_error("frame failed");
    };
    EXPECT_THROW(Run(), std::runtime_error);
    EXPECT_EQ(reg.State(), 0u);
    EXPECT_EQ(reg.size(), 2u);
    b.then = nullptr;
    EXPECT_EQ(Run(), (std::vector<int>{2, 3}));
    reg.Remove(&b);
    EXPECT_EQ(reg.size(), 1u) << "a removal outside a run re-sorts at once";
}

TEST(CallFunctions, EachCallsItsInterfaceOperation)
{
    AllEight o;
    rp_Frame(static_cast<pureFrame*>(&o));
    rp_Render(static_cast<pureRender*>(&o));
    rp_AppActivate(static_cast<pureAppActivate*>(&o));
    rp_AppDeactivate(static_cast<pureAppDeactivate*>(&o));
    rp_AppStart(static_cast<pureAppStart*>(&o));
    rp_AppEnd(static_cast<pureAppEnd*>(&o));
    rp_DeviceReset(static_cast<pureDeviceReset*>(&o));
    rp_Stats(static_cast<pureStats*>(&o));
    EXPECT_EQ(o.calls, (std::vector<std::string>{"frame", "render", "activate", "deactivate", "start", "end", "reset",
                                                 "stats"}));
}

TEST(CallbackRegistryTyped, EveryInterfaceRunsThroughItsRegistry)
{
    AllEight o;
    CallbackRegistry<pureRender> render;
    CallbackRegistry<pureStats> stats;
    // pureRender is the second base and pureStats the last, so both registries must store a
    // converted pointer, not the start of the object.
    render.Add(&o, REG_PRIORITY_LOW);
    stats.Add(&o, 1);
    render.Process();
    stats.Process();
    EXPECT_EQ(o.calls, (std::vector<std::string>{"render", "stats"}));
}
} // namespace
