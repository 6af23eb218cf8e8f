// The on-screen statistics: what Show queues on the statistics font (read
// from a font that records its queue instead of drawing), the smoothed rates,
// and the closing and opening of the frame's timers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Stats.h"
#include "kernel/zelk.h"
#include "platform/sound/Sound.h"
#include "render/R_Backend.h"
#include "tests/support/FontDevice.h"
#include "world/IGame_Persistent.h"
#include "world/ISpatial.h"

using font_device::CRecordingFont;
using font_device::SQueued;

namespace {

// A frame that measured ms milliseconds on the timer, nothing before it.
void Measure(CStatTimer& t, float ms, u32 count = 0)
{
    // A zero result lets a test tell that Show closed the timer: the value it reads afterwards
    // must have come from accum.
    t.result = 0;
    // Milliseconds become counter ticks: with a frequency of 10,000,000 per second, 5 ms is 50,000
    // ticks. The cast drops any fraction of a tick.
    t.accum = u64(double(ms) * double(CPU::qpc_freq) / 1000.0);
    t.count = count;
}

// The persistent game's statistics: one line where the font stands.
class CStatsPersistent : public IGame_Persistent
{
public:
    void OnAssetsChanged() override {}
    float MaterialTransparency(u16) override { return 0.f; }
    // The line goes into the font it is handed, so with the recording font it lands in the same
    // queue as the column and its position and height can be checked.
    void DrawGameStatistics(CGameFont* font) override { font->OutNext("game statistics"); }
};

// A sibling module's lines, added through seq_stats.
class CModuleStats : public pureStats
{
public:
    // No font is passed to OnStats, so the module fetches the current one from the device's
    // statistics record. That is the recording font while the fixture's replacement is in place.
    void OnStats() override { Device.Statistic->Font()->OutNext("module statistics"); }
};

// A sound manager that answers only its statistics, each counter a different number.
class CStatsSound : public CSound_manager_interface
{
public:
    void _restart() override {}
    void create(ref_sound&, const char*, int, int) override {}
    void clone(ref_sound&, const ref_sound&, int, int) override {}
    void destroy(ref_sound&) override {}
    void stop_emitters() override {}
    int pause_emitters(bool) override { return 0; }
    void play(ref_sound&, CObject*, u32, float) override {}
    void play_at_pos(ref_sound&, CObject*, const Fvector3&, u32, float) override {}
    void play_no_feedback(ref_sound_data*, CObject*, u32, float, const Fvector3*, const float*, const float*,
                          const Fvector2*) override
    {
    }
    void set_master_volume(float) override {}
    void set_geometry_env(IReader*) override {}
    void set_geometry_som(IReader*) override {}
    void set_geometry_occ(CDB::MODEL*) override {}
    void set_handler(sound_event*) override {}
    void update(const Fvector3&, const Fvector3&, const Fvector3&) override {}
    // Fills the caller's record with five distinct values, so a swapped pair shows up in the
    // printed text. The call count lets the test prove that one Show asks once.
    void statistic(CSound_stats* s) override
    {
        ++calls;
        s->_rendered = 4;
        s->_simulated = 5;
        s->_cache_hits = 6;
        s->_cache_misses = 7;
        s->_events = 8;
    }
    float get_occlusion_to(const Fvector3&, const Fvector3&, float) override { return 1.f; }
    void object_relcase(CObject*) override {}
    const Fvector3& listener_position() override { return m_position; }

