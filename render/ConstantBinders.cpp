// The standard shader-constant binders.
#include "render/ConstantBinders.h"

#include <cmath>

#include "environment/Environment.h"
#include "kernel/Device.h"
#include "render/R_Backend.h"
#include "world/IGame_Persistent.h"

namespace {

// The blended environment of this frame, or null while no persistent object (or no environment) exists.
const CEnvDescriptorMixer* CurrentEnvironment()
{
    if (!g_pGamePersistent || !g_pGamePersistent->m_environment) return nullptr;
    return &g_pGamePersistent->Environment().CurrentEnv;
}

void Write(R_constant* C, const Fvector4& v)
{
    RCache.set_c(C, v.x, v.y, v.z, v.w);
}

// The shared path of the environment binders: compute once per device frame, then write.
template <class Compute> void SetupCached(u32& stamp, Fvector4& value, R_constant* C, Compute compute)
{
    // A null constant or a missing environment returns before the stamp is touched, so a later
    // bind in the same frame can still compute the value. The stamp is set after compute, and
    // further binds in that frame just rewrite the stored value.
    if (!C) return;
    const CEnvDescriptorMixer* E = CurrentEnvironment();
    if (!E) return;
    if (stamp != Device.m_frame) {
        compute(*E, value);
        stamp = Device.m_frame;
    }
    Write(C, value);
}

// B of the fog: the reciprocal of the fog's depth range.
float FogScale(const CEnvDescriptorMixer& E)
{
    // The two distances must differ. With fog_near 10 and fog_far 110 the result is 0.01 per unit
    // of distance.
    return 1.f / (E.fog_far - E.fog_near);
}

} // namespace

void cl_xform_w::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_w(C);
}
void cl_xform_v::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_v(C);
}
void cl_xform_p::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_p(C);
}
void cl_xform_wv::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_wv(C);
}
void cl_xform_vp::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_vp(C);
}
void cl_xform_wvp::setup_value(R_constant* C)
{
    if (C) RCache.transforms.set_c_wvp(C);
}

void cl_fog_plane::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        // The far plane of the frame's view-projection, as a unit plane facing the camera.
        const Fmatrix& M = Device.m_fullTransform;
        Fvector4 p;
        p.x = -(M._13 + M._14);
        p.y = -(M._23 + M._24);
        p.z = -(M._33 + M._34);
        p.w = -(M._43 + M._44);
        // The negative scale cancels the minus signs above, so the plane ends up as the sum of the
        // third and fourth columns at unit normal length.
        const float scale = -1.f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        p.x *= scale;
        p.y *= scale;
        p.z *= scale;
        p.w *= scale;
        const float B = FogScale(E);
        // Dotting this vector with a point (x, y, z, 1) gives 1 - (d - fog_near) * B, where d is
        // the point's distance from the plane. With near 10 and far 110, d = 10 gives 1, d = 60
        // gives 0.5 and d = 110 gives 0.
        out.set(-p.x * B, -p.y * B, -p.z * B, 1.f - (p.w - E.fog_near) * B);
    });
}

void cl_fog_params::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        const float B = FogScale(E);
        // Adding x to a distance times B gives a ramp from 0 at fog_near to 1 at fog_far. With
        // near 10 and far 110, x is -0.1, so a distance of 60 gives -0.1 + 0.6 = 0.5.
        out.set(-E.fog_near * B, B, B, B);
    });
}

void cl_fog_color::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        out.set(E.fog_color.x, E.fog_color.y, E.fog_color.z, 0.f);
    });
}

void cl_times::setup_value(R_constant* C)
{
    if (!C) return;
    const float t = Device.m_timeGlobal;
    // At t = 2 the four values are 2, 20, 0.2 and about 0.909. There is no frame stamp here: the
    // time is read again at each bind.
    RCache.set_c(C, t, t * 10.f, t * 0.1f, std::sin(t));
}

void cl_eye_P::setup_value(R_constant* C)
{
    if (!C) return;
    const Fvector3& v = Device.m_cameraPosition;
    // w is 1 because this is a point, so a matrix applied to it also translates it. The direction
    // binders below write 0 and are just rotated.
    RCache.set_c(C, v.x, v.y, v.z, 1.f);
}

void cl_eye_D::setup_value(R_constant* C)
{
    if (!C) return;
    const Fvector3& v = Device.m_cameraDirection;
    RCache.set_c(C, v.x, v.y, v.z, 0.f);
}

void cl_eye_N::setup_value(R_constant* C)
{
    if (!C) return;
    const Fvector3& v = Device.m_cameraTop;
    RCache.set_c(C, v.x, v.y, v.z, 0.f);
}

void cl_sun0_color::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        out.set(E.sun_color.x, E.sun_color.y, E.sun_color.z, 0.f);
    });
}

void cl_sun0_dir_w::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        out.set(E.sun_dir.x, E.sun_dir.y, E.sun_dir.z, 0.f);
    });
}

void cl_sun0_dir_e::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        // The sun direction in eye space: rotated by the view matrix, no translation.
        const Fvector3& d = E.sun_dir;
        const Fmatrix& V = Device.m_view;
        // Vectors are rows here, so each component sums down a column of the view matrix, and the
        // translation row _41.._43 is left out.
        const float x = d.x * V._11 + d.y * V._21 + d.z * V._31;
        const float y = d.x * V._12 + d.y * V._22 + d.z * V._32;
        const float z = d.x * V._13 + d.y * V._23 + d.z * V._33;
        // The result is brought back to unit length, which removes any scale in the view matrix or
        // in sun_dir. The direction must not be zero.
        const float inv = 1.f / std::sqrt(x * x + y * y + z * z);
        out.set(x * inv, y * inv, z * inv, 0.f);
    });
}

void cl_amb_color::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        // The fourth component is not an alpha: it carries the environment's weight to the shader.
        out.set(E.ambient.x, E.ambient.y, E.ambient.z, E.weight);
    });
}

void cl_hemi_color::setup_value(R_constant* C)
{
    SetupCached(m_stamp, m_value, C, [](const CEnvDescriptorMixer& E, Fvector4& out) {
        out.set(E.hemi_color.x, E.hemi_color.y, E.hemi_color.z, E.hemi_color.w);
    });
}
