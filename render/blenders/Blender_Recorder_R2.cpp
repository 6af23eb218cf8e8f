// The blender compiler's programmable interface: passes with vertex and pixel
// shaders, samplers found by name in the shaders' constant tables.
#include <cstring>
#include <strings.h>

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender_Recorder.h"

namespace {

CResourceManager& RM()
{
    return *Device.m_resources;
}

// Folds a non-zero BOOL to one value. Recorded lists are compared byte by byte, so passes that
// spell true differently still record equal lists.
u32 BoolState(BOOL v)
{
    return v ? 0xff : 0;
}

} // namespace

// Fills the states, shaders and constant table of a new pass. Samplers and constants are looked up
// in that table, so r_Sampler and r_Constant belong between this call and r_End.
void CBlender_Compile::r_Pass(LPCSTR _vs, LPCSTR _ps, bool bFog, BOOL bZtest, BOOL bZwrite, BOOL bABlend,
                              D3DBLEND abSRC, D3DBLEND abDST, BOOL aTest, u32 aRef)
{
    reset_pass_lists();
    constants.clear();

    recorder.SetRS(D3DRS_ZFUNC, bZtest ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
    // Pass() counts the passes already appended, so the second pass records 0 here even when
    // bZwrite is TRUE.
    recorder.SetRS(D3DRS_ZWRITEENABLE, BoolState(bZwrite && Pass() == 0));
    PassSET_Blend(bABlend, abSRC, abDST, aTest, aRef);
    recorder.SetRS(D3DRS_LIGHTING, BoolState(FALSE));
    recorder.SetRS(D3DRS_FOGENABLE, BoolState(bFog));

    SPS* ps = RM()._CreatePS(_ps);
    SVS* vs = RM()._CreateVS(_vs);
    pass.ps = ps;
    pass.vs = vs;
    // A name used by both shaders becomes one constant with a load for each. Merging leaves new
    // entries without a handler, so SetMapping has to follow both merges.
    constants.merge(&ps->constants);
    constants.merge(&vs->constants);
    SetMapping();

    if (_ps && strcasecmp(_ps, "null") == 0) {
        recorder.SetTSS(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        recorder.SetTSS(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

// Writes to the table's own entry, so it overrides a handler that SetMapping bound. A name the
// shaders do not use is ignored.
void CBlender_Compile::r_Constant(LPCSTR name, R_constant_setup* s)
{
    R_ASSERT(s);
    ref_constant C = constants.get(name);
    if (C) C->handler = s;
}

u32 CBlender_Compile::i_Sampler(LPCSTR _name)
{
    const size_t length = _name ? std::strlen(_name) : 0;
    if (length > kMaxSamplerName) {
        Msg("! Sampler name longer than %u characters refused: '%.32s...'", unsigned(kMaxSamplerName), _name);
        return u32(-1);
    }
    // The extension is cut in a copy because the caller's string is const; 255 characters and the
    // terminator just fit.
    char name[kMaxSamplerName + 1];
    std::memcpy(name, _name ? _name : "", length);
    name[length] = 0;
    // Only a known extension after the last dot is cut, in either case: "s_base.DDS" is looked up
    // as "s_base", while "s_base.v2" keeps its dot.
    if (char* ext = std::strrchr(name, '.')) {
        static const char* const cut[] = {".tga", ".dds", ".bmp", ".ogm"};
        for (LPCSTR e : cut)
            if (strncasecmp(ext, e, 4) == 0) {
                *ext = 0;
                break;
            }
    }

    ref_constant C = constants.get(name);
    if (!C) return u32(-1);
    R_ASSERT(C->type == RC_sampler);
    // For a vertex-shader sampler this index already includes RC_vertex_sampler_base, added when
    // the table was parsed.
    return C->samp.index;
}

// A null name adds no entry. Entries are appended without a check, so a second call for the same
// stage adds a second one.
void CBlender_Compile::i_Texture(u32 s, LPCSTR name)
{
    if (name) pass_textures.push_back(std::make_pair(s, ref_texture(RM()._CreateTexture(name))));
}

void CBlender_Compile::i_Projective(u32 s, bool b)
{
    recorder.SetTSS(s, D3DTSS_TEXTURETRANSFORMFLAGS, b ? D3DTTFF_PROJECTED : 0);
}

void CBlender_Compile::i_Address(u32 s, u32 address)
{
    recorder.SetSAMP(s, D3DSAMP_ADDRESSU, address);
    recorder.SetSAMP(s, D3DSAMP_ADDRESSV, address);
    recorder.SetSAMP(s, D3DSAMP_ADDRESSW, address);
}

void CBlender_Compile::i_Filter_Min(u32 s, u32 f)
{
    recorder.SetSAMP(s, D3DSAMP_MINFILTER, f);
}

void CBlender_Compile::i_Filter_Mip(u32 s, u32 f)
{
    recorder.SetSAMP(s, D3DSAMP_MIPFILTER, f);
}

void CBlender_Compile::i_Filter_Mag(u32 s, u32 f)
{
    recorder.SetSAMP(s, D3DSAMP_MAGFILTER, f);
}

void CBlender_Compile::i_Filter(u32 s, u32 _min, u32 _mip, u32 _mag)
{
    i_Filter_Min(s, _min);
    i_Filter_Mip(s, _mip);
    i_Filter_Mag(s, _mag);
}

u32 CBlender_Compile::r_Sampler(LPCSTR _name, LPCSTR texture, bool b_ps1x_ProjectiveDivide, u32 address, u32 fmin,
                                u32 fmip, u32 fmag)
{
    const u32 s = i_Sampler(_name);
    if (s == u32(-1)) return s;
    i_Texture(s, texture);
    // With the default filters "s_base" gets anisotropic minification and magnification and keeps
    // its linear mip filter. A caller that passes point minification keeps its own choice. The
    // match is on the exact name, before any extension is cut.
    if ((std::strcmp(_name, "s_base") == 0 || std::strcmp(_name, "s_detail") == 0) && fmin == D3DTEXF_LINEAR) {
        fmin = D3DTEXF_ANISOTROPIC;
        fmag = D3DTEXF_ANISOTROPIC;
    }
    i_Address(s, address);
    i_Filter(s, fmin, fmip, fmag);
    // The projective flag is recorded for stages 0 to 3 only; from stage 4 on the argument has no
    // effect.
    if (s <= 3) i_Projective(s, b_ps1x_ProjectiveDivide);
    return s;
}

u32 CBlender_Compile::r_Sampler(LPCSTR name, shared_str texture, bool b_ps1x_ProjectiveDivide, u32 address, u32 fmin,
                                u32 fmip, u32 fmag)
{
    return r_Sampler(name, *texture, b_ps1x_ProjectiveDivide, address, fmin, fmip, fmag);
}

void CBlender_Compile::r_Sampler_rtf(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide)
{
    r_Sampler(name, texture, b_ps1x_ProjectiveDivide, D3DTADDRESS_CLAMP, D3DTEXF_POINT, D3DTEXF_NONE, D3DTEXF_POINT);
}

// Linear minification still meets the test in r_Sampler, so "s_base" and "s_detail" become
// anisotropic here, which the point filter of r_Sampler_rtf prevents.
void CBlender_Compile::r_Sampler_clf(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide)
{
    r_Sampler(name, texture, b_ps1x_ProjectiveDivide, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE, D3DTEXF_LINEAR);
}

void CBlender_Compile::r_Sampler_clw(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide)
{
    const u32 s = r_Sampler(name, texture, b_ps1x_ProjectiveDivide, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE,
                            D3DTEXF_LINEAR);
    // Has to come after r_Sampler, whose clamp for W this record replaces. The check keeps an
    // undeclared sampler from being recorded as number u32(-1).
    if (s != u32(-1)) recorder.SetSAMP(s, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
}

// Handlers count when constant tables are compared, so they must be final before the table is
// registered here. Programmable passes carry no colour constants and an empty matrix list.
void CBlender_Compile::r_End()
{
    pass.constants = RM()._CreateConstantTable(constants);
    pass.state = RM()._CreateState(recorder.GetContainer());
    pass.T = RM()._CreateTextureList(pass_textures);
    pass.C = nullptr;
    ref_matrix_list no_matrices;
    append_pass(RM()._CreatePass(pass.state, pass.ps, pass.vs, pass.constants, pass.T, no_matrices, pass.C));
}
