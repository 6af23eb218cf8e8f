// The blender compiler with compiled shaders, over the resource manager and a
// recording shader compiler: what a programmable pass asks for, in which
// order, and what it is made of.
#include "render/blenders/Blender_Recorder.h"

#include "modules/render_common/RenderBlenders.h"
#include "tests/render/ResourceManager_fixture.h"

namespace {

using rm_test::CtabConst;

class CompileWithShaders : public rm_test::ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        WriteFile("shaders/r1/model.vs", "float4 main() : POSITION { return 0; }");
        WriteFile("shaders/r1/model.ps", "float4 main() : COLOR { return 0; }");
        // Every compile answers with this table: a sampler, a fog colour and a transform.
        m_render->ctab = {
            {"s_base", D3DXRS_SAMPLER, 2, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1},
            {"s_detail", D3DXRS_SAMPLER, 5, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1},
            {"fog_color", D3DXRS_FLOAT4, 0},
            {"m_WVP", D3DXRS_FLOAT4, 1, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4},
        };
        C.element = &E;
    }
    void TearDown() override
    {
        E.passes.clear();
        E.passes = svector<ref_pass, 2>();
        C.constants.clear();
        C.pass_textures.clear();
        C.pass.ps = nullptr;
        C.pass.vs = nullptr;
        C.pass.state = nullptr;
        C.pass.T = nullptr;
        C.pass.constants = nullptr;
        ResourceManagerTest::TearDown();
    }
    u32 Samp(SPass& P, u32 sampler, u32 state)
    {
        for (const SimulatorStates::State& s : P.state->state_code.states())
            if (s.type == 2 && s.v1 == sampler && s.v2 == state) return s.v3;
        return ~0u;
    }
    u32 Tss(SPass& P, u32 stage, u32 state)
    {
        for (const SimulatorStates::State& s : P.state->state_code.states())
            if (s.type == 1 && s.v1 == stage && s.v2 == state) return s.v3;
        return ~0u;
    }

    ShaderElement E;
    CBlender_Compile C;
};

} // namespace

TEST_F(CompileWithShaders, ProgrammablePassCompilesPixelThenVertexAndBindsWhatTheyDeclare)
{
    // The recording compiler answers every shader with one table; a vertex shader would
    // declare the samplers again as vertex samplers, so the first pass has none.
    C.r_Pass("null", "model", true);
    EXPECT_EQ(C.r_Sampler("s_base", "tex\\base.dds", true), 2u);
    EXPECT_EQ(C.r_Sampler("s_detail", "tex\\detail"), 5u);
    EXPECT_EQ(C.r_Sampler("s_bump", "tex\\bump"), ~0u);
    C.r_End();

    ASSERT_EQ(m_render->compiles.size(), 1u);
    EXPECT_EQ(m_render->compiles[0].target.substr(0, 3), "ps_");

    ASSERT_EQ(E.passes.size(), 1u);
    SPass& P = *E.passes[0];
    EXPECT_STREQ(*P.ps->cName, "model");
    EXPECT_STREQ(*P.vs->cName, "null");
    ASSERT_TRUE(P.T);
    ASSERT_EQ(P.T->size(), 2u);
    EXPECT_EQ((*P.T)[0].first, 2u);
    EXPECT_STREQ(*(*P.T)[0].second->cName, "tex\\base");
    EXPECT_EQ((*P.T)[1].first, 5u);
    EXPECT_FALSE(P.C);

    // Both names get anisotropic filtering; only the register below 4 gets a projection flag.
    EXPECT_EQ(Samp(P, 2, D3DSAMP_MINFILTER), u32(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(Samp(P, 2, D3DSAMP_MAGFILTER), u32(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(Samp(P, 5, D3DSAMP_MAGFILTER), u32(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(Tss(P, 2, D3DTSS_TEXTURETRANSFORMFLAGS), u32(D3DTTFF_PROJECTED));
    EXPECT_EQ(Tss(P, 5, D3DTSS_TEXTURETRANSFORMFLAGS), ~0u);
    // A pixel shader other than "null" leaves stage 0 alone.
    EXPECT_EQ(Tss(P, 0, D3DTSS_COLOROP), ~0u);
    EXPECT_EQ(Tss(P, 0, D3DTSS_ALPHAOP), ~0u);

    // The merged table knows both stages' constants, with the standard binders attached.
    ASSERT_TRUE(P.constants);
    ref_constant fog = P.constants->get("fog_color");
    ref_constant wvp = P.constants->get("m_WVP");
    ref_constant base = P.constants->get("s_base");
    ASSERT_TRUE(fog);
    ASSERT_TRUE(wvp);
    ASSERT_TRUE(base);
    EXPECT_NE(fog->handler, nullptr);
    EXPECT_NE(wvp->handler, nullptr);
    EXPECT_NE(fog->handler, wvp->handler);
    EXPECT_EQ(fog->destination, RC_dest_pixel);
    EXPECT_EQ(base->type, RC_sampler);

    // Pixel shader first, then the vertex shader; each compiled once, then found by name.
    C.r_Pass("model", "model", true, TRUE, FALSE);
    C.r_End();
    ASSERT_EQ(m_render->compiles.size(), 2u);
    EXPECT_EQ(m_render->compiles[1].target.substr(0, 3), "vs_");
    C.r_Pass("model", "model", true, TRUE, FALSE);
    ASSERT_EQ(m_render->compiles.size(), 2u);
    // The merged table now holds the fog colour of both stages.
    EXPECT_EQ(C.constants.get("fog_color")->destination, RC_dest_pixel | RC_dest_vertex);
}

TEST_F(CompileWithShaders, FixedFunctionPassNamesItsShadersLowerCase)
{
    C.PassBegin();
    C.PassSET_VS("MODEL");
    C.PassSET_PS("Model");
    C.PassEnd();
    ASSERT_EQ(E.passes.size(), 1u);
    EXPECT_STREQ(*E.passes[0]->ps->cName, "model");
    EXPECT_STREQ(*E.passes[0]->vs->cName, "model");
    ASSERT_EQ(m_render->compiles.size(), 2u);
    // Its table holds the shaders' constants, bound like a programmable pass's.
    ASSERT_TRUE(E.passes[0]->constants);
    EXPECT_NE(E.passes[0]->constants->get("m_WVP")->handler, nullptr);
}
