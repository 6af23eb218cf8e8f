// Creation and destruction of everything device-bound, and the default states.
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "kernel/Stats.h"
#include "render/D3DUtils.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"

#include <cstring>

// Empties a registry without calling or deleting the registered objects. The loop ends only
// because Remove takes out the object of entry 0; if it left that entry in place, this would spin
// forever.
template <class T> static void emptyRegistry(CallbackRegistry<T>& r)
{
    // Removing each object drops all of its entries; the last removal releases the storage.
    while (!r.empty())
        r.Remove(static_cast<T*>(r[0].Object));
}

// Shared by creation and Reset, because a Direct3D reset loses these states. It needs a live
// HW.pDevice, and it also puts the camera at the origin looking along +Z, so earlier camera values
// do not survive a reset.
void CRenderDevice::setupStates()
{
    m_view.identity();
    m_projection.identity();
    m_fullTransform.identity();
    m_cameraPosition.set(0, 0, 0);
    m_cameraDirection.set(0, 0, 1);
    m_cameraTop.set(0, 1, 0);
    m_cameraRight.set(1, 0, 0);

    // Refreshed first, since the stage count and the fog choice below come from these caps.
    HW.m_caps.Update();
    IDirect3DDevice9* dev = HW.pDevice;
    for (u32 i = 0; i < HW.m_caps.m_rasterBits.stages; ++i) {
        const float bias = -0.5f;
        DWORD biasBits;
        // The sampler call takes a DWORD holding the float's bits: -0.5f must go in as 0xBF000000,
        // which a numeric cast would not give. The negative bias picks sharper mip levels.
        std::memcpy(&biasBits, &bias, sizeof(biasBits));
        // Has no effect with the linear filters set below; it counts once a filter is switched to
        // anisotropic.
        dev->SetSamplerState(i, D3DSAMP_MAXANISOTROPY, 4);
        dev->SetSamplerState(i, D3DSAMP_MIPMAPLODBIAS, biasBits);
        dev->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
    dev->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    dev->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    dev->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    dev->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    dev->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    dev->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, FALSE);
    dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    dev->SetRenderState(D3DRS_FILLMODE, psDeviceFlags.Test(rsWireframe) ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0);
    dev->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    // One fog mode is linear and the other is switched off, so fog is computed per pixel where
    // table fog exists and per vertex elsewhere.
    if (HW.m_caps.m_tableFog) {
        dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    } else {
        dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    }
}

void CRenderDevice::createDeviceObjects(LPCSTR shaderLibrary)
{
    Memory.mem_compact();
    // Raised before the subsystems are called, so their OnDeviceCreate already sees a ready
    // device.
    m_isReady = TRUE;

    setupStates();
    RCache.OnDeviceCreate();
    if (HW.pDevice) {
        D3DGAMMARAMP ramp;
        m_gamma.GenLUT(ramp);
        HW.pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    }
    // The shader library has to reach the resource manager before the two Create calls below ask
    // it for shaders.
    m_resources->OnDeviceCreate(shaderLibrary);
    if (Render) Render->OnDeviceCreate();
    Statistic->OnDeviceCreate();
    m_wireShader = m_resources->Create("editor\\wire");
    m_selectionShader = m_resources->Create("editor\\selection");
    DUImpl.OnDeviceCreate();
    // Frame stamps kept from before a re-creation can no longer be compared with this counter.
    m_frame = 0;
}

void CRenderDevice::destroyDeviceObjects(BOOL keep)
{
    DUImpl.OnDeviceDestroy();
    // Releases the shader references while the resource manager that made them still exists;
    // Destroy deletes it right after this method.
    m_wireShader = nullptr;
    m_selectionShader = nullptr;
    m_isReady = FALSE;

    Statistic->OnDeviceDestroy();
    if (Render) Render->OnDeviceDestroy();
    m_resources->OnDeviceDestroy(keep);
    RCache.OnDeviceDestroy();
    Memory.mem_compact();
}

void CRenderDevice::Create()
{
    // Without this guard a second call would overwrite, and so leak, the statistics object and the
    // resource manager.
    if (m_isReady) return;

    Statistic = new CStats();
    Log("Starting RENDER device...");
    HW.CreateDevice(m_hWnd);
    // The size comes from the present parameters after device creation, so it is the one the
    // device really uses.
    m_width = HW.m_presentParams.BackBufferWidth;
    m_height = HW.m_presentParams.BackBufferHeight;
    m_halfWidth = float(m_width / 2);
    m_halfHeight = float(m_height / 2);
    m_fov = 90.f;
    m_aspect = 1.f;

    string_path shaderLibrary;
    FS.update_path(shaderLibrary, "$game_data$", "shaders.zk");
    // Must exist before createDeviceObjects, which uses it and Statistic without a null test.
    m_resources = new CResourceManager();
    createDeviceObjects(shaderLibrary);
    // Zeroes both precache counters, so End does no countdown and no light is created.
    PreCache(0);
}

void CRenderDevice::Destroy()
{
    if (!m_isReady) return;

    Log("Destroying Direct3D...");
    ShowCursor(TRUE);
    // Comes before both deletes because it still calls m_resources and Statistic.
    destroyDeviceObjects(FALSE);
    delete m_resources;
    m_resources = nullptr;
    HW.DestroyDevice();

    // The registered objects are not told: whoever registered them is gone or going.
    emptyRegistry(seq_render);
    emptyRegistry(seq_app_activate);
    emptyRegistry(seq_app_deactivate);
    emptyRegistry(seq_app_start);
    emptyRegistry(seq_app_end);
    emptyRegistry(seq_frame);
    emptyRegistry(seq_frame_mt);
    emptyRegistry(seq_device_reset);
    seq_parallel.clear();
    // clear() keeps the capacity; this asks for the memory back as well.
    seq_parallel.shrink_to_fit();

    delete Statistic;
    Statistic = nullptr;
}
