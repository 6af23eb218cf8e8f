// On-screen statistics: closing and opening the frame's timers, the smoothed
// rates, and the column of text.
#include "kernel/Stats.h"

#include "kernel/Device.h"
#include "kernel/zelk.h"
#include "platform/sound/Sound.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "visual/Render.h"
#include "world/IGame_Persistent.h"
#include "world/ISpatial.h"

// Turns one frame's timers and counters into smoothed rates and a column of on-screen text. Show
// drives it once per frame: it closes the timers, updates the rates, hands the record to
// DrawColumn when the statistics flag is set, then opens the timers again. That order matters,
// because the drawing reads the results of the frame just closed. The font exists only between
// OnDeviceCreate and OnDeviceDestroy; without it the measuring goes on and nothing is drawn. The
// two query speeds live outside the record and keep their value from frame to frame.
float g_clRaySpeed = 0.f;
// Both speeds start at 0 and climb slowly, since an update moves them only 1% of the way to the
// new value. At a steady 250 queries per millisecond the speed reads about 158 after 100 updates.
float g_clBoxSpeed = 0.f;

namespace {

constexpr u32 kWhite = 0xffffffffu;

// Calls fn on every timer that Show closes and opens: all of the record's but
// m_renderTotalReal (which the frame loop runs itself), and the insert and remove
// timers of both spatial databases.
template <class Fn> void ForEachFrameTimer(CStats& s, Fn&& fn)
{
    // A timer added to CStats must also be listed here, or Show will neither close nor open it.
    // Pointers are stored so that fn works on the record's own timers and not on copies.
    CStatTimer* const timers[] = {&s.m_engineTotal,
                                  &s.m_schedulerTimer,
                                  &s.m_updateClients,
                                  &s.m_physics,
                                  &s.m_physicsCollider,
                                  &s.m_physicsSolver,
                                  &s.m_aiThink,
                                  &s.m_aiRange,
                                  &s.m_aiPath,
                                  &s.m_aiNode,
                                  &s.m_aiVision,
                                  &s.m_aiQuery,
                                  &s.m_aiRayCast,
                                  &s.m_renderTotal,
                                  &s.m_renderCalc,
                                  &s.m_renderCalcHOM,
                                  &s.m_animation,
                                  &s.m_renderDump,
                                  &s.m_renderDumpWaitL,
                                  &s.m_renderDumpWaitS,
                                  &s.m_renderDumpRT,
                                  &s.m_renderDumpSkinning,
                                  &s.m_renderDumpHUD,
                                  &s.m_renderDumpGlows,
                                  &s.m_renderDumpLights,
                                  &s.m_renderDumpWallmarks,
                                  &s.m_detailVisibility,
                                  &s.m_detailRender,
                                  &s.m_detailCache,
                                  &s.m_renderParticlesCalc,
                                  &s.m_renderShadowsCalc,
                                  &s.m_renderShadowsRender,
                                  &s.m_sound,
                                  &s.m_input,
                                  &s.m_clRay,
                                  &s.m_clBox,
                                  &s.m_clFrustum,
                                  &s.m_netClientRecv,
                                  &s.m_netClientSend,
                                  &s.m_netServer,
                                  &s.m_test0,
                                  &s.m_test1,
                                  &s.m_test2,
                                  &s.m_test3};
    for (CStatTimer* t : timers)
        fn(*t);
    // The databases exist only between start-up's creation and shutdown's destruction.
    for (ISpatial_DB* db : {g_SpatialSpace, g_SpatialSpacePhysic}) {
        if (!db) continue;
        // These two timers belong to the database and not to the record. DrawColumn reads their
        // results through InsertMs and RemoveMs after Show has closed them.
        fn(db->m_insertTimer);
        fn(db->m_removeTimer);
    }
}

// Percentage of part in total; a frame that measured nothing shows 0, not NaN.
float Share(float part, float total)
{
    // For example, 2 ms out of 8 ms gives 25. The test is written as "greater than 0", so a
    // negative or NaN total also ends in 0.
    return total > 0.f ? 100.f * part / total : 0.f;
}

// Smoothed queries per millisecond; a timer that measured nothing leaves the speed as it was
// (the count divided by 0 would put inf or NaN into it for good).
void UpdateSpeed(float& speed, const CStatTimer& t)
{
    // A running average with a weight of 1%: from a speed of 100, a frame with 500 queries in 2 ms
    // measures 250 and gives 2.5 + 99 = 101.5.
    if (t.result != 0.f) speed = 0.01f * (float(t.count) / t.result) + 0.99f * speed;
}

// A spatial database's timer result, 0 without the database.
float InsertMs(const ISpatial_DB* db)
{
    return db ? db->m_insertTimer.result : 0.f;
}
float RemoveMs(const ISpatial_DB* db)
{
    return db ? db->m_removeTimer.result : 0.f;
}

// One gap in the column: the font's next line stays empty.
void Gap(CGameFont& F, int lines = 1)
{
    F.OutSkip(float(lines));
}

// The column of the device flag 0x20: the record's lines from the top left, then the renderer's
// at x 200, the persistent game's at x 400 and the lines of seq_stats; drawn at once.
void DrawColumn(CStats& s, CGameFont& F, float lineHeight)
{
    // The speeds advance only here, so they stand still while the column is switched off. They
    // must be updated before the clRAY and clBOX lines below print them.
    UpdateSpeed(g_clRaySpeed, s.m_clRay);
    UpdateSpeed(g_clBoxSpeed, s.m_clBox);
    // Zeroed first, so the sound lines show zeros when there is no sound object to fill it in.
    CSound_stats snd = {};
    if (Sound) Sound->statistic(&snd);

    const auto& rs = RCache.stats;
    // The two totals are the bases of the percentages: the engine block's shares are taken of
    // engine, the R_CALC and R_DUMP shares of render.
    const float engine = s.m_engineTotal.result;
    const float render = s.m_renderTotal.result;

    F.SetColor(kWhite);
    // Sets the start of the column; the OutNext calls that follow go down from here, so their
    // order is the order on screen.
    F.OutSet(0, 0);
    F.OutNext("FPS/RFPS:    %3.1f/%3.1f", double(s.m_fps), double(s.m_rfps));
    F.OutNext("TPS:         %2.2f M", double(s.m_tps));
    // The second number is the average per draw call, cut to a whole number: 1000 vertices in 3
    // calls show 333. A frame without draw calls shows 0, as the division would be by zero.
    F.OutNext("VERT:        %d/%d", int(rs.vertices), rs.draw_calls ? int(rs.vertices / rs.draw_calls) : 0);
    F.OutNext("POLY:        %d/%d", int(rs.primitives), rs.draw_calls ? int(rs.primitives / rs.draw_calls) : 0);
    F.OutNext("DIP/DP:      %d", int(rs.draw_calls));
    F.OutNext("xforms:      %d", int(rs.xform_changes));

    Gap(F);
    F.OutNext("*** ENGINE:  %2.2fms", double(engine));
    F.OutNext("Memory:      %2.2fa", double(s.m_memCalls));
    F.OutNext("uClients:    %2.2fms, %2.1f%%, crow(%d)/active(%d)/total(%d)", double(s.m_updateClients.result),
              double(Share(s.m_updateClients.result, engine)), int(s.m_clientsCrow), int(s.m_clientsActive),
              int(s.m_clientsTotal));
    F.OutNext("uSheduler:   %2.2fms, %2.1f%%", double(s.m_schedulerTimer.result),
              double(Share(s.m_schedulerTimer.result, engine)));
    F.OutNext("uSheduler_L: %2.2fms", double(s.m_schedulerLoad));
    F.OutNext("uParticles:  Qstart[%d] Qactive[%d] Qdestroy[%d]", int(s.m_particleQueueStart),
              int(s.m_particleQueueActive), int(s.m_particleQueueDestroy));
    // Here "o" stands for g_SpatialSpace and "p" for g_SpatialSpacePhysic. Each time is fetched
    // once because it is printed twice, as milliseconds and as a share of the engine time.
    const float insO = InsertMs(g_SpatialSpace), insP = InsertMs(g_SpatialSpacePhysic);
    const float remO = RemoveMs(g_SpatialSpace), remP = RemoveMs(g_SpatialSpacePhysic);
    F.OutNext("spInsert:    o[%.2fms, %2.1f%%], p[%.2fms, %2.1f%%]", double(insO), double(Share(insO, engine)),
              double(insP), double(Share(insP, engine)));
    F.OutNext("spRemove:    o[%.2fms, %2.1f%%], p[%.2fms, %2.1f%%]", double(remO), double(Share(remO, engine)),
              double(remP), double(Share(remP, engine)));
    F.OutNext("Physics:     %2.2fms, %2.1f%%", double(s.m_physics.result), double(Share(s.m_physics.result, engine)));
    F.OutNext("  collider:  %2.2fms", double(s.m_physicsCollider.result));
    F.OutNext("  solver:    %2.2fms, %d", double(s.m_physicsSolver.result), int(s.m_physicsSolver.count));
    F.OutNext("aiThink:     %2.2fms, %d", double(s.m_aiThink.result), int(s.m_aiThink.count));
    F.OutNext("  aiRange:   %2.2fms, %d", double(s.m_aiRange.result), int(s.m_aiRange.count));
    F.OutNext("  aiPath:    %2.2fms, %d", double(s.m_aiPath.result), int(s.m_aiPath.count));
    F.OutNext("  aiNode:    %2.2fms, %d", double(s.m_aiNode.result), int(s.m_aiNode.count));
    F.OutNext("aiVision:    %2.2fms, %d", double(s.m_aiVision.result), int(s.m_aiVision.count));
    F.OutNext("  Query:     %2.2fms", double(s.m_aiQuery.result));
    F.OutNext("  RayCast:   %2.2fms", double(s.m_aiRayCast.result));

    Gap(F);
    F.OutNext("*** RENDER:  %2.2fms", double(render));
    F.OutNext("R_CALC:      %2.2fms, %2.1f%%", double(s.m_renderCalc.result),
              double(Share(s.m_renderCalc.result, render)));
    F.OutNext("  HOM:       %2.2fms, %d", double(s.m_renderCalcHOM.result), int(s.m_renderCalcHOM.count));
    F.OutNext("  Skeletons: %2.2fms, %d", double(s.m_animation.result), int(s.m_animation.count));
    F.OutNext("R_DUMP:      %2.2fms, %2.1f%%", double(s.m_renderDump.result),
              double(Share(s.m_renderDump.result, render)));
    F.OutNext("  Wait-L:    %2.2fms", double(s.m_renderDumpWaitL.result));
    F.OutNext("  Wait-S:    %2.2fms", double(s.m_renderDumpWaitS.result));
    F.OutNext("  Skinning:  %2.2fms", double(s.m_renderDumpSkinning.result));
    F.OutNext("  DT_Vis/Cnt:%2.2fms", double(s.m_detailVisibility.result));
    F.OutNext("  DT_Render: %2.2fms", double(s.m_detailRender.result));
    F.OutNext("  DT_Cache:  %2.2fms", double(s.m_detailCache.result));
    F.OutNext("  Wallmarks: %2.2fms, %d/%d - %d", double(s.m_renderDumpWallmarks.result), int(s.m_wallmarksStatic),
              int(s.m_wallmarksDynamic), int(s.m_wallmarksCount));
    F.OutNext("  Glows:     %2.2fms", double(s.m_renderDumpGlows.result));
    F.OutNext("  Lights:    %2.2fms, %d", double(s.m_renderDumpLights.result), int(s.m_renderDumpLights.count));
    F.OutNext("  RT:        %2.2fms, %d", double(s.m_renderDumpRT.result), int(s.m_renderDumpRT.count));
    F.OutNext("  HUD:       %2.2fms", double(s.m_renderDumpHUD.result));
    F.OutNext("  P_calc:    %2.2fms", double(s.m_renderParticlesCalc.result));
    F.OutNext("  S_calc:    %2.2fms", double(s.m_renderShadowsCalc.result));
    F.OutNext("  S_render:  %2.2fms, %d", double(s.m_renderShadowsRender.result), int(s.m_renderShadowsRender.count));

    Gap(F);
    F.OutNext("*** SOUND:   %2.2fms", double(s.m_sound.result));
    F.OutNext("  TGT/SIM/E: %d/%d/%d", int(snd._rendered), int(snd._simulated), int(snd._events));
    F.OutNext("  HIT/MISS:  %d/%d", int(snd._cache_hits), int(snd._cache_misses));

    Gap(F);
    F.OutNext("Input:       %2.2fms", double(s.m_input.result));
    // Queries per millisecond are the same number as thousands per second, hence the K: a speed of
    // 250 reads as 250K.
    F.OutNext("clRAY:       %2.2fms, %d, %2.0fK", double(s.m_clRay.result), int(s.m_clRay.count), double(g_clRaySpeed));
    F.OutNext("clBOX:       %2.2fms, %d, %2.0fK", double(s.m_clBox.result), int(s.m_clBox.count), double(g_clBoxSpeed));
    F.OutNext("clFRUSTUM:   %2.2fms, %d", double(s.m_clFrustum.result), int(s.m_clFrustum.count));

    Gap(F);
    F.OutNext("netClientRecv:   %2.2fms, %d", double(s.m_netClientRecv.result), int(s.m_netClientRecv.count));
    F.OutNext("netClientSend:   %2.2fms, %d", double(s.m_netClientSend.result), int(s.m_netClientSend.count));
    F.OutNext("netServer:   %2.2fms, %d", double(s.m_netServer.result), int(s.m_netServer.count));

    Gap(F, 2);
    F.OutNext("TEST 0:      %2.2fms, %d", double(s.m_test0.result), int(s.m_test0.count));
    F.OutNext("TEST 1:      %2.2fms, %d", double(s.m_test1.result), int(s.m_test1.count));
    F.OutNext("TEST 2:      %2.2fms, %d", double(s.m_test2.result), int(s.m_test2.count));
    F.OutNext("TEST 3:      %2.2fms, %d", double(s.m_test3.result), int(s.m_test3.count));

    Gap(F);
    // Reads the counter and sets it to 0 in one atomic step, so that no increment from another
    // thread is lost in between. The reset happens only when the column is drawn, so the first
    // column after a pause shows the calls gathered since the last one.
    F.OutNext("qpc[%3d]", int(CPU::qpc_counter.exchange(0)));

    Gap(F);
    // Geometry kinds in the order the column shows them (not the order the cache stores them).
    const struct
    {
        // The format reaches OutNext through a variable, so each one must keep a floating-point
        // field followed by an integer field, matching the arguments in the loop below.
        const char* format;
        // Refers to the backend's own counters, so the table must not outlive this call.
        const CBackend::_stats_category& kind;
    } kinds[] = {
        {"static:        %3.1f/%d", rs.s_static},     {"flora:         %3.1f/%d", rs.s_flora},
        {"  flora_lods:  %3.1f/%d", rs.s_flora_lods}, {"dynamic:       %3.1f/%d", rs.s_dynamic},
        {"  dynamic_sw:  %3.1f/%d", rs.s_dynamic_sw}, {"  dynamic_inst:%3.1f/%d", rs.s_dynamic_inst},
        {"  dynamic_1B:  %3.1f/%d", rs.s_dynamic_1B}, {"  dynamic_2B:  %3.1f/%d", rs.s_dynamic_2B},
        {"details:       %3.1f/%d", rs.s_details},
    };
    // Vertices are shown in units of 1024. The conversion to float comes before the division and
    // keeps the fraction: 1536 vertices read as 1.5.
    for (const auto& k : kinds)
        F.OutNext(k.format, double(float(k.kind.vertices) / 1024.f), int(k.kind.draws));

    F.OutSet(200, 0);
    F.SetHeight(lineHeight);
    if (Render) Render->Statistics(&F);
    F.OutSet(400, 0);
    if (g_pGamePersistent) g_pGamePersistent->DrawGameStatistics(&F);
    // The renderer and the persistent game were given the font itself and may have changed its
    // height, so it is set back before the sibling modules add their lines.
    F.SetHeight(lineHeight);
    // No position is set for these lines: they go on from wherever the font was left by the calls
    // above.
    s.seq_stats.Process();
    // Must stay last, since it draws the text queued so far, including the lines that seq_stats
    // has just added.
    F.OnRender();
}

} // namespace

