// Writer of ".thm" texture parameter files: chunk 0x813 (a u32), chunk 0x812
// (eight u32: kind, flags and six more) and, when asked, the optional chunks
// 0x814 to 0x819.
//
// Text description (one item a line; every item optional):
//   kind N                     flags N                   params A B C D E F
//   type N                     (chunk 0x814)
//   detail "name" SCALE        (chunk 0x815)
//   material INDEX WEIGHT      (chunk 0x816)
//   bump HEIGHT MODE "name"    (chunk 0x817; MODE may be negative)
//   normalmap "name"           (chunk 0x818)
//   fade N                     (chunk 0x819, one byte)
//   no_type_chunk | no_param_chunk   leave out a chunk a reader requires
#pragma once
#include <string>

#include "platform/core/zkStream.h"

struct SThmDesc
{
    u32 kind = 0;
    u32 flags = 0;
    u32 params[6] = {}; // the other six u32 of chunk 0x812
    bool typeChunk = true, paramChunk = true;
    bool hasType = false;
    u32 type = 0;
    bool hasDetail = false;
    std::string detailName;
    float detailScale = 1.f;
    bool hasMaterial = false;
    u32 material = 1;
    float materialWeight = 0.f;
    bool hasBump = false;
    float bumpHeight = 0.05f;
    s32 bumpMode = 1;
    std::string bumpName;
    bool hasNormalMap = false;
    std::string normalMap;
    bool hasFade = false;
    u8 fade = 0;
};

// Writes the file's chunks into w.
void WriteThm(const SThmDesc& d, IWriter& w);
// Parses a description; false with "line N: ..." in error.
bool ParseThmDescription(const std::string& text, SThmDesc& out, std::string& error);
