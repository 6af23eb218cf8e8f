// The visual base: construction, the model header (type, bounds, level shader,
// version check), the shader and texture names, copying, and the mesh and
// particle bases' release of what they hold.
#include "visual/FBasicVisual.h"

#include <cfloat>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/zk_alloc.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_control.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"
#include "tests/support/RecordingRender.h"
#include "tests/support/TestWindow.h"
#include "tools/lib/ChunkWriter.h"

namespace {

// A model file from a chunk description, and a reader over it.
class ModelFile
{
public:
    // The description is turned into chunk bytes in m_writer, and the reader is then set over that
    // memory. A bad description is reported with EXPECT because gtest's ASSERT macros return from
    // the function and cannot be used in a constructor.
    explicit ModelFile(const std::string& description)
    {
        std::string error;
        m_ok = WriteChunkDescription(description, m_writer, error);
        EXPECT_TRUE(m_ok) << error;
        m_reader = std::make_unique<IReader>(m_writer.pointer(), m_writer.size());
    }
    IReader* reader() { return m_reader.get(); }

private:
    // Declared before the reader, so it is destroyed after it: the reader is built on the writer's
    // memory and must not outlive it.
    CMemoryWriter m_writer;
    std::unique_ptr<IReader> m_reader;
    bool m_ok = false;
};

// The header chunk: box (-1 -2 -3)..(1 2 3), sphere (0.5 0.25 0.125) radius 4.
std::string Header(int version, int type, int shaderId)
{
    // The data is 1 + 1 + 2 + 40 = 44 bytes: version and type as single bytes, the shader id as a
    // u16, then ten floats in the order box minimum, box maximum, sphere centre, radius.
    return "chunk 1 {\nu8 " + std::to_string(version) + " " + std::to_string(type) + "\nu16 " +
           std::to_string(shaderId) + "\nfloat -1 -2 -3 1 2 3 0.5 0.25 0.125 4\n}\n";
}

// A shader that nobody manages: counted by the handles only.
Shader* LooseShader()
{
    return NewObject<Shader>();
}

// Runs each test with the debug layer in test mode, where a failed check reaches the test as a
// zkDebugFailure it can catch. Both switches belong to the global Debug object, so TearDown puts
// them back even for a test that changed only one.
class VisualTest : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    void TearDown() override
    {
        Debug.set_ignore_assertions(false);
        Debug.set_test_mode(false);
    }
    // gtest makes a new fixture object for each test, so the level shader table and the log of
    // asked ids start afresh. Load gets no render argument; the tests see its requests through
    // this object.
    test_support::RecordingRender render;
};

} // namespace

TEST(Visual, ConstructionIsEmpty)
{
    IRender_Visual v;
    EXPECT_EQ(v.m_type, 0u);
    EXPECT_EQ(v.m_boundingSphere.R, 0.f);
    EXPECT_EQ(v.m_boundingSphere.P.x, 0.f);
    EXPECT_EQ(v.m_boundingSphere.P.z, 0.f);
    // The empty box is inside out, with its minimum at FLT_MAX and its maximum at -FLT_MAX, so the
    // first point merged into it would set both ends.
    EXPECT_EQ(v.m_boundingBox.min.x, FLT_MAX);
    EXPECT_EQ(v.m_boundingBox.min.z, FLT_MAX);
    EXPECT_EQ(v.m_boundingBox.max.y, -FLT_MAX);
    for (u32 mark : v.m_renderMarks)
        EXPECT_EQ(mark, 0u);
    EXPECT_FALSE(v.m_shader);
    EXPECT_EQ(v.dcast_PKinematics(), nullptr);
    EXPECT_EQ(v.dcast_PKinematicsAnimated(), nullptr);
    EXPECT_EQ(v.dcast_ParticleCustom(), nullptr);
}

