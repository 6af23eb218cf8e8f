// The statistics graph.
//
// The grid's horizontal lines stop at `m_grid.y` in each direction from the
// zero line, and a direction without room (the zero line at or beyond that
// edge, or a step that does not point into it) has none, so the vertices
// counted for the grid are exactly those written.
// More bars than the quad index buffer holds are drawn in several batches.
#include "kernel/StatGraph.h"

#include <algorithm>
#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "render/R_Backend.h"

namespace {

// Draws the plot afresh on every OnRender from the stored values and markers. The value and marker
// passes reserve an upper bound of vertices in the shared stream, let a writer advance the cursor,
// unlock what was really written and draw it from the base that the lock returned. Layout turns
// item positions and values into pixels and is rebuilt from the current settings wherever it is
// needed, so the setters have nothing to refresh. Nothing is drawn until OnDeviceCreate has made
// the geometries.
constexpr u32 kStride = sizeof(FVF::TL0uv);
constexpr u32 kQuadsPerDraw = 4096; // the quad index buffer's size

// Where the graph's coordinates come from; what cannot be placed is flagged.
struct Layout
{
    float w = 0.f;       // item width
    float s = 0.f;       // pixels per unit of value
    float y0 = 0.f;      // the zero line
    bool items = false;  // an item width exists (items are kept)
    bool values = false; // the range is not empty: values have a place

    // Screen y grows downwards, so larger values get smaller coordinates. In a rectangle from 0 to
    // 200 with the range -1 to 1, s is 100, y0 is 200 - 100 = 100, and the value 0.5 lands at 50.
    explicit Layout(const CStatGraph& g)
    {
        const int W = g.m_rb.x - g.m_lt.x;
        const int H = g.m_rb.y - g.m_lt.y;
        items = g.m_maxItems != 0;
        if (items) w = float(W) / float(g.m_maxItems);
        if (g.m_rangeMax != g.m_rangeMin) {
            s = float(H) / (g.m_rangeMax - g.m_rangeMin);
            // A range so narrow that the division overflows to infinity counts as empty too.
            values = std::isfinite(s);
        }
        if (values)
            y0 = float(g.m_rb.y) + g.m_rangeMin * s;
        else
            s = 0.f;
    }
    float x(const CStatGraph& g, float k) const { return float(g.m_lt.x) + k * w; }
    float y(float v) const { return y0 - v * s; }
};

inline void Put(FVF::TL0uv*& v, float x, float y, u32 color)
{
    v->set(x, y, color);
    ++v;
}

// Grid lines of one direction: the whole number of steps that fit, none when the step is zero, at most the limit.
int LinesThatFit(float room, float step, int limit)
{
    if (step == 0.f || limit <= 0) return 0;
    const float fit = room / step;
    if (!(fit > 0.f)) return 0; // negative room or step, or not a number
    // Comparing before the cast keeps a huge quotient from overflowing int. Room 100, step 30 and
    // limit 5 give 3.33, so 3 lines; step 10 would give the limit, 5.
    return fit >= float(limit) ? limit : int(fit);
}

} // namespace

CStatGraph::CStatGraph()
    : m_rangeMin(0.f), m_rangeMax(1.f), m_maxItems(1), m_lt{0, 0}, m_rb{200, 200}, m_grid{1, 1}, m_gridStep{1.f, 1.f},
      m_gridColor(0xff000000), m_baseColor(0xff000000), m_rectColor(0xff000000), m_backColor(0xff000000)
{
    Device.seq_render.Add(this, REG_PRIORITY_LOW, 0);
    OnDeviceCreate();
    // Sub-graph 0 exists from the start, so values can be appended to it at once.
    AppendSubGraph(styleLines);
}

CStatGraph::~CStatGraph()
{
    // Leaves the render list first, so that no render call reaches the object once its members are
    // gone.
    Device.seq_render.Remove(this);
    OnDeviceDestroy();
    m_markers.clear();
    m_subGraphs.clear();
}

void CStatGraph::OnDeviceCreate()
{
    // Without a resource manager there is nothing to draw with yet; a later device creation makes them.
    if (!Device.m_resources) return;
    m_geomTri.create(FVF::F_TL0uv, RCache.vertex_stream.Buffer(), RCache.QuadIB);
    m_geomLine.create(FVF::F_TL0uv, RCache.vertex_stream.Buffer(), RCache.index_stream.Buffer());
}

void CStatGraph::OnDeviceDestroy()
{
    m_geomTri.destroy();
    m_geomLine.destroy();
}

void CStatGraph::SetStyle(EStyle style, u32 subGraph)
{
    if (subGraph >= m_subGraphs.size()) return;
    m_subGraphs[subGraph].style = style;
}

