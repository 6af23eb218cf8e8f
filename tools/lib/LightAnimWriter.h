// Writes the light-animation library "lanims.zk" from a small text
// description, so that the sample data and the tests build their files with
// the same code.
//
// Description lines (read as every writer's descriptions are, see ChunkWriter.h):
//   anim NAME FPS FRAME_COUNT     starts an animation
//   key FRAME COLOUR              a key of the current animation; COLOUR is
//                                 ARGB, decimal or 0x-hex
#pragma once
#include <string>
#include <vector>

#include "platform/core/zkTypes.h"

class IWriter;

struct SLightAnimDesc
{
    std::string name;
    float fps = 15.f;
    u32 frameCount = 1;
    std::vector<std::pair<u32, u32>> keys; // frame, ARGB colour; written in this order
};

// Parses a description; false with a message in error for a bad line.
bool ParseLightAnims(const std::string& text, std::vector<SLightAnimDesc>& out, std::string& error);

// Writes a whole library image. Version 1 stores ARGB; version 0 (the old
// layout, without the version chunk) stores red and blue exchanged.
void WriteLightAnims(IWriter& F, const std::vector<SLightAnimDesc>& anims, u16 version = 1);
