// The shader-constant binders: the value each writes against hand-computed
// values, the stages a constant lives in, one computation per device frame,
// nothing written for a null constant or while there is no environment, the
// transform binders binding the current matrices, and the compiler attaching
// each binder by its constant's name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/zk_alloc.h"
#include "environment/Environment.h"
#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "render/ConstantBinders.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/TextureDescrManager.h"
#include "render/blenders/Blender_Recorder.h"
#include "tests/render_blenders/Blender_fixture.h"
#include "world/IGame_Persistent.h"

namespace {

// Gives the three game-side overrides inert bodies, so the fixture can create a persistent object
// without a game; the environment the binders read comes from the base class.
class TestPersistent : public IGame_Persistent
{
public:
    void OnAssetsChanged() override {}
    float MaterialTransparency(u16) override { return 0.f; }
    void DrawGameStatistics(CGameFont*) override {}
};

// Registers a constant may occupy; the cases use registers well apart in the two stages.
constexpr u16 kPixelReg = 3;
// Differs from kPixelReg, so a value sent to one stage under the other stage's index misses the
// register being checked.
constexpr u16 kVertexReg = 7;

// A constant of the given stages at kPixelReg / kVertexReg (or at `reg` in both).
ref_constant MakeConstant(const char* name, u16 destination, u16 cls = RC_1x4, u16 psReg = kPixelReg,
                          u16 vsReg = kVertexReg)
{
    ref_constant c(NewObject<R_constant>());
    c->name = name;
    c->type = RC_float;
    c->destination = destination;
    // A stage outside the destination keeps its default load, so the register passed for it has no
    // effect; several callers pass 0 there.
    if (destination & RC_dest_pixel) c->ps = {psReg, cls};
    if (destination & RC_dest_vertex) c->vs = {vsReg, cls};
    return c;
}

Fvector4 V4(float x, float y, float z, float w)
{
    Fvector4 v;
    v.set(x, y, z, w);
    return v;
}

// Reads the backend's cached copy of the registers, not anything a device received. The tolerance
// is absolute: an expected 0.01 may be off by 0.00001.
void ExpectRegister(const R_constant_array& a, u32 reg, const Fvector4& want, const std::string& what)
{
    const Fvector4& got = a.regs[reg];
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " register " << reg << " component " << i;
}

// Nothing at all in the array: every register zero, no range, not dirty.
void ExpectUntouched(const R_constant_array& a, const std::string& what)
{
    EXPECT_EQ(a.dirty, 0u) << what;
    EXPECT_EQ(a.dirty_hi, 0u) << what;
    // Compares with exact zero, so the arrays must have been reset by ClearRegisters since the
    // last expected write.
    for (u32 r = 0; r < 256; ++r) {
        const Fvector4& v = a.regs[r];
        if (v.x != 0.f || v.y != 0.f || v.z != 0.f || v.w != 0.f) {
            ADD_FAILURE() << what << ": register " << r << " written";
            // One failure is enough; going on could report up to 256 registers for a single stray
            // write.
            return;
        }
    }
}

// Puts a fresh persistent object, a known frame number and time, and empty register arrays in
// place for each test, and puts the globals back afterwards. The camera vectors and matrices of
// Device are not saved, so a test whose result depends on them has to set them itself.
class Binders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        // The old values are saved before the assertion below, because gtest runs TearDown even
        // when SetUp fails, and TearDown writes them back.
        m_savedPersistent = g_pGamePersistent;
        m_savedFrame = Device.m_frame;
        m_savedTime = Device.m_timeGlobal;
        m_persistent = new TestPersistent();
        // Env() goes through this environment. A fatal failure here makes gtest skip the test
        // body, so no test dereferences a null one.
        ASSERT_NE(m_persistent->m_environment, nullptr);
        g_pGamePersistent = m_persistent;
        // Tests advance from this number by incrementing it, which is what makes a caching binder
        // compute again.
        Device.m_frame = 100;
        Device.m_timeGlobal = 0.f;
        RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
        ClearRegisters();
    }
    void TearDown() override
    {
        RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
        // The transform bindings are raw pointers to constants that were locals of the test body
        // and are gone by now, so they must be dropped before a later test sets a matrix.
        RCache.transforms.unmap();
        ClearRegisters();
        // The global is switched back before the delete, so it is not left pointing at a destroyed
        // object.
        g_pGamePersistent = m_savedPersistent;
        delete m_persistent;
        Device.m_frame = m_savedFrame;
        Device.m_timeGlobal = m_savedTime;
    }
    // Assigning default-constructed arrays resets the contents and the dirty range together.
    // Values cached inside a binder and the transform bindings are not affected.
    static void ClearRegisters()
    {
        RCache.constant_cache.pixel_array = R_constant_array();
        RCache.constant_cache.vertex_array = R_constant_array();
    }
    // Returns the live mixer by reference, so edits are what the binders read next. It goes
    // through m_persistent and not the global, which some tests set to null.
    CEnvDescriptorMixer& Env() { return m_persistent->Environment().CurrentEnv; }
    static R_constant_array& Pixel() { return RCache.constant_cache.pixel_array; }
    static R_constant_array& Vertex() { return RCache.constant_cache.vertex_array; }

    TestPersistent* m_persistent = nullptr;
    IGame_Persistent* m_savedPersistent = nullptr;
    u32 m_savedFrame = 0;
    float m_savedTime = 0.f;
};

