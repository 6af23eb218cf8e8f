// The property stream of a blender: after the blender header, each editable
// property is a u32 id, its zero-terminated caption and a value whose size the
// id fixes. Readers always consume the id and the caption, also when a failed
// id check is set to be ignored, so the stream stays aligned for what follows.
#pragma once
#include "platform/core/zkStream.h"

// Property ids of the stream.
enum : u32 {
    zkPID_MARKER = 0,  // a section caption, no value
    zkPID_MATRIX = 1,  // char[64]: a transform name
    zkPID_TEXTURE = 3, // char[64]: a texture name
    zkPID_INTEGER = 4, // zkP_Integer
    zkPID_BOOL = 6,    // zkP_BOOL
};

// Size of a name property's field, terminator included.
constexpr u32 zkPROP_NAME_SIZE = 64;

#pragma pack(push, 4)
// An integer property: its value and the range an editor offers.
struct zkP_Integer
{
    u32 value;
    u32 min;
    u32 max;
};

// A boolean property, stored as u32.
struct zkP_BOOL
{
    u32 value;
};
#pragma pack(pop)
static_assert(sizeof(zkP_Integer) == 12 && sizeof(zkP_BOOL) == 4, "stored as is");

// Writes one property: id, caption and size bytes of value.
inline void zkPWRITE(IWriter& fs, u32 id, const char* caption, const void* data, u32 size)
{
    fs.w_u32(id);
    fs.w_stringZ(caption);
    if (size) fs.w(data, size);
}

// Writes a section caption.
inline void zkPWRITE_MARKER(IWriter& fs, const char* caption)
{
    zkPWRITE(fs, zkPID_MARKER, caption, nullptr, 0);
}

// Reads a property's id and steps over its caption.
inline u32 zkPREAD(IReader& fs)
{
    const u32 id = fs.r_u32();
    fs.skip_stringZ();
    return id;
}

// Reads a section caption; its id must be the marker's.
void zkPREAD_MARKER(IReader& fs);

// Reads a name property's value into a 64-byte field; the field always ends within itself.
void zkPREAD_NAME(IReader& fs, char (&name)[zkPROP_NAME_SIZE]);
