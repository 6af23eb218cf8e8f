#include "kernel/Engine.h"

#include <cstring>

#include "platform/core/zkCore.h"
#include "platform/win32/win32_module.h"

CEngine Engine;
zkDispatchTable PSGP;

// The loader's assertions report the source name and line numbers that its reports
// have always carried, so that reports from different builds and machines read the same.
#define ENGINE_ASSERT(expr, line)                                                                                      \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        if (!zk_ignore_always && !(expr)) Debug.fail(#expr, "Engine", line, __PRETTY_FUNCTION__, zk_ignore_always);    \
    } while (0)

CEngine::CEngine() : hPSGP(nullptr) {}

CEngine::~CEngine() {}

void CEngine::Initialize()
{
    hPSGP = LoadLibrary("zkCPU_Pipe.dll");
    ENGINE_ASSERT(hPSGP, 31);
    const zkBindPSGP bindCPU = reinterpret_cast<zkBindPSGP>(GetProcAddress(hPSGP, "zkBind_PSGP"));
    ENGINE_ASSERT(bindCPU, 32);
    bindCPU(&PSGP, CPU::ID.feature & CPU::ID.os_support);

    m_scheduler.Initialize();
}

void CEngine::Destroy()
{
    m_scheduler.Destroy();
    m_engineAPI.Destroy();
    if (hPSGP) {
        FreeLibrary(hPSGP);
        hPSGP = nullptr;
        std::memset(&PSGP, 0, sizeof(PSGP));
    }
}
