// Placeholder of the object list: the relcase registry only.
#include "world/ObjectList.h"

void CObjectList::relcase_register(RELCASE_CALLBACK handler, int* slot)
{
    *slot = int(m_relcaseCallbacks.size());
    // The pointer is kept, so the int must stay in place until unregistered: later removals write
    // through it.
    m_relcaseCallbacks.push_back(SRelcasePair{slot, handler});
}

void CObjectList::relcase_unregister(int* slot)
{
    const int index = *slot;
    if (index < 0 || size_t(index) >= m_relcaseCallbacks.size()) return;
    SRelcasePair& last = m_relcaseCallbacks.back();
    // Removing index 0 of three moves entry 2 there; removing the last entry just copies it onto
    // itself.
    m_relcaseCallbacks[size_t(index)] = last;
    *m_relcaseCallbacks[size_t(index)].m_ID = index;
    m_relcaseCallbacks.pop_back();
}
