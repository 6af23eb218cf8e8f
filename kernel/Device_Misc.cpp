// Device reset, frame begin and end, precaching, the flag dump and the overdraw display.
#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/sound/Sound.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "world/CustomHUD.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

// Width over height above which a screen counts as wide (4:3 plus a margin).
static bool isWideScreen(u32 width, u32 height)
{
    // 1024x768 gives 1.333 and 1280x1024 gives 1.25, both not wide; 1280x720 gives 1.778, which is
    // wide.
    return float(width) / float(height) > 1.3433334f;
}

void CRenderDevice::Reset(bool precache)
{
    // The old size is saved because the members are overwritten below and the aspect check at the
    // end needs both.
    const u32 widthBefore = m_width;
    const u32 heightBefore = m_height;
    ShowCursor(TRUE);
    const u32 t0 = TimerAsync();

    // Direct3D 9 refuses a reset while default-pool resources are alive, so the resource manager
    // gets a call on either side of HW.Reset.
    m_resources->reset_begin();
    Memory.mem_compact();
    HW.Reset(m_hWnd);
    m_width = HW.m_presentParams.BackBufferWidth;
    m_height = HW.m_presentParams.BackBufferHeight;
    // The halving is done on integers, so an odd width of 1365 gives 682, not 682.5.
    m_halfWidth = float(m_width / 2);
    m_halfHeight = float(m_height / 2);
    m_resources->reset_end();

    if (g_pGamePersistent) g_bSkyRecreate = TRUE;
    // A device reset puts render and sampler states back to the Direct3D defaults, so they are set
    // again here. The call also returns the camera to the origin.
    setupStates();
    if (precache) PreCache(20);
    Msg("*** RESET [%d ms]", int(TimerAsync() - t0));
    ShowCursor(FALSE);

    // Runs after the size members and the states are renewed, so listeners work with the new
    // values.
    seq_device_reset.Process();

    // Only crossing the wide limit counts: 1024x768 to 1280x720 notifies the HUD, 1280x720 to
    // 1920x1080 does not.
    if (isWideScreen(widthBefore, heightBefore) != isWideScreen(m_width, m_height)) {
        if (g_pGameLevel && g_pGameLevel->m_hud) g_pGameLevel->m_hud->OnAspectChange();
    }
}

BOOL CRenderDevice::Begin()
{
    const HRESULT hr = HW.pDevice->TestCooperativeLevel();
    if (D3DERR_DEVICELOST == hr) {
        // Nothing can be drawn until the device can be reset.
        Sleep(33);
        return FALSE;
    }
    // The device has come back but needs a reset first. The frame then goes on, as the first of
    // the 20 precaching frames.
    if (D3DERR_DEVICENOTRESET == hr) Reset(true);

    HW.pDevice->BeginScene();
    RCache.OnFrameBegin();
    if (HW.m_caps.m_overdrawMode) overdrawBegin();
    FPU::m24r();
    g_bRendering = TRUE;
    return TRUE;
}