    int calls = 0;
    Fvector3 m_position = {0, 0, 0};
};

// Puts a recording font and two private spatial databases in place of the real ones, and zeroes
// the global state that Show reads. A test then measures some timers, sets the flags it wants,
// calls Show and reads the queue back through Queued or Line. The globals outlive a test, so
// TearDown puts the database pointers and the server flag back.
class StatsTest : public font_device::FontDeviceTest
{
protected:
    void SetUp() override
    {
        FontDeviceTest::SetUp();
        // An ASSERT in SetUp makes a fatal failure, and gtest then skips the test body. A sound
        // manager left over from elsewhere would change the zeros expected in the sound lines.
        ASSERT_EQ(Sound, nullptr) << "the sound lines are checked without a sound manager";
        CreateDevice();
        ASSERT_NE(Device.Statistic, nullptr);
        CStats& s = *Device.Statistic;
        // The font made by device creation has to be freed before its pointer is overwritten, or
        // it would leak. The replacement is handed to the statistics record, and m_font only keeps
        // a view of it for the checks.
        delete s.m_statFont;
        m_font = new CRecordingFont("stat_font", CGameFont::FontScreenRelative);
        s.m_statFont = m_font;
        // The old pointers are kept because the new ones point into this fixture object, which is
        // destroyed after the test.
        m_savedSpace = g_SpatialSpace;
        m_savedPhysic = g_SpatialSpacePhysic;
        g_SpatialSpace = &m_space;
        g_SpatialSpacePhysic = &m_physic;
        // The two speeds are globals that carry over from frame to frame, so without this a test
        // would start from whatever the previous one left.
        g_clRaySpeed = 0;
        g_clBoxSpeed = 0;
        // With no elapsed time the smoothed rates stand still. That is why the column can be
        // expected to show exactly 30.0/30.0 and the m_tps value a test has set.
        Device.m_timeDelta = 0;
        Device.m_isActive = TRUE; // the frame loop shows the statistics only then
        std::memset(&RCache.stats, 0, sizeof(RCache.stats));
        // Both display flags start cleared, so a test gets on screen only what it turns on itself.
        psDeviceFlags.set(rsStatistic | rsCameraPos, FALSE);
    }

    void TearDown() override
    {
        // This must happen before the fixture goes away, otherwise the globals would point at
        // destroyed databases.
        g_SpatialSpace = m_savedSpace;
        g_SpatialSpacePhysic = m_savedPhysic;
        // One test turns this on, and left on it would stop the drawing that later tests check.
        g_dedicated_server = false;
        FontDeviceTest::TearDown();
    }

    CStats& S() { return *Device.Statistic; }

    // The queued texts of one render of the font.
    std::vector<SQueued> Queued(int index) const
    {
        // The index counts renders from 0. When the column is drawn it is render 0 and the camera
        // line render 1; with the camera flag alone, the camera line is render 0.
        std::vector<SQueued> out;
        for (const SQueued& q : m_font->queued)
            if (q.render == index) out.push_back(q);
        return out;
    }

    // The text of the first queued line that starts with the label, or "".
    std::string Line(const std::string& label) const
    {
        // The comparison covers just the label's length, so the colon matters: "uSheduler:" does
        // not match the "uSheduler_L:" line. When several renders have queued the same label, the
        // earliest one is returned.
        for (const SQueued& q : m_font->queued)
            if (q.text.compare(0, label.size(), label) == 0) return q.text;
        return "";
    }

    // This pointer does not own the font. A test that calls OnDeviceDestroy must set it to null,
    // because the font it refers to is gone by then.
    CRecordingFont* m_font = nullptr;
    ISpatial_DB m_space, m_physic;
    ISpatial_DB* m_savedSpace = nullptr;
    ISpatial_DB* m_savedPhysic = nullptr;
};

TEST_F(StatsTest, DeviceCreationMakesTheStatisticsFontFromItsSection)
{
    // Destroying first removes the recording font, so the font found after OnDeviceCreate can only
    // be one that the creation made.
    S().OnDeviceDestroy();
    m_font = nullptr;
    EXPECT_EQ(S().Font(), nullptr);
    S().OnDeviceCreate();
    CGameFont* font = S().Font();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font, S().m_statFont);
    // Masking with the flag compares that bit alone, so the font may carry other flags without
    // failing the check.
    EXPECT_EQ(font->m_flags & CGameFont::FontScreenRelative, u32(CGameFont::FontScreenRelative));
}

