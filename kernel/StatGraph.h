// The statistics graph: an on-screen plot for diagnostics that the sibling
// modules create, feed a value per frame and let draw itself from the render
// registry.
//
// A rectangle with a background, an outline and a grid holds one or more
// sub-graphs, each a rolling window of the newest `m_maxItems` values drawn
// as bars, a polyline or a step line, and marker lines at an item position or
// at a value. Values are clamped to the graph's range when appended, so the
// drawing never leaves the rectangle vertically. Everything is written as
// screen-space coloured vertices into the dynamic vertex stream and drawn
// through the render-state cache: quads over the shared quad index buffer,
// lines as line lists. What cannot be placed is not drawn: with no item
// width (no items kept) nothing depends on item positions, with an empty
// range nothing depends on values, and a zero grid step gives no grid lines
// in its direction.
#pragma once
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "kernel/pure.h"
#include "render/FVF.h"
#include "render/Shader.h"

class CStatGraph : public pureRender
{
public:
    enum EStyle {
        styleBars = 0,             // bars from the zero line to each value
        styleLines = 1,            // a polyline through the values
        styleBarLines = 2,         // a step line
        styleMarkerVertical = 4,   // marker: a vertical line at an item position
        styleMarkerHorizontal = 5, // marker: a horizontal line at a value
    };

    struct SElement
    {
        u32 color;
        float data;
    };
    typedef zk_deque<SElement> ElementsDeq;

    struct SSubGraph
    {
        EStyle style;
        ElementsDeq elements; // oldest first
    };
    typedef zk_vector<SSubGraph> SubGraphVec;

    struct SMarker
    {
        EStyle m_style;
        float m_pos; // an item index for a vertical marker, a value for a horizontal one
        u32 m_color;
    };
    typedef zk_deque<SMarker> MarkersDeq;

    SubGraphVec m_subGraphs;
    float m_rangeMin, m_rangeMax;
    u32 m_maxItems; // values kept per sub-graph
    Ivector2 m_lt, m_rb;
    Ivector2 m_grid; // vertical grid lines (x); horizontal lines at most this many each way from the zero line (y)
    Fvector2 m_gridStep;
    u32 m_gridColor;
    u32 m_baseColor; // the zero line
    u32 m_rectColor; // the outline
    u32 m_backColor;
    ref_geom m_geomTri;  // over the vertex stream and the quad index buffer
    ref_geom m_geomLine; // over the vertex stream and the index stream
    MarkersDeq m_markers;

    // Registers for rendering, makes the geometries and one sub-graph of style styleLines.
    CStatGraph();
    CStatGraph(const CStatGraph&) = delete;
    CStatGraph& operator=(const CStatGraph&) = delete;
    // Unregisters and releases the geometries, markers and sub-graphs.
    ~CStatGraph();

    // Makes the two geometries over the cache's current buffers (also after a device reset).
    void OnDeviceCreate();
    // Releases the two geometries.
    void OnDeviceDestroy();

    // Sets the style of a sub-graph; nothing for an index out of range.
    void SetStyle(EStyle style, u32 subGraph);
    // Places the graph at (x, y) with that size, outline and background colours.
    void SetRect(int x, int y, int width, int height, u32 rectColor, u32 backColor);
    // Sets the grid: vertical lines and step, horizontal lines each way and step, grid and zero-line colours.
    void SetGrid(int linesX, float stepX, int linesY, float stepY, u32 gridColor, u32 baseColor);
    // Sets the value range and the values kept, dropping the oldest values beyond that count.
    void SetMinMax(float min, float max, u32 itemCount);
    // Appends a value, clamped to the range, dropping the oldest beyond the count; nothing for a bad index.
    void AppendItem(float value, u32 color, u32 subGraph);
    // Adds an empty sub-graph; returns its index.
    u32 AppendSubGraph(EStyle style);

    // Adds a marker; returns its index.
    u32 AddMarker(EStyle style, float position, u32 color);
    // The marker at that index (asserted to exist).
    SMarker& Marker(u32 index);
    // Moves a marker; nothing for an index out of range.
    void UpdateMarkerPos(u32 index, float position);
    // Removes a marker, the others keeping their order; nothing for an index out of range.
    void RemoveMarker(u32 index);
    // Removes every marker.
    void ClearMarkers();

    // Draws the graph: back, bars, lines and step lines, markers.
    void OnRender() override;
    // Draws the background, the outline and the grid.
    virtual void RenderBack();
    // Writes the four corners of each element's bar at the cursor.
    virtual void RenderBars(FVF::TL0uv** cursor, ElementsDeq* elements);
    // Writes a segment per pair of consecutive elements.
    virtual void RenderLines(FVF::TL0uv** cursor, ElementsDeq* elements);
    // Writes a vertical and a horizontal segment per pair of consecutive elements.
    virtual void RenderBarLines(FVF::TL0uv** cursor, ElementsDeq* elements);
    // Writes one line per marker.
    virtual void RenderMarkers(FVF::TL0uv** cursor, MarkersDeq* markers);
};
