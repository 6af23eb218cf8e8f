// Debug drawing: its life with the device (registry, shapes, geometries, font,
// no leaked device objects), the unit shapes' counts and forms, and a sample of
// the streamed operations read back from the recorded draws and the vertices
// they drew: shader choice and "tfactor", colours, screen projection with its
// refusals, the culling switch through the cache, literal labels, and the
// buffer failures of the static shapes.
#include "ResourceManager_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>

#include "core/zk_alloc.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkStream.h"
#include "render/D3DUtils.h"
#include "render/FVF.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "tools/lib/DdsWriter.h"

namespace {

using rm_test::FakeBlender;
using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// One recorded draw call.
struct Draw
{
    bool indexed = false;
    u32 type = 0;
    int base = 0;     // indexed: base vertex
    u32 start = 0;    // plain: first vertex; indexed: first index
    u32 vertices = 0; // indexed: vertex count
    u32 primitives = 0;
};

// Rebuilds the draws from the text log of device calls, in call order. The log grows until
// StandIn::ClearCalls, so a test clears it first when it wants to see just the draws of one
// operation.
std::vector<Draw> RecordedDraws()
{
    std::vector<Draw> out;
    for (const std::string& c : StandIn::Calls("d3d9")) {
        Draw d;
        // Read just to keep the later fields in their places; no test looks at it.
        u32 minIndex = 0;
        // The two patterns cannot be confused: an indexed call differs from this one at the fifth
        // letter, so sscanf stops before it has stored anything and d still holds its defaults for
        // the second attempt. Comparing the result with the full field count drops lines that
        // match in part.
        if (std::sscanf(c.c_str(), "DrawPrimitive %u %u %u", &d.type, &d.start, &d.primitives) == 3) {
            out.push_back(d);
        } else if (std::sscanf(c.c_str(), "DrawIndexedPrimitive %u %d %u %u %u %u", &d.type, &d.base, &minIndex,
                               &d.vertices, &d.start, &d.primitives) == 6) {
            d.indexed = true;
            out.push_back(d);
        }
    }
    return out;
}

// Recorded render-state writes of one state, in order.
std::vector<u32> RenderStateWrites(D3DRENDERSTATETYPE state)
{
    std::vector<u32> out;
    for (const std::string& c : StandIn::Calls("d3d9")) {
        u32 s = 0, v = 0;
        // The state is compared as a number because the log holds plain numbers. Writes that
        // repeat a value are kept, so a test can check how often a state was sent as well as its
        // values.
        if (std::sscanf(c.c_str(), "SetRenderState %u %u", &s, &v) == 2 && s == u32(state)) out.push_back(v);
    }
    return out;
}

// Vertices a plain draw read from the dynamic vertex stream.
u32 VerticesOf(const Draw& d)
{
    // Turns a primitive count back into a vertex count. A line strip of 32 segments has 33
    // vertices and a fan of 2 triangles has 4, while lists share nothing: 24 separate lines have
    // 48. What remains is the point list with one vertex per primitive.
    switch (d.type) {
    case D3DPT_LINELIST:
        return 2 * d.primitives;
    case D3DPT_LINESTRIP:
        return d.primitives + 1;
    case D3DPT_TRIANGLELIST:
        return 3 * d.primitives;
    case D3DPT_TRIANGLEFAN:
    case D3DPT_TRIANGLESTRIP:
        return d.primitives + 2;
    default:
        return d.primitives;
    }
}

// Copies vertices out of a device buffer; first and count are in vertices and become bytes for
// Lock. A missing buffer or a failed lock gives an empty vector, which the callers notice because
// they check the size before they index into it.
template <class V> std::vector<V> ReadBuffer(IDirect3DVertexBuffer9* vb, u32 first, u32 count)
{
    std::vector<V> out(count);
    void* p = nullptr;
    if (!vb || FAILED(vb->Lock(first * sizeof(V), count * sizeof(V), &p, D3DLOCK_READONLY)) || !p) return {};
    std::memcpy(out.data(), p, count * sizeof(V));
    vb->Unlock();
    return out;
}

// As ReadBuffer, for 16-bit indices, hence the 2 bytes per element. The values are relative to the
// base vertex of the draw, not positions in the whole vertex buffer.
std::vector<u16> ReadIndices(IDirect3DIndexBuffer9* ib, u32 first, u32 count)
{
    std::vector<u16> out(count);
    void* p = nullptr;
    if (!ib || FAILED(ib->Lock(first * 2, count * 2, &p, D3DLOCK_READONLY)) || !p) return {};
    std::memcpy(out.data(), p, count * 2);
    ib->Unlock();
    return out;
}

// The vertices of a plain streamed draw.
template <class V> std::vector<V> StreamVertices(const Draw& d)
{
    // V must be the vertex type that the operation streamed. The start of the draw is counted in
    // vertices, so with another size the byte offset would land in the wrong place.
    return ReadBuffer<V>(RCache.vertex_stream.Buffer(), d.start, VerticesOf(d));
}

Fvector3 V3(float x, float y, float z)
{
    return Fvector3().set(x, y, z);
}

bool Near(const Fvector3& a, const Fvector3& b, float eps = 1e-4f)
{
    // A distance that is not a number compares false here, so broken coordinates count as not near
    // and fail the check.
    return a.distance_to(b) < eps;
}

// Brings up the debug drawing on top of the resource manager fixture. Each test starts with DUImpl
// created, a scene open, the world transform at identity and an empty call log. The globals
// changed on the way (Device, pSettings) are kept in the m_saved members and put back by TearDown.
class DebugDrawTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        // A fatal failure in the base SetUp ends that function alone, so without this check the
        // code below would go on with a device that may not be there.
        if (HasFatalFailure()) return;

        // The two debug shaders with distinct pixel shaders, both reading "tfactor" at register 0.
        m_render->ctab = {{"tfactor", D3DXRS_FLOAT4, 0, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4}};
        // Each blender gets a program under a name of its own. That is what lets the tests compare
        // RCache.cur_PS with PixelShaderOf and tell the wire shader from the selection shader.
        for (const char* name : {"dbg_wire", "dbg_sel", "dbg_font"}) {
            WriteFile(std::string("shaders/r1/") + name + ".vs", "main()");
            WriteFile(std::string("shaders/r1/") + name + ".ps", "main()");
        }
        const struct
        {
            const char* blender;
            const char* program;
        } blenders[] = {{"editor\\wire", "dbg_wire"}, {"editor\\selection", "dbg_sel"}, {"font", "dbg_font"}};
        for (const auto& b : blenders) {
            FakeBlender* B = NewObject<FakeBlender>();
            // One name serves for both stages because a .vs and a .ps file were written under it
            // above.
            B->vs = b.program;
            B->ps = b.program;
            RM().ED_UpdateBlender(b.blender, B);
        }
        // The shaders are created by blender name, so this has to follow the registration loop.
        Device.m_wireShader.create("editor\\wire");
        Device.m_selectionShader.create("editor\\selection");
        // PixelShaderOf goes through E[0] without a check, so a shader that did not come up must
        // stop the test here.
        ASSERT_TRUE(Device.m_wireShader && Device.m_wireShader->E[0]);
        ASSERT_TRUE(Device.m_selectionShader && Device.m_selectionShader->E[0]);

        // The statistics font: a 16 x 16 grid of 8 x 16 cells on a 128 x 256 texture.
        WriteFile("textures/dbg_font.ini", "[font_size]\nheight = 16\nwidth = 8\ncpl = 16\n");
        SDdsDesc dds;
        dds.width = 128;
        dds.height = 256;
        const std::vector<u8> bytes = BuildDds(dds);
        WriteFile("textures/dbg_font.dds", std::string(bytes.begin(), bytes.end()));
        static const char settings[] = "[stat_font]\nshader = font\ntexture = dbg_font\n";
        // The size leaves out the terminating zero of the literal, so that the parser sees just
        // the text.
        IReader reader(settings, sizeof(settings) - 1);
        // pSettings is swapped for one that has a stat_font section, which DUImpl.OnDeviceCreate
        // looks for further down. TearDown deletes the new object and restores this pointer.
        m_savedSettings = pSettings;
        pSettings = new CInifile(&reader);

        m_savedActive = Device.m_isActive;
        m_savedWidth = Device.m_width;
        m_savedHeight = Device.m_height;
        m_savedFull = Device.m_fullTransform;
        Device.m_isActive = TRUE;
        // The expected pixels in the tests follow from this size: the screen centre is (320, 240).
        // With the 90 degree projection below, a point lands at x = 320 + 320 * x / z and y = 240
        // - 240 * y / z.
        Device.m_width = 640;
        Device.m_height = 480;
        // A camera at the origin looking along +z: w is the point's z.
        Device.m_fullTransform.build_projection(PI_DIV_2, 1.f, 0.1f, 100.f);