TEST_F(StatsTest, WithoutTheFontSectionTheStatisticsStayOffScreenAndTheTimersRun)
{
    S().OnDeviceDestroy();
    m_font = nullptr;
    // The settings are replaced by a small ini text in memory that has another font's section but
    // no "stat_font", which is the one OnDeviceCreate looks for.
    delete pSettings;
    static const char settings[] = "[hud_font_di]\nshader = font\ntexture = fonts\\console\n";
    // The size leaves out the terminating zero, so the reader sees the text alone.
    IReader reader(settings, sizeof(settings) - 1);
    pSettings = new CInifile(&reader);
    // The capture has to exist before OnDeviceCreate runs, since that call writes the message
    // being looked for.
    device_test::LogCapture log;
    S().OnDeviceCreate();
    EXPECT_EQ(S().Font(), nullptr);
    EXPECT_TRUE(log.Has("! Statistics font section \"stat_font\" is missing"));
    // Both flags ask for drawing, so Show gets as far as wanting a font and has to cope with there
    // being none.
    psDeviceFlags.set(rsStatistic | rsCameraPos, TRUE);
    Measure(S().m_engineTotal, 5);
    S().Show();
    EXPECT_FLOAT_EQ(S().m_engineTotal.result, 5.f);
    EXPECT_EQ(S().m_engineTotal.accum, 0u);
}

