// The writers' base: description lines, scoped chunks and the generic chunk
// description, read back through the core's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(r.r_float_q16(-1.f, 1.f), 1.f);
    std::string s;
    r.r_stringZ(s);
    EXPECT_EQ(s, "a b");
    r.r_string(s);
    EXPECT_EQ(s, "l");
    EXPECT_EQ(r.r_u8(), 0x0a);
    EXPECT_EQ(r.r_u8(), 0xff);
    u32 id, size;
    ASSERT_TRUE(r.next_chunk(id, size));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(size, 0u);
}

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
    };
    for (const Case& c : cases) {
        CMemoryWriter w;
        std::string error;
        EXPECT_FALSE(WriteChunkDescription(c.text, w, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(w.size(), 0u) << c.text;
    }
}
