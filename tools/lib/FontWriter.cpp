// Glyph table reader, atlas and description writers.
#include "tools/lib/FontWriter.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Reads a glyph table drawn in '#' and '.' and turns it into a texture description and an ini
// text. ParseGlyphTable fills the table; BuildFontAtlas and BuildFontIni then work from it
// separately and must get the same scale, since both place code c at column c % 16 and row c / 16
// of a grid whose cell size comes from FontCellTexels. Widths are held in design pixels and
// multiplied by scale only on output.
bool Fail(std::string& error, u32 line, const std::string& why)
{
    error = "line " + std::to_string(line) + ": " + why;
    return false;
}

bool Number(const std::string& text, u32& out)
{
    // Nine digits reach at most 999999999, which fits u32, so strtoul cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = u32(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool IsRow(const std::string& line)
{
    if (line.empty()) return false;
    for (char c : line)
        if (c != '#' && c != '.') return false;
    return true;
}

// Formats up to four numbers; those the format does not use are ignored. The longest line made
// here, four numbers of up to ten digits with separators, stays well under the 96 bytes of the
// buffer.
void Append(std::string& out, const char* format, u32 a, u32 b = 0, u32 c = 0, u32 d = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof(buf), format, a, b, c, d);
    out += buf;
}

} // namespace

bool ParseGlyphTable(const std::string& text, SGlyphTable& out, std::string& error)
{
    out = SGlyphTable();
    std::istringstream in(text);
    std::string line;
    u32 number = 0;
    SGlyphTable::Glyph* current = nullptr;
    bool explicitWidth = false;
    // Closes the current glyph, if any. Without an explicit width it gets the widest row plus one
    // column of spacing: rows "##." and "#" give 3 + 1 = 4, the trailing dot included. A glyph
    // without rows gets 0.
    auto finish = [&]() {
        if (current && !explicitWidth) {
            size_t widest = 0;
            for (const std::string& r : current->rows)
                widest = r.size() > widest ? r.size() : widest;
            current->width = widest ? u32(widest) + 1 : 0;
        }
        current = nullptr;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        // Rows are tried before keywords and only inside a glyph, so a row ahead of the first
        // glyph ends as an unknown line. Blank and ';' lines do not end a glyph.
        if (current && IsRow(line)) {
            if (current->rows.size() >= out.cell) return Fail(error, number, "more rows than the cell has");
            if (line.size() > out.cell) return Fail(error, number, "row wider than the cell");
            current->rows.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "cell") {
            finish();
            std::string n;
            words >> n;
            u32 cell = 0;
            if (!Number(n, cell) || cell < 1 || cell > 64) return Fail(error, number, "cell size must be 1 to 64");
            out.cell = cell;
        } else if (word == "glyph") {
            finish();
            std::string name;
            words >> name;
            u32 code = 0;
            // A single character stands for itself, so "7" is code 55, and code 7 has to be
            // written "07". The blank needs a name because words are split at blanks. The u8 cast
            // keeps bytes above 127 from turning into negative indexes.
            if (name == "space")
                code = 32;
            else if (name.size() == 1)
                code = u8(name[0]);
            else if (!Number(name, code) || code > 255)
                return Fail(error, number, "glyph name must be one character, \"space\" or a code 0 to 255");
            if (out.glyphs[code].present) return Fail(error, number, "glyph " + std::to_string(code) + " given twice");
            current = &out.glyphs[code];
            current->present = true;
            explicitWidth = false;
            std::string key;
            if (words >> key) {
                std::string w;
                words >> w;
                u32 width = 0;
                if (key != "width" || !Number(w, width) || width > out.cell)
                    return Fail(error, number, "after the glyph only \"width W\" (at most the cell size) may follow");
                current->width = width;
                explicitWidth = true;
            }
        } else {
            return Fail(error, number, "unknown line: " + line);
        }
    }
    finish();
    for (const SGlyphTable::Glyph& g : out.glyphs) {
        for (const std::string& r : g.rows)
            if (r.size() > out.cell) return Fail(error, number, "row wider than the cell");
        // The spacing column can push a computed width past the cell: a row of 8 in a cell of 8
        // gives 9 and is refused unless the glyph states its width.
        if (g.width > out.cell) return Fail(error, number, "glyph wider than the cell");
    }
    return true;
}