// What one case arranges before its binder runs and what it must write.
struct VectorCase
{
    // Also becomes the constant's name. It can be free text such as "timers at t = 2" because the
    // binder is called directly and not found by name.
    const char* name;
    // Not owned: it points at a binder local to the test, and several cases may share one.
    R_constant_setup* binder;
    std::function<void(CEnvDescriptorMixer&)> arrange;
    Fvector4 expected;
};

} // namespace

TEST_F(Binders, EachVectorBinderWritesItsValueIntoBothStagesOfTheConstant)
{
    cl_fog_plane fogPlane;
    cl_fog_params fogParams;
    cl_fog_color fogColor;
    // The expected components are t, 10t, t / 10 and sin t: at t = 2 they are 2, 20, 0.2 and about
    // 0.909.
    cl_times times;
    // The position is expected with w = 1, as a point, while the direction and normal below are
    // expected with w = 0.
    cl_eye_P eyeP;
    cl_eye_D eyeD;
    cl_eye_N eyeN;
    cl_sun0_color sunColor;
    cl_sun0_dir_w sunDirW;
    cl_sun0_dir_e sunDirE;
    cl_amb_color ambient;
    cl_hemi_color hemi;
    // The constructor argument is expected back in x, y and z; w is expected to be 0.02 instead.
    cl_dt_scaler detail(4.5f);

    // The fog range is 110 - 10 = 100, so fog_params is -10 / 100 = -0.1 in x and 1 / 100 = 0.01
    // in the other three. The fog_plane case uses the same range.
    auto fog10to110 = [](CEnvDescriptorMixer& E) {
        E.fog_near = 10.f;
        E.fog_far = 110.f;
    };
    const std::vector<VectorCase> cases = {
        {"fog_params near 10 far 110", &fogParams, fog10to110, V4(-0.1f, 0.01f, 0.01f, 0.01f)},
        {"fog_params near 0 far 50", &fogParams,
         [](CEnvDescriptorMixer& E) {
             // With near at zero the x term vanishes, and 1 / 50 gives the 0.02 in the rest.
             E.fog_near = 0.f;
             E.fog_far = 50.f;
         },
         V4(0.f, 0.02f, 0.02f, 0.02f)},
        // Columns 3 and 4 of M sum to (3, 0, 4, 5): p = (0.6, 0, 0.8, 1) after the two steps.
        {"fog_plane", &fogPlane,
         [&](CEnvDescriptorMixer& E) {
             fog10to110(E);
             Fmatrix& M = Device.m_fullTransform;
             M.identity();
             // The sums are taken per row: 1 + 2, 0 + 0, 2 + 2 and 3 + 2. The first three, (3, 0,
             // 4), have length 5, and dividing all four by 5 gives p. With near 10 and range 100
             // the result is (-0.6, 0, -0.8) / 100, and w is 1 - (1 - 10) / 100 = 1.09.
             M._13 = 1.f, M._14 = 2.f;
             M._23 = 0.f, M._24 = 0.f;
             M._33 = 2.f, M._34 = 2.f;
             M._43 = 3.f, M._44 = 2.f;
         },
         V4(-0.006f, 0.f, -0.008f, 1.09f)},
        {"fog_color", &fogColor, [](CEnvDescriptorMixer& E) { E.fog_color.set(0.25f, 0.5f, 0.75f); },
         V4(0.25f, 0.5f, 0.75f, 0.f)},
        {"timers at t = 0", &times, [](CEnvDescriptorMixer&) { Device.m_timeGlobal = 0.f; }, V4(0.f, 0.f, 0.f, 0.f)},
        {"timers at t = 2", &times, [](CEnvDescriptorMixer&) { Device.m_timeGlobal = 2.f; },
         V4(2.f, 20.f, 0.2f, std::sin(2.f))},
        {"eye_position", &eyeP, [](CEnvDescriptorMixer&) { Device.m_cameraPosition.set(1.f, 2.f, 3.f); },
         V4(1.f, 2.f, 3.f, 1.f)},
        {"eye_direction", &eyeD, [](CEnvDescriptorMixer&) { Device.m_cameraDirection.set(0.f, 0.f, 1.f); },
         V4(0.f, 0.f, 1.f, 0.f)},
        {"eye_normal", &eyeN, [](CEnvDescriptorMixer&) { Device.m_cameraTop.set(0.f, 1.f, 0.f); },
         V4(0.f, 1.f, 0.f, 0.f)},
        {"L_sun_color", &sunColor, [](CEnvDescriptorMixer& E) { E.sun_color.set(0.9f, 0.8f, 0.7f); },
         V4(0.9f, 0.8f, 0.7f, 0.f)},
        {"L_sun_dir_w", &sunDirW, [](CEnvDescriptorMixer& E) { E.sun_dir.set(0.6f, -0.8f, 0.f); },
         V4(0.6f, -0.8f, 0.f, 0.f)},
        // d (0.6, 0.8, 0) through view rows (0, 1, 0) and (2, 0, 0) is (1.6, 0.6, 0); the translation is ignored.
        {"L_sun_dir_e", &sunDirE,
         [](CEnvDescriptorMixer& E) {
             E.sun_dir.set(0.6f, 0.8f, 0.f);
             Fmatrix& V = Device.m_view;
             V.identity();
             V._11 = 0.f, V._12 = 1.f, V._13 = 0.f;
             // The factor 2 in this row makes the transformed vector sqrt(2.92), about 1.709,
             // long. Only a normalised result matches the expected 0.936 and 0.351.
             V._21 = 2.f, V._22 = 0.f, V._23 = 0.f;
             V._31 = 0.f, V._32 = 0.f, V._33 = 1.f;
             // If the direction were transformed as a point, this row would turn (1.6, 0.6, 0)
             // into (6.6, 6.6, 7) before normalising, and the case would fail.
             V._41 = 5.f, V._42 = 6.f, V._43 = 7.f;
         },
         V4(1.6f / std::sqrt(2.92f), 0.6f / std::sqrt(2.92f), 0.f, 0.f)},
        {"L_ambient", &ambient,
         [](CEnvDescriptorMixer& E) {
             E.ambient.set(0.1f, 0.2f, 0.3f);
             // The weight travels in w, beside the ambient colour.
             E.weight = 0.25f;
         },
         V4(0.1f, 0.2f, 0.3f, 0.25f)},
        {"L_hemi_color", &hemi, [](CEnvDescriptorMixer& E) { E.hemi_color.set(0.4f, 0.5f, 0.6f, 0.7f); },
         V4(0.4f, 0.5f, 0.6f, 0.7f)},
        {"dt_params", &detail, [](CEnvDescriptorMixer&) {}, V4(4.5f, 4.5f, 4.5f, 0.02f)},
    };
    for (const VectorCase& c : cases) {
        ClearRegisters();
        ++Device.m_frame; // a new frame: the caching binders compute afresh
        // Must come before setup_value: the first call in a frame fixes the value a caching binder
        // keeps for that frame.
        c.arrange(Env());
        ref_constant C = MakeConstant(c.name, RC_dest_pixel | RC_dest_vertex);
        c.binder->setup_value(&*C);
        ExpectRegister(Pixel(), kPixelReg, c.expected, std::string(c.name) + " pixel");
        ExpectRegister(Vertex(), kVertexReg, c.expected, std::string(c.name) + " vertex");
        EXPECT_TRUE(Pixel().dirty && Vertex().dirty) << c.name;
        // dirty_hi is one past the last register written, so a single vector at register 3 gives
        // 4, and the one at 7 below gives 8. A binder that wrote further registers would raise it.
        EXPECT_EQ(Pixel().dirty_hi, kPixelReg + 1u) << c.name;
        EXPECT_EQ(Vertex().dirty_hi, kVertexReg + 1u) << c.name;
    }
}

