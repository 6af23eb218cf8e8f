// The shader library and the device lifecycle: libraries written by the
// library writer (blender chunk sequences, duplicates, unknown classes,
// damaged records), the drop at device destroy (a matrix still held
// elsewhere), and the device reset with the renderer's hooks around it.
#include "ResourceManager_fixture.h"

#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "render/R_Backend.h"
#include "tools/lib/ShaderLibWriter.h"

namespace {

using rm_test::FakeBlender;
using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// The one class code the fake renderer below can build; for other codes it returns null.
const ClassCode kFake = ShaderLibClassCode("FAKE");

// Puts the class code and a chosen version into its own description, so a test can make the
// version in a library record differ from that of the class.
class FakeOfClass : public FakeBlender
{
public:
    explicit FakeOfClass(u16 version)
    {
        description.CLS = kFake;
        description.version = version;
    }
};

// Builds one library record. The chunk id is passed in rather than counted up, which lets a test
// leave gaps in the sequence; the class code is derived from the name given in cls.
SBlenderDesc Blender(const char* name, u32 chunk, const char* cls = "FAKE", u16 version = 0)
{
    SBlenderDesc b;
    b.name = name;
    b.chunk = chunk;
    b.classCode = ShaderLibClassCode(cls);
    b.version = version;
    return b;
}

class LoaderTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        // The hook reads classVersion at the moment of the call, and made counts only the blenders
        // really built, not the refused class codes. Compared with the renderer's deleted count it
        // shows whether a blender was handed back.
        m_render->make = [this](ClassCode code) -> IBlender* {
            if (code != kFake) return nullptr;
            ++made;
            return NewObject<FakeOfClass>(classVersion);
        };
    }

    // Serialises the description in memory and hands the bytes to the other overload. Tests that
    // need damaged data call that overload directly with bytes of their own.
    std::string Write(const SShaderLibDesc& lib)
    {
        CMemoryWriter w;
        WriteShaderLib(w, lib);
        // Built from pointer and size because the data contains zero bytes, at which a plain C
        // string would end.
        return Write(std::string(reinterpret_cast<const char*>(w.pointer()), w.size()));
    }
    // The file name is fixed, so each call replaces the previous library. The returned path goes
    // straight into Load.
    std::string Write(const std::string& bytes)
    {
        WriteFile("data/shaders.zk", bytes);
        return (m_dir / "data" / "shaders.zk").string();
    }
    // Loads the library; the message of a failure, or "".
    std::string Load(const std::string& path)
    {
        try {
            RM().OnDeviceCreate(path.c_str());
        } catch (const zkDebugFailure& f) {
            return f.what();
        }
        return "";
    }

    int made = 0;
    u16 classVersion = 0;
};

TEST_F(LoaderTest, BlenderSequenceEndsAtTheFirstMissingChunk)
{
    const struct
    {
        std::vector<u32> chunks;
        size_t loaded;
    } cases[] = {{{0}, 1}, {{0, 1, 3}, 2}, {{1, 2}, 0}, {{0, 1, 2, 3}, 4}, {{}, 0}};
    // The loader asks for chunks 0, 1, 2 and so on and stops at the first gap: {0, 1, 3} gives 2
    // blenders, and {1, 2} gives none because 0 is missing. The empty list has to stay last, as
    // the check after the loop needs a manager without blenders.
    for (const auto& c : cases) {
        // Each case gets a new manager, otherwise names from the previous library would still be
        // there and count as duplicates. The ready flag has to be TRUE, or OnDeviceCreate loads
        // nothing.
        DropManager();
        Device.m_isReady = TRUE;
        Device.m_resources = new CResourceManager();
        SShaderLibDesc lib;
        for (u32 id : c.chunks)
            lib.blenders.push_back(Blender(("b" + std::to_string(id)).c_str(), id));
        ASSERT_EQ(Load(Write(lib)), "");
        EXPECT_EQ(RM()._GetBlenders().size(), c.loaded) << c.chunks.size();
        if (c.loaded) {
            EXPECT_NE(RM()._FindBlender("b0"), nullptr);
        }
    }
    // Without blenders any shader is fatal.
    EXPECT_THROW(RM().Create("b0"), zkDebugFailure);
}

