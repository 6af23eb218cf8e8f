// The persistent game object: start strings, game-type transitions, the HUD's
// life, the particle queues (with an instance that stays locked), prefetching
// through the factory, and the relcase mix-in.
#include "world/IGame_Persistent.h"

#include "kernel/Engine.h"
#include "platform/core/zkCore.h"
#include "visual/PS_instance.h"
#include "world/CustomHUD.h"
#include "world/IGame_Level.h"
#include "world/Object.h"
#include "world/pure_relcase.h"

#include <gtest/gtest.h>
#include <limits>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {
// The call log shared by the fixture below and its tests. The overrides of TestPersistent and the
// replacement factory function append to it, and SetUp empties it. Tests compare the whole vector,
// so both a missing call and a changed order make them fail.
std::vector<std::string> g_calls;

// Records the virtual hooks that the base class calls on a change of game type. OnGameEnd also
// forwards to the base, OnGameStart does so only on request, and UpdateGameType just leaves its
// mark in the log.
class TestPersistent : public IGame_Persistent
{
public:
    // Off by default so that a new game type adds just "start" to the log. When set, the base's
    // start work runs too, which shows the title and fills the object pool unless "-noprefetch" is
    // given.
    bool realGameStart = false;
    void OnAssetsChanged() override {}
    float MaterialTransparency(u16) override { return 0.f; }
    void DrawGameStatistics(CGameFont*) override {}
    void LoadTitle(LPCSTR key) override { g_calls.push_back(std::string("title ") + key); }
    void OnGameStart() override
    {
        g_calls.push_back("start");
        if (realGameStart) IGame_Persistent::OnGameStart();
    }
    void OnGameEnd() override
    {
        g_calls.push_back("end");
        IGame_Persistent::OnGameEnd();
    }
    void UpdateGameType() override { g_calls.push_back("update"); }
};

// Tests create this with a bare new and keep no pointer: construction publishes the object in
// g_hud, and the code under test or TearDown deletes it from there. The counter belongs to the
// test and is touched only when a disconnect is reported.
class TestHUD : public CCustomHUD
{
public:
    int* disconnects;
    explicit TestHUD(int* counter) : disconnects(counter) {}
    void OnGameDisconnect() override { ++*disconnects; }
};

// Installed as the engine's pDestroy. The log entry tells a HUD released through the factory from
// one released by a plain delete, which would leave no trace.
void DestroyThroughFactory(DLL_Pure* object)
{
    g_calls.push_back("factory destroy");
    delete object;
}

// An instance whose lock the test controls and whose start and deletion it can observe.
// Constructing one is enough to enter it in the persistent object's active set, so tests may drop
// the returned pointer and let the queues own it.
class Particle : public CPS_Instance
{
public:
    int started = 0;
    BOOL locked = FALSE;
    // May be null. Otherwise it points at a local of the test, so the particle has to be gone
    // before the test body returns; the sweep in TearDown would write through a dead pointer.
    bool* deleted;
    Particle(bool onLoad, bool* flag) : CPS_Instance(onLoad), deleted(flag) {}
    ~Particle() override
    {
        if (deleted) *deleted = true;
    }
    void PSI_Start() override { ++started; }
    void renderable_Render() override {}
    BOOL Locked() override { return locked; }
    float shedule_Scale() override { return 0.5f; }
    bool shedule_Needed() override { return true; }
};

// Makes a TestPersistent the global persistent object and swaps the engine's factory pointers for
// the length of one test. Both old pointers are kept and put back, because Engine outlives the
// fixture.
class Persistent : public ::testing::Test
{
protected:
    TestPersistent* persistent = nullptr;
    Factory_Destroy oldDestroy = nullptr;
    Factory_Create oldCreate = nullptr;

