// The blender compiler's recordings: the states each fixed-function and
// programmable operation records, samplers found in the pass's constant table,
// slot names, and the names refused when they do not fit their buffers.
#include "render/blenders/Blender_Recorder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "platform/core/zkLog.h"
#include "tests/render_blenders/Blender_fixture.h"

using blender_test::FailureOf;
typedef SimulatorStates::State St;

namespace {

// The fixture drives one compiler without compiling a shader or creating a device. Operations
// called on C leave entries in its recorder, RS, TSS and SAMP search those entries, and Declare
// fills the constant table that sampler and constant lookups read.
class Compiler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checks that fail must reach the test as an exception, because FailureOf catches
        // zkDebugFailure and compares its text. TearDown switches the mode off again so it does
        // not leak into other tests.
        Debug.set_test_mode(true);
        C.element = &E;
    }
    void TearDown() override { Debug.set_test_mode(false); }

    // The recorded states, oldest first, as {kind, a, b, c}.
    std::vector<St> States() const
    {
        // R() is not a const method, hence the cast. The states are copied into a vector of their
        // own, so a later Invalidate cannot change a list that a test already holds.
        const zk_vector<St>& s = const_cast<CBlender_Compile&>(C).R().GetContainer().states();
        return std::vector<St>(s.begin(), s.end());
    }
    // The value of one render state, or ~0 when it is not recorded.
    u32 RS(u32 state) const
    {
        // An entry of type 0 is a render state with its number in v1 and its value in v2. The
        // first match wins, which is enough because the recorder keeps one entry for a state that
        // is set again.
        for (const St& s : States())
            if (s.type == 0 && s.v1 == state) return s.v2;
        return ~0u;
    }
    u32 TSS(u32 stage, u32 state) const
    {
        // Type 1 is a texture stage state: v1 holds the stage, v2 the state and v3 the value. Both
        // keys must match, as the same state can be recorded for several stages.
        for (const St& s : States())
            if (s.type == 1 && s.v1 == stage && s.v2 == state) return s.v3;
        return ~0u;
    }
    u32 SAMP(u32 sampler, u32 state) const
    {
        // Type 2 has the same layout as a stage state, but v1 is the sampler register. Without the
        // type test, a stage state with equal numbers could be taken for a sampler state.
        for (const St& s : States())
            if (s.type == 2 && s.v1 == sampler && s.v2 == state) return s.v3;
        return ~0u;
    }
    // A constant of the pass's table, as a shader's table would give it.
    void Declare(const char* name, u16 type, u16 reg)
    {
        ref_constant c(NewObject<R_constant>());
        c->name = name;
        c->type = type;
        // The destination and the register slot filled next must agree: samplers use samp, and
        // other types are declared as pixel shader constants in ps.
        c->destination = type == RC_sampler ? RC_dest_sampler : RC_dest_pixel;
        (type == RC_sampler ? c->samp : c->ps).index = reg;
        // Entries are appended in call order, not sorted. A test that declares several names and
        // then looks them up has to sort the table first.
        C.constants.table.push_back(c);
    }

    // E stands before C because members are destroyed in reverse order, so the compiler that
    // points at the element goes first.
    ShaderElement E;
    CBlender_Compile C;
};

bool Equal(const std::vector<St>& a, const std::vector<St>& b)
{
    // The order of the entries counts too, since they are compared by position. All four fields
    // take part, so an expected render state must give 0 for the v3 it does not use.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].v1 != b[i].v1 || a[i].v2 != b[i].v2 || a[i].v3 != b[i].v3) return false;
    return true;
}

// An element that already has a pass (its content does not matter here).
void GivePass(ShaderElement& E)
{
    E.passes.push_back(ref_pass(NewObject<SPass>()));
}

} // namespace

