// The few device capabilities the engine asks for, condensed from the
// Direct3D caps of the created device, plus the command line's forcing
// switches. Update runs at every set-up of the default states (creation and
// every reset), so the values always describe the device as it is now.
#pragma once
#include "platform/d3d9/d3d9.h"

class CHWCaps
{
public:
    u32 m_forceRef;      // "-gpu_ref": reference device
    u32 m_forceRGB;      // "-gpu_rgb": software rasteriser module
    u32 m_forceSoftware; // "-gpu_sw": software vertex processing
    u32 m_forceNonPure;  // "-gpu_nopure": never a pure device
    u32 m_overdrawMode;  // 0 off; 1 counts depth-passed pixels; other values count depth-failed ones too
    D3DFORMAT fTarget;   // back-buffer format
    D3DFORMAT m_depthFormat;
    u32 m_reserved0;

    u16 m_vsMajor, m_vsMinor;
    u16 m_vsConstants;    // at most 256
    u16 m_vsInstructions; // always 256
    struct
    {
        u32 software : 1; // no hardware transform and lighting
        u32 reserved : 1;
        u32 vtf : 1; // vertex texture fetch
        u32 npatches : 1;
        u32 clipPlanes : 4; // at most 15
        u32 cacheSize : 8;
    } m_vertexBits;

    u16 m_psMajor, m_psMinor;
    u16 m_reserved1;
    u16 m_psInstructions; // slots of pixel shader 2.0
    struct
    {
        u32 stages : 4;   // simultaneous textures
        u32 mrtCount : 4; // simultaneous render targets
        u32 mrtMixdepth : 1;
        u32 nonPow2 : 1;
        u32 cubemap : 1;
    } m_rasterBits;

    u32 m_vendorId, m_deviceId;
    u32 m_hasStencil;
    u32 m_hasScissor;
    u32 m_tableFog;                   // always 0 after Update: the default states use vertex fog
    u32 m_stencilDecr, m_stencilIncr; // D3DSTENCILOP values
    u32 m_stencilMask;                // 0xff when both operations exist, else 0

    // Refreshes every capability field from the device in HW.
    void Update();
};
