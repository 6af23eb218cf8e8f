// Builds DDS texture files and ".seq" image sequences, so that the sample
// data, the tests and the fuzz seeds make their textures with the same code.
//
// A DDS image has a size, a format, a level count, optionally six cube faces
// or a volume depth, and pixels that are either a computable pattern or the
// caller's bytes as the file stores them (pixel rows or DXT blocks).
#pragma once
#include <string>
#include <vector>

#include "modules/render_common/DDSFormat.h"

struct SDdsDesc
{
    zk_dds::Format format = zk_dds::fmt_a8r8g8b8;
    u32 width = 1, height = 1;
    u32 levels = 1;              // 1: no mip chain is declared
    bool cube = false;           // six faces
    u32 depth = 0;               // more than 0: a volume of that depth
    std::string pattern = "xor"; // "xor" or "solid"
    u32 solid = 0xFF808080;      // ARGB of the "solid" pattern
    std::vector<u8> data;        // when not empty: the pixel bytes as stored, in place of the pattern
};

// The ARGB colour of the "xor" pattern at a pixel of a level of a face (or slice).
u32 DdsPatternColor(u32 x, u32 y, u32 level, u32 face);
// The pixel bytes the file stores for a description (pattern or data).
std::vector<u8> DdsPixels(const SDdsDesc& d);
// The whole file.
std::vector<u8> BuildDds(const SDdsDesc& d);
// Reads a format name ("A8R8G8B8", "DXT1", ...); fmt_unknown when unknown.
zk_dds::Format DdsFormatByName(const std::string& name);

// The text of a ".seq" file: "cycled" when asked, the rate line, one frame name per line.
std::string BuildSeq(bool cycled, const std::string& rate, const std::vector<std::string>& frames);
