// The font writer: the glyph table's syntax and its refusals, the atlas
// texels of a glyph, the four description forms' lines, and the sample table
// covering every printable ASCII character.
#include "tools/lib/FontWriter.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// A glyph without a given width is as wide as its longest row plus one: A has rows of 3 and gets
// 4, glyph 200 has a row of 1 and gets 2. A glyph is named by its character, by "space" or by its
// code.
TEST(FontWriter, GlyphTableRowsGiveWidthsUnlessGiven)
{
    SGlyphTable t;
    std::string error;
    ASSERT_TRUE(
        ParseGlyphTable("; comment\ncell 6\n\nglyph A\n.#.\n###\nglyph space width 2\nglyph 200\n#\r\n", t, error))
        << error;
    EXPECT_EQ(t.cell, 6u);
    EXPECT_TRUE(t.glyphs['A'].present);
    EXPECT_EQ(t.glyphs['A'].width, 4u);
    ASSERT_EQ(t.glyphs['A'].rows.size(), 2u);
    EXPECT_EQ(t.glyphs['A'].rows[1], "###");
    EXPECT_EQ(t.glyphs[' '].width, 2u);
    EXPECT_EQ(t.glyphs[200].width, 2u);
    EXPECT_FALSE(t.glyphs['B'].present);
}

// An error names the line that breaks the rule: for a repeated glyph the second "glyph A", for a
// glyph too tall its first row beyond the cell. Cell sizes 0 and 65 lie outside the accepted
// range, and a width above the cell is refused on the glyph's own line.
TEST(FontWriter, BadTablesAreRefusedWithTheirLine)
{
    const struct
    {
        const char* text;
        const char* line;
    } cases[] = {
        {"cell 0\n", "line 1"},
        {"cell 65\n", "line 1"},
        {"cell x\n", "line 1"},
        {"glyph A\n#\nglyph A\n", "line 3"},
        {"glyph 256\n", "line 1"},
        {"glyph AB\n", "line 1"},
        {"cell 2\nglyph A\n###\n", "line 3"},
        {"cell 2\nglyph A\n#\n#\n#\n", "line 5"},
        {"cell 4\nglyph A width 5\n", "line 2"},
        {"glyph A height 3\n", "line 1"},
        {"#\n", "line 1"},
        {"glyph A\n#x\n", "line 2"},
    };
    for (const auto& c : cases) {
        SGlyphTable t;
        std::string error;
        EXPECT_FALSE(ParseGlyphTable(c.text, t, error)) << c.text;
        EXPECT_EQ(error.compare(0, std::strlen(c.line), c.line), 0) << c.text << " -> " << error;
    }
}

TEST(FontWriter, AtlasSetsTheGlyphTexelsScaled)
{
    SGlyphTable t;
    std::string error;
    ASSERT_TRUE(ParseGlyphTable("cell 4\nglyph 17\n#.\n.#\n", t, error)) << error;
    // A cell of 4 at scale 2 is 8 texels, and 16 cells in a row make 128. Clear texels are white
    // with zero alpha, so the shape lies in the alpha alone.
    const SDdsDesc d = BuildFontAtlas(t, 2);
    ASSERT_EQ(d.width, 128u);
    ASSERT_EQ(d.height, 128u);
    ASSERT_EQ(d.data.size(), 128u * 128 * 4);
    auto texel = [&](u32 x, u32 y) {
        u32 v = 0;
        std::memcpy(&v, d.data.data() + (size_t(y) * 128 + x) * 4, 4);
        return v;
    };
    // Glyph 17 sits in cell (1, 1) of 8 texels: its set pixels become 2 x 2 blocks.
    EXPECT_EQ(texel(8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(texel(9, 9), 0xFFFFFFFFu);
    EXPECT_EQ(texel(10, 8), 0x00FFFFFFu);
    EXPECT_EQ(texel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(texel(11, 11), 0xFFFFFFFFu);
    EXPECT_EQ(texel(8, 10), 0x00FFFFFFu);
    EXPECT_EQ(texel(0, 0), 0x00FFFFFFu);
}

// A is code 65 = 4 * 16 + 1, so its 8-texel cell starts at x 8, y 32. Its width is (3 + 1) * 2 =
// 8, which puts the right edge at 16; the mb form states one more, 17. For the missing glyph 66
// the mb form has no line, symbol coords give a right edge equal to the left, and char widths give
// 0.
TEST(FontWriter, EachFormStatesPlacesAndWidths)
{
    SGlyphTable t;
    std::string error;
    ASSERT_TRUE(ParseGlyphTable("cell 4\nglyph A\n###\n", t, error)) << error;
    const struct
    {
        EFontForm form;
        std::vector<std::string> lines;
        const char* absent;
    } cases[] = {
        {EFontForm::MbSymbolCoords, {"[mb_symbol_coords]", "height = 8", "00065 = 8, 32, 17"}, "00066"},
        {EFontForm::SymbolCoords, {"[symbol_coords]", "height = 8", "065 = 8, 32, 16", "066 = 16, 32, 16"}, nullptr},
        {EFontForm::CharWidths, {"[char widths]", "height = 8", "65 = 8", "66 = 0"}, nullptr},
        {EFontForm::FontSize, {"[font_size]", "height = 8", "width = 8", "cpl = 16"}, "065"},
    };
    for (const auto& c : cases) {
        const std::string ini = BuildFontIni(t, 2, c.form);
        // The added newline ties the match to the end of a line, so "width = 8" is not found in
        // "width = 80".
        for (const std::string& l : c.lines)
            EXPECT_NE(ini.find(l + "\n"), std::string::npos) << FontFormSection(c.form) << ": " << l;
        if (c.absent) {
            EXPECT_EQ(ini.find(c.absent), std::string::npos) << FontFormSection(c.form);
        }
    }
    // A form is found by its name with an underscore or with a space, but not by a part of it.
    EFontForm f;
    EXPECT_TRUE(FontFormByName("char_widths", f));
    EXPECT_EQ(f, EFontForm::CharWidths);
    EXPECT_TRUE(FontFormByName("char widths", f));
    EXPECT_FALSE(FontFormByName("widths", f));
}

TEST(FontWriter, TheSampleTableCoversPrintableAscii)
{
    std::ifstream in(std::string(ZK_SOURCE_DIR) + "/data/fonts/glyphs.txt");
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SGlyphTable t;
    std::string error;
    ASSERT_TRUE(ParseGlyphTable(text, t, error)) << error;
    // Codes 32 to 126 are checked, from the space to the tilde; 127 is a control character.
    for (int c = 32; c < 127; ++c) {
        EXPECT_TRUE(t.glyphs[c].present) << c;
        EXPECT_GT(t.glyphs[c].width, 0u) << c;
        // Text quads sample half a texel into the cell below: a lit top row would show under the glyph above.
        EXPECT_TRUE(t.glyphs[c].rows.empty() || t.glyphs[c].rows[0].find('#') == std::string::npos) << c;
    }
}

} // namespace
