// A static mesh: position, normal and one texture pair per vertex in a
// device vertex buffer, 16-bit indices in an index buffer, drawn as one
// indexed triangle list with the model's shader. Copies share the buffers.
#pragma once
#include "visual/FBasicVisual.h"

namespace zk_render {

class CMeshVisual : public IRender_Visual, public IRender_Mesh
{
public:
    CMeshVisual();
    // The header and shader, then chunk 3 (FVF vertices) and chunk 4 (indices) into device buffers.
    void Load(const char* name, IReader* data, u32 flags) override;
    // Binds the shader and the buffers and draws the triangles.
    void Render(float lod) override;
    // The base copy, sharing the source's buffers.
    void Copy(IRender_Visual* from) override;
};

} // namespace zk_render
