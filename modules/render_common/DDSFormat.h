// The layout of a DDS texture file, declared here for the renderer's loader
// and the data writers: the four bytes "DDS ", a 124-byte header with a
// 32-byte pixel format, then the pixel data. A 2D texture stores its levels
// from the largest; a cube map stores each face (+X, -X, +Y, -Y, +Z, -Z) with
// all its levels; a volume stores each level as its depth slices.
#pragma once
#include "platform/core/zkTypes.h"

namespace zk_dds {

const u32 kMagic = 0x20534444; // "DDS "

// header flags
const u32 DDSD_CAPS = 0x1;
const u32 DDSD_HEIGHT = 0x2;
const u32 DDSD_WIDTH = 0x4;
const u32 DDSD_PITCH = 0x8;
const u32 DDSD_PIXELFORMAT = 0x1000;
const u32 DDSD_MIPMAPCOUNT = 0x20000;
const u32 DDSD_LINEARSIZE = 0x80000;
const u32 DDSD_DEPTH = 0x800000;

// pixel format flags
const u32 DDPF_ALPHAPIXELS = 0x1;
const u32 DDPF_ALPHA = 0x2;
const u32 DDPF_FOURCC = 0x4;
const u32 DDPF_RGB = 0x40;
const u32 DDPF_LUMINANCE = 0x20000;

// caps
const u32 DDSCAPS_COMPLEX = 0x8;
const u32 DDSCAPS_TEXTURE = 0x1000;
const u32 DDSCAPS_MIPMAP = 0x400000;
const u32 DDSCAPS2_CUBEMAP = 0x200;
const u32 DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00; // +X 0x400 .. -Z 0x8000
const u32 DDSCAPS2_VOLUME = 0x200000;

struct PixelFormat
{
    u32 size; // 32
    u32 flags;
    u32 fourCC;
    u32 bitCount;
    u32 rMask, gMask, bMask, aMask;
};

struct Header
{
    u32 size; // 124
    u32 flags;
    u32 height;
    u32 width;
    u32 pitchOrLinearSize;
    u32 depth;
    u32 mipMapCount;
    u32 reserved1[11];
    PixelFormat pf;
    u32 caps, caps2, caps3, caps4;
    u32 reserved2;
};
static_assert(sizeof(PixelFormat) == 32, "DDS pixel format is 32 bytes");
static_assert(sizeof(Header) == 124, "DDS header is 124 bytes");

// The formats this engine reads and writes.
enum Format : u32 {
    fmt_unknown = 0,
    fmt_a8r8g8b8,
    fmt_x8r8g8b8,
    fmt_r8g8b8,
    fmt_r5g6b5,
    fmt_a1r5g5b5,
    fmt_a4r4g4b4,
    fmt_a8,
    fmt_l8,
    fmt_a8l8,
    fmt_dxt1,
    fmt_dxt3,
    fmt_dxt5,
    fmt_count
};

struct FormatInfo
{
    const char* name; // as the writers' descriptions name it
    u32 pfFlags;      // pixel format flags
    u32 fourCC;       // for block formats
    u32 bitCount;     // bits per pixel of uncompressed formats
    u32 r, g, b, a;   // masks
    u32 blockBytes;   // bytes per 4x4 block (0: not block compressed)
};

inline const FormatInfo& Info(Format f)
{
    static const FormatInfo table[fmt_count] = {
        {"unknown", 0, 0, 0, 0, 0, 0, 0, 0},
        {"A8R8G8B8", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0},
        {"X8R8G8B8", DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {"R8G8B8", DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {"R5G6B5", DDPF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 0},
        {"A1R5G5B5", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0},
        {"A4R4G4B4", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, 0},
        {"A8", DDPF_ALPHA, 0, 8, 0, 0, 0, 0xFF, 0},
        {"L8", DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, 0},
        {"A8L8", DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00, 0},
        {"DXT1", DDPF_FOURCC, 0x31545844, 0, 0, 0, 0, 0, 8},
        {"DXT3", DDPF_FOURCC, 0x33545844, 0, 0, 0, 0, 0, 16},
        {"DXT5", DDPF_FOURCC, 0x35545844, 0, 0, 0, 0, 0, 16},
    };
    return table[f < fmt_count ? f : fmt_unknown];
}

// The format a pixel format describes, or fmt_unknown.
inline Format Identify(const PixelFormat& pf)
{
    for (u32 i = 1; i < fmt_count; ++i) {
        const FormatInfo& f = Info(Format(i));
        if (f.blockBytes) {
            if ((pf.flags & DDPF_FOURCC) && pf.fourCC == f.fourCC) return Format(i);
            continue;
        }
        if (pf.flags & DDPF_FOURCC) continue;
        const u32 kind = DDPF_RGB | DDPF_ALPHA | DDPF_LUMINANCE;
        if ((pf.flags & kind) != (f.pfFlags & kind)) continue;
        if (pf.bitCount != f.bitCount) continue;
        const bool alpha = (pf.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0;
        const u32 a = alpha ? pf.aMask : 0;
        if (pf.rMask == f.r && pf.gMask == f.g && pf.bMask == f.b && a == f.a) return Format(i);
    }
    return fmt_unknown;
}

// Bytes of one level of w x h pixels (one slice) as the file stores it.
inline u64 LevelBytes(Format f, u32 w, u32 h)
{
    const FormatInfo& i = Info(f);
    if (i.blockBytes) return u64((w + 3) / 4) * ((h + 3) / 4) * i.blockBytes;
    return u64(w) * h * (i.bitCount / 8);
}

// Size of level l of a dimension.
inline u32 LevelSize(u32 size, u32 l)
{
    const u32 s = l < 32 ? size >> l : 0;
    return s ? s : 1;
}

} // namespace zk_dds