// Flag 0x20: every line of the column in order, one line apart, with the gaps between the
// groups; then the renderer's statistics at x 200, the game's at x 400 and seq_stats, drawn at
// once; then the camera line on its own.
TEST_F(StatsTest, TheColumnHoldsEveryLineInOrderWithTheGroupGaps)
{
    CStats& s = S();
    CStatsPersistent persistent;
    g_pGamePersistent = &persistent;
    CModuleStats module;
    // The module lives on this test's stack, so it must be removed from the registry before the
    // test ends, as must the pointer to the persistent game.
    s.seq_stats.Add(&module);

    s.m_tps = 1.5f;
    // The second numbers in the column are averages per draw call in whole numbers: 300 vertices
    // over 3 calls give 100, and 100 primitives over 3 calls give 33.
    RCache.stats.vertices = 300;
    RCache.stats.draw_calls = 3;
    RCache.stats.primitives = 100;
    RCache.stats.xform_changes = 4;
    // Each pair is a byte count and a second counter. Bytes are shown in units of 1024, so 2048
    // prints as 2.0 and 512 as 0.5.
    RCache.stats.s_static = {2048, 3};
    RCache.stats.s_dynamic = {512, 1};
    RCache.stats.s_reserved = {99 * 1024, 99}; // not shown
    // This total is the base of the shares in the engine group: 2 ms of client updates out of 10
    // ms is 20.0%, and 0.25 ms of insertion is 2.5%.
    Measure(s.m_engineTotal, 10);
    Measure(s.m_updateClients, 2);
    s.m_clientsCrow = 3;
    s.m_clientsActive = 2;
    s.m_clientsTotal = 7;
    Measure(s.m_schedulerTimer, 1);
    s.m_schedulerLoad = 4.5f;
    s.m_particleQueueStart = 1;
    s.m_particleQueueActive = 2;
    s.m_particleQueueDestroy = 3;
    Measure(m_space.m_insertTimer, 0.5f);
    Measure(m_space.m_removeTimer, 1);
    Measure(m_physic.m_insertTimer, 0.25f);
    Measure(s.m_physics, 3);
    Measure(s.m_physicsCollider, 0.5f);
    Measure(s.m_physicsSolver, 0.25f, 2);
    Measure(s.m_aiThink, 1, 1);
    // The render group takes its shares from this total instead of the engine's: 1 ms of 4 is
    // 25.0% and 2 ms of 4 is 50.0%.
    Measure(s.m_renderTotal, 4);
    Measure(s.m_renderCalc, 1);
    Measure(s.m_renderDump, 2);
    s.m_wallmarksStatic = 5;
    s.m_wallmarksDynamic = 6;
    s.m_wallmarksCount = 7;
    Measure(s.m_sound, 0.75f);
    Measure(s.m_input, 0.5f);
    // 40 queries in 2 ms make 20 per ms. The speed moves a hundredth of the way from 100 towards
    // that, to 99.2, and prints as 99K. The box timer measured nothing, so its speed stays at 50K.
    Measure(s.m_clRay, 2, 40);
    g_clRaySpeed = 100;
    g_clBoxSpeed = 50;
    Measure(s.m_test0, 1, 1);
    Device.m_cameraPosition.set(1, 2, 3);
    // Set just before Show, so that the printed number is exactly 7, padded to three places.
    CPU::qpc_counter = 7;
    // The camera flag stays clear, yet the camera line is expected below as well: the statistics
    // flag alone brings up both.
    psDeviceFlags.set(rsStatistic, TRUE);

    s.Show();

    // "" is a gap: one line left empty.
    const std::vector<std::string> column = {
        "FPS/RFPS:    30.0/30.0",
        "TPS:         1.50 M",
        "VERT:        300/100",
        "POLY:        100/33",
        "DIP/DP:      3",
        "xforms:      4",
        "",
        "*** ENGINE:  10.00ms",
        "Memory:      ", // the allocator's calls: only the label is known
        "uClients:    2.00ms, 20.0%, crow(3)/active(2)/total(7)",
        "uSheduler:   1.00ms, 10.0%",
        "uSheduler_L: 4.50ms",
        "uParticles:  Qstart[1] Qactive[2] Qdestroy[3]",
        "spInsert:    o[0.50ms, 5.0%], p[0.25ms, 2.5%]",
        "spRemove:    o[1.00ms, 10.0%], p[0.00ms, 0.0%]",
        "Physics:     3.00ms, 30.0%",
        "  collider:  0.50ms",
        "  solver:    0.25ms, 2",
        "aiThink:     1.00ms, 1",
        "  aiRange:   0.00ms, 0",
        "  aiPath:    0.00ms, 0",
        "  aiNode:    0.00ms, 0",
        "aiVision:    0.00ms, 0",
        "  Query:     0.00ms",
        "  RayCast:   0.00ms",
        "",
        "*** RENDER:  4.00ms",
        "R_CALC:      1.00ms, 25.0%",
        "  HOM:       0.00ms, 0",
        "  Skeletons: 0.00ms, 0",
        "R_DUMP:      2.00ms, 50.0%",
        "  Wait-L:    0.00ms",
        "  Wait-S:    0.00ms",
        "  Skinning:  0.00ms",
        "  DT_Vis/Cnt:0.00ms",
        "  DT_Render: 0.00ms",
        "  DT_Cache:  0.00ms",
        "  Wallmarks: 0.00ms, 5/6 - 7",
        "  Glows:     0.00ms",
        "  Lights:    0.00ms, 0",
        "  RT:        0.00ms, 0",
        "  HUD:       0.00ms",
        "  P_calc:    0.00ms",
        "  S_calc:    0.00ms",
        "  S_render:  0.00ms, 0",
        "",
        "*** SOUND:   0.75ms",
        "  TGT/SIM/E: 0/0/0",
        "  HIT/MISS:  0/0",
        "",
        "Input:       0.50ms",
        "clRAY:       2.00ms, 40, 99K",
        "clBOX:       0.00ms, 0, 50K",
        "clFRUSTUM:   0.00ms, 0",
        "",
        "netClientRecv:   0.00ms, 0",
        "netClientSend:   0.00ms, 0",
        "netServer:   0.00ms, 0",
        "",
        "",
        "TEST 0:      1.00ms, 1",
        "TEST 1:      0.00ms, 0",
        "TEST 2:      0.00ms, 0",
        "TEST 3:      0.00ms, 0",
        "",
        "qpc[  7]",
        "",
        "static:        2.0/3",
        "flora:         0.0/0",
        "  flora_lods:  0.0/0",
        "dynamic:       0.5/1",
        "  dynamic_sw:  0.0/0",
        "  dynamic_inst:0.0/0",
        "  dynamic_1B:  0.0/0",
        "  dynamic_2B:  0.0/0",
        "details:       0.0/0",
    };
    // The height is relative to a screen of 600, which gives 6 units a line. The engine heading is
    // row 7, so it must sit at y 42.
    const float line = 0.01f * 600; // the font's height, one line apart (interval 1)
    const std::vector<SQueued> first = Queued(0);
    size_t q = 0;
    // Two counters run here: row also counts the gaps, while q moves only on queued lines. A gap
    // therefore queues nothing but still pushes the following lines down by one.
    for (size_t row = 0; row < column.size(); ++row) {
        if (column[row].empty()) continue;
        // Stops the test before the index runs past the queue when lines are missing, and names
        // the first one not found.
        ASSERT_LT(q, first.size()) << column[row];
        const SQueued& got = first[q++];
        if (column[row] == "Memory:      ")
            EXPECT_EQ(got.text.compare(0, column[row].size(), column[row]), 0) << got.text;
        else
            EXPECT_EQ(got.text, column[row]) << "row " << row;
        EXPECT_FLOAT_EQ(got.x, 0.f) << got.text;
        EXPECT_FLOAT_EQ(got.y, float(row) * line) << got.text;
        EXPECT_FLOAT_EQ(got.height, line) << got.text;
        EXPECT_EQ(got.color, 0xffffffffu) << got.text;
    }
    // An exact count also catches extra lines in the column, and it guards the three reads by
    // index that follow.
    ASSERT_EQ(first.size(), q + 3) << "the renderer's, the game's and the modules' lines follow the column";
    EXPECT_EQ(first[q].text, "render statistics");
    EXPECT_FLOAT_EQ(first[q].x, 200.f);
    EXPECT_FLOAT_EQ(first[q].y, 0.f);
    EXPECT_FLOAT_EQ(first[q].height, line);
    EXPECT_EQ(first[q + 1].text, "game statistics");
    EXPECT_FLOAT_EQ(first[q + 1].x, 400.f);
    EXPECT_FLOAT_EQ(first[q + 1].y, 0.f);
    EXPECT_EQ(first[q + 2].text, "module statistics");
    EXPECT_FLOAT_EQ(first[q + 2].height, line);
    EXPECT_EQ(m_statsRender->statisticsCalls, 1);

    // The camera line is expected in a render of its own, at twice the column's height: 0.02 of
    // 600 is 12.
    const std::vector<SQueued> camera = Queued(1);
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(camera[0].text, "CAMERA POSITION:  [1.00,2.00,3.00]");
    EXPECT_FLOAT_EQ(camera[0].x, 10.f);
    EXPECT_FLOAT_EQ(camera[0].y, 600.f);
    EXPECT_FLOAT_EQ(camera[0].height, 0.02f * 600);
    EXPECT_EQ(m_font->renders, 2);
    EXPECT_FLOAT_EQ(m_font->GetHeight(), line) << "the camera line's height is undone";

    // The performance-counter reads are counted afresh, and the counters of the frame are reset.
    EXPECT_EQ(CPU::qpc_counter.load(), 0u);
    // A single sum checks the three counters together; they were set to 1, 2 and 3 above.
    EXPECT_EQ(s.m_particleQueueStart + s.m_particleQueueActive + s.m_particleQueueDestroy, 0u);
    s.seq_stats.Remove(&module);
    g_pGamePersistent = nullptr;
}