TEST_F(Binders, TheDefaultEnvironmentGivesFiniteFogAndUnitLight)
{
    cl_fog_params fogParams;
    cl_hemi_color hemi;
    ref_constant fog = MakeConstant("fog_params", RC_dest_vertex);
    // Register 8 keeps this value clear of the fog vector at kVertexReg, as both are checked after
    // both writes.
    ref_constant h = MakeConstant("L_hemi_color", RC_dest_vertex, RC_1x4, 0, 8);
    // Env() has not been touched, so the binders read what construction left there. The fog range
    // is 396 - 340 = 56, which gives about -6.07 in x and 0.0179 in the rest.
    fogParams.setup_value(&*fog);
    hemi.setup_value(&*h);
    // Fog from 340 to 396 m, as blending the default key frames gives.
    ExpectRegister(Vertex(), kVertexReg, V4(-340.f / 56.f, 1.f / 56.f, 1.f / 56.f, 1.f / 56.f), "fog_params");
    ExpectRegister(Vertex(), 8, V4(1.f, 1.f, 1.f, 1.f), "L_hemi_color");
}

// Takes one binder of each kind: one reading the environment, one reading the device's time and
// one binding a matrix.
TEST_F(Binders, AConstantOfOneStageReceivesTheValueOnlyThere)
{
    cl_fog_color fogColor;
    cl_times times;
    cl_xform_wvp wvp;
    // The colour and the time are non-zero so that a write to the wrong stage shows in the
    // registers as well as in the dirty range.
    Env().fog_color.set(0.5f, 0.5f, 0.5f);
    Device.m_timeGlobal = 1.f;
    for (R_constant_setup* binder : {static_cast<R_constant_setup*>(&fogColor), static_cast<R_constant_setup*>(&times),
                                     static_cast<R_constant_setup*>(&wvp)}) {
        const std::string what = typeid(*binder).name();
        ClearRegisters();
        ref_constant vertexOnly = MakeConstant("v", RC_dest_vertex, RC_4x4);
        binder->setup_value(&*vertexOnly);
        ExpectUntouched(Pixel(), what + ": vertex-only constant, pixel stage");
        EXPECT_TRUE(Vertex().dirty) << what;

        ClearRegisters();
        // Releases the vertex-only constant that the wvp binder has just bound, so the pixel-only
        // one starts from an unbound state.
        RCache.transforms.unmap();
        ref_constant pixelOnly = MakeConstant("p", RC_dest_pixel, RC_4x4);
        // The frame has not advanced, so the fog colour written here is the one cached by the
        // vertex-only call.
        binder->setup_value(&*pixelOnly);
        ExpectUntouched(Vertex(), what + ": pixel-only constant, vertex stage");
        EXPECT_TRUE(Pixel().dirty) << what;
        // Both constants die at the end of this iteration, and the transform state must not keep a
        // pointer to either.
        RCache.transforms.unmap();
    }
}

