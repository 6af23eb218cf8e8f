// The Direct3D 9 stand-in as the render resources use it: declarations from
// vertex formats, shaders from the D3DX compiler, state blocks recorded from
// render, stage and sampler states and applied later, eviction and release;
// and the count of refused calls that fixtures check stays 0.
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/win32/win32_window.h"
#include "tests/support/TestWindow.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

HWND TestWindow()
{
    // Made on the first call and kept, so the devices of all tests here share one window.
    static HWND window = test_support::MakeTestWindow("d3d9_resources_test", 320, 240);
    return window;
}

// Matches the whole line, arguments included: "SetRenderState 23 5" is not found by asking for
// "SetRenderState".
bool Logged(const std::string& line)
{
    for (const std::string& c : StandIn::Calls("d3d9"))
        if (c == line) return true;
    return false;
}

// A failed compile is recorded as a test failure with the compiler's message, but the test goes
// on; when no code came back the result is empty. The entry point must be called main.
std::vector<DWORD> CompileOrDie(const char* source, const char* profile)
{
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const HRESULT hr = D3DXCompileShader(source, UINT(std::strlen(source)), nullptr, nullptr, "main", profile,
                                         D3DXSHADER_DEBUG | D3DXSHADER_PACKMATRIX_ROWMAJOR, &code, &errors, nullptr);
    std::vector<DWORD> out;
    EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    if (!code) return out;
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // The buffer size is in bytes and the code in 4-byte words. The words are copied out because
    // the buffer is released next.
    out.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
    return out;
}

class D3D9Resources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZkD3D_Restore();
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        // Taken before Direct3DCreate9, so that the interface and the device count as objects that
        // must be gone again in TearDown.
        m_baseline = ZkD3D_LiveObjects();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TestWindow());
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp failed, so either pointer may still be null.
        // The device goes before the interface that created it, and a result other than 0 means
        // that somebody still holds a reference.
        if (m_device) {
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d) {
            EXPECT_EQ(m_d3d->Release(), 0u);
        }
        // Compared before the restore, so the count shows what the test itself left behind.
        EXPECT_EQ(ZkD3D_LiveObjects(), m_baseline) << "objects leaked by the stand-in";
        ZkD3D_Restore();
    }
    DWORD RS(D3DRENDERSTATETYPE s)
    {
        // The start value is a marker: a getter that reports success without writing anything
        // returns it, and the caller's comparison fails. TSS and SAMP do the same.
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(m_device->GetRenderState(s, &v), D3D_OK);
        return v;
    }
    DWORD TSS(DWORD stage, D3DTEXTURESTAGESTATETYPE t)
    {
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(m_device->GetTextureStageState(stage, t, &v), D3D_OK);
        return v;
    }
    DWORD SAMP(DWORD sampler, D3DSAMPLERSTATETYPE t)
    {
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(m_device->GetSamplerState(sampler, t, &v), D3D_OK);
        return v;
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    // Live objects before the fixture created its own.
    u32 m_baseline = 0;
};

const char kVertexSource[] = "float4x4 m_WVP;\nfloat4 L_ambient;\n"
                             "float4 main(float4 p : POSITION) : POSITION { return mul(m_WVP, p); }\n";
const char kPixelSource[] = "sampler2D s_base;\nfloat4 L_tint;\n"
                            "float4 main(float2 tc : TEXCOORD0) : COLOR { return tex2D(s_base, tc) * L_tint; }\n";

} // namespace