// The module and the measured ray timer are bait: if the column code ran, the module would queue a
// line and the speed would drop from 100 to 99.2.
TEST_F(StatsTest, WithOnlyTheCameraFlagOnlyTheCameraLineIsDrawn)
{
    CStats& s = S();
    CModuleStats module;
    s.seq_stats.Add(&module);
    Measure(s.m_clRay, 2, 40);
    g_clRaySpeed = 100;
    Device.m_cameraPosition.set(-1.5f, 0, 12.25f);
    psDeviceFlags.set(rsCameraPos, TRUE);

    s.Show();

    ASSERT_EQ(m_font->queued.size(), 1u);
    EXPECT_EQ(m_font->queued[0].text, "CAMERA POSITION:  [-1.50,0.00,12.25]");
    EXPECT_FLOAT_EQ(m_font->queued[0].x, 10.f);
    EXPECT_FLOAT_EQ(m_font->queued[0].y, 600.f);
    EXPECT_FLOAT_EQ(m_font->queued[0].height, 12.f);
    EXPECT_EQ(m_font->queued[0].color, 0xffffffffu);
    EXPECT_EQ(m_font->renders, 1);
    EXPECT_EQ(m_statsRender->statisticsCalls, 0);
    EXPECT_FLOAT_EQ(g_clRaySpeed, 100.f) << "the speeds belong to the column";
    s.seq_stats.Remove(&module);
}

