// Skeleton instances. Only what the renderer interface and the software
// skinning routines name is here so far: the bone instance's skin transform
// and the counted handle of a skeleton wallmark.
#pragma once
#include "core/resptr.h"
#include "core/zkMath.h"

// The state of one bone of a skeleton instance.
class CBoneInstance
{
public:
    Fmatrix m_skinTransform; // maps a bind-pose model-space point to its current place
};

// A decal that sticks to a skeleton's skinned meshes; it carries its own count.
class CSkeletonWallmark;
typedef resptr_core<CSkeletonWallmark, resptr_base<CSkeletonWallmark>> ref_wallmark;