        // The cache goes first because the streamed geometries of DUImpl refer to its vertex and
        // index stream buffers.
        RCache.OnDeviceCreate();
        // Counted between the two creations, so that the buffers of the cache belong to the
        // baseline and whatever is above it later belongs to DUImpl.
        m_live = ZkD3D_LiveObjects();
        DUImpl.OnDeviceCreate();
        // Set just after the creation, so that TearDown does not destroy a DUImpl that was never
        // created.
        m_created = true;
        RCache.set_xform_world(Fidentity);
        // The device draws only inside a scene.
        HW.pDevice->BeginScene();
        // Drops the calls made by the setup itself, so that a test can count from zero.
        StandIn::ClearCalls();
    }

    void TearDown() override
    {
        if (HW.pDevice) HW.pDevice->EndScene();
        // The flag is false when the test has already destroyed DUImpl itself, as the life cycle
        // test does.
        if (m_created) DUImpl.OnDeviceDestroy();
        // The global shader references are dropped before the base fixture is torn down, since the
        // shaders were made through its resource manager.
        Device.m_wireShader = nullptr;
        Device.m_selectionShader = nullptr;
        Device.m_isActive = m_savedActive;
        Device.m_width = m_savedWidth;
        Device.m_height = m_savedHeight;
        Device.m_fullTransform = m_savedFull;
        delete pSettings;
        pSettings = m_savedSettings;
        ResourceManagerTest::TearDown();
    }

    // The pixel shader of pass 0 of a debug shader.
    static IDirect3DPixelShader9* PixelShaderOf(ref_shader& s) { return s->E[0]->passes[0]->ps->ps; }

    // The four floats of pixel register 0 on the device.
    Fvector4 TFactor()
    {
        // Colour channels lie between 0 and 1, so -1 shows up at once if the device did not fill
        // the array.
        float f[4] = {-1, -1, -1, -1};
        HW.pDevice->GetPixelShaderConstantF(0, f, 1);
        return Fvector4().set(f[0], f[1], f[2], f[3]);
    }

    // Unpacks a colour in the order the shader constant holds it: red, green, blue, alpha. For
    // 0x80402010 that is 0x40, 0x20, 0x10 and 0x80, each divided by 255.
    static Fvector4 ColorFloats(u32 c)
    {
        return Fvector4().set(float((c >> 16) & 0xFF) / 255.f, float((c >> 8) & 0xFF) / 255.f, float(c & 0xFF) / 255.f,
                              float(c >> 24) / 255.f);
    }

    DWORD DeviceState(D3DRENDERSTATETYPE s)
    {
        // A recognisable filler, so that a failed read does not pass for a real state value.
        DWORD v = 0xDEADBEEF;
        HW.pDevice->GetRenderState(s, &v);
        return v;
    }

    CGameFont& Font()
    {
        EXPECT_NE(DUImpl.font, nullptr);
        return *DUImpl.font;
    }

    bool m_created = false;
    // Number of live device objects before DUImpl made its own; after OnDeviceDestroy the count
    // has to come back to it.
    u32 m_live = 0;
    CInifile* m_savedSettings = nullptr;
    BOOL m_savedActive = FALSE;
    u32 m_savedWidth = 0, m_savedHeight = 0;
    Fmatrix m_savedFull;
};

// Lets the life cycle test walk over the shapes by index, solid forms at even and wire forms at
// odd places. The pointers lead to the members of DUImpl, so they stay usable after its
// destruction has emptied the shapes.
SPrimitiveBuffer* AllShapes(u32 i)
{
    SPrimitiveBuffer* shapes[] = {&DUImpl.m_SolidCone,     &DUImpl.m_WireCone,        &DUImpl.m_SolidSphere,
                                  &DUImpl.m_WireSphere,    &DUImpl.m_SolidSpherePart, &DUImpl.m_WireSpherePart,
                                  &DUImpl.m_SolidCylinder, &DUImpl.m_WireCylinder,    &DUImpl.m_SolidBox,
                                  &DUImpl.m_WireBox};
    return i < 10 ? shapes[i] : nullptr;
}

// ---- life cycle ----

TEST_F(DebugDrawTest, DeviceCreationRegistersAndBuildsAndDestructionUndoesAll)
{
    const CallbackRegistry<pureRender>& reg = Device.seq_render;
    // The registry holds pointers to the pureRender base. The address of that base can differ from
    // the address of the whole object, so the cast comes before the pointer loses its type.
    const void* self = static_cast<pureRender*>(&DUImpl);
    auto registered = [&]() {
        // An entry that was taken out may still be in the list, marked with the removed priority,
        // so finding the object is not enough. The result -2 stands for not registered.
        for (size_t i = 0; i < reg.size(); ++i)
            if (reg[i].Object == self && reg[i].Prio != REG_PRIORITY_REMOVED) return int(reg[i].Prio);
        return -2;
    };
    EXPECT_EQ(registered(), 0x11110D29);
    for (u32 i = 0; i < 10; ++i) {
        ASSERT_TRUE(AllShapes(i)->geom) << i;
        EXPECT_FALSE(AllShapes(i)->on_render.empty()) << i;
        EXPECT_NE(AllShapes(i)->geom->vb, nullptr) << i;
        EXPECT_NE(AllShapes(i)->geom->ib, nullptr) << i;
        // A position of three floats and a packed colour: 12 + 4 bytes.
        EXPECT_EQ(AllShapes(i)->geom->vb_stride, 16u) << i;
    }
    // The strides follow from the vertex layouts: L is position and colour, 12 + 4 = 16; TL is x,
    // y, z, rhw, colour and a texture coordinate pair, 16 + 4 + 8 = 28; LIT is position, colour
    // and the pair, 12 + 4 + 8 = 24.
    const struct
    {
        ref_geom* g;
        u32 stride;
    } geoms[] = {{&DUImpl.geom_L, 16}, {&DUImpl.geom_TL, 28}, {&DUImpl.geom_LIT, 24}};
    for (const auto& g : geoms) {
        ASSERT_TRUE(*g.g);
        // These geometries own no buffers of their own: they draw from the dynamic streams of the
        // cache, unlike the unit shapes above.
        EXPECT_EQ((*g.g)->vb, RCache.vertex_stream.Buffer());
        EXPECT_EQ((*g.g)->ib, RCache.index_stream.Buffer());
        EXPECT_EQ((*g.g)->vb_stride, g.stride);
    }
    ASSERT_NE(DUImpl.font, nullptr);
    // Without this check the comparison at the end would also hold if nothing had been created at
    // all.
    EXPECT_GT(ZkD3D_LiveObjects(), m_live);

    DUImpl.OnDeviceDestroy();
    // Keeps TearDown from destroying it a second time.
    m_created = false;
    EXPECT_EQ(registered(), -2);
    EXPECT_EQ(DUImpl.font, nullptr);
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_FALSE(AllShapes(i)->geom) << i;
        EXPECT_TRUE(AllShapes(i)->on_render.empty()) << i;
    }
    EXPECT_FALSE(DUImpl.geom_L);
    EXPECT_FALSE(DUImpl.geom_TL);
    EXPECT_FALSE(DUImpl.geom_LIT);
    EXPECT_EQ(ZkD3D_LiveObjects(), m_live) << "device objects left behind";
}

// ---- unit shapes ----

TEST_F(DebugDrawTest, UnitShapesDrawTheirCounts)
{
    using Member = void (CDrawUtilities::*)(BOOL, BOOL, u32, u32);
    // The solid counts can be checked against each other: a closed triangle mesh without holes has
    // 2 * vertices - 4 triangles. The box gives 2 * 8 - 4 = 12, the cone 2 * 18 - 4 = 32, the
    // sphere 2 * 92 - 4 = 180. Change a tessellation and both numbers have to move together.
    const struct
    {
        const char* name;
        Member draw;
        u32 solidVertices, triangles, wireVertices, lines;
    } shapes[] = {
        {"cone", &CDrawUtilities::DrawUnitCone, 18, 32, 18, 24},
        {"sphere", &CDrawUtilities::DrawUnitSphere, 92, 180, 60, 60},
        {"sphere cap", &CDrawUtilities::DrawUnitSphereCap, 82, 160, 82, 176},
        {"cylinder", &CDrawUtilities::DrawUnitCylinder, 26, 48, 26, 30},
        {"box", &CDrawUtilities::DrawUnitBox, 8, 12, 8, 12},
    };
    for (const auto& s : shapes) {
        StandIn::ClearCalls();
        (DUImpl.*s.draw)(TRUE, FALSE, 0xFF00FF00, 0);
        (DUImpl.*s.draw)(FALSE, TRUE, 0, 0xFF00FF00);
        (DUImpl.*s.draw)(TRUE, TRUE, 0xFF00FF00, 0xFF00FF00);
        const std::vector<Draw> d = RecordedDraws();
        // Three calls but four draws: solid alone, edges alone, then both from the last call.
        ASSERT_EQ(d.size(), 4u) << s.name;
        const struct
        {
            u32 type, vertices, primitives;
        } expect[4] = {{D3DPT_TRIANGLELIST, s.solidVertices, s.triangles},
                       {D3DPT_LINELIST, s.wireVertices, s.lines},
                       {D3DPT_LINELIST, s.wireVertices, s.lines}, // edges first
                       {D3DPT_TRIANGLELIST, s.solidVertices, s.triangles}};
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_TRUE(d[i].indexed) << s.name << " " << i;
            EXPECT_EQ(d[i].type, expect[i].type) << s.name << " " << i;
            EXPECT_EQ(d[i].vertices, expect[i].vertices) << s.name << " " << i;
            EXPECT_EQ(d[i].primitives, expect[i].primitives) << s.name << " " << i;
            // Each shape has buffers to itself, so its draw starts at vertex 0 and index 0, unlike
            // the indexed draws from the shared streams.
            EXPECT_EQ(d[i].base, 0) << s.name;
            EXPECT_EQ(d[i].start, 0u) << s.name;
        }
    }
}

