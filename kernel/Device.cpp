// The frame loop, the hand-off between the two threads, frame timing, pause and activation.
#include "kernel/Device.h"
#include "kernel/Application.h"
#include "kernel/HW.h"
#include "kernel/Stats.h"
#include "kernel/zelk.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/sound/Sound.h"
#include "render/R_Backend.h"
#include "world/IGame_Persistent.h"

#include <algorithm>
#include <cmath>

CRenderDevice Device;
Flags32 psDeviceFlags = {0x1C641};
zk_list<fastdelegate::FastDelegate0<bool>> g_loading_events;
std::atomic<u32> g_secondaryFrameStamp{0x12345678};
u32 g_firstFrameDone = 0;
BOOL g_bRendering = FALSE;
BOOL bShowPauseString = FALSE;
int g_pausedSoundEmitters = 0;
BOOL g_bSkyRecreate = FALSE;
ref_light CRenderDevice::m_precacheLight;

CRenderDevice::CRenderDevice()
    : m_windowStyle(0), m_windowBounds{0, 0, 0, 0}, m_windowClient{0, 0, 0, 0}, m_mmTimeOffset(0), m_hWnd(nullptr),
      m_frame(0), m_precacheFrame(0), m_precacheTotal(0), m_width(0), m_height(0), m_halfWidth(0), m_halfHeight(0),
      m_isReady(FALSE), m_isActive(FALSE), m_nearer(FALSE), m_resources(nullptr), Statistic(nullptr), m_timeDelta(0),
      m_timeGlobal(0), m_timeDeltaMs(0), m_timeGlobalMs(0), m_timeContinualMs(0), m_fov(90.f), m_aspect(1.f),
      m_mtExitRequest(0)
{
    m_cameraPosition.set(0, 0, 0);
    m_cameraDirection.set(0, 0, 1);
    m_cameraTop.set(0, 1, 0);
    m_cameraRight.set(1, 0, 0);
    m_view.identity();
    m_projection.identity();
    m_fullTransform.identity();
    m_fullTransformInv.identity();
    m_continualTimer.Start();
}

CRenderDevice::~CRenderDevice()
{
    // Run() always joins the secondary thread; a test that throws out of Run must not leave it behind.
    if (m_secondary.joinable()) m_secondary.detach();
}

// The secondary thread's share of a frame: the parallel tasks, then seq_frame_mt.
void CRenderDevice::runSecondaryWork()
{
    // The count is read before each step, so a task may append tasks that run in this same pass.
    for (size_t i = 0; i < seq_parallel.size(); ++i)
        seq_parallel[i]();
    seq_parallel.clear();
    seq_frame_mt.Process();
}

void CRenderDevice::secondaryThread(CRenderDevice* self)
{
    thread_name("ZELK Secondary thread");
    for (;;) {
        self->m_csSecondaryWork.Enter();
        if (self->m_mtExitRequest.load()) {
            self->m_mtExitRequest.store(0);
            self->m_csSecondaryWork.Leave();
            return;
        }
        g_secondaryFrameStamp.store(self->m_frame);
        self->runSecondaryWork();
        self->m_csSecondaryWork.Leave();
        // Waits until the primary thread has finished rendering: at most one pass per frame.
        self->m_csRenderPhase.Enter();
        self->m_csRenderPhase.Leave();
    }
}

void CRenderDevice::Run()
{
    g_firstFrameDone = 0;
    Log("Starting engine...");
    thread_name("ZELK Primary thread");

    // Align multimedia-timer time with the game timer on a tick edge.
    m_timeGlobalMs = 0;
    m_mmTimeOffset = 0;
    const DWORD mmStart = timeGetTime();
    DWORD mmNow = mmStart;
    while (mmNow == mmStart)
        mmNow = timeGetTime();
    m_mmTimeOffset = mmNow - m_globalTimer.GetElapsed_ms();

    m_csSecondaryWork.Enter();
    m_mtExitRequest.store(0);
    // The frame counter restarts with every device creation: a stamp left from an earlier run
    // must not pass for this run's frames, or their secondary work would be skipped.
    g_secondaryFrameStamp.store(m_frame);
    m_secondary = std::thread(secondaryThread, this);

    // Whatever leaves the loop (a fatal error in test mode throws), the locks are given up and the
    // thread is joined, so that the next Run starts clean.
    bool inRenderPhase = false;
    try {
        runLoop(inRenderPhase);
    } catch (...) {
        stopSecondary(inRenderPhase);
        throw;
    }
    seq_app_end.Process();
    stopSecondary(false);
}

