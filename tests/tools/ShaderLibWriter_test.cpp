// The shader library writer: the description's lines, the refused ones, and
// the library image read back through the core's chunk reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"
#include "tools/lib/ShaderLibWriter.h"

namespace {

// Parses and writes in one go. A parse failure is only an EXPECT, so writing still goes on with
// whatever the description holds by then. The bytes are copied out because the writer is local to
// this function.
std::string Image(const std::string& text)
{
    SShaderLibDesc lib;
    std::string error;
    EXPECT_TRUE(ParseShaderLib(text, lib, error)) << error;
    CMemoryWriter w;
    WriteShaderLib(w, lib);
    return std::string(reinterpret_cast<const char*>(w.pointer()), w.size());
}

// Reads a fixed-size field with its trailing zeros kept, so that comparing it with Padded checks
// the fill bytes as well as the name.
std::string Field(IReader& r, size_t size)
{
    std::string s(size, '\0');
    r.r(s.data(), size);
    return s;
}

std::string Padded(const std::string& text, size_t size)
{
    std::string s = text;
    s.resize(size, '\0');
    return s;
}

} // namespace

TEST(ShaderLibWriter, ClassCodeIsBlankPaddedFirstCharacterHigh)
{
    // The code packs eight characters into 64 bits with the first in the top byte: 'E' is 0x45,
    // and the two missing characters of "E_WIRE" become blanks, 0x20, at the low end.
    EXPECT_EQ(ShaderLibClassCode("E_WIRE"), 0x455F574952452020ull);
    EXPECT_EQ(ShaderLibClassCode("BmmDold"), 0x426D6D446F6C6420ull);
    EXPECT_EQ(ShaderLibClassCode("LM_AREF"), ShaderLibClassCode("LM_AREF "));
}

TEST(ShaderLibWriter, BlenderHeaderAndBasePropertiesAreExact)
{
    const std::string image = Image("blender editor\\wire E_WIRE\n"
                                    "computer box\ntime 1234\nversion 3\npriority 2 0 3\nstrict 1\n"
                                    "texture $base1\nxform scroll\n"
                                    "marker Extra\ninteger Count 5 1 9\nbool Flag 1\nptexture Detail d\npmatrix M m\n");
    IReader file(image.data(), image.size());
    IReader* blenders = file.open_chunk(2);
    ASSERT_NE(blenders, nullptr);
    IReader* b = blenders->open_chunk(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->r_u64(), ShaderLibClassCode("E_WIRE"));
    EXPECT_EQ(Field(*b, 128), Padded("editor\\wire", 128));
    EXPECT_EQ(Field(*b, 32), Padded("box", 32));
    EXPECT_EQ(b->r_u32(), 1234u);
    EXPECT_EQ(b->r_u16(), 3);
    EXPECT_EQ(b->r_u16(), 0);
    // The fields read so far add up to 8 + 128 + 32 + 4 + 2 + 2 = 176 bytes, so the properties
    // start right after the zero u16 that follows the version. This is an ASSERT since a wrong
    // offset would make the comparison below meaningless.
    ASSERT_EQ(b->tell(), ShaderLibHeaderSize);
    const std::string props(static_cast<const char*>(b->pointer()), b->elapsed());
    CMemoryWriter expect;
    // Each property starts with a u32 kind and a zero-terminated caption, and its value follows.
    // Kind 0 is a marker with no value, 1 and 3 carry a 64-byte padded name, 4 carries three u32
    // and 6 carries one.
    auto id = [&](u32 v, const char* caption) {
        expect.w_u32(v);
        expect.w_stringZ(caption);
    };
    id(0, "General");
    id(4, "Priority");
    expect.w_u32(2), expect.w_u32(0), expect.w_u32(3);
    id(6, "Strict sorting");
    expect.w_u32(1);
    id(0, "Base Texture");
    id(3, "Name");
    expect.w(Padded("$base1", 64).data(), 64);
    id(1, "Transform");
    expect.w(Padded("scroll", 64).data(), 64);
    // From here on come the properties the description adds itself, in the order of its lines and
    // after the fixed ones.
    id(0, "Extra");
    id(4, "Count");
    expect.w_u32(5), expect.w_u32(1), expect.w_u32(9);
    id(6, "Flag");
    expect.w_u32(1);
    id(3, "Detail");
    expect.w(Padded("d", 64).data(), 64);
    id(1, "M");
    expect.w(Padded("m", 64).data(), 64);
    // Both strings are built with explicit lengths, so zeros inside the data are compared and a
    // missing or extra byte at the end fails too.
    EXPECT_EQ(props, std::string(reinterpret_cast<const char*>(expect.pointer()), expect.size()));
    b->close();
    blenders->close();
}