void CStatGraph::SetRect(int x, int y, int width, int height, u32 rectColor, u32 backColor)
{
    m_lt = {x, y};
    m_rb = {x + width, y + height};
    m_rectColor = rectColor;
    m_backColor = backColor;
}

void CStatGraph::SetGrid(int linesX, float stepX, int linesY, float stepY, u32 gridColor, u32 baseColor)
{
    m_grid = {linesX, linesY};
    m_gridStep = {stepX, stepY};
    m_gridColor = gridColor;
    m_baseColor = baseColor;
}

void CStatGraph::SetMinMax(float min, float max, u32 itemCount)
{
    m_rangeMin = min;
    m_rangeMax = max;
    m_maxItems = itemCount;
    // Shrinking takes effect at once: going from 100 values to 60 drops the 40 oldest, and a count
    // of 0 empties every sub-graph.
    for (SSubGraph& g : m_subGraphs)
        while (g.elements.size() > m_maxItems)
            g.elements.pop_front();
}

void CStatGraph::AppendItem(float value, u32 color, u32 subGraph)
{
    if (subGraph >= m_subGraphs.size()) return;
    if (value < m_rangeMin) value = m_rangeMin;
    if (value > m_rangeMax) value = m_rangeMax;
    ElementsDeq& elements = m_subGraphs[subGraph].elements;
    // The value goes in before the trim, so a full window of 3 briefly holds 4 and then loses its
    // oldest. With a count of 0 the new value itself is dropped.
    elements.push_back({color, value});
    while (elements.size() > m_maxItems)
        elements.pop_front();
}

u32 CStatGraph::AppendSubGraph(EStyle style)
{
    m_subGraphs.push_back({style, {}});
    return u32(m_subGraphs.size() - 1);
}

u32 CStatGraph::AddMarker(EStyle style, float position, u32 color)
{
    m_markers.push_back({style, position, color});
    return u32(m_markers.size() - 1);
}

CStatGraph::SMarker& CStatGraph::Marker(u32 index)
{
    R_ASSERT(index < m_markers.size());
    if (index < m_markers.size()) return m_markers[index];
    static SMarker none = {styleMarkerVertical, 0.f, 0}; // what an ignored assertion gets
    // Reset on each call, so that what one caller wrote into it does not reach the next.
    none = {styleMarkerVertical, 0.f, 0};
    return none;
}

void CStatGraph::UpdateMarkerPos(u32 index, float position)
{
    if (index < m_markers.size()) m_markers[index].m_pos = position;
}

void CStatGraph::RemoveMarker(u32 index)
{
    // Later markers move down by one, so indices kept for them no longer fit: after removing 1,
    // the former 2 is found at 1.
    if (index < m_markers.size()) m_markers.erase(m_markers.begin() + index);
}

void CStatGraph::ClearMarkers()
{
    m_markers.clear();
}

void CStatGraph::OnRender()
{
    RCache.OnFrameEnd();
    RenderBack();
    if (!m_geomTri || !m_geomLine) return;

    // Upper bounds: a polyline of 10 values reserves 20 vertices but writes 18, since 10 points
    // make 9 segments. The writers do not check the room, so a style that writes more must raise
    // its count here.
    u32 triangleVertices = 0, lineVertices = 0;
    for (const SSubGraph& g : m_subGraphs) {
        const u32 n = u32(g.elements.size());
        switch (g.style) {
        case styleBars:
            triangleVertices += 4 * n;
            break;
        case styleLines:
            lineVertices += 2 * n;
            break;
        case styleBarLines:
            lineVertices += 4 * n;
            break;
        default:
            break;
        }
    }

    const Layout layout(*this);
    // The three value writers return without writing under the opposite condition, so this avoids
    // a lock for nothing.
    const bool placeable = layout.items && layout.values;
    if (triangleVertices && placeable) {
        u32 base = 0;
        FVF::TL0uv* start = static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(triangleVertices, kStride, base));
        if (start) {
            FVF::TL0uv* cursor = start;
            for (SSubGraph& g : m_subGraphs)
                if (g.style == styleBars) RenderBars(&cursor, &g.elements);
            const u32 written = u32(cursor - start);
            RCache.vertex_stream.Unlock(written, kStride);
            const u32 quads = written / 4;
            RCache.set_Geometry(m_geomTri);
            // Each batch starts again at index 0 and moves the base vertex instead: 5000 bars draw
            // as 4096 and then 904, the second batch from base + 16384.
            for (u32 done = 0; done < quads; done += kQuadsPerDraw) {
                const u32 n = std::min(quads - done, kQuadsPerDraw);
                RCache.Render(D3DPT_TRIANGLELIST, base + 4 * done, 0, 4 * n, 0, 2 * n);
            }
        }
    }

    if (lineVertices && placeable) {
        u32 base = 0;
        FVF::TL0uv* start = static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(lineVertices, kStride, base));
        if (start) {
            FVF::TL0uv* cursor = start;
            for (SSubGraph& g : m_subGraphs) {
                if (g.style == styleLines)
                    RenderLines(&cursor, &g.elements);
                else if (g.style == styleBarLines)
                    RenderBarLines(&cursor, &g.elements);
            }
            const u32 written = u32(cursor - start);
            RCache.vertex_stream.Unlock(written, kStride);
            // A lone value reserves vertices but writes none; the lock must still be closed, and
            // only the draw is left out.
            if (written >= 2) {
                RCache.set_Geometry(m_geomLine);
                RCache.Render(D3DPT_LINELIST, base, written / 2);
            }
        }
    }

    // Kept outside the placeable test, because a vertical marker needs only an item width and a
    // horizontal one only a range.
    if (!m_markers.empty()) {
        u32 base = 0;
        FVF::TL0uv* start =
            static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(2 * u32(m_markers.size()), kStride, base));
        if (start) {
            FVF::TL0uv* cursor = start;
            RenderMarkers(&cursor, &m_markers);
            const u32 written = u32(cursor - start);
            RCache.vertex_stream.Unlock(written, kStride);
            if (written >= 2) {
                RCache.set_Geometry(m_geomLine);
                RCache.Render(D3DPT_LINELIST, base, written / 2);
            }
        }
    }
}

