// The parameter record of one texture, read from its ".thm" file: a chunked
// file whose chunk 0x812 holds the main fields and 0x814-0x819 optional ones.
// Only the kind, the detail, material and bump fields are used by the engine;
// the others are kept so that a record reads whole.
#pragma once
#include "platform/core/shared_str.h"

class IReader;

enum : u32 {
    THM_CHUNK_TEXTUREPARAM = 0x0812,  // eight u32: kind, flags, then six kept as read
    THM_CHUNK_TYPE = 0x0813,          // u32, skipped
    THM_CHUNK_TEXTURE_TYPE = 0x0814,  // u32
    THM_CHUNK_DETAIL_EXT = 0x0815,    // detail name (zero-terminated), detail scale (f32)
    THM_CHUNK_MATERIAL = 0x0816,      // material index (u32), material weight (f32)
    THM_CHUNK_BUMP = 0x0817,          // f32, bump mode (u32), bump name (zero-terminated)
    THM_CHUNK_EXT_NORMALMAP = 0x0818, // zero-terminated name
    THM_CHUNK_FADE_DELAY = 0x0819,    // one byte
};

struct STextureParams
{
    enum : u32 {
        flDiffuseDetail = 0x00800000, // the detail texture modulates colour
        flBumpDetail = 0x04000000,    // the detail texture modulates bump
    };
    enum : u32 {
        tbmNone = 1,
        tbmUse = 2, // the bump texture is bump_name
    };

    u32 kind; // 0, 3 and 4 describe textures
    u32 flags;
    u32 param_8, param_12, param_16;
    u8 param_20; // chunk 0x819
    u32 param_21, param_25, param_29;
    shared_str detail_name;
    float detail_scale;
    u32 param_41; // chunk 0x814
    u32 material;
    float material_weight;
    float param_53;
    u32 bump_mode;
    shared_str bump_name;
    shared_str param_65; // chunk 0x818

    STextureParams() { Clear(); }
    // The defaults of a file without the optional chunks.
    void Clear();
    // Fills the record from the chunks; false (with a "! " line) when chunk 0x812
    // is missing or short. A short optional chunk is reported and keeps what it lacks.
    bool Load(IReader& F);
};