TEST_F(Binders, TwoPassesInOneFrameComputeOnceAndAChangeShowsOnTheNextFrame)
{
    cl_fog_params fogParams;
    R_constant_table first, second;
    // The two passes use registers 5 and 9, so the second write does not cover the first.
    ref_constant a = MakeConstant("fog_params", RC_dest_vertex, RC_1x4, 0, 5);
    ref_constant b = MakeConstant("fog_params", RC_dest_vertex, RC_1x4, 0, 9);
    // Both constants share one binder and therefore one cached value, which is what lets the
    // second pass reuse the first one's result.
    a->handler = &fogParams;
    b->handler = &fogParams;
    first.table.push_back(a);
    second.table.push_back(b);

    Env().fog_near = 10.f;
    Env().fog_far = 110.f;
    // Setting a table runs the handlers of its constants, so the registers are filled without a
    // direct setup_value call.
    RCache.set_Constants(&first);
    ExpectRegister(Vertex(), 5, V4(-0.1f, 0.01f, 0.01f, 0.01f), "first pass");

    // The fog changes within the frame: the second pass still gets the frame's value.
    Env().fog_near = 20.f;
    // The range is still 100, so only x can tell old from new: -20 / 100 = -0.2 against the cached
    // -0.1.
    Env().fog_far = 120.f;
    RCache.set_Constants(&second);
    ExpectRegister(Vertex(), 9, V4(-0.1f, 0.01f, 0.01f, 0.01f), "second pass, same frame");

    ++Device.m_frame;
    RCache.set_Constants(&first);
    ExpectRegister(Vertex(), 5, V4(-0.2f, 0.01f, 0.01f, 0.01f), "first pass, next frame");
    // The tables are locals that die before TearDown runs, so the backend has to let go of them
    // here.
    RCache.set_Constants(static_cast<R_constant_table*>(nullptr));
}

