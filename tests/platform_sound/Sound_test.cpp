// The sound library stand-in: handles and their shared record, what plays where
// and how loud, pausing, the sound-event handler and the recorded calls.
#include "platform/sound/Sound.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/core/StandIn.h"
#include "platform/core/zkTimer.h"
#include "platform/sound/SoundState.h"

namespace {
u64 g_ticks = 0;
// Installed by the fixture as the CPU clock, so a sound's playing time moves only when a test
// assigns g_ticks.
u64 FakeClock()
{
    return g_ticks;
}

class SoundTest : public ::testing::Test
{
protected:
    // ClearCalls comes before _create on purpose: the creation is then the first recorded call,
    // which CallsAreRecordedInOrder expects. Length and occlusion are set again because other
    // tests change shared values such as the occlusion.
    void SetUp() override
    {
        g_ticks = 0;
        CPU::SetClock(FakeClock, 1000); // one tick per millisecond
        StandIn::ClearCalls();
        // The timing tests work out their end times from these two seconds.
        SoundStandIn::SetLength(2.f);
        SoundStandIn::SetOcclusion(1.f);
        CSound_manager_interface::_create(0x1234);
        ASSERT_NE(Sound, nullptr);
    }
    // The manager goes first, while the fake clock is still in place.
    void TearDown() override
    {
        CSound_manager_interface::_destroy();
        CPU::SetClock(nullptr, 0);
    }
    // Moves the manager on by one frame. The listener stands at (1, 2, 3), which is why the
    // listener test expects a y of 2.
    void Update() { Sound->update(Fvector3{1, 2, 3}, Fvector3{0, 0, 1}, Fvector3{0, 1, 0}); }
};

TEST_F(SoundTest, CreatedHandleSharesItsRecordWithCopies)
{
    ref_sound a;
    Sound->create(a, "ambient\\rain", 0, 0);
    ASSERT_TRUE(a._p);
    ref_sound b = a;
    EXPECT_EQ(a._p.get(), b._p.get());
    // One reference for each of the two handles; nothing is playing yet that could hold another.
    EXPECT_EQ(a._p->m_refCount.load(), 2u);
    EXPECT_STREQ(a._p->nm.c_str(), "ambient\\rain");
    EXPECT_EQ(a._feedback(), nullptr);
    Sound->play(a, nullptr, sm_Looped);
    EXPECT_NE(b._feedback(), nullptr) << "copies see the same playing instance";
}

// Volume and range are changed after the start, the first through the instance and the second
// through the handle, and both must appear in the same queried state.
TEST_F(SoundTest, PlayAtPosKeepsPositionVolumeAndRange)
{
    ref_sound s;
    Sound->create(s, "thunder", 0, -1);
    Sound->play_at_pos(s, nullptr, Fvector3{10, 20, 30});
    CSound_interface* f = s._feedback();
    ASSERT_NE(f, nullptr);
    f->set_volume(0.5f);
    s.SetRange(40.f, 80.f);
    SSoundState st;
    ASSERT_TRUE(SoundStandIn::Query(s, st));
    EXPECT_EQ(st.name, "thunder");
    EXPECT_FLOAT_EQ(st.params.position.x, 10.f);
    EXPECT_FLOAT_EQ(st.params.position.z, 30.f);
    EXPECT_FLOAT_EQ(st.params.volume, 0.5f);
    EXPECT_FLOAT_EQ(st.params.min_distance, 40.f);
    EXPECT_FLOAT_EQ(st.params.max_distance, 80.f);
    EXPECT_FALSE(st.looped);
    EXPECT_FALSE(f->is_2D());
    f->set_position(Fvector3{1, 1, 1});
    EXPECT_FLOAT_EQ(f->get_params()->position.y, 1.f);
}

// Covers two different empty cases: a handle with no record at all, then one with a record but no
// playing instance. Neither may crash or start a sound.
TEST_F(SoundTest, SetRangeWithoutAPlayingInstanceDoesNothing)
{
    ref_sound s;
    s.SetRange(1.f, 2.f); // empty handle
    Sound->create(s, "idle", 0, 0);
    s.SetRange(1.f, 2.f);
    EXPECT_EQ(s._feedback(), nullptr);
    EXPECT_TRUE(SoundStandIn::Playing().empty());
}

TEST_F(SoundTest, OwnerFlagsAndRelativePositionAreKept)
{
    ref_sound s;
    Sound->create(s, "voice", 0, 7);
    // A made-up address that serves only as an identity to compare; it must not be dereferenced.
    CObject* owner = reinterpret_cast<CObject*>(0x100);
    Sound->play(s, owner, sm_Looped | sm_2D, 0.25f);
    SSoundState st;
    ASSERT_TRUE(SoundStandIn::Query(s, st));
    EXPECT_EQ(st.owner, owner);
    EXPECT_TRUE(st.looped);
    EXPECT_TRUE(st.relative);
    EXPECT_FLOAT_EQ(st.delay, 0.25f);
    EXPECT_EQ(s._g_object(), owner);
    EXPECT_EQ(s._g_type(), 7);
    // Clears the owner both in the handle's record and in the playing sound. The query that
    // follows still succeeds, so the sound goes on without an owner.
    Sound->object_relcase(owner);
    EXPECT_EQ(s._g_object(), nullptr);
    ASSERT_TRUE(SoundStandIn::Query(s, st));
    EXPECT_EQ(st.owner, nullptr);
}

TEST_F(SoundTest, StopDestroyAndEndOfASound)
{
    ref_sound looped, once, gone;
    Sound->create(looped, "loop", 0, 0);
    Sound->create(once, "once", 0, 0);
    Sound->create(gone, "gone", 0, 0);
    Sound->play(looped, nullptr, sm_Looped);
    Sound->play(once, nullptr, 0, 0.5f);
    Sound->play(gone, nullptr, 0);
    EXPECT_EQ(SoundStandIn::Playing().size(), 3u);

    // Destroying through the manager empties the handle itself, so its record pointer is checked
    // here and not its feedback.
    Sound->destroy(gone);
    EXPECT_FALSE(gone._p);
    g_ticks = 2400; // 2.4 s: the one-shot with 0.5 s delay and 2 s length still plays
    Update();
    EXPECT_NE(once._feedback(), nullptr);
    // The one-shot ends at 0.5 + 2 = 2.5 s, so 2400 and 2600 lie on either side of it.
    g_ticks = 2600;
    Update();
    EXPECT_EQ(once._feedback(), nullptr);
    EXPECT_NE(looped._feedback(), nullptr) << "looped sounds play until stopped";
    // Takes effect at once: the feedback is gone without another Update.
    looped._feedback()->stop();
    EXPECT_EQ(looped._feedback(), nullptr);
    EXPECT_TRUE(SoundStandIn::Playing().empty());
}

TEST_F(SoundTest, PlayingAgainRestartsAndReleasingTheLastHandleStops)
{
    {
        ref_sound s;
        Sound->create(s, "again", 0, 0);
        Sound->play(s, nullptr, sm_Looped);
        // Replaces the running instance instead of adding a second one, so one sound is left, at
        // the new position.
        Sound->play_at_pos(s, nullptr, Fvector3{5, 5, 5}, sm_Looped);
        ASSERT_EQ(SoundStandIn::Playing().size(), 1u);
        EXPECT_FLOAT_EQ(SoundStandIn::Playing()[0].params.position.x, 5.f);
    }
    // The sound was looped and could not run out, so its end comes from the last handle leaving
    // the block above.
    EXPECT_TRUE(SoundStandIn::Playing().empty());
}

TEST_F(SoundTest, PlayWithoutFeedbackLeavesTheHandleFree)
{
    ref_sound s;
    Sound->create(s, "thunder", 0, 0);
    const Fvector3 pos{100, 50, 0};
    const Fvector2 range{300, 1200};
    // Takes the raw record, not the handle. Position and range are passed by pointer, with x of
    // the range as the minimum and y as the maximum; the arguments left null keep their defaults,
    // as the volume of 1 shows.
    Sound->play_no_feedback(s._p.get(), nullptr, 0, 2.f, &pos, nullptr, nullptr, &range);
    EXPECT_EQ(s._feedback(), nullptr);
    // With no feedback the handle cannot find this sound, so it is looked up in the list of
    // everything playing.
    auto playing = SoundStandIn::Playing();
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_FALSE(playing[0].feedback);
    EXPECT_FLOAT_EQ(playing[0].delay, 2.f);
    EXPECT_FLOAT_EQ(playing[0].params.position.x, 100.f);
    EXPECT_FLOAT_EQ(playing[0].params.min_distance, 300.f);
    EXPECT_FLOAT_EQ(playing[0].params.max_distance, 1200.f);
    EXPECT_FLOAT_EQ(playing[0].params.volume, 1.f);
}

// pause_emitters returns the pause count after the call, and sounds run again once it is back at
// 0.
TEST_F(SoundTest, PauseCountRisesAndFalls)
{
    ref_sound s;
    Sound->create(s, "p", 0, 0);
    Sound->play(s, nullptr, 0);
    EXPECT_EQ(Sound->pause_emitters(true), 1);
    SSoundState st;
    ASSERT_TRUE(SoundStandIn::Query(s, st));
    EXPECT_TRUE(st.paused);
    // A hundred seconds, far past the two-second length, so only the pause can keep the sound
    // alive.
    g_ticks = 100000;
    Update();
    EXPECT_NE(s._feedback(), nullptr) << "paused sounds do not run out";
    EXPECT_EQ(Sound->pause_emitters(false), 0);
    ASSERT_TRUE(SoundStandIn::Query(s, st));
    EXPECT_FALSE(st.paused);
}

// Each end time is the start plus 2000 ms of play plus the time spent paused. In the first case
// 500 ms are played before the pause, so 1500 remain at 10500 and the end is 12000. With nested
// pauses the resume at 2000 only lowers the count; play goes on at 6000 with 1000 ms left and ends
// at 7000. An update at exactly the end time already counts as ended.
TEST_F(SoundTest, PausedTimeDoesNotCountTowardTheLength)
{
    // Steps at clock milliseconds; the sound lasts 2 s of play.
    enum Op { Play, Pause, Resume, Plays, Ended };
    // Steps must be in rising time, since each one sets the clock outright.
    struct Step
    {
        u64 ms;
        Op op;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"paused 10 s in the middle",
         {{0, Play}, {500, Pause}, {10500, Resume}, {10600, Plays}, {11900, Plays}, {12000, Ended}}},
        {"started while paused", {{0, Pause}, {100, Play}, {5100, Resume}, {6900, Plays}, {7100, Ended}}},
        {"two pauses",
         {{0, Play}, {200, Pause}, {1200, Resume}, {1500, Pause}, {2500, Resume}, {3900, Plays}, {4000, Ended}}},
        {"nested pauses end with the last resume",
         {{0, Play},
          {1000, Pause},
          {1500, Pause},
          {2000, Resume},
          {5000, Plays},
          {6000, Resume},
          {6900, Plays},
          {7000, Ended}}},
        {"not paused", {{0, Play}, {1900, Plays}, {2000, Ended}}},
    };
    // The cases share one manager and the clock goes back to 0 for each, so a pause or sound left
    // behind would spoil the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ref_sound s;
        Sound->create(s, "paused", 0, 0);
        for (const Step& step : c.steps) {
            // Adds the step's time to a failure message, since the same two checks serve all the
            // steps.
            SCOPED_TRACE(step.ms);
            g_ticks = step.ms;
            switch (step.op) {
            case Play:
                Sound->play(s, nullptr, 0);
                break;
            case Pause:
                Sound->pause_emitters(true);
                break;
            case Resume:
                Sound->pause_emitters(false);
                break;
            case Plays:
                // The update comes before the check because it gives the manager the chance to end
                // the sound at the new time.
                Update();
                EXPECT_NE(s._feedback(), nullptr);
                break;
            case Ended:
                Update();
                EXPECT_EQ(s._feedback(), nullptr);
                break;
            }
        }
        // The pauses and resumes of a case must balance, or the next one would start paused.
        EXPECT_EQ(SoundStandIn::PauseCount(), 0);
        Sound->destroy(s);
        Update();
    }
}

