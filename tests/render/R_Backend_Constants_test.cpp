// The cache's shader constants and transforms over the Direct3D stand-in:
// uploads of the changed range at a draw (vertex from register 0, pixel up
// to the device's count), both destinations, writes by name, constant tables
// and their binders, the transform products and the constants bound to them,
// and transforms passed straight to the device.
#include "R_Backend_fixture.h"
#include "render/FVF.h"

using backend_test::BackendTest;
using backend_test::Fmt;

namespace {

// The call's parentheses keep the commas of a braced list away from the EXPECT_EQ macro, and give
// both sides the same type. Lines({}) is an empty list, meaning no calls.
std::vector<std::string> Lines(std::initializer_list<std::string> l)
{
    return l;
}

// A constant made for a test: destination bits, and the pixel and vertex loads.
ref_constant MakeConstant(const char* name, u16 dest, u16 ps_index, u16 ps_cls, u16 vs_index, u16 vs_cls)
{
    // Callers pass 0xFFFF for the index and class of a stage that the destination bits leave out.
    // The binder is not set here; tests that need one assign handler afterwards.
    ref_constant C = NewObject<R_constant>();
    C->name = name;
    C->type = RC_float;
    C->destination = dest;
    C->ps.index = ps_index;
    C->ps.cls = ps_cls;
    C->vs.index = vs_index;
    C->vs.cls = vs_cls;
    return C;
}

// The upload lines among the recorded calls.
std::vector<std::string> Uploads()
{
    std::vector<std::string> out;
    // The shared part of the name matches both the vertex and the pixel call, and the recorded
    // order is kept, so tests can also check which stage goes first.
    for (const std::string& c : StandIn::Calls("d3d9"))
        if (c.find("ShaderConstantF") != std::string::npos) out.push_back(c);
    return out;
}

class BackendConstants : public BackendTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first because m_device is used right after it. A format and
        // a vertex buffer are bound here so that each test can draw without further setup.
        BackendTest::SetUp();
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        RCache.set_Format(MakeDecl(FVF::F_TL));
        RCache.set_Vertices(MakeVB(), 28);
        // Drops the calls made by the setup itself; otherwise a check for zero device calls would
        // count them.
        StandIn::ClearCalls();
    }
    void TearDown() override
    {
        // The scene is closed while the device is still available, before the base fixture cleans
        // up.
        m_device->EndScene();
        BackendTest::TearDown();
    }
    // A draw, returning the uploads it made.
    static std::vector<std::string> Draw()
    {
        // Clearing first limits the result to this draw. Uploads left over from an earlier draw
        // would otherwise be returned again.
        StandIn::ClearCalls();
        RCache.Render(D3DPT_TRIANGLELIST, 0, 1);
        return Uploads();
    }
};

TEST_F(BackendConstants, AVertexRegisterGoesUpFromRegisterZeroAtTheNextDraw)
{
    ref_constant C = MakeConstant("v", RC_dest_vertex, 0xFFFF, 0xFFFF, 10, RC_1x4);
    RCache.set_c(&*C, 1, 2, 3, 4);
    EXPECT_EQ(StandIn::Calls("d3d9").size(), 0u) << "writes go to memory only";
    const R_constant_array& va = RCache.get_ConstantCache_Vertex();
    EXPECT_EQ(va.dirty, 1u);
    // The range is half open: writing register 10 gives an upper end of 11. The lower end stays at
    // 0 rather than moving up to 10, which is why the upload is 11 registers from register 0.
    EXPECT_EQ(va.dirty_lo, 0u);
    EXPECT_EQ(va.dirty_hi, 11u);

    EXPECT_EQ(Draw(), Lines({"SetVertexShaderConstantF 0 11"}));
    EXPECT_EQ(va.dirty_lo, 0u);
    EXPECT_EQ(va.dirty_hi, 0u);
    EXPECT_EQ(va.dirty, 0u);
    float got[4] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantF(10, got, 1), D3D_OK);
    EXPECT_EQ(got[0], 1.f);
    EXPECT_EQ(got[3], 4.f);
    EXPECT_EQ(Draw(), Lines({})) << "nothing changed since";
    // The second draw still counts, although it had nothing to upload.
    EXPECT_EQ(RCache.stats.draw_calls, 2u);
}

