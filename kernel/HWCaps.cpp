// Condensing the device caps into the engine's capability record.
#include "kernel/HWCaps.h"
#include "kernel/HW.h"
#include "platform/core/zkCore.h"

#include <algorithm>

// Boils the caps of the device in HW down to small bit fields and numbers, then asks the device
// itself for what the caps do not tell: the vertex cache size and the format of the bound depth
// surface. The device must already exist, and the target format must be set, because the vertex
// texture test goes through HW.support. The forcing switches and the formats are left as they are.
void CHWCaps::Update()
{
    D3DCAPS9 caps;
    HW.pDevice->GetDeviceCaps(&caps);

    // Vertex side.
    m_vsMajor = u16((caps.VertexShaderVersion >> 8) & 0xff);
    // The minor version is the lowest byte and the major the one above it: 0xFFFE0300 gives 3 and
    // 0.
    m_vsMinor = u16(caps.VertexShaderVersion & 0xff);
    m_vsConstants = u16(std::min<DWORD>(caps.MaxVertexShaderConst, 256));
    m_vsInstructions = 256;
    m_vertexBits.software = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? 0 : 1;
    m_vertexBits.reserved = 0;
    m_vertexBits.npatches = (caps.DevCaps & D3DDEVCAPS_NPATCHES) ? 1 : 0;
    m_vertexBits.clipPlanes = std::min<DWORD>(caps.MaxUserClipPlanes, 15);
    m_vertexBits.vtf = 0;
    if (m_vsMajor >= 3 && HW.support(D3DFMT_R32F, D3DRTYPE_TEXTURE, D3DUSAGE_QUERY_VERTEXTEXTURE)) m_vertexBits.vtf = 1;

    // Pixel side.
    m_rasterBits.stages = caps.MaxSimultaneousTextures & 0xf;
    m_psMajor = u16((caps.PixelShaderVersion >> 8) & 0xff);
    m_psMinor = u16(caps.PixelShaderVersion & 0xff);
    m_rasterBits.mrtCount = caps.NumSimultaneousRTs & 0xf;
    // Conditional support counts as well, so a set bit does not promise mipmaps or wrapping on
    // such textures.
    m_rasterBits.nonPow2 =
        ((caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || !(caps.TextureCaps & D3DPTEXTURECAPS_POW2)) ? 1 : 0;
    m_rasterBits.mrtMixdepth = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS) ? 1 : 0;
    m_rasterBits.cubemap = (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) ? 1 : 0;
    m_psInstructions = u16(caps.PS20Caps.NumInstructionSlots);

    Msg("* GPU shading: vs(%x/%d.%d/%d), ps(%x/%d.%d/%d)", caps.VertexShaderVersion, m_vsMajor, m_vsMinor,
        m_vsMajor * 10 + m_vsMinor, caps.PixelShaderVersion, m_psMajor, m_psMinor, m_psMajor * 10 + m_psMinor);

    // Vertex cache: only a driver that answers the query with method 1 knows its size.
    LPCSTR cacheKind = "unrecognized";
    u32 cacheSize = 16;
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(HW.pDevice->CreateQuery(D3DQUERYTYPE_VCACHE, &query)) && query) {
        D3DDEVINFO_VCACHE vc = {};
        query->Issue(D3DISSUE_END);
        // Any other answer, including one that is not ready yet, leaves the assumed size of 16.
        if (query->GetData(&vc, sizeof(vc), D3DGETDATA_FLUSH) == S_OK && vc.OptMethod == 1) {
            cacheSize = vc.CacheSize;
            cacheKind = "recognized";
        }
        query->Release();
    }
    m_vertexBits.cacheSize = cacheSize & 0xff;
    Msg("* GPU vertex cache: %s, %d", cacheKind, cacheSize);

    // Without pixel shaders the vertex shaders are of no use either.
    if (0 == m_psMajor) m_vsMajor = 0;

    m_tableFog = 0;
    m_hasStencil = 0;
    IDirect3DSurface9* surfZS = nullptr;
    D3DSURFACE_DESC desc = {};
    HW.pDevice->GetDepthStencilSurface(&surfZS);
    {
        static bool ignore = false;
        if (!surfZS) Debug.fail("surfZS", nullptr, nullptr, "HWCaps", 73, "CHWCaps::Update", ignore);
    }
    if (surfZS) {
        surfZS->GetDesc(&desc);
        // The getter added a reference; keeping it would make a later device reset fail.
        surfZS->Release();
        switch (desc.Format) {
        case D3DFMT_D24S8:
        case D3DFMT_D24X4S4:
        case D3DFMT_D15S1:
            m_hasStencil = 1;
            break;
        default:
            break;
        }
    }

    m_hasScissor = (caps.RasterCaps & D3DPRASTERCAPS_SCISSORTEST) ? 1 : 0;

    const DWORD sc = caps.StencilCaps;
    const bool canIncr = (sc & D3DSTENCILCAPS_INCRSAT) || (sc & D3DSTENCILCAPS_INCR);
    const bool canDecr = (sc & D3DSTENCILCAPS_DECRSAT) || (sc & D3DSTENCILCAPS_DECR);
    // Both directions are needed, but they may differ in kind: INCR with DECRSAT still gives the
    // mask 0xff. A device that can only increment gets the mask 0 and KEEP for both.
    if (canIncr && canDecr) {
        m_stencilMask = 0xff;
        m_stencilIncr = (sc & D3DSTENCILCAPS_INCRSAT) ? D3DSTENCILOP_INCRSAT : D3DSTENCILOP_INCR;
        m_stencilDecr = (sc & D3DSTENCILCAPS_DECRSAT) ? D3DSTENCILOP_DECRSAT : D3DSTENCILOP_DECR;
    } else {
        m_stencilMask = 0;
        m_stencilIncr = D3DSTENCILOP_KEEP;
        m_stencilDecr = D3DSTENCILOP_KEEP;
    }
}
