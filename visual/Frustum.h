// The convex culling volume of at most twelve outward-facing planes. The
// renderer keeps the view's frustum in the renderer interface; the tests and
// builders of the volume are not here yet, only its data.
#pragma once
#include "core/zkMath.h"

class CFrustum
{
public:
    // A plane with the row of the box-corner table that its normal's signs select.
    struct fplane : public Fplane
    {
        u32 aabbRemapRow;
    };

    fplane m_planes[12]; // only the first m_planeCount are valid
    s32 m_planeCount;
};
