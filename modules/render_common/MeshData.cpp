// The mesh chunks of the renderer's visuals and their device buffers.
#include "modules/render_common/MeshData.h"

#include <cstring>

#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "platform/d3d9/d3d9.h"
#include "visual/FBasicVisual.h"
#include "visual/OGF_Format.h"
#include "visual/SkeletonX.h"

namespace zk_render {
namespace {

// Closes a sub-reader.
class CChunk
{
public:
    // The chunk may be absent, in which case the reader is null; test the object before using the
    // arrow operator, which does not check.
    CChunk(IReader* data, u32 id) : m_reader(data->open_chunk(id)) {}
    ~CChunk()
    {
        if (m_reader) m_reader->close();
    }
    // A copy would close the same reader twice.
    CChunk(const CChunk&) = delete;
    CChunk& operator=(const CChunk&) = delete;
    IReader* operator->() const { return m_reader; }
    explicit operator bool() const { return m_reader != nullptr; }

private:
    IReader* m_reader;
};

// Reads the format word, the count and the records of chunk 3, the count checked against the chunk's length.
void ReadVertexChunk(LPCSTR name, IReader* data, SVertexChunk& out, u32 (*strideOf)(u32 format))
{
    CChunk chunk(data, OGF_VERTICES);
    // The code after each FATAL here relies on it not returning: the next line already uses the
    // chunk.
    if (!chunk) FATAL("Invalid visual: model '%s' has no vertices", name);
    // The format and count words take 8 bytes, so a shorter chunk cannot even be read that far.
    if (chunk->length() < 8)
        FATAL("Invalid visual: the vertex chunk of model '%s' is %u bytes long", name, u32(chunk->length()));
    out.format = chunk->r_u32();
    out.count = chunk->r_u32();
    out.stride = strideOf(out.format);
    // A stride of 0 is how strideOf says that it does not take the format, so static and skinned
    // models each refuse the other's vertices.
    if (!out.stride) FATAL("Invalid visual: model '%s' has vertices of format 0x%08X", name, out.format);
    // The product is 64-bit so that a huge count cannot wrap past the check: 0x08000000 vertices
    // of 64 bytes would come to 0 in 32 bits. A count of zero passes and leaves out.bytes empty.
    const u64 bytes = u64(out.count) * out.stride;
    if (bytes > chunk->elapsed())
        FATAL("Invalid visual: model '%s' counts %u vertices, but its vertex chunk holds %u bytes of them", name,
              out.count, u32(chunk->elapsed()));
    out.bytes.resize(size_t(bytes));
    if (bytes) chunk->r(out.bytes.data(), size_t(bytes));
}

u32 StaticStride(u32 format)
{
    return format == OGF_StaticFVF ? OGF_StaticVertexSize : 0;
}

u32 SkinnedStride(u32 format)
{
    // The strides are the sizes of the structures, and kDecl1W and kDecl2W describe the same bytes
    // to the device, so a change to either structure needs its declaration changed too.
    if (format == OGF_VERTEXFORMAT_FVF_1L) return sizeof(vertBoned1W);
    if (format == OGF_VERTEXFORMAT_FVF_2L) return sizeof(vertBoned2W);
    return 0;
}

// Copies bytes into a locked buffer.
template <class Buffer> bool Fill(Buffer* buffer, const void* bytes, u32 size)
{
    // Size must be the whole length of the buffer, as both callers pass it, and bytes must hold at
    // least that much.
    void* p = nullptr;
    if (FAILED(buffer->Lock(0, size, &p, 0)) || !p) return false;
    std::memcpy(p, bytes, size);
    buffer->Unlock();
    return true;
}

// One bone index per vertex and no weight. The offsets follow the element sizes without gaps: the
// indices at 56 take 4 bytes, so a vertex ends at 60.
const D3DVERTEXELEMENT9 kDecl1W[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    {0, 48, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 56, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
    D3DDECL_END(),
};

// The two bone indices come first as shorts, and a single weight at 52 serves both bones. The
// texture coordinates at 56 take 8 bytes, so a vertex ends at 64.
const D3DVERTEXELEMENT9 kDecl2W[] = {
    {0, 0, D3DDECLTYPE_SHORT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
    {0, 4, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    {0, 52, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {0, 56, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

} // namespace

void ReadStaticVertices(LPCSTR name, IReader* data, SVertexChunk& out)
{
    ReadVertexChunk(name, data, out, StaticStride);
}

void ReadSkinnedVertices(LPCSTR name, IReader* data, SVertexChunk& out)
{
    ReadVertexChunk(name, data, out, SkinnedStride);
}

void ReadIndices(LPCSTR name, IReader* data, u32 vertexCount, zk_vector<u16>& out)
{
    // vertexCount must be the count of the vertices these indices address, so the vertices have to
    // be read first.
    CChunk chunk(data, OGF_INDICES);
    if (!chunk) FATAL("Invalid visual: model '%s' has no indices", name);
    if (chunk->length() < 4)
        FATAL("Invalid visual: the index chunk of model '%s' is %u bytes long", name, u32(chunk->length()));
    const u32 count = chunk->r_u32();
    if (count % 3) FATAL("Invalid visual: model '%s' has %u indices, not whole triangles", name, count);
    // Each index takes 2 bytes, so 6 indices need 12 bytes after the count word.
    if (u64(count) * 2 > chunk->elapsed())
        FATAL("Invalid visual: model '%s' counts %u indices, but its index chunk holds %u bytes of them", name, count,
              u32(chunk->elapsed()));
    out.resize(count);
    if (count) chunk->r(out.data(), size_t(count) * 2);
    // Checked once at load, so that drawing cannot reach past the vertex buffer. An index equal to
    // vertexCount is already out of range: with 4 vertices the largest is 3.
    for (u32 i = 0; i < count; ++i)
        if (out[i] >= vertexCount)
            FATAL("Invalid visual: index %u of model '%s' is %u, but it has %u vertices", i, name, u32(out[i]),
                  vertexCount);
}

void CreateMeshBuffers(LPCSTR name, IRender_Mesh& mesh, const void* vertices, u32 vertexBytes,
                       const zk_vector<u16>& indices)
{
    // Without a device the mesh is left untouched. Otherwise only the two buffer pointers are set,
    // the counts and bases being left to the caller, and the old pointers are not released, so the
    // mesh must arrive without buffers.
    if (!HW.pDevice) return;
    if (vertexBytes) {
        if (FAILED(HW.pDevice->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                                  &mesh.m_vertexBuffer, nullptr)) ||
            !mesh.m_vertexBuffer) {
            // Cleared before FATAL so that no leftover pointer stays in the mesh.
            mesh.m_vertexBuffer = nullptr;
            FATAL("Can't make the vertex buffer of model '%s' (%u bytes)", name, vertexBytes);
        }
        if (!Fill(mesh.m_vertexBuffer, vertices, vertexBytes))
            FATAL("Can't fill the vertex buffer of model '%s'", name);
    }
    // A mesh without indices keeps just its vertex buffer.
    if (indices.empty()) return;
    const u32 indexBytes = u32(indices.size() * 2);
    if (FAILED(HW.pDevice->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                             &mesh.m_indexBuffer, nullptr)) ||
        !mesh.m_indexBuffer) {
        mesh.m_indexBuffer = nullptr;
        FATAL("Can't make the index buffer of model '%s' (%u bytes)", name, indexBytes);
    }
    if (!Fill(mesh.m_indexBuffer, indices.data(), indexBytes)) FATAL("Can't fill the index buffer of model '%s'", name);
}

void ShareMeshBuffers(IRender_Mesh& to, const IRender_Mesh& from)
{
    // References are added before the old ones are released; if both meshes already share a
    // buffer, or are the same mesh, releasing first could destroy it. Afterwards each mesh owns
    // its own reference.
    if (from.m_vertexBuffer) from.m_vertexBuffer->AddRef();
    if (from.m_indexBuffer) from.m_indexBuffer->AddRef();
    if (to.m_vertexBuffer) to.m_vertexBuffer->Release();
    if (to.m_indexBuffer) to.m_indexBuffer->Release();
    to.m_vertexBuffer = from.m_vertexBuffer;
    to.m_indexBuffer = from.m_indexBuffer;
    // The ranges go along with the buffers, since they only make sense for these buffers'
    // contents.
    to.m_geometry = from.m_geometry;
    to.m_vertexBase = from.m_vertexBase;
    to.m_vertexCount = from.m_vertexCount;
    to.m_indexBase = from.m_indexBase;
    to.m_indexCount = from.m_indexCount;
    to.m_primitiveCount = from.m_primitiveCount;
}

const D3DVERTEXELEMENT9* SkinnedDeclaration(u32 vertexType)
{
    // Any type but the two-bone one gets the one-bone layout, so pass a format that
    // ReadSkinnedVertices has accepted. The array is static and is not the caller's to free.
    return vertexType == OGF_VERTEXFORMAT_FVF_2L ? kDecl2W : kDecl1W;
}

} // namespace zk_render