// Every shape's points lie on its form, every index is in range and used, and solid
// triangles face outwards (clockwise seen from outside) without degenerate ones.
TEST_F(DebugDrawTest, UnitShapesLieOnTheirForms)
{
    auto onSphere = [](const Fvector3& p) { return std::abs(p.magnitude() - 1.f) < 1e-4f; };
    // The cap is a piece of a sphere of radius 0.5 joined to its centre, which is why the origin
    // is let through. The other points must lie within 45 degrees of +z, measured separately along
    // x and along y; the small slack covers rounding at the border.
    auto onCap = [](const Fvector3& p) {
        if (p.magnitude() < 1e-6f) return true;
        return std::abs(p.magnitude() - 0.5f) < 1e-4f && std::abs(p.x) <= p.z + 1e-5f && std::abs(p.y) <= p.z + 1e-5f;
    };
    // The tip is at the origin and the base is the circle of radius 0.5 at z = 1. The centre of
    // the base also passes, because the base is filled with triangles around it.
    auto onCone = [](const Fvector3& p) {
        return p.magnitude() < 1e-6f ||
               (std::abs(p.z - 1.f) < 1e-6f &&
                (std::abs(std::hypot(p.x, p.y) - 0.5f) < 1e-5f || std::hypot(p.x, p.y) < 1e-6f));
    };
    // The two rims have radius 0.5 at z = -0.5 and z = 0.5, and the second condition lets the
    // centres of the two end faces through.
    auto onCylinder = [](const Fvector3& p) {
        const float r = std::hypot(p.x, p.y);
        return std::abs(std::abs(p.z) - 0.5f) < 1e-6f && (std::abs(r - 0.5f) < 1e-5f || r < 1e-6f);
    };
    auto onBox = [](const Fvector3& p) {
        return std::abs(std::abs(p.x) - 0.5f) < 1e-6f && std::abs(std::abs(p.y) - 0.5f) < 1e-6f &&
               std::abs(std::abs(p.z) - 0.5f) < 1e-6f;
    };
    const struct
    {
        const char* name;
        SPrimitiveBuffer* solid;
        SPrimitiveBuffer* wire;
        std::function<bool(const Fvector3&)> on;
        // A point strictly within the solid, from which outwards is judged. The cone and the cap
        // cannot use the origin, because there it is a corner of the shape and lies in the planes
        // of the side faces.
        Fvector3 inside;
    } shapes[] = {
        {"cone", &DUImpl.m_SolidCone, &DUImpl.m_WireCone, onCone, V3(0, 0, 0.7f)},
        {"sphere", &DUImpl.m_SolidSphere, &DUImpl.m_WireSphere, onSphere, V3(0, 0, 0)},
        {"sphere cap", &DUImpl.m_SolidSpherePart, &DUImpl.m_WireSpherePart, onCap, V3(0, 0, 0.3f)},
        {"cylinder", &DUImpl.m_SolidCylinder, &DUImpl.m_WireCylinder, onCylinder, V3(0, 0, 0)},
        {"box", &DUImpl.m_SolidBox, &DUImpl.m_WireBox, onBox, V3(0, 0, 0)},
    };
    for (const auto& s : shapes)
        for (SPrimitiveBuffer* b : {s.solid, s.wire}) {
            const bool solid = b == s.solid;
            const std::vector<FVF::L0uv> v = ReadBuffer<FVF::L0uv>(b->geom->vb, 0, b->v_cnt);
            const std::vector<u16> idx = ReadIndices(b->geom->ib, 0, b->i_cnt);
            ASSERT_EQ(v.size(), b->v_cnt) << s.name;
            ASSERT_EQ(idx.size(), b->i_cnt) << s.name;
            EXPECT_EQ(b->i_cnt, b->prim_count * (solid ? 3 : 2)) << s.name;
            std::vector<bool> used(v.size(), false);
            for (u16 i : idx) {
                // This has to stop the test: the next line writes into used at this index.
                ASSERT_LT(i, v.size()) << s.name;
                used[i] = true;
            }
            for (size_t i = 0; i < v.size(); ++i) {
                EXPECT_TRUE(s.on(v[i].p)) << s.name << " vertex " << i;
                // The vertices are white because the colour of a draw comes from the "tfactor"
                // constant.
                EXPECT_EQ(v[i].color, 0xFFFFFFFFu) << s.name;
                // The wire forms of the cone and the cylinder keep the centres, which no line uses.
                const bool centre = !solid && ((std::string(s.name) == "cone" && i == 17) ||
                                               (std::string(s.name) == "cylinder" && i >= 24));
                if (!centre) {
                    EXPECT_TRUE(used[i]) << s.name << " " << i;
                }
            }
            if (!solid) continue;
            for (size_t t = 0; t + 2 < idx.size(); t += 3) {
                const Fvector3 &a = v[idx[t]].p, &b2 = v[idx[t + 1]].p, &c = v[idx[t + 2]].p;
                Fvector3 e1, e2, n, centre;
                // sub stores into e1 and e2 and returns them, so the edges are ready when the
                // product is taken. With the handedness of Direct3D the cross product of the two
                // edges from a points to the side from which the triangle looks clockwise.
                n.crossproduct(e1.sub(b2, a), e2.sub(c, a));
                // The middle of the triangle as seen from the inner point. If the normal points
                // the same way, the dot product is positive and the face looks outwards.
                centre.add(a, b2).add(c).mul(1.f / 3.f).sub(s.inside);
                // A triangle with two equal corners, or with three in a line, would have a normal
                // of length 0.
                EXPECT_GT(n.magnitude(), 1e-6f) << s.name << " triangle " << t / 3;
                EXPECT_GT(n.dot(centre), 0.f) << s.name << " triangle " << t / 3;
            }
        }
}

// The placed shapes set the world transform, then draw their unit shape in it.
TEST_F(DebugDrawTest, PlacedShapesSetTheWorldTransformFirst)
{
    Fmatrix up;
    up.translate(0, 0, 1);
    Fobb box;
    box.identity();
    box.m_translate.set(1, 0, 0);
    box.m_halfsize.set(1, 2, 3);
    // In DrawBoxInFrame the corner (0.5, 0.5, 0.5) is scaled by twice the half sizes to (1, 2, 3),
    // moved by the centre to (2, 2, 3) and by the frame to (2, 2, 4). DrawBoxBetween gets its
    // corners unsorted in z: the centre is (1, 2, -3) and the size (2, 4, 6), so the same unit
    // corner lands on (2, 4, 0).
    const struct
    {
        const char* what;
        std::function<void()> draw;
        Fvector3 unit, world; // a point of the unit shape and where the world transform puts it
        u32 triangles;
    } cases[] = {
        {"DrawBoxBetween",
         [] { DUImpl.DrawBoxBetween(V3(0, 0, 0), V3(2, 4, -6), 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE); },
         V3(0.5f, 0.5f, 0.5f), V3(2, 4, 0), 12},
        {"DrawBoxInFrame",
         [&] { DUImpl.DrawBoxInFrame(up, V3(1, 0, 0), V3(1, 2, 3), 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE); },
         V3(0.5f, 0.5f, 0.5f), V3(2, 2, 4), 12},
        {"DrawOrientedBox", [&] { DUImpl.DrawOrientedBox(up, box, 0xFFFFFFFF, 0xFFFFFFFF); }, V3(0.5f, 0.5f, 0.5f),
         V3(2, 2, 4), 12},
        {"DrawSphereAt", [&] { DUImpl.DrawSphereAt(up, V3(0, 1, 0), 2.f, 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE); },
         V3(1, 0, 0), V3(2, 1, 1), 180},
        {"DrawSphereOf",
         [&] {
             Fsphere sp;
             sp.P.set(0, 1, 0);
             sp.R = 2.f;
             DUImpl.DrawSphereOf(up, sp, 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE);
         },
         V3(1, 0, 0), V3(2, 1, 1), 180},
        {"DrawCylinderAt",
         [] {
             // The direction has length 2, yet the end face lies at x = 1, half the height of 2
             // from the centre. The direction therefore gives the orientation alone and the height
             // gives the size.
             DUImpl.DrawCylinderAt(Fidentity, V3(0, 0, 5), V3(2, 0, 0), 2.f, 3.f, 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE);
         },
         V3(0, 0, 0.5f), V3(1, 0, 5), 48},
        {"DrawConeAt",
         [] { DUImpl.DrawConeAt(Fidentity, V3(1, 1, 1), V3(0, -1, 0), 4.f, 1.f, 0xFFFFFFFF, 0xFFFFFFFF, TRUE, FALSE); },
         V3(0, 0, 1), V3(1, -3, 1), 32},
    };
    for (const auto& c : cases) {
        // Puts the transform back, so that a shape which sets none cannot pass on what the case
        // before it left.
        RCache.set_xform_world(Fidentity);
        StandIn::ClearCalls();
        c.draw();
        Fvector3 p;
        RCache.get_xform_world().transform_tiny(p, c.unit);
        EXPECT_TRUE(Near(p, c.world)) << c.what << ": " << p.x << " " << p.y << " " << p.z;
        // The oriented box draws its edges too, before the faces.
        const std::vector<Draw> d = RecordedDraws();
        ASSERT_EQ(d.size(), std::string(c.what) == "DrawOrientedBox" ? 2u : 1u) << c.what;
        EXPECT_EQ(d.back().primitives, c.triangles) << c.what;
    }
}

