// Inside the Direct3D 9 stand-in: the software rasterizer of pre-transformed
// draws made with no shaders, the way HUD text, the console and the loading
// screen draw. Platform rules: pixel (x, y) has its centre at the integer
// point (x, y) and is covered when that centre lies inside a triangle, on an
// edge only when it is a top or left edge (shared edges are drawn once);
// texel i of an n-texel row spans u * n in [i, i + 1). Both windings are drawn
// unless D3DRS_CULLMODE culls: D3DCULL_CW culls triangles clockwise on the
// screen (y down), D3DCULL_CCW (the default) counter-clockwise ones.
// Lines step along their major axis, one pixel per column (or row): from the
// pixel holding the start point to the one holding the end point, the end
// pixel only with D3DRS_LASTPIXEL (for a strip, at its end only); the minor
// coordinate is the line's at the pixel centre, rounded half up. This is the
// close equivalent of the platform's diamond-exit rule used here.
// Attributes are interpolated with perspective correction by the vertices'
// 1/w (affine when a 1/w is not positive): the diffuse colour (white without
// one) and coordinate set 0. Stage 0 only: COLOROP and ALPHAOP DISABLE,
// SELECTARG1, SELECTARG2, MODULATE, MODULATE2X, MODULATE4X, ADD, ADDSIGNED,
// SUBTRACT with the arguments DIFFUSE, CURRENT (the diffuse colour at stage
// 0), TEXTURE (opaque white with no texture bound) and TFACTOR, with the
// COMPLEMENT and ALPHAREPLICATE modifiers; the other stages are not applied.
// The texture is level 0 of a 2D texture in any format the DDS loader makes
// (and the other 16- and 32-bit colour formats), sampled point or linear
// (D3DSAMP_MAGFILTER when a texel covers at least a pixel, MINFILTER else;
// anisotropic counts as linear; linear weights go in steps of 1/256) with
// WRAP, MIRROR, CLAMP, BORDER or MIRRORONCE addressing. Then the alpha test,
// blending (the factors ZERO to INVBLENDFACTOR, all five operations,
// separate alpha blending), the colour write mask, the scissor rectangle and
// the viewport. Colours are floats from 0 to 1 per channel, written rounded
// to the nearest step. Depth and stencil are neither tested nor written, z
// is ignored; fog, specular, dithering and flat shading are not modelled. A
// draw beyond this is left to the recording alone: Rasterize returns false
// and writes nothing.
#pragma once
#include "platform/d3d9/d3d9_objects.h"

namespace zkd3d {

// Where a vertex format keeps what the rasterizer reads.
struct SVertexLayout
{
    UINT size = 0;            // bytes the stream-0 elements span (0: no format)
    bool transformed = false; // the position is pre-transformed (XYZRHW / POSITIONT, four floats)
    bool model = false;       // the position is three untransformed floats (XYZ / POSITION) for the transforms
    bool readable = false;    // position, colour and coordinates lie in stream 0 in types read here
    UINT position = 0;        // offset of x, y, z, 1/w
    int diffuse = -1;         // offset of the D3DCOLOR, -1 when absent
    int texcoord = -1;        // offset of coordinate set 0, -1 when absent
    UINT texComponents = 0;   // its floats (1 to 4)
};

// The layout of an FVF code.
SVertexLayout LayoutOfFVF(DWORD fvf);
// The layout of a declaration's elements (up to the end marker or count).
SVertexLayout LayoutOfElements(const D3DVERTEXELEMENT9* elements, UINT count);

// The device state a draw rasterizes with.
struct SRasterState
{
    CSurface* target = nullptr;     // render target 0
    RECT clip = {};                 // viewport, scissor and target bounds together
    const DWORD* rs = nullptr;      // render states, by number
    const DWORD* stage = nullptr;   // texture stage 0 states
    const DWORD* sampler = nullptr; // sampler 0 states
    CSurface* texture = nullptr;    // level 0 of the 2D texture on stage 0
    bool otherTexture = false;      // stage 0 holds a texture that is not 2D
};

// Draws count primitives of the type from vertices laid out stride bytes
// apart in drawing order (indices already resolved); false, with nothing
// written, when the draw is one the rasterizer does not model.
bool Rasterize(const SRasterState& state, const SVertexLayout& layout, D3DPRIMITIVETYPE type, UINT count,
               const u8* vertices, UINT vertexCount, UINT stride);

// The fixed-function vertex stage in front of Rasterize, for a model layout:
// each position goes through world, view and projection (row vectors, in
// that order) and the viewport (pixel centres at integer points, as above).
// Triangles of lists, strips and fans are drawn; a triangle with a corner at
// or behind the eye (clip w not above 1e-6, or not finite) is dropped whole,
// there is no other clipping. Lighting is not modelled: the diffuse colour
// (white without one) and coordinate set 0 pass on as they are. False, with
// nothing written, for lines, points and draws Rasterize would not take.
bool RasterizeModel(const SRasterState& state, const SVertexLayout& layout, const D3DMATRIX& world,
                    const D3DMATRIX& view, const D3DMATRIX& projection, const D3DVIEWPORT9& viewport,
                    D3DPRIMITIVETYPE type, UINT count, const u8* vertices, UINT vertexCount, UINT stride);

} // namespace zkd3d
