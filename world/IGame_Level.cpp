// The running level's base. Placeholder: the global only.
#include "world/IGame_Level.h"

IGame_Level* g_pGameLevel = nullptr;