    void SetUp() override
    {
        Debug.set_test_mode(true);
        g_calls.clear();
        persistent = new TestPersistent();
        g_pGamePersistent = persistent;
        oldDestroy = Engine.m_engineAPI.pDestroy;
        oldCreate = Engine.m_engineAPI.pCreate;
        Engine.m_engineAPI.pDestroy = DestroyThroughFactory;
        // Keeps the base's start work from filling the object pool, which would need settings that
        // this fixture does not supply. The Prefetch fixture clears the switch again.
        std::strcpy(Core.Params, "-noprefetch");
    }
    void TearDown() override
    {
        // Particles go first, while the persistent object whose queues they leave still exists.
        // The pool is then emptied before the factory pointers are restored, so its objects are
        // released by the functions the test installed.
        persistent->destroy_particles(true);
        persistent->m_objectPool.clear();
        delete persistent;
        g_pGamePersistent = nullptr;
        Engine.m_engineAPI.pDestroy = oldDestroy;
        Engine.m_engineAPI.pCreate = oldCreate;
        Core.Params[0] = 0;
        // Covers tests that leave a HUD alive, such as the disconnect test. Where the HUD has
        // already been dropped g_hud is null, and deleting null does nothing.
        delete g_hud;
    }
};
} // namespace

// Splits at slashes into four options. A fifth item, as the z in "A/DM/x/y/z", is dropped, and an
// empty item keeps its place, so "a//c" puts c at index 2 and not at index 1.
TEST(StartParams, ItemsAreSplitLowerCasedAndBounded)
{
    // Longer than one option can hold: the first 255 characters are kept, and the rest is skipped
    // up to the slash, so "b" still lands in the second option.
    const std::string longItem(300, 'Q');
    struct Case
    {
        std::string text;
        std::vector<std::string> options;
    } cases[] = {
        {"A/DM/x/y/z", {"a", "dm", "x", "y"}},
        {"Single", {"single", "", "", ""}},
        {"a//c", {"a", "", "c", ""}},
        {"", {"", "", "", ""}},
        {longItem + "/b", {std::string(255, 'q'), "b", "", ""}},
    };
    for (const Case& c : cases) {
        SStartParams p;
        p.m_gameType = 7;
        // Text left by an earlier parse. For "Single" the last option has to come back empty,
        // which shows that parse clears the options it finds no item for.
        std::strcpy(p.m_options[3], "stale");
        p.parse(c.text.c_str());
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(p.m_options[i], c.options[i]) << c.text << " option " << i;
        EXPECT_EQ(p.m_gameType, 7u); // the number is the derived object's
    }
}

// Each step runs on the state left by the one before. The game type is the second option,
// lower-cased, so "lvl/single" followed by "lvl2/SINGLE" is no change and gives only "update",
// although the level differs.
TEST_F(Persistent, GameTypeTransitions)
{
    int disconnects = 0;
    struct Step
    {
        LPCSTR options;
        bool hudBefore;
        std::vector<std::string> calls; // PreStart then Start
        bool hudAfter;
    } steps[] = {
        {"lvl/single", true, {"end", "start", "factory destroy"}, false}, // new type: end, start, drop the HUD
        {"lvl2/SINGLE", true, {"update"}, true},                          // same type keeps pool and HUD
        {"lvl/dm", false, {"end", "start", "factory destroy"}, false},    // the kept HUD goes now
        {"lvl", true, {"end", "factory destroy"}, false},                 // empty type: ends, no prefetch, HUD dropped
        {"lvl", false, {"update"}, false},
    };
    for (const Step& s : steps) {
        // Makes a HUD only if none survives. The "lvl/dm" step asks for none, yet starts with the
        // one kept by the step before it, and that is the HUD its "factory destroy" entry stands
        // for.
        if (s.hudBefore && !g_hud) new TestHUD(&disconnects);
        // Empties the log after the HUD is set up, so the comparison covers this step's PreStart
        // and Start alone.
        g_calls.clear();
        persistent->PreStart(s.options);
        persistent->Start(s.options);
        EXPECT_EQ(g_calls, s.calls) << s.options;
        EXPECT_EQ(g_hud != nullptr, s.hudAfter) << s.options;
    }
    EXPECT_STREQ(persistent->m_params.game_type(), "");
}

// With the base's start work enabled but "-noprefetch" in place, the title is still loaded while
// no object is made and no progress lines are written.
TEST_F(Persistent, NoPrefetchStillShowsTheTitleAndLogsNothing)
{
    persistent->realGameStart = true;
    LogCaptureScope log;
    // Start is called without PreStart, so the expected calls hold no "end": ending the old game
    // is the work of PreStart.
    persistent->Start("x/single");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "title st_prefetching_objects"}));
    EXPECT_TRUE(log.Lines().empty());
}