// Walks through the calls of a normal resource setup and expects none to be refused. Some setters
// in the middle are not checked one by one; a refusal there still shows in the counter and the log
// read at the end.
TEST_F(D3D9Resources, TheRenderResourcePathRefusesNothing)
{
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(D3DXDeclaratorFromFVF(0x142, decl), D3D_OK);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(decl, &declaration), D3D_OK);
    D3DVERTEXELEMENT9 back[MAX_FVF_DECL_SIZE];
    UINT n = MAX_FVF_DECL_SIZE;
    ASSERT_EQ(declaration->GetDeclaration(back, &n), D3D_OK);
    // D3DXGetDeclLength leaves out the end marker, while GetDeclaration counts it, hence the + 1.
    // The memcmp therefore covers the marker too.
    EXPECT_EQ(n, D3DXGetDeclLength(decl) + 1);
    EXPECT_EQ(0, std::memcmp(back, decl, n * sizeof(D3DVERTEXELEMENT9)));

    for (const char* profile : {"vs_1_1", "vs_2_0", "vs_3_0"}) {
        const std::vector<DWORD> code = CompileOrDie(kVertexSource, profile);
        IDirect3DVertexShader9* vs = nullptr;
        ASSERT_EQ(m_device->CreateVertexShader(code.data(), &vs), D3D_OK) << profile;
        UINT size = 0;
        // A null destination asks only for the size, in bytes.
        ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
        EXPECT_EQ(size, code.size() * 4) << "the device keeps the whole code";
        EXPECT_EQ(vs->Release(), 0u);
    }
    for (const char* profile : {"ps_1_1", "ps_1_4", "ps_2_0", "ps_3_0"}) {
        const std::vector<DWORD> code = CompileOrDie(kPixelSource, profile);
        IDirect3DPixelShader9* ps = nullptr;
        ASSERT_EQ(m_device->CreatePixelShader(code.data(), &ps), D3D_OK) << profile;
        LPCVOID table = nullptr;
        UINT bytes = 0;
        // The constant table travels inside the compiled code as a comment tagged CTAB, so it must
        // be found in the same words the device was given.
        EXPECT_EQ(D3DXFindShaderComment(code.data(), MAKEFOURCC('C', 'T', 'A', 'B'), &table, &bytes), S_OK);
        EXPECT_EQ(ps->Release(), 0u);
    }

    // A recorded block as the state recorder makes it, then a full capture.
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // Vertex texture samplers have numbers of their own above the pixel samplers, so this one must
    // be accepted although sampler 16 is refused.
    m_device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&recorded), D3D_OK);
    IDirect3DStateBlock9* all = nullptr;
    ASSERT_EQ(m_device->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
    EXPECT_EQ(recorded->Apply(), D3D_OK);
    EXPECT_EQ(all->Apply(), D3D_OK) << "a captured block sets back only states the platform has";
    EXPECT_EQ(all->Capture(), D3D_OK);
    EXPECT_EQ(m_device->EvictManagedResources(), D3D_OK);
    EXPECT_EQ(all->Release(), 0u);
    EXPECT_EQ(recorded->Release(), 0u);
    EXPECT_EQ(declaration->Release(), 0u);

    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
    // The first 8 characters are the word and its space, so any refused call is caught whatever
    // its name, and the message prints it.
    for (const std::string& c : StandIn::Calls("d3d9"))
        EXPECT_NE(c.compare(0, 8, "refused "), 0) << c;
}

