// The concrete visuals by type number.
#include "modules/render_common/Visuals.h"

#include "core/zk_alloc.h"
#include "modules/render_common/HierarchyVisual.h"
#include "modules/render_common/MeshVisual.h"
#include "modules/render_common/SkeletonVisual.h"
#include "modules/render_common/SkinnedMeshVisual.h"
#include "visual/OGF_Format.h"

namespace zk_render {

IRender_Visual* CreateVisual(u32 type)
{
    switch (type) {
    case MT_NORMAL:
        return NewObject<CMeshVisual>();
    case MT_HIERRARHY:
        return NewObject<CHierarchyVisual>();
    case MT_SKELETON:
        return NewObject<CSkeletonVisual>();
    case MT_SKINNED_MESH:
        return NewObject<CSkinnedMeshVisual>();
    default:
        // An unknown number isn't fatal here, so the caller must check for null before loading the
        // visual.
        return nullptr;
    }
}

void DestroyVisual(IRender_Visual* visual)
{
    if (!visual) return;
    // Release must run while the object is still whole: the call is virtual, and a loaded skeleton
    // frees its shared bone data there.
    visual->Release();
    DestroyAndFree(visual);
}

} // namespace zk_render
