// Shared set-up of the resource-manager tests: the debug layer's test mode, a
// file system over a temporary folder ("$game_data$" and "$game_shaders$"), a
// headless Direct3D device in HW.pDevice, a resource manager in
// Device.m_resources with the device marked ready, and a renderer whose
// shader compiler records its arguments and answers with code built here
// (version token, a "CTAB" comment made by CtabBuilder, end token).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "modules/render_common/RenderModule.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/core/zkLog.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/d3d9/d3dx9shader.h"
#include "platform/win32/win32_window.h"
#include "tests/support/TestWindow.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/SH_RT.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"

namespace rm_test {

// Lines logged while alive.
class LogCapture
{
public:
    std::vector<std::string> Lines() const { return m_scope.Lines(); }
    void Clear() { m_scope.Clear(); }
    // Number of lines equal to text.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : Lines())
            if (l == text) ++n;
        return n;
    }
    // True when a line starts with the prefix.
    bool Has(const std::string& prefix) const
    {
        for (const std::string& l : Lines())
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

private:
    LogCaptureScope m_scope;
};

// One constant of a compiled table to build.
struct CtabConst
{
    std::string name;
    u16 set = D3DXRS_FLOAT4;
    u16 index = 0;
    u16 count = 1;
    u16 cls = D3DXPC_VECTOR;
    u16 type = D3DXPT_FLOAT;
    u16 rows = 1;
    u16 columns = 4;
};

// The bytes of a "CTAB" table (the platform's layout: 28-byte header, 20-byte
// constant records, 16-byte type records, then the names).
inline std::vector<u8> CtabBuilder(const std::vector<CtabConst>& constants)
{
    const u32 n = u32(constants.size());
    const u32 info = sizeof(D3DXSHADER_CONSTANTTABLE);
    const u32 types = info + n * sizeof(D3DXSHADER_CONSTANTINFO);
    u32 names = types + n * sizeof(D3DXSHADER_TYPEINFO);
    std::vector<u8> out(names);
    D3DXSHADER_CONSTANTTABLE h = {};
    h.Size = sizeof(h);
    h.Constants = n;
    h.ConstantInfo = info;
    std::memcpy(out.data(), &h, sizeof(h));
    for (u32 i = 0; i < n; ++i) {
        const CtabConst& c = constants[i];
        D3DXSHADER_CONSTANTINFO ci = {};
        ci.Name = u32(out.size());
        ci.RegisterSet = c.set;
        ci.RegisterIndex = c.index;
        ci.RegisterCount = c.count;
        ci.TypeInfo = types + i * sizeof(D3DXSHADER_TYPEINFO);
        std::memcpy(out.data() + info + i * sizeof(ci), &ci, sizeof(ci));
        D3DXSHADER_TYPEINFO ti = {};
        ti.Class = c.cls;
        ti.Type = c.type;
        ti.Rows = c.rows;
        ti.Columns = c.columns;
        ti.Elements = 1;
        std::memcpy(out.data() + ci.TypeInfo, &ti, sizeof(ti));
        out.insert(out.end(), c.name.begin(), c.name.end());
        out.push_back(0);
    }
    while (out.size() % 4)
        out.push_back(0);
    return out;
}

// Compiled code: version token, the table as a "CTAB" comment, end token.
inline std::vector<DWORD> CodeWithTable(DWORD version, const std::vector<u8>& ctab)
{
    std::vector<DWORD> code;
    code.push_back(version);
    const DWORD dwords = 1 + DWORD((ctab.size() + 3) / 4);
    code.push_back(0x0000FFFE | (dwords << 16));
    code.push_back(MAKEFOURCC('C', 'T', 'A', 'B'));
    std::vector<DWORD> body((ctab.size() + 3) / 4, 0);
    std::memcpy(body.data(), ctab.data(), ctab.size());
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(0x0000FFFF);
    return code;
}

// A buffer the compiler hands out.
class TestBuffer : public ID3DXBuffer
{
public:
    explicit TestBuffer(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}
    virtual ~TestBuffer() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(const GUID&, void** out) override
    {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG r = --m_refs;
        if (!r) delete this;
        return r;
    }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_bytes.data(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(m_bytes.size()); }

private:
    std::vector<u8> m_bytes;
    ULONG m_refs = 1;
};

// One call of the renderer's shader compiler.
struct CompileCall
{
    std::string name, source, entry, target;
    u32 flags = 0;
    bool defines = false;
    bool include = false;
    bool table = false;
    std::string included; // text of the include named "inc.h", read through the handler ("" when none)
};

// A blender that records one pass per element it compiles, through the
// compiler's fixed-function interface; counts its destruction.
class FakeBlender;

// The renderer of the tests: a recording compiler and counted fake blenders.
class TestRender : public zk_render::CRenderBase
{
public:
    std::vector<CompileCall> compiles;
    std::vector<CtabConst> ctab; // the table every compile answers with
    HRESULT answer = S_OK;
    std::string errors;              // error text handed back on failure
    std::string shaderPath = "r1\\"; // shader_path_get
    std::function<IBlender*(ClassCode)> make;
    int deleted = 0;
    std::vector<std::string> deletedNames;
    int resetBegins = 0, resetEnds = 0;
    std::function<void()> onResetBegin, onResetEnd;

