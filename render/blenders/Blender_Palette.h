// The palette: one sample blender of each known class, sorted by remark, for
// tools that offer the classes to choose from. Built by
// IBlender::CreatePalette (Blender_Palette.cpp) through the renderer's
// blender factory; a class the renderer does not build is left out.
#pragma once
#include "render/blenders/Blender.h"
