// Inside the Direct3D 9 stand-in: pixels of the colour formats as A8R8G8B8
// words, both ways. The rasterizer reads textures and its target through
// these, the PNG writer reads surfaces through them. Formats without alpha
// read as opaque; formats without colour (A8) read as black.
#pragma once
#include "platform/d3d9/d3d9.h"

namespace zkd3d {

// True when single pixels of the format can be read and written (the
// uncompressed colour formats below); the block formats decode only whole.
bool PixelFormatReadable(D3DFORMAT f);
// True for the formats a draw can render into.
bool PixelFormatWritable(D3DFORMAT f);
// Reads one pixel of a readable format as A8R8G8B8.
u32 ReadPixel(D3DFORMAT f, const u8* p);
// Writes one pixel of a writable format from A8R8G8B8, only the channels in
// mask (D3DCOLORWRITEENABLE bits); the others keep their bits.
void WritePixel(D3DFORMAT f, u8* p, u32 argb, DWORD mask);
// Decodes a w x h image (rows pitch bytes apart, block rows for DXT) into
// w * h A8R8G8B8 words; false for a format it cannot read.
bool DecodeImage(D3DFORMAT f, UINT w, UINT h, const u8* bits, UINT pitch, u32* out);
// Decodes one 4x4 block of a DXT format into 16 A8R8G8B8 words, row by row.
void DecodeBlock(D3DFORMAT f, const u8* block, u32 out[16]);

} // namespace zkd3d