// The new value weighs 0.3 and the old one 0.7. A frame of 0.02 s is 50 per second, so 30 becomes
// 21 + 15 = 36. A render time of 4 ms is 250 per second, so 30 becomes 21 + 75 = 96. Both display
// flags are clear here, so the rates move without anything being drawn.
TEST_F(StatsTest, RatesMoveOnlyOnAFrameThatTookTimeAndRenderOnlyWhenMeasured)
{
    struct Case
    {
        float timeDelta;
        float renderMs;
        float fps, rfps, tps; // expected, from 30, 30 and 2
    };
    const Case cases[] = {
        {0.f, 4.f, 30.f, 30.f, 2.f},           // paused: nothing moves
        {0.00000001f, 4.f, 30.f, 30.f, 2.f},   // below the threshold
        {0.02f, 0.f, 36.f, 30.f, 2.f},         // no render time: only the frame rate
        {0.02f, 4.f, 36.f, 96.f, 7.5f + 1.4f}, // 100000 triangles in 4 ms
    };
    for (const Case& c : cases) {
        CStats& s = S();
        // Each case starts again from the same values, because Show writes the smoothed results
        // back into these fields.
        s.m_fps = 30;
        s.m_rfps = 30;
        s.m_tps = 2;
        Device.m_timeDelta = c.timeDelta;
        Measure(s.m_renderTotal, c.renderMs);
        // 100000 triangles in 4 ms are 25 million a second; 0.3 of that is the 7.5 in the last
        // case, and 0.7 of the old 2 is the 1.4.
        RCache.stats.primitives = 100000;
        s.Show();
        EXPECT_FLOAT_EQ(s.m_fps, c.fps) << c.timeDelta << " " << c.renderMs;
        EXPECT_FLOAT_EQ(s.m_rfps, c.rfps) << c.timeDelta << " " << c.renderMs;
        EXPECT_NEAR(s.m_tps, c.tps, 1e-4f) << c.timeDelta << " " << c.renderMs;
    }
}

TEST_F(StatsTest, AllocatorCallsRiseAtOnceAndFallSmoothly)
{
    CStats& s = S();
    // The start value is so large that the frame's real calls, weighted by a tenth, vanish in the
    // tolerance of 1000.
    s.m_memCalls = 1e9f;
    s.Show();
    // Far more than any frame makes: the smoothed value falls by a tenth.
    EXPECT_NEAR(s.m_memCalls, 0.9e9f, 1e3f);
    EXPECT_LT(Memory.mem_counter(), 1000u) << "the counter starts again from 0";
    // From 0, any count is a rise. The 50 allocations fall between two calls of Show, so they
    // belong to the second one's count.
    s.m_memCalls = 0;
    void* blocks[50];
    for (void*& b : blocks)
        b = Memory.mem_alloc(16);
    s.Show();
    // The blocks are freed after Show, which keeps the frees out of the count being tested.
    for (void* b : blocks)
        Memory.mem_free(b);
    // Smoothed by a tenth, 50 calls would give just 5. The check is a lower bound because other
    // code may allocate in the same interval.
    EXPECT_GE(s.m_memCalls, 50.f) << "a rise is taken whole";
}

// A timer that measured nothing (count / 0) must not reach the smoothed speeds: once inf or
// NaN is in them, every later frame shows it.
TEST_F(StatsTest, RayAndBoxSpeedsMoveOnlyWhenTheirTimerMeasuredSomething)
{
    struct Case
    {
        u32 count;
        float ms;
        float expected; // from 100
    };
    const Case cases[] = {
        {0, 0.f, 100.f},  // nothing queried: 0 / 0
        {12, 0.f, 100.f}, // counted but no time measured: 12 / 0
        {40, 2.f, 0.01f * 20.f + 99.f},
    };
    // The speeds are updated as part of the column, so without this flag they would stay at 100 in
    // every case.
    psDeviceFlags.set(rsStatistic, TRUE);
    for (const Case& c : cases) {
        CStats& s = S();
        g_clRaySpeed = 100;
        g_clBoxSpeed = 100;
        Measure(s.m_clRay, c.ms, c.count);
        Measure(s.m_clBox, c.ms, c.count);
        // Line returns the first match, so the text of an earlier case would hide the current one
        // if the queue were kept.
        m_font->queued.clear();
        s.Show();
        EXPECT_TRUE(std::isfinite(g_clRaySpeed)) << c.count << " " << c.ms;
        EXPECT_FLOAT_EQ(g_clRaySpeed, c.expected) << c.count << " " << c.ms;
        EXPECT_FLOAT_EQ(g_clBoxSpeed, c.expected) << c.count << " " << c.ms;
        EXPECT_EQ(Line("clRAY:").find("nan"), std::string::npos) << Line("clRAY:");
        EXPECT_EQ(Line("clBOX:").find("inf"), std::string::npos) << Line("clBOX:");
    }
}

