// The mesh chunks of the renderer's own visuals, read and checked in one
// place, and the device buffers made of them.
//
// Chunk 3 of a static mesh: u32 FVF code (OGF_StaticFVF), u32 count, count
// vertices of 32 bytes. Chunk 3 of a skinned mesh: u32 vertex type, u32 count,
// count vertBoned1W or vertBoned2W records. Chunk 4: u32 count (a multiple of
// 3), then count u16 indices, each below the vertex count. Counts are checked
// against the chunk's length before anything is read; a model that breaks a
// rule is refused with a fatal error naming it.
#pragma once
#include "core/zk_containers.h"
#include "platform/core/zkTypes.h"

class IReader;
class IRender_Mesh;
struct D3DVERTEXELEMENT9;

namespace zk_render {

// The vertices of chunk 3 as stored: their format word, count and bytes.
struct SVertexChunk
{
    u32 format = 0;
    u32 count = 0;
    u32 stride = 0;
    zk_vector<u8> bytes; // count x stride
};

// Reads chunk 3 of a static mesh (FVF OGF_StaticFVF); refuses the model otherwise.
void ReadStaticVertices(LPCSTR name, IReader* data, SVertexChunk& out);
// Reads chunk 3 of a skinned mesh (one- or two-weight records); refuses the model otherwise.
void ReadSkinnedVertices(LPCSTR name, IReader* data, SVertexChunk& out);
// Reads chunk 4: a multiple of 3 indices, each below vertexCount; refuses the model otherwise.
void ReadIndices(LPCSTR name, IReader* data, u32 vertexCount, zk_vector<u16>& out);

// Makes the mesh's vertex buffer of the bytes (none for 0 bytes) and its index buffer of the indices (none
// when empty); nothing without a device. The mesh holds each at once, so a refusal leaves nothing behind.
void CreateMeshBuffers(LPCSTR name, IRender_Mesh& mesh, const void* vertices, u32 vertexBytes,
                       const zk_vector<u16>& indices);
// Shares another mesh's buffers, geometry and counts, adding a reference to each.
void ShareMeshBuffers(IRender_Mesh& to, const IRender_Mesh& from);

// The declaration of the skinned vertices of that type as they lie in the file.
const D3DVERTEXELEMENT9* SkinnedDeclaration(u32 vertexType);

} // namespace zk_render
