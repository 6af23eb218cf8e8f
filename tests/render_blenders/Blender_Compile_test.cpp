// The blender compiler over the real resource manager and the stand-in device:
// what a finished pass is made of, state blocks recorded on the device, the
// constants a fixed-function pass keeps from the passes before it, binders
// attached by name, and the element's pass limit.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "modules/render_common/RenderBlenders.h"
#include "platform/core/zkLog.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender_Recorder.h"
#include "tests/render_blenders/Blender_fixture.h"

using blender_test::DeviceTest;
// In the expected lists type 0 is a render state, with the state in v1 and its value in v2. Types
// 1 and 2 are texture stage and sampler states, with the stage in v1, the state in v2 and the
// value in v3. A switched-on flag is recorded as 255, not as 1.
typedef SimulatorStates::State St;

namespace {

// Compares in order, so the same states recorded in another sequence count as different. The size
// check comes first because the loop indexes b by the size of a.
bool Equal(const zk_vector<St>& a, const std::vector<St>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].v1 != b[i].v1 || a[i].v2 != b[i].v2 || a[i].v3 != b[i].v3) return false;
    return true;
}

// A resource manager in Device.m_resources for the fixture's life.
struct SManagerHolder
{
    CResourceManager* saved = Device.m_resources;
    CResourceManager* manager = NewObject<CResourceManager>();
    SManagerHolder() { Device.m_resources = manager; }
    ~SManagerHolder()
    {
        DeleteAndNull(manager);
        Device.m_resources = saved;
    }
};

class CompileOverManager : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Lets a test call PassBegin or r_Pass directly; _cpp_Compile sets the element itself, as
        // the detail test checks.
        C.element = &E;
    }
    // A constant of the compiler's table, as a shader's table would give it.
    void Declare(const char* name)
    {
        ref_constant c(NewObject<R_constant>());
        c->name = name;
        c->type = RC_float;
        c->destination = RC_dest_vertex;
        c->vs.index = 0;
        // Appended without sorting and with register 0 for each constant: the tests that use
        // Declare look only at names, counts and handlers.
        C.constants.table.push_back(c);
    }

    // Declared first, so it goes last: what the element and the compiler hold
    // unregisters from it.
    SManagerHolder m_holder;
    // Initialised from m_holder, so it has to be declared after it. The holder owns the manager;
    // this is a plain copy of the pointer.
    CResourceManager* m_manager = m_holder.manager;
    ShaderElement E;
    CBlender_Compile C;
};

} // namespace