TEST_F(VisualTest, HeaderGivesTypeBoundsAndLevelShader)
{
    Shader* levelShader = LooseShader();
    // Eight slots make 7 the last valid id, and the slots not filled below stay empty, which the
    // case with id 3 relies on.
    render.m_levelShaders.resize(8);
    render.m_levelShaders[7] = levelShader;
    struct Case
    {
        int shaderId;
        bool asked;
        Shader* expected;
    };
    // Id 0 means no level shader, so the level is not asked. Id 7 is asked for and found. Id 3 is
    // asked for too, but its slot is empty, and the visual ends up with a null shader and no
    // error.
    const Case cases[] = {{0, false, nullptr}, {7, true, levelShader}, {3, true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shaderId);
        // The log grows with each request, so it is emptied to make the size check below count
        // this case alone.
        render.m_levelShadersAsked.clear();
        ModelFile file(Header(4, 3, c.shaderId));
        IRender_Visual v;
        v.Load("models\\a.ogf", file.reader(), 0);
        EXPECT_EQ(v.m_type, 3u);
        EXPECT_EQ(v.m_boundingBox.min.y, -2.f);
        EXPECT_EQ(v.m_boundingBox.max.z, 3.f);
        EXPECT_EQ(v.m_boundingSphere.P.x, 0.5f);
        EXPECT_EQ(v.m_boundingSphere.P.z, 0.125f);
        EXPECT_EQ(v.m_boundingSphere.R, 4.f);
        EXPECT_EQ(v.m_shader._get(), c.expected);
        if (c.asked) {
            ASSERT_EQ(render.m_levelShadersAsked.size(), 1u);
            EXPECT_EQ(render.m_levelShadersAsked[0], c.shaderId);
        } else {
            EXPECT_TRUE(render.m_levelShadersAsked.empty()) << "shader id 0 asks the level for nothing";
        }
    }
    // The one reference left is the table's own slot. Each visual died at the end of its pass
    // through the loop, so a count above 1 would mean a leaked reference.
    EXPECT_EQ(levelShader->dwReference, 1u) << "the visuals gave their references back";
}

TEST_F(VisualTest, MissingHeaderIsInvalidVisual)
{
    // Only the names chunk is present. Load has to stop at the missing chunk 1, and its message
    // must carry the file name so that the broken model can be found.
    ModelFile file("chunk 2 {\nstringZ \"t\"\nstringZ \"s\"\n}\n");
    IRender_Visual v;
    try {
        v.Load("models\\broken.ogf", file.reader(), 0);
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL() << "expected the fatal error";
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
        const std::string text = e.what();
        EXPECT_NE(text.find("Invalid visual"), std::string::npos) << text;
        EXPECT_NE(text.find("models\\broken.ogf"), std::string::npos) << text;
        EXPECT_NE(text.find("IRender_Visual::Load"), std::string::npos) << text;
    }
    // A null reader ends in the same kind of exception as a file without a header.
    IRender_Visual none;
    EXPECT_THROW(none.Load("models\\none.ogf", nullptr, 0), zkDebugFailure);
}

TEST_F(VisualTest, WrongVersionIsAnIgnorableAssertion)
{
    {
        // The other tests load version 4; here 3 trips the check. Unlike the missing header, which
        // is fatal, this is an assertion and can be ignored.
        ModelFile file(Header(3, 2, 0));
        IRender_Visual v;
        try {
            v.Load("models\\old.ogf", file.reader(), 0);
            FAIL() << "expected the assertion";
        } catch (const zkDebugFailure& e) {
            EXPECT_EQ(e.kind(), zkDebugFailure::fail_assert);
            const std::string text = e.what();
            EXPECT_NE(text.find("hdr.format_version==zkOGF_FormatVersion"), std::string::npos) << text;
            EXPECT_NE(text.find("Invalid visual version"), std::string::npos) << text;
        }
    }
    // Once the assertion is ignored, loading goes on with the data as read.
    Debug.set_ignore_assertions(true);
    // Version 5 does not match either, yet type 2 and radius 4 arrive, so the wrong version does
    // not cut the reading short. TearDown switches the ignoring off again.
    ModelFile file(Header(5, 2, 0));
    IRender_Visual v;
    EXPECT_NO_THROW(v.Load("models\\new.ogf", file.reader(), 0));
    EXPECT_EQ(v.m_type, 2u);
    EXPECT_EQ(v.m_boundingSphere.R, 4.f);
}

