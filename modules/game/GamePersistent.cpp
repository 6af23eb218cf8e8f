// The game module's persistent object and HUD.
#include "modules/game/GamePersistent.h"

#include <cstring>

// Runs the base's start first, since the game type's name is read from the start parameters, then
// turns it into a number: "dm" and "deathmatch" both give 2.
void CGamePersistent::Start(LPCSTR options)
{
    IGame_Persistent::Start(options);
    struct Known
    {
        LPCSTR name;
        EGameType type;
    };
    static const Known known[] = {
        {"single", eGameTypeSingle}, {"deathmatch", eGameTypeDeathmatch}, {"dm", eGameTypeDeathmatch}};
    // Set before the search, so an unlisted name ends as 0.
    m_params.m_gameType = eGameTypeNone;
    for (const Known& k : known)
        if (std::strcmp(m_params.game_type(), k.name) == 0) m_params.m_gameType = k.type;
}

DLL_Pure* MakeGamePersistent()
{
    return new CGamePersistent();
}

DLL_Pure* MakeGameHUD()
{
    return new CGameHUD();
}
