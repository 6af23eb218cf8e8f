// The rasterizer: vertex layouts, triangle and line coverage, stage 0, the
// texture sampler and the output merger, in floats from 0 to 1 per channel.
// Coverage is exact: positions snap to 1/256 pixel and edge functions are
// integers, so the fill rule holds without rounding doubt.
#include "platform/d3d9/d3d9_raster.h"
#include "platform/d3d9/d3d9_texels.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zkd3d {

// Vertex layouts ---------------------------------------------------------------

// Bytes of each declaration type, D3DDECLTYPE_FLOAT1 .. D3DDECLTYPE_FLOAT16_4.
constexpr UINT kDeclTypeBytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

// Walks the fields in the fixed order an FVF vertex stores them, adding up the offset. XYZRHW with
// diffuse and one two-float set gives diffuse at 16, texcoord at 20 and size 28.
SVertexLayout LayoutOfFVF(DWORD fvf)
{
    SVertexLayout l;
    UINT offset = 0;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    switch (position) {
    case 0:
        break;
    case D3DFVF_XYZ:
        offset = 12;
        break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
        offset = 16;
        break;
    default:
        if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5) offset = 12 + 4 * ((position - D3DFVF_XYZ) / 2);
        break;
    }
    l.transformed = position == D3DFVF_XYZRHW;
    // Blend weights follow the three floats of a blended position; the transforms ignore them.
    l.model = position == D3DFVF_XYZ || (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5);
    // Normal, point size and specular are not recorded for the rasterizer, but their bytes must be
    // counted or the later offsets would be wrong.
    if (fvf & D3DFVF_NORMAL) offset += 12;
    if (fvf & D3DFVF_PSIZE) offset += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = int(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) offset += 4;
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < sets && i < 8; ++i) {
        // Two bits per set: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr UINT kFloats[4] = {2, 3, 4, 1};
        const UINT floats = kFloats[(fvf >> (16 + 2 * i)) & 3];
        // Only set 0 is kept, since only stage 0 is drawn. The other sets just add to the vertex
        // size.
        if (i == 0) {
            l.texcoord = int(offset);
            l.texComponents = floats;
        }
        offset += 4 * floats;
    }
    l.size = offset;
    // A vertex without a position, or with D3DFVF_XYZW, sets neither flag and so is reported as
    // unreadable.
    l.readable = l.transformed || l.model;
    return l;
}

// Reads a declaration up to its end marker, stream 0xFF, or up to count. An element in a form the
// rasterizer can't fetch clears readable, but the walk goes on so that size still covers the
// remaining elements.
SVertexLayout LayoutOfElements(const D3DVERTEXELEMENT9* elements, UINT count)
{
    SVertexLayout l;
    bool readable = true, position = false;
    for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        // This test must come before the size table is indexed, because a type past its end has no
        // entry.
        if (e.Type >= sizeof(kDeclTypeBytes) / sizeof(kDeclTypeBytes[0])) {
            readable = false;
            continue;
        }
        // The size is the furthest end of any stream 0 element, so elements may come in any order
        // and may leave gaps.
        if (e.Stream == 0) l.size = std::max(l.size, UINT(e.Offset) + kDeclTypeBytes[e.Type]);
        if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) {
            position = true;
            l.transformed = true;
            l.position = e.Offset;
            if (e.Stream != 0 || e.Type != D3DDECLTYPE_FLOAT4) readable = false;
        } else if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0 && !l.transformed) {
            position = true;
            l.model = true;
            l.position = e.Offset;
            if (e.Stream != 0 || e.Type != D3DDECLTYPE_FLOAT3) readable = false;
        } else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0) {
            l.diffuse = e.Offset;
            if (e.Stream != 0 || e.Type != D3DDECLTYPE_D3DCOLOR) readable = false;
        } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == 0) {
            l.texcoord = e.Offset;
            // The float types count up from FLOAT1 as 0, so FLOAT2, which is 1, gives two
            // components.
            l.texComponents = e.Type <= D3DDECLTYPE_FLOAT4 ? UINT(e.Type) + 1 : 0;
            if (e.Stream != 0 || e.Type > D3DDECLTYPE_FLOAT4) readable = false;
        }
    }
    l.readable = readable && position;
    return l;
}

namespace {

// One vertex as the coverage code uses it. Depth is left out because nothing in the rasterizer
// tests it.
struct SVertex
{
    float x, y, rhw;
    float c[4]; // r, g, b, a
    float u, v;
};

inline float Clamp01(float v)
{
    return v < 0.f ? 0.f : v > 1.f ? 1.f : v;
}

constexpr float kInv255 = 1.f / 255.f;

// Turns 0xAARRGGBB into the order r, g, b, a: 0x80FF0000 becomes 1, 0, 0 and about 0.502. Pack
// does the reverse, and both must keep this order.
inline void Unpack(u32 argb, float out[4])
{
    out[0] = float((argb >> 16) & 0xFF) * kInv255;
    out[1] = float((argb >> 8) & 0xFF) * kInv255;
    out[2] = float(argb & 0xFF) * kInv255;
    out[3] = float(argb >> 24) * kInv255;
}

// floor() of a value within +-1e9, without the library call.
inline s64 Floor(double v)
{
    // The cast cuts towards zero, which is one too high for negative fractions: -0.25 gives 0, and
    // the comparison then takes it down to -1.
    const s64 i = s64(v);
    return double(i) > v ? i - 1 : i;
}

// Rounds to the nearest step after clamping, so 0.5 becomes 128 and values outside 0 to 1 can't
// spill into a neighbouring channel in Pack.
inline u32 To8(float v)
{
    return u32(Clamp01(v) * 255.f + 0.5f);
}

inline u32 Pack(const float c[4])
{
    return (To8(c[3]) << 24) | (To8(c[0]) << 16) | (To8(c[1]) << 8) | To8(c[2]);
}

// Texel addressing of an integer coordinate; false: the border colour.
inline bool Address(s64 i, s64 n, DWORD mode, s64& out)
{
    if (i >= 0 && i < n) {
        out = i; // inside the texture every mode agrees
        return true;
    }
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        // The pattern repeats every 2n texels. The remainder can be negative, hence the added 2n.
        // With n = 4, coordinate -1 becomes 7 and mirrors to 0, while 4 mirrors to 3.
        const s64 m = ((i % (2 * n)) + 2 * n) % (2 * n);
        out = m < n ? m : 2 * n - 1 - m;
        return true;
    }
    case D3DTADDRESS_CLAMP:
        out = i < 0 ? 0 : i >= n ? n - 1 : i;
        return true;
    case D3DTADDRESS_BORDER:
        // Inside coordinates have already returned, so this yields false and the caller takes the
        // border colour.
        out = i;
        return i >= 0 && i < n;
    case D3DTADDRESS_MIRRORONCE: {
        // Reflects once about zero, so -1 reads texel 0 and -2 reads texel 1. Beyond one texture
        // size either way the last texel is held.
        const s64 m = i < 0 ? -i - 1 : i;
        out = m >= n ? n - 1 : m;
        return true;
    }
    default: // D3DTADDRESS_WRAP
        // Adding n before the second remainder makes negative coordinates wrap upwards: with n =
        // 4, -1 reads texel 3.
        out = ((i % n) + n) % n;
        return true;
    }
}