TEST(ShaderLibWriter, NewBlenderDefaults)
{
    SShaderLibDesc lib;
    std::string error;
    // No newline ends this text; the parser has to take the last line all the same.
    ASSERT_TRUE(ParseShaderLib("blender a B", lib, error)) << error;
    const SBlenderDesc& b = lib.blenders.at(0);
    EXPECT_EQ(b.priority[0], 1u);
    EXPECT_EQ(b.priority[1], 0u);
    EXPECT_EQ(b.priority[2], 3u);
    EXPECT_EQ(b.strict, 0u);
    EXPECT_EQ(b.texture, "$base0");
    EXPECT_EQ(b.xform, "$null");
    EXPECT_EQ(b.version, 0);
    EXPECT_EQ(b.time, 0u);
    EXPECT_EQ(b.computer, "");
}

TEST(ShaderLibWriter, ConstantsMatricesAndChunkSequence)
{
    const std::string image = Image("magic shENGINE\n"
                                    "constant c1\nwave sine 1 2 3 4\nwave 2 0 0 0 0\nwave square 0 0 0 0\n"
                                    "wave inv_sawtooth 0 0 0 0\n"
                                    "matrix m1 1 7\nwave 1 0 0 0 0\nwave 2 0 0 0 0\nwave 3 0 0 0 0\n"
                                    "wave 4 0 0 0 0\nwave 5 0.5 0 0 0\n"
                                    "blender a X\nblender b X\nblender d X\nchunk 3\nblender e X\n");
    ASSERT_EQ(image.compare(0, 8, "shENGINE"), 0);
    // The chunks follow the raw bytes.
    IReader file(image.data() + 8, image.size() - 8);
    // find_chunk gives the chunk's size and leaves the reader at its data. "c1" with its zero
    // takes 3 bytes and each wave takes 20, a u32 function and four floats, which makes 83.
    ASSERT_EQ(file.find_chunk(0), 3u + 4 * 20);
    std::string name;
    file.r_stringZ(name);
    EXPECT_EQ(name, "c1");
    // A wave line takes a function by name or by number: sine is stored as 1, square as 3 and
    // inv_sawtooth as 5, while a plain 2 stays 2.
    const u32 functions[] = {1, 2, 3, 5};
    for (u32 f : functions) {
        EXPECT_EQ(file.r_u32(), f);
        file.advance(16);
    }
    ASSERT_EQ(file.find_chunk(1), 3u + 8 + 5 * 20);
    file.r_stringZ(name);
    EXPECT_EQ(name, "m1");
    EXPECT_EQ(file.r_u32(), 1u);
    EXPECT_EQ(file.r_u32(), 7u);
    // Skips four whole waves and the function of the fifth, 84 bytes, to land on its first
    // argument.
    file.advance(4 * 20 + 4);
    EXPECT_EQ(file.r_float(), 0.5f);

    IReader* blenders = file.open_chunk(2);
    ASSERT_NE(blenders, nullptr);
    // A then b then d moved to 3, and e after it.
    const struct
    {
        u32 chunk;
        const char* name;
    } seq[] = {{0, "a"}, {1, "b"}, {3, "d"}, {4, "e"}};
    for (const auto& s : seq) {
        IReader* b = blenders->open_chunk(s.chunk);
        ASSERT_NE(b, nullptr) << s.chunk;
        // The eight-byte class code comes before the name.
        b->advance(8);
        EXPECT_EQ(Field(*b, 128), Padded(s.name, 128));
        b->close();
    }
    // Number 2 would have been d's without the chunk line. It stays unused, as e counts on from 3
    // and does not fill the gap.
    EXPECT_EQ(blenders->find_chunk(2), 0u);
    blenders->close();
}

TEST(ShaderLibWriter, EmptyKindsWriteNoChunk)
{
    const std::string image = Image("blender a X\n");
    IReader file(image.data(), image.size());
    // A size of 0 stands for a chunk that is not there.
    EXPECT_EQ(file.find_chunk(0), 0u);
    EXPECT_EQ(file.find_chunk(1), 0u);
    EXPECT_GT(file.find_chunk(2), 0u);
    EXPECT_EQ(Image("").size(), 0u);
}