TEST_F(Binders, EveryEnvironmentBinderCachesPerFrame)
{
    cl_fog_plane fogPlane;
    cl_fog_params fogParams;
    cl_fog_color fogColor;
    cl_sun0_color sunColor;
    cl_sun0_dir_w sunDirW;
    cl_sun0_dir_e sunDirE;
    cl_amb_color ambient;
    cl_hemi_color hemi;
    Device.m_view.identity();
    Device.m_fullTransform.identity();
    // With these entries the row sums of columns 3 and 4 are (0, 0, 2, -1). The xyz part has
    // length 2, so the fog plane can be normalised, to (0, 0, 1, -0.5).
    Device.m_fullTransform._34 = 1.f;
    Device.m_fullTransform._43 = -1.f;
    Device.m_fullTransform._44 = 0.f;
    // Changes every field the binders read.
    auto change = [](CEnvDescriptorMixer& E, float k) {
        E.fog_near = 10.f * k;
        E.fog_far = 100.f * k + 50.f;
        E.fog_color.set(0.1f * k, 0.2f, 0.3f);
        E.sun_color.set(0.2f * k, 0.1f, 0.1f);
        // Only z scales with k, so the direction itself turns. Scaling the whole vector would
        // leave the normalised L_sun_dir_e unchanged and look like a stale value.
        E.sun_dir.set(0.f, -1.f, 0.1f * k);
        E.ambient.set(0.05f * k, 0.f, 0.f);
        E.weight = 0.1f * k;
        E.hemi_color.set(0.3f * k, 0.f, 0.f, 1.f);
    };
    change(Env(), 1.f);
    for (R_constant_setup* binder : std::vector<R_constant_setup*>{&fogPlane, &fogParams, &fogColor, &sunColor,
                                                                   &sunDirW, &sunDirE, &ambient, &hemi}) {
        const std::string what = typeid(*binder).name();
        ref_constant C = MakeConstant("c", RC_dest_vertex, RC_1x4, 0, 1);
        ref_constant D = MakeConstant("d", RC_dest_vertex, RC_1x4, 0, 2);
        ref_constant F = MakeConstant("f", RC_dest_vertex, RC_1x4, 0, 3);
        ++Device.m_frame;
        change(Env(), 1.f);
        // C takes the value for k = 1. D is written in the same frame after the change to k = 2
        // and must still equal C; F follows a frame step and must show k = 2.
        binder->setup_value(&*C);
        change(Env(), 2.f);
        binder->setup_value(&*D);
        ++Device.m_frame;
        binder->setup_value(&*F);
        const Fvector4 c = Vertex().regs[1], d = Vertex().regs[2], f = Vertex().regs[3];
        // Exact comparison is intended, since D must receive the very value cached for C. F need
        // differ in just one component: the fog colour's x goes from 0.1 to 0.2 while y and z
        // stay.
        EXPECT_TRUE(c.x == d.x && c.y == d.y && c.z == d.z && c.w == d.w) << what << ": recomputed within a frame";
        EXPECT_FALSE(c.x == f.x && c.y == f.y && c.z == f.z && c.w == f.w) << what << ": stale on the next frame";
        // Clearing keeps one binder's values from passing for the next one's: a binder that wrote
        // nothing would leave C and F both zero and fail the second check.
        ClearRegisters();
    }
}

