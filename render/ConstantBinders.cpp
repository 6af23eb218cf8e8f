// The standard shader-constant binders.
//
// Placeholder until the binders are built: every binder writes nothing.
#include "render/ConstantBinders.h"

void cl_xform_w::setup_value(R_constant*) {}
void cl_xform_v::setup_value(R_constant*) {}
void cl_xform_p::setup_value(R_constant*) {}
void cl_xform_wv::setup_value(R_constant*) {}
void cl_xform_vp::setup_value(R_constant*) {}
void cl_xform_wvp::setup_value(R_constant*) {}
void cl_fog_plane::setup_value(R_constant*) {}
void cl_fog_params::setup_value(R_constant*) {}
void cl_fog_color::setup_value(R_constant*) {}
void cl_times::setup_value(R_constant*) {}
void cl_eye_P::setup_value(R_constant*) {}
void cl_eye_D::setup_value(R_constant*) {}
void cl_eye_N::setup_value(R_constant*) {}
void cl_sun0_color::setup_value(R_constant*) {}
void cl_sun0_dir_w::setup_value(R_constant*) {}
void cl_sun0_dir_e::setup_value(R_constant*) {}
void cl_hemi_color::setup_value(R_constant*) {}
void cl_amb_color::setup_value(R_constant*) {}