TEST_F(LoaderTest, ConstantsAndMatricesAreLoadedWithTheirRecords)
{
    SShaderLibDesc lib;
    SConstantDesc c;
    c.name = "pulse";
    // The first value of a wave is its function and the next one its first argument. waves[0]
    // comes back as _R, where function 1 is fSIN, and waves[3] as _A with arg[0] = 1.
    c.waves[0] = {1, 0.5f, 0.5f, 0, 1};
    c.waves[3] = {0, 1, 0, 0, 0};
    lib.constants.push_back(c);
    SMatrixDesc m;
    m.name = "scroll";
    m.mode = 1;
    m.flags = 4;
    // For a matrix waves[3] comes back as scrollU, so the 2 is expected in scrollU.arg[0]; flags
    // comes back as tcm.
    m.waves[3] = {0, 2, 0, 0, 0};
    lib.matrices.push_back(m);
    ASSERT_EQ(Load(Write(lib)), "");
    // Asking for a name that the library defined returns the loaded object, which the values
    // checked below confirm.
    CConstant* C = RM()._CreateConstant("pulse");
    EXPECT_EQ(C->dwMode, 1u);
    EXPECT_EQ(C->_R.F, WaveForm::fSIN);
    EXPECT_FLOAT_EQ(C->_A.arg[0], 1.f);
    CMatrix* M = RM()._CreateMatrix("scroll");
    EXPECT_EQ(M->dwMode, 1u);
    EXPECT_EQ(M->tcm, 4u);
    EXPECT_FLOAT_EQ(M->scrollU.arg[0], 2.f);
    // The single reference is the manager's own; the raw pointer returned by _CreateMatrix adds
    // none.
    EXPECT_EQ(M->dwReference, 1u);
}

