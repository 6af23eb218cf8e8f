// Streams: round trips, nested chunks, and readers given truncated or lying data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/zkChunkCodec.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

namespace {

struct V3
{
    float x, y, z;
};

// Copies the bytes, because the writer's buffer does not outlive the writer and callers return the
// result from functions.
std::vector<u8> bytes_of(const CMemoryWriter& w)
{
    return std::vector<u8>(w.pointer(), w.pointer() + w.size());
}

// Two top chunks; the first holds two nested ones, the second a u32.
std::vector<u8> nested_stream()
{
    // close_chunk ends the chunk opened last, so the calls must nest. A chunk header is 8 bytes,
    // id then size, which gives chunk 1 a size of (8 + 6) + (8 + 2) = 24 and chunk 2 a size of 4.
    CMemoryWriter w;
    w.open_chunk(1);
    w.open_chunk(10);
    w.w_stringZ("inner");
    w.close_chunk();
    w.open_chunk(11);
    w.w_u16(0xBEEF);
    w.close_chunk();
    w.close_chunk();
    w.open_chunk(2);
    w.w_u32(42);
    w.close_chunk();
    return bytes_of(w);
}

} // namespace

TEST(Stream, RoundTripOfEveryType)
{
    CMemoryWriter w;
    w.w_u8(0xAB);
    w.w_u16(0xBEEF);
    w.w_u32(0xDEADBEEF);
    w.w_u64(0x0123456789ABCDEFull);
    w.w_s8(-5);
    w.w_s16(-1234);
    w.w_s32(-123456);
    w.w_float(1.5f);
    w.w_fvector3(V3{1.f, -2.f, 3.25f});
    w.w_stringZ("hello");
    // A null string is written as an empty one and reads back as "".
    w.w_stringZ(nullptr);
    w.w_string("a line");
    // w_printf adds neither a terminator nor a line end. It is written last so that the r_string
    // reading it back stops at the end of the data.
    w.w_printf("%d-%s", 7, "x");

    // Nothing in the stream marks the types, so the reads must follow the writes in the same order
    // and widths.
    IReader r(w.pointer(), w.size());
    EXPECT_EQ(r.length(), w.size());
    EXPECT_EQ(r.r_u8(), 0xAB);
    EXPECT_EQ(r.r_u16(), 0xBEEF);
    EXPECT_EQ(r.r_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.r_u64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(r.r_s8(), -5);
    EXPECT_EQ(r.r_s16(), -1234);
    EXPECT_EQ(r.r_s32(), -123456);
    EXPECT_EQ(r.r_float(), 1.5f);
    V3 v;
    r.r_fvector3(v);
    EXPECT_EQ(v.x, 1.f);
    EXPECT_EQ(v.y, -2.f);
    EXPECT_EQ(v.z, 3.25f);
    std::string s;
    r.r_stringZ(s);
    EXPECT_EQ(s, "hello");
    r.r_stringZ(s);
    EXPECT_EQ(s, "");
    char line[32];
    r.r_string(line);
    EXPECT_STREQ(line, "a line");
    r.r_string(s);
    EXPECT_EQ(s, "7-x");
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.elapsed(), 0u);
}

TEST(Stream, LittleEndianOnTheWire)
{
    CMemoryWriter w;
    // The lowest byte, 01, comes first and 04 last, whatever the byte order of the machine.
    w.w_u32(0x04030201);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w.pointer()[0], 1);
    EXPECT_EQ(w.pointer()[3], 4);
}

TEST(Stream, Q16AndQ8Quantisation)
{
    // Values outside the range are clamped to its nearer end, and NaN reads back as the minimum.
    // For 0.5 in 0..1 the 16-bit step is 0.5 * 65535 = 32767.5, stored as 32768, and 32768 / 65535
    // gives 0.500008.
    struct Case
    {
        float value, min, max, q16_back;
    } cases[] = {
        {-32.f, -32.f, 32.f, -32.f}, {32.f, -32.f, 32.f, 32.f},   {100.f, -32.f, 32.f, 32.f},
        {-99.f, -32.f, 32.f, -32.f}, {0.5f, 0.f, 1.f, 0.500008f}, {NAN, 0.f, 1.f, 0.f},
    };
    for (const Case& c : cases) {
        CMemoryWriter w;
        w.w_float_q16(c.value, c.min, c.max);
        w.w_float_q8(c.value, c.min, c.max);
        IReader r(w.pointer(), w.size());
        EXPECT_NEAR(r.r_float_q16(c.min, c.max), c.q16_back, 1e-5f) << c.value;
        // With 8 bits the result may be off by up to one step, a 255th of the range.
        EXPECT_NEAR(r.r_float_q8(c.min, c.max), c.q16_back, (c.max - c.min) / 255.f) << c.value;
    }
}

