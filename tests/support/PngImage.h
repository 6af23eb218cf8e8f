// Screenshots read back for pixel checks: a PNG file as 8-bit RGB.
#pragma once
#include <string>
#include <vector>

#include "platform/core/zkTypes.h"

namespace test_support {

struct SImage
{
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
    bool ok() const { return width && height && rgb.size() == size_t(width) * height * 3; }
    // The pixel as 0xRRGGBB.
    u32 at(u32 x, u32 y) const
    {
        const u8* p = &rgb[(size_t(y) * width + x) * 3];
        return (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2];
    }
};

// The file's pixels; an empty image (ok() false) when it cannot be read.
SImage ReadPng(const std::string& path);

} // namespace test_support