void CRenderDevice::stopSecondary(bool inRenderPhase)
{
    if (inRenderPhase) {
        m_csSecondaryWork.Enter(); // the secondary thread finishes its work first
        m_csRenderPhase.Leave();
    }
    m_mtExitRequest.store(1);
    m_csSecondaryWork.Leave();
    while (m_mtExitRequest.load())
        Sleep(0);
    m_secondary.join();
}

void CRenderDevice::runLoop(bool& inRenderPhase)
{
    MSG msg;
    msg.message = WM_NULL;
    PeekMessage(&msg, nullptr, 0U, 0U, PM_NOREMOVE);
    seq_app_start.Process();
    if (HW.pDevice) HW.pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);

    while (WM_QUIT != msg.message) {
        if (PeekMessage(&msg, nullptr, 0U, 0U, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            continue;
        }
        if (m_isReady) {
            g_bEnableStatGather = psDeviceFlags.Test(rsStatistic) ? TRUE : FALSE;

            // While loading steps are pending only the loading screen is drawn.
            if (!g_loading_events.empty()) {
                if (g_loading_events.front()()) g_loading_events.pop_front();
                if (pApp) pApp->LoadDraw();
                continue;
            }

            FrameMove();

            // Precaching turns the camera once around so that every direction's resources get touched.
            if (m_precacheFrame) {
                const float angle = float(m_precacheFrame) / float(m_precacheTotal) * 6.2831855f;
                m_cameraDirection.set(std::sin(angle), 0, std::cos(angle));
                m_cameraDirection.normalize();
                m_cameraTop.set(0, 1, 0);
                m_cameraRight.crossproduct(m_cameraTop, m_cameraDirection);
                m_view.build_camera_dir(m_cameraPosition, m_cameraDirection, m_cameraTop);
            }

            // Points are row vectors: the view applies first, then the projection.
            m_fullTransform.mul(m_view, m_projection);
            RCache.set_xform_view(m_view);
            RCache.set_xform_project(m_projection);
            D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&m_fullTransformInv), nullptr,
                              reinterpret_cast<const D3DXMATRIX*>(&m_fullTransform));

            // Hand-off: the secondary thread works while this one renders.
            m_csRenderPhase.Enter();
            m_csSecondaryWork.Leave();
            inRenderPhase = true;
            Sleep(0);

            if (Statistic) {
                Statistic->m_renderTotalReal.FrameStart();
                if (g_bEnableStatGather) Statistic->m_renderTotalReal.Begin();
            }
            if (m_isActive && Begin()) {
                seq_render.Process();
                if (Statistic && (psDeviceFlags.Test(rsCameraPos) || psDeviceFlags.Test(rsStatistic) ||
                                  !Statistic->m_errors.empty())) {
                    // The secondary thread times its work (the sound update) into the same record:
                    // Show closes and reads those timers only while that thread is not working.
                    zkCriticalSection::raii noSecondaryWork(m_csSecondaryWork);
                    Statistic->Show();
                }
                End();
            }
            if (Statistic) {
                if (g_bEnableStatGather) Statistic->m_renderTotalReal.End();
                Statistic->m_renderTotalReal.FrameEnd();
                Statistic->m_renderTotal.accum = Statistic->m_renderTotalReal.GetElapsed_ticks();
            }

            m_csSecondaryWork.Enter(); // waits for the secondary thread to finish its work
            m_csRenderPhase.Leave();
            inRenderPhase = false;

            // The secondary thread missed this frame: do its work here, so it runs once per frame either way.
            if (g_secondaryFrameStamp.load() != m_frame) runSecondaryWork();
        } else {
            Sleep(100);
        }
        if (!m_isActive) Sleep(1);
    }
}