TEST_F(Binders, ANullConstantWritesNothing)
{
    cl_xform_w w;
    cl_xform_v v;
    cl_xform_p p;
    cl_xform_wv wv;
    cl_xform_vp vp;
    cl_xform_wvp wvp;
    cl_fog_plane fogPlane;
    cl_fog_params fogParams;
    cl_fog_color fogColor;
    cl_times times;
    cl_eye_P eyeP;
    cl_eye_D eyeD;
    cl_eye_N eyeN;
    cl_sun0_color sunColor;
    cl_sun0_dir_w sunDirW;
    cl_sun0_dir_e sunDirE;
    cl_amb_color ambient;
    cl_hemi_color hemi;
    cl_dt_scaler detail(2.f);
    // A transform constant bound earlier stays bound: a null constant does not unbind it.
    ref_constant bound = MakeConstant("m_W", RC_dest_vertex, RC_4x4, 0, 20);
    // This call also writes the world matrix into the registers, so they are cleared before the
    // loop checks that nothing is written.
    w.setup_value(&*bound);
    ClearRegisters();
    for (R_constant_setup* binder :
         std::vector<R_constant_setup*>{&w, &v, &p, &wv, &vp, &wvp, &fogPlane, &fogParams, &fogColor, &times, &eyeP,
                                        &eyeD, &eyeN, &sunColor, &sunDirW, &sunDirE, &ambient, &hemi, &detail}) {
        binder->setup_value(nullptr);
        ExpectUntouched(Pixel(), typeid(*binder).name());
        ExpectUntouched(Vertex(), typeid(*binder).name());
    }
    EXPECT_EQ(RCache.transforms.c_w, &*bound);
}

