// The render device: the game window, the Direct3D life, the frame loop.
//
// One global instance, `Device`, is the centre of the kernel at run time. It
// keeps the back-buffer size, the frame counter and the frame times, the
// camera state every subsystem reads, the eight callback registries and the
// parallel tasks. Run() pumps window messages, then per frame: FrameMove
// (time, seq_frame), the transforms, and the render phase. During the render
// phase a second thread runs seq_parallel and seq_frame_mt; two critical
// sections hand the frame back and forth, so that the second thread's work
// overlaps only rendering, and the primary thread does that work itself when
// the second thread missed the frame. Window, creation, reset and frame
// begin and end live in Device_Initialize.cpp, Device_create.cpp and
// Device_Misc.cpp.
#pragma once
#include "core/FastDelegate.h"
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "kernel/GammaControl.h"
#include "kernel/Stats.h"
#include "kernel/pure.h"
#include "platform/core/zkCore.h"
#include "platform/win32/windows.h"
#include "render/Shader.h"
#include "visual/Render.h"

#include <atomic>
#include <thread>

class CResourceManager;

// Bits of psDeviceFlags read by the system.
enum : u32 {
    rsFullscreen = 0x1,    // full-screen mode
    rsClearBB = 0x2,       // Clear also clears the back buffer
    rsVSync = 0x4,         // wait for vertical sync
    rsWireframe = 0x8,     // wire-frame fill mode
    rsStatistic = 0x20,    // statistics on screen; also switches statistics gathering on
    rsRefresh60hz = 0x80,  // full screen asks for the adapter's default refresh rate
    rsConstantFPS = 0x100, // every frame lasts exactly 20 ms
    mtUpdateAll = 0x800,   // the object list updates every object every frame
    mtSound = 0x4000,      // the sound update runs on the secondary thread
    rsCameraPos = 0x40000, // camera position on screen
    rsR2 = 0x80000,        // the second renderer module
};

class CRenderDevice
{
public:
    u32 m_windowStyle;
    RECT m_windowBounds;
    RECT m_windowClient;
    u32 m_mmTimeOffset;          // added to the continual timer to give multimedia-timer time
    CTimer_paused m_frameTimer;  // the last frame; restarted every frame
    CTimer_paused m_globalTimer; // game time, stops while paused
    CTimer m_continualTimer;     // never stops
    HWND m_hWnd;

    u32 m_frame; // the per-frame stamp of all subsystems
    u32 m_precacheFrame;
    u32 m_precacheTotal;
    u32 m_width, m_height;
    float m_halfWidth, m_halfHeight;
    BOOL m_isReady;  // the Direct3D device exists and may be used
    BOOL m_isActive; // the window is active and not minimised
    ref_shader m_wireShader;
    ref_shader m_selectionShader;
    BOOL m_nearer;

    CallbackRegistry<pureRender> seq_render;
    CallbackRegistry<pureAppActivate> seq_app_activate;
    CallbackRegistry<pureAppDeactivate> seq_app_deactivate;
    CallbackRegistry<pureAppStart> seq_app_start;
    CallbackRegistry<pureAppEnd> seq_app_end;
    CallbackRegistry<pureFrame> seq_frame;
    CallbackRegistry<pureFrame> seq_frame_mt; // run by the secondary thread
    CallbackRegistry<pureDeviceReset> seq_device_reset;
    // Tasks for the secondary thread, run once and dropped every frame; the modules append directly.
    zk_vector<fastdelegate::FastDelegate0<void>> seq_parallel;

    CResourceManager* m_resources;
    CStats* Statistic;
    CGammaControl m_gamma;

    float m_timeDelta; // seconds of the last frame, smoothed and capped
    float m_timeGlobal;
    u32 m_timeDeltaMs;
    u32 m_timeGlobalMs;
    u32 m_timeContinualMs;

    Fvector3 m_cameraPosition;
    Fvector3 m_cameraDirection;
    Fvector3 m_cameraTop;
    Fvector3 m_cameraRight;
    Fmatrix m_view;
    Fmatrix m_projection;
    Fmatrix m_fullTransform;    // view, then projection: what points are transformed by
    Fmatrix m_fullTransformInv;
    float m_fov; // degrees
    float m_aspect;

