// The HUD base: its global follows its life.
#include "world/CustomHUD.h"

CCustomHUD* g_hud = nullptr;

CCustomHUD::CCustomHUD()
{
    g_hud = this;
}

CCustomHUD::~CCustomHUD()
{
    g_hud = nullptr;
}
