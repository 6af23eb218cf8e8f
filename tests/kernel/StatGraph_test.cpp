// The statistics graph over the stand-in device and the render-state cache:
// the vertices of every draw (read back from the dynamic stream at the
// offsets the recorded draws name) for a small graph, the rolling window and
// clamping, range changes, markers, the bar batches, registration, and the
// cases that cannot be placed (no items, an empty range, zero grid steps,
// a zero line outside the rectangle), which draw nothing of what they lack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/zk_alloc.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "kernel/StatGraph.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkDebug.h"
#include "platform/d3d9/d3d9_control.h"
#include "render/FVF.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "tests/support/TestWindow.h"

namespace {

HWND Window()
{
    static HWND window = test_support::MakeTestWindow("statgraph_test", 640, 480, 0, 0);
    return window;
}

// One vertex as the tests spell it.
struct V
{
    float x, y;
    u32 color;
};

// One draw the device received, with the vertices it reads.
struct Draw
{
    std::string kind; // "tri" (indexed triangles), "lines" (line list), "strip" (line strip)
    u32 primitives = 0;
    bool quadIndices = false; // drawn over the quad index buffer from index 0
    std::vector<V> vertices;
};

class StatGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        ZkD3D_Restore();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(Window());
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, Window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
                  D3D_OK);
        m_savedDevice = HW.pDevice;
        HW.pDevice = m_device;
        m_savedManager = Device.m_resources;
        Device.m_resources = NewObject<CResourceManager>();
        RCache.OnDeviceCreate();
        RCache.OnFrameBegin();
        ASSERT_EQ(m_device->BeginScene(), D3D_OK); // the device draws only inside a scene
        StandIn::ClearCalls();
    }
    void TearDown() override
    {
        RCache.OnFrameEnd();
        if (m_device) m_device->EndScene();
        DeleteAndNull(Device.m_resources);
        Device.m_resources = m_savedManager;
        RCache.OnDeviceDestroy();
        HW.pDevice = m_savedDevice;
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "the Direct3D stand-in refused a call";
        ZkD3D_Restore();
    }

    // The draws recorded since the last clear, their vertices read from the vertex stream.
    static std::vector<Draw> Draws()
    {
        std::vector<Draw> out;
        void* indices = nullptr;
        for (const std::string& c : StandIn::Calls("d3d9")) {
            void* p = nullptr;
            unsigned type = 0, a = 0, count = 0, first = 0, prims = 0;
            int base = 0;
            if (std::sscanf(c.c_str(), "SetIndices %p", &p) == 1) {
                indices = p;
            } else if (std::sscanf(c.c_str(), "DrawIndexedPrimitive %u %d %u %u %u %u", &type, &base, &a, &count,
                                   &first, &prims) == 6) {
                Draw d;
                d.kind = type == D3DPT_TRIANGLELIST ? "tri" : "indexed " + std::to_string(type);
                d.primitives = prims;
                d.quadIndices = indices == RCache.QuadIB && first == 0 && a == 0;
                d.vertices = Read(u32(base), count);
                out.push_back(d);
            } else if (std::sscanf(c.c_str(), "DrawPrimitive %u %u %u", &type, &first, &prims) == 3) {
                Draw d;
                d.kind = type == D3DPT_LINELIST ? "lines" : type == D3DPT_LINESTRIP ? "strip" : std::to_string(type);
                d.primitives = prims;
                d.vertices = Read(first, type == D3DPT_LINELIST ? 2 * prims : prims + 1);
                out.push_back(d);
            }
        }
        return out;
    }
    // Vertices [first, first + count) of the vertex stream; every one must sit at z 0.0001 and rhw 0.9999.
    static std::vector<V> Read(u32 first, u32 count)
    {
        std::vector<V> out;
        IDirect3DVertexBuffer9* vb = RCache.vertex_stream.Buffer();
        void* data = nullptr;
        if (!vb || FAILED(vb->Lock(0, 0, &data, D3DLOCK_READONLY)) || !data) {
            ADD_FAILURE() << "the vertex stream cannot be read";
            return out;
        }
        const FVF::TL0uv* v = static_cast<const FVF::TL0uv*>(data) + first;
        for (u32 i = 0; i < count; ++i) {
            EXPECT_FLOAT_EQ(v[i].z, 0.0001f);
            EXPECT_FLOAT_EQ(v[i].rhw, 0.9999f);
            out.push_back({v[i].x, v[i].y, v[i].color});
        }
        vb->Unlock();
        return out;
    }
    static void ExpectVertices(const std::vector<V>& got, const std::vector<V>& want, const std::string& what)
    {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].x, want[i].x) << what << " vertex " << i;
            EXPECT_FLOAT_EQ(got[i].y, want[i].y) << what << " vertex " << i;
            EXPECT_EQ(got[i].color, want[i].color) << what << " vertex " << i;
        }
    }
    // Renders the graph and returns its draws.
    static std::vector<Draw> Render(CStatGraph& g)
    {
        StandIn::ClearCalls();
        g.OnRender();
        return Draws();
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DDevice9* m_savedDevice = nullptr;
    CResourceManager* m_savedManager = nullptr;
};

