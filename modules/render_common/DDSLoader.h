// The renderers' texture loader: a DDS file from "$game_textures$" checked
// against its size and turned into a managed Direct3D texture (2D, cube or
// volume, with the levels the file holds). R8G8B8 pixels are widened to
// X8R8G8B8, which every device takes; the other formats are copied as stored.
#pragma once
#include <cstring>
#include <string>

#include "kernel/HW.h"
#include "modules/render_common/DDSFormat.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "platform/d3d9/d3d9.h"

namespace zk_render {

// What a checked DDS header describes.
struct DDSImage
{
    zk_dds::Format format = zk_dds::fmt_unknown;
    // A 2D texture or cube map keeps depth 1, because DDSParse reads the header's depth for
    // volumes only, so depth cannot raise the mip level limit for them.
    u32 width = 0, height = 0, depth = 1, levels = 1;
    u32 faces = 1; // 6 for a cube map
    bool volume = false;
    // Points into the file's own memory, not into a copy, so the data given to DDSParse must stay
    // alive until DDSCreate has copied the pixels. Stays null when a check fails.
    const u8* pixels = nullptr; // first byte after the header
    // Counts all faces, levels and slices as the file packs them, so R8G8B8 counts 3 bytes a pixel
    // here although the device holds 4.
    u64 bytes = 0;              // pixel bytes the header asks for
};

// The limits also keep the 64-bit size sum in DDSParse far from overflow: 16384 x 16384 x 2048 at
// 4 bytes a pixel is 2 to the power of 41 bytes.
const u32 kDDSMaxSize = 16384; // largest width or height taken
const u32 kDDSMaxDepth = 2048; // largest volume depth taken

// Checks a DDS file in memory; false with the reason in why.
inline bool DDSParse(const void* data, size_t size, DDSImage& out, const char*& why)
{
    using namespace zk_dds;
    // Resetting first means a reused image carries nothing over. After a failure out may be partly
    // filled, so callers must go by the return value.
    out = DDSImage();
    // This minimum of 128 bytes keeps both copies below inside the data and the later size - 4 -
    // sizeof(Header) from wrapping below zero.
    if (!data || size < 4 + sizeof(Header)) {
        why = "file shorter than a DDS header";
        return false;
    }
    u32 magic;
    Header h;
    // Copying the bytes out, rather than reading through a cast pointer, lets data have any
    // alignment.
    std::memcpy(&magic, data, 4);
    std::memcpy(&h, static_cast<const u8*>(data) + 4, sizeof(h));
    if (magic != kMagic || h.size != sizeof(Header) || h.pf.size != sizeof(PixelFormat)) {
        why = "not a DDS file";
        return false;
    }
    if (!h.width || !h.height || h.width > kDDSMaxSize || h.height > kDDSMaxSize) {
        why = "bad size";
        return false;
    }
    out.format = Identify(h.pf);
    if (out.format == fmt_unknown) {
        why = "unknown pixel format";
        return false;
    }
    out.width = h.width;
    out.height = h.height;
    const bool cube = (h.caps2 & DDSCAPS2_CUBEMAP) != 0;
    out.volume = (h.caps2 & DDSCAPS2_VOLUME) != 0;
    if (cube && out.volume) {
        why = "both a cube map and a volume";
        return false;
    }
    if (cube) {
        // DDSCreate walks six faces stored back to back, so an absent face would shift the pixels
        // of those after it.
        if ((h.caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES) {
            why = "cube map without all six faces";
            return false;
        }
        if (h.width != h.height) {
            why = "cube map faces are not square";
            return false;
        }
        out.faces = 6;
    }
    if (out.volume) {
        // Without DDSD_DEPTH the depth becomes 0, whatever the field holds, and the next check
        // turns the volume down.
        out.depth = (h.flags & DDSD_DEPTH) ? h.depth : 0;
        if (!out.depth || out.depth > kDDSMaxDepth) {
            why = "bad volume depth";
            return false;
        }
    }
    // A missing flag and a count of zero both mean that only the top level is stored.
    out.levels = ((h.flags & DDSD_MIPMAPCOUNT) && h.mipMapCount) ? h.mipMapCount : 1;
    // The full chain halves the largest dimension down to 1: 256x64 gives 256, 128, 64, 32, 16, 8,
    // 4, 2, 1, so at most 9 levels.
    u32 largest = h.width > h.height ? h.width : h.height;
    if (out.depth > largest) largest = out.depth;
    u32 chain = 1;
    while (largest >>= 1)
        ++chain;
    if (out.levels > chain) {
        why = "more mip levels than the size allows";
        return false;
    }
    // The header's pitch is not used; rows count as tightly packed. An 8x8 DXT1 image with 4
    // levels takes 32 + 8 + 8 + 8 = 56 bytes, since a level smaller than a block still fills one,
    // and a cube map of it takes 336.
    u64 total = 0;
    for (u32 l = 0; l < out.levels; ++l)
        total += LevelBytes(out.format, LevelSize(out.width, l), LevelSize(out.height, l)) *
                 (out.volume ? LevelSize(out.depth, l) : 1);
    total *= out.faces;
    out.bytes = total;
    // Only a short file fails; extra bytes after the pixels are ignored. DDSCreate repeats no
    // bounds check and relies on this one.
    if (total > size - 4 - sizeof(Header)) {
        why = "file shorter than its header says";
        return false;
    }
    out.pixels = static_cast<const u8*>(data) + 4 + sizeof(Header);
    return true;
}

// The device format a DDS format is loaded as.
inline D3DFORMAT DDSDeviceFormat(zk_dds::Format f)
{
    using namespace zk_dds;
    // R8G8B8 shares the X8R8G8B8 case because DDSCopySlice widens it. A format added to zk_dds
    // needs a case here too, or it ends as D3DFMT_UNKNOWN.
    switch (f) {
    case fmt_a8r8g8b8:
        return D3DFMT_A8R8G8B8;
    case fmt_x8r8g8b8:
    case fmt_r8g8b8:
        return D3DFMT_X8R8G8B8;
    case fmt_r5g6b5:
        return D3DFMT_R5G6B5;
    case fmt_a1r5g5b5:
        return D3DFMT_A1R5G5B5;
    case fmt_a4r4g4b4:
        return D3DFMT_A4R4G4B4;
    case fmt_a8:
        return D3DFMT_A8;
    case fmt_l8:
        return D3DFMT_L8;
    case fmt_a8l8:
        return D3DFMT_A8L8;
    case fmt_dxt1:
        return D3DFMT_DXT1;
    case fmt_dxt3:
        return D3DFMT_DXT3;
    case fmt_dxt5:
        return D3DFMT_DXT5;
    default:
        return D3DFMT_UNKNOWN;
    }
}

// Copies one slice of a level (rows of the file into rows at pitch); returns the source bytes used.
inline u64 DDSCopySlice(const DDSImage& img, u32 w, u32 h, const u8* src, u8* dst, u32 pitch)
{
    using namespace zk_dds;
    const FormatInfo& fi = Info(img.format);
    // Block formats are copied by rows of 4x4 blocks, with part blocks rounded up: a 6x6 DXT1
    // level has 2 rows of 16 bytes. Source rows are packed, while the destination moves by pitch,
    // which may be wider than the row.
    const u32 rows = fi.blockBytes ? (h + 3) / 4 : h;
    const u32 rowBytes = u32(LevelBytes(img.format, w, fi.blockBytes ? 4 : 1));
    for (u32 y = 0; y < rows; ++y, src += rowBytes, dst += pitch) {
        if (img.format != fmt_r8g8b8) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        for (u32 x = 0; x < w; ++x) {
            // The file stores blue, green, red, so bytes 10 20 30 (hex) become 0xFF302010. The top
            // byte is unused in X8R8G8B8 and is filled with FF.
            const u32 v = u32(src[x * 3]) | (u32(src[x * 3 + 1]) << 8) | (u32(src[x * 3 + 2]) << 16) | 0xFF000000u;
            std::memcpy(dst + x * 4, &v, 4);
        }
    }
    // Counts source bytes, not the widened ones, because DDSCreate moves its read position by this
    // value.
    return u64(rows) * rowBytes;
}

// Makes the managed texture of a checked image; memory = the bytes of all its
// levels on the device. Null with the reason in why.
inline IDirect3DBaseTexture9* DDSCreate(IDirect3DDevice9* device, const DDSImage& img, u32& memory, const char*& why)
{
    using namespace zk_dds;
    memory = 0;
    if (!device) {
        why = "no device";
        return nullptr;
    }
    const D3DFORMAT fmt = DDSDeviceFormat(img.format);
    // Memory is counted in the format the device holds, so a widened R8G8B8 texture counts 4 bytes
    // a pixel.
    const Format held = img.format == fmt_r8g8b8 ? fmt_x8r8g8b8 : img.format;
    // One read position runs through the whole file, so the loops below must visit faces, levels
    // and slices in the order the file stores them.
    const u8* src = img.pixels;
    u64 bytes = 0;
    IDirect3DBaseTexture9* result = nullptr;
    bool ok = true;
    if (img.volume) {
        IDirect3DVolumeTexture9* T = nullptr;
        // DDSParse leaves levels at 1 or more, which matters because Direct3D takes 0 as a request
        // for the full chain. A managed texture is restored by the runtime after a device reset,
        // so the file need not be read again.
        if (FAILED(device->CreateVolumeTexture(img.width, img.height, img.depth, img.levels, 0, fmt, D3DPOOL_MANAGED,
                                               &T, nullptr))) {
            why = "the device refused the texture";
            return nullptr;
        }
        for (u32 l = 0; l < img.levels && ok; ++l) {
            const u32 w = LevelSize(img.width, l), h = LevelSize(img.height, l), d = LevelSize(img.depth, l);
            D3DLOCKED_BOX B = {};
            if (FAILED(T->LockBox(l, &B, nullptr, 0))) {
                ok = false;
                break;
            }
            // A locked box covers all slices of the level, SlicePitch bytes apart, while the file
            // stores them without gaps.
            for (u32 z = 0; z < d; ++z)
                src +=
                    DDSCopySlice(img, w, h, src, static_cast<u8*>(B.pBits) + size_t(z) * B.SlicePitch, u32(B.RowPitch));
            T->UnlockBox(l);
            bytes += LevelBytes(held, w, h) * d;
        }
        result = T;
    } else if (img.faces == 6) {
        IDirect3DCubeTexture9* T = nullptr;
        if (FAILED(device->CreateCubeTexture(img.width, img.levels, 0, fmt, D3DPOOL_MANAGED, &T, nullptr))) {
            why = "the device refused the texture";
            return nullptr;
        }
        // Faces are the outer loop because the file keeps each face with all its levels together;
        // values 0 to 5 follow Direct3D's own face order, +X to -Z.
        for (u32 f = 0; f < 6 && ok; ++f)
            for (u32 l = 0; l < img.levels && ok; ++l) {
                const u32 w = LevelSize(img.width, l);
                D3DLOCKED_RECT R = {};
                if (FAILED(T->LockRect(D3DCUBEMAP_FACES(f), l, &R, nullptr, 0))) {
                    ok = false;
                    break;
                }
                src += DDSCopySlice(img, w, w, src, static_cast<u8*>(R.pBits), u32(R.Pitch));
                T->UnlockRect(D3DCUBEMAP_FACES(f), l);
                bytes += LevelBytes(held, w, w);
            }
        result = T;
    } else {
        IDirect3DTexture9* T = nullptr;
        if (FAILED(device->CreateTexture(img.width, img.height, img.levels, 0, fmt, D3DPOOL_MANAGED, &T, nullptr))) {
            why = "the device refused the texture";
            return nullptr;
        }
        for (u32 l = 0; l < img.levels && ok; ++l) {
            const u32 w = LevelSize(img.width, l), h = LevelSize(img.height, l);
            D3DLOCKED_RECT R = {};
            if (FAILED(T->LockRect(l, &R, nullptr, 0))) {
                ok = false;
                break;
            }
            src += DDSCopySlice(img, w, h, src, static_cast<u8*>(R.pBits), u32(R.Pitch));
            T->UnlockRect(l);
            bytes += LevelBytes(held, w, h);
        }
        result = T;
    }
    // All three branches meet here after a failed lock, so the half-filled texture is released in
    // one place and memory stays 0.
    if (!ok) {
        result->Release();
        why = "the device refused to lock a level";
        return nullptr;
    }
    // The sum is 64-bit and is capped at the largest u32 instead of wrapping to a small number.
    memory = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(bytes);
    return result;
}

// The texture "$game_textures$" name ".dds", or null with a "! " line naming it.
inline IDirect3DBaseTexture9* DDSLoadTexture(LPCSTR name, u32& memory)
{
    memory = 0;
    if (!name || !name[0]) {
        Msg("! Can't load texture: no name");
        return nullptr;
    }
    if (!FS.path_exist("$game_textures$")) {
        Msg("! Can't load texture '%s': no \"$game_textures$\" folder", name);
        return nullptr;
    }
    const std::string file = std::string(name) + ".dds";
    IReader* F = FS.r_open("$game_textures$", file.c_str());
    if (!F) {
        Msg("! Can't find texture '%s'", name);
        return nullptr;
    }
    DDSImage img;
    const char* why = "";
    IDirect3DBaseTexture9* T = nullptr;
    // DDSCreate runs only on an image that passed the checks; whichever of the two fails leaves
    // its reason in why for the log line.
    if (DDSParse(F->data(), F->length(), img, why)) T = DDSCreate(HW.pDevice, img, memory, why);
    if (!T)
        Msg("! Can't load texture '%s': %s", name, why);
    else
        Msg("* texture [%s]: %ux%u, %u level(s), %u K", name, img.width, img.height, img.levels, memory / 1024);
    // The reader is closed only now because img.pixels points into its data until DDSCreate
    // returns.
    FS.r_close(F);
    return T;
}

} // namespace zk_render