// The upload count is the smaller of reg + 1 and the register count for the shader model, 32 below
// model 3 and 224 from it. Register 40 therefore uploads 32 registers in one case and 41 in the
// other.
struct PixelCase
{
    const char* what;
    u16 psMajor;
    u16 reg;
    const char* upload; // "" for none
    bool onDevice;      // the written value reached the device
};

TEST_F(BackendConstants, PixelUploadsCoverTheDevicesRegisterCount)
{
    const PixelCase cases[] = {
        {"register 30 below shader model 3", 2, 30, "SetPixelShaderConstantF 0 31", true},
        {"register 31, the last of 32", 2, 31, "SetPixelShaderConstantF 0 32", true},
        {"register 40 below shader model 3: stays in memory", 2, 40, "SetPixelShaderConstantF 0 32", false},
        {"register 40 on shader model 3", 3, 40, "SetPixelShaderConstantF 0 41", true},
        {"register 223, the last of 224", 3, 223, "SetPixelShaderConstantF 0 224", true},
        {"register 230 on shader model 3: stays in memory", 3, 230, "SetPixelShaderConstantF 0 224", false},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        HW.m_caps.m_psMajor = c.psMajor;
        ref_constant C = MakeConstant("p", RC_dest_pixel, c.reg, RC_1x4, 0xFFFF, 0xFFFF);
        // The register number goes in w as a marker, so the later comparisons can tell this case's
        // value from the zeros the cases leave behind.
        RCache.set_c(&*C, 5, 6, 7, float(c.reg));
        EXPECT_EQ(Draw(), Lines({c.upload}));
        const R_constant_array& pa = RCache.get_ConstantCache_Pixel();
        // The range is cleared even when part of it was cut off. A value beyond the limit stays in
        // the array but does not keep the cache dirty.
        EXPECT_EQ(pa.dirty, 0u);
        EXPECT_EQ(pa.dirty_hi, 0u);
        EXPECT_EQ(pa.regs[c.reg].w, float(c.reg)) << "the value stays in the array";
        // Register 230 cannot be read back because the device's registers end at 223. Register 40
        // can be read even in the model 2 case, and there it must not hold the value.
        if (c.reg < 224) {
            float got[4] = {};
            ASSERT_EQ(m_device->GetPixelShaderConstantF(c.reg, got, 1), D3D_OK);
            EXPECT_EQ(got[3] == float(c.reg), c.onDevice);
        }
        RCache.set_c(&*C, 0, 0, 0, 0); // leave the device's registers as found
        Draw();
    }
    EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "no upload past the device's registers";
}

TEST_F(BackendConstants, AConstantOfBothStagesIsWrittenToEachAtItsOwnRegister)
{
    ref_constant C = MakeConstant("both", RC_dest_pixel | RC_dest_vertex, 2, RC_1x4, 7, RC_1x4);
    RCache.set_c(&*C, Fvector4().set(1, 2, 3, 4));
    EXPECT_EQ(RCache.get_ConstantCache_Pixel().regs[2].z, 3.f);
    EXPECT_EQ(RCache.get_ConstantCache_Vertex().regs[7].z, 3.f);
    // Had the pixel index been used for the vertex stage as well, this register would hold 3.
    EXPECT_EQ(RCache.get_ConstantCache_Vertex().regs[2].z, 0.f);
    // Each stage keeps its own range: pixel register 2 needs 3 registers and vertex register 7
    // needs 8. The pixel upload comes first.
    EXPECT_EQ(Draw(), Lines({"SetPixelShaderConstantF 0 3", "SetVertexShaderConstantF 0 8"}));
}

