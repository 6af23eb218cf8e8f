// Inside the Direct3D 9 stand-in: surfaces saved as PNG files, and the
// presents a run keeps as screenshots. The environment variable
// ZK_D3D_SCREENSHOTS="folder:1,5,last" names the folder and the presents
// (counted from 1 over the process, every device together) to keep as
// "present_0001.png", "present_0005.png"; "last" keeps the last present as
// "present_last.png", written when a device is destroyed and at process exit.
// A folder without a list keeps the last present only.
#pragma once
#include "platform/d3d9/d3d9_objects.h"

namespace zkd3d {

// Writes the surface's pixels as an 8-bit RGB PNG (the alpha a screen does
// not show is left out); false with a reason for formats it cannot read or a
// file it cannot write.
bool SaveSurfacePNG(const CSurface& surface, const char* path, const char** why);
// Called after each successful Present with the presented back buffer.
void NotePresent(const CSurface& backBuffer);
// Writes the kept last present, if one was taken since the last write.
void WriteLastPresent();

} // namespace zkd3d