constexpr u32 kBack = 0xFF111111, kRect = 0xFF0000FF, kGrid = 0xFF222222, kBase = 0xFF333333;

// The graph of the vertex table: (10, 20)-(110, 70), range -1..1, 4 items: item width 25, 25 pixels per unit,
// zero line at y 45; grid lines every 25 pixels across (2 of them) and every 10 pixels up and down (at most 3).
void Arrange(CStatGraph& g)
{
    g.SetRect(10, 20, 100, 50, kRect, kBack);
    g.SetMinMax(-1.f, 1.f, 4);
    g.SetGrid(2, 1.f, 3, 0.4f, kGrid, kBase);
}

const std::vector<V> kBackground = {{10, 70, kBack}, {10, 20, kBack}, {110, 70, kBack}, {110, 20, kBack}};
const std::vector<V> kOutline = {{10, 20, kRect}, {109, 20, kRect}, {109, 70, kRect}, {10, 70, kRect}, {10, 20, kRect}};
const std::vector<V> kGridLines = {
    {10, 45, kBase}, {110, 45, kBase},                                    // zero line
    {35, 20, kGrid}, {35, 70, kGrid},  {60, 20, kGrid}, {60, 70, kGrid},  // across
    {10, 55, kGrid}, {110, 55, kGrid}, {10, 65, kGrid}, {110, 65, kGrid}, // down
    {10, 35, kGrid}, {110, 35, kGrid}, {10, 25, kGrid}, {110, 25, kGrid}, // up
};

} // namespace

TEST_F(StatGraphTest, ConstructionRegistersForRenderingWithTheDocumentedDefaults)
{
    const size_t before = Device.seq_render.size();
    {
        CStatGraph g;
        ASSERT_EQ(Device.seq_render.size(), before + 1);
        bool found = false;
        for (size_t i = 0; i < Device.seq_render.size(); ++i)
            if (Device.seq_render[i].Object == static_cast<pureRender*>(&g)) {
                found = true;
                EXPECT_EQ(Device.seq_render[i].Prio, 0x11110D29);
            }
        EXPECT_TRUE(found);
        ASSERT_EQ(g.m_subGraphs.size(), 1u);
        EXPECT_EQ(g.m_subGraphs[0].style, CStatGraph::styleLines);
        EXPECT_EQ(g.m_rangeMin, 0.f);
        EXPECT_EQ(g.m_rangeMax, 1.f);
        EXPECT_EQ(g.m_maxItems, 1u);
        EXPECT_EQ(g.m_lt.x, 0);
        EXPECT_EQ(g.m_rb.x, 200);
        EXPECT_EQ(g.m_rb.y, 200);
        EXPECT_EQ(g.m_grid.x, 1);
        EXPECT_EQ(g.m_grid.y, 1);
        EXPECT_EQ(g.m_gridColor, 0xff000000u);
        EXPECT_EQ(g.m_rectColor, 0xff000000u);
        ASSERT_TRUE(g.m_geomTri);
        ASSERT_TRUE(g.m_geomLine);
        EXPECT_EQ(g.m_geomTri->vb, RCache.vertex_stream.Buffer());
        EXPECT_EQ(g.m_geomTri->ib, RCache.QuadIB);
        EXPECT_EQ(g.m_geomLine->vb, RCache.vertex_stream.Buffer());
        EXPECT_EQ(g.m_geomLine->ib, RCache.index_stream.Buffer());
        EXPECT_EQ(g.m_geomTri->vb_stride, 20u);
        EXPECT_EQ(g.AppendSubGraph(CStatGraph::styleBars), 1u);
    }
    EXPECT_EQ(Device.seq_render.size(), before);
}