TEST_F(DebugDrawTest, FillColourChoosesTheShaderAndSetsTFactor)
{
    // The alpha of the fill decides the shader, and the rows sit on both sides of the border: FE
    // still counts as opaque and takes the wire shader, FD takes the selection shader.
    const struct
    {
        u32 color;
        bool wire;
    } cases[] = {{0xFE000000, true}, {0xFFFFFFFF, true}, {0xFDFFFFFF, false}, {0x80402010, false}, {0, false}};
    for (const auto& c : cases) {
        // The other shader is set first, so the check below can pass only if the draw itself
        // switched it.
        RCache.set_Shader(c.wire ? Device.m_selectionShader : Device.m_wireShader);
        // The edge colour is a different one and must not reach the constant, because the edges
        // are turned off.
        DUImpl.DrawUnitBox(TRUE, FALSE, c.color, 0x12345678);
        EXPECT_EQ(RCache.cur_PS, PixelShaderOf(c.wire ? Device.m_wireShader : Device.m_selectionShader))
            << std::hex << c.color;
        const Fvector4 t = TFactor(), e = ColorFloats(c.color);
        EXPECT_FLOAT_EQ(t.x, e.x) << std::hex << c.color;
        EXPECT_FLOAT_EQ(t.y, e.y);
        EXPECT_FLOAT_EQ(t.z, e.z);
        EXPECT_FLOAT_EQ(t.w, e.w);
        EXPECT_EQ(DeviceState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
    }
    // The wire form always draws with the wire shader in the edge colour.
    RCache.set_Shader(Device.m_selectionShader);
    // The alpha 0x10 would send a fill to the selection shader; for edges it changes nothing but
    // the fourth channel of the constant.
    DUImpl.DrawUnitSphere(FALSE, TRUE, 0, 0x10203040);
    EXPECT_EQ(RCache.cur_PS, PixelShaderOf(Device.m_wireShader));
    EXPECT_FLOAT_EQ(TFactor().x, float(0x20) / 255.f);
    EXPECT_FLOAT_EQ(TFactor().w, float(0x10) / 255.f);
}

// ---- streamed operations ----

TEST_F(DebugDrawTest, SelectionBoxColourAndBrackets)
{
    const u32 red = 0xFFFF0000;
    const struct
    {
        const u32* color;
        u32 expect;
    } cases[] = {{nullptr, 0x00FFFFFF}, {&red, red}};
    for (const auto& c : cases) {
        StandIn::ClearCalls();
        DUImpl.DrawSelectionBox(V3(1, 2, 3), V3(2, 2, 2), c.color);
        const std::vector<Draw> d = RecordedDraws();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].type, u32(D3DPT_LINELIST));
        // Eight corners with three brackets each, one along each axis: 24 lines and 48 vertices.
        EXPECT_EQ(d[0].primitives, 24u);
        const std::vector<FVF::L0uv> v = StreamVertices<FVF::L0uv>(d[0]);
        ASSERT_EQ(v.size(), 48u);
        // The vertices come in pairs, corner first and then the free end, so the loop goes in
        // steps of 2.
        for (size_t i = 0; i < v.size(); i += 2) {
            EXPECT_EQ(v[i].color, c.expect);
            // Each bracket starts at a corner of the box +-1.01 around the centre and is 0.5 long.
            EXPECT_NEAR(std::abs(v[i].p.x - 1.f), 1.01f, 1e-5f);
            EXPECT_NEAR(std::abs(v[i].p.y - 2.f), 1.01f, 1e-5f);
            EXPECT_NEAR(std::abs(v[i].p.z - 3.f), 1.01f, 1e-5f);
            EXPECT_NEAR(v[i].p.distance_to(v[i + 1].p), 0.5f, 1e-5f);
        }
        EXPECT_EQ(RenderStateWrites(D3DRS_FILLMODE), (std::vector<u32>{D3DFILL_SOLID, D3DFILL_SOLID}));
    }
}

TEST_F(DebugDrawTest, OctahedronDrawsEightDarkenedFacesThenTwelveEdges)
{
    DUImpl.DrawOctahedron(V3(1, 1, 1), 2.f, 0x80C08040);
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 2u);
    // The faces get three quarters of each colour channel and keep the alpha: C0 becomes 90, 80
    // becomes 60 and 40 becomes 30. The edges keep the colour as given.
    const struct
    {
        u32 type, primitives, perPrim, color;
    } expect[2] = {{D3DPT_TRIANGLELIST, 8, 3, 0x80906030}, {D3DPT_LINELIST, 12, 2, 0x80C08040}};
    for (u32 k = 0; k < 2; ++k) {
        ASSERT_TRUE(d[k].indexed);
        EXPECT_EQ(d[k].type, expect[k].type);
        EXPECT_EQ(d[k].primitives, expect[k].primitives);
        EXPECT_EQ(d[k].vertices, 6u);
        // Streamed vertices start wherever the stream has got to, so the base vertex of the draw
        // is the place to read from, and the indices count from there.
        const std::vector<FVF::L0uv> v = ReadBuffer<FVF::L0uv>(RCache.vertex_stream.Buffer(), u32(d[k].base), 6);
        const std::vector<u16> idx =
            ReadIndices(RCache.index_stream.Buffer(), d[k].start, expect[k].primitives * expect[k].perPrim);
        ASSERT_EQ(v.size(), 6u);
        for (const FVF::L0uv& x : v) {
            EXPECT_EQ(x.color, expect[k].color);
            EXPECT_NEAR(x.p.distance_to(V3(1, 1, 1)), 2.f, 1e-5f);
        }
        // Distinct primitives, each joining distinct, non-opposite corners.
        std::set<std::vector<u16>> seen;
        for (size_t i = 0; i < idx.size(); i += expect[k].perPrim) {
            std::vector<u16> prim(idx.begin() + i, idx.begin() + i + expect[k].perPrim);
            for (u16 a : prim)
                for (u16 b : prim)
                    if (a != b) {
                        EXPECT_GT(v[a].p.distance_to(v[b].p), 2.f) << "opposite or equal corners";
                    }
            // Sorting makes the same corners in another order compare equal, so the set refuses a
            // face or an edge that is drawn twice. With the counts above this gives 8 different
            // faces and 12 different edges.
            std::sort(prim.begin(), prim.end());
            EXPECT_TRUE(seen.insert(prim).second);
        }
    }
}

TEST_F(DebugDrawTest, CrossMarkDrawsThreeOrSixLines)
{
    // The first three lengths reach towards negative x, y and z and the last three towards the
    // positive side: x runs from 1 - 0.1 to 1 + 0.4, z from 3 - 0.3 to 3 + 0.6. Six different
    // lengths make any mix-up visible.
    DUImpl.DrawCrossMarkEx(V3(1, 2, 3), 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0xFF123456, FALSE);
    DUImpl.DrawCrossMarkEx(V3(1, 2, 3), 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0xFF123456, TRUE);
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].type, u32(D3DPT_LINELIST));
    EXPECT_EQ(d[0].primitives, 3u);
    EXPECT_EQ(d[1].primitives, 6u);
    const std::vector<FVF::L0uv> plain = StreamVertices<FVF::L0uv>(d[0]);
    const Fvector3 ends[6] = {V3(0.9f, 2, 3), V3(1.4f, 2, 3), V3(1, 1.8f, 3),
                              V3(1, 2.5f, 3), V3(1, 2, 2.7f), V3(1, 2, 3.6f)};
    ASSERT_EQ(plain.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_TRUE(Near(plain[i].p, ends[i])) << i;
        EXPECT_EQ(plain[i].color, 0xFF123456u);
    }
    // The diagonal set: the same three lines again, then turned ones of the same lengths.
    const std::vector<FVF::L0uv> diag = StreamVertices<FVF::L0uv>(d[1]);
    ASSERT_EQ(diag.size(), 12u);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_TRUE(Near(diag[i].p, ends[i])) << i;
    // Vertex i belongs to the end i - 6 of the straight cross. It must be as far from the centre,
    // but in another place.
    for (u32 i = 6; i < 12; ++i) {
        EXPECT_NEAR(diag[i].p.distance_to(V3(1, 2, 3)), ends[i - 6].distance_to(V3(1, 2, 3)), 1e-5f) << i;
        EXPECT_FALSE(Near(diag[i].p, ends[i - 6])) << "not turned: " << i;
    }
}