void CStatGraph::RenderBack()
{
    if (!m_geomTri || !m_geomLine) return;
    const float l = float(m_lt.x), t = float(m_lt.y), r = float(m_rb.x), b = float(m_rb.y);
    u32 base = 0;

    // Background.
    if (FVF::TL0uv* v = static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(4, kStride, base))) {
        // Bottom left, top left, bottom right, top right: the bars use the same corner order, as
        // both go through the same quad indices.
        Put(v, l, b, m_backColor);
        Put(v, l, t, m_backColor);
        Put(v, r, b, m_backColor);
        Put(v, r, t, m_backColor);
        RCache.vertex_stream.Unlock(4, kStride);
        RCache.set_Geometry(m_geomTri);
        RCache.Render(D3DPT_TRIANGLELIST, base, 0, 4, 0, 2);
    }

    // Outline.
    if (FVF::TL0uv* v = static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(5, kStride, base))) {
        Put(v, l, t, m_rectColor);
        Put(v, r - 1.f, t, m_rectColor);
        Put(v, r - 1.f, b, m_rectColor);
        Put(v, l, b, m_rectColor);
        Put(v, l, t, m_rectColor);
        RCache.vertex_stream.Unlock(5, kStride);
        RCache.set_Geometry(m_geomLine);
        RCache.Render(D3DPT_LINESTRIP, base, 4);
    }

    // Grid: the zero line, then the vertical lines, then the horizontal ones below and above the zero line.
    const Layout layout(*this);
    if (!layout.values) return;
    const float stepX = m_gridStep.x * layout.s;
    const float stepY = m_gridStep.y * layout.s;
    const int across = (stepX == 0.f) ? 0 : std::max(m_grid.x, 0);
    const int up = LinesThatFit(layout.y0 - t, stepY, m_grid.y);
    const int down = LinesThatFit(b - layout.y0, stepY, m_grid.y);
    // Must match the loops below exactly, since the whole count is unlocked and drawn. With the
    // constructor's settings the scale is 200 and the zero line is at 200: one line fits above,
    // none below, and with one vertical line and the zero line that makes 6 vertices.
    const u32 count = 2 * u32(up + down + across) + 2;
    if (FVF::TL0uv* start = static_cast<FVF::TL0uv*>(RCache.vertex_stream.Lock(count, kStride, base))) {
        FVF::TL0uv* v = start;
        const float y0 = std::trunc(layout.y0);
        Put(v, l, y0, m_baseColor);
        Put(v, r, y0, m_baseColor);
        for (int i = 1; i <= across; ++i) {
            const float x = std::trunc(l + float(i) * stepX);
            Put(v, x, t, m_gridColor);
            Put(v, x, b, m_gridColor);
        }
        for (int i = 1; i <= down; ++i) {
            // Measured from the unrounded zero line and only then cut to a whole pixel, so
            // rounding errors do not add up from line to line.
            const float y = std::trunc(layout.y0 + float(i) * stepY);
            Put(v, l, y, m_gridColor);
            Put(v, r, y, m_gridColor);
        }
        for (int i = 1; i <= up; ++i) {
            const float y = std::trunc(layout.y0 - float(i) * stepY);
            Put(v, l, y, m_gridColor);
            Put(v, r, y, m_gridColor);
        }
        RCache.vertex_stream.Unlock(count, kStride);
        RCache.set_Geometry(m_geomLine);
        RCache.Render(D3DPT_LINELIST, base, count / 2);
    }
}

