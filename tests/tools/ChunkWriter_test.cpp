// The writers' base: description lines, scoped chunks and the generic chunk
// description, read back through the core's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/zkChunkCodec.h"
#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"

TEST(ChunkWriter, DescriptionLinesAndTokens)
{
    std::vector<SDescLine> lines;
    std::string error;
    ASSERT_TRUE(ParseDescription("; comment only\r\n\nkey 1 \"two words\" ; tail\n  # hash\nlast", lines, error));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 3);
    EXPECT_EQ(lines[0].tokens, (std::vector<std::string>{"key", "1", "two words"}));
    EXPECT_EQ(lines[1].number, 5);
    EXPECT_FALSE(ParseDescription("ok\nbad \"open", lines, error));
    EXPECT_EQ(error, "line 2: unterminated quote");
}

// The limits are tried from just outside: 4294967296 is 2^32, one more than a u32 holds, and
// 2147483648 is one more than the largest s32. The whole token has to be a number, so "12x" and
// even "1.5f" are refused.
TEST(ChunkWriter, Numbers)
{
    u32 u;
    s32 s;
    float f;
    EXPECT_TRUE(ParseU32("0x10", u));
    EXPECT_EQ(u, 16u);
    EXPECT_FALSE(ParseU32("-1", u));
    EXPECT_FALSE(ParseU32("4294967296", u));
    EXPECT_FALSE(ParseU32("12x", u));
    EXPECT_TRUE(ParseS32("-2147483648", s));
    EXPECT_FALSE(ParseS32("2147483648", s));
    EXPECT_TRUE(ParseFloat("-1.5", f));
    EXPECT_EQ(f, -1.5f);
    EXPECT_FALSE(ParseFloat("1.5f", f));
}

// Integers are decimal unless written "0x": a leading zero is no octal mark.
TEST(ChunkWriter, NumbersAreDecimalUnlessHex)
{
    struct Case
    {
        const char* token;
        bool ok;
        u32 value;
    } unsigned_cases[] = {
        {"010", true, 10},
        {"0", true, 0},
        {"00", true, 0},
        {"08", true, 8},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"0xffffffff", true, 0xffffffffu},
        {"4294967295", true, 0xffffffffu},
        {"04294967295", true, 0xffffffffu},
        {"0x", false, 0},
        {"0x0x5", false, 0},
        {"0x100000000", false, 0},
        {"4294967296", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"0b1", false, 0},
        {"1e3", false, 0},
        {"0xg", false, 0},
    };
    // The value is compared only for accepted tokens; what a refused one leaves in v is not pinned
    // down.
    for (const Case& c : unsigned_cases) {
        u32 v = 12345;
        EXPECT_EQ(ParseU32(c.token, v), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.token;
        }
    }
    // The sign is taken apart from the digits, in hex as well: "-0x80000000" is the smallest s32,
    // while "0x80000000" is 2^31 and out of range rather than a bit pattern for a negative number.
    struct SCase
    {
        const char* token;
        bool ok;
        s32 value;
    } signed_cases[] = {
        {"-010", true, -10},
        {"010", true, 10},
        {"-0x10", true, -16},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"-0x80000000", true, INT32_MIN},
        {"0x7fffffff", true, INT32_MAX},
        {"0x80000000", false, 0},
        {"-2147483649", false, 0},
        {"--1", false, 0},
        {"-", false, 0},
        {"- 1", false, 0},
    };
    for (const SCase& c : signed_cases) {
        s32 v = 12345;
        EXPECT_EQ(ParseS32(c.token, v), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.token;
        }
    }
    // In a description too: "chunk 010" is chunk ten, "u8 010" the byte ten.
    CMemoryWriter w;
    std::string error;
    ASSERT_TRUE(WriteChunkDescription("chunk 010 {\nu8 010 0x10\n}\n", w, error)) << error;
    IReader r(w.pointer(), w.size());
    // find_chunk returns the chunk's size, here two bytes, and leaves the reader at its data for
    // the reads that follow.
    ASSERT_EQ(r.find_chunk(10), 2u);
    EXPECT_EQ(r.r_u8(), 10);
    EXPECT_EQ(r.r_u8(), 16);
}

