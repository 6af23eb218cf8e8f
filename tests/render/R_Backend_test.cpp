// The render-state cache over the Direct3D stand-in: which bindings reach the
// device (first, same, changed) and what they count, stencil and colour-mask
// sequences, values forgotten at device creation and reset, texture lists,
// passes, draws and their counts, scissor, clip planes, the debug bypasses
// and the device-life and frame operations.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "R_Backend_fixture.h"
#include "kernel/Device.h"
#include "render/FVF.h"

using backend_test::BackendTest;
using backend_test::Fmt;

namespace {

// Gives a braced list the type that Calls() returns, so EXPECT_EQ can compare the two element by
// element. Lines({}) is an empty vector and stands for "nothing reached the device".
std::vector<std::string> Lines(std::initializer_list<std::string> l)
{
    return l;
}

// A render state line as the stand-in records it.
std::string RS(u32 state, u32 value)
{
    // Both numbers are printed in decimal, so an expected line matches only when the state and the
    // value agree as plain numbers, whatever enum they came from.
    return Fmt("SetRenderState %u %u", state, value);
}

// One setter: called with value a, then a again, then b.
struct SetterCase
{
    const char* what;
    // Goes through the public setter of RCache, so the comparison with the cached value is part of
    // what is tested.
    std::function<void(int)> set; // 0: value a, 1: value b
    // Builds the lines expected when value i does reach the device. It is called at check time
    // because the pointers in the text exist only at run time.
    std::function<std::vector<std::string>(int)> calls;
    // A pointer to member, so one loop can read a different field of RCache.stats for each case.
    u32 CBackend::_stats::*counter; // null: none counted
};

// Each table row gets the same four calls a, a, b, b from a freshly reset cache. The first and
// third must record the row's lines and the second and fourth nothing. A new setter needs only a
// new row.
TEST_F(BackendTest, EachBindingReachesTheDeviceOnlyWhenItChanges)
{
    // Two distinct objects of each kind, because the cache tells bindings apart by pointer. Keep()
    // holds them until TearDown, so no address can be reused while the table runs.
    IDirect3DSurface9* rt[2] = {MakeRT(), MakeRT()};
    IDirect3DSurface9* zb[2] = {MakeZB(), MakeZB()};
    IDirect3DStateBlock9* sb[2] = {MakeStateBlock(), MakeStateBlock()};
    IDirect3DVertexDeclaration9* dcl[2] = {MakeDecl(FVF::F_TL), MakeDecl(FVF::F_L)};
    IDirect3DVertexBuffer9* vb[2] = {MakeVB(), MakeVB()};
    IDirect3DIndexBuffer9* ib[2] = {MakeIB(), MakeIB()};
    IDirect3DPixelShader9* ps[2] = {MakePS(), MakePS()};
    IDirect3DVertexShader9* vs[2] = {MakeVS(), MakeVS()};
    // Value a is 0 on purpose: after a reset the cached mask is 0xFFFFFFFF, which no real mask
    // equals, so even a first mask of 0 counts as a change and is written.
    const u32 masks[2] = {0x0, 0xF};
    const u32 culls[2] = {D3DCULL_CW, D3DCULL_NONE};
    const void* pvb0 = vb[0];

    const SetterCase cases[] = {
        {"render target 0", [&](int i) { RCache.set_RT(rt[i], 0); },
         [&](int i) { return Lines({Fmt("SetRenderTarget 0 %p", (void*)rt[i])}); }, &CBackend::_stats::rt_changes},
        {"render target 2", [&](int i) { RCache.set_RT(rt[i], 2); },
         [&](int i) { return Lines({Fmt("SetRenderTarget 2 %p", (void*)rt[i])}); }, &CBackend::_stats::rt_changes},
        {"depth surface", [&](int i) { RCache.set_ZB(zb[i]); },
         [&](int i) { return Lines({Fmt("SetDepthStencilSurface %p", (void*)zb[i])}); }, &CBackend::_stats::zb_changes},
        {"state block", [&](int i) { RCache.set_States(sb[i]); },
         [&](int i) { return Lines({Fmt("StateBlock Apply %p", (void*)sb[i])}); }, nullptr},
        {"declaration", [&](int i) { RCache.set_Format(dcl[i]); },
         [&](int i) { return Lines({Fmt("SetVertexDeclaration %p", (void*)dcl[i])}); }, nullptr},
        {"vertex buffer", [&](int i) { RCache.set_Vertices(vb[i], 28); },
         [&](int i) { return Lines({Fmt("SetStreamSource 0 %p 0 28", (void*)vb[i])}); }, nullptr},
        {"same vertex buffer, other stride", [&](int i) { RCache.set_Vertices(vb[0], i ? 16 : 28); },
         [&](int i) { return Lines({Fmt("SetStreamSource 0 %p 0 %u", pvb0, i ? 16u : 28u)}); }, nullptr},
        {"index buffer", [&](int i) { RCache.set_Indices(ib[i]); },
         [&](int i) { return Lines({Fmt("SetIndices %p", (void*)ib[i])}); }, nullptr},
        {"pixel shader", [&](int i) { RCache.set_PS(ps[i], "name"); },
         [&](int i) { return Lines({Fmt("SetPixelShader %p", (void*)ps[i])}); }, &CBackend::_stats::ps_changes},
        {"vertex shader", [&](int i) { RCache.set_VS(vs[i], "name"); },
         [&](int i) { return Lines({Fmt("SetVertexShader %p", (void*)vs[i])}); }, &CBackend::_stats::vs_changes},
        {"colour mask, also 0 right after invalidation", [&](int i) { RCache.set_ColorWriteEnable(masks[i]); },
         [&](int i) {
             // One mask goes to four render states, one for each render target slot, so a single
             // change of the cached value costs four device calls.
             return Lines({RS(D3DRS_COLORWRITEENABLE, masks[i]), RS(D3DRS_COLORWRITEENABLE1, masks[i]),
                           RS(D3DRS_COLORWRITEENABLE2, masks[i]), RS(D3DRS_COLORWRITEENABLE3, masks[i])});
         },
         nullptr},
        {"cull mode", [&](int i) { RCache.set_CullMode(culls[i]); },
         [&](int i) { return Lines({RS(D3DRS_CULLMODE, culls[i])}); }, nullptr},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset the row would start with the bindings and counts of the row before,
        // and both the "first binding" check and the exact count of 2 would fail.
        backend_test::ResetCache();
        EXPECT_EQ(CallsOf([&] { c.set(0); }), c.calls(0)) << "first binding";
        EXPECT_EQ(CallsOf([&] { c.set(0); }), Lines({})) << "same again";
        EXPECT_EQ(CallsOf([&] { c.set(1); }), c.calls(1)) << "changed";
        EXPECT_EQ(CallsOf([&] { c.set(1); }), Lines({})) << "same again";
        if (c.counter) {
            // Four calls were made and two changed something, so 2 shows that the repeated calls
            // were not counted.
            EXPECT_EQ(RCache.stats.*c.counter, 2u) << "counted only when it reached the device";
        }
        // The sum covers the row's own counter too. With that one known to be 2, a total of 2
        // leaves zero for the others, and a row without a counter must leave them all at zero.
        const u32 total = RCache.stats.rt_changes + RCache.stats.zb_changes + RCache.stats.ps_changes +
                          RCache.stats.vs_changes + RCache.stats.xform_changes;
        EXPECT_EQ(total, c.counter ? 2u : 0u) << "no other counter moves";
    }
    // The cull mode row ran last and ended on value b, so the getter must give D3DCULL_NONE from
    // the cache.
    EXPECT_EQ(RCache.get_CullMode(), u32(D3DCULL_NONE));
    // Valid slots are 0 to 3. Index 4 has to be dropped before it touches the cached array or the
    // device.
    EXPECT_EQ(CallsOf([&] { RCache.set_RT(rt[0], 4); }), Lines({})) << "the cache keeps four target slots";
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
}

// A null state block cannot be applied, but it must still replace the cached pointer. If the cache
// kept the old one, the next set_States with that block would look like a repeat and be skipped.
TEST_F(BackendTest, AStateBlockThatIsMissingAppliesNothing)
{
    IDirect3DStateBlock9* sb = MakeStateBlock();
    RCache.set_States(sb);
    // The cast picks the overload for a raw block, since set_States also takes a ref_state and a
    // bare nullptr would not say which is meant.
    EXPECT_EQ(CallsOf([&] { RCache.set_States(static_cast<IDirect3DStateBlock9*>(nullptr)); }), Lines({}));
    EXPECT_EQ(RCache.cur_State, nullptr) << "the cache knows nothing is applied now";
    EXPECT_EQ(CallsOf([&] { RCache.set_States(sb); }), Lines({Fmt("StateBlock Apply %p", (void*)sb)}))
        << "the block is applied again after the missing one";

    // Through a handle: a state whose block failed to record, and an empty handle.
    ref_state failed = NewObject<SState>();
    ref_state none;
    // Neither handle leads to a block: the first holds an SState whose block pointer is null, the
    // second holds no SState at all. Both must pass without a device call or a null access.
    EXPECT_EQ(CallsOf([&] {
                  RCache.set_States(failed);
                  RCache.set_States(none);
              }),
              Lines({}));
}

// With the stencil test off, the other seven values have no effect, so set_Stencil neither writes
// nor stores them. This keeps the cache equal to the device and makes switching back on cheap.
TEST_F(BackendTest, StencilWritesOnlyTheEnableWhileDisabled)
{
    // The order matters to the comparison: the enable comes first, then function, reference, the
    // two masks and the three operations.
    const std::vector<std::string> enabled = {RS(D3DRS_STENCILENABLE, 1),
                                              RS(D3DRS_STENCILFUNC, D3DCMP_EQUAL),
                                              RS(D3DRS_STENCILREF, 0x10),
                                              RS(D3DRS_STENCILMASK, 0xFF),
                                              RS(D3DRS_STENCILWRITEMASK, 0x0F),
                                              RS(D3DRS_STENCILFAIL, D3DSTENCILOP_ZERO),
                                              RS(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE),
                                              RS(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCR)};
    auto on = [] {
        RCache.set_Stencil(TRUE, D3DCMP_EQUAL, 0x10, 0xFF, 0x0F, D3DSTENCILOP_ZERO, D3DSTENCILOP_REPLACE,
                           D3DSTENCILOP_INCR);
    };
    EXPECT_EQ(CallsOf(on), enabled) << "first setting: the eight states in order";
    EXPECT_EQ(CallsOf(on), Lines({}));
    // The other seven parameters fall back to their defaults here. They must not reach the device
    // or the cache.
    EXPECT_EQ(CallsOf([] { RCache.set_Stencil(FALSE); }), Lines({RS(D3DRS_STENCILENABLE, 0)}));
    // Had the defaults been stored, the cache would no longer match the device, and the next
    // enable could skip a needed write or make a needless one.
    EXPECT_EQ(RCache.cur_StencilFunc, u32(D3DCMP_EQUAL)) << "the other seven keep what the device holds";
    EXPECT_EQ(CallsOf(on), Lines({RS(D3DRS_STENCILENABLE, 1)})) << "old function and masks: only the enable";
    // Only the reference differs, 0x11 against 0x10. Each of the eight states is compared by
    // itself, so one line is expected and not the whole group.
    EXPECT_EQ(CallsOf([] {
                  RCache.set_Stencil(TRUE, D3DCMP_EQUAL, 0x11, 0xFF, 0x0F, D3DSTENCILOP_ZERO, D3DSTENCILOP_REPLACE,
                                     D3DSTENCILOP_INCR);
              }),
              Lines({RS(D3DRS_STENCILREF, 0x11)}))
        << "one changed state alone";
}

// The device's states are its defaults again after creation and reset, so the cache must
// not answer a stencil or cull setting from what it held for the old device.
TEST_F(BackendTest, StencilAndCullAreForgottenAtDeviceCreationAndReset)
{
    const struct
    {
        const char* what;
        std::function<void()> forget;
    } events[] = {
        {"device creation", [] { RCache.OnDeviceCreate(); }},
        {"device reset", [] { RCache.OnDeviceReset(); }},
    };
    for (const auto& e : events) {
        SCOPED_TRACE(e.what);
        // These four calls leave the cache holding exactly the values asked for after the event.
        // Without forgetting, the later calls would be taken as repeats and record nothing.
        RCache.set_Stencil(FALSE);
        RCache.set_CullMode(D3DCULL_CCW);
        RCache.set_Stencil(TRUE, D3DCMP_LESS, 1, 2, 3, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
        RCache.set_Stencil(FALSE);
        e.forget();
        EXPECT_EQ(CallsOf([] { RCache.set_CullMode(D3DCULL_CCW); }), Lines({RS(D3DRS_CULLMODE, D3DCULL_CCW)}));
        // The cache held "disabled" before the event, so this line appears only if the enable
        // itself was forgotten too.
        EXPECT_EQ(CallsOf([] { RCache.set_Stencil(FALSE); }), Lines({RS(D3DRS_STENCILENABLE, 0)}));
        // The enable goes from 0 to 1 and the seven others are unknown, which gives 1 + 7 = 8
        // lines although the values are the same as before the event.
        EXPECT_EQ(CallsOf([] {
                      RCache.set_Stencil(TRUE, D3DCMP_LESS, 1, 2, 3, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
                                         D3DSTENCILOP_KEEP);
                  }).size(),
                  8u)
            << "every stencil state is written again";
        EXPECT_EQ(CallsOf([] { RCache.set_CullMode(D3DCULL_CCW); }), Lines({})) << "known again";
        // Drops the buffers that OnDeviceCreate made, so that the next event starts without them.
        RCache.OnDeviceDestroy();
    }
}

// The end of a frame unbinds textures, buffers and shaders on the device and invalidates the cache
// for them. Stencil and cull values stay known, because nothing in the frame end changes them on
// the device.
TEST_F(BackendTest, FrameEndForgetsBindingsButNotStencilOrCull)
{
    IDirect3DVertexBuffer9* vb = MakeVB();
    IDirect3DPixelShader9* ps = MakePS();
    RCache.set_Vertices(vb, 28);
    RCache.set_PS(ps);
    RCache.set_ColorWriteEnable(0);
    RCache.set_CullMode(D3DCULL_CW);
    RCache.set_Stencil(FALSE);

    // A count well below the fixture's 8 shows that the unbinding loop follows the device caps:
    // three stages, so SetTexture 0, 1 and 2.
    HW.m_caps.m_rasterBits.stages = 3;
    // The text printf gives for a null pointer depends on the C library, so the expected lines
    // take it from the same format and not from a literal.
    const std::string none = Fmt("%p", nullptr);
    const std::vector<std::string> end = {"SetTexture 0 " + none,  "SetTexture 1 " + none,
                                          "SetTexture 2 " + none,  "SetStreamSource 0 " + none + " 0 0",
                                          "SetIndices " + none,    "SetVertexShader " + none,
                                          "SetPixelShader " + none};
    EXPECT_EQ(CallsOf([] { RCache.OnFrameEnd(); }), end) << "one texture stage per stage the device has";

    EXPECT_EQ(RCache.cur_VB, nullptr);
    EXPECT_EQ(RCache.cur_PS, nullptr);
    // The "unknown" value. Real masks use only the low four bits, so the next set_ColorWriteEnable
    // always differs from it and is written.
    EXPECT_EQ(RCache.cur_ColorWriteMask, 0xFFFFFFFFu);
    // Same buffer, shader, cull and stencil as before the frame end. The first two are bound
    // again, the last two record nothing, and the mask called without an argument writes 0xF.
    EXPECT_EQ(CallsOf([&] {
                  RCache.set_Vertices(vb, 28);
                  RCache.set_PS(ps);
                  RCache.set_ColorWriteEnable();
                  RCache.set_CullMode(D3DCULL_CW);
                  RCache.set_Stencil(FALSE);
              }),
              Lines({Fmt("SetStreamSource 0 %p 0 28", (void*)vb), Fmt("SetPixelShader %p", (void*)ps),
                     RS(D3DRS_COLORWRITEENABLE, 0xF), RS(D3DRS_COLORWRITEENABLE1, 0xF),
                     RS(D3DRS_COLORWRITEENABLE2, 0xF), RS(D3DRS_COLORWRITEENABLE3, 0xF)}))
        << "the first binding of a frame reaches the device; stencil and cull are still known";
}

// A texture whose bind callback logs "name@stage".
struct ProbeTexture
{
    ref_texture tex;
    std::string name;
    // Shared by the probes of a test and not owned, so the order of binds across several textures
    // can be checked in one list.
    std::vector<std::string>* log;

    ProbeTexture(const char* n, std::vector<std::string>* l) : tex(NewObject<CTexture>()), name(n), log(l)
    {
        // Replaces the texture's bind callback, so binding a probe makes no device call. The
        // SetTexture lines in these tests therefore come from unbinding alone. The callback keeps
        // this address, so a probe must not be copied or moved while its texture can be bound.
        tex->bind.bind(this, &ProbeTexture::OnBind);
    }
    void OnBind(u32 stage) { log->push_back(name + "@" + std::to_string(stage)); }
};

// Binds go to the probe log and unbinds to the recorded device calls. Each list starts from the
// stages the earlier lists left bound, so the steps depend on their order and a new one belongs at
// the end.
TEST_F(BackendTest, TextureListsBindChangedStagesAndUnbindUpToTheFirstEmptyOne)
{
    std::vector<std::string> binds;
    ProbeTexture a("a", &binds), b("b", &binds), c("c", &binds), d("d", &binds), v("v", &binds);
    const std::string none = Fmt("%p", nullptr);

    STextureList wide; // pixel stages 0 to 4 and the vertex stages 256, 257
    wide.push_back({0, a.tex});
    wide.push_back({1, b.tex});
    wide.push_back({2, c.tex});
    wide.push_back({3, d.tex});
    wide.push_back({4, a.tex});
    wide.push_back({256, v.tex});
    wide.push_back({257, v.tex});
    // The cache was empty, so no stage above 4 or 257 needs unbinding and the device record stays
    // empty.
    EXPECT_EQ(CallsOf([&] { RCache.set_Textures(&wide); }), Lines({}));
    EXPECT_EQ(binds, Lines({"a@0", "b@1", "c@2", "d@3", "a@4", "v@256", "v@257"})) << "stage numbers as given";

    // Highest pixel stage 2, no vertex stage; stage 1 unchanged, stage 2 gets null.
    STextureList narrow;
    narrow.push_back({0, c.tex});
    narrow.push_back({1, b.tex});
    narrow.push_back({2, ref_texture()});
    binds.clear();
    // The highest pixel stage is 2, so the scan starts at 3, clears 3 and 4 and stops at the empty
    // 5. With no vertex stage in the list, its scan starts at 257, clears it and stops at 258.
    EXPECT_EQ(CallsOf([&] { RCache.set_Textures(&narrow); }),
              Lines({"SetTexture 3 " + none, "SetTexture 4 " + none, "SetTexture 257 " + none}))
        << "stages above the highest met, up to the first empty one; stage 256 stays";
    EXPECT_EQ(binds, Lines({"c@0"})) << "only changed stages bind; a null texture only clears the cache";
    // The null entry emptied the cached slot without a SetTexture line, which is why stage 2 is
    // missing from the calls above.
    EXPECT_EQ(RCache.get_ActiveTexture(2), nullptr);
    EXPECT_EQ(RCache.get_ActiveTexture(256), &*v.tex);
    EXPECT_EQ(RCache.get_ActiveTexture(257), nullptr);
    EXPECT_EQ(RCache.get_ActiveTexture(5), nullptr);

    // A hole: stage 2 is empty, so stage 6 (bound by another list) stays bound.
    STextureList holey;
    holey.push_back({6, d.tex});
    // Stages 0 and 1 lie below this list's highest stage 6, so they stay bound though the list
    // does not name them.
    RCache.set_Textures(&holey);
    STextureList low;
    low.push_back({0, c.tex});
    binds.clear();
    // Stage 0 already holds c, so nothing binds. The scan starts at 1, clears it and stops at 2,
    // which never lets it get to stage 6.
    EXPECT_EQ(CallsOf([&] { RCache.set_Textures(&low); }), Lines({"SetTexture 1 " + none}))
        << "stage 2 is the first empty stage";
    EXPECT_EQ(RCache.get_ActiveTexture(6), &*d.tex);

    // The same list object again does nothing, even with new content.
    low[0].second = a.tex;
    // Lists are compared by address alone. Code that edits a list in place must pass another list
    // object, or invalidate the cache, before the new content can be bound.
    EXPECT_EQ(CallsOf([&] { RCache.set_Textures(&low); }), Lines({}));
    EXPECT_TRUE(binds.empty());
    EXPECT_EQ(RCache.get_ActiveTexture(0), &*c.tex);

    // A list without any pixel or vertex stage of a kind never unbinds stage 0 or 256.
    STextureList only_vs;
    only_vs.push_back({258, v.tex});
    RCache.set_Textures(&only_vs);
    // With no pixel stage in the list the scan starts at 1, as if the highest stage were 0. Stage
    // 256 is below the list's 258 and is left alone in the same way.
    EXPECT_EQ(RCache.get_ActiveTexture(0), &*c.tex);
    EXPECT_EQ(RCache.get_ActiveTexture(256), &*v.tex);

    // No list at all binds nothing and unbinds as an empty list does.
    RCache.set_Textures(&wide);
    // The wide list bound stages 0 to 4, 256 and 257, and its own scan had cleared the 258 left by
    // the list before. From 1 the scan now clears up to 4 and stops at 5; from 257 it clears one
    // stage and stops at 258.
    EXPECT_EQ(CallsOf([] { RCache.set_Textures(static_cast<STextureList*>(nullptr)); }),
              Lines({"SetTexture 1 " + none, "SetTexture 2 " + none, "SetTexture 3 " + none, "SetTexture 4 " + none,
                     "SetTexture 257 " + none}));
    EXPECT_EQ(RCache.get_ActiveTexture(0), &*a.tex);
    EXPECT_EQ(RCache.get_ActiveTexture(256), &*v.tex);
}

// A stage number indexes the cached arrays, so one outside both the pixel and the vertex range
// must be skipped before it is used.
TEST_F(BackendTest, TextureStagesOutsideTheCacheAreSkipped)
{
    std::vector<std::string> binds;
    ProbeTexture a("a", &binds);
    STextureList bad;
    // 16 is the first number past the pixel stages, 200 lies in the gap before 256, 261 is past
    // the vertex stages, and 0xFFFFFFFF checks that adding to or subtracting from a stage cannot
    // wrap it into range.
    bad.push_back({16, a.tex});
    bad.push_back({200, a.tex});
    bad.push_back({261, a.tex});
    bad.push_back({0xFFFFFFFF, a.tex});
    // The valid entry comes last, to show that a bad one is skipped and does not end the loop over
    // the list.
    bad.push_back({1, a.tex});
    RCache.set_Textures(&bad);
    EXPECT_EQ(binds, Lines({"a@1"}));
    // The getter has to check its range too and answer null for a stage that has no slot.
    EXPECT_EQ(RCache.get_ActiveTexture(16), nullptr);
    EXPECT_EQ(RCache.get_ActiveTexture(261), nullptr);
}

// A binder that logs the constants it is asked for.
struct LogBinder : public R_constant_setup
{
    std::vector<std::string> log;
    // Writes no register, so the log tells how often the cache asked for the constant without any
    // constant upload in the device record.
    void setup_value(R_constant* C) override { log.push_back(*C->name); }
};

// Builds by hand the chain a shader needs: Shader, element 0, one pass, and in it the state, both
// shaders, the constants and the textures. The device lines are compared in order, while constants
// and textures show in their own logs.
TEST_F(BackendTest, AnElementBindsStateShadersConstantsAndTexturesInOrder)
{
    std::vector<std::string> binds;
    ProbeTexture t("t", &binds);
    LogBinder binder;

    ref_pass pass = NewObject<SPass>();
    pass->state = NewObject<SState>();
    pass->state->state = MakeStateBlock();
    pass->state->state->AddRef(); // the state owns one reference
    pass->ps = NewObject<SPS>();
    pass->ps->ps = MakePS();
    // As with the state block, the fixture releases its own reference in TearDown, so the pass
    // needs another one for the SPS, and below for the SVS.
    pass->ps->ps->AddRef();
    pass->vs = NewObject<SVS>();
    pass->vs->vs = MakeVS();
    pass->vs->vs->AddRef();
    pass->constants = NewObject<R_constant_table>();
    ref_constant k = NewObject<R_constant>();
    k->name = "k";
    // Points at a local of this test, so the binder has to live as long as the constant table can
    // still be set.
    k->handler = &binder;
    pass->constants->table.push_back(k);
    pass->T = NewObject<STextureList>();
    pass->T->push_back({0, t.tex});
    ref_shader shader = NewObject<Shader>();
    shader->E[0] = NewObject<ShaderElement>();
    shader->E[0]->passes.push_back(pass);

    EXPECT_EQ(CallsOf([&] { RCache.set_Shader(shader); }),
              Lines({Fmt("StateBlock Apply %p", (void*)pass->state->state),
                     Fmt("SetPixelShader %p", (void*)pass->ps->ps), Fmt("SetVertexShader %p", (void*)pass->vs->vs)}));
    EXPECT_EQ(binder.log, Lines({"k"}));
    EXPECT_EQ(binds, Lines({"t@0"}));
    EXPECT_EQ(CallsOf([&] { RCache.set_Element(shader->E[0], 0); }), Lines({})) << "all bound already";
    // Setting the same constant table again is a repeat, so its handlers are not run a second
    // time.
    EXPECT_EQ(binder.log.size(), 1u);

    // A shader whose blender recorded no pass has no element; an element lacks pass 1.
    ref_shader bare = NewObject<Shader>();
    // Forgets the bindings first. Otherwise the empty record below could come from "already bound"
    // and would not show that the missing element or pass was noticed.
    RCache.OnFrameEnd();
    EXPECT_EQ(CallsOf([&] {
                  RCache.set_Shader(bare);
                  RCache.set_Shader(static_cast<Shader*>(nullptr));
                  RCache.set_Element(shader->E[0], 1);
                  RCache.set_Element(static_cast<ShaderElement*>(nullptr));
              }),
              Lines({}));
    RCache.OnFrameEnd(); // drop the pointers before the objects go
}

// The counts add up from draw to draw, so each expectation includes the draws before it.
TEST_F(BackendTest, DrawsCountAndReachTheDevice)
{
    // Room for 64 vertices of the 28-byte stride, and in the next line for 96 indices of 16 bits,
    // enough for the ranges drawn below.
    IDirect3DVertexBuffer9* vb = MakeVB(28 * 64);
    IDirect3DIndexBuffer9* ib = MakeIB(2 * 96);
    // Direct3D 9 accepts draws only between BeginScene and EndScene.
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    RCache.set_Format(MakeDecl(FVF::F_TL));
    RCache.set_Vertices(vb, 28);
    RCache.set_Indices(ib);

    // Ten lines use 20 vertices, but the cache counts 10 * 3 = 30.
    EXPECT_EQ(CallsOf([] { RCache.Render(D3DPT_LINELIST, 0, 10); }), Lines({"DrawPrimitive 2 0 10"}));
    EXPECT_EQ(RCache.stats.vertices, 30u) << "3 per primitive whatever the type";
    EXPECT_EQ(RCache.stats.primitives, 10u);
    EXPECT_EQ(RCache.stats.draw_calls, 1u);

    // The arguments are type, base vertex, first vertex, vertex count, first index and primitive
    // count. The statistics take the 8 and the 4: 30 + 8 = 38 vertices and 10 + 4 = 14 primitives.
    EXPECT_EQ(CallsOf([] { RCache.Render(D3DPT_TRIANGLELIST, 4, 0, 8, 6, 4); }),
              Lines({"DrawIndexedPrimitive 4 4 0 8 6 4"}));
    EXPECT_EQ(RCache.stats.vertices, 38u) << "indexed: the vertex count";
    EXPECT_EQ(RCache.stats.primitives, 14u);
    EXPECT_EQ(RCache.stats.draw_calls, 2u);

    // The debug draws bind the geometry first.
    ref_geom g = NewObject<SGeometry>();
    g->vb = vb;
    g->ib = ib;
    g->vb_stride = 16;
    // The geometry has no declaration, so null replaces the bound one. The vertex buffer is the
    // same, but its stride goes from 28 to 16 and it is set again. The index buffer is unchanged
    // and gives no line.
    EXPECT_EQ(CallsOf([&] { RCache.dbg_DIP(D3DPT_TRIANGLELIST, g, 0, 0, 4, 0, 2); }),
              Lines({Fmt("SetVertexDeclaration %p", nullptr), Fmt("SetStreamSource 0 %p 0 16", (void*)vb),
                     "DrawIndexedPrimitive 4 0 0 4 0 2"}));
    // The geometry is bound by now, so the draw is the only call.
    EXPECT_EQ(CallsOf([&] { RCache.dbg_DP(D3DPT_TRIANGLESTRIP, g, 2, 3); }), Lines({"DrawPrimitive 5 2 3"}));
    EXPECT_EQ(RCache.stats.draw_calls, 4u);
    // 4 for the indexed draw, then 3 * 3 = 9 for the strip, which is counted by the same rule as a
    // list.
    EXPECT_EQ(RCache.stats.vertices, 38u + 4 + 9);
    m_device->EndScene();
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u);
}

// Both the enable and the rectangle are written on each call, even when nothing changed, so the
// caller pays for repeats.
TEST_F(BackendTest, ScissorIsNeverCached)
{
    Irect r;
    r.set(10, 20, 300, 200);
    const std::vector<std::string> on = {RS(D3DRS_SCISSORTESTENABLE, 1), "SetScissorRect 10 20 300 200"};
    EXPECT_EQ(CallsOf([&] { RCache.set_Scissor(&r); }), on);
    EXPECT_EQ(CallsOf([&] { RCache.set_Scissor(&r); }), on);
    // Null switches the test off and leaves the rectangle on the device as it was.
    EXPECT_EQ(CallsOf([] { RCache.set_Scissor(nullptr); }), Lines({RS(D3DRS_SCISSORTESTENABLE, 0)}));
}

TEST_F(BackendTest, DebugStateSettersBypassTheCache)
{
    RCache.set_CullMode(D3DCULL_CW);
    EXPECT_EQ(CallsOf([] { RCache.dbg_SetRS(D3DRS_CULLMODE, D3DCULL_CCW); }), Lines({RS(D3DRS_CULLMODE, 3)}));
    EXPECT_EQ(RCache.get_CullMode(), u32(D3DCULL_CW)) << "not updated";
    // The device now holds CCW while the cache still says CW, so this call is skipped and the
    // device stays on CCW. After dbg_SetRS, a cached state is written again only once it changes
    // or is forgotten.
    EXPECT_EQ(CallsOf([] { RCache.set_CullMode(D3DCULL_CW); }), Lines({})) << "the cache still answers";
    EXPECT_EQ(CallsOf([] { RCache.dbg_SetSS(1, D3DSAMP_MINFILTER, D3DTEXF_POINT); }),
              Lines({Fmt("SetSamplerState 1 %u %u", u32(D3DSAMP_MINFILTER), u32(D3DTEXF_POINT))}));
}

TEST_F(BackendTest, ClipPlanesAreCutToTheDeviceCountAndGoToClipSpace)
{
    // Device is global and the fixture does not restore its matrix, so the test puts it back at
    // the end.
    const Fmatrix savedFull = Device.m_fullTransform;
    // A view-projection that doubles x and moves y by 1: a world plane y = 2 is y' = 3 in clip space.
    Device.m_fullTransform.identity();
    Device.m_fullTransform._11 = 2.f;
    Device.m_fullTransform._42 = 1.f;

    Fplane planes[8];
    for (Fplane& p : planes) {
        p.n.set(0, 2, 0); // y = 2, normal up, not unit
        p.d = -4;
    }
    // The planes are written first and the enable mask last, hence back(). Eight planes are cut to
    // the device's six, which gives (1 << 6) - 1 = 0x3F.
    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(TRUE, planes, 8); }).back(), RS(D3DRS_CLIPPLANEENABLE, 0x3F));
    for (u32 i = 6; i < 8; ++i) {
        float p[4] = {};
        ASSERT_EQ(m_device->GetClipPlane(i, p), D3D_OK);
        EXPECT_EQ(p[1], 0.f) << "plane " << i << " is past the device's count";
    }
    // Dividing (0, 2, 0, -4) by the normal's length 2 gives (0, 1, 0, -2), and negating gives -y +
    // 2. With y' = y + 1 that becomes -(y' - 1) + 2 = -y' + 3. The doubled x plays no part, as the
    // normal has no x.
    for (u32 i = 0; i < 6; ++i) {
        float p[4] = {};
        ASSERT_EQ(m_device->GetClipPlane(i, p), D3D_OK);
        // Negated and made unit: (0, -1, 0, 2); through the inverse transpose: (0, -1, 0, 3).
        EXPECT_NEAR(p[0], 0.f, 1e-6f);
        EXPECT_NEAR(p[1], -1.f, 1e-6f);
        EXPECT_NEAR(p[2], 0.f, 1e-6f);
        EXPECT_NEAR(p[3], 3.f, 1e-6f);
    }
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "no plane past the device's count";

    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(FALSE, planes, 8); }), Lines({RS(D3DRS_CLIPPLANEENABLE, 0)}))
        << "enable 0 clears the mask even with planes";
    // Fewer planes than the device has: two planes set the two lowest bits.
    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(TRUE, planes, 2); }).back(), RS(D3DRS_CLIPPLANEENABLE, 3));

    // The frustum form: the six sides of a projection.
    Fmatrix proj;
    proj.identity();
    // The last argument is a mask of frustum sides, not a count. All six bits are set, so six
    // planes are enabled.
    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(TRUE, &proj, 0x3F); }).back(), RS(D3DRS_CLIPPLANEENABLE, 0x3F));
    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(FALSE, &proj); }), Lines({RS(D3DRS_CLIPPLANEENABLE, 0)}));

    // A device without user clip planes: nothing at all.
    HW.m_caps.m_vertexBits.clipPlanes = 0;
    // Even the enable state is left alone here, for both forms and also when switching off.
    EXPECT_EQ(CallsOf([&] {
                  RCache.set_ClipPlanes(TRUE, planes, 8);
                  RCache.set_ClipPlanes(FALSE, planes, 8);
                  RCache.set_ClipPlanes(TRUE, &proj, 0x3F);
              }),
              Lines({}));
    Device.m_fullTransform = savedFull;
}

