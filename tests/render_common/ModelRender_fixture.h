// Shared set-up of the renderer stand-ins' model tests: the debug layer's
// test mode, a file system over a temporary folder ("$game_meshes$",
// "$game_shaders$", "$game_config$"), a headless Direct3D device in
// HW.pDevice with 256 vertex-shader constant registers, a resource manager
// whose shader library holds "models\\model" (one pass with the vertex
// shader "model", so the skinning suffix shows in the pass's shader name),
// the render-state cache's streams, and a model renderer whose shader
// compiler records the names it is asked for. Models are written by the OGF
// writer from text descriptions.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "kernel/PSGP.h"
#include "modules/render_common/ModelRender.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "platform/d3d9/d3d9_control.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"
#include "tests/support/TestWindow.h"
#include "tools/lib/OgfWriter.h"
#include "tools/lib/ShaderLibWriter.h"
#include "visual/FBasicVisual.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

namespace model_test {

// One pass with the vertex shader "model" and no pixel shader.
class ModelBlender : public IBlender
{
public:
    LPCSTR getRemark() override { return "model test"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_VS("model");
        C.PassSET_PS("null");
        C.PassSET_ZB(TRUE, TRUE);
        C.PassSET_Blend_SET();
        C.StageBegin();
        C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
        C.StageEnd();
        C.PassEnd();
    }
};

// The model renderer of the tests: blenders of the library, a compiler that records and refuses.
class TestModelRender : public zk_render::CModelRender
{
public:
    std::vector<std::string> compiled; // vertex and pixel shader names asked for

    IBlender* blender_new(ClassCode) override { return NewObject<ModelBlender>(); }
    void blender_delete(IBlender*& blender) override { DeleteAndNull(blender); }
    HRESULT shader_compile_source(LPCSTR name, const void*, u32, const D3DXMACRO*, ID3DXInclude*, LPCSTR, LPCSTR, u32,
                                  ID3DXBuffer** code, ID3DXBuffer** errors, ID3DXConstantTable**) override
    {
        compiled.push_back(name);
        *code = nullptr;
        *errors = nullptr;
        return E_FAIL;
    }
};

// Scalar skinning for the software path (the CPU pipeline module is not loaded in tests).
inline void Skin1W(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        bones[src[i].matrix & 0xFFFF].m_skinTransform.transform_tiny(dst[i].P, src[i].P);
        dst[i].N = src[i].N;
        dst[i].u = src[i].u;
        dst[i].v = src[i].v;
    }
}
inline void Skin2W(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        Fvector3 a, b;
        bones[src[i].matrix0].m_skinTransform.transform_tiny(a, src[i].P);
        bones[src[i].matrix1].m_skinTransform.transform_tiny(b, src[i].P);
        dst[i].P.lerp(a, b, src[i].w);
        dst[i].N = src[i].N;
        dst[i].u = src[i].u;
        dst[i].v = src[i].v;
    }
}

inline HWND TestWindow()
{
    static HWND window = test_support::MakeTestWindow("model_test", 640, 480);
    return window;
}

// The model file's bytes of a writer description (the test fails on a bad description).
inline std::vector<u8> ModelBytes(const std::string& description)
{
    CMemoryWriter w;
    std::string error;
    EXPECT_TRUE(WriteOgfDescription(description, w, error)) << error;
    const u8* p = static_cast<const u8*>(w.pointer());
    return std::vector<u8>(p, p + w.size());
}

// A static box of 8 vertices and 12 faces (the writer's test box).
inline std::string BoxDescription(const std::string& extra = "")
{
    std::string d = "type static\ntexture \"t\" \"models\\model\"\n";
    for (int i = 0; i < 8; ++i)
        d += "vertex " + std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) +
             " 0 1 0 0 0\n";
    const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                              {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& f : faces)
        d += "face " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
    return d + extra;
}

// A skinned triangle strip of 4 vertices, 2 faces: one weight on the bones given per vertex.
inline std::string Skinned1W(int b0, int b1, int b2, int b3)
{
    return "child {\n type skinned\n texture \"t\" \"models\\model\"\n"
           " vertex1w " +
           std::to_string(b0) +
           "  0 0 0  0 0 -1  0 0\n"
           " vertex1w " +
           std::to_string(b1) +
           "  0 1 0  0 0 -1  0 1\n"
           " vertex1w " +
           std::to_string(b2) +
           "  1 0 0  0 0 -1  1 0\n"
           " vertex1w " +
           std::to_string(b3) +
           "  1 1 0  0 0 -1  1 1\n"
           " face 0 1 2\n face 2 1 3\n}\n";
}

// The same strip with two weights: bone pairs and the second bone's weight per vertex.
inline std::string Skinned2W(int b0, int b1, float w)
{
    const std::string pair = std::to_string(b0) + " " + std::to_string(b1) + " " + std::to_string(w) + "  ";
    return "child {\n type skinned\n texture \"t\" \"models\\model\"\n"
           " vertex2w " +
           pair +
           "0 0 0  0 0 -1  0 0\n"
           " vertex2w " +
           pair +
           "0 1 0  0 0 -1  0 1\n"
           " vertex2w " +
           pair +
           "1 0 0  0 0 -1  1 0\n"
           " vertex2w " +
           pair +
           "1 1 0  0 0 -1  1 1\n"
           " face 0 1 2\n face 2 1 3\n}\n";
}