// Holds a reference to the last reported sound, which keeps its record alive until the handle is
// emptied. The handler test empties it before the fixture destroys the manager.
ref_sound g_lastEvent;
float g_lastRange = 0;
int g_events = 0;
// A plain function, since set_handler takes a function pointer; what it hears therefore goes into
// globals.
void Handler(ref_sound sound, float range)
{
    g_lastEvent = sound;
    g_lastRange = range;
    ++g_events;
}

TEST_F(SoundTest, HandlerHearsEveryStartedSound)
{
    // The counter is global and keeps its value if the test is repeated in one run.
    g_events = 0;
    Sound->set_handler(Handler);
    EXPECT_EQ(SoundStandIn::Handler(), &Handler);
    ref_sound s;
    Sound->create(s, "step", 0, 0);
    Sound->play(s, nullptr, 0);
    EXPECT_EQ(g_events, 1);
    EXPECT_EQ(g_lastEvent._p.get(), s._p.get());
    // The test sets no range, so this is the default one that the handler is given.
    EXPECT_FLOAT_EQ(g_lastRange, 300.f);
    CSound_stats stats{};
    Sound->statistic(&stats);
    EXPECT_EQ(stats._simulated, 1u);
    EXPECT_EQ(stats._events, 1u);
    // Null takes the handler away: the next play restarts the sound, but the count stays at 1.
    Sound->set_handler(nullptr);
    Sound->play(s, nullptr, 0);
    EXPECT_EQ(g_events, 1);
    // Drops the global's reference now, while the manager still exists.
    g_lastEvent = ref_sound();
}