TEST_F(StatGraphTest, ASmallGraphDrawsItsPartsInOrderWithTheExpectedVertices)
{
    CStatGraph g;
    Arrange(g);
    g.SetStyle(CStatGraph::styleBars, 0);
    ASSERT_EQ(g.AppendSubGraph(CStatGraph::styleLines), 1u);
    ASSERT_EQ(g.AppendSubGraph(CStatGraph::styleBarLines), 2u);
    g.AppendItem(0.5f, 0xFFA00001, 0);
    g.AppendItem(-0.4f, 0xFFA00002, 0);
    g.AppendItem(0.2f, 0xFFB00001, 1);
    g.AppendItem(0.6f, 0xFFB00002, 1);
    g.AppendItem(-0.2f, 0xFFB00003, 1);
    g.AppendItem(0.f, 0xFFC00001, 2);
    g.AppendItem(0.4f, 0xFFC00002, 2);
    EXPECT_EQ(g.AddMarker(CStatGraph::styleMarkerVertical, 2.f, 0xFFD00001), 0u);
    g.AddMarker(CStatGraph::styleMarkerHorizontal, 0.8f, 0xFFD00002);
    g.AddMarker(CStatGraph::styleMarkerVertical, 10.f, 0xFFD00003);  // beyond the items: the right edge
    g.AddMarker(CStatGraph::styleMarkerHorizontal, 5.f, 0xFFD00004); // above the range: the top edge
    g.AddMarker(CStatGraph::styleBars, 1.f, 0xFFD00005);             // no marker style: a point at (0, 0)

    const std::vector<Draw> draws = Render(g);
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0].kind, "tri");
    EXPECT_EQ(draws[0].primitives, 2u);
    EXPECT_TRUE(draws[0].quadIndices);
    ExpectVertices(draws[0].vertices, kBackground, "background");
    EXPECT_EQ(draws[1].kind, "strip");
    EXPECT_EQ(draws[1].primitives, 4u);
    ExpectVertices(draws[1].vertices, kOutline, "outline");
    EXPECT_EQ(draws[2].kind, "lines");
    EXPECT_EQ(draws[2].primitives, 7u);
    ExpectVertices(draws[2].vertices, kGridLines, "grid");

    // Bars: 0.5 rises from the zero line to y 32.5; -0.4 hangs down to y 55; both 24 pixels wide.
    EXPECT_EQ(draws[3].kind, "tri");
    EXPECT_EQ(draws[3].primitives, 4u);
    EXPECT_TRUE(draws[3].quadIndices);
    ExpectVertices(draws[3].vertices,
                   {{10, 45, 0xFFA00001},
                    {10, 32.5f, 0xFFA00001},
                    {34, 45, 0xFFA00001},
                    {34, 32.5f, 0xFFA00001},
                    {35, 55, 0xFFA00002},
                    {35, 45, 0xFFA00002},
                    {59, 55, 0xFFA00002},
                    {59, 45, 0xFFA00002}},
                   "bars");

    // The polyline, then the step line, each segment in the colour of its later element.
    EXPECT_EQ(draws[4].kind, "lines");
    EXPECT_EQ(draws[4].primitives, 4u);
    ExpectVertices(draws[4].vertices,
                   {{10, 40, 0xFFB00002},
                    {35, 30, 0xFFB00002},
                    {35, 30, 0xFFB00003},
                    {60, 50, 0xFFB00003},
                    {35, 45, 0xFFC00002},
                    {35, 35, 0xFFC00002},
                    {35, 35, 0xFFC00002},
                    {60, 35, 0xFFC00002}},
                   "lines and step lines");

    EXPECT_EQ(draws[5].kind, "lines");
    EXPECT_EQ(draws[5].primitives, 5u);
    ExpectVertices(draws[5].vertices,
                   {{60, 20, 0xFFD00001},
                    {60, 70, 0xFFD00001},
                    {10, 25, 0xFFD00002},
                    {110, 25, 0xFFD00002},
                    {110, 20, 0xFFD00003},
                    {110, 70, 0xFFD00003},
                    {10, 20, 0xFFD00004},
                    {110, 20, 0xFFD00004},
                    {0, 0, 0xFFD00005},
                    {0, 0, 0xFFD00005}},
                   "markers");
}

