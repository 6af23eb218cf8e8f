// The concrete visuals of the renderer stand-ins, made by the header's type
// number (visual/OGF_Format.h):
//   MT_NORMAL        CMeshVisual: a static mesh, FVF vertices and indices in
//                    device buffers, drawn with the model's shader;
//   MT_HIERRARHY     CHierarchyVisual: draws its children;
//   MT_SKELETON      CSkeletonVisual: draws its skinned children, then hands
//                    its wallmarks to the renderer;
//   MT_SKINNED_MESH  CSkinnedMeshVisual: a skinned mesh of a skeleton.
// Every visual comes from the core allocator and goes back through
// DestroyVisual, which first lets a loaded model free what its copies share.
#pragma once
#include "platform/core/zkTypes.h"

class IRender_Visual;

namespace zk_render {

// A new, empty visual of the type number, or null for a number no class has.
IRender_Visual* CreateVisual(u32 type);
// Releases what the visual holds as a loaded model (nothing for a copy) and deletes it.
void DestroyVisual(IRender_Visual* visual);

} // namespace zk_render