TEST_F(BackendConstants, WritesByNameNeedABoundTableThatHasTheName)
{
    R_constant_table T;
    T.table.push_back(MakeConstant("a", RC_dest_vertex, 0xFFFF, 0xFFFF, 3, RC_1x4));
    // A 4x4 constant takes four registers for each array element, so the element index is
    // multiplied by four when it is added to register 8.
    T.table.push_back(MakeConstant("m", RC_dest_vertex, 0xFFFF, 0xFFFF, 8, RC_4x4));
    Fmatrix m;
    m.identity();
    // Marks the translation row, which ends up in the w components because registers hold the
    // matrix's columns.
    m._41 = 9;
    const shared_str name_a("a");
    const R_constant_array& va = RCache.get_ConstantCache_Vertex();

    // Without a bound table a name cannot be resolved. Such writes are dropped without an error,
    // and get_c returns an empty handle.
    RCache.set_c("a", 1, 1, 1, 1);
    RCache.set_c(name_a, Fvector4().set(1, 1, 1, 1));
    RCache.set_ca("m", 1, m);
    EXPECT_EQ(va.dirty, 0u) << "no table bound";
    EXPECT_FALSE(RCache.get_c("a"));

    RCache.set_Constants(&T);
    RCache.set_c("absent", 1, 1, 1, 1);
    RCache.set_c(shared_str("absent"), m);
    // The cast picks the overload that takes a constant pointer. A null constant is accepted and
    // ignored, just like an absent name.
    RCache.set_c(static_cast<R_constant*>(nullptr), m);
    EXPECT_EQ(va.dirty, 0u) << "absent name, null constant";
    EXPECT_FALSE(RCache.get_c("absent"));

    RCache.set_c(name_a, 1, 2, 3, 4);
    EXPECT_EQ(va.regs[3].y, 2.f);
    // A vector takes one register for each element, so element 2 is register 3 + 2 = 5.
    RCache.set_ca("a", 2, Fvector4().set(5, 6, 7, 8));
    EXPECT_EQ(va.regs[5].x, 5.f) << "element 2 of a vector array";
    RCache.set_ca(shared_str("m"), 1, m);
    EXPECT_EQ(va.regs[12].w, 9.f) << "element 1 of a 4-register matrix array: registers 12 to 15";
    EXPECT_EQ(va.dirty_hi, 16u);
    ref_constant got = RCache.get_c(name_a);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->vs.index, 3u);
    EXPECT_EQ(got->dwReference, 2u) << "the table's handle and ours";
    // T is a local, so it is unbound before it goes out of scope. The cache would otherwise be
    // left pointing at a destroyed table.
    RCache.set_Constants(nullptr);
}

// A binder that logs the constants it is asked for.
struct LogBinder : public R_constant_setup
{
    std::vector<std::string> log;
    // Only the name is recorded and no value is written, so the log shows exactly which constants
    // were visited and in what order.
    void setup_value(R_constant* C) override { log.push_back(*C->name); }
};

TEST_F(BackendConstants, BindingATableRunsItsBindersInTableOrderOnce)
{
    // Declared before the tables, so it is destroyed after them; their constants hold plain
    // pointers to it.
    LogBinder binder;
    R_constant_table T, U;
    for (const char* n : {"a", "b", "c"}) {
        T.table.push_back(MakeConstant(n, RC_dest_vertex, 0xFFFF, 0xFFFF, 0, RC_1x4));
        if (n[0] != 'b') T.table.back()->handler = &binder;
    }
    U.table.push_back(MakeConstant("u", RC_dest_vertex, 0xFFFF, 0xFFFF, 0, RC_1x4));
    U.table.back()->handler = &binder;

    RCache.set_Constants(&T);
    EXPECT_EQ(binder.log, Lines({"a", "c"})) << "constants without a binder are skipped";
    RCache.set_Constants(&T);
    EXPECT_EQ(binder.log.size(), 2u) << "the same table again does nothing";
    RCache.set_Constants(&U);
    // Only the currently bound table is compared. T was bound earlier, but U has come between, so
    // T's binders run again.
    RCache.set_Constants(&T);
    EXPECT_EQ(binder.log, Lines({"a", "c", "u", "a", "c"}));
    RCache.set_Constants(nullptr);
    EXPECT_EQ(RCache.cur_CTable, nullptr);
}

