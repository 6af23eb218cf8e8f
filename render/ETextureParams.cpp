// The .thm parameter record.
//
// Every chunk is read through its own window, so a chunk that is shorter than
// its fields never reads the next chunk's bytes or past the file.
#include "render/ETextureParams.h"

#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

namespace {

// A window over the chunk, or null.
struct ChunkWindow
{
    IReader* r;
    ChunkWindow(IReader& F, u32 id) : r(F.open_chunk(id)) {}
    ~ChunkWindow()
    {
        if (r) r->close();
    }
    ChunkWindow(const ChunkWindow&) = delete;
    ChunkWindow& operator=(const ChunkWindow&) = delete;
    // True when at least bytes remain; otherwise reports the chunk as short.
    bool has(size_t bytes, u32 id) const
    {
        if (r->elapsed() >= bytes) return true;
        Msg("! texture parameters: chunk 0x%X is too short", id);
        return false;
    }
};

} // namespace

void STextureParams::Clear()
{
    kind = 0;
    flags = 0x101;
    param_8 = param_12 = param_16 = 0;
    param_20 = 0;
    param_21 = param_25 = param_29 = 0;
    detail_name = nullptr;
    detail_scale = 1.f;
    param_41 = 0;
    material = 1;
    material_weight = 0.f;
    param_53 = 0.05f;
    bump_mode = tbmNone;
    bump_name = nullptr;
    param_65 = nullptr;
}

bool STextureParams::Load(IReader& F)
{
    // Located first: with the assertion set to be ignored it would not be evaluated.
    if (!F.find_chunk(THM_CHUNK_TEXTUREPARAM)) R_ASSERT(F.find_chunk(THM_CHUNK_TEXTUREPARAM));
    {
        ChunkWindow c(F, THM_CHUNK_TEXTUREPARAM);
        if (!c.r) {
            Msg("! texture parameters: chunk 0x%X is missing", THM_CHUNK_TEXTUREPARAM);
            return false;
        }
        if (!c.has(8 * sizeof(u32), THM_CHUNK_TEXTUREPARAM)) return false;
        kind = c.r->r_u32();
        flags = c.r->r_u32();
        param_8 = c.r->r_u32();
        param_12 = c.r->r_u32();
        param_16 = c.r->r_u32();
        param_21 = c.r->r_u32();
        param_25 = c.r->r_u32();
        param_29 = c.r->r_u32();
    }
    {
        ChunkWindow c(F, THM_CHUNK_TEXTURE_TYPE);
        if (c.r && c.has(4, THM_CHUNK_TEXTURE_TYPE)) param_41 = c.r->r_u32();
    }
    {
        ChunkWindow c(F, THM_CHUNK_DETAIL_EXT);
        if (c.r) {
            c.r->r_stringZ(detail_name);
            if (c.has(4, THM_CHUNK_DETAIL_EXT)) detail_scale = c.r->r_float();
        }
    }
    {
        ChunkWindow c(F, THM_CHUNK_MATERIAL);
        if (c.r && c.has(8, THM_CHUNK_MATERIAL)) {
            material = c.r->r_u32();
            material_weight = c.r->r_float();
        }
    }
    {
        ChunkWindow c(F, THM_CHUNK_BUMP);
        if (c.r && c.has(8, THM_CHUNK_BUMP)) {
            param_53 = c.r->r_float();
            const s32 mode = c.r->r_s32();
            bump_mode = mode <= 0 ? u32(tbmNone) : u32(mode);
            c.r->r_stringZ(bump_name);
        }
    }
    {
        ChunkWindow c(F, THM_CHUNK_EXT_NORMALMAP);
        if (c.r) c.r->r_stringZ(param_65);
    }
    {
        ChunkWindow c(F, THM_CHUNK_FADE_DELAY);
        if (c.r && c.has(1, THM_CHUNK_FADE_DELAY)) param_20 = c.r->r_u8();
    }
    return true;
}
