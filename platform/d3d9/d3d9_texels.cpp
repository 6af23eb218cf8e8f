// Pixel and block decoding of the colour formats. Narrow channels widen by
// repeating their top bits (5 bits: v << 3 | v >> 2), so full white stays
// 0xFF; writing keeps the top bits (v >> 3). DXT blends use integer division
// rounding down: (2 c0 + c1) / 3, (c0 + c1) / 2, ((7 - i) a0 + i a1) / 7.
#include "platform/d3d9/d3d9_texels.h"
#include <cstring>

namespace zkd3d {

// For v = 16 the shift alone gives 128, and the repeated top bits, 16 >> 2 = 4, make it 132. The
// caller must pass a value already cut to 5 bits, since higher bits would spill into the
// neighbouring channel in Argb.
static inline u32 Widen5(u32 v)
{
    return (v << 3) | (v >> 2);
}
// The 6-bit green of R5G6B5 has two bits to fill, so v = 63 becomes 252 | 3 = 255.
static inline u32 Widen6(u32 v)
{
    return (v << 2) | (v >> 4);
}
// Packs without masking, so each argument must already lie in 0 to 255.
static inline u32 Argb(u32 a, u32 r, u32 g, u32 b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}
// Builds the little-endian word from single bytes, so p needs no alignment.
static inline u16 Load16(const u8* p)
{
    return u16(p[0] | (p[1] << 8));
}

bool PixelFormatReadable(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_L8:
    case D3DFMT_A8:
    case D3DFMT_A8L8:
        return true;
    default:
        return false;
    }
}

// A subset of the readable formats: L8, A8 and A8L8 can be read but not drawn into. Keep this list
// in step with the switch in WritePixel, which returns without storing anything for a format it
// does not handle.
bool PixelFormatWritable(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return true;
    default:
        return false;
    }
}

// Reads 4, 2 or 1 bytes at p depending on the format, and the caller must have checked that they
// exist. The 32-bit formats go through memcpy because p may be unaligned. An unhandled format
// gives 0, transparent black.
u32 ReadPixel(D3DFORMAT f, const u8* p)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: {
        u32 v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case D3DFMT_X8R8G8B8: {
        u32 v;
        std::memcpy(&v, p, 4);
        // The X byte may hold anything in memory, so it is overwritten with full alpha.
        return v | 0xFF000000u;
    }
    case D3DFMT_R5G6B5: {
        const u32 v = Load16(p);
        return Argb(255, Widen5(v >> 11), Widen6((v >> 5) & 63), Widen5(v & 31));
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        const u32 v = Load16(p);
        const u32 a = (f == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 255 : 0;
        return Argb(a, Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        const u32 v = Load16(p);
        // Multiplying by 17 repeats the four bits in both halves of the byte: 8 becomes 136 (0x88)
        // and 15 becomes 255.
        const u32 a = f == D3DFMT_X4R4G4B4 ? 255 : ((v >> 12) & 15) * 17;
        return Argb(a, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    }
    case D3DFMT_L8:
        return Argb(255, p[0], p[0], p[0]);
    case D3DFMT_A8:
        return Argb(p[0], 0, 0, 0);
    case D3DFMT_A8L8:
        return Argb(p[1], p[0], p[0], p[0]);
    default:
        return 0;
    }
}

// The channels of an A8R8G8B8 word kept by a write mask (bits R 1, G 2, B 4, A 8).
static inline u32 MaskBits(DWORD mask)
{
    return ((mask & 1) ? 0x00FF0000u : 0) | ((mask & 2) ? 0x0000FF00u : 0) | ((mask & 4) ? 0x000000FFu : 0) |
           ((mask & 8) ? 0xFF000000u : 0);
}

// A read-modify-write: the old pixel is loaded, the channels selected by mask are replaced and the
// rest is stored back unchanged. Even a full mask therefore needs readable memory at p.
void WritePixel(D3DFORMAT f, u8* p, u32 argb, DWORD mask)
{
    const u32 a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
        const u32 keep = MaskBits(mask);
        u32 v;
        std::memcpy(&v, p, 4);
        v = (v & ~keep) | (argb & keep);
        std::memcpy(p, &v, 4);
        return;
    }
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        u32 value, keep;
        if (f == D3DFMT_R5G6B5) {
            value = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            keep = ((mask & 1) ? 0xF800u : 0) | ((mask & 2) ? 0x07E0u : 0) | ((mask & 4) ? 0x001Fu : 0);
        } else if (f == D3DFMT_A4R4G4B4 || f == D3DFMT_X4R4G4B4) {
            value = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
            keep = ((mask & 1) ? 0x0F00u : 0) | ((mask & 2) ? 0x00F0u : 0) | ((mask & 4) ? 0x000Fu : 0) |
                   ((mask & 8) ? 0xF000u : 0);
        } else {
            // One alpha bit remains, so alpha 128 and above stores 1 and 127 and below stores 0.
            // X1R5G5B5 takes the same path; its top bit is ignored again by ReadPixel.
            value = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            keep = ((mask & 1) ? 0x7C00u : 0) | ((mask & 2) ? 0x03E0u : 0) | ((mask & 4) ? 0x001Fu : 0) |
                   ((mask & 8) ? 0x8000u : 0);
        }
        const u32 v = (Load16(p) & ~keep) | (value & keep);
        p[0] = u8(v);
        p[1] = u8(v >> 8);
        return;
    }
    default:
        return;
    }
}