// The particle was never queued for destruction, yet Disconnect deletes it at once and does not
// leave it for a later frame. The HUD is told once and stays alive until TearDown.
TEST_F(Persistent, DisconnectDeletesParticlesAndTellsTheHUD)
{
    int disconnects = 0;
    new TestHUD(&disconnects);
    bool deleted = false;
    new Particle(false, &deleted);
    persistent->Disconnect();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(persistent->m_particlesActive.empty());
}

// The game ends before the HUD is destroyed, so OnGameEnd can still find a HUD. The order of the
// two log entries pins this down.
TEST_F(Persistent, AppEndDestroysTheHUDThroughTheFactory)
{
    int disconnects = 0;
    new TestHUD(&disconnects);
    persistent->OnAppEnd();
    EXPECT_EQ(g_hud, nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"end", "factory destroy"}));
    EXPECT_EQ(persistent->CanBePaused(), true);
    EXPECT_EQ(persistent->OnRenderPPUI_query(), false);
}

// Life is counted in milliseconds by shedule_Update. An instance with automatic removal enters the
// destroy queue when its life runs out, and it must enter just once, because a second entry would
// have the same object deleted twice.
TEST_F(Persistent, ParticleLife)
{
    Particle* p = new Particle(false, nullptr);
    EXPECT_TRUE(p->PSI_alive());
    EXPECT_EQ(p->m_lifeTime, 0x7FFFFFFF);
    EXPECT_TRUE(p->PSI_IsAutomatic());
    EXPECT_EQ(persistent->m_particlesActive.count(p), 1u);
    EXPECT_EQ(p->shedule_Name(), shared_str("particle_instance"));
    EXPECT_EQ(p->dcast_Renderable(), static_cast<IRenderable*>(p));
    EXPECT_EQ(p->m_rosAllowed, FALSE);
    EXPECT_TRUE(p->spatial.type & STYPE_RENDERABLE);

    // 1.5 s become 1500 ms. The first update leaves 500, so nothing is queued; the second brings
    // the life to exactly 0, which already counts as dead.
    p->PSI_SetLifeTime(1.5f);
    p->shedule_Update(1000);
    EXPECT_TRUE(persistent->m_particlesToDestroy.empty());
    p->shedule_Update(500);
    EXPECT_EQ(p->m_lifeTime, 0);
    EXPECT_EQ(persistent->m_particlesToDestroy, zk_vector<CPS_Instance*>{p});
    p->shedule_Update(500); // dead: not queued again
    p->PSI_destroy();       // nor by a second destroy
    EXPECT_EQ(persistent->m_particlesToDestroy.size(), 1u);

    Particle* manual = new Particle(false, nullptr);
    // Without automatic removal the life simply runs on below zero: 100 ms less 300 gives -200.
    // The queue still holds just the first particle.
    manual->m_autoRemove = FALSE;
    manual->PSI_SetLifeTime(0.1f);
    manual->shedule_Update(300);
    EXPECT_EQ(manual->m_lifeTime, -200);
    EXPECT_EQ(persistent->m_particlesToDestroy.size(), 1u);
    // -0.0005 s is half a millisecond below zero and becomes -1. Truncation would give 0 and lose
    // the sign.
    manual->PSI_SetLifeTime(-0.0005f);
    EXPECT_EQ(manual->m_lifeTime, -1);

    // Destroying ends the life, whatever was left of it.
    Particle* unlimited = new Particle(false, nullptr);
    unlimited->PSI_destroy();
    EXPECT_EQ(unlimited->m_lifeTime, 0);
    EXPECT_FALSE(unlimited->PSI_alive());
    Particle* timed = new Particle(false, nullptr);
    // 30000 ms are left when PSI_destroy is called, and they are discarded rather than waited for.
    timed->PSI_SetLifeTime(30.f);
    timed->PSI_destroy();
    EXPECT_EQ(timed->m_lifeTime, 0);
    EXPECT_FALSE(timed->PSI_alive());
}