void CStatGraph::RenderBars(FVF::TL0uv** cursor, ElementsDeq* elements)
{
    const Layout layout(*this);
    if (!cursor || !*cursor || !elements || !layout.items || !layout.values) return;
    FVF::TL0uv*& v = *cursor;
    const float y0 = layout.y0;
    // Leaves a one-pixel gap where there is room: 200 pixels for 50 items give 4 each, 3 of them
    // coloured. At one pixel or less the bars touch.
    const float width = layout.w > 1.f ? layout.w - 1.f : layout.w;
    u32 k = 0;
    for (const SElement& e : *elements) {
        const float left = layout.x(*this, float(k++));
        const float right = left + width;
        const float y = layout.y(e.data);
        // The ends swap so that the lower edge on the screen still comes first; otherwise these
        // quads would wind the other way and could be culled.
        if (y > y0) { // a negative value hangs below the zero line
            Put(v, left, y, e.color);
            Put(v, left, y0, e.color);
            Put(v, right, y, e.color);
            Put(v, right, y0, e.color);
        } else {
            Put(v, left, y0, e.color);
            Put(v, left, y, e.color);
            Put(v, right, y0, e.color);
            Put(v, right, y, e.color);
        }
    }
}

void CStatGraph::RenderLines(FVF::TL0uv** cursor, ElementsDeq* elements)
{
    const Layout layout(*this);
    if (!cursor || !*cursor || !elements || elements->size() < 2 || !layout.items || !layout.values) return;
    FVF::TL0uv*& v = *cursor;
    for (size_t k = 1; k < elements->size(); ++k) {
        const SElement& a = (*elements)[k - 1];
        const SElement& e = (*elements)[k];
        // Both ends take the newer value's colour, so a segment is not a blend of two. With 4
        // items over 200 pixels the points lie 0, 50, 100 and 150 from the left edge.
        Put(v, layout.x(*this, float(k - 1)), layout.y(a.data), e.color);
        Put(v, layout.x(*this, float(k)), layout.y(e.data), e.color);
    }
}

void CStatGraph::RenderBarLines(FVF::TL0uv** cursor, ElementsDeq* elements)
{
    const Layout layout(*this);
    if (!cursor || !*cursor || !elements || elements->size() < 2 || !layout.items || !layout.values) return;
    FVF::TL0uv*& v = *cursor;
    for (size_t k = 1; k < elements->size(); ++k) {
        const SElement& a = (*elements)[k - 1];
        const SElement& e = (*elements)[k];
        const float x = layout.x(*this, float(k));
        const float y = layout.y(e.data);
        // First the jump at the newer item's position, then the run across its width: at 50 pixels
        // per item, item 1 gives a vertical at 50 and a horizontal from 50 to 100. The oldest
        // value only starts the first jump and has no run of its own.
        Put(v, x, layout.y(a.data), e.color);
        Put(v, x, y, e.color);
        // A line list shares no vertices, so the corner is written again to start the second
        // segment.
        Put(v, x, y, e.color);
        Put(v, x + layout.w, y, e.color);
    }
}

void CStatGraph::RenderMarkers(FVF::TL0uv** cursor, MarkersDeq* markers)
{
    if (!cursor || !*cursor || !markers) return;
    const Layout layout(*this);
    FVF::TL0uv*& v = *cursor;
    const float l = float(m_lt.x), t = float(m_lt.y), r = float(m_rb.x), b = float(m_rb.y);
    for (const SMarker& m : *markers) {
        switch (m.m_style) {
        case styleMarkerVertical: {
            if (!layout.items) break; // no item positions
            // Held at the edge rather than dropped: at 50 pixels per item in a rectangle from 0 to
            // 200, position 9 would be 450 and is drawn at 200.
            const float x = std::max(l, std::min(layout.x(*this, m.m_pos), r));
            Put(v, x, t, m.m_color);
            Put(v, x, b, m.m_color);
            break;
        }
        case styleMarkerHorizontal: {
            if (!layout.values) break; // no value positions
            // Marker values are not clamped when they are added, so it is done here, on the pixel
            // position.
            const float y = std::max(t, std::min(layout.y(m.m_pos), b));
            Put(v, l, y, m.m_color);
            Put(v, r, y, m.m_color);
            break;
        }
        default:
            // A style that is not a marker style gives a line of no length, which keeps the
            // vertices in pairs.
            Put(v, 0.f, 0.f, m.m_color);
            Put(v, 0.f, 0.f, m.m_color);
            break;
        }
    }
}
