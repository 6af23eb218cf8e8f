// On-screen statistics: per-frame timings and counters of every subsystem.
//
// The measured code times itself into the timers of the device's one record
// (Device.Statistic) while g_bEnableStatGather is set. Once per rendered frame
// the device calls Show, which closes the frame's measurements, folds them
// into a few smoothed rates, draws them as a column of text with the
// statistics font (device flag 0x20) and the camera position (0x20 or
// 0x40000), and opens the next frame's measurements. The sibling modules add
// their own lines through seq_stats, which runs while the column is queued.
#pragma once
#include "core/zk_containers.h"
#include "kernel/pure.h"
#include "platform/core/zkCore.h"

#include <string>

class CGameFont;

class CStats final : public pureRender
{
public:
    CGameFont* m_statFont = nullptr;
    float m_fps = 30.f;
    float m_rfps = 30.f;
    float m_tps = 0.f;
    float m_memCalls = 0.f;
    u32 m_frameCounter0 = 0, m_frameCounter1 = 0;
    float m_schedulerLoad = 0.f;
    CStatTimer m_engineTotal;
    CStatTimer m_schedulerTimer;
    CStatTimer m_updateClients;
    u32 m_clientsCrow = 0, m_clientsActive = 0, m_clientsTotal = 0;
    u32 m_particleQueueStart = 0, m_particleQueueActive = 0, m_particleQueueDestroy = 0;
    CStatTimer m_physics, m_physicsCollider, m_physicsSolver;
    CStatTimer m_aiThink, m_aiRange, m_aiPath, m_aiNode, m_aiVision, m_aiQuery, m_aiRayCast;
    CStatTimer m_renderTotal, m_renderTotalReal, m_renderCalc, m_renderCalcHOM, m_animation;
    CStatTimer m_renderDump, m_renderDumpWaitL, m_renderDumpWaitS, m_renderDumpRT, m_renderDumpSkinning;
    CStatTimer m_renderDumpHUD, m_renderDumpGlows, m_renderDumpLights, m_renderDumpWallmarks;
    u32 m_wallmarksStatic = 0, m_wallmarksDynamic = 0, m_wallmarksCount = 0;
    CStatTimer m_detailVisibility, m_detailRender, m_detailCache;
    u32 m_detailCount = 0;
    CStatTimer m_renderParticlesCalc, m_renderShadowsCalc, m_renderShadowsRender, m_sound, m_input;
    CStatTimer m_clRay, m_clBox, m_clFrustum, m_netClientRecv, m_netClientSend, m_netServer;
    CStatTimer m_test0, m_test1, m_test2, m_test3;
    // Error lines of the sibling modules; while not empty the device calls Show every frame.
    zk_vector<std::string> m_errors;
    CallbackRegistry<pureStats> seq_stats;

    // Joins seq_render (for membership only).
    CStats();
    // Leaves seq_render and deletes the font.
    ~CStats();
    CStats(const CStats&) = delete;
    CStats& operator=(const CStats&) = delete;

    // Membership in seq_render only; the drawing is done by Show.
    void OnRender() override {}
    // Makes the statistics font from the section "stat_font".
    void OnDeviceCreate();
    // Deletes the statistics font.
    void OnDeviceDestroy();
    // Closes the frame's measurements, draws the statistics and opens the next frame.
    void Show();
    // The statistics font (null without a device).
    CGameFont* Font() { return m_statFont; }
};

// Smoothed ray and box queries per millisecond.
extern float g_clRaySpeed;
extern float g_clBoxSpeed;