TEST(Stream, NestedChunks)
{
    const std::vector<u8> data = nested_stream();
    IReader r(data.data(), data.size());
    // find_chunk returns the size and leaves the reader at the chunk's data, so the value can be
    // read straight away. Chunk 1 is looked up after chunk 2, so the search does not depend on the
    // current position.
    EXPECT_EQ(r.find_chunk(2), 4u);
    EXPECT_EQ(r.r_u32(), 42u);

    IReader* outer = r.open_chunk(1);
    ASSERT_NE(outer, nullptr);
    // The sub-reader covers the data of chunk 1 without its own header: two nested headers of 8
    // bytes, "inner" with its terminator and a u16.
    EXPECT_EQ(outer->length(), 8u + 6u + 8u + 2u);
    char text[16];
    ASSERT_EQ(outer->find_chunk(10), 6u);
    outer->r_stringZ(text);
    EXPECT_STREQ(text, "inner");
    // open_chunk gives a separate reader with its own position. Its user ends it with close(), the
    // inner one before the outer one it came from.
    IReader* inner = outer->open_chunk(11);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->r_u16(), 0xBEEF);
    EXPECT_TRUE(inner->eof());
    inner->close();
    // Chunk 2 lies outside the sub-reader's window.
    EXPECT_EQ(outer->find_chunk(2), 0u);
    EXPECT_EQ(outer->open_chunk(2), nullptr);
    outer->close();

    EXPECT_EQ(r.find_chunk(99), 0u);
    EXPECT_EQ(r.open_chunk(99), nullptr);
}

TEST(Stream, FirstOfRepeatedIdsAndEmptyChunks)
{
    CMemoryWriter w;
    // With id 5 written twice, the first chunk is the one found: one byte 'a', not the two bytes
    // "bb".
    w.w_chunk(5, "a", 1);
    w.open_chunk(6);
    w.close_chunk();
    w.w_chunk(5, "bb", 2);
    IReader r(w.pointer(), w.size());
    EXPECT_EQ(r.find_chunk(5), 1u);
    EXPECT_EQ(r.r_u8(), 'a');
    // An empty chunk is present: its reader exists and is empty.
    EXPECT_EQ(r.find_chunk(6), 0u);
    // find_chunk returns 0 for an empty chunk and for an absent one alike. Only open_chunk tells
    // them apart, by returning null for the absent one.
    IReader* empty = r.open_chunk(6);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0u);
    empty->close();
}

// Ids run up to 0x7fffffff: the top bit marks a compressed chunk.
TEST(Stream, SparseAndDenseIdsAreFound)
{
    // The first list has large, scattered ids up to the highest allowed, the second the small ids
    // 0 to 4 out of order. Each chunk holds its own id as data, so finding the wrong one would
    // show. Neither list has 5 or 999.
    for (const std::vector<u32>& ids :
         {std::vector<u32>{2000000000u, 7, 0x7fffffffu, 1000000}, std::vector<u32>{4, 0, 2, 1, 3}}) {
        CMemoryWriter w;
        for (u32 id : ids)
            w.w_chunk(id, &id, 4);
        IReader r(w.pointer(), w.size());
        for (u32 id : ids) {
            ASSERT_EQ(r.find_chunk(id), 4u) << id;
            EXPECT_EQ(r.r_u32(), id);
        }
        EXPECT_EQ(r.find_chunk(5), 0u);
        EXPECT_EQ(r.find_chunk(999), 0u);
    }
}

TEST(Stream, WalkingChunksInOrder)
{
    const std::vector<u8> data = nested_stream();
    IReader r(data.data(), data.size());
    std::vector<u32> ids;
    u32 id, size;
    // next_chunk reads a header and stops at the data, so the caller has to step over the data
    // itself. Stepping by the full size also passes the nested chunks 10 and 11, which is why they
    // are not in the list.
    while (r.next_chunk(id, size)) {
        ids.push_back(id);
        r.advance(size);
    }
    EXPECT_EQ(ids, (std::vector<u32>{1, 2}));
}