// Neither the engine total nor the render total is measured here, so a plain division would give
// infinity for every measured part. The shares must read 0.0% while the times themselves are still
// shown.
TEST_F(StatsTest, SharesOfAZeroTotalShowZero)
{
    CStats& s = S();
    Measure(s.m_updateClients, 2);
    Measure(s.m_schedulerTimer, 1);
    Measure(s.m_physics, 3);
    Measure(m_space.m_insertTimer, 0.5f);
    // The insertion is measured in one database and the removal in the other, so mixing up the two
    // would change the expected lines.
    Measure(m_physic.m_removeTimer, 0.5f);
    Measure(s.m_renderCalc, 1);
    Measure(s.m_renderDump, 2);
    psDeviceFlags.set(rsStatistic, TRUE);
    s.Show();
    EXPECT_EQ(Line("uClients:"), "uClients:    2.00ms, 0.0%, crow(0)/active(0)/total(0)");
    EXPECT_EQ(Line("uSheduler:"), "uSheduler:   1.00ms, 0.0%");
    EXPECT_EQ(Line("spInsert:"), "spInsert:    o[0.50ms, 0.0%], p[0.00ms, 0.0%]");
    EXPECT_EQ(Line("spRemove:"), "spRemove:    o[0.00ms, 0.0%], p[0.50ms, 0.0%]");
    EXPECT_EQ(Line("Physics:"), "Physics:     3.00ms, 0.0%");
    EXPECT_EQ(Line("R_CALC:"), "R_CALC:      1.00ms, 0.0%");
    EXPECT_EQ(Line("R_DUMP:"), "R_DUMP:      2.00ms, 0.0%");
    for (const SQueued& q : m_font->queued)
        EXPECT_EQ(q.text.find("nan"), std::string::npos) << q.text;
}

// Nothing drawn, yet every frame's timers are closed and opened: on a dedicated server, and
// when the device calls Show for its error lines with both flags clear.
TEST_F(StatsTest, WithoutDrawingTheTimersAreStillClosedAndRestarted)
{
    struct Case
    {
        bool dedicated;
        u32 flags;
    };
    // The first case asks for everything but runs on a dedicated server; the second is an ordinary
    // client that asks for nothing.
    const Case cases[] = {{true, rsStatistic | rsCameraPos}, {false, 0}};
    for (const Case& c : cases) {
        CStats& s = S();
        g_dedicated_server = c.dedicated;
        // Setting c.flags only turns bits on, so the bits from the previous case have to be
        // cleared first.
        psDeviceFlags.set(rsStatistic | rsCameraPos, FALSE);
        psDeviceFlags.set(c.flags, TRUE);
        // A pending error must not cause any drawing by Show itself, in either case.
        s.m_errors.push_back("! module error");
        Measure(s.m_engineTotal, 5, 3);
        Measure(s.m_test3, 1, 1);
        Measure(m_space.m_insertTimer, 2, 1);
        Measure(m_physic.m_removeTimer, 3, 1);
        Measure(s.m_renderTotalReal, 7, 1);
        s.m_frameCounter0 = 4;
        s.m_frameCounter1 = 5;
        s.m_particleQueueActive = 6;
        s.Show();
        EXPECT_TRUE(m_font->queued.empty()) << c.dedicated;
        EXPECT_EQ(m_font->renders, 0) << c.dedicated;
        EXPECT_EQ(m_statsRender->statisticsCalls, 0);
        // A closed timer holds its time in result, and a reopened one has no ticks and no count.
        // The four stand for the record's own timers and those of both spatial databases.
        for (CStatTimer* t : {&s.m_engineTotal, &s.m_test3, &m_space.m_insertTimer, &m_physic.m_removeTimer}) {
            EXPECT_GT(t->result, 0.f) << c.dedicated << ": closed";
            EXPECT_EQ(t->accum, 0u) << c.dedicated << ": opened";
            EXPECT_EQ(t->count, 0u) << c.dedicated << ": opened";
        }
        EXPECT_FLOAT_EQ(s.m_engineTotal.result, 5.f);
        // The frame loop closes and opens the real render time itself.
        EXPECT_FLOAT_EQ(s.m_renderTotalReal.result, 0.f);
        // The count set by Measure is still there, which shows that Show neither closed nor
        // restarted this timer.
        EXPECT_EQ(s.m_renderTotalReal.count, 1u);
        EXPECT_EQ(s.m_frameCounter0 + s.m_frameCounter1 + s.m_particleQueueActive, 0u);
        s.m_errors.clear();
    }
}

