// A static mesh of the renderer stand-ins.
#include "modules/render_common/MeshVisual.h"

#include "core/zk_containers.h"
#include "kernel/Device.h"
#include "modules/render_common/MeshData.h"
#include "platform/core/zkDebug.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"

namespace zk_render {

CMeshVisual::CMeshVisual()
{
    // Load never sets the bases: a loaded mesh starts at element 0 of its own buffers.
    m_vertexBase = m_vertexCount = 0;
    m_indexBase = m_indexCount = m_primitiveCount = 0;
}

void CMeshVisual::Load(const char* name, IReader* data, u32 flags)
{
    IRender_Visual::Load(name, data, flags);
    SVertexChunk vertices;
    ReadStaticVertices(name, data, vertices);
    zk_vector<u16> indices;
    // The vertices come first because each index is checked against their count.
    ReadIndices(name, data, vertices.count, indices);
    CreateMeshBuffers(name, *this, vertices.bytes.data(), u32(vertices.bytes.size()), indices);
    m_vertexCount = vertices.count;
    m_indexCount = u32(indices.size());
    // Three indices make a triangle, so 36 indices give 12 primitives; ReadIndices has refused a
    // count that leaves a remainder.
    m_primitiveCount = m_indexCount / 3;
    // Without a device the buffers are missing, the geometry stays empty and Render returns early,
    // while the counts are still set.
    if (m_vertexBuffer && m_indexBuffer && Device.m_resources)
        m_geometry.create(OGF_StaticFVF, m_vertexBuffer, m_indexBuffer);
}

void CMeshVisual::Render(float)
{
    if (!m_geometry || !m_primitiveCount) return;
    RCache.set_Shader(m_shader);
    RCache.set_Geometry(m_geometry);
    RCache.Render(D3DPT_TRIANGLELIST, m_vertexBase, 0, m_vertexCount, m_indexBase, m_primitiveCount);
    RCache.stats.s_static.vertices += m_vertexCount;
    RCache.stats.s_static.draws += 1;
}

void CMeshVisual::Copy(IRender_Visual* from)
{
    IRender_Visual::Copy(from);
    CMeshVisual* mesh = dynamic_cast<CMeshVisual*>(from);
    // Only a mesh has buffers to share, so a source of another class is refused first.
    if (!mesh)
        FATAL("Invalid visual: a static mesh can't be copied from a visual of kind %u", from ? from->m_type : 0u);
    ShareMeshBuffers(*this, *mesh);
}

} // namespace zk_render
