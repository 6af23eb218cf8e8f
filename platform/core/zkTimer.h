// Time. All engine time comes from one tick clock, CPU::QPC(), counting
// CPU::qpc_freq ticks per second (a monotonic clock by default). Tests replace
// the clock with CPU::SetClock(fn, freq) and restore it with
// CPU::SetClock(nullptr, 0); every timer below reads it, so a test steps time
// by hand. The timers measure intervals; CTimer_paused timers also stop while
// the pause manager `g_pauseMngr` is paused; CStatTimer accumulates measured
// spans over a frame for the statistics. A timer runs at a rate, its time
// factor (1 by default): the game slows or speeds its own time by it while the
// clock, and every timer left at 1, keeps real time.
#pragma once
#include "platform/core/zkTypes.h"
#include <atomic>
#include <mutex>
#include <vector>

namespace CPU {
typedef u64 (*ClockFn)();

// Processor feature bits of processor_info::feature and ::os_support.
enum : u32 {
    CPU_FEATURE_MMX = 0x0001,
    CPU_FEATURE_SSE = 0x0002,
    CPU_FEATURE_SSE2 = 0x0004,
    CPU_FEATURE_3DNOW = 0x0008,
    CPU_FEATURE_SSE3 = 0x0010,
    CPU_FEATURE_SSSE3 = 0x0020,
    CPU_FEATURE_SSE41 = 0x0040,
    CPU_FEATURE_SSE42 = 0x0080,
};

// What cpuid says about the processor.
struct processor_info
{
    char vendor[16];     // "GenuineIntel", "AuthenticAMD", ...
    char model_name[64]; // brand string, blanks trimmed
    u32 family;
    u32 model;
    u32 stepping;
    u32 feature;    // CPU_FEATURE_* the processor has
    u32 os_support; // CPU_FEATURE_* the operating system lets programs use
    u32 n_threads;  // logical processors online
};

extern ZKCORE_API processor_info ID;
// Ticks per second of the current clock.
extern ZKCORE_API u64 qpc_freq;
// Number of QPC() reads since the statistics last reset it.
extern ZKCORE_API std::atomic<u32> qpc_counter;
// The current tick count.
ZKCORE_API u64 QPC();
// Replaces the clock (fn ticks at freq per second); null restores the system clock.
ZKCORE_API void SetClock(ClockFn fn, u64 freq);
// Fills ID (the core calls it once at start).
ZKCORE_API void Detect();
} // namespace CPU

namespace FPU {
// Sets 24-bit float precision; x86_64 computes floats in SSE registers, which
// have no precision control, so this has no effect here.
ZKCORE_API void m24r();
} // namespace FPU

// Measures the time since Start().
class ZKCORE_API CTimerBase
{
public:
    // Starts measuring from now (a paused timer restarts at zero and stays paused).
    void Start();
    // Ticks since Start, pauses excluded.
    u64 GetElapsed_ticks() const;
    // Milliseconds since Start, whole.
    u32 GetElapsed_ms() const;
    // Seconds since Start.
    float GetElapsed_sec() const;
    // Sets the rate of this timer's time (elapsed time per clock time) from now on; the
    // time elapsed so far is kept. A negative or non-finite factor is ignored (0 stops time).
    void time_factor(float factor);
    // The rate of this timer's time.
    float time_factor() const { return m_factor; }

protected:
    // Clock ticks since m_start, pauses excluded, before the rate is applied.
    u64 clockTicks() const;

    u64 m_start = 0;
    u64 m_pauseStart = 0;
    u64 m_pauseAccum = 0;
    u64 m_scaledBase = 0; // elapsed ticks at the last change of rate (rated)
    float m_factor = 1.f;
    bool m_paused = false;
};

class ZKCORE_API CTimer : public CTimerBase
{
};

// A timer that the pause manager can stop: registered for its lifetime.
class ZKCORE_API CTimer_paused : public CTimerBase
{
public:
    CTimer_paused();
    ~CTimer_paused();
    CTimer_paused(const CTimer_paused&) = delete;
    CTimer_paused& operator=(const CTimer_paused&) = delete;
    // Stops (TRUE) or resumes (FALSE) the timer; repeated calls change nothing.
    void Pause(BOOL b);
    // True while paused.
    BOOL Paused() const { return m_paused; }
};

// Pauses every CTimer_paused at once.
class ZKCORE_API CPauseManager
{
public:
    // Pauses (TRUE) or resumes (FALSE) every registered timer.
    void Pause(BOOL b);
    // True while paused.
    BOOL Paused() const { return m_paused.load(std::memory_order_relaxed); }
    void Register(CTimer_paused* t);
    void UnRegister(CTimer_paused* t);

private:
    std::mutex m_lock;
    std::vector<CTimer_paused*> m_timers;
    std::atomic<BOOL> m_paused{FALSE};
};

extern ZKCORE_API CPauseManager g_pauseMngr;
// Set by the device each frame; measured code runs its CStatTimer only while set.
// Atomic: the primary thread writes it while the secondary thread reads it.
extern ZKCORE_API std::atomic<BOOL> g_bEnableStatGather;

// Accumulates measured spans over one frame.
class ZKCORE_API CStatTimer
{
public:
    CTimer T;
    u64 accum = 0;    // ticks measured this frame
    float result = 0; // smoothed milliseconds per frame
    u32 count = 0;    // spans measured this frame

    // Opens the frame: clears the accumulator and the count.
    void FrameStart();
    // Closes the frame: folds the accumulated time into result.
    void FrameEnd();
    // Starts one span.
    void Begin()
    {
        ++count;
        T.Start();
    }
    // Ends the span and adds it to the accumulator.
    void End() { accum += T.GetElapsed_ticks(); }
    // Accumulated ticks this frame.
    u64 GetElapsed_ticks() const { return accum; }
    // Accumulated milliseconds this frame.
    float GetElapsed_ms() const;
    // Accumulated seconds this frame.
    float GetElapsed_sec() const;
};