// A skeleton of bones "root" and "b1" .. "b<n-1>" (each the child of the one before, boxes of 1 m
// around the strip), with the children given.
inline std::string SkeletonDescription(int bones, const std::string& children, const std::string& extra = "")
{
    std::string d = "type skeleton\n";
    for (int i = 0; i < bones; ++i) {
        const std::string name = i ? "b" + std::to_string(i) : "root";
        const std::string parent = i == 0 ? "" : (i == 1 ? "root" : "b" + std::to_string(i - 1));
        d += "bone \"" + name + "\" \"" + parent + "\"\n obb 0.5 0.5 0  1 1 1\n bind 0 0 0  0 0 0\n";
    }
    return d + children + extra;
}

class ModelRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        char pattern[] = "/tmp/zk_models_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (const char* d : {"meshes", "shaders/r1", "config", "textures"})
            std::filesystem::create_directories(m_dir / d);
        std::ofstream(m_dir / "fs.ltx") << "$game_meshes$ = meshes\\\n$game_shaders$ = shaders\\\n"
                                           "$game_config$ = config\\\n$game_textures$ = textures\\\n"
                                           "$game_data$ = .\\\n";
        std::ofstream(m_dir / "shaders" / "r1" / "model.vs") << "// model\n";
        FS._initialize((m_dir / "fs.ltx").c_str());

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
        m_savedCaps = HW.m_caps;
        HW.pDevice = m_device;
        HW.m_caps.m_vsMajor = 2;
        HW.m_caps.m_vsConstants = 256;
        HW.m_caps.m_rasterBits.stages = 8;

        m_savedPSGP = PSGP;
        PSGP.skin1W = Skin1W;
        PSGP.skin2W = Skin2W;
        m_render = new TestModelRender();
        Device.m_isReady = TRUE;
        Device.m_resources = new CResourceManager();
        SShaderLibDesc lib;
        SBlenderDesc b;
        b.name = "models\\model";
        b.classCode = ShaderLibClassCode("S_MODEL");
        lib.blenders.push_back(b);
        CMemoryWriter w;
        WriteShaderLib(w, lib);
        IReader library(w.pointer(), w.size());
        Device.m_resources->OnDeviceCreate(&library);
        RCache.OnDeviceCreate();
        std::memset(&RCache.stats, 0, sizeof(RCache.stats));
        Device.m_frame = 1;
        Device.m_timeGlobal = 1.f;
        Device.m_timeGlobalMs = 1000;
        m_baseObjects = ZkD3D_LiveObjects();
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }

    void TearDown() override
    {
        EndFrame();
        m_device->EndScene();
        // The models hold the manager's shaders and geometry; the manager gives its blenders back to the renderer.
        m_render->level_unload_data();
        m_render->Models().FreeAll();
        Device.m_isReady = FALSE;
        Device.m_resources->OnDeviceDestroy(FALSE);
        delete Device.m_resources;
        Device.m_resources = nullptr;
        delete m_render;
        m_render = nullptr;
        EXPECT_EQ(Render, nullptr);
        RCache.OnDeviceDestroy();
        HW.pDevice = m_savedDevice;
        HW.m_caps = m_savedCaps;
        PSGP = m_savedPSGP;
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_LiveObjects(), 0u) << "a device object of the test was leaked";
        ZkD3D_Restore();
        StandIn::ClearFailures();
        FS._destroy();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Loads a model from the bytes of a description under the name.
    IRender_Visual* FromData(const std::string& name, const std::string& description)
    {
        const std::vector<u8> bytes = ModelBytes(description);
        IReader data(bytes.data(), bytes.size());
        return m_render->visual_new_from_data(name.c_str(), &data);
    }
    // Loads a model from bytes under the name.
    IRender_Visual* FromBytes(const std::string& name, const std::vector<u8>& bytes)
    {
        IReader data(bytes.data(), bytes.size());
        return m_render->visual_new_from_data(name.c_str(), &data);
    }
    // Writes a model file below "$game_meshes$".
    void WriteModel(const std::string& file, const std::string& description)
    {
        std::string error;
        ASSERT_TRUE(SaveOgfDescription(description, (m_dir / "meshes" / file).c_str(), error)) << error;
    }
    // The message of the fatal error the call raises ("" when it raises none).
    template <class F> std::string Refusal(F call)
    {
        try {
            call();
        } catch (const zkDebugFailure& e) {
            return e.what();
        }
        return "";
    }
    // The recorded Direct3D calls that start with the prefix.
    static std::vector<std::string> CallsStarting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : StandIn::Calls("d3d9"))
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    // Unbinds what the last draw left on the device (the frame's end, and the declaration), so that what
    // the visuals made is counted alone.
    void EndFrame()
    {
        RCache.OnFrameEnd();
        m_device->SetVertexDeclaration(nullptr);
    }
    // Device objects made since the set-up.
    u32 NewObjects() const { return ZkD3D_LiveObjects() - m_baseObjects; }

    std::filesystem::path m_dir;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DDevice9* m_savedDevice = nullptr;
    CHWCaps m_savedCaps;
    zkDispatchTable m_savedPSGP = {};
    TestModelRender* m_render = nullptr;
    u32 m_baseObjects = 0;
};

} // namespace model_test