// Covers the conversion from float seconds to signed 32-bit milliseconds and the countdown after
// it. Both have to stop at the ends of the range: converting an out-of-range float is undefined in
// C++, and a wrapped subtraction would make a dead particle live again.
TEST_F(Persistent, ParticleLifeTimeStaysWithinRange)
{
    struct Case
    {
        float seconds;
        s32 lifeTime;
        // Unsigned, so 0xFFFFFFFF is a very long step. Read as a signed number it would be -1 and
        // would lengthen the life instead of holding it at the floor.
        u32 update;    // one scheduled update of this many ms
        s32 lifeAfter; // with automatic removal cleared
    } const cases[] = {
        {1.5f, 1500, 500, 1000},
        {-0.0005f, -1, 1, -2},
        {2097152.f, 2097152000, 0, 2097152000},
        {2147483.f, 2147483008, 0, 2147483008}, // the float product, just below 2^31
        {2147484.f, 0x7FFFFFFF, 0, 0x7FFFFFFF}, // 2^31 ms and more: no limit
        {1e30f, 0x7FFFFFFF, 1000, 0x7FFFFFFF - 1000},
        {std::numeric_limits<float>::infinity(), 0x7FFFFFFF, 0, 0x7FFFFFFF},
        {-2147483.f, -2147483008, 1000, std::numeric_limits<s32>::min()}, // held at the floor
        {-1e30f, std::numeric_limits<s32>::min(), 1000, std::numeric_limits<s32>::min()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<s32>::min(), 0xFFFFFFFFu,
         std::numeric_limits<s32>::min()},
        {std::numeric_limits<float>::quiet_NaN(), 0, 10, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Particle* p = new Particle(false, nullptr);
        // Keeps a life at or below zero from queueing the instance, so the loop remains its owner
        // and can delete it itself.
        p->m_autoRemove = FALSE;
        p->PSI_SetLifeTime(c.seconds);
        // Near 2^31 a float can hold only multiples of 128, so 2147483 s give 2147483008 ms and
        // not 2147483000. NaN compares false with every bound and is expected as 0.
        EXPECT_EQ(p->m_lifeTime, c.lifeTime);
        p->shedule_Update(c.update);
        EXPECT_EQ(p->m_lifeTime, c.lifeAfter) << "counted down without wrapping";
        delete p;
    }
}

// One frame first starts the instances waiting to play and then works through the destroy queue
// from its back. A locked instance ends that pass, so those in front of it wait for a later frame.
TEST_F(Persistent, FrameStartsQueuedInstancesAndWaitsForALockedOne)
{
    bool d1 = false, d2 = false, d3 = false;
    Particle* a = new Particle(false, &d1);
    Particle* b = new Particle(false, &d2);
    Particle* c = new Particle(false, &d3);
    persistent->m_particlesToPlay.push_back(a);
    persistent->m_particlesToPlay.push_back(b);
    // Queued for destruction while still waiting to play. Both are started all the same, so
    // PSI_destroy does not take an instance out of the play queue.
    a->PSI_destroy();
    b->PSI_destroy();
    c->PSI_destroy();
    b->locked = TRUE; // the middle one: c goes, b stops the frame, a waits behind it

    LogCaptureScope log;
    persistent->OnFrame();
    EXPECT_EQ(a->started, 1);
    EXPECT_EQ(b->started, 1);
    EXPECT_TRUE(persistent->m_particlesToPlay.empty());
    EXPECT_TRUE(d3);
    EXPECT_FALSE(d1);
    EXPECT_FALSE(d2);
    EXPECT_EQ(persistent->m_particlesToDestroy, (zk_vector<CPS_Instance*>{a, b}));
    EXPECT_TRUE(log.Contains("--locked"));

    log.Clear();
    persistent->OnFrame(); // still locked: logged once more, nothing deleted
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_FALSE(d1);
    // With the lock gone, a single frame clears both b and the a that waited behind it.
    b->locked = FALSE;
    persistent->OnFrame();
    EXPECT_TRUE(d1);
    EXPECT_TRUE(d2);
    EXPECT_TRUE(persistent->m_particlesActive.empty());
}

// With false, the instances made for game load and those already queued for destruction go, and
// the others survive. With true, everything goes. Either way the play queue is emptied without
// starting what it held.
TEST_F(Persistent, DestroyParticlesByGameLoadFlag)
{
    bool keepGone = false, loadGone = false, queuedGone = false;
    Particle* keep = new Particle(false, &keepGone);
    Particle* onLoad = new Particle(true, &loadGone);
    Particle* queued = new Particle(false, &queuedGone);
    persistent->m_particlesToPlay.push_back(keep);
    EXPECT_TRUE(onLoad->destroy_on_game_load());
    queued->PSI_destroy();
    persistent->destroy_particles(false);
    EXPECT_TRUE(persistent->m_particlesToPlay.empty());
    EXPECT_EQ(keep->started, 0); // never started
    EXPECT_TRUE(loadGone);
    EXPECT_TRUE(queuedGone);
    EXPECT_FALSE(keepGone);
    EXPECT_EQ(persistent->m_particlesActive.size(), 1u);
    persistent->destroy_particles(true);
    EXPECT_TRUE(keepGone);
    EXPECT_TRUE(persistent->m_particlesActive.empty());
}

// The instance is in all three containers when it is deleted. Its destructor has to leave each of
// them, or the next frame would start or delete a dangling pointer.
TEST_F(Persistent, DeletingAnInstanceLeavesEveryQueue)
{
    Particle* p = new Particle(false, nullptr);
    persistent->m_particlesToPlay.push_back(p);
    p->PSI_destroy();
    delete p;
    EXPECT_TRUE(persistent->m_particlesActive.empty());
    EXPECT_TRUE(persistent->m_particlesToPlay.empty());
    EXPECT_TRUE(persistent->m_particlesToDestroy.empty());
    persistent->OnFrame(); // nothing left to touch
}

// --- prefetching -------------------------------------------------------------------

namespace {
std::vector<std::string> g_loaded;
// SetUp does not reset this count. Tests can expect exact numbers because the pool is emptied in
// TearDown, which brings it back to zero.
int g_liveObjects = 0;

class PoolObject : public CObject
{
public:
    PoolObject() { ++g_liveObjects; }
    ~PoolObject() override { --g_liveObjects; }
    void Load(LPCSTR section) override { g_loaded.push_back(section); }
};

// O_PLAIN yields an object that is a DLL_Pure but no CObject, which is how a class unfit for the
// pool is simulated. Unknown codes yield null.
DLL_Pure* PoolFactory(ClassCode code)
{
    if (code == ClassCodeOf("O_THING")) return new PoolObject();
    if (code == ClassCodeOf("O_PLAIN")) return new DLL_Pure();
    return nullptr;
}

// The game type completes the name of the list section, so "single" selects
// prefetch_objects_single. Its lines are deliberately not in alphabetical order, which tells file
// order from sorted order. Each listed name is itself a section that gives the class to create.
const char kSettings[] = "[prefetch_objects_single]\n"
                         "thing_b\n"
                         "thing_a\n"
                         "[prefetch_objects_broken]\n"
                         "thing_a\n"
                         "plain\n"
                         "[thing_a]\nclass = O_THING\n"
                         "[thing_b]\nclass = O_THING\n"
                         "[plain]\nclass = O_PLAIN\n";

class Prefetch : public Persistent
{
protected:
    CInifile* oldSettings = nullptr;
    IReader* reader = nullptr;
    CInifile* settings = nullptr;
    void SetUp() override
    {
        // Has to come first: it sets "-noprefetch" and the logging destroy function, and the lines
        // below replace both.
        Persistent::SetUp();
        Core.Params[0] = 0;
        g_loaded.clear();
        // The size leaves out the literal's terminating null, which is not part of the settings
        // text.
        reader = new IReader(kSettings, sizeof(kSettings) - 1);
        settings = new CInifile(reader);
        oldSettings = pSettings;
        pSettings = settings;
        Engine.m_engineAPI.pCreate = PoolFactory;
        Engine.m_engineAPI.pDestroy = [](DLL_Pure* o) { delete o; };
        persistent->realGameStart = true;
    }
    void TearDown() override
    {
        // The pool is emptied here, so the settings and the factory functions remain in place
        // until it is done. The settings are deleted before the reader they were built from.
        Persistent::TearDown();
        pSettings = oldSettings;
        delete settings;
        delete reader;
    }
};
} // namespace

TEST_F(Prefetch, GameStartMakesOneObjectPerLineInFileOrder)
{
    LogCaptureScope log;
    persistent->Start("x/single");
    EXPECT_EQ(g_loaded, (std::vector<std::string>{"thing_b", "thing_a"}));
    EXPECT_EQ(persistent->m_objectPool.m_PrefetchObjects.size(), 2u);
    EXPECT_EQ(g_liveObjects, 2);
    EXPECT_TRUE(log.Contains("Loading objects..."));
    EXPECT_TRUE(log.Contains("Loading models..."));
    EXPECT_TRUE(log.Contains("* [prefetch] time:    "));
    EXPECT_TRUE(log.Contains("* [prefetch] memory:  "));

    // Only the game type decides. The level changes from x to y, but the two objects stay and none
    // is made again.
    persistent->Start("y/single"); // same type: kept
    EXPECT_EQ(g_liveObjects, 2);
    persistent->PreStart("x/dm"); // another type: the pool goes
    EXPECT_EQ(g_liveObjects, 0);
    EXPECT_TRUE(persistent->m_objectPool.m_PrefetchObjects.empty());
}

TEST_F(Prefetch, AClassThatMakesNoGameObjectIsFatalNamingTheSection)
{
    // Writes the type straight into the options, so prefetch can be called directly, without the
    // transition that Start would run.
    std::strcpy(persistent->m_params.m_options[1], "broken");
    try {
        persistent->m_objectPool.prefetch();
        FAIL() << "no failure";
    } catch (const zkDebugFailure& e) {
        EXPECT_NE(std::string(e.what()).find("'plain'"), std::string::npos) << e.what();
    }
    // thing_a comes first in the broken list and was already made when "plain" failed. It is left
    // for TearDown to release.
    EXPECT_EQ(g_liveObjects, 1); // the object made before stays in the pool
    EXPECT_THROW(persistent->m_objectPool.create("thing_missing"), zkDebugFailure);
    CObject* one = persistent->m_objectPool.create("thing_a");
    EXPECT_EQ(g_liveObjects, 2);
    persistent->m_objectPool.destroy(one);
    persistent->m_objectPool.destroy(nullptr);
    EXPECT_EQ(g_liveObjects, 1);
}

// Start has already filled the pool with two objects. A second prefetch has to fail rather than
// add the same objects again.
TEST_F(Prefetch, ANonEmptyPoolAsserts)
{
    persistent->Start("x/single");
    std::strcpy(persistent->m_params.m_options[1], "single");
    EXPECT_THROW(persistent->m_objectPool.prefetch(), zkDebugFailure);
}

// --- relcase --------------------------------------------------------------------------

namespace {
class Watcher : public pure_relcase
{
public:
    std::vector<CObject*> seen;
    // The base is constructed before seen, so the callback may run only once construction is
    // complete; registering must not call it.
    Watcher() : pure_relcase(this, &Watcher::feel_relcase) {}
    void feel_relcase(CObject* o) { seen.push_back(o); }
};
} // namespace

// A registration needs a level, and its id is its index in the level's callback list. Removal
// fills the gap with the last entry, so ids can change during an object's life.
TEST(Relcase, RegistersWithTheLevelAndCannotBeCopied)
{
    static_assert(!std::is_copy_constructible_v<pure_relcase>);
    static_assert(!std::is_copy_assignable_v<pure_relcase>);
    Debug.set_test_mode(true);
    EXPECT_THROW(Watcher{}, zkDebugFailure);
    try {
        Watcher w;
    } catch (const zkDebugFailure& e) {
        EXPECT_NE(std::string(e.what()).find("g_pGameLevel"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("pure_relcase::pure_relcase"), std::string::npos) << e.what();
    }

    IGame_Level level;
    {
        Watcher a, b, c;
        EXPECT_EQ(a.m_relcaseId, 0);
        EXPECT_EQ(c.m_relcaseId, 2);
        {
            Watcher d;
            EXPECT_EQ(d.m_relcaseId, 3);
        }
        ASSERT_EQ(level.m_objects.m_relcaseCallbacks.size(), 3u);
        // An address that is only passed on and compared, never read through.
        CObject* dummy = reinterpret_cast<CObject*>(0x10);
        level.m_objects.m_relcaseCallbacks[2].m_Callback(dummy);
        EXPECT_EQ(c.seen, std::vector<CObject*>{dummy});
        a.~Watcher(); // the last entry moves into a's place and learns its index
        // Builds a new object in the same storage, because a is destroyed again at the end of the
        // scope. The ids go from a 0, b 1, c 2 to c 0, b 1, a 2.
        new (&a) Watcher();
        EXPECT_EQ(c.m_relcaseId, 0);
        EXPECT_EQ(a.m_relcaseId, 2);
    }
    EXPECT_TRUE(level.m_objects.m_relcaseCallbacks.empty());
    g_pGameLevel = nullptr;
}
