// A skeleton of the renderer stand-ins.
#include "modules/render_common/SkeletonVisual.h"

namespace zk_render {

void CSkeletonVisual::Load(const char* name, IReader* data, u32 flags)
{
    m_model = true;
    CKinematics::Load(name, data, flags);
}

void CSkeletonVisual::Release()
{
    // Copy clears m_model, so a copied skeleton leaves here at once.
    if (!m_model || m_released) return;
    // Set before the base call, so a Release that came back to this model meanwhile would do
    // nothing.
    m_released = true;
    CKinematics::Release();
}

void CSkeletonVisual::Copy(IRender_Visual* from)
{
    m_model = false;
    CKinematics::Copy(from);
}

void CSkeletonVisual::Render(float lod)
{
    for (IRender_Visual* child : m_children)
        if (child) child->Render(lod);
    CalculateWallmarks();
}

} // namespace zk_render