TEST_F(DebugDrawTest, WireSphereDrawsThreeClosedStripsAndTheCross)
{
    for (BOOL cross : {FALSE, TRUE}) {
        StandIn::ClearCalls();
        DUImpl.DrawWireSphereEx(V3(1, 0, 0), 2.f, 0xFF00FFFF, cross);
        const std::vector<Draw> d = RecordedDraws();
        ASSERT_EQ(d.size(), cross ? 4u : 3u);
        std::set<int> planes;
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(d[k].type, u32(D3DPT_LINESTRIP));
            EXPECT_EQ(d[k].primitives, 32u);
            const std::vector<FVF::L0uv> v = StreamVertices<FVF::L0uv>(d[k]);
            ASSERT_EQ(v.size(), 33u);
            EXPECT_TRUE(Near(v[0].p, v[32].p)) << "closed";
            // Sums how far the circle strays from the centre along each axis. A circle in a
            // coordinate plane does not leave it, so exactly one of the sums stays near 0 and
            // names the plane; -1 means a tilted circle. Just x subtracts anything, because the
            // centre is (1, 0, 0).
            Fvector3 spread = V3(0, 0, 0);
            for (const FVF::L0uv& x : v) {
                EXPECT_NEAR(x.p.distance_to(V3(1, 0, 0)), 2.f, 1e-5f);
                spread.x += std::abs(x.p.x - 1.f);
                spread.y += std::abs(x.p.y);
                spread.z += std::abs(x.p.z);
            }
            planes.insert(spread.x < 1e-4f ? 0 : spread.y < 1e-4f ? 1 : spread.z < 1e-4f ? 2 : -1);
        }
        EXPECT_EQ(planes, (std::set<int>{0, 1, 2})) << "one circle in each coordinate plane";
        if (cross) {
            EXPECT_EQ(d[3].type, u32(D3DPT_LINELIST));
            EXPECT_EQ(d[3].primitives, 3u);
        }
    }
}

// What each streamed operation draws, as (primitive type, count) in order.
TEST_F(DebugDrawTest, StreamedOperationsDrawTheirPrimitives)
{
    // Pairs of primitive type and primitive count. Comparing the whole list checks the order and
    // the number of draws at once.
    typedef std::vector<std::pair<u32, u32>> Seq;
    const u32 LL = D3DPT_LINELIST, LS = D3DPT_LINESTRIP, TLST = D3DPT_TRIANGLELIST, FAN = D3DPT_TRIANGLEFAN;
    const Fvector3 tri[3] = {V3(0, 0, 5), V3(1, 0, 5), V3(0, 1, 5)};
    // Compound operations show up as the sequence of their parts. DrawLabelledSegment gives the
    // square of its label (a strip of 4), a cross of 3 lines for each of its two ends and at last
    // the line between them; DrawLabelledTriangle has three crosses and three edges in the same
    // way.
    const struct
    {
        const char* what;
        std::function<void()> draw;
        Seq expect;
    } cases[] = {
        {"DrawCrossMark", [] { DUImpl.DrawCrossMark(V3(0, 0, 5), 1.f, 0xFFFFFFFF, FALSE); }, {{LL, 3}}},
        {"DrawCrossMarkDiagonal", [] { DUImpl.DrawCrossMarkDiagonal(V3(0, 0, 5), 1.f, 0xFFFFFFFF); }, {{LL, 6}}},
        {"DrawPointLightMark", [] { DUImpl.DrawPointLightMark(V3(0, 0, 5), 1.f, 0xFFFFFFFF); }, {{LL, 6}}},
        {"DrawPivotMark", [] { DUImpl.DrawPivotMark(V3(0, 0, 5), 1.f); }, {{LL, 3}}},
        {"DrawFlagPole outline",
         [] { DUImpl.DrawFlagPole(V3(0, 0, 5), 0.f, 2.f, 0.5f, 1.f, 0xFFFFFFFF, TRUE); },
         {{LL, 1}, {LL, 3}}},
        {"DrawFlagPole filled",
         [] { DUImpl.DrawFlagPole(V3(0, 0, 5), 0.f, 2.f, 0.5f, 1.f, 0xFFFFFFFF, FALSE); },
         {{LL, 1}, {TLST, 2}}},
        {"DrawWireSphere", [] { DUImpl.DrawWireSphere(V3(0, 0, 5), 1.f, 0xFFFFFFFF); }, {{LS, 32}, {LS, 32}, {LS, 32}}},
        {"DrawSpotCone", [] { DUImpl.DrawSpotCone(V3(0, 0, 5), V3(0, 0, 1), 3.f, 1.f, 0xFFFFFFFF); }, {{LL, 33}}},
        {"DrawSunLight",
         [] { DUImpl.DrawSunLight(V3(0, 0, 5), V3(0, 0, 1), 1.f, 3.f, 0xFFFFFFFF); },
         {{LL, 3}, {LS, 32}, {LS, 32}, {LS, 32}, {LL, 3}}},
        {"DrawLabelledPoint", [] { DUImpl.DrawLabelledPoint(V3(0, 0, 5), 0xFFFFFFFF, "a"); }, {{LS, 4}, {LL, 3}}},
        {"DrawLabelledSegment",
         [] { DUImpl.DrawLabelledSegment(V3(0, 0, 5), V3(1, 0, 5), 0xFFFFFFFF, "a"); },
         {{LS, 4}, {LL, 3}, {LL, 3}, {LL, 1}}},
        {"DrawLabelledTriangle",
         [] { DUImpl.DrawLabelledTriangle(V3(0, 0, 5), V3(1, 0, 5), V3(0, 1, 5), 0xFFFFFFFF, "a"); },
         {{LS, 4}, {LL, 3}, {LL, 3}, {LL, 3}, {LL, 1}, {LL, 1}, {LL, 1}}},
        {"DrawTriangle",
         [] { DUImpl.DrawTriangle(V3(0, 0, 5), V3(1, 0, 5), V3(0, 1, 5), 0, 0, TRUE, TRUE); },
         {{TLST, 1}, {LS, 3}}},
        {"DrawTriangle edges only",
         [] { DUImpl.DrawTriangle(V3(0, 0, 5), V3(1, 0, 5), V3(0, 1, 5), 0, 0, FALSE, TRUE); },
         {{LS, 3}}},
        {"DrawSegmentPair", [&] { DUImpl.DrawSegmentPair(tri, 0xFFFFFFFF); }, {{LL, 1}}},
        {"DrawArrowLink", [] { DUImpl.DrawArrowLink(V3(0, 0, 5), V3(1, 0, 5), 0.2f, 0xFFFFFFFF); }, {{LL, 5}}},
        {"DrawRay", [] { DUImpl.DrawRay(V3(0, 0, 5), V3(1, 0, 0), 2.f, 0xFFFFFFFF); }, {{LL, 1}}},
        {"DrawTriangleNormal", [&] { DUImpl.DrawTriangleNormal(tri, 1.f, 0xFFFFFFFF); }, {{LL, 1}}},
        {"DrawSelectionBoxOf", [] { DUImpl.DrawSelectionBoxOf(Fbox().set(0, 0, 0, 1, 1, 1), nullptr); }, {{LL, 24}}},
        {"DrawBoxAt", [] { DUImpl.DrawBoxAt(V3(0, 0, 5), V3(1, 1, 1), TRUE, TRUE, 0, 0); }, {{LL, 12}, {TLST, 12}}},
        {"DrawParallelogram",
         [] { DUImpl.DrawParallelogram(V3(0, 0, 5), V3(1, 0, 0), V3(0, 1, 0), 0, 0, TRUE, TRUE); },
         {{FAN, 2}, {LS, 4}}},
        {"DrawPlaneByRotation",
         [] {
             DUImpl.DrawPlaneByRotation(V3(0, 0, 5), Fvector2().set(1, 1), V3(0.1f, 0.2f, 0.3f), 0, 0, TRUE, TRUE,
                                        TRUE);
         },
         {{FAN, 2}, {LS, 4}}},
        {"DrawLineBatch (empty)", [] { DUImpl.DrawLineBatch(); }, {}},
        {"DrawScreenAxes", [] { DUImpl.DrawScreenAxes(Fmatrix().translate(0, 0, 5)); }, {{LL, 3}}},
        {"DrawEntityMarker", [] { DUImpl.DrawEntityMarker(0xFFFFFFFF, ref_shader()); }, {{LS, 4}, {FAN, 4}}},
        {"DrawPrimitiveColored closed",
         [&] { DUImpl.DrawPrimitiveColored(D3DPT_LINESTRIP, 3, tri, 3, 0, TRUE, TRUE); },
         {{LS, 3}}},
        {"DrawPrimitiveColored no vertices",
         [&] { DUImpl.DrawPrimitiveColored(D3DPT_LINESTRIP, 3, tri, 0, 0, TRUE, TRUE); },
         {}},
    };
    // Clearing the log for each case is what gives an empty list its meaning: the empty line batch
    // and the primitive without vertices must make no draw at all, even though the latter asks for
    // 3 primitives.
    for (const auto& c : cases) {
        StandIn::ClearCalls();
        c.draw();
        Seq got;
        for (const Draw& d : RecordedDraws())
            got.emplace_back(d.type, d.primitives);
        EXPECT_EQ(got, c.expect) << c.what;
    }
}

