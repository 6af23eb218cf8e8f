/*
 * Turns the calls a blender makes into finished passes of a shader element. _cpp_Compile clears
 * the detail state, settles whether a detail texture applies and then runs the blender's Compile,
 * which brackets each pass with PassBegin and PassEnd and each texture stage with StageBegin and
 * StageEnd. In between, render and sampler states gather in the recorder, while textures, matrices
 * and constants gather in per-pass lists. PassEnd trades all of these for resource manager objects
 * and appends one pass to the element.
 */
#include "render/blenders/Blender_Recorder.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "render/ConstantBinders.h"
#include "render/ResourceManager.h"

namespace {

CResourceManager& RM()
{
    // Device.m_resources must already exist, since it is dereferenced unchecked.
    return *Device.m_resources;
}

// A boolean render state's recorded value (what IBlender::BC gives).
u32 IBlender_BC(BOOL v)
{
    return v ? 0xff : 0;
}

// The list index that a slot name "$base0".."$base7" selects (compared exactly), or -1.
int SlotIndex(LPCSTR name)
{
    // "$base3" gives 3, while "$base8" and "$base12" give -1 and so count as ordinary names. The
    // digit is tested before the character after it, so a bare "$base" is never read past its end.
    if (!name || std::strncmp(name, "$base", 5) != 0) return -1;
    if (name[5] < '0' || name[5] > '7' || name[6] != 0) return -1;
    return name[5] - '0';
}

// One object per standard binder, shared by every compiler.
cl_xform_w binder_w;
cl_xform_v binder_v;
cl_xform_p binder_p;
cl_xform_wv binder_wv;
cl_xform_vp binder_vp;
cl_xform_wvp binder_wvp;
cl_fog_plane binder_fog_plane;
cl_fog_params binder_fog_params;
cl_fog_color binder_fog_color;
cl_times binder_times;
cl_eye_P binder_eye_P;
cl_eye_D binder_eye_D;
cl_eye_N binder_eye_N;
cl_sun0_color binder_sun0_color;
cl_sun0_dir_w binder_sun0_dir_w;
cl_sun0_dir_e binder_sun0_dir_e;
cl_hemi_color binder_hemi_color;
cl_amb_color binder_amb_color;

} // namespace

LPCSTR CBlender_Compile::resolve(LPCSTR name, const zk_vector<shared_str>& list, LPCSTR what)
{
    const int slot = SlotIndex(name);
    // Anything that is not a slot, "$null" included, passes through unchanged; only a slot beyond
    // the end of the list is fatal.
    if (slot < 0) return name;
    if (size_t(slot) < list.size()) return *list[slot];
    LPCSTR first = texture_names.empty() ? "" : *texture_names[0];
    FATAL("Not enought %s for shader. Base texture: '%s'.", what, first ? first : "");
}