// Texture coordinates far outside any texture are held where integers still count them.
inline double TexelSpace(float t, UINT n)
{
    // NaN and infinity have no texel, and casting them to an integer would be undefined, so they
    // read coordinate 0.
    if (!std::isfinite(t)) return 0.0;
    const double v = double(t) * n;
    return v < -1e9 ? -1e9 : v > 1e9 ? 1e9 : v;
}

// Draws the primitives of one call. Prepare must return true before Triangle or Line runs, as they
// rely on the members it fills. Both fetch vertices, find the covered pixels and pass each one to
// Shade, which textures, tests, blends and writes it. The state and layout are held by reference
// and must outlive the object.
class CRasterDraw
{
public:
    CRasterDraw(const SRasterState& state, const SVertexLayout& layout, UINT stride)
        : m_state(state), m_layout(layout), m_stride(stride)
    {
    }
    // Reads the states; false when the draw is beyond what is modelled.
    bool Prepare();
    void Triangle(const u8* a, const u8* b, const u8* c);
    void Line(const u8* a, const u8* b, bool lastPixel);

private:
    SVertex Fetch(const u8* p) const;
    void Shade(int x, int y, const float colour[4], float u, float v, bool minify);
    void Sample(float u, float v, bool minify, float out[4]) const;
    u32 Texel(s64 x, s64 y) const;
    const float* Argument(DWORD arg, const float diffuse[4], const float texel[4], float scratch[4]) const;
    float Factor(DWORD blend, bool alpha, int channel, const float src[4], const float dst[4], bool dest) const;
    bool Minifies(float dudx, float dvdx, float dudy, float dvdy) const;
    static bool OpSupported(DWORD op);
    static bool ArgSupported(DWORD arg);
    static bool BlendSupported(DWORD blend);
    static bool UsesArg(DWORD op, int which);
    static float Combine(DWORD op, float a, float b);

    const SRasterState& m_state;
    const SVertexLayout& m_layout;
    UINT m_stride;
    // Read once per draw.
    D3DFORMAT m_format = D3DFMT_UNKNOWN;
    u8* m_bits = nullptr;
    UINT m_pitch = 0, m_bpp = 0;
    DWORD m_colorOp = 0, m_alphaOp = 0, m_colorArg[2] = {}, m_alphaArg[2] = {};
    bool m_needTexture = false;
    // Null while a texture is needed means that none is bound; Sample then returns white.
    const u32* m_texels = nullptr;
    UINT m_texW = 0, m_texH = 0;
    DWORD m_addressU = 0, m_addressV = 0, m_minFilter = 0, m_magFilter = 0;
    u32 m_border = 0;
    float m_tfactor[4] = {}, m_blendFactor[4] = {};
    bool m_alphaTest = false, m_blend = false, m_separateAlpha = false, m_perspective = true;
    DWORD m_alphaFunc = 0, m_alphaRef = 0, m_srcBlend = 0, m_destBlend = 0, m_blendOp = 0;
    DWORD m_srcBlendAlpha = 0, m_destBlendAlpha = 0, m_blendOpAlpha = 0, m_writeMask = 0, m_cull = 0;
};

bool CRasterDraw::OpSupported(DWORD op)
{
    switch (op) {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_ADDSIGNED:
    case D3DTOP_SUBTRACT:
        return true;
    default:
        return false;
    }
}