TEST_F(LoaderTest, UnknownClassAndVersionConflictAreLoggedAndTheRestLoads)
{
    SShaderLibDesc lib;
    // The renderer hook returns null for this class. The chunk itself exists, so the sequence does
    // not end here and chunk 1 is still read.
    lib.blenders.push_back(Blender("alien", 0, "ALIEN"));
    // The record says version 7 while the fake class says 0. That is logged, but the blender is
    // loaded all the same.
    lib.blenders.push_back(Blender("old", 1, "FAKE", 7));
    LogCapture log;
    ASSERT_EQ(Load(Write(lib)), "");
    EXPECT_EQ(log.Count("! Renderer doesn't support blender 'alien'"), 1);
    EXPECT_EQ(log.Count("! Version conflict in shader 'old'"), 1);
    EXPECT_EQ(RM()._FindBlender("alien"), nullptr);
    IBlender* old = RM()._FindBlender("old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->getDescription().version, 0) << "the class keeps its own version";
}

TEST_F(LoaderTest, DuplicateNameKeepsTheFirstAndHandsTheSecondBack)
{
    SShaderLibDesc lib;
    lib.blenders.push_back(Blender("twin", 0));
    lib.blenders.push_back(Blender("twin", 1));
    lib.blenders.push_back(Blender("after", 2));
    const std::string message = Load(Write(lib));
    // The message has to carry the failed condition, its explanation, the source file and the
    // function, and each part is looked up separately so that a failure shows which one is
    // lacking.
    EXPECT_NE(message.find("I.second"), std::string::npos) << message;
    EXPECT_NE(message.find("shader.zk - found duplicate name!!!"), std::string::npos) << message;
    EXPECT_NE(message.find("ResourceManager_Loader"), std::string::npos) << message;
    EXPECT_NE(message.find("CResourceManager::OnDeviceCreate"), std::string::npos) << message;
    // The failure at the second "twin" ends the load, so "after" is never built and only two
    // blenders were made.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(m_render->deleted, 1) << "the second blender went back to the renderer";
    EXPECT_EQ(RM()._GetBlenders().size(), 1u);
    // Remembered before the drop, so that the check counts only what the drop itself hands back.
    const int deleted = m_render->deleted;
    DropManager();
    EXPECT_EQ(m_render->deleted, deleted + 1) << "the first is dropped with the library";
}

// A property assertion inside a blender's Load hands that blender back to the renderer.
TEST_F(LoaderTest, BlenderWhoseLoadFailsGoesBackToTheRenderer)
{
    SShaderLibDesc lib;
    lib.blenders.push_back(Blender("broken", 0));
    CMemoryWriter w;
    WriteShaderLib(w, lib);
    std::string bytes(reinterpret_cast<const char*>(w.pointer()), w.size());
    // The first property id: after two chunk headers of 8 bytes and the 176-byte blender header.
    const size_t first_id = 8 + 8 + 176;
    ASSERT_GT(bytes.size(), first_id + 4);
    // Only one byte of the first property's id changes. Chunk sizes and the blender header stay
    // valid, so the blender is built first and the failure arises while it reads its properties.
    bytes[first_id] = 9;
    const std::string message = Load(Write(bytes));
    EXPECT_NE(message.find("zkPID_MARKER"), std::string::npos) << message;
    EXPECT_EQ(made, 1);
    // One made and one handed back: the failed blender neither leaks nor stays in the map.
    EXPECT_EQ(m_render->deleted, 1);
    EXPECT_TRUE(RM()._GetBlenders().empty());
}

TEST_F(LoaderTest, CompressedOrMissingLibraryFails)
{
    // These are 24 bytes that begin with a marker in place of a chunk header. The last check of
    // this test uses the first four letters alone, which are too short for the marker.
    std::string message = Load(Write(std::string("shENGINE") + std::string(16, '\0')));
    EXPECT_NE(message.find("Unsupported blender library. Compressed?"), std::string::npos) << message;
    // This path was never written, so opening fails and the message has to name the file.
    message = Load((m_dir / "data" / "absent.zk").string());
    EXPECT_NE(message.find("Assertion failed: F"), std::string::npos) << message;
    EXPECT_NE(message.find("absent.zk"), std::string::npos) << message;
    // Fewer than eight bytes is simply a library without chunks.
    EXPECT_EQ(Load(Write(std::string("shEN"))), "");
}

TEST_F(LoaderTest, DamagedRecordsGetALineAndAreSkipped)
{
    // 80 bytes are what follows the name in a complete constant record. Records that have them
    // load, fewer are reported as cut short.
    const std::string wave4(80, '\0'), wave5(108, '\0');
    // Builds a chunk by hand: a 4-byte id, a 4-byte data size, then the data. Calls can be nested:
    // the blender case puts a chunk 0 inside chunk 2.
    auto chunk = [](u32 id, const std::string& data) {
        std::string out(8, '\0');
        const u32 size = u32(data.size());
        std::memcpy(&out[0], &id, 4);
        std::memcpy(&out[4], &size, 4);
        return out + data;
    };
    // Where a damaged record still has its full length, as with an empty or overlong name, the
    // loader steps over it and the following "ok" loads. Where the data runs out, as with "cut"
    // and its 2 of 80 bytes, the records before it are kept.
    const struct
    {
        const char* what;
        std::string file;
        const char* line;
        const char* kept; // a constant or matrix that still loads, or null
    } cases[] = {
        {"name without terminator", chunk(0, "abc"), "! Shader library: unterminated constant name", nullptr},
        {"record cut short", chunk(0, std::string("ok") + '\0' + wave4 + "cut" + '\0' + "xx"),
         "! Shader library: constant 'cut' is cut short", "ok"},
        {"empty name", chunk(0, std::string(1, '\0') + wave4 + "ok" + '\0' + wave4),
         "! Shader library: constant without a name", "ok"},
        {"name one past 255", chunk(0, std::string(256, 'n') + '\0' + wave4 + "ok" + '\0' + wave4),
         "! Shader library: constant name longer than 255", "ok"},
        {"matrix cut short", chunk(1, std::string("m") + '\0' + std::string(100, '\0')),
         "! Shader library: matrix 'm' is cut short", nullptr},
        {"blender header cut short", chunk(2, chunk(0, std::string(100, 'x'))),
         "! Shader library: blender 0 has no complete header", nullptr},
    };
    for (const auto& c : cases) {
        DropManager();
        Device.m_isReady = TRUE;
        // With a new manager per case, an "ok" loaded by one case cannot satisfy the check of the
        // next.
        Device.m_resources = new CResourceManager();
        LogCapture log;
        // An empty message means that damaged records raise no assertion; the log line is the only
        // report.
        EXPECT_EQ(Load(Write(c.file)), "") << c.what;
        EXPECT_TRUE(log.Has(c.line)) << c.what;
        if (c.kept) {
            // A returned pointer alone would prove little, because _CreateMatrix in the destroy
            // test below makes a new object for an unknown name. The mode of the loaded record is
            // checked instead.
            EXPECT_EQ(RM()._CreateConstant(c.kept)->dwMode, 1u) << c.what;
        }
    }
    // A name of exactly 255 characters fits.
    DropManager();
    Device.m_isReady = TRUE;
    Device.m_resources = new CResourceManager();
    // 255 characters plus the terminator fill 256 bytes, the longest name accepted; the table
    // above covers 256 characters.
    const std::string name255(255, 'n');
    ASSERT_EQ(Load(Write(chunk(0, name255 + '\0' + wave4))), "");
    EXPECT_EQ(RM()._CreateConstant(name255.c_str())->dwMode, 1u);
}

TEST_F(LoaderTest, NothingLoadsWhileTheDeviceIsNotReady)
{
    SShaderLibDesc lib;
    lib.blenders.push_back(Blender("b", 0));
    // With the flag off the load returns quietly: no failure message, and the renderer is not
    // asked for a blender.
    Device.m_isReady = FALSE;
    ASSERT_EQ(Load(Write(lib)), "");
    EXPECT_EQ(made, 0);
    Device.m_isReady = TRUE;
    RM().OnDeviceDestroy(FALSE); // still ready: nothing dropped
    ASSERT_EQ(Load(Write(lib)), "");
    EXPECT_EQ(RM()._GetBlenders().size(), 1u);
    // The same call again, now with a blender loaded: while the device counts as ready,
    // OnDeviceDestroy keeps the library. Tests that want the drop set the flag to FALSE first.
    RM().OnDeviceDestroy(FALSE);
    EXPECT_EQ(RM()._GetBlenders().size(), 1u);
}

TEST_F(LoaderTest, MatrixHeldAtDestroyLosesOnlyTheManagersReference)
{
    SShaderLibDesc lib;
    SMatrixDesc m;
    m.name = "held";
    m.mode = 1;
    lib.matrices.push_back(m);
    // A second matrix that nobody holds. It has only the manager's reference at the drop, so the
    // assertion concerns "held" alone.
    SMatrixDesc free_one = m;
    free_one.name = "free";
    lib.matrices.push_back(free_one);
    SConstantDesc c;
    c.name = "kept";
    lib.constants.push_back(c);
    lib.blenders.push_back(Blender("b", 0));
    ASSERT_EQ(Load(Write(lib)), "");

    // The handles add a reference to the one the manager holds, which makes 2. Fetching by name
    // does not create a second object here.
    ref_matrix held(RM()._CreateMatrix("held"));
    ref_color_constant kept(RM()._CreateConstant("kept"));
    EXPECT_EQ(held->dwReference, 2u);
    Device.m_isReady = FALSE;
    std::string message;
    try {
        RM().OnDeviceDestroy(FALSE);
    } catch (const zkDebugFailure& f) {
        message = f.what();
    }
    // The assertion expects just the manager's reference at destroy. It is the matrix condition
    // that is reported here although a constant is held too, so the constant has a test of its own
    // below.
    EXPECT_NE(message.find("1==m->second->dwReference"), std::string::npos) << message;
    // Everything was dropped before the report: the blender went back, the maps are empty.
    EXPECT_EQ(m_render->deleted, 1);
    EXPECT_TRUE(RM()._GetBlenders().empty());
    // 2 minus the manager's reference leaves 1, owned by the handle. The object and its name must
    // stay usable for as long as that handle exists.
    EXPECT_EQ(held->dwReference, 1u);
    EXPECT_EQ(kept->dwReference, 1u);
    EXPECT_STREQ(*held->cName, "held");
    // New objects of those names are new.
    Device.m_isReady = TRUE;
    // The old matrix still lives, but its name is no longer in the map, so the same name yields a
    // different object.
    CMatrix* fresh = RM()._CreateMatrix("held");
    EXPECT_NE(fresh, held._get());
    held = nullptr; // the last handle frees the old one
    kept = nullptr;
}

TEST_F(LoaderTest, ConstantHeldAtDestroyIsAssertedToo)
{
    SShaderLibDesc lib;
    SConstantDesc c;
    c.name = "kept";
    lib.constants.push_back(c);
    ASSERT_EQ(Load(Write(lib)), "");
    ref_color_constant kept(RM()._CreateConstant("kept"));
    Device.m_isReady = FALSE;
    // No matrix is held in this test, so the exception can come from the constant.
    EXPECT_THROW(RM().OnDeviceDestroy(FALSE), zkDebugFailure);
    EXPECT_EQ(kept->dwReference, 1u);
}

// ---- device reset ----

class ResetTest : public LoaderTest
{
};

TEST_F(ResetTest, StateBlocksAreReleasedAfterTheRenderersFirstHookAndRerecordedBeforeItsLast)
{
    SimulatorStates s;
    s.set_RS(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    s.set_SAMP(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    ref_state st(RM()._CreateState(s));
    ASSERT_NE(st->state, nullptr);
    IDirect3DStateBlock9* first = st->state;

    // Both flags start as false, so a hook that is never called fails the test just like one
    // called at the wrong moment. The hooks capture locals by reference and are valid only while
    // this test runs.
    bool blockAtBegin = false, blockAtEnd = false;
    m_render->onResetBegin = [&] { blockAtBegin = st->state != nullptr; };
    m_render->onResetEnd = [&] { blockAtEnd = st->state != nullptr; };
    RM().reset_begin();
    EXPECT_TRUE(blockAtBegin) << "the renderer's reset_begin runs first";
    EXPECT_EQ(st->state, nullptr);
    // The two values set above, ZFUNC and MAGFILTER. They have to survive the release, because
    // reset_end records the new block from them.
    EXPECT_EQ(st->state_code.states().size(), 2u) << "the recorded states are kept";
    // Cleared between the two halves, so a BeginStateBlock found below can only come from
    // reset_end.
    StandIn::ClearCalls();
    RM().reset_end();
    EXPECT_TRUE(blockAtEnd) << "the renderer's reset_end runs last";
    EXPECT_NE(st->state, nullptr);
    EXPECT_NE(st->state, first);
    EXPECT_EQ(m_render->resetBegins, 1);
    EXPECT_EQ(m_render->resetEnds, 1);
    // The block was recorded again from the kept states.
    bool recorded = false;
    for (const std::string& c : StandIn::Calls("d3d9"))
        if (c.rfind("BeginStateBlock", 0) == 0) recorded = true;
    EXPECT_TRUE(recorded);
}

TEST_F(ResetTest, RenderTargetsAreRecreatedInTheOrderTheyWereFirstMade)
{
    // Made in the order c, a, b, which differs from the alphabetical order. Recreating the targets
    // in the order of a map sorted by name would put a before c and fail the checks after the
    // reset.
    ref_rt c, a, b;
    c.create("$user$c", 4, 4, D3DFMT_A8R8G8B8);
    a.create("$user$a", 4, 4, D3DFMT_A8R8G8B8);
    b.create("$user$b", 4, 4, D3DFMT_A8R8G8B8);
    EXPECT_LT(c->_order, a->_order);
    EXPECT_LT(a->_order, b->_order);
    RM().reset_begin();
    RM().reset_end();
    EXPECT_LT(c->_order, a->_order) << "c first, whatever the names' order";
    EXPECT_LT(a->_order, b->_order);
}

TEST_F(ResetTest, GeometryOnTheStreamBuffersFollowsThemAndOtherGeometryKeepsItsBuffers)
{
    IDirect3DVertexBuffer9 *stream_vb = nullptr, *own_vb = nullptr;
    IDirect3DIndexBuffer9* own_ib = nullptr;
    // The stream's buffer is in the default pool, which Direct3D 9 requires to be released before
    // a device reset. The two others are managed and survive it, so geometry on them can keep its
    // pointers.
    ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &stream_vb, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &own_vb, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &own_ib, nullptr), D3D_OK);
    RCache.vertex_stream.pVB = stream_vb; // the stream owns it from here
    ref_geom on_stream, own, own_no_ib;
    on_stream.create(D3DFVF_XYZ, stream_vb, nullptr);
    own.create(D3DFVF_XYZ, own_vb, own_ib);
    own_no_ib.create(D3DFVF_XYZ | D3DFVF_DIFFUSE, own_vb, nullptr);
    RM().reset_begin();
    EXPECT_EQ(RCache.vertex_stream.pVB, nullptr);
    EXPECT_EQ(RCache.vertex_stream.pVB_prev, stream_vb);
    // The index stream had no buffer before the reset; say it has one after.
    IDirect3DIndexBuffer9* new_stream_ib = nullptr;
    ASSERT_EQ(m_device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &new_stream_ib, nullptr), D3D_OK);
    // Before the reset the stream's index buffer was null, and so is the one of own_no_ib.
    // Matching geometry by the old pointer alone would take null for the stream's buffer and give
    // own_no_ib the new one; the check for null below rules that out.
    RCache.index_stream.pIB = new_stream_ib;
    RM().reset_end();
    EXPECT_EQ(on_stream->vb, RCache.vertex_stream.Buffer()) << "follows the stream's new buffer";
    EXPECT_EQ(own->vb, own_vb);
    EXPECT_EQ(own->ib, own_ib);
    EXPECT_EQ(own_no_ib->ib, nullptr) << "no index buffer before, none after";
    EXPECT_EQ(on_stream->ib, nullptr);
    RCache.index_stream.Destroy();
    on_stream.destroy();
    own.destroy();
    own_no_ib.destroy();
    // RCache is global, so the address of the released buffer is removed; otherwise a later test
    // could match geometry against it.
    RCache.vertex_stream.pVB_prev = nullptr;
    // The test's own references go last, after the geometry that uses the buffers has been
    // destroyed.
    own_vb->Release();
    own_ib->Release();
}

TEST_F(ResetTest, TheCacheForgetsStencilAndCullSoTheFirstSettingsReachTheResetDevice)
{
    // Puts known values into the cache. After the reset the same values are set again, and a cache
    // that still remembered them would see no change and send nothing.
    RCache.set_CullMode(D3DCULL_CCW);
    RCache.set_Stencil(FALSE);
    RM().reset_begin();
    RM().reset_end();
    StandIn::ClearCalls();
    RCache.set_CullMode(D3DCULL_CCW);
    RCache.set_Stencil(FALSE);
    std::vector<std::string> states;
    for (const std::string& c : StandIn::Calls("d3d9"))
        if (c.rfind("SetRenderState", 0) == 0) states.push_back(c);
    // State 22 is D3DRS_CULLMODE with D3DCULL_CCW = 3, and 52 is D3DRS_STENCILENABLE with 0. The
    // whole list is compared, so additional render states or another order fail too.
    EXPECT_EQ(states, (std::vector<std::string>{"SetRenderState 22 3", "SetRenderState 52 0"}));
}

} // namespace
