// The blender compiler: turns a blender into the passes of one ShaderElement.
//
// The resource manager makes one compiler per shader, fills its name lists and
// compiles elements 0 to 5 in turn. A blender's Compile drives it through one
// of two recording interfaces: the fixed-function one (PassBegin, the Stage*
// operations, PassEnd) and the programmable one (r_Pass, r_Sampler,
// r_Constant, r_End). Each finished pass is assembled from resources the
// manager de-duplicates (state block, shaders, constant table, lists) and
// appended to the element. The lists, table and pass here are temporaries:
// their registered bits stay clear, and the manager copies them when a pass
// ends.
//
// Slot names "$base0".."$base7" select an entry of the shader's texture,
// matrix or constant list; a slot past its list is fatal. Names copied into
// fixed buffers are refused with a "! " line when they do not fit.
#pragma once
#include "platform/core/shared_str.h"
#include "render/Shader.h"
#include "render/blenders/Blender.h"
#include "render/blenders/tss.h"

class CBlender_Compile
{
public:
    zk_vector<shared_str> texture_names;
    zk_vector<shared_str> constant_names;
    zk_vector<shared_str> matrix_names;
    LPCSTR detail_name = nullptr;
    R_constant_setup* detail_setup = nullptr;
    BOOL alternate = FALSE;
    BOOL detail = FALSE;
    BOOL detail_diffuse = FALSE;
    BOOL detail_bump = FALSE;
    u32 element_index = 0;
    CSimulator recorder;
    IBlender* blender = nullptr;
    ShaderElement* element = nullptr;
    SPass pass;
    R_constant_table constants;
    STextureList pass_textures;
    SMatrixList pass_matrices;
    SConstantList pass_constants;
    u32 stage = 0;
    char vs_name[128] = {};
    char ps_name[128] = {};
    BOOL lua_pass_open = FALSE; // a script's pass begun and not yet finished

    // Longest names the fixed buffers take.
    static constexpr size_t kMaxShaderName = sizeof(vs_name) - 1;
    static constexpr size_t kMaxSamplerName = 255;

    CBlender_Compile() = default;
    CBlender_Compile(const CBlender_Compile&) = delete;
    CBlender_Compile& operator=(const CBlender_Compile&) = delete;
    // Releases what the temporaries hold.
    ~CBlender_Compile() = default;

    // ---- element level ----

    // Compiles one element with the blender.
    void _cpp_Compile(ShaderElement* E);
    // Priority bits := priority & 3, strict-sorting bit := strict.
    void SetParams(int priority, bool strict);
    // The recorder of the current pass.
    CSimulator& R() { return recorder; }
    // Number of passes the element already has.
    u32 Pass() const { return element ? element->passes.size() : 0; }
    // The current stage.
    u32 Stage() const { return stage; }
    // Binds the standard constant names, the detail scaler and the registered setups.
    void SetMapping();

    // ---- fixed-function passes ----

    // Starts a pass; the constant table keeps what earlier passes merged into it.
    void PassBegin();
    // The vertex shader of the pass (lower-cased; refused when longer than 127 characters).
    void PassSET_VS(LPCSTR name);
    // The pixel shader of the pass (lower-cased; refused when longer than 127 characters).
    void PassSET_PS(LPCSTR name);
    // Depth test and write; only the first pass of an element writes depth.
    void PassSET_ZB(BOOL bZTest, BOOL bZWrite, BOOL bInvertZTest = FALSE);
    // Colour blending; ONE with ZERO counts as none.
    void PassSET_ablend_mode(BOOL bABlend, u32 abSRC, u32 abDST);
    // Alpha test with its reference, limited to 255.
    void PassSET_ablend_aref(BOOL aTest, u32 aRef);
    // Blending and alpha test.
    void PassSET_Blend(BOOL bABlend, u32 abSRC, u32 abDST, BOOL aTest, u32 aRef);
    // Source alpha over the destination.
    void PassSET_Blend_BLEND(BOOL aTest = FALSE, u32 aRef = 0);
    // No blending.
    void PassSET_Blend_SET(BOOL aTest = FALSE, u32 aRef = 0);
    // Additive.
    void PassSET_Blend_ADD(BOOL aTest = FALSE, u32 aRef = 0);
    // Multiplicative.
    void PassSET_Blend_MUL(BOOL aTest = FALSE, u32 aRef = 0);
    // Multiplicative, doubled.
    void PassSET_Blend_MUL2X(BOOL aTest = FALSE, u32 aRef = 0);
    // Lighting and fog.
    void PassSET_LightFog(BOOL bLight, BOOL bFog);
    // Finishes the pass and appends it to the element.
    void PassEnd();