// Any modifier bit other than complement and alpha replicate refuses the draw, as does a source
// outside the four listed, such as specular.
bool CRasterDraw::ArgSupported(DWORD arg)
{
    const DWORD source = arg & D3DTA_SELECTMASK;
    return (arg & ~DWORD(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0 &&
           (source == D3DTA_DIFFUSE || source == D3DTA_CURRENT || source == D3DTA_TEXTURE || source == D3DTA_TFACTOR);
}

// The blend factors are consecutive enum values, so one range check covers them. Factor relies on
// it, since its default case stands for INVBLENDFACTOR.
bool CRasterDraw::BlendSupported(DWORD blend)
{
    return blend >= D3DBLEND_ZERO && blend <= D3DBLEND_INVBLENDFACTOR;
}

// Here which is 0 for the first argument and 1 for the second. The select operations read just one
// of them.
bool CRasterDraw::UsesArg(DWORD op, int which)
{
    if (op == D3DTOP_DISABLE) return false;
    if (op == D3DTOP_SELECTARG1) return which == 0;
    if (op == D3DTOP_SELECTARG2) return which == 1;
    return true;
}

// Inputs lie between 0 and 1, so a plain product needs no clamp. The other arithmetic can leave
// the range: MODULATE2X of 0.8 and 0.9 gives 1.44, held at 1.
inline float CRasterDraw::Combine(DWORD op, float a, float b)
{
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a;
    case D3DTOP_SELECTARG2:
        return b;
    case D3DTOP_MODULATE:
        return a * b;
    case D3DTOP_MODULATE2X:
        return Clamp01(2.f * a * b);
    case D3DTOP_MODULATE4X:
        return Clamp01(4.f * a * b);
    case D3DTOP_ADD:
        return Clamp01(a + b);
    case D3DTOP_ADDSIGNED:
        return Clamp01(a + b - 0.5f);
    case D3DTOP_SUBTRACT:
        return Clamp01(a - b);
    default:
        return a;
    }
}

// Copies the states into members so that the pixel loops needn't look them up, and refuses what
// the code can't draw. It runs before any pixel is written, so a false result leaves no
// half-finished draw.
bool CRasterDraw::Prepare()
{
    const DWORD* rs = m_state.rs;
    const CSurface* target = m_state.target;
    // Vertices must already be in screen space; model-space ones come through RasterizeModel. The
    // stride check keeps the fields Fetch reads within their own vertex.
    if (!target || !m_layout.transformed || !m_layout.readable || m_stride < m_layout.size) return false;
    m_format = target->Desc().Format;
    if (!PixelFormatWritable(m_format) || rs[D3DRS_FILLMODE] != D3DFILL_SOLID) return false;
    m_bits = m_state.target->Bits();
    m_pitch = target->Pitch();
    m_bpp = FormatBytesPerPixel(m_format);

    const DWORD* st = m_state.stage;
    m_colorOp = st[D3DTSS_COLOROP];
    m_alphaOp = st[D3DTSS_ALPHAOP];
    m_colorArg[0] = st[D3DTSS_COLORARG1], m_colorArg[1] = st[D3DTSS_COLORARG2];
    m_alphaArg[0] = st[D3DTSS_ALPHAARG1], m_alphaArg[1] = st[D3DTSS_ALPHAARG2];
    if (!OpSupported(m_colorOp) || !OpSupported(m_alphaOp)) return false;
    if (m_colorOp == D3DTOP_DISABLE) m_alphaOp = D3DTOP_DISABLE; // a disabled stage ends the cascade
    // Only arguments the operation reads are checked, so leftover values in an unused argument
    // don't refuse the draw. The same pass finds out whether a texture is needed at all.
    for (int i = 0; i < 2; ++i) {
        if (UsesArg(m_colorOp, i)) {
            if (!ArgSupported(m_colorArg[i])) return false;
            m_needTexture |= (m_colorArg[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
        }
        if (UsesArg(m_alphaOp, i)) {
            if (!ArgSupported(m_alphaArg[i])) return false;
            m_needTexture |= (m_alphaArg[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
        }
    }
    if (m_needTexture) {
        // The texture states matter only when the stage samples, so an untextured draw passes
        // whatever is bound.
        if (m_state.otherTexture) return false;
        if (m_state.texture) {
            m_texels = m_state.texture->Texels();
            // A bound texture that yields no texels refuses the draw, unlike no texture at all,
            // which is drawn as white.
            if (!m_texels) return false;
            m_texW = m_state.texture->Desc().Width;
            m_texH = m_state.texture->Desc().Height;
        }
    }
    const DWORD* ss = m_state.sampler;
    m_addressU = ss[D3DSAMP_ADDRESSU], m_addressV = ss[D3DSAMP_ADDRESSV];
    m_minFilter = ss[D3DSAMP_MINFILTER], m_magFilter = ss[D3DSAMP_MAGFILTER];
    m_border = ss[D3DSAMP_BORDERCOLOR];
    Unpack(rs[D3DRS_TEXTUREFACTOR], m_tfactor);
    Unpack(rs[D3DRS_BLENDFACTOR], m_blendFactor);

    m_alphaTest = rs[D3DRS_ALPHATESTENABLE] != FALSE;
    m_alphaFunc = rs[D3DRS_ALPHAFUNC];
    // The reference is compared with an 8-bit alpha in Shade, so only its low byte counts.
    m_alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
    m_blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
    m_separateAlpha = rs[D3DRS_SEPARATEALPHABLENDENABLE] != FALSE;
    m_srcBlend = rs[D3DRS_SRCBLEND], m_destBlend = rs[D3DRS_DESTBLEND], m_blendOp = rs[D3DRS_BLENDOP];
    m_srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA], m_destBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
    m_blendOpAlpha = rs[D3DRS_BLENDOPALPHA];
    // Blend states are checked only while blending is on, and the separate alpha ones only when
    // they are in use too. Otherwise unused values could refuse a draw.
    if (m_blend) {
        if (!BlendSupported(m_srcBlend) || !BlendSupported(m_destBlend) || m_blendOp < D3DBLENDOP_ADD ||
            m_blendOp > D3DBLENDOP_MAX)
            return false;
        if (m_separateAlpha && (!BlendSupported(m_srcBlendAlpha) || !BlendSupported(m_destBlendAlpha) ||
                                m_blendOpAlpha < D3DBLENDOP_ADD || m_blendOpAlpha > D3DBLENDOP_MAX))
            return false;
    }
    // The four bits are red 1, green 2, blue 4 and alpha 8; 0xF writes the whole pixel.
    m_writeMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    m_cull = rs[D3DRS_CULLMODE];
    return true;
}

// Copies each field with memcpy, since vertex bytes carry no promise of alignment. Missing fields
// get defaults: white for the colour and 0 for both coordinates.
SVertex CRasterDraw::Fetch(const u8* p) const
{
    SVertex v;
    float position[4];
    std::memcpy(position, p + m_layout.position, sizeof(position));
    v.x = position[0];
    v.y = position[1];
    v.rhw = position[3];
    if (m_layout.diffuse >= 0) {
        u32 c;
        std::memcpy(&c, p + m_layout.diffuse, 4);
        Unpack(c, v.c);
    } else
        v.c[0] = v.c[1] = v.c[2] = v.c[3] = 1.f;
    v.u = v.v = 0.f;
    if (m_layout.texcoord >= 0) {
        float t[2] = {0.f, 0.f};
        // A one-float set has only four bytes to read, and the second coordinate then stays 0.
        std::memcpy(t, p + m_layout.texcoord, m_layout.texComponents >= 2 ? 8 : 4);
        v.u = t[0];
        v.v = t[1];
    }
    return v;
}

// Each axis is addressed by its own mode. If either falls on the border the whole texel is the
// border colour, and tx and ty are not used as an index.
inline u32 CRasterDraw::Texel(s64 x, s64 y) const
{
    s64 tx, ty;
    const bool inU = Address(x, m_texW, m_addressU, tx);
    const bool inV = Address(y, m_texH, m_addressV, ty);
    return inU && inV ? m_texels[size_t(ty) * m_texW + size_t(tx)] : m_border;
}

void CRasterDraw::Sample(float u, float v, bool minify, float out[4]) const
{
    if (!m_texels) {
        out[0] = out[1] = out[2] = out[3] = 1.f;
        return;
    }
    const DWORD filter = minify ? m_minFilter : m_magFilter;
    const double su = TexelSpace(u, m_texW), sv = TexelSpace(v, m_texH);
    // Anisotropic filtering is done as plain bilinear. Every other filter value reads the nearest
    // texel at the end of the method.
    if (filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC) {
        // Texel centres lie at half coordinates. With width 4 and u = 0.5, su is 2 and x is 1.5,
        // so texels 1 and 2 share the result with wx = 128.
        const double x = su - 0.5, y = sv - 0.5;
        const s64 x0 = Floor(x), y0 = Floor(y);
        // Weights in 1/256 of a texel, as filtering hardware keeps them.
        const u32 wx = u32((x - double(x0)) * 256.0 + 0.5), wy = u32((y - double(y0)) * 256.0 + 0.5);
        // Rounding can bring wx or wy up to 256, which simply gives the first texel no weight. The
        // four products always add up to 65536.
        const u32 w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
        const u32 t00 = Texel(x0, y0), t10 = Texel(x0 + 1, y0);
        const u32 t01 = Texel(x0, y0 + 1), t11 = Texel(x0 + 1, y0 + 1);
        u32 texel = 0;
        for (int shift : {0, 8, 16, 24}) {
            const u32 c = ((t00 >> shift) & 0xFF) * w00 + ((t10 >> shift) & 0xFF) * w10 +
                          ((t01 >> shift) & 0xFF) * w01 + ((t11 >> shift) & 0xFF) * w11;
            // The sum is at most 255 * 65536, so it fits 32 bits with the rounding half added, and
            // the shifted result never exceeds 255 or runs into the next channel.
            texel |= ((c + 32768) >> 16) << shift;
        }
        Unpack(texel, out);
        return;
    }
    // At u = 1 the texel index equals the width, one past the end, so the addressing mode decides
    // what is read.
    Unpack(Texel(Floor(su), Floor(sv)), out);
}

// Returns a pointer to the source itself when no modifier is set, otherwise to scratch, which must
// live as long as the result is used. CURRENT means diffuse here, because stage 0 has no stage
// before it.
inline const float* CRasterDraw::Argument(DWORD arg, const float diffuse[4], const float texel[4],
                                          float scratch[4]) const
{
    const DWORD source = arg & D3DTA_SELECTMASK;
    const float* from = source == D3DTA_TEXTURE ? texel : source == D3DTA_TFACTOR ? m_tfactor : diffuse;
    if (!(arg & (D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT))) return from;
    for (int i = 0; i < 4; ++i)
        scratch[i] = (arg & D3DTA_ALPHAREPLICATE) ? from[3] : from[i];
    // The complement comes after the alpha copy, so both together give one minus alpha: an alpha
    // of 0.25 makes all four channels 0.75.
    if (arg & D3DTA_COMPLEMENT)
        for (int i = 0; i < 4; ++i)
            scratch[i] = 1.f - scratch[i];
    return scratch;
}

// The alpha flag matters only to SRCALPHASAT and dest only to the two "both" factors. For channel
// 3 the colour factors read alpha, as src and dst hold it there.
inline float CRasterDraw::Factor(DWORD blend, bool alpha, int channel, const float src[4], const float dst[4],
                                 bool dest) const
{
    switch (blend) {
    case D3DBLEND_ZERO:
        return 0.f;
    case D3DBLEND_ONE:
        return 1.f;
    case D3DBLEND_SRCCOLOR:
        return src[channel];
    case D3DBLEND_INVSRCCOLOR:
        return 1.f - src[channel];
    case D3DBLEND_SRCALPHA:
        return src[3];
    case D3DBLEND_INVSRCALPHA:
        return 1.f - src[3];
    case D3DBLEND_DESTALPHA:
        return dst[3];
    case D3DBLEND_INVDESTALPHA:
        return 1.f - dst[3];
    case D3DBLEND_DESTCOLOR:
        return dst[channel];
    case D3DBLEND_INVDESTCOLOR:
        return 1.f - dst[channel];
    case D3DBLEND_SRCALPHASAT:
        // The smaller of source alpha and the room left in destination alpha: 0.75 over a
        // destination of 0.5 gives 0.5. The alpha channel itself uses 1.
        return alpha ? 1.f : std::min(src[3], 1.f - dst[3]);
    case D3DBLEND_BOTHSRCALPHA: // as a source factor: source alpha, and its inverse for the destination
        return dest ? 1.f - src[3] : src[3];
    case D3DBLEND_BOTHINVSRCALPHA:
        return dest ? src[3] : 1.f - src[3];
    case D3DBLEND_BLENDFACTOR:
        return m_blendFactor[channel];
    default: // D3DBLEND_INVBLENDFACTOR
        return 1.f - m_blendFactor[channel];
    }
}

// Takes values already multiplied by their factors. MIN and MAX don't come here, because they
// ignore the factors and are handled in Shade.
inline float BlendOp(DWORD op, float s, float d)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return Clamp01(s - d);
    case D3DBLENDOP_REVSUBTRACT:
        return Clamp01(d - s);
    default:
        return Clamp01(s + d);
    }
}

// Runs one covered pixel through stage 0, the alpha test, blending and the write. It doesn't check
// x and y, so callers must have clipped them. The colour and coordinates arrive already
// interpolated.
void CRasterDraw::Shade(int x, int y, const float colour[4], float u, float v, bool minify)
{
    float texel[4] = {1.f, 1.f, 1.f, 1.f};
    if (m_needTexture) Sample(u, v, minify, texel);
    float out[4];
    if (m_colorOp == D3DTOP_DISABLE)
        std::memcpy(out, colour, sizeof(out));
    else {
        // Each argument has its own scratch so that both can carry modifiers at once. The alpha
        // arguments may reuse them, since the three colour results are already in out.
        float s1[4], s2[4];
        const float* a1 = Argument(m_colorArg[0], colour, texel, s1);
        const float* a2 = Argument(m_colorArg[1], colour, texel, s2);
        for (int i = 0; i < 3; ++i)
            out[i] = Combine(m_colorOp, a1[i], a2[i]);
        // With the alpha operation disabled the diffuse alpha passes through, while the colour has
        // still been combined.
        if (m_alphaOp == D3DTOP_DISABLE)
            out[3] = colour[3];
        else {
            a1 = Argument(m_alphaArg[0], colour, texel, s1);
            a2 = Argument(m_alphaArg[1], colour, texel, s2);
            out[3] = Combine(m_alphaOp, a1[3], a2[3]);
        }
    }
    if (m_alphaTest) {
        // The test uses the same 8-bit rounding as the stored pixel, so EQUAL compares with the
        // value Pack would write for this alpha before blending.
        const DWORD a = To8(out[3]);
        bool pass;
        switch (m_alphaFunc) {
        case D3DCMP_NEVER:
            pass = false;
            break;
        case D3DCMP_LESS:
            pass = a < m_alphaRef;
            break;
        case D3DCMP_EQUAL:
            pass = a == m_alphaRef;
            break;
        case D3DCMP_LESSEQUAL:
            pass = a <= m_alphaRef;
            break;
        case D3DCMP_GREATER:
            pass = a > m_alphaRef;
            break;
        case D3DCMP_NOTEQUAL:
            pass = a != m_alphaRef;
            break;
        case D3DCMP_GREATEREQUAL:
            pass = a >= m_alphaRef;
            break;
        // ALWAYS ends up here, as does any value outside the enum.
        default:
            pass = true;
            break;
        }
        // A rejected pixel leaves before the target is read or written.
        if (!pass) return;
    }
    u8* p = m_bits + size_t(y) * m_pitch + size_t(x) * m_bpp;
    if (m_blend) {
        float dst[4];
        if (m_format == D3DFMT_X8R8G8B8 || m_format == D3DFMT_A8R8G8B8) {
            u32 d;
            std::memcpy(&d, p, 4);
            // The top byte of X8R8G8B8 holds no alpha. It is forced to 255 so that destination
            // alpha reads as 1.
            Unpack(m_format == D3DFMT_X8R8G8B8 ? d | 0xFF000000u : d, dst);
        } else
            Unpack(ReadPixel(m_format, p), dst);
        // The factors read this copy while the loop overwrites out channel by channel.
        float src[4];
        std::memcpy(src, out, sizeof(src));
        for (int i = 0; i < 4; ++i) {
            const bool alpha = i == 3;
            // The separate alpha states apply only to channel 3, and only when they are enabled.
            // The colour channels use the main ones in either case.
            const DWORD sb = alpha && m_separateAlpha ? m_srcBlendAlpha : m_srcBlend;
            const DWORD db = alpha && m_separateAlpha ? m_destBlendAlpha : m_destBlend;
            const DWORD op = alpha && m_separateAlpha ? m_blendOpAlpha : m_blendOp;
            if (op == D3DBLENDOP_MIN)
                out[i] = std::min(src[i], dst[i]);
            else if (op == D3DBLENDOP_MAX)
                out[i] = std::max(src[i], dst[i]);
            else {
                // A "both" source factor decides the destination factor too.
                const bool both = sb == D3DBLEND_BOTHSRCALPHA || sb == D3DBLEND_BOTHINVSRCALPHA;
                const float fs = Factor(sb, alpha, i, src, dst, false);
                const float fd = both ? Factor(sb, alpha, i, src, dst, true) : Factor(db, alpha, i, src, dst, true);
                out[i] = BlendOp(op, src[i] * fs, dst[i] * fd);
            }
        }
    }
    // A full mask on a 32-bit format needs no conversion or merge, because Pack already gives the
    // stored layout. Partial masks and other formats go through WritePixel.
    if (m_writeMask == 0xF && (m_format == D3DFMT_X8R8G8B8 || m_format == D3DFMT_A8R8G8B8)) {
        const u32 v = Pack(out);
        std::memcpy(p, &v, 4);
    } else
        WritePixel(m_format, p, Pack(out), m_writeMask);
}

// Measures how many texels one pixel step crosses along each screen axis and tests the longer one.
// Squared lengths avoid a root. A texture 256 wide over 128 pixels moves 2 texels per pixel, and 4
// > 1 minifies; exactly one texel per pixel magnifies.
bool CRasterDraw::Minifies(float dudx, float dvdx, float dudy, float dvdy) const
{
    if (!m_texels) return false;
    const float sx = dudx * float(m_texW), tx = dvdx * float(m_texH);
    const float sy = dudy * float(m_texW), ty = dvdy * float(m_texH);
    return std::max(sx * sx + tx * tx, sy * sy + ty * ty) > 1.f;
}

// Snapped positions beyond this many pixels from the origin are not drawn.
constexpr double kPositionLimit = 65536.0;

// Converts to 1/256 pixel, so 10.5 becomes 2688. The limit bounds a snapped value by 2^24, so
// products of two differences stay near 2^50, well within 64 bits. NaN and infinity fail too.
bool Snap(float v, s64& out)
{
    if (!std::isfinite(v) || std::fabs(double(v)) > kPositionLimit) return false;
    out = s64(std::llround(double(v) * 256.0));
    return true;
}

// Draws a triangle by testing each pixel centre in its clipped bounding box against three integer
// edge functions. The same edge values, divided by the area, become the vertex weights.
void CRasterDraw::Triangle(const u8* pa, const u8* pb, const u8* pc)
{
    SVertex v[3] = {Fetch(pa), Fetch(pb), Fetch(pc)};
    s64 X[3], Y[3];
    // One corner that can't be snapped drops the whole triangle.
    for (int i = 0; i < 3; ++i)
        if (!Snap(v[i].x, X[i]) || !Snap(v[i].y, Y[i])) return;
    // Twice the signed area in snapped units. The sign gives the winding, and zero means that the
    // corners lie on one line and cover nothing.
    s64 area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return;
    // Positive area: clockwise on the screen, whose y grows downwards.
    if ((m_cull == D3DCULL_CW && area > 0) || (m_cull == D3DCULL_CCW && area < 0)) return;
    // Turning the triangle round makes all edge values positive inside, so one test serves both
    // windings. Culling has to come first, as the original winding is lost here.
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    const RECT& clip = m_state.clip;
    // Pixel centres lie on whole coordinates, so the minimum is rounded up and the maximum down:
    // from 10.5 the first column is 11. The right and bottom of the clip are exclusive, hence the
    // minus one below.
    const s64 minX = std::max<s64>(clip.left, (std::min({X[0], X[1], X[2]}) + 255) >> 8);
    const s64 maxX = std::min<s64>(clip.right - 1, std::max({X[0], X[1], X[2]}) >> 8);
    const s64 minY = std::max<s64>(clip.top, (std::min({Y[0], Y[1], Y[2]}) + 255) >> 8);
    const s64 maxY = std::min<s64>(clip.bottom - 1, std::max({Y[0], Y[1], Y[2]}) >> 8);
    if (minX > maxX || minY > maxY) return;

    // Edge k runs from vertex k+1 to k+2 and is zero on them, positive inside;
    // a pixel centre on an edge counts only for a top or left edge.
    s64 A[3], B[3], C[3], bias[3];
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        const s64 dx = X[j] - X[i], dy = Y[j] - Y[i];
        // A is the change of the edge value per unit of x and B per unit of y, which lets the row
        // loop step by addition alone.
        A[k] = -dy;
        B[k] = dx;
        C[k] = dy * X[i] - dx * Y[i];
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        // As the values are integers, a bias of -1 turns "at least 0" into "above 0". Two
        // triangles sharing an edge thus draw each pixel on it once, which matters when blending.
        bias[k] = topLeft ? 0 : -1;
    }
    // A single rhw that is not finite and positive turns perspective off for the whole triangle,
    // which is then weighted as if every rhw were 1.
    bool perspective = true;
    for (const SVertex& s : v)
        perspective = perspective && std::isfinite(s.rhw) && s.rhw > 0.f;
    float w[3];
    for (int i = 0; i < 3; ++i)
        w[i] = perspective ? v[i].rhw : 1.f;

    // Texel footprint from the screen gradients of the coordinates (affine across the triangle).
    const float ex1 = v[1].x - v[0].x, ey1 = v[1].y - v[0].y, ex2 = v[2].x - v[0].x, ey2 = v[2].y - v[0].y;
    // Solves the two edge vectors for the change in u and v per pixel. It uses the unsnapped
    // positions, so the determinant can still be 0 or overflow, and the magnification filter is
    // then used.
    const float det = ex1 * ey2 - ex2 * ey1;
    bool minify = false;
    if (det != 0.f && std::isfinite(det)) {
        const float du1 = v[1].u - v[0].u, du2 = v[2].u - v[0].u, dv1 = v[1].v - v[0].v, dv2 = v[2].v - v[0].v;
        minify = Minifies((du1 * ey2 - du2 * ey1) / det, (dv1 * ey2 - dv2 * ey1) / det, (du2 * ex1 - du1 * ex2) / det,
                          (dv2 * ex1 - dv1 * ex2) / det);
    }

    const double invArea = 1.0 / double(area);
    // Equal rhw values cancel out of the perspective division, so the plain weights are already
    // right and the cheaper path is taken.
    const bool affine = w[0] == w[1] && w[1] == w[2];
    for (s64 y = minY; y <= maxY; ++y) {
        const s64 py = y << 8;
        // Edge values at the row's first centre, stepped one pixel (256 units) at a time.
        s64 e[3];
        for (int k = 0; k < 3; ++k)
            e[k] = A[k] * (minX << 8) + B[k] * py + C[k];
        // The edge values step in the loop header, so the continue statements below still move
        // them on to the next pixel.
        for (s64 x = minX; x <= maxX; ++x, e[0] += A[0] << 8, e[1] += A[1] << 8, e[2] += A[2] << 8) {
            if (e[0] + bias[0] < 0 || e[1] + bias[1] < 0 || e[2] + bias[2] < 0) continue;
            float b[3];
            if (affine) {
                // Edge k lies opposite vertex k, so its value over the area is that vertex's
                // weight. The three edge values add up to the area and the weights to 1.
                for (int k = 0; k < 3; ++k)
                    b[k] = float(double(e[k]) * invArea);
            } else {
                // Each weight is scaled by its rhw and the sum is brought back to 1. Midway
                // between vertices with rhw 1 and 0.5 the products are 0.5 and 0.25, giving
                // weights of 2/3 and 1/3.
                float q = 0.f;
                for (int k = 0; k < 3; ++k) {
                    b[k] = float(double(e[k]) * invArea) * w[k];
                    q += b[k];
                }
                // Written as a negation so that NaN is skipped along with a sum that has fallen to
                // 0.
                if (!(q > 0.f)) continue;
                const float r = 1.f / q;
                for (float& bk : b)
                    bk *= r;
            }
            float colour[4];
            for (int i = 0; i < 4; ++i)
                colour[i] = b[0] * v[0].c[i] + b[1] * v[1].c[i] + b[2] * v[2].c[i];
            const float u = b[0] * v[0].u + b[1] * v[1].u + b[2] * v[2].u;
            const float t = b[0] * v[0].v + b[1] * v[1].v + b[2] * v[2].v;
            Shade(int(x), int(y), colour, u, t, minify);
        }
    }
}

// Steps one pixel at a time along the longer axis and rounds the other, which leaves no gaps.
// Colour and coordinates are weighted by rhw as in Triangle.
void CRasterDraw::Line(const u8* pa, const u8* pb, bool lastPixel)
{
    const SVertex a = Fetch(pa), b = Fetch(pb);
    s64 unused;
    // Snap serves only as a range check here; the line itself is computed from the full positions.
    if (!Snap(a.x, unused) || !Snap(a.y, unused) || !Snap(b.x, unused) || !Snap(b.y, unused)) return;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    if (dx == 0.0 && dy == 0.0) return;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double a0 = xMajor ? a.x : a.y, a1 = xMajor ? a.y : a.x;
    const double d0 = xMajor ? dx : dy, d1 = xMajor ? dy : dx;
    // The pixel holding a point: pixel i spans [i - 0.5, i + 0.5).
    const s64 first = s64(std::floor(a0 + 0.5)), end = s64(std::floor((xMajor ? b.x : b.y) + 0.5));
    const s64 step = d0 > 0 ? 1 : -1;
    // This return must come before last is worked out. Otherwise last would lie one step behind
    // first, and the ordered range below would cover two pixels instead of none.
    if (first == end && !lastPixel) return;
    const s64 last = lastPixel ? end : end - step;
    const RECT& clip = m_state.clip;
    // The ends are put in rising order, so the loop doesn't depend on the line's direction. Only
    // the longer axis is clipped here; the other is tested at each pixel.
    const s64 lo = std::max<s64>(std::min(first, last), xMajor ? clip.left : clip.top);
    const s64 hi = std::min<s64>(std::max(first, last), (xMajor ? clip.right : clip.bottom) - 1);

    const bool perspective = std::isfinite(a.rhw) && a.rhw > 0.f && std::isfinite(b.rhw) && b.rhw > 0.f;
    const float wa = perspective ? a.rhw : 1.f, wb = perspective ? b.rhw : 1.f;
    // The longer axis can't have zero length, since a line without any extent has already
    // returned. This gives the share of the line covered by one pixel.
    const float perStep = 1.f / float(std::fabs(d0));
    const bool minify = Minifies((b.u - a.u) * perStep, (b.v - a.v) * perStep, 0.f, 0.f);
    for (s64 i = lo; i <= hi; ++i) {
        // The centre of an end pixel may lie just outside the line. From 2.4 to 6.0, pixel 2 gives
        // a negative t, which is held at 0 so that colours aren't extrapolated.
        double t = (double(i) - a0) / d0;
        t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
        const s64 j = s64(std::floor(a1 + t * d1 + 0.5));
        const s64 x = xMajor ? i : j, y = xMajor ? j : i;
        if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
        const float ba = float(1.0 - t) * wa, bb = float(t) * wb, q = ba + bb;
        if (!(q > 0.f)) continue;
        const float ka = ba / q, kb = bb / q;
        float colour[4];
        for (int c = 0; c < 4; ++c)
            colour[c] = ka * a.c[c] + kb * b.c[c];
        Shade(int(x), int(y), colour, ka * a.u + kb * b.u, ka * a.v + kb * b.v, minify);
    }
}

} // namespace

