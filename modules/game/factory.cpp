// The game module's object factory. Each class code the module builds has one
// maker in the table below; a code without a maker gets null, and the engine
// decides what that means. Objects are made and destroyed here, with this
// module's allocator calls, so that the engine never frees what it did not make.
#include "kernel/DLL_Pure.h"
#include "modules/game/GamePersistent.h"
#include "modules/game/Level.h"

namespace {
struct FactoryEntry
{
    ClassCode code;
    DLL_Pure* (*make)();
};

// A plain object of the base class: what a caller gets for the base's own code.
DLL_Pure* MakePure()
{
    return new DLL_Pure();
}

const FactoryEntry kFactory[] = {
    {ClassCodeOf("DLL_PURE"), MakePure},
    {G_PERSIS, MakeGamePersistent},
    {HUD_MNGR, MakeGameHUD},
    {G_LEVEL, MakeLevel},
};
} // namespace

// A new object for the class code, constructed through _construct; null for an unknown code.
extern "C" __attribute__((visibility("default"))) DLL_Pure* zkFactory_Create(ClassCode code)
{
    for (const FactoryEntry& entry : kFactory) {
        if (entry.code != code) continue;
        DLL_Pure* object = entry.make();
        object->cls_code = code;
        return object->_construct();
    }
    return nullptr;
}

// Destroys an object made by zkFactory_Create; null is ignored.
extern "C" __attribute__((visibility("default"))) void zkFactory_Destroy(DLL_Pure* object)
{
    delete object;
}
