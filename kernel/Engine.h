// The kernel's root object. `Engine` lives for the whole process and carries
// the module loader, the named events and the update scheduler that the rest
// of the kernel and the sibling modules reach through it. Its own job is the
// CPU-pipeline module: Initialize loads it and lets it fill `PSGP`, Destroy
// takes everything down again, modules first and that module last.
#pragma once
#include "kernel/EngineAPI.h"
#include "kernel/EventAPI.h"
#include "kernel/PSGP.h"
#include "kernel/zkSheduler.h"
#include "platform/win32/win32_types.h"

class CEngine
{
public:
    HMODULE hPSGP;          // the CPU-pipeline module; null when not loaded
    CEngineAPI m_engineAPI; // renderer and game modules, the game factory
    CEventAPI m_events;     // named events
    CSheduler m_scheduler;  // update scheduler

    CEngine();
    ~CEngine();

    // Loads the CPU-pipeline module, binds `PSGP` and readies the scheduler.
    void Initialize();
    // Destroys the scheduler and the modules, then frees the CPU-pipeline module and zeroes `PSGP`.
    void Destroy();
};

extern CEngine Engine;