// Taking planes to clip space needs the inverse of the view-projection, and a zero matrix has
// none. The cache then writes an enable mask of 0 and no plane at all, so nothing is clipped by
// meaningless planes.
TEST_F(BackendTest, ASingularViewProjectionDisablesClipPlanes)
{
    const Fmatrix savedFull = Device.m_fullTransform;
    Device.m_fullTransform.zero();
    Fplane plane;
    plane.n.set(0, 1, 0);
    plane.d = 0;
    EXPECT_EQ(CallsOf([&] { RCache.set_ClipPlanes(TRUE, &plane, 1); }), Lines({RS(D3DRS_CLIPPLANEENABLE, 0)}));
    Device.m_fullTransform = savedFull;
}

// OnDeviceCreate makes the quad index buffer and both dynamic streams, and OnDeviceDestroy drops
// them. TearDown calls OnDeviceDestroy once more, so a second call in a row has to be harmless.
TEST_F(BackendTest, DeviceCreationMakesTheBuffersAndInvalidates)
{
    IDirect3DVertexBuffer9* vb = MakeVB();
    RCache.set_Vertices(vb, 28);
    RCache.OnDeviceCreate();
    EXPECT_NE(RCache.QuadIB, nullptr);
    EXPECT_NE(RCache.vertex_stream.Buffer(), nullptr);
    EXPECT_NE(RCache.index_stream.Buffer(), nullptr);
    EXPECT_EQ(RCache.cur_VB, nullptr) << "invalidated";

    RCache.OnDeviceDestroy();
    EXPECT_EQ(RCache.QuadIB, nullptr);
    EXPECT_EQ(RCache.vertex_stream.Buffer(), nullptr);
    EXPECT_EQ(RCache.index_stream.Buffer(), nullptr);
}