    int required_dx_level() override { return 0; }
    HRESULT shader_compile_source(LPCSTR name, const void* source, u32 size, const D3DXMACRO* defines,
                                  ID3DXInclude* include, LPCSTR entry, LPCSTR profile, u32 flags, ID3DXBuffer** code,
                                  ID3DXBuffer** errs, ID3DXConstantTable** table) override
    {
        CompileCall c;
        c.name = name;
        c.source.assign(static_cast<const char*>(source), size);
        c.entry = entry;
        c.target = profile;
        c.flags = flags;
        c.defines = defines != nullptr;
        c.include = include != nullptr;
        c.table = table != nullptr;
        if (include && c.source.find("#include \"inc.h\"") != std::string::npos) {
            LPCVOID data = nullptr;
            UINT bytes = 0;
            if (SUCCEEDED(include->Open(D3DXINC_LOCAL, "inc.h", nullptr, &data, &bytes))) {
                c.included.assign(static_cast<const char*>(data), bytes);
                include->Close(data);
            }
        }
        compiles.push_back(c);
        *code = nullptr;
        *errs = nullptr;
        if (FAILED(answer)) {
            *errs = new TestBuffer(std::vector<u8>(errors.begin(), errors.end()));
            return answer;
        }
        const bool vs = profile[0] == 'v';
        const DWORD version =
            (vs ? 0xFFFE0000u : 0xFFFF0000u) | (DWORD(profile[3] - '0') << 8) | DWORD(profile[5] - '0');
        const std::vector<DWORD> words = CodeWithTable(version, CtabBuilder(ctab));
        std::vector<u8> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        *code = new TestBuffer(std::move(bytes));
        return S_OK;
    }
    LPCSTR shader_path_get() override { return shaderPath.c_str(); }
    void reset_begin() override
    {
        ++resetBegins;
        if (onResetBegin) onResetBegin();
    }
    void reset_end() override
    {
        ++resetEnds;
        if (onResetEnd) onResetEnd();
    }
    IBlender* blender_new(ClassCode code) override { return make ? make(code) : nullptr; }
    void blender_delete(IBlender*& blender) override;
};

inline HWND TestWindow()
{
    static HWND window = test_support::MakeTestWindow("rm_test", 640, 480);
    return window;
}

class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        char pattern[] = "/tmp/zk_rm_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir / "data");
        std::filesystem::create_directories(m_dir / "shaders" / "r1");
        std::ofstream(m_dir / "fs.ltx") << "$game_data$ = data\\\n$game_shaders$ = shaders\\\n$game_textures$ = textures\\\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
        Core.SetParams(Params());

