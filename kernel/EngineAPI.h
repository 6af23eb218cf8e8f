// The module loader: it loads one renderer module (the second renderer when the
// device flags ask for it and it loads, else the first), the game module with
// its object factory, and, with "-tune" on the command line, the profiler
// module. The renderer module needs no entry point: loading it is enough,
// because it sets `Render` itself. Modules go in the reverse order: the game
// module first, then the renderer.
//
// The factory is reached through pCreate and pDestroy. pCreate never answers
// null: a game module that makes no object for a class code is a fatal error
// naming that code, at the call, instead of a crash wherever the object is
// first used.
#pragma once
#include "kernel/DLL_Pure.h"
#include "platform/win32/win32_types.h"

// The game module's "zkFactory_Create": a new object for a class code, or null.
typedef DLL_Pure* (*Factory_Create)(ClassCode code);
// The game module's "zkFactory_Destroy": destroys an object made by the factory.
typedef void (*Factory_Destroy)(DLL_Pure* object);
// The profiler module's pause and resume.
typedef void (*VTPause)();
typedef void (*VTResume)();

class CEngineAPI
{
public:
    HMODULE hGame;            // the game module
    HMODULE hRender;          // the renderer module loaded
    HMODULE hTuner;           // the profiler module, with "-tune"
    Factory_Create pCreate;   // makes an object by class code; a null answer is fatal
    Factory_Destroy pDestroy; // destroys it; callers null their own pointer afterwards
    bool tune_active;         // profiler module loaded
    VTPause tune_pause;       // profiler pause; does nothing until bound
    VTResume tune_resume;     // profiler resume; does nothing until bound

    CEngineAPI();
    ~CEngineAPI();

    // Loads the renderer module, the game module with its factory and, with "-tune", the profiler.
    void Initialize();
    // Frees the game module and then the renderer, forgets the factory, dumps the events
    // and empties the collision helper's results. The profiler module stays loaded.
    void Destroy();
};
