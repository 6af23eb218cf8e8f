// The CPU-pipeline module: portable versions of the routines of PSGP. They are
// plain C++ that the compiler vectorises as it can, so one version serves every
// processor and the feature mask chooses nothing yet.
#include "kernel/PSGP.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

namespace {
void Skin1W(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned1W& s = src[i];
        vertRender& d = dst[i];
        const Fmatrix& m = bones[s.matrix & 0xFFFF].m_skinTransform;
        m.transform_tiny(d.P, s.P);
        m.transform_dir(d.N, s.N);
        d.u = s.u;
        d.v = s.v;
    }
}

void Skin2W(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones)
{
    for (u32 i = 0; i < count; ++i) {
        const vertBoned2W& s = src[i];
        vertRender& d = dst[i];
        const Fmatrix& m0 = bones[s.matrix0].m_skinTransform;
        const Fmatrix& m1 = bones[s.matrix1].m_skinTransform;
        Fvector3 p0, p1, n0, n1;
        m0.transform_tiny(p0, s.P);
        m1.transform_tiny(p1, s.P);
        m0.transform_dir(n0, s.N);
        m1.transform_dir(n1, s.N);
        d.P.lerp(p0, p1, s.w);
        d.N.lerp(n0, n1, s.w);
        d.N.normalize_safe();
        d.u = s.u;
        d.v = s.v;
    }
}

void Unused() {}
} // namespace

extern "C" __attribute__((visibility("default"))) void zkBind_PSGP(zkDispatchTable* table, u32 features)
{
    (void)features;
    table->skin1W = Skin1W;
    table->skin2W = Skin2W;
    for (zkReservedRoutine& entry : table->reserved)
        entry = Unused;
}