void CBlender_Compile::set_shader_name(char (&dest)[128], LPCSTR name, LPCSTR what)
{
    // A null name counts as length 0 and leaves dest empty, which is not the same as the name
    // "null".
    const size_t length = name ? std::strlen(name) : 0;
    if (length > kMaxShaderName) {
        // A cut name would compile some other shader: the pass goes without one instead.
        Msg("! %s shader name longer than %u characters refused: '%.32s...'", what, unsigned(kMaxShaderName), name);
        std::strcpy(dest, "null");
        return;
    }
    for (size_t i = 0; i < length; ++i)
        dest[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    dest[length] = 0;
}

void CBlender_Compile::_cpp_Compile(ShaderElement* E)
{
    element = E;
    recorder.Invalidate();
    // Cleared for each element, so that SetMapping cannot bind detail parameters left from the
    // previous one.
    detail_name = nullptr;
    detail_setup = nullptr;

    shared_str base;
    // The base texture is resolved only when detail is wanted, because resolve is fatal on a
    // missing slot. Otherwise base stays empty, and it is not read below since detail is then off.
    if (detail && blender && blender->canBeDetailed()) {
        base = resolve(blender->getTextureName(), texture_names, "textures");
        LPCSTR name = nullptr;
        R_constant_setup* setup = nullptr;
        if (RM().m_textures_description.FindDetailTexture(base, name, setup)) {
            detail_name = name;
            detail_setup = setup;
        } else {
            detail = FALSE;
        }
    } else {
        detail = FALSE;
    }

    detail_diffuse = FALSE;
    detail_bump = FALSE;
    if (detail) {
        // Bit 0 stands for diffuse and bit 1 for bump, so a usage of 3 turns on both.
        const u8 usage = RM().m_textures_description.GetDetailUsage(base);
        detail_diffuse = (usage & 1) ? TRUE : FALSE;
        detail_bump = (usage & 2) ? TRUE : FALSE;
    }

    // Runs last, so the blender can rely on the detail flags being settled.
    if (blender) blender->Compile(*this);
}

void CBlender_Compile::SetParams(int priority, bool strict)
{
    // Only the low two bits are kept: 3 stays 3, but 5 would become 1. The element must have been
    // set by _cpp_Compile first.
    element->flags.iPriority = u32(priority) & 3;
    element->flags.bStrictB2F = strict ? 1 : 0;
}

void CBlender_Compile::SetMapping()
{
    // Binders are handed over by address, which is why they are namespace-scope objects and not
    // locals.
    r_Constant("m_W", &binder_w);
    r_Constant("m_V", &binder_v);
    r_Constant("m_P", &binder_p);
    r_Constant("m_WV", &binder_wv);
    r_Constant("m_VP", &binder_vp);
    r_Constant("m_WVP", &binder_wvp);
    r_Constant("fog_plane", &binder_fog_plane);
    r_Constant("fog_params", &binder_fog_params);
    r_Constant("fog_color", &binder_fog_color);
    r_Constant("timers", &binder_times);
    r_Constant("eye_position", &binder_eye_P);
    r_Constant("eye_direction", &binder_eye_D);
    r_Constant("eye_normal", &binder_eye_N);
    r_Constant("L_sun_color", &binder_sun0_color);
    r_Constant("L_sun_dir_w", &binder_sun0_dir_w);
    r_Constant("L_sun_dir_e", &binder_sun0_dir_e);
    r_Constant("L_hemi_color", &binder_hemi_color);
    r_Constant("L_ambient", &binder_amb_color);
    if (detail && detail_setup) r_Constant("dt_params", detail_setup);
    // Setups registered with the resource manager come after the built-in ones.
    for (auto& setup : RM().v_constant_setup)
        r_Constant(*setup.first, setup.second);
}

void CBlender_Compile::reset_pass_lists()
{
    recorder.Invalidate();
    pass_textures.clear();
    pass_matrices.clear();
    pass_constants.clear();
    stage = 0;
}

void CBlender_Compile::append_pass(SPass* P)
{
    if (element->passes.full()) {
        // An element holds two passes; a third would overflow it.
        Msg("! Blender '%s' records more than %u passes; pass dropped", blender ? blender->getName() : "",
            unsigned(element->passes.capacity()));
        // The temporary reference takes the refused pass and lets go of it on return, so the pass
        // is not left without an owner.
        ref_pass drop(P);
        return;
    }
    element->passes.push_back(ref_pass(P));
}

void CBlender_Compile::PassBegin()
{
    // The constant table is kept: each pass's table also holds those merged before it.
    reset_pass_lists();
    // A pass that never names a shader goes to PassEnd with "null".
    std::strcpy(ps_name, "null");
    std::strcpy(vs_name, "null");
}

void CBlender_Compile::PassSET_VS(LPCSTR name)
{
    set_shader_name(vs_name, name, "vertex");
}

void CBlender_Compile::PassSET_PS(LPCSTR name)
{
    set_shader_name(ps_name, name, "pixel");
}

void CBlender_Compile::PassSET_ZB(BOOL bZTest, BOOL bZWrite, BOOL bInvertZTest)
{
    // Turning the test off selects a comparison that passes every pixel. Direct3D stops depth
    // writes when the depth buffer itself is disabled, so this way a pass can still write depth
    // untested.
    const u32 func = !bZTest ? D3DCMP_ALWAYS : bInvertZTest ? D3DCMP_GREATER : D3DCMP_LESSEQUAL;
    recorder.SetRS(D3DRS_ZFUNC, func);
    // Depth is written only while Pass() is 0; later passes of the element leave it alone even
    // when the blender asks for writes.
    recorder.SetRS(D3DRS_ZWRITEENABLE, IBlender_BC(bZWrite && Pass() == 0));
}

void CBlender_Compile::PassSET_ablend_mode(BOOL bABlend, u32 abSRC, u32 abDST)
{
    // One times source plus zero times destination is a plain overwrite, so blending is switched
    // off for the same picture.
    if (bABlend && abSRC == D3DBLEND_ONE && abDST == D3DBLEND_ZERO) bABlend = FALSE;
    recorder.SetRS(D3DRS_ALPHABLENDENABLE, IBlender_BC(bABlend));
    // Without blending the factors are recorded as ONE and ZERO whatever was passed, so passes
    // differing only in unused factors record the same states.
    recorder.SetRS(D3DRS_SRCBLEND, bABlend ? abSRC : u32(D3DBLEND_ONE));
    recorder.SetRS(D3DRS_DESTBLEND, bABlend ? abDST : u32(D3DBLEND_ZERO));
}

void CBlender_Compile::PassSET_ablend_aref(BOOL aTest, u32 aRef)
{
    recorder.SetRS(D3DRS_ALPHATESTENABLE, IBlender_BC(aTest));
    // The reference is recorded only when the test is on, and is capped: 300 becomes 255.
    if (aTest) recorder.SetRS(D3DRS_ALPHAREF, aRef < 255 ? aRef : 255);
}

void CBlender_Compile::PassSET_Blend(BOOL bABlend, u32 abSRC, u32 abDST, BOOL aTest, u32 aRef)
{
    PassSET_ablend_mode(bABlend, abSRC, abDST);
    PassSET_ablend_aref(aTest, aRef);
}

void CBlender_Compile::PassSET_Blend_BLEND(BOOL aTest, u32 aRef)
{
    PassSET_Blend(TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, aTest, aRef);
}

void CBlender_Compile::PassSET_Blend_SET(BOOL aTest, u32 aRef)
{
    PassSET_Blend(FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, aTest, aRef);
}

void CBlender_Compile::PassSET_Blend_ADD(BOOL aTest, u32 aRef)
{
    PassSET_Blend(TRUE, D3DBLEND_ONE, D3DBLEND_ONE, aTest, aRef);
}

void CBlender_Compile::PassSET_Blend_MUL(BOOL aTest, u32 aRef)
{
    PassSET_Blend(TRUE, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, aTest, aRef);
}

void CBlender_Compile::PassSET_Blend_MUL2X(BOOL aTest, u32 aRef)
{
    // Source times destination is added twice, so 0.5 over 0.5 gives 0.5, where PassSET_Blend_MUL
    // gives 0.25.
    PassSET_Blend(TRUE, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, aTest, aRef);
}

void CBlender_Compile::PassSET_LightFog(BOOL bLight, BOOL bFog)
{
    recorder.SetRS(D3DRS_LIGHTING, IBlender_BC(bLight));
    recorder.SetRS(D3DRS_FOGENABLE, IBlender_BC(bFog));
}

void CBlender_Compile::PassEnd()
{
    // The stage after the last one ends the cascade.
    recorder.SetTSS(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    recorder.SetTSS(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    // The state is created only now, after the blender's states and the end of the cascade are in
    // the recorder.
    ref_state state(RM()._CreateState(recorder.GetContainer()));
    ref_ps ps(RM()._CreatePS(ps_name));
    ref_vs vs(RM()._CreateVS(vs_name));
    // Both shaders' constants are merged and then mapped before the table is created from them;
    // creating it earlier would leave out this pass's additions.
    constants.merge(&ps->constants);
    constants.merge(&vs->constants);
    SetMapping();

    ref_ctable table(RM()._CreateConstantTable(constants));
    ref_texture_list T(RM()._CreateTextureList(pass_textures));
    ref_matrix_list M(RM()._CreateMatrixList(pass_matrices));
    ref_constant_list C(RM()._CreateConstantList(pass_constants));
    append_pass(RM()._CreatePass(state, ps, vs, table, T, M, C));
}

void CBlender_Compile::StageBegin()
{
    // Wrap is the default for a new stage; a blender overrides it by calling StageSET_Address
    // afterwards.
    StageSET_Address(D3DTADDRESS_WRAP);
}

void CBlender_Compile::StageSET_Address(u32 adr)
{
    recorder.SetSAMP(stage, D3DSAMP_ADDRESSU, adr);
    recorder.SetSAMP(stage, D3DSAMP_ADDRESSV, adr);
}

void CBlender_Compile::StageSET_XForm(u32, u32) {}

void CBlender_Compile::StageSET_Color(u32 a1, u32 op, u32 a2)
{
    recorder.SetColor(stage, a1, op, a2);
}

void CBlender_Compile::StageSET_Color3(u32 a1, u32 op, u32 a2, u32 a3)
{
    recorder.SetColor3(stage, a1, op, a2, a3);
}

void CBlender_Compile::StageSET_Alpha(u32 a1, u32 op, u32 a2)
{
    recorder.SetAlpha(stage, a1, op, a2);
}

void CBlender_Compile::Stage_Texture(LPCSTR name, u32, u32 fmin, u32 fmip, u32 fmag)
{
    LPCSTR resolved = resolve(name, texture_names, "textures");
    // Each texture is stored with its stage number, whereas matrices and constants are known only
    // by their order in their lists.
    pass_textures.push_back(std::make_pair(stage, ref_texture(RM()._CreateTexture(resolved))));
    recorder.SetSAMP(stage, D3DSAMP_MINFILTER, fmin);
    recorder.SetSAMP(stage, D3DSAMP_MIPFILTER, fmip);
    recorder.SetSAMP(stage, D3DSAMP_MAGFILTER, fmag);
}

void CBlender_Compile::Stage_Matrix(LPCSTR name, int)
{
    LPCSTR resolved = resolve(name, matrix_names, "matrices");
    pass_matrices.push_back(ref_matrix(RM()._CreateMatrix(resolved)));
}

void CBlender_Compile::Stage_Constant(LPCSTR name)
{
    LPCSTR resolved = resolve(name, constant_names, "constants");
    pass_constants.push_back(ref_color_constant(RM()._CreateConstant(resolved)));
}

void CBlender_Compile::StageSET_TMC(LPCSTR T, LPCSTR M, LPCSTR C, int UVW)
{
    Stage_Texture(T, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR);
    Stage_Matrix(M, UVW);
    Stage_Constant(C);
}

void CBlender_Compile::StageTemplate_LMAP0()
{
    // Replaces the wrap set by StageBegin, so filtering at an edge does not pick up texels from
    // the opposite side.
    StageSET_Address(D3DTADDRESS_CLAMP);
    // SELECTARG1 outputs the first argument alone: the texture passes through and the diffuse
    // colour has no effect.
    StageSET_Color(D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
    StageSET_Alpha(D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
    // Needs a second entry in texture_names, or resolve is fatal. The address argument is ignored
    // by Stage_Texture, so the clamp set above stays in force.
    Stage_Texture("$base1", D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR);
    Stage_Matrix("$null", 1);
    Stage_Constant("$null");
}

void CBlender_Compile::StageEnd()
{
    // Leaves stage one past the last recorded: after stages 0 and 1 it is 2, where PassEnd ends
    // the cascade.
    ++stage;
}