TEST_F(CompileOverManager, ScreenPassIsTheBaseTextureTimesDiffuseAlphaBlended)
{
    zk_render::CBlender_Screen_SET B;
    C.blender = &B;
    C.texture_names.push_back(shared_str("ui\\ui_font"));
    C._cpp_Compile(&E);
    ASSERT_EQ(E.passes.size(), 1u);
    SPass& P = *E.passes[0];
    // The list is exact, order included. Colour and alpha are each texture times diffuse, and
    // disabling stage 1 ends the fixed-function chain after the one texture.
    EXPECT_TRUE(Equal(P.state->state_code.states(), {
                                                        {0, D3DRS_ZFUNC, D3DCMP_ALWAYS, 0},
                                                        {0, D3DRS_ZWRITEENABLE, 0, 0},
                                                        {0, D3DRS_ALPHABLENDENABLE, 255, 0},
                                                        {0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA, 0},
                                                        {0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA, 0},
                                                        {0, D3DRS_ALPHATESTENABLE, 0, 0},
                                                        {0, D3DRS_LIGHTING, 0, 0},
                                                        {0, D3DRS_FOGENABLE, 0, 0},
                                                        {2, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                                                        {2, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
                                                        {1, 0, D3DTSS_COLOROP, D3DTOP_MODULATE},
                                                        {1, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
                                                        {1, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                                                        {1, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
                                                        {1, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
                                                        {1, 0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
                                                        {2, 0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
                                                        {2, 0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
                                                        {2, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
                                                        {1, 1, D3DTSS_COLOROP, D3DTOP_DISABLE},
                                                        {1, 1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
                                                    }));
    ASSERT_NE(P.state->state, nullptr);
    ASSERT_TRUE(P.T);
    ASSERT_EQ(P.T->size(), 1u);
    EXPECT_EQ((*P.T)[0].first, 0u);
    EXPECT_STREQ(*(*P.T)[0].second->cName, "ui\\ui_font");
    EXPECT_STREQ(*P.ps->cName, "null");
    EXPECT_STREQ(*P.vs->cName, "null");
    // With no constants declared the pass has a null table, not an empty one, so code that reads a
    // pass has to test the pointer first.
    EXPECT_FALSE(P.constants);
    EXPECT_FALSE(P.C);
    EXPECT_EQ(E.flags.iPriority, 1u);
    // The state block went to the device as one recording.
    const std::vector<std::string> log = Log({"BeginStateBlock", "EndStateBlock"});
    EXPECT_EQ(log, (std::vector<std::string>{"BeginStateBlock", "EndStateBlock"}));
}

TEST_F(CompileOverManager, EditorBlendersAreUntexturedAndOnlySelectionsBlend)
{
    const struct
    {
        bool selection;
        u32 zwrite, blend;
    } cases[] = {{false, 255, 0}, {true, 0, 255}};
    for (const auto& c : cases) {
        zk_render::CBlender_Editor_Wire wire;
        zk_render::CBlender_Editor_Selection sel;
        ShaderElement e;
        C.blender = c.selection ? static_cast<IBlender*>(&sel) : &wire;
        C._cpp_Compile(&e);
        ASSERT_EQ(e.passes.size(), 1u);
        SPass& P = *e.passes[0];
        ASSERT_TRUE(P.T) << c.selection;
        EXPECT_TRUE(P.T->empty()) << c.selection;
        // A state the blender leaves out stays at ~0u and fails the checks below. Starting from 0
        // would let a missing depth write or blend state pass for a switched-off one.
        u32 zwrite = ~0u, blend = ~0u, zfunc = ~0u;
        for (const St& s : P.state->state_code.states()) {
            if (s.type == 0 && s.v1 == D3DRS_ZWRITEENABLE) zwrite = s.v2;
            if (s.type == 0 && s.v1 == D3DRS_ALPHABLENDENABLE) blend = s.v2;
            if (s.type == 0 && s.v1 == D3DRS_ZFUNC) zfunc = s.v2;
        }
        EXPECT_EQ(zfunc, u32(D3DCMP_LESSEQUAL));
        EXPECT_EQ(zwrite, c.zwrite);
        EXPECT_EQ(blend, c.blend);
        e.passes.clear();
        e.passes = svector<ref_pass, 2>();
    }
}

TEST_F(CompileOverManager, FixedFunctionPassesKeepTheConstantsOfEarlierPasses)
{
    // The compiler's own table grows across fixed-function passes: c_first alone goes into pass 0,
    // then c_first and c_second into pass 1. Pass 0 still has one constant at the end, so a
    // finished pass holds a table of its own and does not follow later changes.
    Declare("c_first");
    C.PassBegin();
    C.PassEnd();
    Declare("c_second");
    C.PassBegin();
    C.PassSET_ZB(TRUE, TRUE);
    C.PassEnd();
    ASSERT_EQ(E.passes.size(), 2u);
    ASSERT_TRUE(E.passes[0]->constants);
    ASSERT_TRUE(E.passes[1]->constants);
    EXPECT_EQ(E.passes[0]->constants->table.size(), 1u);
    EXPECT_EQ(E.passes[1]->constants->table.size(), 2u); // c_first stayed
    // The second pass asked for depth writes and got none.
    bool zwriteOff = false;
    // The last matching state decides, and zwriteOff stays false when there is none, so a pass
    // that records no depth write state fails as well.
    for (const St& s : E.passes[1]->state->state_code.states())
        if (s.type == 0 && s.v1 == D3DRS_ZWRITEENABLE) zwriteOff = s.v2 == 0;
    EXPECT_TRUE(zwriteOff);

    // A third pass would overflow the element: it is refused with a line.
    LogCaptureScope log;
    // The element has room for two passes and both are taken. Calling PassBegin and PassEnd once
    // more is allowed: the count stays at 2 and the refusal shows only in the log, which is why
    // the capture is opened before these calls.
    C.PassBegin();
    C.PassEnd();
    EXPECT_EQ(E.passes.size(), 2u);
    EXPECT_TRUE(log.Contains("passes; pass dropped"));
}

TEST_F(CompileOverManager, StandardNamesDetailAndRegisteredSetupsGetBinders)
{
    struct Binder : R_constant_setup
    {
        void setup_value(R_constant*) override {}
    } custom, late;
    for (const char* name : {"m_WVP", "timers", "L_ambient", "dt_params", "c_custom", "c_unbound"})
        Declare(name);
    // Both setups are registered before the pass is built, because the checks read the handlers
    // from the finished pass's table. A registered name beats the standard one: m_WVP ends with
    // late, while timers and L_ambient keep their standard binders.
    m_manager->RegisterConstantSetup("c_custom", &custom);
    m_manager->RegisterConstantSetup("m_WVP", &late); // after the standard binding: replaces it
    C.PassBegin();
    C.PassEnd();
    ASSERT_TRUE(E.passes[0]->constants);
    R_constant_table& T = *E.passes[0]->constants;
    EXPECT_EQ(T.get("m_WVP")->handler, &late);
    EXPECT_NE(T.get("timers")->handler, nullptr);
    EXPECT_NE(T.get("L_ambient")->handler, nullptr);
    EXPECT_NE(T.get("timers")->handler, T.get("L_ambient")->handler);
    EXPECT_EQ(T.get("c_custom")->handler, &custom);
    // A name that nothing binds is not an error: the constant stays in the table with a null
    // handler.
    EXPECT_EQ(T.get("c_unbound")->handler, nullptr);
    EXPECT_EQ(T.get("dt_params")->handler, nullptr); // no detail texture
}

TEST_F(CompileOverManager, ProgrammablePassHasNoMatrixOrColourConstantList)
{
    C.r_Pass("null", "null", false, TRUE, FALSE);
    C.r_End();
    ASSERT_EQ(E.passes.size(), 1u);
    SPass& P = *E.passes[0];
    EXPECT_FALSE(P.C);
    ASSERT_TRUE(P.T);
    EXPECT_TRUE(P.T->empty());
    EXPECT_FALSE(P.constants);
    bool stage0Off = false;
    for (const St& s : P.state->state_code.states())
        if (s.type == 1 && s.v1 == 0 && s.v2 == D3DTSS_COLOROP) stage0Off = s.v3 == D3DTOP_DISABLE;
    EXPECT_TRUE(stage0Off);
    // The same pass again is the same object.
    C.r_Pass("null", "null", false, TRUE, FALSE);
    C.r_End();
    ASSERT_EQ(E.passes.size(), 2u);
    // Equal passes are shared: the element has two entries but both refer to one SPass, so a
    // change made through one would show in the other.
    EXPECT_EQ(E.passes[0]._get(), E.passes[1]._get());
}

TEST_F(CompileOverManager, ProgrammablePassStates)
{
    // A leftover constant and a stage of 3 are planted so that the checks at the end can tell a
    // reset from a compiler that was empty to begin with.
    C.constants.table.push_back(ref_constant(NewObject<R_constant>()));
    C.stage = 3;
    const std::vector<St> expect = {
        {0, D3DRS_ZFUNC, D3DCMP_LESSEQUAL, 0}, {0, D3DRS_ZWRITEENABLE, 255, 0},
        {0, D3DRS_ALPHABLENDENABLE, 255, 0},   {0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA, 0},
        {0, D3DRS_DESTBLEND, D3DBLEND_ONE, 0}, {0, D3DRS_ALPHATESTENABLE, 255, 0},
        {0, D3DRS_ALPHAREF, 255, 0},           {0, D3DRS_LIGHTING, 0, 0},
        {0, D3DRS_FOGENABLE, 255, 0},
    };
    // "null" shaders need no compile.
    C.r_Pass("null", "NULL", true, TRUE, TRUE, TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, TRUE, 400);
    // The alpha reference goes in as 400 and is expected as 255, so it is clamped and not cut to
    // its low byte, which would give 144. With these null shaders two entries that switch off
    // stage 0 follow the render states.
    std::vector<St> withStage0 = expect;
    withStage0.push_back({1, 0, D3DTSS_COLOROP, D3DTOP_DISABLE});
    withStage0.push_back({1, 0, D3DTSS_ALPHAOP, D3DTOP_DISABLE});
    EXPECT_TRUE(Equal(C.R().GetContainer().states(), withStage0));
    EXPECT_TRUE(C.constants.table.empty()); // a programmable pass starts its table afresh
    EXPECT_EQ(C.Stage(), 0u);
}

namespace {

// A blender that allows a detail texture and records nothing.
class CDetailedBlender : public IBlender
{
public:
    explicit CDetailedBlender(LPCSTR texture) { std::strcpy(oT_Name, texture); }
    LPCSTR getRemark() override { return "detailed"; }
    BOOL reserved_6() override { return FALSE; }
    BOOL canBeDetailed() override { return TRUE; }
};

} // namespace

TEST_F(CompileOverManager, DetailIsConfirmedOnlyForADetailableBlenderWithADetailTexture)
{
    // With one entry, $base0 means wood and $base1 points past the list. The fatal message quotes
    // wood, the first texture, although slot 1 was asked for.
    C.texture_names.push_back(shared_str("wood"));
    const struct
    {
        const char* texture;
        BOOL requested;
        bool fatal;
    } cases[] = {
        {"$base0", TRUE, false}, // no texture has a detail texture here: not confirmed
        {"$base0", FALSE, false}, {"rock", TRUE, false}, {"$base1", TRUE, true}, // the slot lies past the texture list
        {"$base1", FALSE, false}, // not requested: the slot is not looked at
    };
    for (const auto& c : cases) {
        CDetailedBlender B(c.texture);
        ShaderElement e;
        C.blender = &B;
        // The flags are set again for each row, since the compiler is shared and an earlier row
        // has changed them. Starting detail_diffuse and detail_bump at TRUE makes the checks below
        // prove that the compile reset them.
        C.detail = c.requested;
        C.detail_diffuse = C.detail_bump = TRUE;
        const std::string text = blender_test::FailureOf([&] { C._cpp_Compile(&e); });
        if (c.fatal) {
            // The message is matched letter for letter, spelling included, so a change to the
            // compiler's text has to be made here too.
            EXPECT_NE(text.find("Not enought textures for shader. Base texture: 'wood'."), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(text, "") << c.texture;
        EXPECT_FALSE(C.detail) << c.texture;
        EXPECT_FALSE(C.detail_diffuse);
        EXPECT_FALSE(C.detail_bump);
        EXPECT_EQ(C.detail_name, nullptr);
        EXPECT_EQ(C.detail_setup, nullptr);
        EXPECT_EQ(C.element, &e);
    }
}
