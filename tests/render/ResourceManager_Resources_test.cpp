// Vertex and pixel shaders compiled on first request: target, entry point,
// key and include rules over a recording compiler, the parsed constant
// tables, and failures that still leave a registered shader.
#include "ResourceManager_fixture.h"

#include "platform/core/zkDebug.h"

namespace {

using rm_test::CtabConst;
using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// Requests vertex and pixel shaders by name and compares what the recording compiler behind
// m_render was asked with what the returned shader holds. A test first writes its sources and sets
// the inputs (skinning, shader model, the compiler's answer, its errors and its constant table),
// because a request compiles at once and registers the result under its key. A second request for
// that key returns the registered shader, so a changed input shows only under a new key or in a
// new manager.
class ShaderCompileTest : public ResourceManagerTest
{
protected:
    // The default folder is the one that includes are looked up in first; the include test passes
    // "shaders/" to put a file one level above it.
    void Source(const std::string& name, const std::string& text, const char* folder = "shaders/r1/")
    {
        WriteFile(std::string(folder) + name, text);
    }
};

TEST_F(ShaderCompileTest, TargetEntryAndKeyRules)
{
    // Skinning 0 to 2 adds a suffix to the vertex key, so 1 gives "s_1"; -1 and 3 leave it as "s",
    // and so does 1 for a pixel shader. The shader model counts only for a plain vertex main:
    // "main_vs_2_0" keeps vs_2_0 although vsMajor is 1.
    const struct
    {
        const char* what;
        bool vertex;
        const char* text;
        s32 skinning;
        u16 vsMajor;
        const char* entry;
        const char* target;
        const char* key;
    } cases[] = {
        {"vs main on shader model 2", true, "float4 main() {}", -1, 2, "main", "vs_2_0", "s"},
        {"vs main on shader model 1", true, "float4 main() {}", -1, 1, "main", "vs_1_1", "s"},
        {"vs 1_1 entry", true, "main_vs_1_1()", -1, 3, "main_vs_1_1", "vs_1_1", "s"},
        {"vs both entries: 2_0 wins", true, "main_vs_2_0() main_vs_1_1()", -1, 1, "main_vs_2_0", "vs_2_0", "s"},
        {"vs skinning 0", true, "main()", 0, 3, "main", "vs_2_0", "s_0"},
        {"vs skinning 1", true, "main()", 1, 3, "main", "vs_2_0", "s_1"},
        {"vs skinning 2", true, "main()", 2, 3, "main", "vs_2_0", "s_2"},
        {"vs other skinning value", true, "main()", 3, 3, "main", "vs_2_0", "s"},
        {"ps main", false, "main()", 1, 1, "main", "ps_2_0", "s"},
        {"ps 1_4 and 1_1: the later test wins", false, "main_ps_1_4() main_ps_1_1()", -1, 3, "main_ps_1_4", "ps_1_4",
         "s"},
        {"ps 1_2", false, "main_ps_1_2()", -1, 3, "main_ps_1_2", "ps_1_2", "s"},
        {"ps 1_3", false, "main_ps_1_3()", -1, 3, "main_ps_1_3", "ps_1_3", "s"},
        {"ps 2_0 over 1_1", false, "main_ps_1_1 main_ps_2_0", -1, 3, "main_ps_2_0", "ps_2_0", "s"},
    };
    for (const auto& c : cases) {
        // The cases reuse the name "s", so each needs a new manager: in the old one the key could
        // be found and nothing compiled.
        DropManager();
        Device.m_isReady = TRUE;
        Device.m_resources = new CResourceManager();
        m_render->compiles.clear();
        m_render->m_skinning = c.skinning;
        HW.m_caps.m_vsMajor = c.vsMajor;
        Source(c.vertex ? "s.vs" : "s.ps", c.text);
        if (c.vertex) {
            ref_vs vs(RM()._CreateVS("s"));
            EXPECT_STREQ(*vs->cName, c.key) << c.what;
            EXPECT_NE(vs->vs, nullptr) << c.what;
        } else {
            ref_ps ps(RM()._CreatePS("s"));
            EXPECT_STREQ(*ps->cName, c.key) << c.what;
            EXPECT_NE(ps->ps, nullptr) << c.what;
        }
        ASSERT_EQ(m_render->compiles.size(), 1u) << c.what;
        const rm_test::CompileCall& call = m_render->compiles[0];
        EXPECT_EQ(call.entry, c.entry) << c.what;
        EXPECT_EQ(call.target, c.target) << c.what;
        // The compiler gets the key as the name, not the file's: skinning 0 reads s.vs and passes
        // "s_0".
        EXPECT_EQ(call.name, c.key) << c.what;
        EXPECT_EQ(call.source, c.text) << c.what;
        EXPECT_EQ(call.flags, 9u) << c.what;
        EXPECT_FALSE(call.defines) << c.what;
        EXPECT_TRUE(call.include) << c.what;
        EXPECT_FALSE(call.table) << c.what;
    }
    m_render->m_skinning = -1;
}

TEST_F(ShaderCompileTest, SkinningVariantsShareTheFileUnderTheirOwnKeys)
{
    Source("skin.vs", "main()");
    m_render->m_skinning = 1;
    SVS* one = RM()._CreateVS("skin");
    EXPECT_EQ(RM()._CreateVS("skin"), one) << "found by key, not compiled again";
    // Only the key changes here, from "skin_1" to "skin_2", and that is enough to compile skin.vs
    // a second time.
    m_render->m_skinning = 2;
    SVS* two = RM()._CreateVS("skin");
    EXPECT_NE(one, two);
    ASSERT_EQ(m_render->compiles.size(), 2u);
    EXPECT_EQ(m_render->compiles[0].name, "skin_1");
    EXPECT_EQ(m_render->compiles[1].name, "skin_2");
    m_render->m_skinning = -1;
    ref_vs h1(one), h2(two);
}

TEST_F(ShaderCompileTest, NullInAnyCaseHasNoDeviceShaderAndNoCompile)
{
    // No null.ps or null.vs is written, so looking for a source at all would end in the assertion
    // for a missing file. The pixel shader's name keeps the spelling it was asked for.
    for (const char* n : {"null", "NULL", "Null"}) {
        ref_ps ps(RM()._CreatePS(n));
        EXPECT_STREQ(*ps->cName, n);
        EXPECT_EQ(ps->ps, nullptr);
        ref_vs vs(RM()._CreateVS(n));
        EXPECT_EQ(vs->vs, nullptr);
    }
    EXPECT_TRUE(m_render->compiles.empty());
}

TEST_F(ShaderCompileTest, ConstantTablesAreParsedForTheirStage)
{
    // Both stages receive the same table. The sampler in register 1 reads back as 1 for the pixel
    // shader and 258 for the vertex shader, a shift of 257 that keeps the two stages apart.
    m_render->ctab = {{"m_WVP", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4},
                      {"s_base", D3DXRS_SAMPLER, 1, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1}};
    Source("t.vs", "main()");
    Source("t.ps", "main()");
    ref_vs vs(RM()._CreateVS("t"));
    ref_ps ps(RM()._CreatePS("t"));
    const ref_constant v = vs->constants.get("m_WVP");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->destination, RC_dest_vertex);
    EXPECT_EQ(v->vs.cls, RC_4x4);
    EXPECT_EQ(vs->constants.get("s_base")->samp.index, 258);
    EXPECT_EQ(ps->constants.get("s_base")->samp.index, 1);
    EXPECT_EQ(ps->constants.get("m_WVP")->destination, RC_dest_pixel);
}

