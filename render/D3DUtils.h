// Debug drawing: markers, lines, labels, unit shapes, boxes, spheres, cones,
// cylinders, planes and raw primitives, in world or in screen space.
//
// CDUInterface is the drawing interface; CDrawUtilities (one instance, DUImpl)
// implements it. While a device exists the object owns ten static unit shapes
// in managed buffers of their own, three geometries over the dynamic vertex
// and index streams (one per vertex format) and a statistics font, and sits in
// the device's render registry, where it draws the text its operations queued.
// Everything else is streamed: each operation locks the vertices it needs in
// the dynamic vertex stream, writes them and draws through the render-state
// cache with whatever the caller has bound, unless it binds one of the
// device's two debug shaders itself. A stream that refuses a lock (no buffer,
// device error) makes the operation draw nothing.
// Primary thread only.
#pragma once
#include "core/FastDelegate.h"
#include "core/zkMath.h"
#include "kernel/pure.h"
#include "render/FVF.h"
#include "render/Shader.h"

class CGameFont;

// The drawing interface, in its binding operation order. Colours are ARGB
// words; fill and edges choose the solid and the wire form of a drawing.
class CDUInterface
{
public:
    // Three lines through p, each of length 2 x size; with diagonal also turned by 45 degrees.
    virtual void DrawCrossMark(const Fvector3& p, float size, u32 color, BOOL diagonal = FALSE) = 0;
    // Three lines through p from p minus to p plus the extents per axis; with diagonal also turned.
    virtual void DrawCrossMarkEx(const Fvector3& p, float nx, float ny, float nz, float px, float py, float pz,
                                 u32 color, BOOL diagonal = FALSE) = 0;
    // A vertical pole from p with a flag at its top turned by the heading (radians).
    virtual void DrawFlagPole(const Fvector3& p, float heading, float height, float size, float flag_size, u32 color,
                              BOOL outline) = 0;
    // An octahedron: faces darkened to three quarters, then its edges.
    virtual void DrawOctahedron(const Fvector3& p, float radius, u32 color) = 0;
    // Three great circles around p.
    virtual void DrawWireSphere(const Fvector3& p, float radius, u32 color) = 0;
    // The lines of a cone of light from p along the direction.
    virtual void DrawSpotCone(const Fvector3& p, const Fvector3& direction, float range, float angle, u32 color) = 0;
    // Three rays along the direction around p and a wire sphere with its cross.
    virtual void DrawSunLight(const Fvector3& p, const Fvector3& direction, float radius, float range, u32 color) = 0;
    // With the world transform set to identity, a diagonal cross mark of the radius.
    virtual void DrawPointLightMark(const Fvector3& p, float radius, u32 color) = 0;
    // A cross mark with its diagonal lines.
    virtual void DrawCrossMarkDiagonal(const Fvector3& p, float size, u32 color) = 0;
    // Three closed circles around p; with cross also a cross mark of the radius.
    virtual void DrawWireSphereEx(const Fvector3& p, float radius, u32 color, BOOL cross) = 0;
    // A square outline around p's screen position and the label (literal text) under it.
    virtual void DrawScreenPoint(const Fvector3& p, int size, u32 color, LPCSTR label, u32 label_color) = 0;
    // A screen point with its label and a tiny cross mark.
    virtual void DrawLabelledPoint(const Fvector3& p, u32 color, LPCSTR label) = 0;
    // A labelled segment with tiny cross marks at both ends.
    virtual void DrawLabelledSegment(const Fvector3& p0, const Fvector3& p1, u32 color, LPCSTR label) = 0;
    // A labelled triangle outline with tiny cross marks at its corners.
    virtual void DrawLabelledTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 color,
                                      LPCSTR label) = 0;
    // A filled triangle and/or its closed outline.
    virtual void DrawTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 fill_color,
                              u32 edge_color, BOOL fill, BOOL edges) = 0;
    // The segment between two points.
    virtual void DrawSegmentPair(const Fvector3 points[2], u32 color) = 0;
    // One line.
    virtual void DrawSegment(const Fvector3& p0, const Fvector3& p1, u32 color) = 0;
    // A line from p1 to p0 with an arrow head of the size at p1.
    virtual void DrawArrowLink(const Fvector3& p0, const Fvector3& p1, float size, u32 color) = 0;
    // The segment from p along the direction times the length.
    virtual void DrawRay(const Fvector3& p, const Fvector3& direction, float length, u32 color) = 0;
    // The normal of a triangle given as three points.
    virtual void DrawTriangleNormal(const Fvector3 points[3], float length, u32 color) = 0;
    // A line of the length from the triangle's centroid along its unit normal.
    virtual void DrawTriangleNormalEx(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, float length,
                                      u32 color) = 0;
    // Selection brackets around a box.
    virtual void DrawSelectionBoxOf(const Fbox& box, const u32* color) = 0;
    // Selection brackets at the corners of a box of that centre and size (null colour: 0x00FFFFFF).
    virtual void DrawSelectionBox(const Fvector3& centre, const Fvector3& size, const u32* color) = 0;
    // The unit sphere in the current world transform.
    virtual void DrawUnitSphere(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) = 0;
    // The unit sphere cap in the current world transform.
    virtual void DrawUnitSphereCap(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) = 0;
    // The unit cone in the current world transform.
    virtual void DrawUnitCone(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) = 0;
    // The unit cylinder in the current world transform.
    virtual void DrawUnitCylinder(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) = 0;
    // The unit box in the current world transform.
    virtual void DrawUnitBox(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) = 0;
    // A streamed box at offset +- half size: edges first, then faces; binds no shader.
    virtual void DrawBoxAt(const Fvector3& offset, const Fvector3& half_size, BOOL fill, BOOL edges, u32 fill_color,
                           u32 edge_color) = 0;
    // The unit box scaled by twice the half sizes in the parent's frame at the centre.
    virtual void DrawBoxInFrame(const Fmatrix& parent, const Fvector3& centre, const Fvector3& half_size,
                                u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) = 0;
    // The unit box spanning two points.
    virtual void DrawBoxBetween(const Fvector3& p0, const Fvector3& p1, u32 fill_color, u32 edge_color, BOOL fill,
                                BOOL edges) = 0;
    // An oriented box in the parent's frame, filled and outlined.
    virtual void DrawOrientedBox(const Fmatrix& parent, const Fobb& box, u32 fill_color, u32 edge_color) = 0;
    // A sphere in the parent's frame.
    virtual void DrawSphereOf(const Fmatrix& parent, const Fsphere& sphere, u32 fill_color, u32 edge_color, BOOL fill,
                              BOOL edges) = 0;
    // The unit sphere scaled by the radius in the parent's frame at the centre.
    virtual void DrawSphereAt(const Fmatrix& parent, const Fvector3& centre, float radius, u32 fill_color,
                              u32 edge_color, BOOL fill, BOOL edges) = 0;
    // The unit cylinder turned to the direction, scaled by radius and height, at the centre.
    virtual void DrawCylinderAt(const Fmatrix& parent, const Fvector3& centre, const Fvector3& direction, float height,
                                float radius, u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) = 0;
    // The unit cone turned to the direction, scaled by radius and height, from the apex.
    virtual void DrawConeAt(const Fmatrix& parent, const Fvector3& apex, const Fvector3& direction, float height,
                            float radius, u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) = 0;
    // A rectangle in the plane through the centre with that normal (nothing for a zero normal).
    virtual void DrawPlaneByNormal(const Fvector3& centre, const Fvector3& normal, const Fvector2& half_size,
                                   u32 fill_color, u32 edge_color, BOOL cull, BOOL fill, BOOL edges) = 0;
    // A rectangle around the centre oriented by three angles (radians).
    virtual void DrawPlaneByRotation(const Fvector3& centre, const Fvector2& half_size, const Fvector3& angles,
                                     u32 fill_color, u32 edge_color, BOOL cull, BOOL fill, BOOL edges) = 0;
    // The parallelogram spanned by two edges from the origin.
    virtual void DrawParallelogram(const Fvector3& origin, const Fvector3& edge_a, const Fvector3& edge_b,
                                   u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) = 0;
    // The static line batch as a line list (nothing when it is empty).
    virtual void DrawLineBatch() = 0;
    // A light-green cross mark with the wire shader.
    virtual void DrawPivotMark(const Fvector3& p, float size) = 0;
    // A small world-axis cross in the screen's lower left, labelled.
    virtual void DrawScreenAxes(const Fmatrix& transform) = 0;
    // The transform's three axes scaled by size on the screen, labelled.
    virtual void DrawObjectAxes(const Fmatrix& transform, float size, BOOL selected) = 0;
    // A translucent filled screen rectangle between two pixel corners.
    virtual void DrawScreenRect(const Ivector2& a, const Ivector2& b) = 0;
    // The text (literal) at p's screen position with a shadow, when p is in front of the camera.
    virtual void PrintText(const Fvector3& p, LPCSTR text, u32 color, u32 shadow_color) = 0;
    // A pole-and-flag marker at the origin of the world transform; the flag face with the shader when set.
    virtual void DrawEntityMarker(u32 color, ref_shader shader) = 0;
    // Positions in one colour; the first repeated at the end when closed.
    virtual void DrawPrimitiveColored(D3DPRIMITIVETYPE type, u32 count, const Fvector3* positions, u32 vertex_count,
                                      u32 color, BOOL cull, BOOL closed) = 0;
    // Screen vertices; the first repeated at the end when closed.
    virtual void DrawPrimitiveScreen(D3DPRIMITIVETYPE type, u32 count, const FVF::TL1uv* vertices, u32 vertex_count,
                                     BOOL cull, BOOL closed) = 0;
    // Textured vertices; the first repeated at the end when closed.
    virtual void DrawPrimitiveTextured(D3DPRIMITIVETYPE type, u32 count, const FVF::LIT* vertices, u32 vertex_count,
                                       BOOL cull, BOOL closed) = 0;