void CRenderDevice::End()
{
    // Draws quads itself, so it has to run before EndScene.
    if (HW.m_caps.m_overdrawMode) overdrawEnd();

    // Counts down one per presented frame. After PreCache(20) the first nineteen calls only mute
    // the sound and draw the loading screen; the twentieth also reaches 0, drops the light and
    // restores full volume.
    if (m_precacheFrame) {
        if (::Sound) ::Sound->set_master_volume(0.f);
        m_precacheFrame--;
        if (pApp) pApp->load_draw_internal();
        if (0 == m_precacheFrame) {
            m_gamma.Update();
            // Only a precache with a level made a light.
            if (m_precacheLight) {
                m_precacheLight->set_active(false);
                m_precacheLight.destroy();
            }
            if (::Sound) ::Sound->set_master_volume(1.f);
            if (pApp) pApp->destroy_loading_shaders();
            m_resources->DestroyNecessaryTextures();
            Memory.mem_compact();
            Msg("* MEMORY USAGE: %d K", int(Memory.mem_usage() / 1024));
        }
    }

    g_bRendering = FALSE;
    RCache.OnFrameEnd();
    Memory.dbg_check();
    HW.pDevice->EndScene();
    // Four nulls present the whole back buffer to the whole client area of the device window.
    HW.pDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

void CRenderDevice::Clear()
{
    DWORD flags = D3DCLEAR_ZBUFFER;
    if (psDeviceFlags.Test(rsClearBB)) flags |= D3DCLEAR_TARGET;
    // Direct3D fails the entire Clear call if stencil is requested on a depth format without it,
    // so the cap decides.
    if (HW.m_caps.m_hasStencil) flags |= D3DCLEAR_STENCIL;
    HW.pDevice->Clear(0, nullptr, flags, 0xff000000, 1.0f, 0);
}

void CRenderDevice::PreCache(u32 frames)
{
    // With the reference switch the count becomes 0, so End skips its countdown and no light is
    // made.
    if (HW.m_caps.m_forceRef) frames = 0;
    m_precacheTotal = m_precacheFrame = frames;
    // The test for an existing light keeps a second precache, started before the first has ended,
    // from creating another one.
    if (frames && !m_precacheLight && g_pGameLevel && Render) {
        m_precacheLight = Render->light_create();
        if (m_precacheLight) {
            m_precacheLight->set_type(0);
            m_precacheLight->set_position(m_cameraPosition);
            m_precacheLight->set_color(255, 255, 255);
            m_precacheLight->set_range(5);
            m_precacheLight->set_active(true);
        }
    }
}

void CRenderDevice::DumpFlags()
{
    static const zk_token flagTokens[] = {
        {"rsFullscreen", int(rsFullscreen)},
        {"rsClearBB", int(rsClearBB)},
        {"rsVSync", int(rsVSync)},
        {"rsWireframe", int(rsWireframe)},
        {nullptr, 0},
    };
    Log("- Dumping device flags");
    for (const zk_token* t = flagTokens; t->name; ++t)
        Msg("* %20s %s", t->name, psDeviceFlags.Test(u32(t->id)) ? "on" : "off");
}

void CRenderDevice::overdrawBegin()
{
    IDirect3DDevice9* dev = HW.pDevice;
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    // The comparison passes for every pixel, so only the depth test decides which operation below
    // applies.
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILREF, 0);
    dev->SetRenderState(D3DRS_STENCILMASK, 0x00000000);
    dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xffffffff);
    dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    // Saturating increment: a count stops at the stencil maximum instead of wrapping to 0 and
    // looking like an untouched pixel.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCRSAT);
    // Mode 1 counts only pixels that pass the depth test; any other nonzero mode also counts those
    // that depth rejects.
    dev->SetRenderState(D3DRS_STENCILZFAIL, 1 == HW.m_caps.m_overdrawMode ? D3DSTENCILOP_KEEP : D3DSTENCILOP_INCRSAT);
}

void CRenderDevice::overdrawEnd()
{
    IDirect3DDevice9* dev = HW.pDevice;
    // All three operations become KEEP so that drawing the display quads does not change the
    // counts they are testing.
    dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xff);

    // Only the colour is cleared: the stencil holds the counts that are shown.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000, 0.0f, 0);
    RCache.OnFrameEnd();
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);

    struct TVertex
    {
        float x, y, z, rhw;
        u32 color;
        float u, v;
    };
    // Four floats, one colour and two floats make 16 + 4 + 8 = 28 bytes, the stride given to
    // DrawPrimitiveUP.
    static_assert(sizeof(TVertex) == 28, "transformed vertex with colour and one texture pair");
    const float w = float(m_width);
    const float h = float(m_height);
    // Each pass colours the pixels whose count equals its level. Counts of 12 and more match no
    // pass and keep the red of the clear.
    for (u32 level = 0; level < 12; ++level) {
        // Level 0 is black, level 1 gives 256 / 13 = 19 and level 11 gives 2816 / 13 = 216, so the
        // greys stay below white.
        const u32 g = (level * 256) / 13;
        const u32 color = 0xff000000u | (g << 16) | (g << 8) | g;
        dev->SetRenderState(D3DRS_STENCILREF, level);
        // Pretransformed screen coordinates; bottom left, top left, bottom right, top right form a
        // two-triangle strip covering the screen, clockwise as D3DCULL_CCW requires.
        const TVertex quad[4] = {
            {0, h, 0.0001f, 0.9999f, color, 0, 0},
            {0, 0, 0.0001f, 0.9999f, color, 0, 0},
            {w, h, 0.0001f, 0.9999f, color, 0, 0},
            {w, 0, 0.0001f, 0.9999f, color, 0, 0},
        };
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
    }
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}
