// The running level's base: each operation does the least its contract allows
// until the level framework is built.
#include "world/IGame_Level.h"

IGame_Level* g_pGameLevel = nullptr;

IGame_Level::IGame_Level()
    : m_currentEntity(nullptr), m_viewEntity(nullptr), m_ambientNextTime(0), m_ambientEnabled(FALSE),
      m_cameras(nullptr), m_ready(FALSE), m_levelIni(nullptr), m_hud(nullptr)
{
    g_pGameLevel = this;
}

IGame_Level::~IGame_Level() {}

shared_str IGame_Level::LevelName()
{
    return shared_str();
}

void IGame_Level::FillServerInfo(CServerInfo&) {}

BOOL IGame_Level::net_Begin(LPCSTR, LPCSTR)
{
    return FALSE;
}

void IGame_Level::SoundEvent_Dispatch()
{
    // The sound-event queue comes with the level framework; until then it is always empty.
}

void IGame_Level::net_Stop()
{
    m_ready = FALSE;
}

BOOL IGame_Level::Load(u32)
{
    return FALSE;
}

void IGame_Level::OnCollisionFormBuild(CDB::TRI*, u32) {}

void IGame_Level::OnRender() {}

void IGame_Level::OnFrame() {}

void IGame_Level::OnEvent(CEvent*, u64, u64) {}
