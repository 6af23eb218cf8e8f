// Builds bitmap fonts: a DDS glyph atlas and its ".ini" description, from a
// text glyph table (see data/fonts/glyphs.txt for the syntax).
//
// The atlas is always a 16 x 16 grid of square cells, glyph c in cell
// (c mod 16, c div 16), its design pixels magnified by a scale; set texels are
// opaque white, the rest white with alpha 0, so texture times vertex colour
// gives the text colour and filtering fades to the same white. One grid serves
// all four description forms, which only differ in how they state each
// glyph's place and width.
#pragma once
#include <string>
#include <vector>

#include "tools/lib/DdsWriter.h"

struct SGlyphTable
{
    struct Glyph
    {
        bool present = false;
        u32 width = 0;                 // advance in design pixels
        std::vector<std::string> rows; // '#' set, '.' clear, top row first
    };
    u32 cell = 8; // cell size in design pixels
    Glyph glyphs[256];
};

enum class EFontForm {
    MbSymbolCoords, // "mb_symbol_coords": present glyphs only, x2 inclusive, 2 texels of padding in the width
    SymbolCoords,   // "symbol_coords": every glyph, x2 exclusive
    CharWidths,     // "char widths": widths only, cells of the height
    FontSize,       // "font_size": one width for every glyph, 16 per line
};

// Reads a glyph table; false with the reason (and its line) in error.
bool ParseGlyphTable(const std::string& text, SGlyphTable& out, std::string& error);
// Reads a form's name (the section name, or with '_' for the space); false when unknown.
bool FontFormByName(const std::string& name, EFontForm& out);
// The section name of a form.
const char* FontFormSection(EFontForm form);
// Texels per side of a cell.
inline u32 FontCellTexels(const SGlyphTable& t, u32 scale)
{
    return t.cell * scale;
}
// The atlas (A8R8G8B8, 16 cells per side).
SDdsDesc BuildFontAtlas(const SGlyphTable& t, u32 scale);
// The description text in that form, in texels of the atlas of that scale.
std::string BuildFontIni(const SGlyphTable& t, u32 scale, EFontForm form);