protected:
    ~CDUInterface() = default;
};

// A static shape in managed buffers of its own, drawn in one call.
struct SPrimitiveBuffer
{
    ref_geom geom; // format 0x42 over the shape's buffers, which it does not own
    u32 v_cnt = 0;
    u32 i_cnt = 0; // 0 without an index buffer
    D3DPRIMITIVETYPE prim_type = D3DPT_POINTLIST;
    u32 prim_count = 0;
    fastdelegate::FastDelegate1<SPrimitiveBuffer*> on_render; // draws the shape given; empty while none is built

    // Makes the buffers (white vertices at the positions, the indices when i_cnt is not 0) and the geometry.
    void CreateFromData(D3DPRIMITIVETYPE type, u32 count, const Fvector3* positions, u32 vertices, const u16* indices,
                        u32 indices_count);
    // Releases the buffers, then the geometry; clears the counts and the delegate.
    void Destroy();
    // Draws the shape with what is bound (nothing when none is built).
    void Render()
    {
        if (!on_render.empty()) on_render(this);
    }

private:
    // Indexed draw of the shape.
    void RenderDIP(SPrimitiveBuffer* shape);
    // Plain draw of the shape.
    void RenderDP(SPrimitiveBuffer* shape);
};

class CDrawUtilities : public CDUInterface, public pureRender
{
public:
    SPrimitiveBuffer m_SolidCone;
    SPrimitiveBuffer m_WireCone;
    SPrimitiveBuffer m_SolidSphere;
    SPrimitiveBuffer m_WireSphere;
    SPrimitiveBuffer m_SolidSpherePart;
    SPrimitiveBuffer m_WireSpherePart;
    SPrimitiveBuffer m_SolidCylinder;
    SPrimitiveBuffer m_WireCylinder;
    SPrimitiveBuffer m_SolidBox;
    SPrimitiveBuffer m_WireBox;
    CGameFont* font = nullptr; // "stat_font"
    ref_geom geom_L;           // 0x42 over the dynamic streams
    ref_geom geom_TL;          // 0x144 over the dynamic streams
    ref_geom geom_LIT;         // 0x142 over the dynamic streams

