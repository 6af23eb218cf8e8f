// DDS and ".seq" writers.
#include "tools/lib/DdsWriter.h"

#include <cstring>
#include <strings.h>

using namespace zk_dds;

// Builds DDS files and ".seq" texts in memory. BuildDds fills the header from the description and
// the format's table entry, then appends what DdsPixels returns: the caller's bytes if there are
// some, else generated pixels. Those take the solid colour or DdsPatternColor and go through
// PutPixel or PutBlock, depending on whether the format stores blocks. Colours travel as ARGB,
// alpha in the top byte, until they are packed.
u32 DdsPatternColor(u32 x, u32 y, u32 level, u32 face)
{
    // Each channel wraps at 256. Pixel (5, 3) of level 1, face 2 gives r 6, g 69, b 83 and a 8,
    // which is 0x08064553.
    const u32 r = (x ^ y) & 0xFF;
    const u32 g = (x + level * 64) & 0xFF;
    const u32 b = (y + face * 40) & 0xFF;
    const u32 a = (x + y) & 0xFF;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

namespace {

// Keeps the top 5, 6 and 5 bits of red, green and blue with one shift each and drops alpha:
// 0xFF808080 becomes 0x8410.
u16 To565(u32 c)
{
    return u16(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
}

// Appends one pixel of colour c in format f.
void PutPixel(std::vector<u8>& out, Format f, u32 c)
{
    const u32 a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    u32 v = 0, n = 0;
    switch (f) {
    case fmt_a8r8g8b8:
        v = c, n = 4;
        break;
    case fmt_x8r8g8b8:
        v = c | 0xFF000000u, n = 4;
        break;
    case fmt_r8g8b8:
        v = c & 0xFFFFFF, n = 3;
        break;
    case fmt_r5g6b5:
        v = To565(c), n = 2;
        break;
    case fmt_a1r5g5b5:
        v = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3), n = 2;
        break;
    case fmt_a4r4g4b4:
        v = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4), n = 2;
        break;
    case fmt_a8:
        v = a, n = 1;
        break;
    case fmt_l8:
        v = (r + g + b) / 3, n = 1;
        break;
    case fmt_a8l8:
        v = (a << 8) | ((r + g + b) / 3), n = 2;
        break;
    default:
        break;
    }
    // The lowest byte goes first, so a8r8g8b8 is stored as b, g, r, a. A format without a case
    // above has n 0 and adds nothing.
    for (u32 i = 0; i < n; ++i)
        out.push_back(u8(v >> (8 * i)));
}

// Appends one 4x4 block of one colour (the block's top-left pixel).
void PutBlock(std::vector<u8>& out, Format f, u32 c)
{
    if (f == fmt_dxt3)
        for (int i = 0; i < 8; ++i)
            out.push_back(0xFF); // explicit alpha, all opaque
    if (f == fmt_dxt5) {
        out.push_back(0xFF); // both alpha end points opaque, every index 0
        out.push_back(0xFF);
        for (int i = 0; i < 6; ++i)
            out.push_back(0);
    }
    // Both end points are the same colour, so index 0 gives it for every texel, whichever way a
    // decoder compares them. The alpha of c is not used.
    const u16 c0 = To565(c);
    out.push_back(u8(c0));
    out.push_back(u8(c0 >> 8));
    out.push_back(u8(c0));
    out.push_back(u8(c0 >> 8));
    for (int i = 0; i < 4; ++i)
        out.push_back(0);
}

} // namespace

std::vector<u8> DdsPixels(const SDdsDesc& d)
{
    if (!d.data.empty()) return d.data;
    std::vector<u8> out;
    const FormatInfo& fi = Info(d.format);
    const u32 faces = d.cube ? 6 : 1;
    const u32 levels = d.levels ? d.levels : 1;
    // Faces follow one another, each with its levels from large to small. A volume keeps all
    // slices of a level together, and the slice number takes the face's place in the pattern.
    for (u32 face = 0; face < faces; ++face)
        for (u32 l = 0; l < levels; ++l) {
            const u32 w = LevelSize(d.width, l), h = LevelSize(d.height, l);
            const u32 slices = d.depth ? LevelSize(d.depth, l) : 1;
            for (u32 z = 0; z < slices; ++z) {
                const u32 f = d.depth ? z : face;
                if (fi.blockBytes) {
                    // Rounds up to whole blocks: a level 10 pixels high takes 3 rows of blocks,
                    // and one 2 high still takes 1.
                    for (u32 by = 0; by < (h + 3) / 4; ++by)
                        for (u32 bx = 0; bx < (w + 3) / 4; ++bx)
                            PutBlock(out, d.format,
                                     d.pattern == "solid" ? d.solid : DdsPatternColor(bx * 4, by * 4, l, f));
                    continue;
                }
                for (u32 y = 0; y < h; ++y)
                    for (u32 x = 0; x < w; ++x)
                        PutPixel(out, d.format, d.pattern == "solid" ? d.solid : DdsPatternColor(x, y, l, f));
            }
        }
    return out;
}

std::vector<u8> BuildDds(const SDdsDesc& d)
{
    const FormatInfo& fi = Info(d.format);
    Header h = {};
    h.size = sizeof(Header);
    h.flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    h.flags |= fi.blockBytes ? DDSD_LINEARSIZE : DDSD_PITCH;
    h.height = d.height;
    h.width = d.width;
    // For plain formats this is the size of one row (64 pixels at 24 bits give 192 bytes), for
    // block formats that of the top level.
    h.pitchOrLinearSize = fi.blockBytes ? u32(LevelBytes(d.format, d.width, d.height)) : d.width * (fi.bitCount / 8);
    h.caps = DDSCAPS_TEXTURE;
    if (d.levels > 1) {
        h.flags |= DDSD_MIPMAPCOUNT;
        h.mipMapCount = d.levels;
        h.caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    }
    if (d.cube) {
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    }
    if (d.depth) {
        h.flags |= DDSD_DEPTH;
        h.depth = d.depth;
        h.caps |= DDSCAPS_COMPLEX;
        h.caps2 = DDSCAPS2_VOLUME;
    }
    h.pf.size = sizeof(PixelFormat);
    h.pf.flags = fi.pfFlags;
    h.pf.fourCC = fi.fourCC;
    h.pf.bitCount = fi.bitCount;
    h.pf.rMask = fi.r;
    h.pf.gMask = fi.g;
    h.pf.bMask = fi.b;
    h.pf.aMask = fi.a;

    std::vector<u8> out(4 + sizeof(Header));
    std::memcpy(out.data(), &kMagic, 4);
    std::memcpy(out.data() + 4, &h, sizeof(h));
    const std::vector<u8> pixels = DdsPixels(d);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Format DdsFormatByName(const std::string& name)
{
    // Entry 0 is left out, so its name cannot be looked up. Case is ignored: "dxt1" finds DXT1.
    for (u32 i = 1; i < fmt_count; ++i)
        if (0 == strcasecmp(name.c_str(), Info(Format(i)).name)) return Format(i);
    return fmt_unknown;
}

std::string BuildSeq(bool cycled, const std::string& rate, const std::vector<std::string>& frames)
{
    std::string out;
    if (cycled) out += "cycled\r\n";
    out += rate + "\r\n";
    for (const std::string& f : frames)
        out += f + "\r\n";
    return out;
}