TEST_F(VisualTest, CopyTakesTypeShaderBoundsAndMarks)
{
    Shader* a = LooseShader();
    Shader* b = LooseShader();
    // These handles keep both shaders alive for the whole test, so their counts can still be read
    // after the visuals have let go. Each count starts from 1 here.
    ref_shader holdA(a), holdB(b);
    IRender_Visual from;
    from.m_type = 2;
    from.m_shader = a;
    from.m_boundingSphere.set(Fvector3().set(1, 2, 3), 5);
    from.m_boundingBox.set(-1, -1, -1, 2, 2, 2);
    // The marks 10 to 13 differ from each other and from the initial zeros, so a slot that is
    // skipped or swapped would show.
    for (u32 i = 0; i < 4; ++i)
        from.m_renderMarks[i] = 10 + i;

    IRender_Visual to;
    to.m_shader = b;
    EXPECT_EQ(b->dwReference, 2u);
    to.Copy(&from);
    EXPECT_EQ(to.m_type, 2u);
    EXPECT_EQ(to.m_shader._get(), a);
    // The three references are holdA, from and to. On the other shader the count went from 2 back
    // to 1, holdB alone.
    EXPECT_EQ(a->dwReference, 3u) << "the copy adds a reference";
    EXPECT_EQ(b->dwReference, 1u) << "the replaced shader is released";
    EXPECT_EQ(to.m_boundingSphere.R, 5.f);
    EXPECT_EQ(to.m_boundingSphere.P.y, 2.f);
    EXPECT_EQ(to.m_boundingBox.max.x, 2.f);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(to.m_renderMarks[i], 10 + i);

    // The copy constructor and assignment count the shader alike.
    {
        // Counting on from 3, copied makes 4 and assigned makes 5. The assigned visual first holds
        // b, so the assignment must also release what it replaces. Leaving the block destroys both
        // visuals and brings the count back to 3.
        IRender_Visual copied(from);
        EXPECT_EQ(a->dwReference, 4u);
        IRender_Visual assigned;
        assigned.m_shader = b;
        assigned = from;
        EXPECT_EQ(a->dwReference, 5u);
        EXPECT_EQ(b->dwReference, 1u);
    }
    EXPECT_EQ(a->dwReference, 3u);
}

// The shader names go to the resource manager, which knows one blender by name.
class VisualShaderNames : public VisualTest
{
protected:
    // A blender that records instead of drawing: the manager calls Compile when it makes a shader,
    // and the tests read the texture names from m_textures afterwards.
    class NamedBlender : public IBlender
    {
    public:
        LPCSTR getRemark() override { return "test: no pass"; }
        BOOL reserved_6() override { return FALSE; }
        // Keeps the texture list the shader was made with.
        void Compile(CBlender_Compile& C) override
        {
            IBlender::Compile(C);
            // Cleared on each call, so the list holds the latest compile only.
            m_textures.clear();
            for (const shared_str& t : C.texture_names)
                m_textures.push_back(t.c_str() ? t.c_str() : "");
        }
        std::vector<std::string> m_textures;
    };

    void SetUp() override
    {
        VisualTest::SetUp();
        // Device is global, so its manager is set aside and replaced by a new one that knows only
        // the names given to Know. TearDown restores it.
        m_saved = Device.m_resources;
        Device.m_resources = NewObject<CResourceManager>();
    }
    void TearDown() override
    {
        // The blenders are the test's: only the names the manager copied go with it.
        for (auto& b : Device.m_resources->_GetBlenders())
            Memory.mem_free(const_cast<char*>(b.first));
        // The map must be empty before the manager is deleted: its keys have just been freed, and
        // its values point to m_blender, which is a member of this fixture and not a heap object.
        Device.m_resources->_GetBlenders().clear();
        DeleteAndNull(Device.m_resources);
        Device.m_resources = m_saved;
        VisualTest::TearDown();
    }
    // Registers the one m_blender under the given name. A name has to be known before a model that
    // uses it is loaded, or the manager fails.
    void Know(const std::string& shaderName) { Device.m_resources->ED_UpdateBlender(shaderName.c_str(), &m_blender); }

