// A mix-in that tells its owner when the level destroys an object, so that
// the owner drops every pointer to it at once.
//
// Construction registers a handler of the owner with the level's object list,
// which keeps the registration's index in m_relcaseId (and rewrites it when
// entries move); destruction unregisters it while the level still exists.
// A registration belongs to one owner, so the mix-in cannot be copied: a copy
// would unregister the same entry a second time.
#pragma once
#include "platform/core/zkDebug.h"
#include "world/IGame_Level.h"

class CObject;

class pure_relcase
{
public:
    // Registers owner->handler with the level's object list; asserts that a level exists.
    template <class Owner> pure_relcase(Owner* owner, void (Owner::*handler)(CObject*)) : m_relcaseId(-1)
    {
        R_ASSERT(g_pGameLevel);
        if (!g_pGameLevel) return;
        g_pGameLevel->m_objects.relcase_register(CObjectList::RELCASE_CALLBACK(owner, handler), &m_relcaseId);
    }
    pure_relcase(const pure_relcase&) = delete;
    pure_relcase& operator=(const pure_relcase&) = delete;
    // Unregisters while a level still exists.
    virtual ~pure_relcase();

    int m_relcaseId; // index of the registration; -1 when none was made
};
