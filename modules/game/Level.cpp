// The game module's level.
#include "modules/game/Level.h"

#include <cstring>

#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "kernel/zelk.h"
#include "platform/core/zkCore.h"
#include "platform/dinput/dinput.h"

BOOL CLevel::net_Begin(LPCSTR serverOptions, LPCSTR clientOptions)
{
    Msg("* Starting level: server [%s], client [%s]", serverOptions ? serverOptions : "",
        clientOptions ? clientOptions : "");
    // The level's name is the first '/'-item of the server options ("sample/single").
    char name[64] = "";
    if (serverOptions) {
        const size_t length = std::strcspn(serverOptions, "/");
        if (length < sizeof(name)) {
            std::memcpy(name, serverOptions, length);
            name[length] = 0;
        } else {
            Msg("! level name too long (at most %d characters)", int(sizeof(name) - 1));
        }
    }
    m_name = name;
    if (!pApp) return FALSE;
    pApp->LoadTitleInt("Opening the level");
    const int id = pApp->Level_ID(name);
    if (id >= 0)
        pApp->Level_Set(u32(id));
    else
        Msg("* Level [%s] is not a complete level folder: started without level data", name);
    StopShowing(); // a second start never registers the level twice
    if (pGameIni) m_scene.Load(*pGameIni, "sample_scene");
    Device.seq_frame.Add(this, REG_PRIORITY_NORMAL);
    Device.seq_render.Add(this, REG_PRIORITY_NORMAL);
    m_showing = true;
    pApp->LoadTitleInt("Level started");
    // From the first frame on, the player's keys come to the level.
    m_counter.level = this;
    m_counter.frames = 0;
    Device.seq_frame.Add(&m_counter, REG_PRIORITY_LOW);
    m_counting = true;
    return TRUE;
}

void CLevel::CaptureInput()
{
    if (g_dedicated_server || !pInput) return;
    ReleaseInput(); // a second start never stacks the level twice
    pInput->iCapture(this);
}

void CLevel::ReleaseInput()
{
    if (pInput) pInput->iRelease(this);
}

void CLevel::IR_OnKeyboardPress(int key)
{
    if (key == DIK_GRAVE && Console) Console->Show();
}

void CLevel::StopCounting()
{
    if (!m_counting) return;
    Device.seq_frame.Remove(&m_counter);
    m_counting = false;
}

void CLevel::StopShowing()
{
    if (!m_showing) return;
    Device.seq_frame.Remove(this);
    Device.seq_render.Remove(this);
    m_showing = false;
    m_scene.Unload();
}

void CLevel::OnFrame()
{
    m_scene.OnFrame();
}

void CLevel::OnRender()
{
    if (g_dedicated_server) return;
    m_scene.OnRender();
}

void CLevel::net_Stop()
{
    StopCounting();
    StopShowing();
    Msg("* Level [%s] stopped after %u frames", m_name.c_str() ? m_name.c_str() : "", m_counter.frames);
    ReleaseInput();
    IGame_Level::net_Stop();
}

CLevel::~CLevel()
{
    StopCounting();
    StopShowing();
    // The input object must not keep a receiver that is gone.
    ReleaseInput();
}

shared_str CLevel::LevelName()
{
    return m_name;
}

DLL_Pure* MakeLevel()
{
    return new CLevel();
}