TEST(ShaderLibWriter, LongestNamesFitOnePastIsRefused)
{
    // The limits for blender, computer and texture names are one below their fields of 128, 32 and
    // 64 bytes, which leaves a closing zero, while a class may fill all eight characters. The
    // constants carry their four waves so that the length of the name alone decides the result.
    const struct
    {
        std::string text;
        bool ok;
    } cases[] = {
        {"blender " + std::string(127, 'n') + " X", true},
        {"blender " + std::string(128, 'n') + " X", false},
        {"blender a X\ncomputer " + std::string(31, 'c'), true},
        {"blender a X\ncomputer " + std::string(32, 'c'), false},
        {"blender a X\ntexture " + std::string(63, 't'), true},
        {"blender a X\ntexture " + std::string(64, 't'), false},
        {"blender a X\nxform " + std::string(64, 't'), false},
        {"blender a X\nptexture C " + std::string(64, 't'), false},
        {"blender a 12345678", true},
        {"blender a 123456789", false},
        {"constant " + std::string(255, 'k') + "\nwave 0 0 0 0 0\nwave 0 0 0 0 0\nwave 0 0 0 0 0\nwave 0 0 0 0 0",
         true},
        {"constant " + std::string(256, 'k') + "\nwave 0 0 0 0 0\nwave 0 0 0 0 0\nwave 0 0 0 0 0\nwave 0 0 0 0 0",
         false},
        {"matrix " + std::string(256, 'k') + " 1 0", false},
    };
    for (const auto& c : cases) {
        SShaderLibDesc lib;
        std::string error;
        EXPECT_EQ(ParseShaderLib(c.text, lib, error), c.ok) << c.text.substr(0, 40) << " " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("longer than"), std::string::npos) << error;
        }
    }
}

TEST(ShaderLibWriter, BadLinesAreRefusedByNumber)
{
    // A constant needs four waves. With one given, the next other word is refused on its own line
    // for the 3 still missing; if the text runs out instead, the message starts with "end". The
    // version is stored as a u16, so 65536 is one too many.
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"wave 1 0 0 0 0", "line 1: 'wave' without"},
        {"constant c\nwave 1 0 0 0 0\nblender a X", "line 3: 3 more 'wave'"},
        {"constant c\nwave 1 0 0 0 0", "end: 3 more 'wave'"},
        {"constant c\nwave 6 0 0 0 0", "line 2: expected 'wave"},
        {"constant c\nwave sine 0 0 0", "line 2: expected 'wave"},
        {"matrix m x 0", "line 1: expected 'matrix"},
        {"priority 1 0 3", "line 1: unknown word 'priority'"},
        {"blender a X\npriority 1 0", "line 2: expected 'priority"},
        {"blender a X\nversion 65536", "line 2: expected 'version"},
        {"blender a X\nbogus", "line 2: unknown word 'bogus'"},
        {"blender a", "line 1: expected 'blender"},
        {"magic a\nmagic b", "line 2: expected one 'magic"},
    };
    for (const auto& c : cases) {
        SShaderLibDesc lib;
        std::string error;
        EXPECT_FALSE(ParseShaderLib(c.text, lib, error)) << c.text;
        // rfind from position 0 can match only at the start, which makes this a prefix test; the
        // rest of the message may change freely.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
}

TEST(ShaderLibWriter, SampleLibraryHoldsTheEngineShaders)
{
    std::string text;
    ASSERT_TRUE(ReadTextFile(ZK_SOURCE_DIR "/data/shaders.txt", text));
    SShaderLibDesc lib;
    std::string error;
    ASSERT_TRUE(ParseShaderLib(text, lib, error)) << error;
    // The loop below indexes six blenders, so a wrong count has to stop the test here.
    ASSERT_EQ(lib.blenders.size(), 6u);
    const struct
    {
        const char* name;
        const char* cls;
    } expect[] = {{"editor\\wire", "E_WIRE"}, {"editor\\selection", "E_SEL"}, {"hud\\default", "S_SET"},
                  {"font", "S_SET"},          {"models\\model", "E_WIRE"},    {"models\\wallmark", "E_SEL"}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lib.blenders[i].name, expect[i].name);
        EXPECT_EQ(lib.blenders[i].classCode, ShaderLibClassCode(expect[i].cls));
        EXPECT_EQ(lib.blenders[i].chunk, i);
    }
    EXPECT_EQ(lib.constants.size(), 1u);
    EXPECT_EQ(lib.matrices.size(), 1u);
}
