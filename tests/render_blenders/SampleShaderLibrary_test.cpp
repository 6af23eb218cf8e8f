// The sample shader library (data/shaders.txt, as the build writes it) loaded
// by the resource manager with the renderer modules' blenders: the shaders the
// engine makes come out with the passes their classes record.
#include "modules/render_common/RenderBlenders.h"
#include "tests/render/ResourceManager_fixture.h"
#include "tools/lib/ChunkWriter.h"
#include "tools/lib/ShaderLibWriter.h"

namespace {

class SampleLibrary : public rm_test::ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        // The fixture's renderer frees what it is given through the core allocator, as the modules do.
        m_render->make = [](ClassCode code) -> IBlender* {
            if (code == ClassCodeOf("S_SET")) return NewObject<zk_render::CBlender_Screen_SET>();
            if (code == ClassCodeOf("E_WIRE")) return NewObject<zk_render::CBlender_Editor_Wire>();
            if (code == ClassCodeOf("E_SEL")) return NewObject<zk_render::CBlender_Editor_Selection>();
            return nullptr;
        };
        std::string text, error;
        ASSERT_TRUE(ReadTextFile(ZK_SOURCE_DIR "/data/shaders.txt", text));
        SShaderLibDesc lib;
        ASSERT_TRUE(ParseShaderLib(text, lib, error)) << error;
        CMemoryWriter w;
        WriteShaderLib(w, lib);
        WriteFile("data/shaders.zk", std::string(reinterpret_cast<const char*>(w.pointer()), w.size()));
        RM().OnDeviceCreate((m_dir / "data" / "shaders.zk").c_str());
    }
    // The render state's value in the pass, or ~0 when not recorded.
    static u32 RS(SPass& P, u32 state)
    {
        for (const SimulatorStates::State& s : P.state->state_code.states())
            if (s.type == 0 && s.v1 == state) return s.v2;
        return ~0u;
    }
};

} // namespace

TEST_F(SampleLibrary, EngineShadersAreMadeFromTheirBlenders)
{
    ASSERT_EQ(RM()._GetBlenders().size(), 6u);
    const struct
    {
        const char* shader;
        const char* textures;
        u32 priority, zfunc, zwrite, blend;
        size_t textureCount;
    } cases[] = {
        {"editor\\wire", nullptr, 1, D3DCMP_LESSEQUAL, 255, 0, 0},
        {"editor\\selection", nullptr, 2, D3DCMP_LESSEQUAL, 0, 255, 0},
        {"hud\\default", "ui\\ui_load", 1, D3DCMP_ALWAYS, 0, 255, 1},
        {"font", "ui\\ui_font_arial", 1, D3DCMP_ALWAYS, 0, 255, 1},
        {"models\\model", nullptr, 1, D3DCMP_LESSEQUAL, 255, 0, 0},
        {"models\\wallmark", nullptr, 2, D3DCMP_LESSEQUAL, 0, 255, 0},
    };
    for (const auto& c : cases) {
        ref_shader S(RM().Create(c.shader, c.textures));
        ASSERT_TRUE(S) << c.shader;
        for (int e = 0; e < 6; ++e) {
            ASSERT_TRUE(S->E[e]) << c.shader << " element " << e;
            EXPECT_EQ(S->E[e]->flags.iPriority, c.priority) << c.shader;
        }
        ASSERT_EQ(S->E[0]->passes.size(), 1u) << c.shader;
        SPass& P = *S->E[0]->passes[0];
        EXPECT_EQ(RS(P, D3DRS_ZFUNC), c.zfunc) << c.shader;
        EXPECT_EQ(RS(P, D3DRS_ZWRITEENABLE), c.zwrite) << c.shader;
        EXPECT_EQ(RS(P, D3DRS_ALPHABLENDENABLE), c.blend) << c.shader;
        ASSERT_TRUE(P.T);
        ASSERT_EQ(P.T->size(), c.textureCount) << c.shader;
        if (c.textureCount) {
            EXPECT_STREQ(*(*P.T)[0].second->cName, c.textures);
        }
        // The same request is the same shader.
        EXPECT_EQ(RM().Create(c.shader, c.textures), S._get());
    }
    // The HUD and the fonts share one pass layout; only the texture differs.
    ref_shader hud(RM().Create("hud\\default", "ui\\x"));
    ref_shader font(RM().Create("font", "ui\\x"));
    EXPECT_EQ(hud._get(), font._get());
}

TEST_F(SampleLibrary, HoldsOneAnimatedColourConstantAndOneTextureMatrix)
{
    // The manager's own reference only: nothing uses them yet.
    CConstant* pulse = RM()._CreateConstant("pulse");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->dwReference, 1u);
    EXPECT_EQ(pulse->dwMode, 1u);
    EXPECT_EQ(pulse->_R.F, WaveForm::fSIN);
    EXPECT_EQ(pulse->_R.arg[0], 0.75f);
    EXPECT_EQ(pulse->_A.F, WaveForm::fCONSTANT);
    EXPECT_EQ(pulse->_A.arg[0], 1.f);
    CMatrix* scroll = RM()._CreateMatrix("scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->dwReference, 1u);
    EXPECT_EQ(scroll->dwMode, 1u);
    EXPECT_EQ(scroll->tcm, 4u); // scroll only
}
