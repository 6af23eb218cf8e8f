// The objects of the running level.
//
// Placeholder until the object list is built: only the registry of handlers
// told of destroyed objects, which the relcase mix-in registers with.
#pragma once
#include "core/FastDelegate.h"
#include "core/zk_containers.h"

class CObject;

class CObjectList
{
public:
    typedef fastdelegate::FastDelegate1<CObject*> RELCASE_CALLBACK;
    struct SRelcasePair
    {
        int* m_ID;
        RELCASE_CALLBACK m_Callback;
    };
    zk_vector<SRelcasePair> m_relcaseCallbacks;

    // Stores the entry's index into *slot and appends the handler.
    void relcase_register(RELCASE_CALLBACK handler, int* slot);
    // Moves the last entry into the slot's place (telling its owner the new index) and drops the last.
    void relcase_unregister(int* slot);
};