TEST_F(D3D9Resources, RefusedCallsAreCountedAndNamedInTheLog)
{
    // The shortest code there is: a version word and the end word. Only the version tells pixel
    // code from vertex code.
    const DWORD psCode[] = {D3DPS_VERSION(2, 0), D3DSIO_END};
    const DWORD vsCode[] = {D3DVS_VERSION(2, 0), D3DSIO_END};
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    // Puts one element in front of a valid end marker, so that element alone decides the result. A
    // declaration that was created against expectation is released, which keeps it from also
    // showing as a leak.
    auto decl = [&](D3DVERTEXELEMENT9 e) {
        const D3DVERTEXELEMENT9 d[2] = {e, end};
        IDirect3DVertexDeclaration9* out = nullptr;
        const HRESULT hr = m_device->CreateVertexDeclaration(d, &out);
        if (out) out->Release();
        return hr;
    };
    DWORD value = 0;
    // Each row holds a name for the failure trace, the exact log line and the call itself, which
    // runs only in the loop below.
    const struct
    {
        const char* name;
        const char* log;
        std::function<HRESULT()> call;
    } kCases[] = {
        {"render state 0", "refused SetRenderState",
         [&] { return m_device->SetRenderState(D3DRENDERSTATETYPE(0), 1); }},
        {"render state between defined ones", "refused SetRenderState",
         [&] { return m_device->SetRenderState(D3DRENDERSTATETYPE(10), 1); }},
        {"render state past the table", "refused SetRenderState",
         [&] { return m_device->SetRenderState(D3DRENDERSTATETYPE(256), 1); }},
        {"render state read into null", "refused GetRenderState",
         [&] { return m_device->GetRenderState(D3DRS_ZENABLE, nullptr); }},
        {"stage state 0", "refused SetTextureStageState",
         [&] { return m_device->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(0), 1); }},
        {"stage state 12", "refused SetTextureStageState",
         [&] { return m_device->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(12), 1); }},
        {"stage 8", "refused SetTextureStageState",
         [&] { return m_device->SetTextureStageState(8, D3DTSS_COLOROP, 1); }},
        {"stage state read of 25", "refused GetTextureStageState",
         [&] { return m_device->GetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(25), &value); }},
        {"sampler state 0", "refused SetSamplerState",
         [&] { return m_device->SetSamplerState(0, D3DSAMPLERSTATETYPE(0), 1); }},
        {"sampler state 14", "refused SetSamplerState",
         [&] { return m_device->SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 1); }},
        {"sampler 16", "refused SetSamplerState", [&] { return m_device->SetSamplerState(16, D3DSAMP_MINFILTER, 1); }},
        {"vertex shader from null", "refused CreateVertexShader",
         [&] { return m_device->CreateVertexShader(nullptr, nullptr); }},
        {"pixel code as a vertex shader", "refused CreateVertexShader",
         [&] {
             IDirect3DVertexShader9* s = nullptr;
             return m_device->CreateVertexShader(psCode, &s);
         }},
        {"vertex code as a pixel shader", "refused CreatePixelShader",
         [&] {
             IDirect3DPixelShader9* s = nullptr;
             return m_device->CreatePixelShader(vsCode, &s);
         }},
        {"end without begin", "refused EndStateBlock",
         [&] {
             IDirect3DStateBlock9* b = nullptr;
             return m_device->EndStateBlock(&b);
         }},
        {"declaration from null", "refused CreateVertexDeclaration",
         [&] { return m_device->CreateVertexDeclaration(nullptr, nullptr); }},
        {"declaration usage 14", "refused CreateVertexDeclaration",
         [&] {
             return decl({0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0});
         }},
        {"declaration usage index 16", "refused CreateVertexDeclaration",
         [&] {
             return decl({0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 16});
         }},
        {"declaration method 7", "refused CreateVertexDeclaration",
         [&] {
             return decl({0, 0, D3DDECLTYPE_FLOAT3, 7, D3DDECLUSAGE_POSITION, 0});
         }},
        {"declaration type UNUSED before the end", "refused CreateVertexDeclaration",
         [&] {
             return decl({0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_POSITION, 0});
         }},
        {"declaration stream 16", "refused CreateVertexDeclaration",
         [&] {
             return decl({16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0});
         }},
        {"declaration end with a type", "refused CreateVertexDeclaration",
         [&] {
             // Written out in full because the decl helper would add a correct end marker. Stream
             // 0xFF marks the end, but its type must then be UNUSED.
             const D3DVERTEXELEMENT9 d[2] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                             {0xFF, 0, D3DDECLTYPE_FLOAT1, 0, 0, 0}};
             IDirect3DVertexDeclaration9* out = nullptr;
             return m_device->CreateVertexDeclaration(d, &out);
         }},
        {"declaration without an end", "refused CreateVertexDeclaration",
         [&] {
             // No element ends the list. The array is one longer than MAX_FVF_DECL_SIZE, so a scan
             // that stops at that size stays inside it.
             D3DVERTEXELEMENT9 d[MAX_FVF_DECL_SIZE + 1];
             for (D3DVERTEXELEMENT9& e : d)
                 e = {0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 0};
             IDirect3DVertexDeclaration9* out = nullptr;
             return m_device->CreateVertexDeclaration(d, &out);
         }},
        {"state block of type 0", "refused CreateStateBlock",
         [&] {
             IDirect3DStateBlock9* b = nullptr;
             return m_device->CreateStateBlock(D3DSTATEBLOCKTYPE(0), &b);
         }},
    };
    u32 expected = 0;
    // Clearing the log does not reset the counter, so the count must rise by exactly one per row.
    // The log has to be emptied each time because many rows expect the same line, and an earlier
    // row's entry would satisfy a later one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        StandIn::ClearCalls();
        EXPECT_EQ(c.call(), D3DERR_INVALIDCALL);
        EXPECT_EQ(ZkD3D_RefusedCalls(), ++expected);
        EXPECT_TRUE(Logged(c.log));
    }
    // Beginning twice: the second is refused, the recording goes on.
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    EXPECT_EQ(m_device->BeginStateBlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(ZkD3D_RefusedCalls(), ++expected);
    IDirect3DStateBlock9* b = nullptr;
    // This end succeeds only because the refused second begin did not cancel the first recording.
    ASSERT_EQ(m_device->EndStateBlock(&b), D3D_OK);
    EXPECT_EQ(b->Release(), 0u);

    ZkD3D_Restore();
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "a restore starts the count again";
}

