// The persistent game object: start parameters, game-type transitions, the
// frame's particle queues and the application callbacks.
#include "world/IGame_Persistent.h"

#include "environment/Environment.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/Stats.h"
#include "kernel/zelk.h"
#include "platform/core/zkCore.h"
#include "render/ResourceManager.h"
#include "visual/PS_instance.h"
#include "visual/Render.h"
#include "world/CustomHUD.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

// Ties the application's start, end and frame callbacks to the environment, the prefetched
// objects, the HUD and the particle queues. A game change takes two steps: PreStart compares the
// new options with the stored ones and drops the old game's prefetched data, then Start stores the
// options, prefetches for the new type and destroys the old HUD. Each frame starts the particles
// waiting to play and deletes those waiting to be destroyed.
IGame_Persistent* g_pGamePersistent = nullptr;

namespace {
constexpr int kAppPriority = 0x22222222;
constexpr int kFramePriority = 0x33333334;

// The HUD goes back to the factory that made it.
void DestroyHUD()
{
    if (!g_hud) return;
    DLL_Pure* hud = g_hud;
    if (Engine.m_engineAPI.pDestroy) Engine.m_engineAPI.pDestroy(hud);
    g_hud = nullptr;
}
} // namespace

// --- start parameters ------------------------------------------------------------

void SStartParams::clear()
{
    for (auto& option : m_options)
        option[0] = 0;
}

// Splits at '/' and lowercases each part, so game types compare without regard to case:
// "L01/Single" gives options "l01" and "single". Null leaves every option empty, and parts beyond
// OptionCount are dropped. m_gameType is not touched.
void SStartParams::parse(LPCSTR startString)
{
    clear();
    if (!startString) return;
    int count = _GetItemCount(startString, '/');
    if (count > int(OptionCount)) count = int(OptionCount);
    for (int i = 0; i < count; ++i) {
        _GetItem(startString, i, m_options[i], '/');
        for (char* c = m_options[i]; *c; ++c)
            *c = char(std::tolower(static_cast<unsigned char>(*c)));
    }
}

// --- persistent object ---------------------------------------------------------------

IGame_Persistent::IGame_Persistent() : m_menu(nullptr), m_environment(nullptr)
{
    cls_code = 0;
    m_params.clear();
    m_params.m_gameType = 0;
    Device.seq_app_start.Add(this, kAppPriority);
    Device.seq_app_end.Add(this, kAppPriority);
    Device.seq_frame.Add(this, kFramePriority);
    Device.seq_app_activate.Add(this, kAppPriority);
    Device.seq_app_deactivate.Add(this, kAppPriority);
    // A failed allocation leaves null here, which is why the callbacks test m_environment before
    // using it.
    m_environment = new (std::nothrow) CEnvironment();
}

IGame_Persistent::~IGame_Persistent()
{
    // Leaves every list joined in the constructor, so that Device keeps no pointer to a destroyed
    // object.
    Device.seq_frame.Remove(this);
    Device.seq_app_start.Remove(this);
    Device.seq_app_end.Remove(this);
    Device.seq_app_activate.Remove(this);
    Device.seq_app_deactivate.Remove(this);
    delete m_environment;
    m_environment = nullptr;
}

void IGame_Persistent::OnAppStart()
{
    if (!g_dedicated_server && m_environment) m_environment->load();
}

void IGame_Persistent::OnAppEnd()
{
    if (m_environment) m_environment->unload();
    // Empties the object pool, whose destructor asserts that nothing is left in it.
    OnGameEnd();
    DestroyHUD();
}

// Must run before Start, while m_params still describes the old game. Without it, a change between
// two game types would reach prefetch with the old objects still in the pool and trip its assert.
void IGame_Persistent::PreStart(LPCSTR options)
{
    SStartParams next;
    next.m_gameType = m_params.m_gameType;
    next.parse(options);
    if (std::strcmp(next.game_type(), m_params.game_type()) != 0) OnGameEnd();
}

