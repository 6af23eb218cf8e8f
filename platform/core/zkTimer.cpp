// The one clock, processor detection and the timers.
#include "platform/core/zkTimer.h"
#include <algorithm>
#include <cmath>
#include <cpuid.h>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace CPU {
processor_info ID = {};
namespace {
// Detected when the library loads, so that ID is filled before any caller reads it.
const bool s_detected = (Detect(), true);
} // namespace
u64 qpc_freq = 1000000000ull;
std::atomic<u32> qpc_counter{0};

namespace {
std::atomic<ClockFn> s_clock{nullptr};

u64 system_clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
}
} // namespace

u64 QPC()
{
    qpc_counter.fetch_add(1, std::memory_order_relaxed);
    const ClockFn fn = s_clock.load(std::memory_order_acquire);
    return fn ? fn() : system_clock_ns();
}

void SetClock(ClockFn fn, u64 freq)
{
    qpc_freq = (fn && freq) ? freq : 1000000000ull;
    s_clock.store(fn, std::memory_order_release);
}

void Detect()
{
    processor_info info = {};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        std::memcpy(info.vendor + 0, &b, 4);
        std::memcpy(info.vendor + 4, &d, 4);
        std::memcpy(info.vendor + 8, &c, 4);
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        info.stepping = a & 0xF;
        info.model = (a >> 4) & 0xF;
        info.family = (a >> 8) & 0xF;
        if (info.family == 0xF) info.family += (a >> 20) & 0xFF;
        if (info.family >= 6) info.model += ((a >> 16) & 0xF) << 4;
        if (d & (1u << 23)) info.feature |= CPU_FEATURE_MMX;
        if (d & (1u << 25)) info.feature |= CPU_FEATURE_SSE;
        if (d & (1u << 26)) info.feature |= CPU_FEATURE_SSE2;
        if (c & (1u << 0)) info.feature |= CPU_FEATURE_SSE3;
        if (c & (1u << 9)) info.feature |= CPU_FEATURE_SSSE3;
        if (c & (1u << 19)) info.feature |= CPU_FEATURE_SSE41;
        if (c & (1u << 20)) info.feature |= CPU_FEATURE_SSE42;
    }
    unsigned top = __get_cpuid_max(0x80000000u, nullptr);
    if (top >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d) && (d & (1u << 31)))
        info.feature |= CPU_FEATURE_3DNOW;
    if (top >= 0x80000004u) {
        unsigned regs[12];
        for (unsigned i = 0; i < 3; ++i)
            __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
        char brand[49] = {};
        std::memcpy(brand, regs, 48);
        LPCSTR p = brand;
        while (*p == ' ')
            ++p;
        std::strncpy(info.model_name, p, sizeof(info.model_name) - 1);
        for (size_t n = std::strlen(info.model_name); n && info.model_name[n - 1] == ' ';)
            info.model_name[--n] = 0;
    }
    // Linux saves the SSE and MMX state of every thread: all present features are usable.
    info.os_support = info.feature;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    info.n_threads = n > 0 ? u32(n) : 1;
    ID = info;
}
} // namespace CPU

namespace FPU {
// x86_64 computes floats in SSE registers, which have no precision control: nothing to set.
void m24r() {}
} // namespace FPU

void CTimerBase::Start()
{
    m_start = CPU::QPC();
    m_pauseAccum = 0;
    m_scaledBase = 0;
    if (m_paused) m_pauseStart = m_start;
}

u64 CTimerBase::clockTicks() const
{
    const u64 now = m_paused ? m_pauseStart : CPU::QPC();
    const u64 span = now - m_start;
    return span > m_pauseAccum ? span - m_pauseAccum : 0;
}

u64 CTimerBase::GetElapsed_ticks() const
{
    const u64 ticks = clockTicks();
    // At the usual rate of 1 no float rounding may creep into exact tick counts.
    if (m_factor == 1.f) return m_scaledBase + ticks;
    return m_scaledBase + u64(double(ticks) * double(m_factor));
}

void CTimerBase::time_factor(float factor)
{
    if (!(factor >= 0.f) || !std::isfinite(factor) || factor == m_factor) return;
    // Restart the span at the current time so that the time elapsed at the old rate stays as it was.
    m_scaledBase = GetElapsed_ticks();
    m_start = m_paused ? m_pauseStart : CPU::QPC();
    m_pauseAccum = 0;
    m_factor = factor;
}

u32 CTimerBase::GetElapsed_ms() const
{
    const u64 t = GetElapsed_ticks(), f = CPU::qpc_freq;
    return u32((t / f) * 1000 + (t % f) * 1000 / f);
}

float CTimerBase::GetElapsed_sec() const
{
    return float(double(GetElapsed_ticks()) / double(CPU::qpc_freq));
}

constinit CPauseManager g_pauseMngr;
std::atomic<BOOL> g_bEnableStatGather{FALSE};

CTimer_paused::CTimer_paused()
{
    g_pauseMngr.Register(this);
}

CTimer_paused::~CTimer_paused()
{
    g_pauseMngr.UnRegister(this);
}

void CTimer_paused::Pause(BOOL b)
{
    if (b && !m_paused) {
        m_pauseStart = CPU::QPC();
        m_paused = true;
    } else if (!b && m_paused) {
        m_pauseAccum += CPU::QPC() - m_pauseStart;
        m_paused = false;
    }
}

void CPauseManager::Pause(BOOL b)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const BOOL on = b ? TRUE : FALSE;
    if (m_paused.load() == on) return;
    m_paused.store(on);
    for (CTimer_paused* t : m_timers)
        t->Pause(on);
}

void CPauseManager::Register(CTimer_paused* t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timers.push_back(t);
    // A timer made during a pause starts paused, like every other.
    if (m_paused.load()) t->Pause(TRUE);
}

void CPauseManager::UnRegister(CTimer_paused* t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end());
}

void CStatTimer::FrameStart()
{
    accum = 0;
    count = 0;
}

void CStatTimer::FrameEnd()
{
    // Smoothed, but a peak shows at once.
    const float ms = GetElapsed_ms();
    result = 0.97f * result + 0.03f * ms;
    if (ms > result) result = ms;
}

float CStatTimer::GetElapsed_ms() const
{
    return float(double(accum) * 1000.0 / double(CPU::qpc_freq));
}

float CStatTimer::GetElapsed_sec() const
{
    return float(double(accum) / double(CPU::qpc_freq));
}