TEST(Stream, TruncatedReadsYieldZerosAndAreReported)
{
    const u8 two[2] = {1, 2};
    LogCaptureScope log;
    IReader r(two, sizeof(two));
    // Four bytes are asked for where two are left: the result is 0 and not a partial value, and
    // the reader moves to the end. That is why the r_u8 below gives 0 too, although neither byte
    // was ever delivered.
    EXPECT_EQ(r.r_u32(), 0u);
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.r_u8(), 0u);
    EXPECT_EQ(r.r_float(), 0.f);
    // Filled with 9 beforehand, so that a failed read which left the target alone would be
    // noticed.
    V3 v{9.f, 9.f, 9.f};
    r.r_fvector3(v);
    EXPECT_EQ(v.x + v.y + v.z, 0.f);
    EXPECT_TRUE(log.Contains("! stream: read of 4 bytes"));

    IReader r2(two, sizeof(two));
    // Positions are held within the data: seeking to 100 stops at 2, and so does advancing by 5
    // from the start.
    r2.seek(100);
    EXPECT_EQ(r2.tell(), 2u);
    r2.seek(0);
    r2.advance(5);
    EXPECT_TRUE(r2.eof());
}

TEST(Stream, LyingChunkSizeIsAbsent)
{
    CMemoryWriter w;
    // Chunk 2 claims 0x7fffffff bytes while 13 follow its header: one u32 and the 9 bytes of chunk
    // 3. The walk can't step over such a size, so chunk 3 is lost with it, but chunk 1 in front
    // stays readable.
    w.w_chunk(1, "abcd", 4);
    w.w_u32(2);          // id
    w.w_u32(0x7fffffff); // size far beyond the data
    w.w_u32(0);
    w.w_chunk(3, "x", 1); // hidden behind the lie
    IReader r(w.pointer(), w.size());
    LogCaptureScope log;
    EXPECT_EQ(r.find_chunk(1), 4u);
    EXPECT_EQ(r.find_chunk(2), 0u);
    EXPECT_EQ(r.open_chunk(2), nullptr);
    u8 buf[4] = {1, 1, 1, 1};
    EXPECT_FALSE(r.r_chunk_safe(2, buf, sizeof(buf)));
    EXPECT_EQ(r.find_chunk(3), 0u);
    EXPECT_TRUE(log.Contains("! stream: chunk 2 claims more bytes"));
}

TEST(Stream, TruncatedHeaderIsNoChunk)
{
    // One byte short of the 8 that a header needs.
    const u8 seven[7] = {1, 0, 0, 0, 0, 0, 0};
    IReader r(seven, sizeof(seven));
    EXPECT_EQ(r.find_chunk(1), 0u);
    u32 id, size;
    EXPECT_FALSE(r.next_chunk(id, size));
}

TEST(Stream, ChunkSafeReadChecksTheSize)
{
    CMemoryWriter w;
    w.w_chunk(1, "\x01\x02", 2);
    w.w_chunk(2, "\x01\x02\x03\x04\x05\x06", 6);
    IReader r(w.pointer(), w.size());
    LogCaptureScope log;
    u8 buf[4] = {9, 9, 9, 9};
    // A chunk shorter than the buffer still succeeds: the two missing bytes are zeroed over the
    // 9s, and the mismatch goes to the log.
    EXPECT_TRUE(r.r_chunk_safe(1, buf, sizeof(buf)));
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0);
    // A longer chunk succeeds as well, with its first 4 bytes of 6 copied. Only the absent chunk 7
    // below returns false.
    EXPECT_TRUE(r.r_chunk_safe(2, buf, sizeof(buf)));
    EXPECT_EQ(buf[3], 4);
    EXPECT_TRUE(log.Contains("holds 2 bytes where 4 are expected"));
    EXPECT_FALSE(r.r_chunk_safe(7, buf, sizeof(buf)));
    // The plain read returns the number of bytes copied, not the chunk's size of 6.
    EXPECT_EQ(r.r_chunk(2, buf, sizeof(buf)), 4u);
}

