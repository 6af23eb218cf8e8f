// The renderer modules' blenders and shader compiler, through a loaded module:
// the three classes by code, base properties only, and the extension
// library's compiler behind shader_compile_source.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>

#include "platform/d3d9/d3dx9shader.h"
#include "platform/win32/win32_module.h"
#include "render/blenders/Blender.h"
#include "tests/kernel/ModuleDir_fixture.h"
#include "tools/lib/ShaderLibWriter.h"
#include "visual/Render.h"

namespace {

// The parameter is a module name without its extension. The tests reach the renderer through the
// global Render, which has to be non-null once the library is loaded, so their calls must fall
// between SetUp and TearDown.
class RendererModule : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        m_dir.Add(GetParam());
        m_module = LoadLibrary((std::string(GetParam()) + ".dll").c_str());
        // A fatal failure here keeps the test body from running, but googletest still calls
        // TearDown, which is why that one checks the handle before freeing it.
        ASSERT_NE(m_module, nullptr);
        ASSERT_NE(Render, nullptr);
    }
    void TearDown() override
    {
        if (m_module) FreeLibrary(m_module);
    }
    ModuleDir m_dir;
    HMODULE m_module = nullptr;
};

} // namespace

TEST_P(RendererModule, BuildsTheEngineBlenderClasses)
{
    const struct
    {
        const char* code;
        const char* remark;
    } classes[] = {{"S_SET", "screen: set"}, {"E_WIRE", "editor: wire"}, {"E_SEL", "editor: selection"}};
    for (const auto& c : classes) {
        IBlender* B = Render->blender_new(ClassCodeFromText(c.code, std::strlen(c.code)));
        ASSERT_NE(B, nullptr) << c.code;
        EXPECT_STREQ(B->getRemark(), c.remark);
        EXPECT_EQ(B->canBeDetailed(), 0);
        // Base properties only: what it saves is what the library writer writes for a bare entry.
        CMemoryWriter saved;
        B->Save(saved);
        SBlenderDesc d;
        CMemoryWriter expect;
        WriteBlender(expect, d);
        EXPECT_EQ(saved.size(), expect.size()) << c.code;
        EXPECT_EQ(std::memcmp(saved.pointer(), expect.pointer(), expect.size()), 0) << c.code;
        // The pointer itself is cleared by the call, as the next check shows, so B must not be
        // used after this.
        Render->blender_delete(B);
        EXPECT_EQ(B, nullptr);
    }
    // Both objects are alive together so that typeid can compare their dynamic types: two codes
    // must give two classes, not one class with two remarks.
    IBlender* wire = Render->blender_new(ClassCodeOf("E_WIRE"));
    IBlender* sel = Render->blender_new(ClassCodeOf("E_SEL"));
    EXPECT_NE(typeid(*wire), typeid(*sel));
    Render->blender_delete(wire);
    Render->blender_delete(sel);
    // A code the module does not know gives null rather than a default blender. The lower-case
    // "s_set" shows that case counts in a class code.
    for (const char* other : {"LM", "S_GRAY", "PARTICLE", "s_set"})
        EXPECT_EQ(Render->blender_new(ClassCodeFromText(other, std::strlen(other))), nullptr) << other;
}

TEST_P(RendererModule, CompilesSourceWithTheExtensionLibrary)
{
    const std::string source = "float4x4 m_WVP;\nfloat4 main_vs_1_1(float4 p : POSITION) : POSITION\n"
                               "{ return mul(p, m_WVP); }\n";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // Seeded with a non-null value so that the null check below proves the call wrote to it,
    // rather than leaving it as it was.
    ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(1);
    ASSERT_EQ(Render->shader_compile_source("test_1", source.data(), u32(source.size()), nullptr, nullptr,
                                            "main_vs_1_1", "vs_1_1", 9, &code, &errors, &table),
              D3D_OK);
    ASSERT_NE(code, nullptr);
    // Shader code is a run of DWORDs that starts with the version token: 0xFFFE marks a vertex
    // shader, and 0x0101 is major 1, minor 1.
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    EXPECT_EQ(tokens[0], 0xFFFE0101u); // vs_1_1
    LPCVOID ctab = nullptr;
    UINT size = 0;
    // The constant table travels as a comment block inside the code, so the constants can still be
    // found there although no table object is returned.
    EXPECT_EQ(D3DXFindShaderComment(tokens, MAKEFOURCC('C', 'T', 'A', 'B'), &ctab, &size), D3D_OK);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(table, nullptr);
    code->Release();
    // A successful compile may still return a buffer, for instance with warnings, so it is
    // released if present.
    if (errors) errors->Release();

    // What it cannot compile comes back as a failure with the compiler's text.
    code = errors = nullptr;
    const std::string bad = "float4 main( : POSITION { return 0; }";
    EXPECT_TRUE(FAILED(Render->shader_compile_source("bad", bad.data(), u32(bad.size()), nullptr, nullptr, "main",
                                                     "vs_2_0", 9, &code, &errors, nullptr)));
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_GT(errors->GetBufferSize(), 0u);
    errors->Release();
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, RendererModule, ::testing::Values("zkRender_R1", "zkRender_R2"));