void CRenderDevice::FrameMove()
{
    m_frame++;
    m_timeContinualMs = m_continualTimer.GetElapsed_ms();

    if (psDeviceFlags.Test(rsConstantFPS)) {
        // Constant frame time: time advances even while paused.
        m_timeGlobalMs += 20;
        m_timeDelta = 0.02f;
        m_timeGlobal += 0.02f;
        m_timeDeltaMs = 20;
    } else {
        const float measured = m_frameTimer.GetElapsed_sec();
        if (!m_frameTimer.Paused()) m_frameTimer.Start();
        // Smoothed and capped, so that a single hitch does not throw the simulation forward.
        m_timeDelta = 0.9f * measured + 0.1f * m_timeDelta;
        if (m_timeDelta > 0.1f) m_timeDelta = 0.1f;
        if (g_pauseMngr.Paused()) m_timeDelta = 0.0f;
        m_timeGlobal = m_globalTimer.GetElapsed_sec();
        const u32 previous = m_timeGlobalMs;
        m_timeGlobalMs = m_globalTimer.GetElapsed_ms();
        m_timeDeltaMs = m_timeGlobalMs - previous;
    }

    const bool timed = g_bEnableStatGather && Statistic;
    if (timed) Statistic->m_engineTotal.Begin();
    seq_frame.Process();
    g_firstFrameDone = 1;
    if (timed) Statistic->m_engineTotal.End();
}

void CRenderDevice::Pause(BOOL on, BOOL timer, BOOL sound, LPCSTR /*reason*/)
{
    if (g_bBenchmark) return;
    if (on) {
        if (!g_pauseMngr.Paused()) bShowPauseString = TRUE;
        const bool canPause = !g_pGamePersistent || g_pGamePersistent->CanBePaused(); // nothing to ask: allowed
        if (timer && canPause) g_pauseMngr.Pause(TRUE);
        if (sound && ::Sound) g_pausedSoundEmitters = ::Sound->pause_emitters(true);
    } else {
        if (timer && g_pauseMngr.Paused()) g_pauseMngr.Pause(FALSE);
        if (sound && g_pausedSoundEmitters > 0 && ::Sound) g_pausedSoundEmitters = ::Sound->pause_emitters(false);
    }
}

BOOL CRenderDevice::Paused() const
{
    return g_pauseMngr.Paused();
}

void CRenderDevice::OnWM_Activate(WPARAM wParam, LPARAM /*lParam*/)
{
    const u16 fActive = LOWORD(wParam);
    const BOOL fMinimized = HIWORD(wParam) ? TRUE : FALSE;
    const BOOL bActive = (fActive != WA_INACTIVE) && !fMinimized;
    if (bActive == m_isActive) return;
    m_isActive = bActive;
    if (m_isActive) {
        seq_app_activate.Process();
        ShowCursor(FALSE);
    } else {
        seq_app_deactivate.Process();
        ShowCursor(TRUE);
    }
}

void CRenderDevice::time_factor(float factor)
{
    m_frameTimer.time_factor(factor);
    m_globalTimer.time_factor(factor);
}

float CRenderDevice::time_factor() const
{
    return m_frameTimer.time_factor();
}

void CRenderDevice::remove_from_seq_parallel(const fastdelegate::FastDelegate0<void>& delegate)
{
    auto it = std::find(seq_parallel.begin(), seq_parallel.end(), delegate);
    if (it != seq_parallel.end()) seq_parallel.erase(it);
}

void CRenderDevice::SetNearer(BOOL on)
{
    if (on && !m_nearer) {
        m_nearer = TRUE;
        m_projection._43 -= 0.001f;
    } else if (!on && m_nearer) {
        m_nearer = FALSE;
        m_projection._43 += 0.001f;
    }
    RCache.set_xform_project(m_projection);
}
