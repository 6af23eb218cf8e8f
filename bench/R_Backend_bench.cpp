// Draws with redundant bindings through the render-state cache against
// calling the Direct3D stand-in for every binding. Each draw binds the same
// state block, shaders, texture list and geometry again, then draws; the
// cache forwards only the first binding of each kind and the draw, the
// baseline makes every call. State recording is off on both sides (draws are
// still recorded, as on both sides); the record is cleared once per batch
// on both sides alike. The counter device_calls_per_draw is measured in a
// recorded pass before the timed loop.
#include <benchmark/benchmark.h>

#include "kernel/HW.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkDebug.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/d3d9/d3dx9.h"
#include "render/FVF.h"
#include "render/R_Backend.h"
#include "tests/support/TestWindow.h"

namespace {

constexpr int kBatch = 256; // draws per iteration

// Binds its texture on the device, as a loaded texture's bind callback does.
struct TextureBinder
{
    IDirect3DTexture9* surface = nullptr;
    void Bind(u32 stage) { HW.pDevice->SetTexture(stage, surface); }
};

// One device with one of everything a pass and a geometry bind.
struct Scene
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DStateBlock9* block = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    TextureBinder binder;
    ref_texture texture;
    STextureList list;
    SGeometry geom;

    Scene()
    {
        Debug.set_test_mode(true);
        ZkD3D_Restore();
        static HWND window = test_support::MakeTestWindow("backend_bench", 640, 480);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        HW.pDevice = device;
        device->BeginStateBlock();
        device->EndStateBlock(&block);
        const DWORD psCode[] = {D3DPS_VERSION(2, 0), D3DSIO_END};
        const DWORD vsCode[] = {D3DVS_VERSION(2, 0), D3DSIO_END};
        device->CreatePixelShader(psCode, &ps);
        device->CreateVertexShader(vsCode, &vs);
        D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
        D3DXDeclaratorFromFVF(FVF::F_TL, elements);
        device->CreateVertexDeclaration(elements, &decl);
        device->CreateVertexBuffer(28 * 4, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr);
        device->CreateIndexBuffer(2 * 6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &binder.surface, nullptr);
        texture = NewObject<CTexture>();
        texture->bind.bind(&binder, &TextureBinder::Bind);
        list.push_back({0, texture});
        geom.dcl = NewObject<SDeclaration>();
        geom.dcl->dcl = decl;
        decl->AddRef(); // the declaration record owns one reference
        geom.vb = vb;
        geom.ib = ib;
        geom.vb_stride = 28;
        device->BeginScene();
    }
    ~Scene()
    {
        device->EndScene();
        RCache.OnFrameEnd();
        list.clear();
        texture = nullptr;
        geom.dcl = nullptr;
        for (IUnknown* o : std::initializer_list<IUnknown*>{binder.surface, ib, vb, decl, vs, ps, block})
            if (o) o->Release();
        HW.pDevice = nullptr;
        if (device) device->Release();
        if (d3d) d3d->Release();
        ZkD3D_Restore();
    }

    void DrawThroughCache()
    {
        RCache.set_States(block);
        RCache.set_PS(ps);
        RCache.set_VS(vs);
        RCache.set_Textures(&list);
        RCache.set_Geometry(&geom);
        RCache.Render(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    }
    void DrawDirect()
    {
        block->Apply();
        device->SetPixelShader(ps);
        device->SetVertexShader(vs);
        texture->bind(0);
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, vb, 0, 28);
        device->SetIndices(ib);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    }

    // Device calls per draw of a side, from the stand-in's record of a batch with states recorded.
    template <class F> double CallsPerDraw(F&& draw)
    {
        ZkD3D_RecordStates(TRUE);
        draw(); // the first draw of a frame binds everything; the steady state is what counts
        StandIn::ClearCalls();
        for (int i = 0; i < kBatch; ++i)
            draw();
        const double n = double(StandIn::Calls("d3d9").size()) / kBatch;
        StandIn::ClearCalls();
        ZkD3D_RecordStates(FALSE);
        return n;
    }
};

void BM_DrawsThroughRCache(benchmark::State& state)
{
    Scene s;
    RCache.OnFrameEnd();
    state.counters["device_calls_per_draw"] = s.CallsPerDraw([&] { s.DrawThroughCache(); });
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            s.DrawThroughCache();
        StandIn::ClearCalls();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DrawsThroughRCache);

void BM_DrawsCallingTheDeviceForEachBinding(benchmark::State& state)
{
    Scene s;
    state.counters["device_calls_per_draw"] = s.CallsPerDraw([&] { s.DrawDirect(); });
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            s.DrawDirect();
        StandIn::ClearCalls();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DrawsCallingTheDeviceForEachBinding);

} // namespace

BENCHMARK_MAIN();