TEST_F(DebugDrawTest, StreamedLinesEndWhereTheyShould)
{
    // The normal from the centroid, unit length times the given length; the ray; the spot cone's
    // lines all of the range and at the half angle from the axis; the closed primitive's last vertex.
    const Fvector3 tri[3] = {V3(0, 0, 5), V3(3, 0, 5), V3(0, 3, 5)};
    // The edges (3, 0, 0) and (0, 3, 0) have the cross product (0, 0, 9). Normalised and
    // multiplied by 2 it leads from the centroid (1, 1, 5) to (1, 1, 7), whatever the size of the
    // triangle.
    DUImpl.DrawTriangleNormalEx(tri[0], tri[1], tri[2], 2.f, 0xFF010203);
    DUImpl.DrawRay(V3(1, 1, 1), V3(0, 2, 0), 1.5f, 0xFF010203);
    DUImpl.DrawSpotCone(V3(0, 0, 1), V3(0, 0, 3), 4.f, 1.f, 0xFF010203);
    // Three vertices make two segments; asking for the closed form streams the first vertex again,
    // which gives the third.
    DUImpl.DrawPrimitiveColored(D3DPT_LINESTRIP, 3, tri, 3, 0xFF040506, TRUE, TRUE);
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 4u);
    const std::vector<FVF::L0uv> normal = StreamVertices<FVF::L0uv>(d[0]);
    ASSERT_EQ(normal.size(), 2u);
    EXPECT_TRUE(Near(normal[0].p, V3(1, 1, 5)));
    EXPECT_TRUE(Near(normal[1].p, V3(1, 1, 7))) << "the cross product of the edges, normalised";
    const std::vector<FVF::L0uv> ray = StreamVertices<FVF::L0uv>(d[1]);
    ASSERT_EQ(ray.size(), 2u);
    // The ray uses its direction with the length it has: y = 1 + 2 * 1.5 = 4. The spot cone below
    // normalises its own.
    EXPECT_TRUE(Near(ray[1].p, V3(1, 4, 1)));
    const std::vector<FVF::L0uv> cone = StreamVertices<FVF::L0uv>(d[2]);
    // 32 lines around the cone and one along the axis, two vertices each. The loop stops at 64 to
    // leave out the axis, which is checked on its own.
    ASSERT_EQ(cone.size(), 66u);
    for (u32 i = 0; i < 64; i += 2) {
        EXPECT_TRUE(Near(cone[i].p, V3(0, 0, 1)));
        Fvector3 dir;
        dir.sub(cone[i + 1].p, cone[i].p);
        EXPECT_NEAR(dir.magnitude(), 4.f, 1e-4f);
        // The angle handed over is the full opening of 1 radian, so the side lines lean by 0.5
        // from the axis.
        EXPECT_NEAR(dir.z / 4.f, std::cos(0.5f), 1e-5f) << "half the angle from the axis";
    }
    EXPECT_TRUE(Near(cone[65].p, V3(0, 0, 5))) << "the axis";
    const std::vector<FVF::L0uv> closed = StreamVertices<FVF::L0uv>(d[3]);
    ASSERT_EQ(closed.size(), 4u);
    EXPECT_TRUE(Near(closed[3].p, tri[0]));
    EXPECT_EQ(closed[3].color, 0xFF040506u);
}

TEST_F(DebugDrawTest, ScreenPointOutlinesItsPixelAndSkipsPointsThatDoNotProject)
{
    // (1, 1, 2) projects to x = (0.5 + 1) * 320 = 480, y = (1 - 0.5) * 240 = 120.
    DUImpl.DrawScreenPoint(V3(1, 1, 2), 3, 0xFF00FF00, nullptr, 0xFFFF0000);
    std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, u32(D3DPT_LINESTRIP));
    EXPECT_EQ(d[0].primitives, 4u);
    const std::vector<FVF::TL1uv> v = StreamVertices<FVF::TL1uv>(d[0]);
    // The size 3 is the distance from the centre to each side: 480 - 3 to 480 + 3 and 120 - 3 to
    // 120 + 3. The fifth vertex repeats the first to close the strip.
    const float xy[5][2] = {{477, 117}, {483, 117}, {483, 123}, {477, 123}, {477, 117}};
    ASSERT_EQ(v.size(), 5u);
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, xy[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, xy[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].z, 0.f);
        // The vertices are already in screen space, so rhw is 1 and the device does no further
        // projection.
        EXPECT_FLOAT_EQ(v[i].rhw, 1.f);
        EXPECT_EQ(v[i].color, 0xFF00FF00u);
    }

    // A value that is not a number fails every comparison, so a test such as w <= 0 alone would
    // not refuse it. An infinite coordinate leads to the same thing, because infinity times a zero
    // in the matrix is not a number either.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        Fvector3 p;
    } refused[] = {{"behind the camera", V3(1, 1, -2)},
                   {"on the camera plane (w = 0)", V3(1, 1, 0)},
                   {"not a number", V3(nan, 1, 2)},
                   {"infinite", V3(std::numeric_limits<float>::infinity(), 1, 2)}};
    for (const auto& r : refused) {
        StandIn::ClearCalls();
        DUImpl.DrawScreenPoint(r.p, 3, 0xFF00FF00, nullptr, 0xFFFF0000);
        EXPECT_TRUE(RecordedDraws().empty()) << r.what;
    }
}

TEST_F(DebugDrawTest, AxesAreDrawnFromTheirOriginAndSkippedWhenAPointDoesNotProject)
{
    Fmatrix at;
    at.translate(0, 0, 5);
    for (BOOL selected : {FALSE, TRUE}) {
        StandIn::ClearCalls();
        DUImpl.DrawObjectAxes(at, 1.f, selected);
        const std::vector<Draw> d = RecordedDraws();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].type, u32(D3DPT_LINELIST));
        EXPECT_EQ(d[0].primitives, 3u);
        const std::vector<FVF::TL1uv> v = StreamVertices<FVF::TL1uv>(d[0]);
        ASSERT_EQ(v.size(), 6u);
        // z, x, y in that order; brighter when selected.
        const u32 colors[2][3] = {{0xFF000080, 0xFF800000, 0xFF008000}, {0xFF0000FF, 0xFFFF0000, 0xFF00FF00}};
        // The y end lies 48 pixels above the centre, 1/5 of 240, and is subtracted because screen
        // y grows downwards.
        const float ends[3][2] = {{320, 240}, {320 + 64, 240}, {320, 240 - 48}}; // (1, 0, 5): 1/5 of 320
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(v[2 * i].color, 0xFF222222u);
            EXPECT_FLOAT_EQ(v[2 * i].x, 320.f);
            EXPECT_FLOAT_EQ(v[2 * i].y, 240.f);
            EXPECT_EQ(v[2 * i + 1].color, colors[selected][i]);
            // The z axis points away from the camera, so its end falls on the same pixel as its
            // origin; for that axis the colour is the thing that is checked.
            if (i) {
                EXPECT_FLOAT_EQ(v[2 * i + 1].x, ends[i][0]) << i;
                EXPECT_FLOAT_EQ(v[2 * i + 1].y, ends[i][1]) << i;
            }
        }
        EXPECT_EQ(RCache.cur_PS, PixelShaderOf(Device.m_wireShader));
        // The two ends of an axis differ in colour, and the line can fade from the dark origin to
        // its own colour only under Gouraud shading.
        EXPECT_EQ(RenderStateWrites(D3DRS_SHADEMODE), (std::vector<u32>{D3DSHADE_GOURAUD, D3DSHADE_GOURAUD}));
    }
    StandIn::ClearCalls();
    // The identity is enough for this operation to draw, while DrawObjectAxes with its origin at
    // the same place is refused below.
    DUImpl.DrawScreenAxes(Fidentity);
    EXPECT_EQ(RecordedDraws().size(), 1u);

    // The origin on the camera plane: w = 0 there, so nothing is drawn.
    at.translate(0, 0, 0);
    StandIn::ClearCalls();
    DUImpl.DrawObjectAxes(at, 1.f, TRUE);
    // Moved back by 0.25, these axes too have a point that does not project, and the whole figure
    // is left out rather than a part of it.
    DUImpl.DrawScreenAxes(Fmatrix().translate(0, 0, -0.25f));
    EXPECT_TRUE(RecordedDraws().empty());
}