// Everything OnFrameBegin should clear is first given a value that differs from its cleared one,
// and so is everything it should keep. A step left out of OnFrameBegin then shows as a failed
// check.
TEST_F(BackendTest, FrameBeginZeroesStatisticsRewindsStreamsAndDisablesStencil)
{
    RCache.OnDeviceCreate();
    RCache.set_Stencil(TRUE, D3DCMP_LESS, 1, 2, 3, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
    RCache.stats.draw_calls = 5;
    RCache.stats.s_dynamic_2B.draws = 7;
    RCache.stats.zb_changes = 1;
    RCache.constant_cache.vertex_array.set_vector(3, 1, 2, 3, 4);
    Fmatrix w;
    w.identity();
    w._41 = 5;
    RCache.set_xform_world(w);

    // 99 is a marker that the lock must overwrite with the position of the first vertex.
    u32 first = 99;
    ASSERT_NE(RCache.vertex_stream.Lock(4, 28, first), nullptr);
    // Moves the write position past four vertices, so that the rewind can be seen afterwards.
    RCache.vertex_stream.Unlock(4, 28);
    u32 ifirst = 99;
    ASSERT_NE(RCache.index_stream.Lock(6, ifirst), nullptr);
    RCache.index_stream.Unlock(6);

    // Starts from neither CW nor CCW. Had the mode been CW already, the step through CW would be a
    // repeat and its line would be missing.
    RCache.set_CullMode(D3DCULL_NONE);
    EXPECT_EQ(CallsOf([] { RCache.OnFrameBegin(); }),
              Lines({RS(D3DRS_STENCILENABLE, 0), RS(D3DRS_CULLMODE, D3DCULL_CW), RS(D3DRS_CULLMODE, D3DCULL_CCW)}))
        << "default stencil, then culling through CW so that CCW is written every frame";
    EXPECT_EQ(RCache.get_CullMode(), u32(D3DCULL_CCW));
    const CBackend::_stats zero = {};
    // A byte compare covers the nested statistics as well, without naming each field.
    EXPECT_EQ(std::memcmp(&RCache.stats, &zero, sizeof(zero)), 0);
    // A write position at the end means "full": no vertex fits any more, so the next lock has to
    // discard the buffer and start at 0.
    EXPECT_EQ(RCache.vertex_stream.mWritePos, RCache.vertex_stream.mSize);
    EXPECT_EQ(RCache.index_stream.mWritePos, RCache.index_stream.mSize);
    ASSERT_NE(RCache.vertex_stream.Lock(4, 28, first), nullptr);
    RCache.vertex_stream.Unlock(4, 28);
    EXPECT_EQ(first, 0u) << "the first lock of a frame discards";
    EXPECT_EQ(RCache.vertex_stream.DiscardID(), 1u);

    EXPECT_EQ(RCache.constant_cache.vertex_array.regs[3].w, 4.f) << "constant caches kept";
    // The change made before the frame is still waiting to be sent, so the dirty mark must survive
    // together with the value.
    EXPECT_EQ(RCache.constant_cache.vertex_array.dirty, 1u);
    EXPECT_EQ(RCache.get_xform_world()._41, 5.f) << "transforms kept";
}

// Needs neither device nor window, so it uses a plain TEST without the fixture.
TEST(BackendLayout, StatisticsAndVertexFormatsHaveTheirSizes)
{
    // Eight 4-byte counters and then ten 8-byte entries, 112 bytes in all. The offsets below put
    // s_static right after the counters and s_dynamic five entries later, so an added or moved
    // field fails here.
    EXPECT_EQ(sizeof(CBackend::_stats), 8 * 4 + 10 * 8u);
    EXPECT_EQ(offsetof(CBackend::_stats, s_static), 32u);
    EXPECT_EQ(offsetof(CBackend::_stats, s_dynamic), 32u + 5 * 8);
    // These sizes are the strides given to the device; 28, for example, is the stride the tests
    // above use for vertex buffers.
    EXPECT_EQ(sizeof(FVF::TL), 28u);
    EXPECT_EQ(sizeof(FVF::TL0uv), 20u);
    EXPECT_EQ(sizeof(FVF::LIT), 24u);
    EXPECT_EQ(sizeof(FVF::L), 16u);
    EXPECT_EQ(alignof(R_constant_array), 16u);
    // The type's alignment alone does not prove where the registers lie, so the addresses in the
    // global cache are checked too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&RCache.constant_cache.pixel_array.regs[0]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&RCache.constant_cache.vertex_array.regs[0]) % 16, 0u);
    EXPECT_EQ(RCache.constant_cache.pixel_array.regs.size(), 256u);

    FVF::TL v;
    // The short form takes position, colour and texture coordinates and fills in z and rhw itself.
    SetTransformedVertex(v, 1, 2, 0xFF00FF00, 0.25f, 0.5f);
    EXPECT_EQ(v.z, 0.0001f);
    EXPECT_EQ(v.rhw, 0.9999f);
    EXPECT_EQ(v.color, 0xFF00FF00u);
    // The long form takes z and rhw from the caller. Every argument has a different value, so two
    // swapped fields would be noticed.
    SetTransformedVertex(v, 1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(v.z, 3.f);
    EXPECT_EQ(v.rhw, 4.f);
    EXPECT_EQ(v.v, 7.f);
}

} // namespace