// Makes no font; until OnDeviceCreate runs, Show measures but draws nothing.
CStats::CStats()
{
    Device.seq_render.Add(this, REG_PRIORITY_LOW);
}

CStats::~CStats()
{
    // The registry holds a plain pointer to this object, which would dangle if it stayed there
    // after destruction.
    Device.seq_render.Remove(this);
    delete m_statFont;
    m_statFont = nullptr;
}

void CStats::OnDeviceCreate()
{
    // Deleting first lets this be called twice in a row without leaking the earlier font. The
    // pointer is cleared as well, because the early return below would otherwise leave it pointing
    // at freed memory.
    delete m_statFont;
    m_statFont = nullptr;
    // Without its section the statistics stay off screen; the timers still run.
    if (!pSettings || !pSettings->section_exist("stat_font")) {
        Msg("! Statistics font section \"stat_font\" is missing: no statistics on screen");
        return;
    }
    m_statFont = new CGameFont("stat_font", CGameFont::FontScreenRelative);
}

void CStats::OnDeviceDestroy()
{
    // Clearing the pointer is what makes Show skip its drawing until the font is made again.
    delete m_statFont;
    m_statFont = nullptr;
}

void CStats::Show()
{
    // Comes before everything else because the rates and the column below read the closed results.
    ForEachFrameTimer(*this, [](CStatTimer& t) { t.FrameEnd(); });

    // A frame with almost no elapsed time is skipped, leaving all three rates as they were,
    // because dividing by it would blow them up.
    if (Device.m_timeDelta > 0.0000001f) {
        // The new frame weighs 30%: from 30 fps, a frame of 0.02 s measures 50 and gives 15 + 21 =
        // 36.
        m_fps = 0.3f / Device.m_timeDelta + 0.7f * m_fps;
        const float b = m_renderTotal.result;
        if (b > 0.0000001f) {
            // The render time is in milliseconds, so 1000 / b is the rate and 300 / b is already
            // 30% of it.
            m_rfps = 300.f / b + 0.7f * m_rfps;
            // Primitives per millisecond divided by 1000 are millions per second: 20000 primitives
            // in 10 ms measure 2 M, of which 30% is taken.
            m_tps = 0.3f * float(RCache.stats.primitives) / (b * 1000.f) + 0.7f * m_tps;
        }
    }

    const float calls = float(Memory.mem_counter());
    // A rise shows at once and a fall fades by a tenth of the difference per frame, so short peaks
    // stay readable: after 1000, a frame with 200 calls shows 920.
    m_memCalls = calls > m_memCalls ? calls : 0.9f * m_memCalls + 0.1f * calls;
    // Reset before the drawing, so memory calls made while drawing the statistics count towards
    // the next frame.
    Memory.mem_counter_reset();

    CGameFont* const F = m_statFont;
    if (!g_dedicated_server && F) {
        const float lineHeight = 0.01f * float(Device.m_height);
        F->SetHeight(lineHeight);
        if (psDeviceFlags.Test(rsStatistic)) DrawColumn(*this, *F, lineHeight);
        if (psDeviceFlags.Test(rsStatistic) || psDeviceFlags.Test(rsCameraPos)) {
            // The height is kept and put back because the camera line is written at twice the
            // column's height.
            const float height = F->GetHeight();
            F->SetColor(kWhite);
            F->SetHeight(0.02f * float(Device.m_height));
            const Fvector3& p = Device.m_cameraPosition;
            F->Out(10, 600, "CAMERA POSITION:  [%3.2f,%3.2f,%3.2f]", double(p.x), double(p.y), double(p.z));
            // DrawColumn has already drawn its own text, and may not have run at all, so the
            // camera line needs its own draw.
            F->OnRender();
            F->SetHeight(height);
        }
    }

    // Opened only after the drawing, which still needs the closed frame's results and counts.
    ForEachFrameTimer(*this, [](CStatTimer& t) { t.FrameStart(); });
    // These counters start each frame at 0. The client and wallmark counts are not reset here and
    // keep what was last stored in them.
    m_frameCounter0 = 0;
    m_frameCounter1 = 0;
    m_particleQueueStart = 0;
    m_particleQueueActive = 0;
    m_particleQueueDestroy = 0;
}
