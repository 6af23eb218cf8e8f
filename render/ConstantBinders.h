// The standard shader-constant binders: each fills one named constant from the
// engine's state (transforms, fog, time, camera, sun, ambient and hemisphere
// light) when a pass is bound. The blender compiler attaches them by name
// ("m_W" .. "m_WVP", "fog_plane", "fog_params", "fog_color", "timers",
// "eye_position", "eye_direction", "eye_normal", "L_sun_color",
// "L_sun_dir_w", "L_sun_dir_e", "L_hemi_color", "L_ambient"); the backend
// calls them for every constant of a pass's table that has one.
//
// Values go into the backend's constant caches at the constant's registers of
// each stage it lives in; a null constant writes nothing. The transform
// binders hand the constant to the transform cache, which keeps it up to date
// while the pass stays bound. The binders that read the environment compute
// their value once per device frame (a pass of many draws binds them many
// times) and write nothing while there is no persistent game object with an
// environment to read.
#pragma once
#include "core/zkMath.h"
#include "render/r_constants.h"

#define ZK_DECLARE_BINDER(name)                                                                                        \
    class name : public R_constant_setup                                                                               \
    {                                                                                                                  \
    public:                                                                                                            \
        void setup_value(R_constant* C) override;                                                                      \
    };

// A binder whose value is computed at most once per device frame.
#define ZK_DECLARE_CACHING_BINDER(name)                                                                                \
    class name : public R_constant_setup                                                                               \
    {                                                                                                                  \
    public:                                                                                                            \
        u32 m_stamp = 0;                         /* device frame of the last computation */                            \
        Fvector4 m_value = {0.f, 0.f, 0.f, 0.f}; /* the value computed then */                                         \
        void setup_value(R_constant* C) override;                                                                      \
    };

ZK_DECLARE_BINDER(cl_xform_w)
ZK_DECLARE_BINDER(cl_xform_v)
ZK_DECLARE_BINDER(cl_xform_p)
ZK_DECLARE_BINDER(cl_xform_wv)
ZK_DECLARE_BINDER(cl_xform_vp)
ZK_DECLARE_BINDER(cl_xform_wvp)
ZK_DECLARE_CACHING_BINDER(cl_fog_plane)
ZK_DECLARE_CACHING_BINDER(cl_fog_params)
ZK_DECLARE_CACHING_BINDER(cl_fog_color)
ZK_DECLARE_BINDER(cl_times)
ZK_DECLARE_BINDER(cl_eye_P)
ZK_DECLARE_BINDER(cl_eye_D)
ZK_DECLARE_BINDER(cl_eye_N)
ZK_DECLARE_CACHING_BINDER(cl_sun0_color)
ZK_DECLARE_CACHING_BINDER(cl_sun0_dir_w)
ZK_DECLARE_CACHING_BINDER(cl_sun0_dir_e)
ZK_DECLARE_CACHING_BINDER(cl_amb_color)
ZK_DECLARE_CACHING_BINDER(cl_hemi_color)

#undef ZK_DECLARE_CACHING_BINDER
#undef ZK_DECLARE_BINDER