    zkCriticalSection m_csSecondaryWork; // held by the primary thread except while it renders
    zkCriticalSection m_csRenderPhase;   // held by the primary thread while it renders
    std::atomic<u32> m_mtExitRequest;    // exit request to the secondary thread

    // The white light of the precaching frames.
    static ref_light m_precacheLight;

    CRenderDevice();
    ~CRenderDevice();

    // Timers, the game window and the forcing switches of the command line.
    void Initialize();
    // The frame loop; returns after the quit message.
    void Run();
    // Advances the frame and the frame times and runs seq_frame.
    void FrameMove();

    // Creates everything device-bound; nothing when the device is ready already.
    void Create();
    // Destroys it and empties every registry; nothing when the device is not ready.
    void Destroy();
    // Resets the Direct3D device to the current video settings; true asks for 20 precaching frames.
    void Reset(bool precache = false);

    // TRUE when a frame may be drawn (the device is there and not lost).
    BOOL Begin();
    // Finishes the frame (precaching, overdraw display) and presents it.
    void End();
    // Clears depth, and stencil and back buffer as the caps and flags say.
    void Clear();
    // Starts precaching: that many frames are drawn under the loading screen.
    void PreCache(u32 frames);
    // Logs the named device flags and their state.
    void DumpFlags();
    // Counts overdraw in the stencil buffer from now on.
    void overdrawBegin();
    // Shows the counted overdraw as grey levels.
    void overdrawEnd();

    // Pauses or resumes game time and sounds; nothing in batch-benchmark mode. The reason is not used.
    void Pause(BOOL on, BOOL timer, BOOL sound, LPCSTR reason);
    // True while the pause manager is paused.
    BOOL Paused() const;
    // Activation of the game window (wParam and lParam of the activation message).
    void OnWM_Activate(WPARAM wParam, LPARAM lParam);

    // Elapsed milliseconds of the game timer.
    u32 TimerAsync() const { return m_globalTimer.GetElapsed_ms(); }
    // Elapsed milliseconds of the continual timer in multimedia-timer time.
    u32 TimerAsync_MMT() const { return m_continualTimer.GetElapsed_ms() + m_mmTimeOffset; }
    // The game timer.
    const CTimer_paused* GetTimerGlobal() const { return &m_globalTimer; }
    // Sets the rate of time of the frame and game timers.
    void time_factor(float factor);
    // The rate of time of the frame timer.
    float time_factor() const;

    // Removes the first task equal to the delegate, keeping the order of the others.
    void remove_from_seq_parallel(const fastdelegate::FastDelegate0<void>& delegate);
    // Moves the projection a little nearer (or back) and hands it to the transform cache.
    void SetNearer(BOOL on);

private:
    void setupStates();
    void createDeviceObjects(LPCSTR shaderLibrary);
    void destroyDeviceObjects(BOOL keep);
    void runSecondaryWork();
    static void secondaryThread(CRenderDevice* self);
    // Ends the secondary thread; the primary holds the work lock (and the render-phase lock when told).
    void stopSecondary(bool inRenderPhase);
    // The frame loop of Run, until the quit message; tells whether it is inside the render phase.
    void runLoop(bool& inRenderPhase);

    std::thread m_secondary;
};

extern CRenderDevice Device;
// Device flag word, default 0x1C641.
extern Flags32 psDeviceFlags;
// Loading steps; while the list is not empty no frame is simulated.
extern zk_list<fastdelegate::FastDelegate0<bool>> g_loading_events;
// m_frame when the secondary thread last started its work (initially 0x12345678).
extern std::atomic<u32> g_secondaryFrameStamp;
// 0 until the first frame registry run of a Run.
extern u32 g_firstFrameDone;
// True from a successful Begin until End.
extern BOOL g_bRendering;
// Set when a pause begins; read by the game module.
extern BOOL bShowPauseString;
// What the sound manager's emitter pause returned last.
extern int g_pausedSoundEmitters;
// Set by a reset while the persistent game object exists; the sky re-creates its resources and clears it.
extern BOOL g_bSkyRecreate;