TEST_F(StatGraphTest, AppendKeepsTheNewestItemsClampedToTheRange)
{
    struct Case
    {
        const char* what;
        float min, max;
        u32 items;
        std::vector<float> appended;
        std::vector<float> kept;
    };
    const std::vector<Case> cases = {
        {"default count keeps the last", 0.f, 1.f, 1, {0.1f, 0.2f, 0.3f}, {0.3f}},
        {"window of three", 0.f, 1.f, 3, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.3f, 0.4f, 0.5f}},
        {"above and below the range", -1.f, 1.f, 4, {5.f, -5.f, 0.5f}, {1.f, -1.f, 0.5f}},
        {"no items kept", 0.f, 1.f, 0, {0.5f}, {}},
    };
    for (const Case& c : cases) {
        CStatGraph g;
        g.SetMinMax(c.min, c.max, c.items);
        for (float v : c.appended)
            g.AppendItem(v, 0xFF000000, 0);
        const CStatGraph::ElementsDeq& e = g.m_subGraphs[0].elements;
        ASSERT_EQ(e.size(), c.kept.size()) << c.what;
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_FLOAT_EQ(e[i].data, c.kept[i]) << c.what << " item " << i;
    }
}

TEST_F(StatGraphTest, SetMinMaxTrimsEverySubGraphAndBadIndicesChangeNothing)
{
    CStatGraph g;
    g.SetMinMax(0.f, 10.f, 5);
    g.AppendSubGraph(CStatGraph::styleBars);
    for (int i = 0; i < 5; ++i) {
        g.AppendItem(float(i), 0xFF000000, 0);
        g.AppendItem(float(i), 0xFF000000, 1);
    }
    g.AppendItem(1.f, 0xFF000000, 2); // no such sub-graph
    g.SetStyle(CStatGraph::styleBars, 7);
    g.SetMinMax(0.f, 10.f, 2);
    for (const CStatGraph::SSubGraph& s : g.m_subGraphs) {
        ASSERT_EQ(s.elements.size(), 2u);
        EXPECT_EQ(s.elements[0].data, 3.f);
        EXPECT_EQ(s.elements[1].data, 4.f);
    }
    EXPECT_EQ(g.m_subGraphs.size(), 2u);
    EXPECT_EQ(g.m_subGraphs[0].style, CStatGraph::styleLines);

    // Markers: out-of-range updates and removals do nothing; a removal keeps the others' order.
    g.AddMarker(CStatGraph::styleMarkerVertical, 1.f, 1);
    g.AddMarker(CStatGraph::styleMarkerVertical, 2.f, 2);
    g.AddMarker(CStatGraph::styleMarkerHorizontal, 3.f, 3);
    g.UpdateMarkerPos(5, 9.f);
    g.RemoveMarker(3);
    ASSERT_EQ(g.m_markers.size(), 3u);
    g.UpdateMarkerPos(1, 7.f);
    EXPECT_EQ(g.Marker(1).m_pos, 7.f);
    g.RemoveMarker(0);
    ASSERT_EQ(g.m_markers.size(), 2u);
    EXPECT_EQ(g.Marker(0).m_color, 2u);
    EXPECT_EQ(g.Marker(1).m_color, 3u);
    EXPECT_THROW(g.Marker(2), zkDebugFailure);
    g.ClearMarkers();
    EXPECT_TRUE(g.m_markers.empty());
}

TEST_F(StatGraphTest, APolylineOfOneItemDrawsNoLine)
{
    CStatGraph g;
    Arrange(g);
    g.AppendItem(0.5f, 0xFF000000, 0);
    const std::vector<Draw> draws = Render(g);
    ASSERT_EQ(draws.size(), 3u); // background, outline, grid
    EXPECT_EQ(draws[2].primitives, 7u);
}