// Show must not follow the null pointers. The engine total is set to 10 ms so that 0.0% comes from
// the missing times and not from a zero total. TearDown restores the saved pointers.
TEST_F(StatsTest, WithoutSpatialDatabasesTheirLinesShowZero)
{
    g_SpatialSpace = nullptr;
    g_SpatialSpacePhysic = nullptr;
    psDeviceFlags.set(rsStatistic, TRUE);
    Measure(S().m_engineTotal, 10);
    S().Show();
    EXPECT_EQ(Line("spInsert:"), "spInsert:    o[0.00ms, 0.0%], p[0.00ms, 0.0%]");
    EXPECT_EQ(Line("spRemove:"), "spRemove:    o[0.00ms, 0.0%], p[0.00ms, 0.0%]");
}

TEST_F(StatsTest, TheRecordJoinsTheRenderRegistryAndLeavesItWhenDeleted)
{
    auto registered = [](const CStats* s) {
        // The registry entry is compared by address, so the record is first converted to its
        // pureRender base: with several bases that part may lie at a different address than the
        // object itself.
        for (size_t i = 0; i < Device.seq_render.size(); ++i)
            if (Device.seq_render[i].Object == static_cast<const void*>(static_cast<const pureRender*>(s)) &&
                Device.seq_render[i].Prio == REG_PRIORITY_LOW)
                return true;
        return false;
    };
    // Construction alone adds the record to the registry and deletion takes it out. An entry left
    // behind would have the registry refer to a dead object.
    CStats* s = new CStats();
    EXPECT_TRUE(registered(s));
    delete s;
    EXPECT_FALSE(registered(s));
}

TEST_F(StatsTest, TheSoundLinesComeFromTheSoundManagersRecord)
{
    CStatsSound sound;
    Sound = &sound;
    psDeviceFlags.set(rsStatistic, TRUE);
    S().Show();
    // Cleared before the checks, since the manager is a local object and the next SetUp insists on
    // a null pointer.
    Sound = nullptr;
    EXPECT_EQ(sound.calls, 1);
    // The three numbers are rendered, simulated and events, in that order; the cache hits and
    // misses have their own line.
    EXPECT_EQ(Line("  TGT/SIM/E:"), "  TGT/SIM/E: 4/5/8");
    EXPECT_EQ(Line("  HIT/MISS:"), "  HIT/MISS:  6/7");
}

TEST_F(StatsTest, WithoutARendererOrAGameTheColumnIsStillComplete)
{
    // The renderer is put back right after Show, ahead of the ASSERT that could leave the test
    // early with the global still null.
    IRender_interface* render = ::Render;
    ::Render = nullptr;
    psDeviceFlags.set(rsStatistic, TRUE);
    S().Show();
    ::Render = render;
    EXPECT_EQ(m_statsRender->statisticsCalls, 0);
    ASSERT_FALSE(m_font->queued.empty());
    // The first and the last label of the column are both checked, so the missing renderer did not
    // cut it short, and two renders mean the camera line was drawn too.
    EXPECT_EQ(m_font->queued.front().text, "FPS/RFPS:    30.0/30.0");
    EXPECT_EQ(Line("details:"), "details:       0.0/0");
    EXPECT_EQ(m_font->renders, 2);
}

} // namespace
