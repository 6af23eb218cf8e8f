// Arbitrary text through the fonts' UTF-8 decoding (with its single-byte
// fallback), cut positions and line splitting, for a 256-glyph font and a
// multibyte one. The first input byte picks the width and the split capacity
// (small and large); the rest is the text. Every decoded offset and returned
// position must lie within the text, rise in order, and the split must record
// no more positions than asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "render/GameFont.h"
#include "tools/lib/FontWriter.h"

namespace {

const char* const kTable = "cell 8\nglyph space width 3\nglyph A\n#####\nglyph (\n.#\n#.\nglyph .\n#\nglyph 200\n###\n";

// A temporary "$game_textures$" with both fonts' descriptions (no device: the fonts have no shader).
void MakeFolder()
{
    char pattern[] = "/tmp/zk_font_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const std::filesystem::path dir = pattern;
    static struct Remover
    {
        std::filesystem::path dir;
        ~Remover()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover{dir};
    std::filesystem::create_directories(dir / "textures");
    std::ofstream(dir / "fs.ltx") << "$game_textures$ = textures\\\n";
    SGlyphTable t;
    std::string error;
    if (!ParseGlyphTable(kTable, t, error)) std::abort();
    std::ofstream(dir / "textures" / "single.ini") << BuildFontIni(t, 1, EFontForm::SymbolCoords);
    std::ofstream(dir / "textures" / "multi.ini") << BuildFontIni(t, 1, EFontForm::MbSymbolCoords);
    FS._initialize((dir / "fs.ltx").c_str());
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

void Exercise(CGameFont& font, const std::string& text, float width, u16 capacity)
{
    const size_t length = text.size() < CGameFont::MaxDecodedLength ? text.size() : CGameFont::MaxDecodedLength;
    zk_vector<u16> codes, offsets;
    const u16 n = CGameFont::DecodeUtf8(codes, offsets, text.c_str());
    Check(codes.size() >= size_t(n) + 2 && offsets.size() >= size_t(n) + 1);
    Check(codes[0] == n && codes[n + 1] == 0 && n <= length);
    Check(offsets[n] == length);
    for (u16 k = 0; k < n; ++k)
        Check(offsets[k] < offsets[k + 1]);

    const u16 cut = font.GetCutLengthPos(width, text.c_str());
    Check(cut <= length);

    std::vector<u16> positions(capacity + 1u, 0xFFFF);
    const u16 breaks = font.SplitByWidth(positions.data(), capacity, width, text.c_str());
    Check(breaks <= capacity && positions[capacity] == 0xFFFF);
    for (u16 k = 0; k < breaks; ++k) {
        Check(positions[k] > 0 && positions[k] < length);
        if (k) Check(positions[k - 1] < positions[k]);
    }

    Check(font.smart_strlen(text.c_str()) <= text.size());
    (void)font.SizeOf_(text.c_str());
    font.Out(0, 0, "%s", text.c_str());
    font.Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static CGameFont* fonts[2] = {};
    if (!fonts[0]) {
        Debug.set_test_mode(true);
        MakeFolder();
        fonts[0] = new CGameFont("font", "single");
        fonts[1] = new CGameFont("font", "multi");
    }
    if (++runs % 1024 == 0) CloseLog();
    if (!size) return 0;
    const u8 pick = data[0];
    // Text up to the first zero byte, as the font sees it.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    const float widths[] = {-1.f, 0.f, 3.f, 4.f, 17.f, 64.f, 1000.f, 1e9f};
    const float width = widths[pick & 7];
    const u16 capacity = (pick & 8) ? u16(1 + (pick >> 4)) : u16(4096);
    for (CGameFont* font : fonts)
        Exercise(*font, text, width, capacity);
    return 0;
}
