// The .thm writer.
#include "tools/lib/ThmWriter.h"

#include "tools/lib/ChunkWriter.h"

namespace {

enum : u32 {
    kParams = 0x812,
    kTypeChunk = 0x813,
    kType = 0x814,
    kDetail = 0x815,
    kMaterial = 0x816,
    kBump = 0x817,
    kNormalMap = 0x818,
    kFade = 0x819
};

// Closes its chunk when the enclosing block ends, so each chunk needs a block of its own; two
// scopes in one block would nest the second chunk in the first. The writer must outlive the scope.
struct ChunkScope
{
    IWriter& w;
    ChunkScope(IWriter& writer, u32 id) : w(writer) { w.open_chunk(id); }
    ~ChunkScope() { w.close_chunk(); }
};

} // namespace

// Chunk 0x813 goes out before 0x812, then the optional ones follow in rising id order. Values are
// written as given, without checks.
void WriteThm(const SThmDesc& d, IWriter& w)
{
    if (d.typeChunk) {
        ChunkScope c(w, kTypeChunk);
        w.w_u32(0);
    }
    if (d.paramChunk) {
        ChunkScope c(w, kParams);
        w.w_u32(d.kind);
        w.w_u32(d.flags);
        for (u32 p : d.params)
            w.w_u32(p);
    }
    if (d.hasType) {
        ChunkScope c(w, kType);
        w.w_u32(d.type);
    }
    // The name precedes the number here, while the bump chunk puts its name last.
    if (d.hasDetail) {
        ChunkScope c(w, kDetail);
        w.w_stringZ(d.detailName.c_str());
        w.w_float(d.detailScale);
    }
    if (d.hasMaterial) {
        ChunkScope c(w, kMaterial);
        w.w_u32(d.material);
        w.w_float(d.materialWeight);
    }
    if (d.hasBump) {
        ChunkScope c(w, kBump);
        w.w_float(d.bumpHeight);
        w.w_s32(d.bumpMode);
        w.w_stringZ(d.bumpName.c_str());
    }
    if (d.hasNormalMap) {
        ChunkScope c(w, kNormalMap);
        w.w_stringZ(d.normalMap.c_str());
    }
    if (d.hasFade) {
        ChunkScope c(w, kFade);
        w.w_u8(d.fade);
    }
}

// The token count is part of each match, so a known word with the wrong number of values falls
// through to the same "bad item" error as an unknown word. When a word is repeated, the later line
// wins.
bool ParseThmDescription(const std::string& text, SThmDesc& out, std::string& error)
{
    std::vector<SDescLine> lines;
    if (!ParseDescription(text, lines, error)) return false;
    // Filled locally and copied to out only at the end, so a failed parse leaves out untouched.
    // This also makes it harmless that the has flags are set before their values are parsed.
    SThmDesc d;
    for (const SDescLine& l : lines) {
        const std::vector<std::string>& t = l.tokens;
        const std::string& key = t[0];
        bool ok = true;
        u32 v = 0;
        if (key == "kind" && t.size() == 2)
            ok = ParseU32(t[1], d.kind);
        else if (key == "flags" && t.size() == 2)
            ok = ParseU32(t[1], d.flags);
        else if (key == "params" && t.size() == 7) {
            for (int i = 0; i < 6 && ok; ++i)
                ok = ParseU32(t[i + 1], d.params[i]);
        } else if (key == "type" && t.size() == 2) {
            d.hasType = true;
            ok = ParseU32(t[1], d.type);
        } else if (key == "detail" && t.size() == 3) {
            d.hasDetail = true;
            d.detailName = t[1];
            ok = ParseFloat(t[2], d.detailScale);
        } else if (key == "material" && t.size() == 3) {
            d.hasMaterial = true;
            ok = ParseU32(t[1], d.material) && ParseFloat(t[2], d.materialWeight);
        } else if (key == "bump" && t.size() == 4) {
            d.hasBump = true;
            d.bumpName = t[3];
            ok = ParseFloat(t[1], d.bumpHeight) && ParseS32(t[2], d.bumpMode);
        } else if (key == "normalmap" && t.size() == 2) {
            d.hasNormalMap = true;
            d.normalMap = t[1];
        } else if (key == "fade" && t.size() == 2) {
            d.hasFade = true;
            // The range test decides the result; the narrowing below runs regardless, so 300 would
            // store 44, but d is then discarded.
            ok = ParseU32(t[1], v) && v <= 255;
            d.fade = u8(v);
        } else if (key == "no_type_chunk" && t.size() == 1)
            d.typeChunk = false;
        else if (key == "no_param_chunk" && t.size() == 1)
            d.paramChunk = false;
        else
            ok = false;
        if (!ok) {
            error = "line " + std::to_string(l.number) + ": bad item '" + key + "'";
            return false;
        }
    }
    out = d;
    return true;
}
