// The relcase mix-in: unregistration.
#include "world/pure_relcase.h"

pure_relcase::~pure_relcase()
{
    if (g_pGameLevel && m_relcaseId >= 0) g_pGameLevel->m_objects.relcase_unregister(&m_relcaseId);
}