TEST(Stream, StringsAreBounded)
{
    const char text[] = {'a', 'b', 'c', 'd', 'e', 0, 'x', 'y'}; // the last string has no terminator
    IReader r(text, sizeof(text));
    // Room for two letters and the terminator. The reader still moves past the whole string, five
    // letters and the zero, so the next read starts at 6 and not in the middle of the word.
    char small[3];
    r.r_stringZ(small);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(r.tell(), 6u);
    std::string rest;
    r.r_stringZ(rest);
    EXPECT_EQ(rest, "xy");
    EXPECT_TRUE(r.eof());
    // At the end of the data, skipping and reading are both harmless and give an empty string.
    r.skip_stringZ();
    r.r_stringZ(small);
    EXPECT_STREQ(small, "");

    // CR LF counts as one line end, or an empty line would show up between "one" and "two". The
    // length below leaves out the literal's own zero.
    const char lines[] = "one\r\ntwo\nthree\rfour";
    IReader l(lines, sizeof(lines) - 1);
    const char* expect[] = {"one", "two", "three", "four"};
    for (const char* e : expect) {
        std::string s;
        l.r_string(s);
        EXPECT_EQ(s, e);
    }
    EXPECT_TRUE(l.eof());
}

TEST(Stream, LongFormattedText)
{
    const std::string big(3000, 'q');
    CMemoryWriter w;
    w.w_printf("<%s>", big.c_str());
    // The 3000 letters and the two brackets: nothing was cut, and no terminator was added.
    EXPECT_EQ(w.size(), big.size() + 2);
}

TEST(Stream, OverwriteAfterSeekKeepsTheEnd)
{
    CMemoryWriter w;
    w.w_u32(1);
    w.w_u32(2);
    // Going back overwrites without cutting off what follows, so the size stays 8 and the second
    // value survives.
    w.seek(0);
    w.w_u32(7);
    EXPECT_EQ(w.size(), 8u);
    IReader r(w.pointer(), w.size());
    EXPECT_EQ(r.r_u32(), 7u);
    EXPECT_EQ(r.r_u32(), 2u);
}

namespace {
// A compressed chunk of the given id holding the nested stream, between two
// plain chunks.
std::vector<u8> compressed_stream(u32 id)
{
    const std::vector<u8> raw = nested_stream();
    std::vector<u8> packed;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_TRUE(CChunkCodec::Encode(raw.data(), raw.size(), packed));
    CMemoryWriter w;
    w.w_chunk(7, "before", 6);
    // The mark for compression is kept in the id's top bit. In the finished stream 8 + 6 = 14
    // bytes precede this chunk and 8 + 5 = 13 follow it, offsets that chunk_seeds uses to cut it
    // out.
    w.w_chunk(id | CHUNK_COMPRESSED, packed.data(), packed.size());
    w.w_chunk(8, "after", 5);
    return bytes_of(w);
}
} // namespace

// A compressed chunk is found by its id and read unpacked, through a chunk
// reader, a safe read and a plain read; the chunks around it are untouched.
TEST(Stream, CompressedChunkIsFoundByItsIdAndReadUnpacked)
{
    const std::vector<u8> raw = nested_stream();
    const std::vector<u8> bytes = compressed_stream(3);
    IReader r(bytes.data(), bytes.size());
    // The id may be given with or without the compression bit, and both find the same chunk.
    for (u32 asked : {3u, 3u | CHUNK_COMPRESSED}) {
        IReader* sub = r.open_chunk(asked);
        ASSERT_NE(sub, nullptr) << asked;
        ASSERT_EQ(sub->length(), raw.size());
        EXPECT_EQ(std::memcmp(sub->data(), raw.data(), raw.size()), 0);
        // The unpacked data is a chunk stream in its own right, so it can be searched like a plain
        // one.
        IReader* inner = sub->open_chunk(1);
        ASSERT_NE(inner, nullptr);
        std::string s;
        ASSERT_GT(inner->find_chunk(10), 0u);
        inner->r_stringZ(s);
        EXPECT_EQ(s, "inner");
        inner->close();
        sub->close();
    }
    std::vector<u8> copy(raw.size());
    LogCaptureScope log;
    // The size is checked against the unpacked length, so a buffer of raw.size() bytes matches and
    // no line is logged.
    EXPECT_TRUE(r.r_chunk_safe(3, copy.data(), copy.size()));
    EXPECT_EQ(copy, raw);
    // Cleared so that the second read has to fill it again.
    std::fill(copy.begin(), copy.end(), 0);
    EXPECT_EQ(r.r_chunk(3, copy.data(), copy.size()), raw.size());
    EXPECT_EQ(copy, raw);
    // The streamed message is evaluated only when the check fails, so Lines()[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
    // find_chunk positions this reader at the data, which only a chunk reader holds.
    EXPECT_EQ(r.find_chunk(3), 0u);
    EXPECT_TRUE(log.Contains("! stream: chunk 3 is compressed"));
    EXPECT_EQ(r.find_chunk(8), 5u);
    EXPECT_EQ(std::string(static_cast<const char*>(r.pointer()), 5), "after");
    EXPECT_EQ(r.find_chunk(7), 6u);

    // An empty compressed chunk is a valid empty chunk.
    std::vector<u8> packed;
    ASSERT_TRUE(CChunkCodec::Encode(nullptr, 0, packed));
    CMemoryWriter w;
    // Even for no data the chunk holds more than a size: four zero bytes alone count as damaged in
    // the test below.
    w.w_chunk(CHUNK_COMPRESSED | 2, packed.data(), packed.size());
    IReader e(w.pointer(), w.size());
    IReader* empty = e.open_chunk(2);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0u);
    empty->close();
}