TEST_F(ShaderCompileTest, FailedCompileLeavesARegisteredShaderAndIsNotRetried)
{
    m_render->answer = E_FAIL;
    m_render->errors = "t.ps(3): error: oops";
    Source("bad.ps", "main()");
    Source("bad.vs", "main()");
    LogCapture log;
    SPS* ps = RM()._CreatePS("bad");
    SVS* vs = RM()._CreateVS("bad");
    EXPECT_EQ(ps->ps, nullptr);
    EXPECT_EQ(vs->vs, nullptr);
    EXPECT_TRUE(log.Has("error is t.ps(3): error: oops"));
    EXPECT_TRUE(log.Has("Can't compile pixel-shader bad"));
    EXPECT_TRUE(log.Has("! error: t.ps(3): error: oops"));
    EXPECT_TRUE(log.Has("Can't compile vertex-shader bad"));
    // Emptied so that the repeated requests can be shown to log nothing; the compile count stays
    // at 2, one for each stage.
    log.Clear();
    EXPECT_EQ(RM()._CreatePS("bad"), ps);
    EXPECT_EQ(RM()._CreateVS("bad"), vs);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(m_render->compiles.size(), 2u);
    ref_ps hp(ps);
    ref_vs hv(vs);
}

TEST_F(ShaderCompileTest, RefusedDeviceShaderIsAFailure)
{
    Source("r.vs", "main()");
    // The compile itself succeeds here and only the device refuses the code, which must end like a
    // failed compile: a null device shader and the same log line.
    StandIn::InjectFailure("d3d9.CreateVertexShader");
    LogCapture log;
    ref_vs vs(RM()._CreateVS("r"));
    EXPECT_EQ(vs->vs, nullptr);
    EXPECT_TRUE(log.Has("Can't compile vertex-shader r"));
    StandIn::ClearFailures();
}

