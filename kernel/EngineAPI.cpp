/*
 * Loads and frees the modules that supply the renderer, the game objects and the optional
 * profiler, and stands between callers and the game module's object factory. Initialize settles
 * the renderer first, then binds the factory, then the profiler. A request through pCreate passes
 * through CheckedCreate, which forwards it to the module's own entry, kept in a file-level slot.
 * Destroy clears that slot with the factory pointers before it turns to the event registry and the
 * collision helper.
 */
#include "kernel/EngineAPI.h"

#include <cstring>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/zkCore.h"
#include "platform/win32/win32_module.h"
#include "world/zkZKC.h"

namespace {
// The loader's assertions report the source name and line numbers that its reports
// have always carried, so that reports from different builds and machines read the same.
#define ENGINEAPI_ASSERT(expr, line)                                                                                   \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        if (!zk_ignore_always && !(expr)) Debug.fail(#expr, "EngineAPI", line, __PRETTY_FUNCTION__, zk_ignore_always);    \
    } while (0)
// The flag is static inside each expansion, so ignoring one assertion leaves the others active.
// Once it is set the expression is no longer evaluated, so it must not do work the code depends
// on.
#define ENGINEAPI_ASSERT2(expr, desc, line)                                                                            \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        if (!zk_ignore_always && !(expr))                                                                              \
            Debug.fail(#expr, desc, nullptr, "EngineAPI", line, __PRETTY_FUNCTION__, zk_ignore_always);                   \
    } while (0)

void EmptyProfilerCall() {}

// The game module's own entry; pCreate points at CheckedCreate, which calls it.
// There is one game module at a time, so one slot serves.
Factory_Create s_moduleCreate = nullptr;

// A plain function pointer carries no state, so the module's entry is read from s_moduleCreate. An
// empty slot, before Initialize or after Destroy, ends in the same fatal error as a null object.
DLL_Pure* CheckedCreate(ClassCode code)
{
    DLL_Pure* object = s_moduleCreate ? s_moduleCreate(code) : nullptr;
    if (!object) {
        char name[9];
        ClassCodeToText(code, name);
        FATAL("Game DLL created no object for class code '%s' (0x%016llx)", name,
              static_cast<unsigned long long>(code));
    }
    return object;
}
} // namespace

CEngineAPI::CEngineAPI()
    : hGame(nullptr), hRender(nullptr), hTuner(nullptr), pCreate(nullptr), pDestroy(nullptr), tune_active(false),
      tune_pause(EmptyProfilerCall), tune_resume(EmptyProfilerCall)
{
}

CEngineAPI::~CEngineAPI() {}

void CEngineAPI::Initialize()
{
    // A renderer module sets Render while it loads: nothing is looked up in it.
    if (psDeviceFlags.Test(rsR2)) {
        constexpr LPCSTR r2_name = "zkRender_R2.dll";
        Log("Loading DLL:", r2_name);
        hRender = LoadLibrary(r2_name);
        if (!hRender) Log("...Failed - incompatible hardware.");
    }
    // Reached both when rsR2 was not asked for and when its module failed to load. Clearing the
    // flag matters in the second case: selectDepthStencil in the hardware layer also reads rsR2.
    if (!hRender) {
        psDeviceFlags.Set(rsR2, FALSE);
        psRendererIndex = 0;
        constexpr LPCSTR r1_name = "zkRender_R1.dll";
        Log("Loading DLL:", r1_name);
        hRender = LoadLibrary(r1_name);
        ENGINEAPI_ASSERT(hRender, 58);
    }

    {
        constexpr LPCSTR g_name = "zkGame.dll";
        Log("Loading DLL:", g_name);
        hGame = LoadLibrary(g_name);
        ENGINEAPI_ASSERT2(hGame, "Game DLL raised exception during loading or there is no game DLL at all", 67);
        pCreate = reinterpret_cast<Factory_Create>(GetProcAddress(hGame, "zkFactory_Create"));
        ENGINEAPI_ASSERT(pCreate, 68);
        // The module's address is checked and saved before the wrapper replaces it; the assertion
        // would prove nothing about the module if it tested CheckedCreate.
        s_moduleCreate = pCreate;
        pCreate = CheckedCreate;
        pDestroy = reinterpret_cast<Factory_Destroy>(GetProcAddress(hGame, "zkFactory_Destroy"));
        ENGINEAPI_ASSERT(pDestroy, 69);
    }

    tune_active = false;
    if (strstr(Core.Params, "-tune")) {
        constexpr LPCSTR t_name = "vTuneAPI.dll";
        Log("Loading DLL:", t_name);
        hTuner = LoadLibrary(t_name);
        ENGINEAPI_ASSERT2(hTuner, "Intel vTune is not installed", 80);
        tune_active = true;
        tune_pause = reinterpret_cast<VTPause>(GetProcAddress(hTuner, "VTPause"));
        ENGINEAPI_ASSERT(tune_pause, 82);
        tune_resume = reinterpret_cast<VTResume>(GetProcAddress(hTuner, "VTResume"));
        ENGINEAPI_ASSERT(tune_resume, 83);
    }
}

void CEngineAPI::Destroy()
{
    if (hGame) FreeLibrary(hGame);
    hGame = nullptr;
    if (hRender) FreeLibrary(hRender);
    hRender = nullptr;
    pCreate = nullptr;
    pDestroy = nullptr;
    s_moduleCreate = nullptr;
    Engine.m_events._destroy();
    ZKC.r_clear();
}
