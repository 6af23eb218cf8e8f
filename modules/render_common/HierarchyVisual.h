// A hierarchy of the renderer stand-ins: drawing it draws its children.
#pragma once
#include "visual/FHierrarhyVisual.h"

namespace zk_render {

class CHierarchyVisual : public FHierrarhyVisual
{
public:
    // Draws every child.
    void Render(float lod) override;
};

} // namespace zk_render