// Follows a block through its life: setters between begin and end go into the block and leave the
// device alone, Apply then writes them to the device, and states outside the block keep their
// values.
TEST_F(D3D9Resources, StateBlocksRecordTheSettersAndApplyThemLater)
{
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    const struct
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } kRS[] = {{D3DRS_ZENABLE, FALSE},
               {D3DRS_ZWRITEENABLE, FALSE},
               {D3DRS_ALPHABLENDENABLE, TRUE},
               {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
               {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
               {D3DRS_ZFUNC, D3DCMP_LESS},
               {D3DRS_ZFUNC, D3DCMP_GREATER}}; // set twice: the last value counts
    for (const auto& r : kRS)
        ASSERT_EQ(m_device->SetRenderState(r.state, r.value), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
    // Stage 7 is the last one; stage 8 is refused.
    ASSERT_EQ(m_device->SetTextureStageState(7, D3DTSS_CONSTANT, 0x11223344), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(m_device->SetSamplerState(D3DVERTEXTEXTURESAMPLER2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&block), D3D_OK);
    ASSERT_NE(block, nullptr);

    // Recording left the device as it was.
    EXPECT_EQ(RS(D3DRS_ZENABLE), DWORD(D3DZB_TRUE));
    EXPECT_EQ(RS(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(TSS(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE)) << "stage 0 starts modulating";
    EXPECT_EQ(TSS(7, D3DTSS_CONSTANT), 0u);
    EXPECT_EQ(SAMP(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));

    // Set after the recording ended, so the block knows nothing of it and Apply must leave it
    // alone.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(RS(D3DRS_ZENABLE), DWORD(FALSE));
    EXPECT_EQ(RS(D3DRS_ZWRITEENABLE), DWORD(FALSE));
    EXPECT_EQ(RS(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(RS(D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(RS(D3DRS_DESTBLEND), DWORD(D3DBLEND_INVSRCALPHA));
    // The block recorded LESS first and GREATER after it; the later value wins.
    EXPECT_EQ(RS(D3DRS_ZFUNC), DWORD(D3DCMP_GREATER));
    EXPECT_EQ(TSS(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(TSS(7, D3DTSS_CONSTANT), 0x11223344u);
    EXPECT_EQ(SAMP(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(SAMP(D3DVERTEXTEXTURESAMPLER2, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(RS(D3DRS_CULLMODE), DWORD(D3DCULL_NONE)) << "a state the block did not record stays";

    // Applying goes through the setters, so it shows in the call log like the engine's own calls.
    StandIn::ClearCalls();
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_TRUE(Logged("SetRenderState 23 5"));
    EXPECT_TRUE(Logged("SetSamplerState 259 1 3"));

    // Two recordings are two blocks; releasing them frees them.
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
    IDirect3DStateBlock9* second = nullptr;
    ASSERT_EQ(m_device->EndStateBlock(&second), D3D_OK);
    EXPECT_NE(second, block);
    // The first block left depth testing off and the compare function at GREATER. Only the former
    // may change here.
    ASSERT_EQ(second->Apply(), D3D_OK);
    EXPECT_EQ(RS(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(RS(D3DRS_ZFUNC), DWORD(D3DCMP_GREATER)) << "the second block holds only its own state";
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(block->Release(), 0u);
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
}

// The counter has no such limit, but the log does: 10005 refusals give 10000 named lines and a
// single notice that naming has stopped, so a call refused on every frame cannot fill the log with
// refusals.
TEST_F(D3D9Resources, RepeatedRefusalsAreAllCountedButNamedOnlyUpToALimit)
{
    for (int i = 0; i < 10005; ++i)
        EXPECT_EQ(m_device->SetRenderState(D3DRENDERSTATETYPE(2), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(ZkD3D_RefusedCalls(), 10005u);
    size_t named = 0, stop = 0;
    for (const std::string& c : StandIn::Calls("d3d9")) {
        // A comparison adds 1 when the line matches and 0 otherwise. SetUp emptied the log, so the
        // totals belong to this loop.
        named += c == "refused SetRenderState";
        stop += c == "refused calls no longer named after 10000";
    }
    EXPECT_EQ(named, 10000u);
    EXPECT_EQ(stop, 1u);
}