TEST_F(DebugDrawTest, ScreenRectVertices)
{
    // Starts from the wire shader, so that the selection shader found at the end must have been
    // set by the operation.
    RCache.set_Shader(Device.m_wireShader);
    DUImpl.DrawScreenRect(Ivector2().set(10, 20), Ivector2().set(30, 50));
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, u32(D3DPT_TRIANGLEFAN));
    EXPECT_EQ(d[0].primitives, 2u);
    const std::vector<FVF::TL1uv> v = StreamVertices<FVF::TL1uv>(d[0]);
    // The corners run counter-clockwise on the screen: down the left side, along the bottom, up
    // the right. D3DCULL_CCW would drop such triangles, which is why the rectangle has to be drawn
    // with culling off.
    const float xy[4][2] = {{10, 20}, {10, 50}, {30, 50}, {30, 20}};
    ASSERT_EQ(v.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, xy[i][0]);
        EXPECT_FLOAT_EQ(v[i].y, xy[i][1]);
        EXPECT_FLOAT_EQ(v[i].z, 0.0001f);
        EXPECT_FLOAT_EQ(v[i].rhw, 0.9999f);
        EXPECT_EQ(v[i].color, 0x407FFF7Fu);
        EXPECT_FLOAT_EQ(v[i].u, 0.f);
        EXPECT_FLOAT_EQ(v[i].v, 0.f);
    }
    EXPECT_EQ(RCache.cur_PS, PixelShaderOf(Device.m_selectionShader));
    // The constant is white, so the tint of the rectangle comes from the vertex colour checked
    // above.
    EXPECT_FLOAT_EQ(TFactor().x, 1.f);
    EXPECT_FLOAT_EQ(TFactor().w, 1.f);
}

// The operations that switch culling off do it through the cache, so that the cache
// still knows what the device holds afterwards.
TEST_F(DebugDrawTest, CullingSwitchGoesThroughTheCache)
{
    const Fvector3 tri[3] = {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1)};
    FVF::TL1uv tl[3];
    FVF::LIT lit[3];
    for (u32 i = 0; i < 3; ++i) {
        tl[i].set(float(i), float(i), 0xFFFFFFFF, 0, 0);
        lit[i].set(tri[i], 0xFFFFFFFF, 0, 0);
    }
    const struct
    {
        const char* what;
        std::function<void(BOOL)> draw;
        // True for an operation that takes no culling argument and turns culling off on every
        // call.
        bool alwaysOff;
    } ops[] = {
        {"DrawPlaneByNormal",
         [](BOOL cull) {
             DUImpl.DrawPlaneByNormal(V3(0, 0, 5), V3(0, 0, 1), Fvector2().set(1, 1), 0xFFFFFFFF, 0xFFFFFFFF, cull,
                                      TRUE, FALSE);
         },
         false},
        {"DrawPrimitiveColored",
         [&](BOOL cull) { DUImpl.DrawPrimitiveColored(D3DPT_TRIANGLELIST, 1, tri, 3, 0xFFFFFFFF, cull, FALSE); },
         false},
        {"DrawPrimitiveScreen",
         [&](BOOL cull) { DUImpl.DrawPrimitiveScreen(D3DPT_TRIANGLELIST, 1, tl, 3, cull, FALSE); }, false},
        {"DrawPrimitiveTextured",
         [&](BOOL cull) { DUImpl.DrawPrimitiveTextured(D3DPT_TRIANGLELIST, 1, lit, 3, cull, FALSE); }, false},
        {"DrawScreenRect", [](BOOL) { DUImpl.DrawScreenRect(Ivector2().set(0, 0), Ivector2().set(4, 4)); }, true},
    };
    for (const auto& op : ops)
        for (BOOL cull : {FALSE, TRUE}) {
            // Starts from a mode that an operation neither needs nor restores, so each of its
            // writes is a real change. It stands before ClearCalls to keep its own write out of
            // the log.
            RCache.set_CullMode(D3DCULL_CW);
            StandIn::ClearCalls();
            op.draw(cull);
            const bool off = op.alwaysOff || !cull;
            // With culling off the operation writes NONE and then CCW. It ends on CCW whatever was
            // set before, here CW. With culling on it must not touch the state, and CW stays.
            const std::vector<u32> expect = off ? std::vector<u32>{D3DCULL_NONE, D3DCULL_CCW} : std::vector<u32>{};
            EXPECT_EQ(RenderStateWrites(D3DRS_CULLMODE), expect) << op.what << " cull " << cull;
            // If an operation wrote to the device directly, the cache would go on believing the
            // old mode and could later skip a write that is needed.
            EXPECT_EQ(RCache.get_CullMode(), DeviceState(D3DRS_CULLMODE)) << op.what << " cull " << cull;
            EXPECT_EQ(RecordedDraws().size(), 1u) << op.what;
        }
}

TEST_F(DebugDrawTest, PlaneByNormalWithAZeroNormalDrawsNothing)
{
    DUImpl.DrawPlaneByNormal(V3(1, 2, 3), V3(0, 0, 0), Fvector2().set(1, 1), 0xFFFFFFFF, 0xFFFFFFFF, FALSE, TRUE, TRUE);
    // The length of this normal is about 0.00017: not zero, but too short to give a usable
    // direction, so it is treated like zero.
    DUImpl.DrawPlaneByNormal(V3(1, 2, 3), V3(0.0001f, 0.0001f, 0.0001f), Fvector2().set(1, 1), 0xFFFFFFFF, 0xFFFFFFFF,
                             FALSE, TRUE, TRUE);
    EXPECT_TRUE(RecordedDraws().empty());
    // The refusal has to come before the culling switch, otherwise the call would change the state
    // without drawing.
    EXPECT_TRUE(RenderStateWrites(D3DRS_CULLMODE).empty());

    // A real normal: a fan of 2 in the plane, then the closed outline, each corner half sizes away.
    DUImpl.DrawPlaneByNormal(V3(1, 2, 3), V3(0, 0, 2), Fvector2().set(1, 2), 0xFF0000FF, 0xFFFF0000, TRUE, TRUE, TRUE);
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].type, u32(D3DPT_TRIANGLEFAN));
    EXPECT_EQ(d[0].primitives, 2u);
    EXPECT_EQ(d[1].type, u32(D3DPT_LINESTRIP));
    EXPECT_EQ(d[1].primitives, 4u);
    const std::vector<FVF::L0uv> edges = StreamVertices<FVF::L0uv>(d[1]);
    ASSERT_EQ(edges.size(), 5u);
    EXPECT_TRUE(Near(edges[0].p, edges[4].p));
    for (const FVF::L0uv& v : edges) {
        EXPECT_FLOAT_EQ(v.p.z, 3.f);
        EXPECT_NEAR(v.p.distance_to(V3(1, 2, 3)), std::sqrt(5.f), 1e-5f);
        EXPECT_EQ(v.color, 0xFFFF0000u);
    }
    EXPECT_EQ(RCache.cur_PS, PixelShaderOf(Device.m_wireShader));
}

TEST_F(DebugDrawTest, StreamWithoutABufferDrawsNothing)
{
    // Takes the buffer away from the vertex stream, as happens during a device reset. The three
    // calls cover a plain world-space draw, an indexed one and a screen-space one.
    RCache.vertex_stream.reset_begin();
    DUImpl.DrawSegment(V3(0, 0, 0), V3(1, 1, 1), 0xFFFFFFFF);
    DUImpl.DrawOctahedron(V3(0, 0, 0), 1.f, 0xFFFFFFFF);
    DUImpl.DrawScreenRect(Ivector2().set(0, 0), Ivector2().set(4, 4));
    EXPECT_TRUE(RecordedDraws().empty());
    // Gives the stream its buffer back before TearDown goes on working with the device.
    RCache.vertex_stream.reset_end();
}

TEST_F(DebugDrawTest, StreamGeometriesFollowTheStreamsThroughAReset)
{
    // Kept for comparison: managed buffers survive a device reset, so the shape must still have
    // this very buffer afterwards and need not be built again.
    IDirect3DVertexBuffer9* const boxVB = DUImpl.m_SolidBox.geom->vb;
    RM().reset_begin();
    RM().reset_end();
    // The reset may replace the stream buffers, so each geometry must point to the current ones;
    // an old pointer would lead to a released buffer.
    for (ref_geom* g : {&DUImpl.geom_L, &DUImpl.geom_TL, &DUImpl.geom_LIT}) {
        EXPECT_EQ((*g)->vb, RCache.vertex_stream.Buffer());
        EXPECT_EQ((*g)->ib, RCache.index_stream.Buffer());
    }
    EXPECT_EQ(DUImpl.m_SolidBox.geom->vb, boxVB) << "the shapes' own managed buffers stay";
    StandIn::ClearCalls();
    DUImpl.DrawSegment(V3(0, 0, 0), V3(1, 2, 3), 0xFF112233);
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 1u);
    const std::vector<FVF::L0uv> v = StreamVertices<FVF::L0uv>(d[0]);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(Near(v[1].p, V3(1, 2, 3)));
    EXPECT_EQ(v[1].color, 0xFF112233u);
}

// ---- text on the statistics font ----

