// The visual base: the header, bounds and shader every model carries, and the
// mesh and particle bases whose contents the renderer module fills.
#include "visual/FBasicVisual.h"

#include <cstring>

#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "platform/d3d9/d3d9.h"
#include "visual/Render.h"

// The render marks start at zero and Load leaves them alone; only Copy replaces them with another
// visual's.
IRender_Visual::IRender_Visual() : m_type(0)
{
    m_boundingSphere.identity();
    m_boundingBox.invalidate();
    std::memset(m_renderMarks, 0, sizeof(m_renderMarks));
}

IRender_Visual::~IRender_Visual()
{
    m_shader.destroy();
}

// The header chunk is mandatory, and a null reader is treated like a missing one. Code after the
// check uses both without testing again, so it relies on the fatal call not returning.
void IRender_Visual::Load(const char* name, IReader* data, u32)
{
    ogf_header hdr;
    if (!data || !data->r_chunk_safe(OGF_HEAD, &hdr, sizeof(hdr)))
        Debug.fatal("FBasicVisual", __LINE__, "IRender_Visual::Load", "Invalid visual '%s'", name ? name : "");

    // An old or unknown version is reported once per run unless ignored; the data is used as read.
    ZK_ASSERT_SITE(hdr.format_version == zkOGF_FormatVersion,
                   Debug.fail("hdr.format_version==zkOGF_FormatVersion", "Invalid visual version", name, "FBasicVisual",
                              __LINE__, "IRender_Visual::Load", zk_ignore_always));

    m_type = hdr.type;
    // An id of 0 means that the header names no level shader.
    if (hdr.shader_id) m_shader = ::Render->level_shader_get(hdr.shader_id);

    m_boundingBox.min.set(hdr.bb_min[0], hdr.bb_min[1], hdr.bb_min[2]);
    m_boundingBox.max.set(hdr.bb_max[0], hdr.bb_max[1], hdr.bb_max[2]);
    m_boundingSphere.P.set(hdr.bs_c[0], hdr.bs_c[1], hdr.bs_c[2]);
    m_boundingSphere.R = hdr.bs_r;

    // Runs after the header's shader id, so a model with both ends up with the shader created
    // here. The chunk stores the texture list first, while create takes the shader name first.
    if (data->find_chunk(OGF_TEXTURE_NAMES)) {
        char textures[256];
        char shader[256];
        data->r_stringZ(textures);
        data->r_stringZ(shader);
        m_shader.create(shader, textures, nullptr, nullptr);
    }
}

void IRender_Visual::Copy(IRender_Visual* from)
{
    m_type = from->m_type;
    m_shader = from->m_shader;
    m_boundingSphere = from->m_boundingSphere;
    m_boundingBox = from->m_boundingBox;
    std::memcpy(m_renderMarks, from->m_renderMarks, sizeof(m_renderMarks));
}

IRender_Mesh::IRender_Mesh()
    : m_vertexBuffer(nullptr), m_vertexBase(0), m_vertexCount(0), m_indexBuffer(nullptr), m_indexBase(0),
      m_indexCount(0), m_primitiveCount(0)
{
}

// Gives up one reference on each buffer, so whatever fills these pointers must hold a reference on
// the mesh's behalf. A mesh never filled has null pointers and skips both.
IRender_Mesh::~IRender_Mesh()
{
    if (m_vertexBuffer) {
        m_vertexBuffer->Release();
        m_vertexBuffer = nullptr;
    }
    if (m_indexBuffer) {
        m_indexBuffer->Release();
        m_indexBuffer = nullptr;
    }
    m_geometry.destroy();
}

IParticleCustom::~IParticleCustom()
{
    m_geometry.destroy();
    m_shader.destroy();
}