TEST_F(Binders, WithoutAPersistentObjectTheEnvironmentBindersWriteNothing)
{
    cl_fog_plane fogPlane;
    cl_fog_params fogParams;
    cl_fog_color fogColor;
    cl_sun0_color sunColor;
    cl_sun0_dir_w sunDirW;
    cl_sun0_dir_e sunDirE;
    cl_amb_color ambient;
    cl_hemi_color hemi;
    cl_times times;
    ref_constant C = MakeConstant("c", RC_dest_pixel | RC_dest_vertex);
    // Only the global is cleared; m_persistent still owns the object, which is used again below
    // and deleted in TearDown.
    g_pGamePersistent = nullptr;
    for (R_constant_setup* binder : std::vector<R_constant_setup*>{&fogPlane, &fogParams, &fogColor, &sunColor,
                                                                   &sunDirW, &sunDirE, &ambient, &hemi}) {
        // These binders are new and have cached nothing, so there is no earlier value they could
        // write instead.
        binder->setup_value(&*C);
        ExpectUntouched(Pixel(), typeid(*binder).name());
        ExpectUntouched(Vertex(), typeid(*binder).name());
    }
    // A persistent object that failed to make its environment is the same.
    CEnvironment* environment = m_persistent->m_environment;
    m_persistent->m_environment = nullptr;
    g_pGamePersistent = m_persistent;
    fogParams.setup_value(&*C);
    ExpectUntouched(Vertex(), "no environment");
    // Handed back before TearDown deletes the persistent object. The checks above are non-fatal,
    // so this line is reached even when one of them fails.
    m_persistent->m_environment = environment;

    // The binders of the device's state do not need one.
    g_pGamePersistent = nullptr;
    Device.m_timeGlobal = 3.f;
    times.setup_value(&*C);
    ExpectRegister(Vertex(), kVertexReg, V4(3.f, 30.f, 0.3f, std::sin(3.f)), "timers");
}

// The matrices combine a scale, a quarter turn, translations and a perspective term. They are not
// symmetric, so a transposed write or a product taken in the wrong order changes the registers.
TEST_F(Binders, TransformBindersBindTheCurrentMatrices)
{
    Fmatrix W, V, P;
    W.identity();
    W._41 = 1.f, W._42 = 2.f, W._43 = 3.f;
    W._11 = 2.f;
    V.identity();
    V._12 = 1.f, V._21 = -1.f, V._11 = 0.f, V._22 = 0.f, V._43 = 5.f;
    P.identity();
    P._33 = 1.5f, P._34 = 1.f, P._43 = -0.5f, P._44 = 0.f;
    RCache.set_xform_world(W);
    RCache.set_xform_view(V);
    RCache.set_xform_project(P);
    // A reference and not a copy: the cases below point into it and must see the products and
    // bindings as they are when checked.
    const R_xforms& X = RCache.transforms;

    cl_xform_w w;
    cl_xform_v v;
    cl_xform_p p;
    cl_xform_wv wv;
    cl_xform_vp vp;
    cl_xform_wvp wvp;
    struct Case
    {
        const char* name;
        R_constant_setup* binder;
        const Fmatrix* matrix;
        // The address of the binding slot, read after the binder has run, since the slot changes
        // with each case.
        R_constant* const* binding;
    };
    const std::vector<Case> cases = {
        {"m_W", &w, &X.W, &X.c_w},     {"m_V", &v, &X.V, &X.c_v},     {"m_P", &p, &X.P, &X.c_p},
        {"m_WV", &wv, &X.WV, &X.c_wv}, {"m_VP", &vp, &X.VP, &X.c_vp}, {"m_WVP", &wvp, &X.WVP, &X.c_wvp},
    };
    for (const Case& c : cases) {
        ClearRegisters();
        // The slot filled in the previous iteration points at a constant that no longer exists.
        RCache.transforms.unmap();
        // A matrix takes four registers from 10 on. For m_W, register 10 expects _11, _21, _31 and
        // _41, that is (2, 0, 0, 1).
        ref_constant C = MakeConstant(c.name, RC_dest_vertex, RC_4x4, 0, 10);
        c.binder->setup_value(&*C);
        EXPECT_EQ(*c.binding, &*C) << c.name;
        // Register 10 + k holds column k + 1 of the matrix.
        for (u32 k = 0; k < 4; ++k)
            ExpectRegister(Vertex(), 10 + k,
                           V4(c.matrix->m[0][k], c.matrix->m[1][k], c.matrix->m[2][k], c.matrix->m[3][k]), c.name);
        ExpectUntouched(Pixel(), c.name);
    }

    // The binding follows later changes of its matrix.
    RCache.transforms.unmap();
    ref_constant C = MakeConstant("m_W", RC_dest_vertex, RC_4x4, 0, 10);
    w.setup_value(&*C);
    Fmatrix W2;
    W2.identity();
    W2._41 = 9.f;
    // The binder is not called again: setting the matrix must by itself rewrite the registers of
    // the bound constant.
    RCache.set_xform_world(W2);
    ExpectRegister(Vertex(), 10, V4(1.f, 0.f, 0.f, 9.f), "m_W after a new world matrix");
    // Unbinding comes first, so the identity matrices below are not written through C. They are
    // set because the fixture does not restore the backend's matrices.
    RCache.transforms.unmap();
    Fmatrix I;
    I.identity();
    RCache.set_xform_world(I);
    RCache.set_xform_view(I);
    RCache.set_xform_project(I);
}