    NamedBlender m_blender;
    CResourceManager* m_saved = nullptr;
};

TEST_F(VisualShaderNames, TextureChunkReplacesTheLevelShader)
{
    Know("models_model");
    Shader* levelShader = LooseShader();
    render.m_levelShaders.resize(3);
    render.m_levelShaders[2] = levelShader;
    // The header's id 2 first gives the level's shader, and chunk 2, with the texture name before
    // the shader name, then replaces it. The level is therefore asked once even though its answer
    // is dropped.
    ModelFile file(Header(4, 0, 2) + "chunk 2 {\nstringZ \"tex_wall\"\nstringZ \"models_model\"\n}\n");
    {
        IRender_Visual v;
        v.Load("models\\wall.ogf", file.reader(), 0);
        EXPECT_EQ(render.m_levelShadersAsked.size(), 1u);
        ASSERT_TRUE(v.m_shader);
        EXPECT_EQ(m_blender.m_textures, (std::vector<std::string>{"tex_wall"}));
        EXPECT_NE(v.m_shader._get(), levelShader);
        EXPECT_EQ(levelShader->dwReference, 1u) << "the level's shader was let go";
    }
    // Without the texture chunk the level's shader stays.
    ModelFile plain(Header(4, 0, 2));
    IRender_Visual v;
    v.Load("models\\plain.ogf", plain.reader(), 0);
    EXPECT_EQ(v.m_shader._get(), levelShader);
}

TEST_F(VisualShaderNames, LongNamesStopAtTheirBuffers)
{
    // Each name is read into 255 characters: the blender is known by that much of the shader name,
    // and the texture list keeps four items of 60 and 11 characters of the fifth.
    Know(std::string(255, 's'));
    std::string longTexture;
    // Seven items of 60 letters and a comma make 427 characters. The first 255 hold four full
    // items, 4 * 61 = 244, and 11 letters of the fifth, while the sixth and seventh are lost.
    for (char c : std::string("abcdefg"))
        longTexture += std::string(60, c) + ",";
    const std::string longShader(300, 's');
    ModelFile file(Header(4, 0, 0) + "chunk 2 {\nstringZ \"" + longTexture + "\"\nstringZ \"" + longShader + "\"\n}\n");
    IRender_Visual v;
    v.Load("models\\long.ogf", file.reader(), 0);
    // The shader name is the second string in the chunk, so finding it also shows that the cut-off
    // rest of the texture string was skipped and not read as the start of the shader name.
    EXPECT_TRUE(v.m_shader);
    ASSERT_EQ(m_blender.m_textures.size(), 5u);
    EXPECT_EQ(m_blender.m_textures[0], std::string(60, 'a'));
    EXPECT_EQ(m_blender.m_textures[3], std::string(60, 'd'));
    EXPECT_EQ(m_blender.m_textures[4], std::string(11, 'e'));

    // A shader name the manager does not know is its fatal error, naming what was read.
    ModelFile other(Header(4, 0, 0) + "chunk 2 {\nstringZ \"t\"\nstringZ \"unknown_shader\"\n}\n");
    IRender_Visual w;
    try {
        w.Load("models\\other.ogf", other.reader(), 0);
        FAIL() << "expected the manager's fatal error";
    } catch (const zkDebugFailure& e) {
        EXPECT_NE(std::string(e.what()).find("'unknown_shader'"), std::string::npos) << e.what();
    }
}

namespace {
// The smallest particle visual the tests can create: the time limit is its only input, and the
// other overrides do nothing.
class Particles : public IParticleCustom
{
public:
    explicit Particles(float limit) : m_limit(limit) {}
    void reserved_11() override {}
    void reserved_12() override {}
    void reserved_13() override {}
    void reserved_14() override {}
    void reserved_15() override {}
    void reserved_16() override {}
    void reserved_17() override {}
    void reserved_18() override {}
    float GetTimeLimit() override { return m_limit; }
    void reserved_21() override {}

private:
    float m_limit;
};
} // namespace

