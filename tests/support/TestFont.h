// Bitmap-font fixtures for tests: writes a glyph atlas and its description
// (tools/lib/FontWriter.h) below a textures folder, and reads back the glyph
// quads a font drew from the dynamic vertex stream.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/StandIn.h"
#include "render/FVF.h"
#include "render/R_Backend.h"
#include "tools/lib/FontWriter.h"

namespace test_support {

// Writes TEXTURES/NAME.dds and TEXTURES/NAME.ini (NAME may hold '/' folders); false when the table is bad.
inline bool WriteTestFont(const std::filesystem::path& textures, const std::string& name, const std::string& table,
                          EFontForm form, u32 scale = 1)
{
    SGlyphTable t;
    std::string error;
    if (!ParseGlyphTable(table, t, error)) return false;
    const std::filesystem::path base = textures / name;
    std::filesystem::create_directories(base.parent_path());
    const std::vector<u8> dds = BuildDds(BuildFontAtlas(t, scale));
    std::ofstream(base.string() + ".dds", std::ios::binary)
        .write(reinterpret_cast<const char*>(dds.data()), std::streamsize(dds.size()));
    std::ofstream(base.string() + ".ini", std::ios::binary) << BuildFontIni(t, scale, form);
    return true;
}

// One indexed draw of the recorded Direct3D calls, with the vertices it read from RCache's vertex stream.
struct FontDraw
{
    u32 base = 0, vertices = 0, primitives = 0;
    std::vector<FVF::TL> v;
};

// The DrawIndexedPrimitive calls recorded since the last StandIn::ClearCalls, vertices read back from the stream.
inline std::vector<FontDraw> RecordedFontDraws()
{
    std::vector<FontDraw> out;
    for (const std::string& line : StandIn::Calls("d3d9")) {
        unsigned type, min, first;
        int base;
        FontDraw d;
        if (std::sscanf(line.c_str(), "DrawIndexedPrimitive %u %d %u %u %u %u", &type, &base, &min, &d.vertices, &first,
                        &d.primitives) != 6)
            continue;
        d.base = u32(base);
        out.push_back(d);
    }
    IDirect3DVertexBuffer9* vb = RCache.vertex_stream.Buffer();
    if (!vb) return out;
    void* data = nullptr;
    if (FAILED(vb->Lock(0, 0, &data, D3DLOCK_READONLY)) || !data) return out;
    for (FontDraw& d : out) {
        const FVF::TL* p = static_cast<const FVF::TL*>(data) + d.base;
        if ((size_t(d.base) + d.vertices) * sizeof(FVF::TL) <= RCache.vertex_stream.mSize)
            d.v.assign(p, p + d.vertices);
    }
    vb->Unlock();
    return out;
}

} // namespace test_support