bool FontFormByName(const std::string& name, EFontForm& out)
{
    if (name == "mb_symbol_coords")
        out = EFontForm::MbSymbolCoords;
    else if (name == "symbol_coords")
        out = EFontForm::SymbolCoords;
    else if (name == "char widths" || name == "char_widths")
        out = EFontForm::CharWidths;
    else if (name == "font_size")
        out = EFontForm::FontSize;
    else
        return false;
    return true;
}

const char* FontFormSection(EFontForm form)
{
    switch (form) {
    case EFontForm::MbSymbolCoords:
        return "mb_symbol_coords";
    case EFontForm::SymbolCoords:
        return "symbol_coords";
    case EFontForm::CharWidths:
        return "char widths";
    case EFontForm::FontSize:
        return "font_size";
    }
    return "";
}

SDdsDesc BuildFontAtlas(const SGlyphTable& t, u32 scale)
{
    const u32 cell = FontCellTexels(t, scale);
    const u32 side = cell * 16;
    // Transparent white: background and glyph differ in alpha alone, so filtering between texels
    // blends in no dark colour.
    std::vector<u32> texels(size_t(side) * side, 0x00FFFFFFu);
    for (u32 c = 0; c < 256; ++c) {
        const SGlyphTable::Glyph& g = t.glyphs[c];
        const u32 x0 = cell * (c % 16), y0 = cell * (c / 16);
        for (size_t r = 0; r < g.rows.size(); ++r)
            for (size_t k = 0; k < g.rows[r].size(); ++k) {
                if (g.rows[r][k] != '#') continue;
                for (u32 dy = 0; dy < scale; ++dy)
                    for (u32 dx = 0; dx < scale; ++dx)
                        texels[size_t(y0 + r * scale + dy) * side + x0 + k * scale + dx] = 0xFFFFFFFFu;
            }
    }
    SDdsDesc d;
    d.format = zk_dds::fmt_a8r8g8b8;
    d.width = d.height = side;
    d.data.resize(texels.size() * 4);
    // Low byte first, the order in which PutPixel stores the same format. As data is not empty,
    // BuildDds takes these bytes in place of a pattern.
    for (size_t i = 0; i < texels.size(); ++i)
        for (u32 b = 0; b < 4; ++b)
            d.data[i * 4 + b] = u8(texels[i] >> (8 * b));
    return d;
}

std::string BuildFontIni(const SGlyphTable& t, u32 scale, EFontForm form)
{
    const u32 cell = FontCellTexels(t, scale);
    std::string out = "[";
    out += FontFormSection(form);
    out += "]\n";
    Append(out, "height = %u\n", cell);
    switch (form) {
    case EFontForm::MbSymbolCoords:
        // The multibyte layout advances by the width less 2, so the width carries 2 texels of padding.
        for (u32 c = 0; c < 256; ++c) {
            const SGlyphTable::Glyph& g = t.glyphs[c];
            if (!g.present) continue;
            const u32 x = cell * (c % 16), y = cell * (c / 16);
            // Code 65 in cells of 16 texels, with width 5 at scale 2, gives "00065 = 16, 64, 27".
            Append(out, "%05u = %u, %u, %u\n", c, x, y, x + g.width * scale + 1);
        }
        break;
    case EFontForm::SymbolCoords:
        // Codes 0 to 255 are all listed here, present or not, and the right edge has no padding:
        // the same glyph gives "065 = 16, 64, 26".
        for (u32 c = 0; c < 256; ++c) {
            const u32 x = cell * (c % 16), y = cell * (c / 16);
            Append(out, "%03u = %u, %u, %u\n", c, x, y, x + t.glyphs[c].width * scale);
        }
        break;
    case EFontForm::CharWidths:
        for (u32 c = 0; c < 256; ++c)
            Append(out, "%u = %u\n", c, t.glyphs[c].width * scale);
        break;
    case EFontForm::FontSize:
        // One width serves all glyphs; 16 is the number of cells in an atlas row.
        Append(out, "width = %u\ncpl = 16\n", cell);
        break;
    }
    return out;
}