// With the test off the function is ALWAYS, even when inversion is asked for. With it on,
// inversion turns LESSEQUAL into GREATER. Depth is written only when asked for and when the
// element has no pass yet, so the row with a second pass expects 0 despite write being TRUE.
TEST_F(Compiler, DepthFunctionAndWriteOnlyOnTheFirstPass)
{
    const struct
    {
        BOOL test, write, invert;
        bool secondPass;
        u32 func, zwrite;
    } cases[] = {
        {FALSE, TRUE, FALSE, false, D3DCMP_ALWAYS, 255},   {FALSE, FALSE, TRUE, false, D3DCMP_ALWAYS, 0},
        {TRUE, TRUE, FALSE, false, D3DCMP_LESSEQUAL, 255}, {TRUE, TRUE, TRUE, false, D3DCMP_GREATER, 255},
        {TRUE, TRUE, FALSE, true, D3DCMP_LESSEQUAL, 0},    {TRUE, FALSE, FALSE, false, D3DCMP_LESSEQUAL, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a new element, so a pass given in one row cannot turn off depth writes in
        // the next.
        ShaderElement e;
        if (c.secondPass) GivePass(e);
        C.element = &e;
        // Invalidate empties the recording. Without it, a state that the operation failed to
        // record could still be found from the row before.
        C.R().Invalidate();
        C.PassSET_ZB(c.test, c.write, c.invert);
        EXPECT_EQ(RS(D3DRS_ZFUNC), c.func) << c.test << c.write << c.invert << c.secondPass;
        EXPECT_EQ(RS(D3DRS_ZWRITEENABLE), c.zwrite) << c.test << c.write << c.invert << c.secondPass;
    }
    // The compiler still points at the last loop element, which no longer exists here, so it is
    // set back to the fixture's own.
    C.element = &E;
}

TEST_F(Compiler, BlendModesAndAlphaReference)
{
    const struct
    {
        // The five operations share one signature, so a pointer to member lets a single loop call
        // them all with the same alpha test arguments.
        void (CBlender_Compile::*op)(BOOL, u32);
        u32 enable, src, dst;
    } modes[] = {
        {&CBlender_Compile::PassSET_Blend_BLEND, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {&CBlender_Compile::PassSET_Blend_SET, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
        {&CBlender_Compile::PassSET_Blend_ADD, 255, D3DBLEND_ONE, D3DBLEND_ONE},
        {&CBlender_Compile::PassSET_Blend_MUL, 255, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
        {&CBlender_Compile::PassSET_Blend_MUL2X, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR},
    };
    for (const auto& m : modes) {
        C.R().Invalidate();
        (C.*m.op)(TRUE, 300);
        EXPECT_EQ(RS(D3DRS_ALPHABLENDENABLE), m.enable);
        EXPECT_EQ(RS(D3DRS_SRCBLEND), m.src);
        EXPECT_EQ(RS(D3DRS_DESTBLEND), m.dst);
        EXPECT_EQ(RS(D3DRS_ALPHATESTENABLE), 255u);
        EXPECT_EQ(RS(D3DRS_ALPHAREF), 255u); // limited to 255
    }
    // ONE with ZERO is no blend; a blend off records ONE and ZERO whatever was asked.
    const struct
    {
        // The first three fields are what is asked for, the last three what must be recorded. The
        // row with ZERO and ZERO shows that a zero destination alone does not switch blending off;
        // the source must be ONE as well.
        BOOL blend;
        u32 src, dst, enable, rsrc, rdst;
    } cases[] = {
        {TRUE, D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
        {FALSE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
        {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, 255, D3DBLEND_ONE, D3DBLEND_ONE},
        {TRUE, D3DBLEND_ZERO, D3DBLEND_ZERO, 255, D3DBLEND_ZERO, D3DBLEND_ZERO},
    };
    for (const auto& c : cases) {
        C.R().Invalidate();
        C.PassSET_ablend_mode(c.blend, c.src, c.dst);
        EXPECT_EQ(RS(D3DRS_ALPHABLENDENABLE), c.enable) << c.src << " " << c.dst;
        EXPECT_EQ(RS(D3DRS_SRCBLEND), c.rsrc);
        EXPECT_EQ(RS(D3DRS_DESTBLEND), c.rdst);
    }
    const struct
    {
        BOOL test;
        // A reference above 255 is cut, so 256 becomes 255. With the alpha test off no reference
        // is recorded at all, and the lookup gives ~0 instead of the 100 passed in.
        u32 ref, expect;
    } refs[] = {{TRUE, 0, 0}, {TRUE, 254, 254}, {TRUE, 255, 255}, {TRUE, 256, 255}, {FALSE, 100, ~0u}};
    for (const auto& r : refs) {
        C.R().Invalidate();
        C.PassSET_ablend_aref(r.test, r.ref);
        EXPECT_EQ(RS(D3DRS_ALPHATESTENABLE), r.test ? 255u : 0u);
        EXPECT_EQ(RS(D3DRS_ALPHAREF), r.expect) << r.ref;
    }
    C.R().Invalidate();
    C.PassSET_LightFog(TRUE, FALSE);
    // The whole list is compared, so the call must record these two states, in this order, and
    // nothing else.
    EXPECT_TRUE(Equal(States(), {{0, D3DRS_LIGHTING, 255, 0}, {0, D3DRS_FOGENABLE, 0, 0}}));
}

TEST_F(Compiler, StageOperationsRecordOnTheCurrentStage)
{
    // StageEnd moves the compiler to the next stage, so two calls lead from 0 to 2. Neither
    // records anything, as the full list below begins with what StageBegin adds.
    C.StageEnd();
    C.StageEnd();
    EXPECT_EQ(C.Stage(), 2u);
    C.StageBegin();
    C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
    C.StageSET_Alpha(D3DTA_TEXTURE, D3DTOP_SELECTARG2, D3DTA_DIFFUSE);
    C.StageSET_XForm(1, 2);
    C.StageSET_Color3(D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_DIFFUSE, D3DTA_CURRENT);
    // The list shows what gets recorded and what does not. SELECTARG2 leaves out the first alpha
    // argument, and StageSET_XForm adds no entry. MODULATE is gone: DISABLE replaced it, and the
    // new COLOROP entry stands after the alpha entries, while the colour arguments keep their
    // places.
    EXPECT_TRUE(Equal(States(), {
                                    {2, 2, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                                    {2, 2, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
                                    {1, 2, D3DTSS_COLORARG1, D3DTA_TEXTURE},
                                    {1, 2, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                                    {1, 2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2},
                                    {1, 2, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
                                    {1, 2, D3DTSS_COLOROP, D3DTOP_DISABLE},
                                    {1, 2, D3DTSS_COLORARG0, D3DTA_CURRENT},
                                }));
    C.StageSET_Address(D3DTADDRESS_CLAMP);
    // SAMP returns the first match, so CLAMP is seen only because it replaced the WRAP that
    // StageBegin recorded; an entry merely added behind it would not be found.
    EXPECT_EQ(SAMP(2, D3DSAMP_ADDRESSU), u32(D3DTADDRESS_CLAMP));
    EXPECT_EQ(SAMP(2, D3DSAMP_ADDRESSV), u32(D3DTADDRESS_CLAMP));
}

TEST_F(Compiler, PassBeginResetsStatesListsAndNamesButKeepsConstants)
{
    Declare("c_kept", RC_float, 0);
    // Everything PassBegin has to reset is first given a value other than its starting one where
    // that is easy: a recorded state, stage 1, a shader name and two list entries. Empty
    // references are enough for the lists, since only their sizes are checked.
    C.R().SetRS(D3DRS_LIGHTING, 1);
    C.StageEnd();
    C.PassSET_VS("Some_VS");
    C.pass_matrices.push_back(ref_matrix());
    C.pass_constants.push_back(ref_color_constant());
    C.PassBegin();
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(C.Stage(), 0u);
    EXPECT_STREQ(C.vs_name, "null");
    EXPECT_STREQ(C.ps_name, "null");
    EXPECT_EQ(C.pass_matrices.size(), 0u);
    EXPECT_EQ(C.pass_constants.size(), 0u);
    EXPECT_TRUE(C.pass_textures.empty());
    // Constants outlive PassBegin, so a caller that wants an empty table has to clear it
    // separately.
    EXPECT_EQ(C.constants.table.size(), 1u);
}

TEST_F(Compiler, ShaderNamesAreLowerCasedAndRefusedPastTheirBuffer)
{
    const struct
    {
        std::string name;
        std::string kept;
        bool refused;
    } cases[] = {
        {"Model_Def_LPLANES", "model_def_lplanes", false},
        {std::string(127, 'A'), std::string(127, 'a'), false},
        {std::string(128, 'A'), "null", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the refusal logged for the long name from being counted
        // for the empty one after it.
        LogCaptureScope log;
        C.PassSET_VS(c.name.c_str());
        C.PassSET_PS(c.name.c_str());
        EXPECT_EQ(std::string(C.vs_name), c.kept) << c.name.size();
        EXPECT_EQ(std::string(C.ps_name), c.kept) << c.name.size();
        EXPECT_EQ(log.Contains("! vertex shader name longer than 127 characters refused"), c.refused);
        EXPECT_EQ(log.Contains("! pixel shader name longer than 127 characters refused"), c.refused);
    }
}

TEST_F(Compiler, SlotPastItsListIsFatalWithTheBaseTexture)
{
    // One texture and one matrix are named, so slot 0 is valid for both and $base1 is the first
    // slot past the end. No constant is named, so $base0 already fails there.
    C.texture_names.push_back(shared_str("first"));
    C.matrix_names.push_back(shared_str("m0"));
    const struct
    {
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {[&] { C.Stage_Texture("$base1"); }, "Not enought textures for shader. Base texture: 'first'."},
        {[&] { C.Stage_Texture("$base7"); }, "Not enought textures for shader. Base texture: 'first'."},
        {[&] { C.Stage_Matrix("$base1", 0); }, "Not enought matrices for shader. Base texture: 'first'."},
        {[&] { C.Stage_Constant("$base0"); }, "Not enought constants for shader. Base texture: 'first'."},
        {[&] { C.StageTemplate_LMAP0(); }, "Not enought textures for shader. Base texture: 'first'."},
    };
    for (const auto& c : cases) {
        const std::string text = FailureOf(c.op);
        // The failure text holds more than the message, so it is searched, not compared whole. The
        // message quotes the first texture name even when a matrix or constant is missing.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // Without any texture name the message must still be built, with an empty name between the
    // quotes and no read of a first entry.
    CBlender_Compile empty;
    empty.element = &E;
    EXPECT_NE(
        FailureOf([&] { empty.Stage_Texture("$base0"); }).find("Not enought textures for shader. Base texture: ''."),
        std::string::npos);
}

TEST_F(Compiler, SamplersAreFoundInThePassTable)
{
    // The registers deliberately differ from the sorted positions. After sorting, s_base is at
    // position 1 with register 2, and s_base_two at position 2 with register 1, so returning a
    // position instead of a register would be noticed.
    Declare("s_base", RC_sampler, 2);
    Declare("s_detail", RC_sampler, 4);
    Declare("s_base_two", RC_sampler, 1);
    Declare("s_lmap", RC_sampler, 0);
    Declare("c_scale", RC_float, 4);
    // Sorted by name, as the table keeps them.
    std::sort(C.constants.table.begin(), C.constants.table.end(),
              [](const ref_constant& a, const ref_constant& b) { return std::strcmp(*a->name, *b->name) < 0; });

    const struct
    {
        std::string name;
        u32 stage;
    } lookups[] = {
        {"s_base", 2},
        {"s_base.dds", 2},
        {"s_base.TGA", 2},
        {"s_lmap.ogm", 0},
        {"s_base.png", ~0u},
        {"s_missing", ~0u},
        {"", ~0u},
        {std::string(255, 's'), ~0u},
        {std::string(256, 's'), ~0u},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(C.i_Sampler(l.name.c_str()), l.stage) << l.name.size() << " " << l.name.substr(0, 12);
    {
        // Names of 255 and 256 characters both give ~0, so the result alone cannot tell a refusal
        // from a plain miss; the log line can.
        LogCaptureScope log;
        EXPECT_EQ(C.i_Sampler(std::string(256, 's').c_str()), ~0u);
        EXPECT_TRUE(log.Contains("! Sampler name longer than 255 characters refused"));
    }
    // A name that exists but belongs to another type fails a check, unlike an unknown name, which
    // quietly gives ~0.
    EXPECT_NE(FailureOf([&] { C.i_Sampler("c_scale"); }).find("C->type == RC_sampler"), std::string::npos);

    const struct
    {
        const char* name;
        u32 fmin;
        bool projective;
        // The rmin and rmag fields are the filters expected after r_Sampler has had its say. For
        // s_base and s_detail a linear min filter turns both into anisotropic; with a point min
        // filter the linear mag filter stays linear. The whole name decides, so s_base_two keeps
        // what was asked for.
        u32 stage, rmin, rmag, ttff;
    } samplers[] = {
        {"s_base", D3DTEXF_LINEAR, true, 2, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTTFF_PROJECTED},
        {"s_base", D3DTEXF_POINT, false, 2, D3DTEXF_POINT, D3DTEXF_LINEAR, 0},
        {"s_base_two", D3DTEXF_LINEAR, false, 1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 0},
        {"s_detail", D3DTEXF_LINEAR, true, 4, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, ~0u},
    };
    for (const auto& s : samplers) {
        C.R().Invalidate();
        EXPECT_EQ(C.r_Sampler(s.name, nullptr, s.projective, D3DTADDRESS_MIRROR, s.fmin, D3DTEXF_NONE, D3DTEXF_LINEAR),
                  s.stage);
        EXPECT_EQ(SAMP(s.stage, D3DSAMP_MINFILTER), s.rmin) << s.name;
        EXPECT_EQ(SAMP(s.stage, D3DSAMP_MAGFILTER), s.rmag) << s.name;
        EXPECT_EQ(SAMP(s.stage, D3DSAMP_MIPFILTER), u32(D3DTEXF_NONE));
        EXPECT_EQ(SAMP(s.stage, D3DSAMP_ADDRESSU), u32(D3DTADDRESS_MIRROR));
        EXPECT_EQ(SAMP(s.stage, D3DSAMP_ADDRESSW), u32(D3DTADDRESS_MIRROR));
        EXPECT_EQ(TSS(s.stage, D3DTSS_TEXTURETRANSFORMFLAGS), s.ttff) << s.name; // none from register 4 on
    }
    // An undeclared sampler records nothing and adds no texture.
    C.R().Invalidate();
    EXPECT_EQ(C.r_Sampler("s_none", "tex"), ~0u);
    EXPECT_TRUE(States().empty());
    // The texture name passed with the undeclared sampler must not be kept, because there is no
    // register to bind it to.
    EXPECT_TRUE(C.pass_textures.empty());

    C.R().Invalidate();
    C.r_Sampler_rtf("s_lmap", nullptr);
    // The rtf form clamps all three directions and uses point filters without mips. The transform
    // flag is still recorded, as 0, because register 0 is below 4 and no projection was asked for.
    EXPECT_TRUE(Equal(States(), {{2, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
                                 {2, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
                                 {2, 0, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP},
                                 {2, 0, D3DSAMP_MINFILTER, D3DTEXF_POINT},
                                 {2, 0, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
                                 {2, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
                                 {1, 0, D3DTSS_TEXTURETRANSFORMFLAGS, 0}}));
    C.R().Invalidate();
    C.r_Sampler_clw("s_lmap", nullptr);
    EXPECT_EQ(SAMP(0, D3DSAMP_ADDRESSW), u32(D3DTADDRESS_WRAP));
    EXPECT_EQ(SAMP(0, D3DSAMP_MINFILTER), u32(D3DTEXF_LINEAR));
    C.R().Invalidate();
    C.r_Sampler_clf("s_lmap", nullptr);
    EXPECT_EQ(SAMP(0, D3DSAMP_ADDRESSW), u32(D3DTADDRESS_CLAMP));
}

TEST_F(Compiler, ConstantsGetTheirBinderByName)
{
    struct Binder : R_constant_setup
    {
        // The body stays empty because the binders are only told apart by address and are not
        // called in this test.
        void setup_value(R_constant*) override {}
    } a, b;
    Declare("m_custom", RC_float, 0);
    C.r_Constant("m_custom", &a);
    // Binding a name the table does not hold is no failure and adds no entry, so one set of
    // bindings can serve shaders that lack some of the constants.
    C.r_Constant("m_absent", &b);
    EXPECT_EQ(C.constants.table[0]->handler, &a);
    C.r_Constant("m_custom", &b); // a later binding replaces an earlier one
    EXPECT_EQ(C.constants.table[0]->handler, &b);
    EXPECT_NE(FailureOf([&] { C.r_Constant("m_custom", nullptr); }).find("CBlender_Compile::r_Constant"),
              std::string::npos);
    // The null binder is refused before anything is stored, so the earlier binding is still in
    // place.
    EXPECT_EQ(C.constants.table[0]->handler, &b);
}