namespace {

// A resource manager in Device.m_resources while alive.
struct ManagerHolder
{
    // Members are initialised in this order and before the constructor body, so the old pointer is
    // read before the new manager replaces it.
    CResourceManager* saved = Device.m_resources;
    CResourceManager* manager = NewObject<CResourceManager>();
    ManagerHolder() { Device.m_resources = manager; }
    ~ManagerHolder()
    {
        // The manager is destroyed while Device still points at it; the earlier pointer returns
        // only afterwards.
        DeleteAndNull(manager);
        Device.m_resources = saved;
    }
};

// The blender compiler over a resource manager and the stand-in device.
class BinderNames : public blender_test::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // PassEnd stores the finished pass in this element, where the test picks it up.
        C.element = &E;
    }

    // First, so it goes last: what the element and the compiler hold unregisters from it.
    ManagerHolder m_holder;
    // Declared before C, which holds a pointer to it, so it is destroyed after the compiler.
    ShaderElement E;
    CBlender_Compile C;
};

// Matches the exact dynamic type, so a class derived from T does not count. The null test comes
// first because typeid of a dereferenced null pointer throws.
template <class T> bool Is(R_constant_setup* s)
{
    return s && typeid(*s) == typeid(T);
}

} // namespace

TEST_F(BinderNames, TheCompilerAttachesEachBinderToItsName)
{
    struct Name
    {
        const char* name;
        std::function<bool(R_constant_setup*)> is;
    };
    const std::vector<Name> names = {
        {"m_W", Is<cl_xform_w>},
        {"m_V", Is<cl_xform_v>},
        {"m_P", Is<cl_xform_p>},
        {"m_WV", Is<cl_xform_wv>},
        {"m_VP", Is<cl_xform_vp>},
        {"m_WVP", Is<cl_xform_wvp>},
        {"fog_plane", Is<cl_fog_plane>},
        {"fog_params", Is<cl_fog_params>},
        {"fog_color", Is<cl_fog_color>},
        {"timers", Is<cl_times>},
        {"eye_position", Is<cl_eye_P>},
        {"eye_direction", Is<cl_eye_D>},
        {"eye_normal", Is<cl_eye_N>},
        {"L_sun_color", Is<cl_sun0_color>},
        {"L_sun_dir_w", Is<cl_sun0_dir_w>},
        {"L_sun_dir_e", Is<cl_sun0_dir_e>},
        {"L_ambient", Is<cl_amb_color>},
        {"L_hemi_color", Is<cl_hemi_color>},
    };
    for (const Name& n : names) {
        // No handler is set here, so one found after the pass was attached by the compiler.
        ref_constant c(NewObject<R_constant>());
        c->name = n.name;
        c->type = RC_float;
        c->destination = RC_dest_vertex;
        // All the constants share register 0; the test looks at handlers and writes no values.
        c->vs.index = 0;
        C.constants.table.push_back(c);
    }
    C.PassBegin();
    C.PassEnd();
    // Fatal, because the lines below index the first pass.
    ASSERT_EQ(E.passes.size(), 1u);
    ASSERT_TRUE(E.passes[0]->constants);
    R_constant_table& T = *E.passes[0]->constants;
    for (const Name& n : names) {
        // Looked up by name, so the check does not rest on the order of constants in the pass's
        // table.
        ref_constant c = T.get(n.name);
        ASSERT_TRUE(c) << n.name;
        EXPECT_TRUE(n.is(c->handler)) << n.name;
    }
}
