// A Direct3D stand-in device under RCache for the render-state cache tests:
// HW points at it, the capabilities the cache reads are set per test, the
// cache starts each test with nothing bound and nothing counted, and the
// recorded device calls are read back as text with the stand-in's formats.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/HW.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkDebug.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/d3d9/d3dx9.h"
#include "render/R_Backend.h"
#include "tests/support/TestWindow.h"

namespace backend_test {

inline HWND TestWindow()
{
    static HWND window = test_support::MakeTestWindow("backend_test", 640, 480);
    return window;
}

// printf into a string, for the expected call lines.
inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

// Forgets everything the cache holds or counted, as if the process had just started.
inline void ResetCache()
{
    RCache.OnDeviceReset();
    std::memset(&RCache.stats, 0, sizeof(RCache.stats));
    for (R_constant_array* a : {&RCache.constant_cache.pixel_array, &RCache.constant_cache.vertex_array}) {
        for (u32 i = 0; i < 256; ++i)
            a->regs[i].set(0, 0, 0, 0);
        a->dirty_lo = a->dirty_hi = a->dirty = 0;
    }
    RCache.transforms = R_xforms();
}

class BackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        ZkD3D_Restore();
        StandIn::ClearFailures();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = TestWindow();
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
        m_savedDevice = HW.pDevice;
        m_savedCaps = HW.m_caps;
        HW.pDevice = m_device;
        HW.m_caps.m_rasterBits.stages = 8;
        HW.m_caps.m_vertexBits.clipPlanes = 6;
        HW.m_caps.m_vertexBits.software = 0;
        HW.m_caps.m_psMajor = 2;
        HW.m_caps.m_psMinor = 0;
        ResetCache();
        StandIn::ClearCalls();
    }

    void TearDown() override
    {
        RCache.OnDeviceDestroy();
        ResetCache();
        for (IUnknown* o : m_objects)
            o->Release();
        m_objects.clear();
        HW.pDevice = m_savedDevice;
        HW.m_caps = m_savedCaps;
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_LiveObjects(), 0u) << "an object of the test was leaked";
        ZkD3D_Restore();
        StandIn::ClearFailures();
    }

    // Keeps a device object until the end of the test.
    template <class T> T* Keep(T* o)
    {
        if (o) m_objects.push_back(o);
        return o;
    }
    IDirect3DVertexBuffer9* MakeVB(u32 bytes = 4096)
    {
        IDirect3DVertexBuffer9* vb = nullptr;
        EXPECT_EQ(m_device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        return Keep(vb);
    }
    IDirect3DIndexBuffer9* MakeIB(u32 bytes = 4096)
    {
        IDirect3DIndexBuffer9* ib = nullptr;
        EXPECT_EQ(m_device->CreateIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
                  D3D_OK);
        return Keep(ib);
    }
    IDirect3DSurface9* MakeRT()
    {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(m_device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                  D3D_OK);
        return Keep(s);
    }
    IDirect3DSurface9* MakeZB()
    {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(m_device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                  D3D_OK);
        return Keep(s);
    }
    // An empty recorded block, so that applying it records nothing but the apply.
    IDirect3DStateBlock9* MakeStateBlock()
    {
        IDirect3DStateBlock9* b = nullptr;
        EXPECT_EQ(m_device->BeginStateBlock(), D3D_OK);
        EXPECT_EQ(m_device->EndStateBlock(&b), D3D_OK);
        return Keep(b);
    }
    IDirect3DVertexDeclaration9* MakeDecl(u32 fvf)
    {
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        EXPECT_EQ(D3DXDeclaratorFromFVF(fvf, decl), D3D_OK);
        IDirect3DVertexDeclaration9* d = nullptr;
        EXPECT_EQ(m_device->CreateVertexDeclaration(decl, &d), D3D_OK);
        return Keep(d);
    }
    IDirect3DPixelShader9* MakePS()
    {
        const DWORD code[] = {D3DPS_VERSION(2, 0), D3DSIO_END};
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(m_device->CreatePixelShader(code, &ps), D3D_OK);
        return Keep(ps);
    }
    IDirect3DVertexShader9* MakeVS()
    {
        const DWORD code[] = {D3DVS_VERSION(2, 0), D3DSIO_END};
        IDirect3DVertexShader9* vs = nullptr;
        EXPECT_EQ(m_device->CreateVertexShader(code, &vs), D3D_OK);
        return Keep(vs);
    }

    // The calls recorded since the last ClearCalls; "Lock"/"Unlock" lines and results dropped.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        for (const std::string& c : StandIn::Calls("d3d9")) {
            if (c.rfind("Lock ", 0) == 0 || c.rfind("Unlock", 0) == 0) continue;
            out.push_back(c.substr(0, c.find(" ->")));
        }
        return out;
    }
    // Clears the record, runs f, returns what it recorded.
    template <class F> static std::vector<std::string> CallsOf(F&& f)
    {
        StandIn::ClearCalls();
        f();
        return Calls();
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DDevice9* m_savedDevice = nullptr;
    CHWCaps m_savedCaps = {};
    std::vector<IUnknown*> m_objects;
};

} // namespace backend_test
