// The DDS and ".seq" writers: exact header fields for plain, mipmapped, cube
// and volume files, pixel encodings per format, and the sequence text.
#include "tools/lib/DdsWriter.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace zk_dds;

// Reads four bytes in the machine's own order without a bounds check, so the caller must know that
// offset + 4 lies within the vector.
u32 At(const std::vector<u8>& b, size_t offset)
{
    u32 v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Sizes are the 128 bytes before the pixels plus the data. The mipmapped file holds 8x4, 4x2 and
// 2x1 texels, 42 in all at 4 bytes; the DXT1 cube has one 8-byte block for each of six faces; the
// volume has 2 x 2 x 3 texels of one byte.
TEST(DdsWriter, HeaderFieldsSayWhatFollows)
{
    struct Case
    {
        SDdsDesc desc;
        u32 flags, mips, depth, caps, caps2;
        size_t size;
    };
    SDdsDesc plain;
    plain.width = 8;
    plain.height = 4;
    SDdsDesc mips = plain;
    mips.levels = 3;
    SDdsDesc cube;
    cube.width = cube.height = 4;
    cube.cube = true;
    cube.format = fmt_dxt1;
    SDdsDesc volume;
    volume.width = volume.height = 2;
    volume.depth = 3;
    volume.format = fmt_l8;
    const Case cases[] = {
        {plain, 0x100F, 0, 0, 0x1000, 0, 128 + 128},
        {mips, 0x2100F, 3, 0, 0x401008, 0, 128 + (32 + 8 + 2) * 4},
        {cube, 0x81007, 0, 0, 0x1008, 0xFE00, 128 + 6 * 8},
        {volume, 0x80100F, 0, 3, 0x1008, 0x200000, 128 + 12},
    };
    for (const Case& c : cases) {
        const std::vector<u8> b = BuildDds(c.desc);
        // The size must be right before At reads the header, so a mismatch ends the test here.
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(At(b, 0), 0x20534444u);
        EXPECT_EQ(At(b, 4), 124u);
        EXPECT_EQ(At(b, 8), c.flags);
        EXPECT_EQ(At(b, 12), c.desc.height);
        EXPECT_EQ(At(b, 16), c.desc.width);
        EXPECT_EQ(At(b, 24), c.depth);
        EXPECT_EQ(At(b, 28), c.mips);
        EXPECT_EQ(At(b, 76), 32u);
        EXPECT_EQ(At(b, 108), c.caps);
        EXPECT_EQ(At(b, 112), c.caps2);
        PixelFormat pf;
        std::memcpy(&pf, b.data() + 76, sizeof(pf));
        EXPECT_EQ(Identify(pf), c.desc.format);
    }
}

// Pixels are little-endian, so ARGB 0x80102030 is stored blue first. The narrow formats keep the
// high bits: 0x80FF8000 becomes 0x8F80 in a4r4g4b4. An x8r8g8b8 pixel gets 0xFF in its unused byte
// whatever the colour's alpha. DXT1 yields a whole block, with both end colours equal and every
// index zero.
TEST(DdsWriter, PixelsAreEncodedPerFormat)
{
    struct Case
    {
        Format format;
        u32 argb;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {fmt_a8r8g8b8, 0x80102030, {0x30, 0x20, 0x10, 0x80}},
        {fmt_x8r8g8b8, 0x00102030, {0x30, 0x20, 0x10, 0xFF}},
        {fmt_r8g8b8, 0x80102030, {0x30, 0x20, 0x10}},
        {fmt_r5g6b5, 0xFF00FF00, {0xE0, 0x07}},
        {fmt_a1r5g5b5, 0xFFFF0000, {0x00, 0xFC}},
        {fmt_a4r4g4b4, 0x80FF8000, {0x80, 0x8F}},
        {fmt_a8, 0x7F123456, {0x7F}},
        {fmt_l8, 0xFF306090, {0x60}},
        {fmt_a8l8, 0x40306090, {0x60, 0x40}},
        {fmt_dxt1, 0xFF00FF00, {0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SDdsDesc d;
        d.format = c.format;
        d.pattern = "solid";
        d.solid = c.argb;
        EXPECT_EQ(DdsPixels(d), c.bytes) << Info(c.format).name;
    }
    EXPECT_EQ(DdsFormatByName("dxt5"), fmt_dxt5);
    EXPECT_EQ(DdsFormatByName("DXT2"), fmt_unknown);
}

// The "cycled" line appears only when asked for, and every line, the last included, ends in CR LF.
// Without frames only the number's line is left.
TEST(DdsWriter, SequenceText)
{
    EXPECT_EQ(BuildSeq(true, "10", {"a", "b\\c"}), "cycled\r\n10\r\na\r\nb\\c\r\n");
    EXPECT_EQ(BuildSeq(false, "0", {}), "0\r\n");
}

} // namespace
