// The standard shader-constant binders: each fills one named constant from the
// engine's state (transforms, fog, time, camera, sun, ambient and hemisphere
// light) when a pass is bound. The blender compiler attaches them by name.
//
// Placeholder until the binders are built: every binder writes nothing.
#pragma once
#include "render/r_constants.h"

#define ZK_DECLARE_BINDER(name)                                                                                        \
    class name : public R_constant_setup                                                                               \
    {                                                                                                                  \
    public:                                                                                                            \
        void setup_value(R_constant* C) override;                                                                      \
    };

ZK_DECLARE_BINDER(cl_xform_w)
ZK_DECLARE_BINDER(cl_xform_v)
ZK_DECLARE_BINDER(cl_xform_p)
ZK_DECLARE_BINDER(cl_xform_wv)
ZK_DECLARE_BINDER(cl_xform_vp)
ZK_DECLARE_BINDER(cl_xform_wvp)
ZK_DECLARE_BINDER(cl_fog_plane)
ZK_DECLARE_BINDER(cl_fog_params)
ZK_DECLARE_BINDER(cl_fog_color)
ZK_DECLARE_BINDER(cl_times)
ZK_DECLARE_BINDER(cl_eye_P)
ZK_DECLARE_BINDER(cl_eye_D)
ZK_DECLARE_BINDER(cl_eye_N)
ZK_DECLARE_BINDER(cl_sun0_color)
ZK_DECLARE_BINDER(cl_sun0_dir_w)
ZK_DECLARE_BINDER(cl_sun0_dir_e)
ZK_DECLARE_BINDER(cl_hemi_color)
ZK_DECLARE_BINDER(cl_amb_color)

#undef ZK_DECLARE_BINDER
