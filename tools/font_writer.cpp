// font_writer GLYPHS DDS INI FORM [scale N]: writes a bitmap font from a glyph
// table (see tools/lib/FontWriter.h): the DDS atlas and its ".ini" description
// in one of the forms "mb_symbol_coords", "symbol_coords", "char_widths" (the
// "char widths" section) or "font_size". Each design pixel becomes N x N texels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/lib/FontWriter.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: font_writer GLYPHS DDS INI mb_symbol_coords|symbol_coords|char_widths|font_size "
                         "[scale N]\n");
    return 2;
}

bool WriteBytes(const char* path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    if (out.write(static_cast<const char*>(data), std::streamsize(size))) return true;
    std::fprintf(stderr, "font_writer: cannot write %s\n", path);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 7) return Usage();
    EFontForm form;
    if (!FontFormByName(argv[4], form)) return Usage();
    u32 scale = 1;
    if (argc == 7) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(argv[6], &end, 10);
        if (std::strcmp(argv[5], "scale") || !argv[6][0] || *end || n < 1 || n > 16) return Usage();
        scale = u32(n);
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "font_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SGlyphTable table;
    std::string error;
    if (!ParseGlyphTable(text, table, error)) {
        std::fprintf(stderr, "font_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<u8> dds = BuildDds(BuildFontAtlas(table, scale));
    const std::string ini = BuildFontIni(table, scale, form);
    if (!WriteBytes(argv[2], dds.data(), dds.size()) || !WriteBytes(argv[3], ini.data(), ini.size())) return 1;
    return 0;
}