        ZkD3D_Restore();
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TestWindow());
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
        m_savedDevice = HW.pDevice;
        HW.pDevice = m_device;
        m_savedD3D = HW.pD3D;
        HW.pD3D = m_d3d;
        HW.DevAdapter = 0;
        HW.DevT = D3DDEVTYPE_HAL;
        HW.m_caps.fTarget = D3DFMT_X8R8G8B8;
        m_savedVsMajor = HW.m_caps.m_vsMajor;
        HW.m_caps.m_vsMajor = 3;

        m_render = new TestRender();
        Device.m_isReady = TRUE;
        Device.m_resources = new CResourceManager();
    }

    void TearDown() override
    {
        if (Device.m_resources) DropManager();
        Device.m_isReady = FALSE;
        delete m_render;
        m_render = nullptr;
        // A reset makes the cache's streams and quad buffer on this device: they go before it does.
        RCache.OnDeviceDestroy();
        HW.pDevice = m_savedDevice;
        HW.pD3D = m_savedD3D;
        HW.m_caps.m_vsMajor = m_savedVsMajor;
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "the Direct3D stand-in refused a call";
        ZkD3D_Restore();
        StandIn::ClearFailures();
        FS._destroy();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        Core.SetParams("");
    }

    // The command line the tests run under.
    virtual const char* Params() const { return ""; }

    // Drops the library (as the device does, not ready first) and deletes the manager.
    void DropManager()
    {
        Device.m_isReady = FALSE;
        Device.m_resources->OnDeviceDestroy(FALSE);
        delete Device.m_resources;
        Device.m_resources = nullptr;
    }

    CResourceManager& RM() { return *Device.m_resources; }

    // Writes a file below the temporary folder.
    void WriteFile(const std::filesystem::path& rel, const std::string& text)
    {
        std::filesystem::create_directories((m_dir / rel).parent_path());
        std::ofstream(m_dir / rel, std::ios::binary) << text;
    }

    std::filesystem::path m_dir;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DDevice9* m_savedDevice = nullptr;
    IDirect3D9* m_savedD3D = nullptr;
    u16 m_savedVsMajor = 0;
    TestRender* m_render = nullptr;
};

} // namespace rm_test

namespace rm_test {

// A blender whose Compile records, for each element it is asked for, one
// fixed-function pass with stage 0 textured from "$base0" (and, when asked,
// matrix "$base0" and constant "$base0"); counts its destruction.
class FakeBlender : public IBlender
{
public:
    static int destroyed;
    bool passes = true;     // record a pass at all
    bool matrices = false;  // stage 0 also takes "$base0" of the matrix and constant lists
    u32 onlyElement = 0xFF; // record only for this element index (0xFF: every element)
    LPCSTR vs = "null";
    LPCSTR ps = "null";

    FakeBlender() = default;
    ~FakeBlender() override { ++destroyed; }
    LPCSTR getRemark() override { return "fake"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override;
};
inline int FakeBlender::destroyed = 0;

inline void FakeBlender::Compile(CBlender_Compile& C)
{
    IBlender::Compile(C);
    if (!passes) return;
    if (onlyElement != 0xFF && C.element_index != onlyElement) return;
    C.PassBegin();
    C.PassSET_VS(vs);
    C.PassSET_PS(ps);
    C.PassSET_ZB(TRUE, TRUE);
    C.PassSET_Blend_SET();
    C.StageBegin();
    C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
    C.Stage_Texture("$base0");
    if (matrices) {
        C.Stage_Matrix("$base0", 0);
        C.Stage_Constant("$base0");
    }
    C.StageEnd();
    C.PassEnd();
}

inline void TestRender::blender_delete(IBlender*& blender)
{
    ++deleted;
    if (blender) deletedNames.push_back(blender->getName());
    DeleteAndNull(blender);
    blender = nullptr;
}

} // namespace rm_test