// A compressed chunk written from a description or at once reads back
// unpacked through the core's reader, nested chunks and all.
TEST(ChunkWriter, CompressedChunksReadBackUnpacked)
{
    // The text covers a compressed chunk beside plain ones, one inside another compressed chunk (8
    // in 2) and one inside a plain chunk (4 in 3).
    const std::string text = "chunk 1 {\n  u32 5\n}\n"
                             "zchunk 2 {\n  chunk 5 {\n    stringZ \"packed\"\n  }\n  chunk 7 {\n    u16 0xBEEF\n  }\n"
                             "  zchunk 8 {\n    u32 99\n  }\n}\n"
                             "chunk 3 {\n  zchunk 4 {\n    u8 1 2 3\n  }\n}\n";
    CMemoryWriter w;
    std::string error;
    ASSERT_TRUE(WriteChunkDescription(text, w, error)) << error;
    IReader r(w.pointer(), w.size());
    u32 id, size;
    std::vector<u32> ids;
    // next_chunk stops at the data, so the loop has to step over each chunk by its size to reach
    // the next header.
    while (r.next_chunk(id, size)) {
        ids.push_back(id);
        r.advance(size);
    }
    // A walk shows ids as stored, so chunk 2 still carries the compression bit. Lookups by id take
    // the plain number, and find_chunk(1) works although the walk has left the reader at the end.
    EXPECT_EQ(ids, (std::vector<u32>{1, 2 | CHUNK_COMPRESSED, 3}));
    EXPECT_EQ(r.find_chunk(1), 4u);
    EXPECT_EQ(r.r_u32(), 5u);

    IReader* two = r.open_chunk(2);
    ASSERT_NE(two, nullptr);
    std::string s;
    // Seven bytes are the six letters of "packed" and the closing zero.
    ASSERT_EQ(two->find_chunk(5), 7u);
    two->r_stringZ(s);
    EXPECT_EQ(s, "packed");
    ASSERT_EQ(two->find_chunk(7), 2u);
    EXPECT_EQ(two->r_u16(), 0xBEEF);
    u32 inner = 0;
    EXPECT_TRUE(two->r_chunk_safe(8, &inner, sizeof(inner)));
    EXPECT_EQ(inner, 99u);
    two->close();

    IReader* three = r.open_chunk(3);
    ASSERT_NE(three, nullptr);
    u8 bytes[3] = {};
    EXPECT_EQ(three->r_chunk(4, bytes, sizeof(bytes)), 3u);
    EXPECT_EQ(bytes[2], 3);
    three->close();

    CChunkWriter direct;
    EXPECT_TRUE(direct.w_chunk_compressed(6, "abc", 3));
    // The writer sets the compression bit itself, so an id that already has it is refused.
    EXPECT_FALSE(direct.w_chunk_compressed(6 | CHUNK_COMPRESSED, "abc", 3));
    IReader d(direct.pointer(), direct.size());
    char abc[3] = {};
    EXPECT_TRUE(d.r_chunk_safe(6, abc, sizeof(abc)));
    EXPECT_EQ(std::string(abc, 3), "abc");
}

// Scopes end in reverse order, inner before outer, so the outer chunk's size takes in the whole
// inner chunk. The extra braces matter: both scopes must have ended before the bytes are read.
TEST(ChunkWriter, ScopedChunksNest)
{
    CChunkWriter w;
    {
        CChunkWriter::Scope outer(w, 1);
        CChunkWriter::Scope inner(w, 2);
        w.w_u32(5);
    }
    IReader r(w.pointer(), w.size());
    IReader* outer = r.open_chunk(1);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->find_chunk(2), 4u);
    EXPECT_EQ(outer->r_u32(), 5u);
    outer->close();
}

// Values lie one after another with no type marks, so the reads must follow the order and widths
// of the description exactly.
TEST(ChunkWriter, GenericDescriptionReadsBack)
{
    const std::string text = "chunk 0x10 {\n"
                             "  u8 1 2\n  u16 0xBEEF\n  u32 7\n  s32 -3\n  float 0.5\n"
                             "  q16 1 -1 1\n  stringZ \"a b\"\n  line \"l\"\n  bytes 0a FF\n"
                             "  chunk 3 {\n  }\n"
                             "}\n";
    CMemoryWriter w;
    std::string error;
    ASSERT_TRUE(WriteChunkDescription(text, w, error)) << error;
    IReader r(w.pointer(), w.size());
    ASSERT_GT(r.find_chunk(0x10), 0u);
    EXPECT_EQ(r.r_u8(), 1);
    EXPECT_EQ(r.r_u8(), 2);
    EXPECT_EQ(r.r_u16(), 0xBEEF);
    EXPECT_EQ(r.r_u32(), 7u);
    EXPECT_EQ(r.r_s32(), -3);
    EXPECT_EQ(r.r_float(), 0.5f);
    // The reader has to be given the same range as the description. The value sits on the upper
    // bound, where it comes back exactly.
    EXPECT_EQ(r.r_float_q16(-1.f, 1.f), 1.f);
    std::string s;
    r.r_stringZ(s);
    EXPECT_EQ(s, "a b");
    r.r_string(s);
    EXPECT_EQ(s, "l");
    // 0x0a is also a line feed: a leftover end of the "line" item could pass as this byte, but
    // then 0xff would not follow.
    EXPECT_EQ(r.r_u8(), 0x0a);
    EXPECT_EQ(r.r_u8(), 0xff);
    u32 id, size;
    // The nested chunk starts right after the last plain byte, so next_chunk works only once all
    // the values have been read.
    ASSERT_TRUE(r.next_chunk(id, size));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(size, 0u);
}

// A missing "}" is reported without a line number, other mistakes with the line they stand on. The
// q16 case has MIN equal to MAX, an empty range, and 2147483648 is 0x80000000 in decimal, so the
// id limit holds in either notation.
TEST(ChunkWriter, BadDescriptionsWriteNothing)
{
    struct Case
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"chunk 1 {\nu8 1\n", "a chunk is not closed"},
        {"}\n", "line 1: '}' without an open chunk"},
        {"u8 256\n", "line 1: bad unsigned number"},
        {"chunk x {\n}\n", "line 1: expected: chunk ID {"},
        {"q16 0 1 1\n", "line 1: expected: q16 VALUE MIN MAX with MIN < MAX"},
        {"bytes 123\n", "line 1: bad hex byte"},
        {"u8 1\nwhat 2\n", "line 2: unknown keyword"},
        {"zchunk 1 {\nu8 1\n", "a chunk is not closed"},
        {"chunk 0x80000001 {\n}\n", "line 1: a chunk id is at most 0x7fffffff (the top bit marks compression)"},
        {"zchunk 2147483648 {\n}\n", "line 1: a chunk id is at most 0x7fffffff (the top bit marks compression)"},
    };
    for (const Case& c : cases) {
        CMemoryWriter w;
        std::string error;
        EXPECT_FALSE(WriteChunkDescription(c.text, w, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // This holds even when good items come before the bad one, as in "u8 1" followed by "what
        // 2".
        EXPECT_EQ(w.size(), 0u) << c.text;
    }
}