TEST_F(ShaderCompileTest, MissingSourceIsTheAssertionWithThePath)
{
    // The two stages assert with different texts, so each has its own checks besides the path.
    // FAIL is reached only when the request returns instead of throwing.
    try {
        RM()._CreateVS("absent");
        FAIL();
    } catch (const zkDebugFailure& f) {
        const std::string m = f.what();
        EXPECT_NE(m.find("fs"), std::string::npos) << m;
        EXPECT_NE(m.find("shader file doesnt exist"), std::string::npos) << m;
        EXPECT_NE(m.find("absent.vs"), std::string::npos) << m;
    }
    try {
        RM()._CreatePS("absent");
        FAIL();
    } catch (const zkDebugFailure& f) {
        const std::string m = f.what();
        EXPECT_NE(m.find("Assertion failed: R"), std::string::npos) << m;
        EXPECT_NE(m.find("absent.ps"), std::string::npos) << m;
    }
    // Past the assertion the shaders stay registered without device shaders.
    ref_vs vs(RM()._CreateVS("absent"));
    ref_ps ps(RM()._CreatePS("absent"));
    EXPECT_EQ(vs->vs, nullptr);
    EXPECT_EQ(ps->ps, nullptr);
}

TEST_F(ShaderCompileTest, IncludesAreFoundInTheRendererFolderThenDirectly)
{
    // Only directly under "$game_shaders$": found by the second attempt.
    Source("a.ps", "#include \"inc.h\"\nmain()");
    Source("inc.h", "common", "shaders/");
    ref_ps a(RM()._CreatePS("a"));
    ASSERT_EQ(m_render->compiles.size(), 1u);
    EXPECT_EQ(m_render->compiles[0].included, "common");
    // In the renderer's folder too: that one wins.
    Source("inc.h", "own", "shaders/r1/");
    // A second shader is needed: "a" is registered already and would not be compiled again, so it
    // would not see the new inc.h.
    Source("b.ps", "#include \"inc.h\"\nmain()");
    ref_ps b(RM()._CreatePS("b"));
    EXPECT_EQ(m_render->compiles[1].included, "own");

    includer inc;
    LPCVOID data = nullptr;
    // Starts at a value that is not the length of "own", so the 3 below must come from Open.
    UINT bytes = 7;
    EXPECT_EQ(inc.Open(D3DXINC_LOCAL, "nowhere.h", nullptr, &data, &bytes), E_FAIL);
    ASSERT_EQ(inc.Open(D3DXINC_LOCAL, "inc.h", nullptr, &data, &bytes), S_OK);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(static_cast<const char*>(data)[3], '\0') << "zero-terminated";
    EXPECT_EQ(inc.Close(data), S_OK);

    // The joined path must fit 519 characters: one more is refused.
    LogCapture log;
    // The folder prefix takes 3 characters, so the name has 517 and the joined path 520, one above
    // the limit.
    const std::string name(520 - std::strlen("r1\\"), 'i');
    EXPECT_EQ(inc.Open(D3DXINC_LOCAL, name.c_str(), nullptr, &data, &bytes), E_FAIL);
    EXPECT_TRUE(log.Has("! Shader include name too long"));
}

TEST_F(ShaderCompileTest, OverlongShaderNamesAreRefused)
{
    LogCapture log;
    // A refused name yields the shader named "null" rather than a null pointer, so the result can
    // be dereferenced as usual; nothing is compiled.
    const std::string name(518, 'v');
    SVS* vs = RM()._CreateVS(name.c_str());
    EXPECT_STREQ(*vs->cName, "null");
    EXPECT_TRUE(log.Has("! Vertex shader name too long"));
    SPS* ps = RM()._CreatePS(name.c_str());
    EXPECT_STREQ(*ps->cName, "null");
    EXPECT_TRUE(log.Has("! Pixel shader name too long"));
    EXPECT_TRUE(m_render->compiles.empty());
    ref_vs hv(vs);
    ref_ps hp(ps);
}

} // namespace