TEST(ParticleVisual, LoopsWhenTheTimeLimitIsNegative)
{
    // Only values below zero loop, however small; a limit of exactly 0 does not.
    const std::pair<float, BOOL> cases[] = {{-1.f, TRUE}, {-0.001f, TRUE}, {0.f, FALSE}, {2.5f, FALSE}};
    for (const auto& [limit, looped] : cases) {
        Particles p(limit);
        EXPECT_EQ(p.IsLooped(), looped) << limit;
        EXPECT_EQ(p.dcast_ParticleCustom(), &p);
    }
}

TEST(ParticleVisual, DestructionAndCopiesCountGeometryAndShader)
{
    SGeometry* geometry = NewObject<SGeometry>();
    Shader* shader = NewObject<Shader>();
    ref_geom holdGeometry(geometry);
    ref_shader holdShader(shader);
    {
        Particles p(1.f);
        p.m_geometry = geometry;
        p.m_shader = shader;
        Particles copy(p);
        // The holder, p and copy make three; the assigned visual below makes the fourth.
        EXPECT_EQ(geometry->dwReference, 3u);
        EXPECT_EQ(shader->dwReference, 3u);
        Particles assigned(2.f);
        assigned = p;
        EXPECT_EQ(geometry->dwReference, 4u);
        // Assignment also brings over the derived class's own limit, 1 in place of 2.
        EXPECT_EQ(assigned.GetTimeLimit(), 1.f);
    }
    EXPECT_EQ(geometry->dwReference, 1u);
    EXPECT_EQ(shader->dwReference, 1u);
}

TEST(MeshVisual, ConstructionIsNullAndDestructionReleasesTheBuffers)
{
    // Static, so the window is made once and reused if the test is repeated in the same process.
    static HWND window = test_support::MakeTestWindow("MeshVisualTest", 64, 64);
    ZkD3D_Restore();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(window);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(96, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    SGeometry* geometry = NewObject<SGeometry>();
    ref_geom holdGeometry(geometry);
    {
        IRender_Mesh mesh;
        EXPECT_FALSE(mesh.m_geometry);
        EXPECT_EQ(mesh.m_vertexBuffer, nullptr);
        EXPECT_EQ(mesh.m_indexBuffer, nullptr);
        mesh.m_vertexBuffer = vb;
        mesh.m_indexBuffer = ib;
        mesh.m_geometry = geometry;
        // The mesh was given plain pointers, which count nothing, but its destructor releases
        // them. The extra AddRef pays for that: 2 references, 1 after the mesh is gone, and 0
        // after the test's own Release. If the mesh kept its reference, that Release would return
        // 1.
        vb->AddRef();
        ib->AddRef();
    }
    EXPECT_EQ(geometry->dwReference, 1u);
    EXPECT_EQ(vb->Release(), 0u) << "the mesh gave back its vertex buffer";
    EXPECT_EQ(ib->Release(), 0u) << "the mesh gave back its index buffer";
    {
        // The destructor has to cope with null buffer pointers, as no Release may be called
        // through them.
        IRender_Mesh empty; // no buffers: nothing to release
    }
    // The buffers are gone by now; the device goes before the Direct3D object that created it.
    device->Release();
    d3d->Release();
    ZkD3D_Restore();
}

TEST(SlideWindow, ItemStartsWithNoWindowsAndRecordsAssignMemberWise)
{
    FSlideWindowItem item;
    EXPECT_EQ(item.m_windowsOffset, 0u);
    EXPECT_EQ(item.m_windowCount, 0u);
    FSlideWindowItem other;
    other.m_windowsOffset = 5;
    other.m_windowCount = 6;
    // One element of the array is set to show that assignment copies the array's contents along
    // with the two counters.
    other.m_renderer[3] = 9;
    item = other;
    EXPECT_EQ(item.m_windowsOffset, 5u);
    EXPECT_EQ(item.m_windowCount, 6u);
    EXPECT_EQ(item.m_renderer[3], 9u);
    FSlideWindow window{3, 4};
    FSlideWindow copy = window;
    EXPECT_EQ(copy.m_offset, 3u);
    EXPECT_EQ(copy.m_counts, 4u);
}
