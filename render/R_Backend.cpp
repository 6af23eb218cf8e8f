// The render-state cache. Placeholder except the quad index buffer and the release of the streams:
// the other operations the device calls have no effect yet.
#include "render/R_Backend.h"

#include "kernel/HW.h"
#include "platform/core/zkDebug.h"

CBackend RCache;

void CBackend::OnDeviceCreate() {}
// Only the streams and the quad index buffer so far, index stream first; the rest of the cache has nothing to drop yet.
void CBackend::OnDeviceDestroy()
{
    Index.Destroy();
    Vertex.Destroy();
    if (QuadIB) QuadIB->Release();
    QuadIB = nullptr;
}
void CBackend::OnFrameBegin() {}
void CBackend::OnFrameEnd() {}
void CBackend::set_xform_view(const Fmatrix&) {}
void CBackend::set_xform_project(const Fmatrix&) {}
void CBackend::CreateQuadIB()
{
    constexpr u32 dwTriCount = 4096 * 2; // 4096 quads: the highest index, 16,383, fits one draw
    constexpr u32 dwIdxCount = dwTriCount * 3;
    DWORD dwUsage = D3DUSAGE_WRITEONLY;
    if (HW.m_caps.m_vertexBits.software) dwUsage |= D3DUSAGE_SOFTWAREPROCESSING;

    HRESULT hr = HW.pDevice ? HW.pDevice->CreateIndexBuffer(dwIdxCount * 2, dwUsage, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                                            &QuadIB, nullptr)
                            : D3DERR_INVALIDCALL;
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(
                hr, "HW.pDevice->CreateIndexBuffer(dwIdxCount*2,dwUsage,D3DFMT_INDEX16,D3DPOOL_MANAGED,&QuadIB,NULL)",
                __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    if (!QuadIB) return;

    u16* Indices = nullptr;
    hr = QuadIB->Lock(0, 0, reinterpret_cast<void**>(&Indices), 0);
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(hr, "QuadIB->Lock(0,0,(void**)&Indices,0)", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    if (FAILED(hr) || !Indices) return;

    // Corners in strip order: triangles (4q, 4q+1, 4q+2) and (4q+3, 4q+2, 4q+1).
    for (u32 q = 0; q < dwTriCount / 2; ++q) {
        const u16 v = u16(q * 4);
        u16* I = Indices + q * 6;
        I[0] = v;
        I[1] = u16(v + 1);
        I[2] = u16(v + 2);
        I[3] = u16(v + 3);
        I[4] = u16(v + 2);
        I[5] = u16(v + 1);
    }

    hr = QuadIB->Unlock();
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr)) Debug.error(hr, "QuadIB->Unlock()", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
}