// Returns false for a primitive type or state it doesn't model, before any pixel is drawn. True
// means that the call was handled, even if nothing was visible.
bool Rasterize(const SRasterState& state, const SVertexLayout& layout, D3DPRIMITIVETYPE type, UINT count,
               const u8* vertices, UINT vertexCount, UINT stride)
{
    switch (type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        break;
    default:
        return false;
    }
    CRasterDraw draw(state, layout, stride);
    if (!vertices || !draw.Prepare()) return false;
    const RECT& clip = state.clip;
    // Checked after Prepare, so a draw with an unsupported state still returns false when the clip
    // is empty.
    if (clip.left >= clip.right || clip.top >= clip.bottom) return true;
    auto at = [&](UINT i) { return vertices + size_t(i) * stride; };
    const bool lastPixel = state.rs[D3DRS_LASTPIXEL] != FALSE;
    for (UINT p = 0; p < count; ++p) {
        switch (type) {
        case D3DPT_TRIANGLELIST:
            // A primitive whose last index lies past the vertex count is skipped, so a count too
            // large for the data doesn't read beyond it.
            if (3 * p + 2 < vertexCount) draw.Triangle(at(3 * p), at(3 * p + 1), at(3 * p + 2));
            break;
        case D3DPT_TRIANGLESTRIP:
            // Every other triangle is turned back, so that a strip keeps one winding.
            if (p + 2 < vertexCount) {
                // Triangle 0 uses vertices 0, 1, 2 and triangle 1 uses 2, 1, 3. Without the swap,
                // culling would remove every other triangle.
                if (p % 2 == 0)
                    draw.Triangle(at(p), at(p + 1), at(p + 2));
                else
                    draw.Triangle(at(p + 1), at(p), at(p + 2));
            }
            break;
        case D3DPT_TRIANGLEFAN:
            if (p + 2 < vertexCount) draw.Triangle(at(0), at(p + 1), at(p + 2));
            break;
        case D3DPT_LINELIST:
            if (2 * p + 1 < vertexCount) draw.Line(at(2 * p), at(2 * p + 1), lastPixel);
            break;
        default: // D3DPT_LINESTRIP
            // Only the final segment may draw its end pixel. At the inner joints the next segment
            // starts on that pixel, and drawing it twice would show when blending.
            if (p + 1 < vertexCount) draw.Line(at(p), at(p + 1), lastPixel && p + 1 == count);
            break;
        }
    }
    return true;
}