// The colour half of a block: four colours for DXT2-5 (alphaFormat) and for DXT1 with c0 > c1, else three and
// transparent black.
static void DecodeColours(const u8* block, bool alphaFormat, u32 out[16])
{
    const u32 c0 = Load16(block), c1 = Load16(block + 2);
    u32 r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
    r[0] = Widen5(c0 >> 11), g[0] = Widen6((c0 >> 5) & 63), b[0] = Widen5(c0 & 31);
    r[1] = Widen5(c1 >> 11), g[1] = Widen6((c1 >> 5) & 63), b[1] = Widen5(c1 & 31);
    // The order of the two raw 16-bit words selects the DXT1 mode, so they are compared before
    // widening. Formats with their own alpha half ignore the order and use four colours.
    if (alphaFormat || c0 > c1) {
        r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3, b[2] = (2 * b[0] + b[1]) / 3;
        r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3, b[3] = (b[0] + 2 * b[1]) / 3;
    } else {
        r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
        r[3] = g[3] = b[3] = a[3] = 0; // transparent black
    }
    for (int i = 0; i < 16; ++i) {
        // Each row of four texels has one byte, with the leftmost texel in the lowest two bits.
        // Texel 6 reads byte 5 shifted right by 4.
        const u32 k = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
        out[i] = Argb(a[k], r[k], g[k], b[k]);
    }
}

void DecodeBlock(D3DFORMAT f, const u8* block, u32 out[16])
{
    if (f == D3DFMT_DXT1) {
        DecodeColours(block, false, out);
        return;
    }
    // The first 8 bytes hold alpha and the last 8 colour. The opaque alpha that DecodeColours puts
    // in is replaced by the final loop.
    DecodeColours(block + 8, true, out);
    u32 alpha[16];
    if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) {
        // Explicit alpha has four bits per texel, low half first: texel 5 takes the high half of
        // byte 2.
        for (int i = 0; i < 16; ++i)
            alpha[i] = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
    } else {
        const u32 a0 = block[0], a1 = block[1];
        u32 table[8] = {a0, a1};
        // With a0 = 200 and a1 = 60 entry 2 is (6 * 200 + 60) / 7 = 180. In the other order, 60
        // and 200, only four blends are made, the first being (4 * 60 + 200) / 5 = 88, which
        // leaves room for exact 0 and 255.
        if (a0 > a1)
            for (u32 i = 1; i < 7; ++i)
                table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        else {
            for (u32 i = 1; i < 5; ++i)
                table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            table[6] = 0;
            table[7] = 255;
        }
        // The 3-bit indices cross byte borders (texel 2 uses bits 6 to 8), so the six bytes are
        // first joined into one 48-bit number.
        u64 bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= u64(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i)
            alpha[i] = table[(bits >> (3 * i)) & 7];
    }
    for (int i = 0; i < 16; ++i)
        out[i] = (out[i] & 0x00FFFFFFu) | (alpha[i] << 24);
}

bool DecodeImage(D3DFORMAT f, UINT w, UINT h, const u8* bits, UINT pitch, u32* out)
{
    // Block counts round up, so a width of 5 reads two blocks per row; the texels outside the
    // image are decoded but dropped. The output is packed at w words per row whatever the source
    // pitch.
    if (f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5) {
        const UINT blockBytes = f == D3DFMT_DXT1 ? 8 : 16;
        for (UINT by = 0; by < (h + 3) / 4; ++by)
            for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
                u32 texels[16];
                DecodeBlock(f, bits + size_t(by) * pitch + size_t(bx) * blockBytes, texels);
                for (UINT i = 0; i < 16; ++i) {
                    const UINT x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    if (x < w && y < h) out[size_t(y) * w + x] = texels[i];
                }
            }
        return true;
    }
    if (!PixelFormatReadable(f)) return false;
    // Past the readable check, what is neither a 32-bit nor a one-byte format takes two bytes. A
    // new readable format of another size must be added here too.
    const UINT bpp = (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) ? 4 : (f == D3DFMT_L8 || f == D3DFMT_A8) ? 1 : 2;
    for (UINT y = 0; y < h; ++y) {
        const u8* row = bits + size_t(y) * pitch;
        for (UINT x = 0; x < w; ++x)
            out[size_t(y) * w + x] = ReadPixel(f, row + size_t(x) * bpp);
    }
    return true;
}

} // namespace zkd3d