// A damaged compressed chunk reads as absent with a "! " line, whatever is wrong.
TEST(Stream, DamagedCompressedChunkReadsAsAbsent)
{
    std::vector<u8> raw(3000);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = u8(i % 251);
    std::vector<u8> good;
    ASSERT_TRUE(CChunkCodec::Encode(raw.data(), raw.size(), good));
    // The packed form starts with the raw size in 4 bytes, followed by the stream. This replaces
    // the size alone, so it no longer agrees with an intact stream.
    auto with_size = [&](u32 size) {
        std::vector<u8> d = good;
        std::memcpy(d.data(), &size, 4);
        return d;
    };
    struct Case
    {
        const char* name;
        std::vector<u8> data;
    };
    std::vector<u8> flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    std::vector<u8> trailing = good;
    trailing.push_back(0);
    // The sizes one below and one above show that the stream must unpack to exactly the stated
    // length, and the extra byte shows that nothing may follow it. The last case claims 10 raw
    // bytes and then holds plain text.
    const Case cases[] = {
        {"empty", {}},
        {"shorter than the raw size", {1, 0}},
        {"raw size only", {0, 0, 0, 0}},
        {"raw size one less", with_size(u32(raw.size() - 1))},
        {"raw size one more", with_size(u32(raw.size() + 1))},
        {"raw size beyond any stream", with_size(0xfffffff0u)},
        {"stream cut short", std::vector<u8>(good.begin(), good.end() - 5)},
        {"stream damaged", flipped},
        {"bytes after the stream", trailing},
        {"not a stream", {10, 0, 0, 0, 'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}},
    };
    for (const Case& c : cases) {
        CMemoryWriter w;
        w.w_chunk(5 | CHUNK_COMPRESSED, c.data.data(), c.data.size());
        w.w_chunk(6, "next", 4);
        IReader r(w.pointer(), w.size());
        LogCaptureScope log;
        EXPECT_EQ(r.open_chunk(5), nullptr) << c.name;
        u8 dest[16] = {};
        EXPECT_FALSE(r.r_chunk_safe(5, dest, sizeof(dest))) << c.name;
        EXPECT_EQ(r.r_chunk(5, dest, sizeof(dest)), 0u) << c.name;
        EXPECT_TRUE(log.Contains("! stream: compressed chunk 5 is damaged")) << c.name;
        // The damage is inside the chunk while its outer size is right, so the search steps over
        // it and still finds the next one.
        EXPECT_EQ(r.find_chunk(6), 4u) << c.name;
    }
    // The undamaged bytes go through the same steps and read back whole, so the failures above
    // come from the damage alone.
    CMemoryWriter w;
    w.w_chunk(5 | CHUNK_COMPRESSED, good.data(), good.size());
    IReader r(w.pointer(), w.size());
    IReader* sub = r.open_chunk(5);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::vector<u8>(static_cast<const u8*>(sub->data()), static_cast<const u8*>(sub->data()) + sub->length()),
              raw);
    sub->close();
}

TEST(StreamReader, ReadsAcrossBlocksAndFindsChunks)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "zk_stream_reader_test.bin";
    CMemoryWriter w;
    std::vector<u8> big(200000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = u8(i * 7);
    w.w_chunk(1, big.data(), big.size());
    w.w_chunk(2, "tail", 4);
    {
        // The inner block closes the file, so all its bytes are on disk before the reader opens
        // it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(w.pointer()), std::streamsize(w.size()));
    }
    CStreamReader r(file.c_str());
    ASSERT_TRUE(r.is_open());
    EXPECT_EQ(r.length(), w.size());
    // The last chunk is looked up first, behind 200000 bytes of data, and the first one
    // afterwards, so the reader has to move both ways.
    EXPECT_EQ(r.find_chunk(2), 4u);
    char tail[4];
    r.r(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
    ASSERT_EQ(r.find_chunk(1), big.size());
    r.advance(65530);
    u8 span[20];
    r.r(span, sizeof(span)); // crosses the first block's end
    for (size_t i = 0; i < sizeof(span); ++i)
        EXPECT_EQ(span[i], big[65530 + i]);
    // Two bytes are left for a read of four, which gives 0, moves to the end and logs a line, as
    // with IReader.
    r.seek(r.length() - 2);
    LogCaptureScope log;
    EXPECT_EQ(r.r_u32(), 0u);
    EXPECT_TRUE(r.eof());
    EXPECT_FALSE(log.Lines().empty());
    std::filesystem::remove(file);

    // The block reader does not unpack: a compressed chunk is reported, not misread.
    const std::vector<u8> packed = compressed_stream(3);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    }
    CStreamReader c(file.c_str());
    ASSERT_TRUE(c.is_open());
    // The short read above has already logged a line; from here on only new ones count.
    log.Clear();
    EXPECT_EQ(c.find_chunk(3), 0u);
    EXPECT_TRUE(log.Contains("! stream: chunk 3 is compressed"));
    EXPECT_EQ(c.find_chunk(8), 5u);
    std::filesystem::remove(file);

    CStreamReader missing("/nonexistent/zk/file");
    EXPECT_FALSE(missing.is_open());
}

namespace {
// The chunk fuzzer's seeds: each made here by the writer, so the committed
// files can always be rebuilt (ZK_WRITE_SEEDS=1 writes them).
std::vector<std::pair<std::string, std::vector<u8>>> chunk_seeds()
{
    std::vector<std::pair<std::string, std::vector<u8>>> seeds;
    seeds.emplace_back("nested.bin", nested_stream());
    CMemoryWriter lying;
    // A good chunk, then a header for chunk 2 that claims 1000 bytes while 6 follow: "short" and
    // its terminator.
    lying.w_chunk(1, "ab", 2);
    lying.w_u32(2);
    lying.w_u32(1000);
    lying.w_stringZ("short");
    seeds.emplace_back("lying.bin", bytes_of(lying));
    CMemoryWriter mixed;
    mixed.open_chunk(0);
    mixed.w_float_q16(0.25f, -1.f, 1.f);
    mixed.w_string("line one");
    mixed.w_stringZ("zero");
    // The same id is used for a chunk inside chunk 0, behind data that is not made of chunks.
    mixed.open_chunk(0);
    mixed.w_u8(9);
    mixed.close_chunk();
    mixed.close_chunk();
    mixed.w_u16(7); // a truncated header at the end
    seeds.emplace_back("mixed.bin", bytes_of(mixed));
    // A damaged compressed chunk 2, then a good compressed chunk 1 between
    // plain ones (the fuzzer looks up ids 0, 1 and 2).
    std::vector<u8> compressed = compressed_stream(1);
    std::vector<u8> damaged = compressed_stream(2);
    // The last 13 bytes are chunk 8, so this byte is the seventh from the end of the packed data,
    // well inside chunk 2.
    damaged[damaged.size() - 20] ^= 0xff;
    // Leaves out the 14 bytes of chunk 7 in front and the 13 of chunk 8 behind, so just the
    // damaged chunk with its header goes before the good stream.
    compressed.insert(compressed.begin(), damaged.begin() + 14, damaged.end() - 13);
    seeds.emplace_back("compressed.bin", compressed);
    return seeds;
}
} // namespace

TEST(Stream, FuzzSeedsMatchTheWriter)
{
    const std::filesystem::path dir = std::filesystem::path(ZK_SOURCE_DIR) / "fuzz/seeds/chunks";
    // Only the presence of the variable is tested, so any value turns writing on, even 0 or an
    // empty one.
    const bool write = std::getenv("ZK_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : chunk_seeds()) {
        const std::filesystem::path file = dir / name;
        if (write) {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        // A seed file that can't be opened reads as empty and fails the comparison. As the bytes
        // must match exactly, a change in what Encode produces also calls for a rebuild of the
        // compressed seed.
        std::ifstream in(file, std::ios::binary);
        const std::vector<u8> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, bytes) << file << " (rebuild with ZK_WRITE_SEEDS=1)";
        EXPECT_LT(bytes.size(), 200u);
    }
}