TEST_F(DebugDrawTest, RenderRegistryDrawsAndEmptiesTheFontQueue)
{
    DUImpl.PrintText(V3(0, 0, 10), "label", 0xFFFFFFFF, 0xFF000000);
    // One call queues two strings, the shadow and the text.
    ASSERT_EQ(Font().m_strings.size(), 2u);
    // Goes through the registry instead of calling OnRender directly, so it also shows that DUImpl
    // is registered to be called there.
    Device.seq_render.Process();
    EXPECT_TRUE(Font().m_strings.empty());
}

TEST_F(DebugDrawTest, PrintTextQueuesShadowThenTextLiterallyInFrontOnly)
{
    // Taken as a format, this text would read arguments that were not passed, and %n would even
    // write to memory. It must come out letter for letter.
    DUImpl.PrintText(V3(0, 0, 10), "%s%d%n", 0xFF00FF00, 0xFF000000);
    ASSERT_EQ(Font().m_strings.size(), 2u);
    const struct
    {
        float x, y;
        // The shadow sits on the projected point, and the text one pixel further left and up. The
        // shadow is queued first so that the text is drawn over it.
        u32 color;
    } expect[2] = {{320, 240, 0xFF000000}, {319, 239, 0xFF00FF00}};
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_STREQ(Font().m_strings[i].text, "%s%d%n");
        EXPECT_FLOAT_EQ(Font().m_strings[i].x, expect[i].x);
        EXPECT_FLOAT_EQ(Font().m_strings[i].y, expect[i].y);
        EXPECT_EQ(Font().m_strings[i].color, expect[i].color);
    }
    Font().Clear();
    const Fvector3 refused[] = {V3(0, 0, -10), V3(0, 0, 0), V3(std::numeric_limits<float>::quiet_NaN(), 0, 10)};
    for (const Fvector3& p : refused) {
        DUImpl.PrintText(p, "x", 0xFF00FF00, 0xFF000000);
        EXPECT_TRUE(Font().m_strings.empty());
    }
    // PrintText fills the queue of the font and nothing more; the drawing waits for OnRender.
    EXPECT_TRUE(RecordedDraws().empty());
}

TEST_F(DebugDrawTest, ScreenPointLabelSitsUnderTheSquareLiterally)
{
    DUImpl.DrawScreenPoint(V3(1, 1, 2), 3, 0xFF00FF00, "p%d", 0xFFFF0000);
    ASSERT_EQ(Font().m_strings.size(), 1u);
    EXPECT_STREQ(Font().m_strings[0].text, "p%d");
    EXPECT_FLOAT_EQ(Font().m_strings[0].x, 480.f);
    // The lower edge of the square: 120 + 3. The label keeps the x of the point itself.
    EXPECT_FLOAT_EQ(Font().m_strings[0].y, 123.f);
    EXPECT_EQ(Font().m_strings[0].color, 0xFFFF0000u);
    Font().Clear();
    DUImpl.DrawLabelledPoint(V3(1, 1, 2), 0xFF00FF00, "q");
    ASSERT_EQ(Font().m_strings.size(), 1u);
    EXPECT_EQ(Font().m_strings[0].color, 0xFFFFFFFFu);
    // DrawLabelledPoint uses a square of half size 1, so its label sits at 120 + 1, in white
    // whatever the colour of the point.
    EXPECT_FLOAT_EQ(Font().m_strings[0].y, 121.f);
    Font().Clear();
    DUImpl.DrawScreenPoint(V3(1, 1, -2), 3, 0xFF00FF00, "behind", 0xFFFF0000);
    EXPECT_TRUE(Font().m_strings.empty());
}

TEST_F(DebugDrawTest, AxisLabelsAreShadedOnePixelUpAndLeft)
{
    Fmatrix at;
    at.translate(0, 0, 5);
    for (BOOL selected : {FALSE, TRUE}) {
        DUImpl.DrawObjectAxes(at, 1.f, selected);
        ASSERT_EQ(Font().m_strings.size(), 6u);
        // The first string of a pair is the backing and the second the letter on top. The
        // unselected axes have black letters on grey, the selected ones white letters on black.
        const u32 first = selected ? 0xFF000000 : 0xFF909090, second = selected ? 0xFFFFFFFF : 0xFF000000;
        std::string labels;
        for (u32 i = 0; i < 6; i += 2) {
            const CGameFont::FontString &a = Font().m_strings[i], &b = Font().m_strings[i + 1];
            // Takes the text from the first string of each pair, so the result has one letter per
            // axis in drawing order.
            labels += a.text;
            EXPECT_STREQ(a.text, b.text);
            EXPECT_EQ(a.color, first);
            EXPECT_EQ(b.color, second);
            EXPECT_FLOAT_EQ(b.x, a.x - 1.f);
            EXPECT_FLOAT_EQ(b.y, a.y - 1.f);
        }
        EXPECT_EQ(labels, "zxy") << "at the ends of z, x and y";
        // Index 2 is the first string of the second pair. The x end projects to 320 + 320 / 5 =
        // 384.
        EXPECT_FLOAT_EQ(Font().m_strings[2].x, 384.f) << "the x label at the x end";
        Font().Clear();
    }
    at.translate(0, 0, 0);
    DUImpl.DrawObjectAxes(at, 1.f, FALSE);
    EXPECT_TRUE(Font().m_strings.empty());
}

TEST_F(DebugDrawTest, WithoutTheFontSectionTheLabelsAreLeftOut)
{
    // SetUp has already created DUImpl with a font, so it has to go before it can be created again
    // under other settings. m_created stays true, and TearDown destroys the second creation.
    DUImpl.OnDeviceDestroy();
    CInifile* const withFont = pSettings;
    static const char other[] = "[other]\nkey = 1\n";
    IReader reader(other, sizeof(other) - 1);
    CInifile withoutFont(&reader);
    pSettings = &withoutFont;
    LogCapture log;
    DUImpl.OnDeviceCreate();
    // The replacement lives on the stack of this test, so the global must point back to the old
    // settings before the test ends and TearDown deletes them.
    pSettings = withFont;
    EXPECT_TRUE(log.Has("! Debug drawing: no \"stat_font\" section"));
    EXPECT_EQ(DUImpl.font, nullptr);
    StandIn::ClearCalls();
    // The three calls that would use the font must each do without it; the square of the screen
    // point needs no font and is the one draw left.
    DUImpl.PrintText(V3(0, 0, 10), "x", 0xFFFFFFFF, 0xFF000000);
    DUImpl.DrawScreenPoint(V3(0, 0, 10), 2, 0xFFFFFFFF, "x", 0xFFFFFFFF);
    DUImpl.OnRender();
    EXPECT_EQ(RecordedDraws().size(), 1u) << "the point's square still";
}

// ---- shape buffer failures ----

TEST_F(DebugDrawTest, ShapeBufferFailuresAreReportedAndLeaveNothing)
{
    const Fvector3 points[3] = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
    const u16 indices[3] = {0, 1, 2};
    const struct
    {
        // The name of the device call that is made to fail, and the expression that the failure
        // message must quote.
        const char* failure;
        const char* text;
    } cases[] = {
        {"d3d9.CreateVertexBuffer",
         "HW.pDevice->CreateVertexBuffer(v_cnt*stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pVB, 0)"},
        {"d3d9.CreateIndexBuffer", "HW.pDevice->CreateIndexBuffer(i_cnt*sizeof(u16),D3DUSAGE_WRITEONLY,D3DFMT_INDEX16,"
                                   "D3DPOOL_MANAGED,&pIB,NULL)"},
    };
    for (const auto& c : cases) {
        // Counted anew for each case, so that a leak in one is not charged to the next.
        const u32 live = ZkD3D_LiveObjects();
        SPrimitiveBuffer shape;
        StandIn::InjectFailure(c.failure);
        try {
            shape.CreateFromData(D3DPT_TRIANGLELIST, 1, points, 3, indices, 3);
            // Reached only when nothing was thrown, which means that the failed creation went
            // unnoticed.
            ADD_FAILURE() << c.failure << ": not reported";
        } catch (const zkDebugFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("SPrimitiveBuffer::CreateFromData"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(shape.geom) << c.failure;
        EXPECT_TRUE(shape.on_render.empty()) << c.failure;
        // The index buffer case is the telling one: a vertex buffer already created by then has to
        // be released again, or the count would be one higher.
        EXPECT_EQ(ZkD3D_LiveObjects(), live) << c.failure << ": a buffer was left behind";
        StandIn::ClearCalls();
        // A shape whose creation failed can still be asked to render and must then do nothing.
        shape.Render();
        EXPECT_TRUE(RecordedDraws().empty());
    }
    // Without indices the shape draws as a plain list.
    SPrimitiveBuffer plain;
    // No index data and a count of 0 make a shape without an index buffer, whose draw takes the
    // three vertices in the order they were given.
    plain.CreateFromData(D3DPT_TRIANGLELIST, 1, points, 3, nullptr, 0);
    ASSERT_TRUE(plain.geom);
    EXPECT_EQ(plain.geom->ib, nullptr);
    StandIn::ClearCalls();
    plain.Render();
    const std::vector<Draw> d = RecordedDraws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].indexed);
    EXPECT_EQ(d[0].primitives, 1u);
    plain.Destroy();
}

} // namespace