void IGame_Persistent::Start(LPCSTR options)
{
    char previous[SStartParams::OptionSize];
    // Saved first because parse overwrites the options in place. An empty new type still destroys
    // the HUD but prefetches nothing.
    std::memcpy(previous, m_params.m_options[1], sizeof(previous));
    m_params.parse(options);
    if (std::strcmp(previous, m_params.game_type()) != 0) {
        if (m_params.game_type()[0]) OnGameStart();
        DestroyHUD();
    } else {
        UpdateGameType();
    }
}

void IGame_Persistent::Disconnect()
{
    destroy_particles(true);
    if (g_hud) g_hud->OnGameDisconnect();
}

void IGame_Persistent::OnGameStart()
{
    LoadTitle("st_prefetching_objects");
    if (std::strstr(Core.Params, "-noprefetch")) return;
    CTimer timer;
    timer.Start();
    const size_t memoryBefore = Memory.mem_usage();
    Msg("Loading objects...");
    m_objectPool.prefetch();
    Msg("Loading models...");
    if (Render) Render->visuals_prefetch();
    if (Device.m_resources) Device.m_resources->DeferredUpload();
    const float ms = timer.GetElapsed_sec() * 1000.f;
    // Signed, since memory use may also have dropped; the shift by 10 turns bytes into Kb, so
    // 3145728 prints as 3072Kb.
    const s64 growth = s64(Memory.mem_usage()) - s64(memoryBefore);
    Msg("* [prefetch] time:    %d ms", int(std::floor(ms)));
    Msg("* [prefetch] memory:  %dKb", int(growth >> 10));
}

void IGame_Persistent::OnGameEnd()
{
    m_objectPool.clear();
    if (Render) Render->visuals_clear(true);
}

void IGame_Persistent::OnFrame()
{
    // A pause freezes the environment, except while m_precacheFrame is nonzero.
    if ((!g_pauseMngr.Paused() || Device.m_precacheFrame) && m_environment) m_environment->OnFrame();
    if (Device.Statistic) {
        Device.Statistic->m_particleQueueStart = u32(m_particlesToPlay.size());
        Device.Statistic->m_particleQueueActive = u32(m_particlesActive.size());
        Device.Statistic->m_particleQueueDestroy = u32(m_particlesToDestroy.size());
    }
    while (!m_particlesToPlay.empty()) {
        CPS_Instance* instance = m_particlesToPlay.back();
        m_particlesToPlay.pop_back();
        instance->PSI_Start();
    }
    while (!m_particlesToDestroy.empty()) {
        CPS_Instance* instance = m_particlesToDestroy.back();
        // A locked instance stays queued and ends the pass, so those below it wait for a later
        // frame too. With a, b, c queued and b locked, c is deleted while a and b remain.
        if (instance->Locked()) {
            Msg("--locked");
            break;
        }
        m_particlesToDestroy.pop_back();
        instance->PSI_internal_delete();
    }
}

void IGame_Persistent::destroy_particles(const bool& all)
{
    // Instances still waiting to play are only forgotten here, not deleted through this queue.
    m_particlesToPlay.clear();
    while (!m_particlesToDestroy.empty()) {
        CPS_Instance* instance = m_particlesToDestroy.back();
        m_particlesToDestroy.pop_back();
        instance->PSI_internal_delete();
    }
    if (all) {
        // Takes the first element afresh each time and ends only because deletion removes the
        // instance from m_particlesActive.
        while (!m_particlesActive.empty())
            (*m_particlesActive.begin())->PSI_internal_delete();
        return;
    }
    // Walks a copy, because deleting an instance changes m_particlesActive and could invalidate an
    // iterator into it.
    zk_vector<CPS_Instance*> living(m_particlesActive.begin(), m_particlesActive.end());
    for (CPS_Instance* instance : living)
        if (instance->destroy_on_game_load()) instance->PSI_internal_delete();
}