// Row-vector products computed independently of the engine's matrix code.
Fmatrix Mul44(const Fmatrix& a, const Fmatrix& b)
{
    Fmatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The sum is kept in double and rounded once at the end, which keeps this reference
            // result's own error well under the tolerance used by ExpectNear.
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += double(a.m[i][k]) * double(b.m[k][j]);
            r.m[i][j] = float(s);
        }
    return r;
}
// Affine product: the fourth columns of both taken as (0, 0, 0, 1).
Fmatrix Mul43(Fmatrix a, Fmatrix b)
{
    for (Fmatrix* x : {&a, &b}) {
        x->_14 = x->_24 = x->_34 = 0;
        x->_44 = 1;
    }
    return Mul44(a, b);
}

void ExpectNear(const Fmatrix& got, const Fmatrix& want, const char* what)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(got.m[i][j], want.m[i][j], 1e-4f) << what << " [" << i << "][" << j << "]";
}

Fmatrix Sample(float seed, bool affine)
{
    Fmatrix m;
    // Gives uneven, repeatable elements: with seed 1, m[1][2] is 1 + 6 x 0.25 - 0 = 2.5. A
    // transposed or reversed product is then unlikely to match by chance.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = seed + float(i * 4 + j) * 0.25f - float((i + j) % 3);
    if (affine) m._14 = 0.5f, m._24 = -0.25f, m._34 = 2.f, m._44 = 3.f; // ignored by the affine product
    return m;
}

TEST_F(BackendConstants, TransformProductsFollowEachSetting)
{
    const Fmatrix W = Sample(1.f, true), V = Sample(-2.f, true), P = Sample(0.5f, false);

    EXPECT_EQ(CallsOf([&] { RCache.set_xform_world(W); }), Lines({Fmt("SetTransform %u", u32(D3DTS_WORLD))}));
    // View and projection are still identity here, so the first setting alone fixes both products.
    ExpectNear(RCache.transforms.WV, Mul43(W, Fidentity), "WV after W");
    ExpectNear(RCache.transforms.WVP, RCache.transforms.WV, "WVP after W (P identity)");

    EXPECT_EQ(CallsOf([&] { RCache.set_xform_view(V); }), Lines({Fmt("SetTransform %u", u32(D3DTS_VIEW))}));
    EXPECT_EQ(CallsOf([&] { RCache.set_xform_project(P); }), Lines({Fmt("SetTransform %u", u32(D3DTS_PROJECTION))}));
    ExpectNear(RCache.transforms.WV, Mul43(W, V), "WV");
    // VP is a full 4x4 product and keeps the view's unusual fourth column, while WV treats that
    // column as (0, 0, 0, 1). WVP is built from WV, so with these samples it is not the same as W
    // x VP.
    ExpectNear(RCache.transforms.VP, Mul44(V, P), "VP");
    ExpectNear(RCache.transforms.WVP, Mul44(Mul43(W, V), P), "WVP");
    // The stored matrices come back as given, fourth columns included; only the affine product
    // ignores those.
    ExpectNear(RCache.get_xform_world(), W, "W");
    ExpectNear(RCache.get_xform_view(), V, "V");
    ExpectNear(RCache.get_xform_project(), P, "P");
    EXPECT_EQ(RCache.stats.xform_changes, 3u);

    // A hand-checked element: W translation (1, 2, 3) then V scaling by 2: WV's translation is (2, 4, 6).
    Fmatrix t, s;
    t.identity();
    t._41 = 1, t._42 = 2, t._43 = 3;
    s.identity();
    s._11 = s._22 = s._33 = 2;
    // World is applied before view, so the translation is scaled. The reverse order would leave it
    // at (1, 2, 3).
    RCache.set_xform_view(s);
    RCache.set_xform_world(t);
    EXPECT_EQ(RCache.transforms.WV._41, 2.f);
    EXPECT_EQ(RCache.transforms.WV._42, 4.f);
    EXPECT_EQ(RCache.transforms.WV._43, 6.f);
    D3DMATRIX dev = {};
    ASSERT_EQ(m_device->GetTransform(D3DTS_WORLD, &dev), D3D_OK);
    EXPECT_EQ(dev._43, 3.f) << "the world matrix reached the device";
}