TEST_F(SoundTest, ListenerMasterVolumeGeometryAndOcclusion)
{
    Update();
    EXPECT_FLOAT_EQ(Sound->listener_position().y, 2.f);
    EXPECT_EQ(SoundStandIn::UpdateCount(), 1u);
    Sound->set_master_volume(0.f);
    EXPECT_FLOAT_EQ(SoundStandIn::MasterVolume(), 0.f);
    // Only compared as a pointer, never read through.
    CDB::MODEL* model = reinterpret_cast<CDB::MODEL*>(0x10);
    Sound->set_geometry_occ(model);
    EXPECT_EQ(SoundStandIn::Geometry(), model);
    // Gives the 1 set in SetUp, and is the first of the three queries counted below.
    EXPECT_FLOAT_EQ(Sound->get_occlusion_to(Fvector3{0, 0, 0}, Fvector3{1, 0, 0}, 0.2f), 1.f);
    SoundStandIn::SetOcclusion(0.25f);
    // Empties the recorded calls but not the list of occlusion queries. That is why two calls are
    // expected below but three queries, with the interesting ones at index 1 and 2.
    StandIn::ClearCalls();
    EXPECT_FLOAT_EQ(Sound->get_occlusion_to(Fvector3{1, 2, 3}, Fvector3{-4, 5.5f, 6}, 0.2f), 0.25f);
    SoundStandIn::SetOcclusion(7.f); // handed out within 0..1
    EXPECT_FLOAT_EQ(Sound->get_occlusion_to(Fvector3{0, 0, 0}, Fvector3{0, 0, 9}, 0.5f), 1.f);
    EXPECT_EQ(StandIn::Calls("sound"), (std::vector<std::string>{"get_occlusion_to 1 2 3 -4 5.5 6 0.2 -> 0.25",
                                                                 "get_occlusion_to 0 0 0 0 0 9 0.5 -> 1"}));
    const std::vector<SOcclusionQuery> queries = SoundStandIn::Occlusions();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_FLOAT_EQ(queries[1].hear.z, 3.f);
    EXPECT_FLOAT_EQ(queries[1].sound.x, -4.f);
    EXPECT_FLOAT_EQ(queries[1].sound.y, 5.5f);
    EXPECT_FLOAT_EQ(queries[1].dispersion, 0.2f);
    EXPECT_FLOAT_EQ(queries[1].factor, 0.25f);
    EXPECT_FLOAT_EQ(queries[2].sound.z, 9.f);
    EXPECT_FLOAT_EQ(queries[2].factor, 1.f);
    // Only the latest are kept.
    for (int k = 0; k < 300; ++k)
        Sound->get_occlusion_to(Fvector3{float(k), 0, 0}, Fvector3{0, 0, 0}, 0.2f);
    const std::vector<SOcclusionQuery> latest = SoundStandIn::Occlusions();
    ASSERT_EQ(latest.size(), 256u);
    // 3 + 300 queries were made and 256 are kept, so the oldest 47 are gone: the three from above
    // and k = 0 to 43. The list therefore starts at 44 and ends at 299.
    EXPECT_FLOAT_EQ(latest.front().hear.x, 44.f);
    EXPECT_FLOAT_EQ(latest.back().hear.x, 299.f);
}