TEST_F(StatGraphTest, NegativeBarsHangBelowTheMiddleLine)
{
    CStatGraph g;
    g.SetRect(0, 0, 40, 100, kRect, kBack);
    g.SetMinMax(-1.f, 1.f, 2);
    g.SetStyle(CStatGraph::styleBars, 0);
    g.AppendItem(-1.f, 0xFF000001, 0);
    g.AppendItem(1.f, 0xFF000002, 0);
    const std::vector<Draw> draws = Render(g);
    ASSERT_EQ(draws.size(), 4u);
    ExpectVertices(draws[3].vertices,
                   {{0, 100, 0xFF000001},
                    {0, 50, 0xFF000001},
                    {19, 100, 0xFF000001},
                    {19, 50, 0xFF000001},
                    {20, 50, 0xFF000002},
                    {20, 0, 0xFF000002},
                    {39, 50, 0xFF000002},
                    {39, 0, 0xFF000002}},
                   "bars");
}

TEST_F(StatGraphTest, GridLinesStopAtTheLimitInEachDirectionAndOnlyInsideTheRectangle)
{
    struct Case
    {
        const char* what;
        float min, max;
        int linesY;
        float stepY;
        std::vector<float> ys; // horizontal grid lines, in drawing order (down, then up)
    };
    // Rectangle (0, 0)-(100, 100); one vertical grid line at step 0.
    const std::vector<Case> cases = {
        // Zero line at 50, 10 pixels a step: 5 fit each way, 2 allowed each way.
        {"both capped", -1.f, 1.f, 2, 0.2f, {60, 70, 40, 30}},
        // Zero line at the bottom: nothing fits below, up is capped at 3.
        {"zero line at the bottom", 0.f, 1.f, 3, 0.1f, {90, 80, 70}},
        // Zero line at 80: 2 fit below, 4 allowed; 8 fit above, capped at 4.
        {"down below the limit", -0.25f, 1.f, 4, 0.1f, {88, 96, 72, 64, 56, 48}},
        // Range 1..2: the zero line lies 100 pixels below the rectangle; no line below it, 3 above.
        {"zero line below the rectangle", 1.f, 2.f, 3, 0.5f, {150, 100, 50}},
        {"zero step", -1.f, 1.f, 3, 0.f, {}},
        {"negative step", -1.f, 1.f, 3, -0.2f, {}},
    };
    for (const Case& c : cases) {
        CStatGraph g;
        g.SetRect(0, 0, 100, 100, kRect, kBack);
        g.SetMinMax(c.min, c.max, 4);
        g.SetGrid(0, 0.f, c.linesY, c.stepY, kGrid, kBase);
        const std::vector<Draw> draws = Render(g);
        ASSERT_EQ(draws.size(), 3u) << c.what;
        const std::vector<V>& v = draws[2].vertices;
        ASSERT_EQ(draws[2].primitives, 1 + c.ys.size()) << c.what;
        ASSERT_EQ(v.size(), 2 + 2 * c.ys.size()) << c.what;
        for (size_t i = 0; i < c.ys.size(); ++i) {
            EXPECT_FLOAT_EQ(v[2 + 2 * i].y, c.ys[i]) << c.what << " line " << i;
            EXPECT_FLOAT_EQ(v[3 + 2 * i].y, c.ys[i]) << c.what << " line " << i;
            EXPECT_EQ(v[2 + 2 * i].color, kGrid) << c.what;
        }
    }
}

TEST_F(StatGraphTest, AZeroAcrossStepGivesNoVerticalGridLines)
{
    CStatGraph g;
    Arrange(g);
    g.SetGrid(3, 0.f, 0, 0.4f, kGrid, kBase);
    const std::vector<Draw> draws = Render(g);
    ASSERT_EQ(draws.size(), 3u);
    ExpectVertices(draws[2].vertices, {{10, 45, kBase}, {110, 45, kBase}}, "zero line only");
}