TEST_F(BackendConstants, BoundTransformConstantsAreRewrittenUntilAnotherTableIsBound)
{
    ref_constant wvp = MakeConstant("m_WVP", RC_dest_vertex, 0xFFFF, 0xFFFF, 4, RC_4x4);
    ref_constant w3 = MakeConstant("m_W", RC_dest_vertex, 0xFFFF, 0xFFFF, 20, RC_3x4);
    const R_constant_array& va = RCache.get_ConstantCache_Vertex();
    Fmatrix P = Sample(0.5f, false);
    RCache.set_xform_world(Sample(1.f, true));

    // Mapping a constant writes the current matrix at once and remembers the constant, so a later
    // change to that matrix writes it again.
    RCache.transforms.set_c_wvp(&*wvp);
    RCache.transforms.set_c_w(&*w3);
    // A reference to the cache's own matrix, not to the sample passed in, so the registers are
    // compared with what the cache holds.
    const Fmatrix& W = RCache.transforms.W;
    EXPECT_EQ(va.regs[21].x, W._12) << "written at once: register 20 + k holds column k + 1";
    EXPECT_EQ(va.regs[21].w, W._42);
    EXPECT_EQ(va.regs[23].x, 0.f) << "three registers only";
    // Uploads the first writes and empties the range. Without this, the next upload would still
    // reach register 22 and hide whether W was written again.
    Draw();

    RCache.set_xform_project(P);
    const Fmatrix& WVP = RCache.transforms.WVP;
    EXPECT_EQ(va.dirty, 1u);
    EXPECT_EQ(va.regs[4].x, WVP._11);
    EXPECT_EQ(va.regs[4].y, WVP._21);
    EXPECT_EQ(va.regs[4].w, WVP._41);
    EXPECT_EQ(va.regs[7].z, WVP._34);
    // WVP fills registers 4 to 7, so the count is 8. A rewrite of W at 20 to 22 would have made it
    // 23.
    EXPECT_EQ(Draw(), Lines({"SetVertexShaderConstantF 0 8"})) << "W is not rewritten by a projection";

    const float before = va.regs[4].x;
    R_constant_table other;
    // Even an empty table drops the mappings, because they belong to the constants of the table
    // that was bound before.
    RCache.set_Constants(&other);
    EXPECT_EQ(RCache.transforms.c_wvp, nullptr);
    EXPECT_EQ(RCache.transforms.c_w, nullptr);
    // The preceding draw left the range empty, so a dirty flag after this call could only come
    // from a write to a constant that should be unmapped.
    RCache.set_xform_project(Sample(3.f, false));
    EXPECT_EQ(va.dirty, 0u) << "unmapped: the projection no longer touches the constant";
    EXPECT_EQ(va.regs[4].x, before);
    EXPECT_NE(RCache.transforms.WVP._11, before) << "the product itself changed";
    RCache.set_Constants(nullptr);
}

TEST_F(BackendConstants, ATransformPassedStraightToTheDeviceLeavesTheCacheAlone)
{
    Fmatrix t = Sample(2.f, false);
    EXPECT_EQ(CallsOf([&] { RCache.set_xform(D3DTS_TEXTURE0, t); }),
              Lines({Fmt("SetTransform %u", u32(D3DTS_TEXTURE0))}));
    // The call is counted with the other transform changes even though no cached matrix or product
    // depends on it.
    EXPECT_EQ(RCache.stats.xform_changes, 1u);
    ExpectNear(RCache.get_xform_world(), Fidentity, "W");
    ExpectNear(RCache.get_xform_view(), Fidentity, "V");
    ExpectNear(RCache.get_xform_project(), Fidentity, "P");
    D3DMATRIX dev = {};
    ASSERT_EQ(m_device->GetTransform(D3DTS_TEXTURE0, &dev), D3D_OK);
    EXPECT_EQ(dev._32, t._32);
}

} // namespace