TEST_F(SoundTest, CallsAreRecordedInOrder)
{
    ref_sound s;
    Sound->_restart();
    Sound->create(s, "rec", 0, -1);
    Sound->play(s, nullptr, sm_Looped);
    Sound->set_master_volume(1.f);
    Sound->destroy(s);
    // Compares the whole list, so an extra call fails as well as a missing one. The first entry
    // comes from SetUp: 4660 is 0x1234 in decimal.
    EXPECT_EQ(StandIn::Calls("sound"),
              (std::vector<std::string>{"_create 4660", "_restart", "create rec 0 -1", "play rec 1 0",
                                        "set_master_volume 1", "destroy rec"}));
}

// Needs no manager, as it reads only the global settings at their starting values.
TEST(SoundSettings, DefaultsLieInTheConsoleRanges)
{
    EXPECT_GE(psSoundVEffects, 0.f);
    EXPECT_LE(psSoundVEffects, 1.f);
    EXPECT_GE(psSoundVMusic, 0.f);
    EXPECT_LE(psSoundVMusic, 1.f);
    EXPECT_GE(psSoundTargets, 4);
    EXPECT_LE(psSoundTargets, 32);
    EXPECT_GE(psSoundCacheSizeMB, 4);
    EXPECT_LE(psSoundCacheSizeMB, 32);
    EXPECT_GE(psSoundOcclusionScale, 0.1f);
    EXPECT_LE(psSoundOcclusionScale, 0.5f);
    // Masks out the two permitted flags; any other bit that is set would remain and fail the
    // check.
    EXPECT_EQ(psSoundFlags.flags & ~u32(ss_Hardware | ss_EAX), 0u);
}

// Does without the fixture because the manager must be destroyed in the middle of the test. The
// handle outlives it: asking for its feedback must still work, and its destructor runs when Sound
// is already null.
TEST(SoundLifetime, DestroyStopsEverythingAndHandlesSurvive)
{
    CSound_manager_interface::_create(1);
    ref_sound s;
    Sound->create(s, "survivor", 0, 0);
    Sound->play(s, nullptr, sm_Looped);
    CSound_manager_interface::_destroy();
    EXPECT_EQ(Sound, nullptr);
    EXPECT_EQ(s._feedback(), nullptr);
    EXPECT_TRUE(SoundStandIn::Playing().empty());
}
} // namespace