// The fixed-function vertex stage ------------------------------------------------

namespace {

// A vertex after the transforms, in the pre-transformed layout below.
struct STransformedVertex
{
    float x, y, z, rhw;
    u32 color;
    float u, v;
};
// Fetch reads these bytes through offsets and a stride, so padding or a reordered field would have
// to be matched in the layout built below.
static_assert(sizeof(STransformedVertex) == 28, "XYZRHW, diffuse, one coordinate pair");

// Row vector times matrix: out = (x, y, z, 1) M.
inline void Project(const float p[3], const D3DMATRIX& m, float out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

// With row vectors the left matrix is applied first, so the order of the operands matters.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

} // namespace

// Moves model-space vertices to the screen, gathers the surviving triangles into a list and hands
// it to Rasterize. Each vertex is transformed once, even when a strip or fan uses it several
// times.
bool RasterizeModel(const SRasterState& state, const SVertexLayout& layout, const D3DMATRIX& world,
                    const D3DMATRIX& view, const D3DMATRIX& projection, const D3DVIEWPORT9& viewport,
                    D3DPRIMITIVETYPE type, UINT count, const u8* vertices, UINT vertexCount, UINT stride)
{
    if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN) return false;
    // The position is checked against the stride on its own because twelve bytes are copied from
    // each vertex without a further test.
    if (!vertices || !layout.model || !layout.readable || stride < layout.size || layout.position + 12 > stride)
        return false;
    const D3DMATRIX wvp = Multiply(Multiply(world, view), projection);
    std::vector<STransformedVertex> placed(vertexCount);
    std::vector<bool> visible(vertexCount);
    const float halfW = float(viewport.Width) * 0.5f, halfH = float(viewport.Height) * 0.5f;
    for (UINT i = 0; i < vertexCount; ++i) {
        const u8* p = vertices + size_t(i) * stride;
        float position[3], clip[4];
        std::memcpy(position, p + layout.position, sizeof(position));
        Project(position, wvp, clip);
        STransformedVertex& v = placed[i];
        // A vertex on or behind the eye plane has no usable 1/w. It is marked here, and add then
        // leaves out every triangle that uses it.
        visible[i] = clip[3] > 1e-6f && std::isfinite(clip[0]) && std::isfinite(clip[1]) && std::isfinite(clip[2]) &&
                     std::isfinite(clip[3]);
        const float rhw = visible[i] ? 1.f / clip[3] : 0.f;
        // Maps -1 to 1 onto the viewport: with X = 0 and a width of 640, 0 lands on 320. The next
        // line subtracts instead, because clip space y points up and screen y down.
        v.x = float(viewport.X) + (1.f + clip[0] * rhw) * halfW;
        v.y = float(viewport.Y) + (1.f - clip[1] * rhw) * halfH;
        v.z = viewport.MinZ + clip[2] * rhw * (viewport.MaxZ - viewport.MinZ);
        v.rhw = rhw;
        v.color = 0xFFFFFFFF;
        // A colour that is absent or doesn't fit in the stride leaves the vertex white; the
        // coordinates below fall back to 0 in the same way.
        if (layout.diffuse >= 0 && UINT(layout.diffuse) + 4 <= stride) std::memcpy(&v.color, p + layout.diffuse, 4);
        v.u = v.v = 0.f;
        if (layout.texcoord >= 0) {
            const UINT bytes = layout.texComponents >= 2 ? 8 : 4;
            if (UINT(layout.texcoord) + bytes <= stride) {
                float t[2] = {0.f, 0.f};
                std::memcpy(t, p + layout.texcoord, bytes);
                v.u = t[0];
                v.v = t[1];
            }
        }
    }
    // Every triangle as a list, in the winding Rasterize gives it.
    std::vector<STransformedVertex> list;
    // Three vertices per primitive is the upper bound, as add may leave some out but never splits
    // a triangle.
    list.reserve(size_t(count) * 3);
    auto add = [&](UINT a, UINT b, UINT c) {
        // The index check must come before the visibility lookup, since neither vector checks its
        // own range.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) return;
        if (!visible[a] || !visible[b] || !visible[c]) return;
        list.push_back(placed[a]);
        list.push_back(placed[b]);
        list.push_back(placed[c]);
    };
    for (UINT p = 0; p < count; ++p) {
        if (type == D3DPT_TRIANGLELIST)
            add(3 * p, 3 * p + 1, 3 * p + 2);
        else if (type == D3DPT_TRIANGLESTRIP)
            p % 2 == 0 ? add(p, p + 1, p + 2) : add(p + 1, p, p + 2);
        else
            add(0, p + 1, p + 2);
    }
    // Describes STransformedVertex to Rasterize. The offsets come from the struct itself, so they
    // follow its fields.
    SVertexLayout out;
    out.size = sizeof(STransformedVertex);
    out.transformed = true;
    out.readable = true;
    out.position = 0;
    out.diffuse = int(offsetof(STransformedVertex, color));
    out.texcoord = int(offsetof(STransformedVertex, u));
    out.texComponents = 2;
    // An empty vector may give a null pointer, which Rasterize refuses. This stand-by vertex lets
    // it check the states and return true; with a count of 0 it is never read.
    static const STransformedVertex kNone = {};
    const u8* data = list.empty() ? reinterpret_cast<const u8*>(&kNone) : reinterpret_cast<const u8*>(list.data());
    return Rasterize(state, out, D3DPT_TRIANGLELIST, UINT(list.size() / 3), data, UINT(list.size()),
                     sizeof(STransformedVertex));
}

} // namespace zkd3d