    CDrawUtilities() = default;
    CDrawUtilities(const CDrawUtilities&) = delete;
    CDrawUtilities& operator=(const CDrawUtilities&) = delete;
    ~CDrawUtilities() = default;

    // Joins the render registry, builds the shapes, the tables, the stream geometries and the font.
    void OnDeviceCreate();
    // Leaves the render registry, deletes the font, destroys the shapes, releases the geometries.
    void OnDeviceDestroy();
    // Draws and clears the text queued on the font.
    void OnRender() override;

    void DrawCrossMark(const Fvector3& p, float size, u32 color, BOOL diagonal = FALSE) override;
    void DrawCrossMarkEx(const Fvector3& p, float nx, float ny, float nz, float px, float py, float pz, u32 color,
                         BOOL diagonal = FALSE) override;
    void DrawFlagPole(const Fvector3& p, float heading, float height, float size, float flag_size, u32 color,
                      BOOL outline) override;
    void DrawOctahedron(const Fvector3& p, float radius, u32 color) override;
    void DrawWireSphere(const Fvector3& p, float radius, u32 color) override;
    void DrawSpotCone(const Fvector3& p, const Fvector3& direction, float range, float angle, u32 color) override;
    void DrawSunLight(const Fvector3& p, const Fvector3& direction, float radius, float range, u32 color) override;
    void DrawPointLightMark(const Fvector3& p, float radius, u32 color) override;
    void DrawCrossMarkDiagonal(const Fvector3& p, float size, u32 color) override;
    void DrawWireSphereEx(const Fvector3& p, float radius, u32 color, BOOL cross) override;
    void DrawScreenPoint(const Fvector3& p, int size, u32 color, LPCSTR label, u32 label_color) override;
    void DrawLabelledPoint(const Fvector3& p, u32 color, LPCSTR label) override;
    void DrawLabelledSegment(const Fvector3& p0, const Fvector3& p1, u32 color, LPCSTR label) override;
    void DrawLabelledTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 color,
                              LPCSTR label) override;
    void DrawTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 fill_color, u32 edge_color,
                      BOOL fill, BOOL edges) override;
    void DrawSegmentPair(const Fvector3 points[2], u32 color) override;
    void DrawSegment(const Fvector3& p0, const Fvector3& p1, u32 color) override;
    void DrawArrowLink(const Fvector3& p0, const Fvector3& p1, float size, u32 color) override;
    void DrawRay(const Fvector3& p, const Fvector3& direction, float length, u32 color) override;
    void DrawTriangleNormal(const Fvector3 points[3], float length, u32 color) override;
    void DrawTriangleNormalEx(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, float length,
                              u32 color) override;
    void DrawSelectionBoxOf(const Fbox& box, const u32* color) override;
    void DrawSelectionBox(const Fvector3& centre, const Fvector3& size, const u32* color) override;
    void DrawUnitSphere(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) override;
    void DrawUnitSphereCap(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) override;
    void DrawUnitCone(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) override;
    void DrawUnitCylinder(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) override;
    void DrawUnitBox(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color) override;
    void DrawBoxAt(const Fvector3& offset, const Fvector3& half_size, BOOL fill, BOOL edges, u32 fill_color,
                   u32 edge_color) override;
    void DrawBoxInFrame(const Fmatrix& parent, const Fvector3& centre, const Fvector3& half_size, u32 fill_color,
                        u32 edge_color, BOOL fill, BOOL edges) override;
    void DrawBoxBetween(const Fvector3& p0, const Fvector3& p1, u32 fill_color, u32 edge_color, BOOL fill,
                        BOOL edges) override;
    void DrawOrientedBox(const Fmatrix& parent, const Fobb& box, u32 fill_color, u32 edge_color) override;
    void DrawSphereOf(const Fmatrix& parent, const Fsphere& sphere, u32 fill_color, u32 edge_color, BOOL fill,
                      BOOL edges) override;
    void DrawSphereAt(const Fmatrix& parent, const Fvector3& centre, float radius, u32 fill_color, u32 edge_color,
                      BOOL fill, BOOL edges) override;
    void DrawCylinderAt(const Fmatrix& parent, const Fvector3& centre, const Fvector3& direction, float height,
                        float radius, u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) override;
    void DrawConeAt(const Fmatrix& parent, const Fvector3& apex, const Fvector3& direction, float height, float radius,
                    u32 fill_color, u32 edge_color, BOOL fill, BOOL edges) override;
    void DrawPlaneByNormal(const Fvector3& centre, const Fvector3& normal, const Fvector2& half_size, u32 fill_color,
                           u32 edge_color, BOOL cull, BOOL fill, BOOL edges) override;
    void DrawPlaneByRotation(const Fvector3& centre, const Fvector2& half_size, const Fvector3& angles, u32 fill_color,
                             u32 edge_color, BOOL cull, BOOL fill, BOOL edges) override;
    void DrawParallelogram(const Fvector3& origin, const Fvector3& edge_a, const Fvector3& edge_b, u32 fill_color,
                           u32 edge_color, BOOL fill, BOOL edges) override;
    void DrawLineBatch() override;
    void DrawPivotMark(const Fvector3& p, float size) override;
    void DrawScreenAxes(const Fmatrix& transform) override;
    void DrawObjectAxes(const Fmatrix& transform, float size, BOOL selected) override;
    void DrawScreenRect(const Ivector2& a, const Ivector2& b) override;
    void PrintText(const Fvector3& p, LPCSTR text, u32 color, u32 shadow_color) override;
    void DrawEntityMarker(u32 color, ref_shader shader) override;
    void DrawPrimitiveColored(D3DPRIMITIVETYPE type, u32 count, const Fvector3* positions, u32 vertex_count, u32 color,
                              BOOL cull, BOOL closed) override;
    void DrawPrimitiveScreen(D3DPRIMITIVETYPE type, u32 count, const FVF::TL1uv* vertices, u32 vertex_count, BOOL cull,
                             BOOL closed) override;
    void DrawPrimitiveTextured(D3DPRIMITIVETYPE type, u32 count, const FVF::LIT* vertices, u32 vertex_count, BOOL cull,
                               BOOL closed) override;

private:
    // The solid and the wire form of a unit shape with the debug shaders.
    void DrawShape(SPrimitiveBuffer& solid, SPrimitiveBuffer& wire, BOOL fill, BOOL edges, u32 fill_color,
                   u32 edge_color);
    // The rectangle centre +- a +- b as a fan and/or a closed strip.
    void DrawQuad(const Fvector3& centre, const Fvector3& a, const Fvector3& b, u32 fill_color, u32 edge_color,
                  BOOL cull, BOOL fill, BOOL edges);
    // Lines from an array of point pairs in one colour.
    void DrawLines(const Fvector3* points, u32 lines, u32 color);
};

// The one instance; reachable through the render registry while a device exists.
extern CDrawUtilities DUImpl;