    // Wraps both coordinates of the stage.
    void StageBegin();
    // Address mode of both coordinates of the stage.
    void StageSET_Address(u32 adr);
    // Does nothing.
    void StageSET_XForm(u32 tf, u32 tc);
    // Colour operation and the arguments it reads.
    void StageSET_Color(u32 a1, u32 op, u32 a2);
    // StageSET_Color, then COLORARG0.
    void StageSET_Color3(u32 a1, u32 op, u32 a2, u32 a3);
    // Alpha operation and the arguments it reads.
    void StageSET_Alpha(u32 a1, u32 op, u32 a2);
    // The stage's texture (a name or a slot) and its filters; the address argument is not used.
    void Stage_Texture(LPCSTR name, u32 address = D3DTADDRESS_WRAP, u32 fmin = D3DTEXF_LINEAR,
                       u32 fmip = D3DTEXF_LINEAR, u32 fmag = D3DTEXF_LINEAR);
    // The stage's texture matrix (a name or a slot; "$null" none); the second argument is not used.
    void Stage_Matrix(LPCSTR name, int UVW);
    // The stage's colour constant (a name or a slot; "$null" none).
    void Stage_Constant(LPCSTR name);
    // Texture, matrix and constant of the stage.
    void StageSET_TMC(LPCSTR T, LPCSTR M, LPCSTR C, int UVW);
    // The light-map stage: clamped "$base1" selected as colour and alpha.
    void StageTemplate_LMAP0();
    // Moves to the next stage.
    void StageEnd();

    // ---- programmable passes ----

    // Starts a pass with its shaders, depth, blending and fog.
    void r_Pass(LPCSTR vs, LPCSTR ps, bool bFog, BOOL bZtest = TRUE, BOOL bZwrite = TRUE, BOOL bABlend = FALSE,
                D3DBLEND abSRC = D3DBLEND_ONE, D3DBLEND abDST = D3DBLEND_ZERO, BOOL aTest = FALSE, u32 aRef = 0);
    // Binds the pass's constant of that name, when it has one, to the binder.
    void r_Constant(LPCSTR name, R_constant_setup* s);
    // The sampler register of that name, or u32(-1) when the shaders declare none.
    u32 i_Sampler(LPCSTR name);
    // Adds the texture (when named) at the stage.
    void i_Texture(u32 s, LPCSTR name);
    // Projected texture coordinates at the stage, or none.
    void i_Projective(u32 s, bool b);
    // Address mode of the three coordinates.
    void i_Address(u32 s, u32 address);
    // Minification filter.
    void i_Filter_Min(u32 s, u32 f);
    // Mip filter.
    void i_Filter_Mip(u32 s, u32 f);
    // Magnification filter.
    void i_Filter_Mag(u32 s, u32 f);
    // All three filters.
    void i_Filter(u32 s, u32 _min, u32 _mip, u32 _mag);
    // A sampler of the pass with its texture, address mode and filters; u32(-1) when not declared.
    u32 r_Sampler(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide = false, u32 address = D3DTADDRESS_WRAP,
                  u32 fmin = D3DTEXF_LINEAR, u32 fmip = D3DTEXF_LINEAR, u32 fmag = D3DTEXF_LINEAR);
    // The same with the texture as an interned name.
    u32 r_Sampler(LPCSTR name, shared_str texture, bool b_ps1x_ProjectiveDivide = false, u32 address = D3DTADDRESS_WRAP,
                  u32 fmin = D3DTEXF_LINEAR, u32 fmip = D3DTEXF_LINEAR, u32 fmag = D3DTEXF_LINEAR);
    // Clamped, point-filtered (render targets).
    void r_Sampler_rtf(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide = false);
    // Clamped, linear-filtered.
    void r_Sampler_clf(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide = false);
    // Clamped, linear-filtered, wrapping the third coordinate.
    void r_Sampler_clw(LPCSTR name, LPCSTR texture, bool b_ps1x_ProjectiveDivide = false);
    // Finishes the pass and appends it to the element.
    void r_End();

    // ---- shader scripts ----

    // Compiles one element with the script function namesp.name; the registered element.
    ShaderElement* _lua_Compile(LPCSTR namesp, LPCSTR name);

private:
    // The entry that a slot name selects, or the name itself; null when a slot lies past the list
    // (fatal for textures; matrices and constants the same, rather than reading past the list).
    LPCSTR resolve(LPCSTR name, const zk_vector<shared_str>& list, LPCSTR what);
    // Copies a shader name into a 128-byte buffer, lower-cased; refuses one that does not fit.
    void set_shader_name(char (&dest)[128], LPCSTR name, LPCSTR what);
    // Starts a pass's common part: states cleared, lists emptied, stage 0.
    void reset_pass_lists();
    // Appends a finished pass, refusing a third.
    void append_pass(SPass* P);
};
