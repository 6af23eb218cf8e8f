// The state recorder: one record per target with the latest last, order-
// sensitive equality, the stage set-ups, and record() against the device log.
#include "render/blenders/tss.h"

#include "tests/render_blenders/Blender_fixture.h"

using blender_test::DeviceTest;
using blender_test::FailureOf;
typedef SimulatorStates::State St;

namespace {

// Compares field by field and in order, since the two vector types have no common equality. The
// size check comes first because the loop indexes b by the length of a.
bool Same(const zk_vector<St>& a, const std::vector<St>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].v1 != b[i].v1 || a[i].v2 != b[i].v2 || a[i].v3 != b[i].v3) return false;
    return true;
}

} // namespace

// Eight calls leave five records. The last three repeat earlier targets, so their old records go
// and new ones are appended; the two targets set once, stage 1 COLOROP and sampler 0 MAGFILTER,
// move to the front.
TEST(SimulatorStates, ResettingATargetMovesItsOneRecordToTheEnd)
{
    SimulatorStates s;
    s.set_RS(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    s.set_TSS(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    s.set_TSS(1, D3DTSS_COLOROP, D3DTOP_ADD);
    s.set_SAMP(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    s.set_SAMP(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    s.set_RS(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    s.set_TSS(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    s.set_SAMP(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    // Records read as type, v1, v2, v3. Type 0 is a render state with its number, value and a
    // zero; types 1 and 2 are stage and sampler states with index, state number and value.
    EXPECT_TRUE(Same(s.states(), {{1, 1, D3DTSS_COLOROP, D3DTOP_ADD},
                                  {2, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
                                  {0, D3DRS_ZFUNC, D3DCMP_ALWAYS, 0},
                                  {1, 0, D3DTSS_COLOROP, D3DTOP_DISABLE},
                                  {2, 0, D3DSAMP_MINFILTER, D3DTEXF_POINT}}));
    s.clear();
    EXPECT_TRUE(s.states().empty());
}

TEST(SimulatorStates, KindsDoNotReplaceEachOther)
{
    // Same numbers in every word: a render state, a stage state and a sampler state are three targets.
    SimulatorStates s;
    // For a render state the second word is the value, so this is target 1 set to 5, while the
    // next two calls mean state 5 of index 1.
    s.set_RS(1, 5);
    s.set_TSS(1, 5, 7);
    s.set_SAMP(1, 5, 7);
    // Index and state are swapped against the earlier stage call, so a match on either word alone
    // would wrongly merge the two.
    s.set_TSS(5, 1, 7);
    EXPECT_EQ(s.states().size(), 4u);
}

TEST(SimulatorStates, EqualityIsCountAndOrderedRecords)
{
    // a and c hold the same records in the same order, b holds them reversed, and d holds just the
    // first one.
    SimulatorStates a, b, c, d;
    a.set_RS(D3DRS_ZFUNC, 4);
    a.set_RS(D3DRS_LIGHTING, 0);
    b.set_RS(D3DRS_LIGHTING, 0);
    b.set_RS(D3DRS_ZFUNC, 4);
    c.set_RS(D3DRS_ZFUNC, 4);
    c.set_RS(D3DRS_LIGHTING, 0);
    d.set_RS(D3DRS_ZFUNC, 4);
    SimulatorStates e1, e2;
    EXPECT_EQ(a.equal(c), 1);
    EXPECT_EQ(a.equal(b), 0);
    EXPECT_EQ(a.equal(d), 0);
    // Asked from the shorter side as well: comparing d's single record with a's first would match,
    // so the counts have to be compared too.
    EXPECT_EQ(d.equal(a), 0);
    EXPECT_EQ(e1.equal(e2), 1);
    SimulatorStates copy = a;
    EXPECT_EQ(copy.equal(a), 1);
}

TEST(CSimulatorTSS, OperationsSetTheArgumentsTheyRead)
{
    const struct
    {
        u32 op;
        std::vector<St> color;
    } cases[] = {
        {D3DTOP_DISABLE, {{1, 2, D3DTSS_COLOROP, D3DTOP_DISABLE}}},
        {D3DTOP_SELECTARG1, {{1, 2, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {1, 2, D3DTSS_COLORARG1, D3DTA_TEXTURE}}},
        {D3DTOP_SELECTARG2, {{1, 2, D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {1, 2, D3DTSS_COLORARG2, D3DTA_DIFFUSE}}},
        {D3DTOP_MODULATE,
         {{1, 2, D3DTSS_COLOROP, D3DTOP_MODULATE},
          {1, 2, D3DTSS_COLORARG1, D3DTA_TEXTURE},
          {1, 2, D3DTSS_COLORARG2, D3DTA_DIFFUSE}}},
    };
    for (const auto& c : cases) {
        CSimulatorTSS t;
        SimulatorStates color, alpha;
        // The arguments are container, stage, first argument, operation, second argument. The
        // operation is recorded first, followed by the arguments it reads: SELECTARG1 drops
        // DIFFUSE and DISABLE drops both.
        t.SetColor(color, 2, D3DTA_TEXTURE, c.op, D3DTA_DIFFUSE);
        EXPECT_TRUE(Same(color.states(), c.color)) << c.op;
        t.SetAlpha(alpha, 2, D3DTA_TEXTURE, c.op, D3DTA_DIFFUSE);
        // The alpha states are the colour states moved by three.
        std::vector<St> expect = c.color;
        // v2 is the state number in a stage record, so COLOROP 1 becomes ALPHAOP 4 and COLORARG2 3
        // becomes ALPHAARG2 6, while stage and value stay.
        for (St& s : expect)
            s.v2 += D3DTSS_ALPHAOP - D3DTSS_COLOROP;
        EXPECT_TRUE(Same(alpha.states(), expect)) << c.op;
    }
    CSimulatorTSS t;
    SimulatorStates s;
    // The third argument goes to ARG0 and is recorded last. Even with DISABLE, which drops the
    // first two, ALPHAARG0 is still recorded. The shift by three does not hold for ARG0: its
    // colour and alpha states are 26 and 27.
    t.SetColor3(s, 0, D3DTA_TEXTURE, D3DTOP_LERP, D3DTA_DIFFUSE, D3DTA_CURRENT);
    t.SetAlpha3(s, 0, D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_DIFFUSE, D3DTA_CURRENT);
    EXPECT_TRUE(Same(s.states(), {{1, 0, D3DTSS_COLOROP, D3DTOP_LERP},
                                  {1, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
                                  {1, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                                  {1, 0, D3DTSS_COLORARG0, D3DTA_CURRENT},
                                  {1, 0, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
                                  {1, 0, D3DTSS_ALPHAARG0, D3DTA_CURRENT}}));
}

TEST(CSimulatorRS, StateNumbersStayBelow256)
{
    // Test mode lets FailureOf hand back the text of a failed check, empty if nothing failed.
    // Debug is shared, so the mode is switched off again at the end.
    Debug.set_test_mode(true);
    CSimulator sim;
    EXPECT_EQ(FailureOf([&] { sim.SetRS(255, 1); }), "");
    const std::string text = FailureOf([&] { sim.SetRS(256, 1); });
    EXPECT_NE(text.find("N<256"), std::string::npos) << text;
    EXPECT_NE(text.find("CSimulatorRS::Set"), std::string::npos) << text;
    EXPECT_NE(text.find("tss"), std::string::npos) << text;
    SimulatorStates s;
    CSimulatorRS rs;
    // The same limit applies when the recorder is called directly with a container, without going
    // through CSimulator.
    EXPECT_NE(FailureOf([&] { rs.Set(s, 300, 1); }), "");
    Debug.set_test_mode(false);
}

TEST(CSimulator, FrontEndRecordsIntoItsContainer)
{
    CSimulator sim;
    sim.SetRS(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    sim.SetTSS(3, D3DTSS_TEXCOORDINDEX, 1);
    // 257 is Direct3D's first vertex texture sampler. The limit of 256 on render state numbers
    // must not be applied to sampler indices.
    sim.SetSAMP(257, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    // Adds two records, not three, because SELECTARG1 does not read the DIFFUSE argument; four
    // calls therefore give five records.
    sim.SetColor(0, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
    EXPECT_TRUE(Same(sim.GetContainer().states(), {{0, D3DRS_ZFUNC, D3DCMP_ALWAYS, 0},
                                                   {1, 3, D3DTSS_TEXCOORDINDEX, 1},
                                                   {2, 257, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
                                                   {1, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
                                                   {1, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE}}));
    sim.Invalidate();
    EXPECT_TRUE(sim.GetContainer().states().empty());
}

class SimulatorRecord : public DeviceTest
{
};

TEST_F(SimulatorRecord, ReplaysInListOrderIntoOneStateBlock)
{
    SimulatorStates s;
    s.set_SAMP(1, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    s.set_RS(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    s.set_TSS(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    s.set_SAMP(1, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    IDirect3DStateBlock9* block = s.record();
    ASSERT_NE(block, nullptr);
    // The numbers are index, state and value for samplers and stages, and state and value for
    // render states: "1 5 2" is sampler 1, MAGFILTER, linear, and "23 4" is ZFUNC, LESSEQUAL.
    const std::vector<std::string> expect = {
        "BeginStateBlock",
        "SetSamplerState 1 5 2", // anisotropic magnification reaches the device as linear
        "SetRenderState 23 4",   "SetTextureStageState 0 1 4",
        "SetSamplerState 1 6 3", // minification keeps its anisotropic filter
        "EndStateBlock",
    };
    EXPECT_EQ(Log({"BeginStateBlock", "EndStateBlock", "Set"}), expect);
    // The key keeps what the blender asked for.
    EXPECT_EQ(s.states()[0].v3, u32(D3DTEXF_ANISOTROPIC));
    // The device applies the block as recorded.
    ASSERT_EQ(block->Apply(), D3D_OK);
    // Calls made while a block is recorded do not change the device, so the values read here come
    // from Apply. The linear filter shows the substitution is stored in the block.
    DWORD value = 0;
    m_device->GetSamplerState(1, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));
    m_device->GetRenderState(D3DRS_ZFUNC, &value);
    EXPECT_EQ(value, DWORD(D3DCMP_LESSEQUAL));
    // The block returned by record() belongs to the caller, who has to release it.
    block->Release();
}

TEST_F(SimulatorRecord, EmptyListRecordsAnEmptyBlockAndNoDeviceGivesNone)
{
    SimulatorStates s;
    IDirect3DStateBlock9* block = s.record();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Log({"BeginStateBlock", "EndStateBlock", "Set"}),
              (std::vector<std::string>{"BeginStateBlock", "EndStateBlock"}));
    block->Release();
    // A device still recording refuses a second block; the recorder answers null.
    m_expectedRefusals = 1;
    // Opens a block outside the recorder, so the BeginStateBlock inside record() is the one call
    // refused.
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    EXPECT_EQ(s.record(), nullptr);
    IDirect3DStateBlock9* open = nullptr;
    // The outer block must still close normally, which shows that the failed record() did not end
    // a block it had not begun.
    ASSERT_EQ(m_device->EndStateBlock(&open), D3D_OK);
    open->Release();
    // record() takes its device from the global HW, so clearing that pointer is enough to reach
    // the no-device case.
    HW.pDevice = nullptr;
    EXPECT_EQ(s.record(), nullptr);
}
