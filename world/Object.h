// The base of every object of a level.
//
// Placeholder until the object base is built: only what the object pool calls
// (made by the game module's factory, loaded from its section, deleted through
// its virtual destructor).
#pragma once
#include "kernel/DLL_Pure.h"
#include "platform/core/zkTypes.h"

class CObject : public DLL_Pure
{
public:
    CObject() = default;
    ~CObject() override;
    // Reads the object's parameters from its section of the system settings.
    virtual void Load(LPCSTR section);
};
