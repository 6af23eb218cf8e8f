// A hierarchy of the renderer stand-ins.
#include "modules/render_common/HierarchyVisual.h"

namespace zk_render {

void CHierarchyVisual::Render(float lod)
{
    for (IRender_Visual* child : m_children)
        if (child) child->Render(lod);
}

} // namespace zk_render