TEST_F(StatGraphTest, WhatCannotBePlacedIsNotDrawn)
{
    // No items kept: no item width, so neither sub-graphs nor vertical markers; values still have a place.
    {
        CStatGraph g;
        Arrange(g);
        g.SetStyle(CStatGraph::styleBars, 0);
        g.AppendItem(0.5f, 0xFF000001, 0);
        g.SetMinMax(-1.f, 1.f, 0);
        g.AddMarker(CStatGraph::styleMarkerVertical, 1.f, 0xFF000002);
        g.AddMarker(CStatGraph::styleMarkerHorizontal, 0.f, 0xFF000003);
        const std::vector<Draw> draws = Render(g);
        ASSERT_EQ(draws.size(), 4u);
        ExpectVertices(draws[2].vertices, kGridLines, "grid");
        ExpectVertices(draws[3].vertices, {{10, 45, 0xFF000003}, {110, 45, 0xFF000003}}, "horizontal marker only");
    }
    // An empty range, or one so narrow that its scale overflows: no zero line, grid, sub-graph or horizontal
    // marker; vertical markers stay.
    for (const Fvector2 range : {Fvector2{2.f, 2.f}, Fvector2{0.f, 1e-38f}}) {
        CStatGraph g;
        Arrange(g);
        g.AppendSubGraph(CStatGraph::styleBars);
        g.AppendItem(0.5f, 0xFF000001, 0);
        g.AppendItem(0.6f, 0xFF000001, 0);
        g.AppendItem(0.5f, 0xFF000001, 1);
        g.SetMinMax(range.x, range.y, 4);
        g.AddMarker(CStatGraph::styleMarkerVertical, 1.f, 0xFF000002);
        g.AddMarker(CStatGraph::styleMarkerHorizontal, 2.f, 0xFF000003);
        const std::vector<Draw> draws = Render(g);
        ASSERT_EQ(draws.size(), 3u);
        ExpectVertices(draws[0].vertices, kBackground, "background");
        ExpectVertices(draws[1].vertices, kOutline, "outline");
        ExpectVertices(draws[2].vertices, {{35, 20, 0xFF000002}, {35, 70, 0xFF000002}}, "vertical marker only");
    }
    // Both: only the background and the outline.
    {
        CStatGraph g;
        Arrange(g);
        g.SetMinMax(0.f, 0.f, 0);
        g.AddMarker(CStatGraph::styleMarkerVertical, 1.f, 0xFF000002);
        g.AddMarker(CStatGraph::styleMarkerHorizontal, 0.f, 0xFF000003);
        const std::vector<Draw> draws = Render(g);
        ASSERT_EQ(draws.size(), 2u);
    }
}

TEST_F(StatGraphTest, MoreBarsThanTheQuadBufferHoldsAreDrawnInBatches)
{
    CStatGraph g;
    g.SetRect(0, 0, 5000, 100, kRect, kBack);
    g.SetMinMax(0.f, 1.f, 5000);
    g.SetStyle(CStatGraph::styleBars, 0);
    for (int i = 0; i < 5000; ++i)
        g.AppendItem(1.f, 0xFF000000 | u32(i), 0);
    const std::vector<Draw> draws = Render(g);
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[3].primitives, 2u * 4096u);
    EXPECT_EQ(draws[4].primitives, 2u * 904u);
    EXPECT_TRUE(draws[3].quadIndices && draws[4].quadIndices);
    ASSERT_EQ(draws[4].vertices.size(), 4u * 904u);
    // The second batch starts with the bar of item 4096.
    EXPECT_FLOAT_EQ(draws[4].vertices[0].x, 4096.f);
    EXPECT_EQ(draws[4].vertices[0].color, 0xFF000000u | 4096u);
    EXPECT_EQ(draws[3].vertices[0].color, 0xFF000000u);
}

TEST_F(StatGraphTest, NothingIsDrawnWithoutAStreamOrGeometries)
{
    CStatGraph g;
    Arrange(g);
    g.AppendItem(0.5f, 0xFF000001, 0);
    g.AddMarker(CStatGraph::styleMarkerVertical, 1.f, 0xFF000002);

    // A vertex stream whose buffer is gone refuses its locks: nothing is written or drawn.
    IDirect3DVertexBuffer9* buffer = RCache.vertex_stream.pVB;
    RCache.vertex_stream.pVB = nullptr;
    EXPECT_TRUE(Render(g).empty());
    RCache.vertex_stream.pVB = buffer;

    // After the device objects went, until they are made again.
    g.OnDeviceDestroy();
    EXPECT_TRUE(Render(g).empty());
    g.OnDeviceCreate();
    EXPECT_EQ(g.m_geomTri->vb, RCache.vertex_stream.Buffer());
    EXPECT_EQ(Render(g).size(), 4u);
}
