// The model file (OGF): its chunk ids, its header, and the visual type
// numbers and chunks of the renderer modules' own visuals.
//
// A model file is a sequence of chunks. The engine reads the header, the
// shader and texture names, the children of a hierarchy, the skinned
// vertices and the skeleton chunks; every other chunk is the renderer's.
// The type numbers and the renderer chunks are kept here, outside the
// renderer modules, because the model writer in tools/ must speak them too
// and never depends on a module.
#pragma once
#include "platform/core/zkTypes.h"

// The only header version the engine reads.
constexpr u8 zkOGF_FormatVersion = 4;

// Chunk ids.
enum OGF_Chunks : u32 {
    OGF_HEAD = 1,             // the 44-byte header (required)
    OGF_TEXTURE_NAMES = 2,    // zero-terminated texture list, then zero-terminated shader name
    OGF_VERTICES = 3,         // vertices: skinned-mesh records, or a static mesh's FVF vertices
    OGF_INDICES = 4,          // the renderer's: u32 count (a multiple of 3), then u16 indices
    OGF_CHILD_CHUNKS = 9,     // nested chunks 0, 1, 2, ..., each a whole child model
    OGF_CHILD_INDICES = 10,   // u32 count, then that many u32 indices of level visuals
    OGF_S_BONE_NAMES = 13,    // bone names, parents and boxes
    OGF_S_KEYS = 14,          // motion key streams
    OGF_S_MOTION_DEFS = 15,   // motion parameters, parts, definitions
    OGF_S_BONE_PHYSICS = 16,  // per-bone material, shape, joint and mass
    OGF_S_USER_TEXT = 17,     // user data: ini text
    OGF_S_MOTION_FILES = 19,  // comma-separated motion file names without extension
    OGF_S_LOD_NAME = 23,      // one text line: the name of the level-of-detail model
};

// The renderer modules' visual type numbers (header byte 1).
enum OGF_VisualTypes : u8 {
    MT_NORMAL = 0,       // static mesh: chunk 3 FVF vertices, chunk 4 indices
    MT_HIERRARHY = 1,    // hierarchy of children (chunk 9 or 10)
    MT_SKELETON = 2,     // skeleton: a hierarchy of skinned meshes with a bone tree
    MT_SKINNED_MESH = 3, // skinned mesh: chunk 3 skinned vertices, chunk 4 indices
};

// The vertex format of a static mesh's chunk 3 the renderer modules draw: position, normal, one texture pair.
constexpr u32 OGF_StaticFVF = 0x112;
constexpr u32 OGF_StaticVertexSize = 32;

// Chunk 1, as stored (little-endian, 44 bytes).
#pragma pack(push, 1)
struct ogf_header
{
    u8 format_version; // must be zkOGF_FormatVersion
    u8 type;           // the renderer's type number
    u16 shader_id;     // 0 = none, else the index of a level shader
    float bb_min[3];   // bounding box
    float bb_max[3];
    float bs_c[3]; // bounding sphere
    float bs_r;
};
#pragma pack(pop)
static_assert(sizeof(ogf_header) == 44, "the model header is 44 bytes");
