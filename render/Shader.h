// Shared render resources and their counted handles.
//
// Callers never own a resource: they hold handles (resptr_core), and the last
// handle to let go destroys it. The resource manager keeps what it made in
// name-keyed maps or in lists searched by equality; a registered resource
// takes itself out of its collection when it dies, so releasing the last
// handle of a Shader tears down every element, pass, shader object, list and
// state that only it used. Temporaries the compiler builds on the stack keep
// their registered bit clear and unregister nothing.
//
// The handle policies add the creation operations, which all go through the
// device's resource manager (Device.m_resources).
#pragma once
#include "core/resptr.h"
#include "core/svector.h"
#include "core/zk_containers.h"
#include "platform/d3d9/d3d9.h"
#include "render/Constant.h"
#include "render/Matrix.h"
#include "render/SH_Texture.h"
#include "render/blenders/tss.h"
#include "render/r_constants.h"
#include "render/zk_resource.h"

class CRT;
class CRTC;
class IBlender;

// ---- handles of the resources defined elsewhere ----

class resptrcode_texture : public resptr_base<CTexture>
{
public:
    // Holds the texture of that name (made or found by the manager).
    void create(LPCSTR name);
    // Releases the texture held and leaves the handle empty.
    void destroy() { _set(nullptr); }
    // The bump-texture name of the texture held.
    shared_str bump_get();
    // True when that name is not empty.
    bool bump_exist();
};
typedef resptr_core<CTexture, resptrcode_texture> ref_texture;

class resptrcode_crt : public resptr_base<CRT>
{
public:
    // Holds the 2D render target of that name (made or found by the manager).
    void create(LPCSTR name, u32 width, u32 height, D3DFORMAT format);
    // Releases the target held and leaves the handle empty.
    void destroy();
};
typedef resptr_core<CRT, resptrcode_crt> ref_rt;

class resptrcode_crtc : public resptr_base<CRTC>
{
public:
    // Holds the cube render target of that name (made or found by the manager).
    void create(LPCSTR name, u32 size, D3DFORMAT format);
    // Releases the target held and leaves the handle empty.
    void destroy();
};
typedef resptr_core<CRTC, resptrcode_crtc> ref_rtc;

// ---- state blocks ----

// A recorded Direct3D state block and the states it was recorded from (kept to
// record it again after a device reset).
struct SState : public zk_resource_flagged
{
    IDirect3DStateBlock9* state = nullptr; // one COM reference
    SimulatorStates state_code;

    SState() = default;
    // Copies every field; the block gains one COM reference.
    SState(const SState& o);
    SState& operator=(const SState& o) = delete;
    // Releases the block, unregisters, frees the states.
    ~SState();
};
typedef resptr_core<SState, resptr_base<SState>> ref_state;

// ---- vertex declarations and geometry ----

struct SDeclaration : public zk_resource_flagged
{
    IDirect3DVertexDeclaration9* dcl = nullptr; // one COM reference
    zk_vector<D3DVERTEXELEMENT9> dcl_code;      // the elements, end element included

    SDeclaration() = default;
    SDeclaration(const SDeclaration& o);
    SDeclaration& operator=(const SDeclaration& o) = delete;
    // Releases the declaration, unregisters, frees the elements.
    ~SDeclaration();
    // Same length and byte-equal elements before the end element.
    bool equal(const D3DVERTEXELEMENT9* elements) const;
};
typedef resptr_core<SDeclaration, resptr_base<SDeclaration>> ref_declaration;

// A vertex layout bound to a vertex buffer and an optional index buffer (neither owned).
struct SGeometry : public zk_resource_flagged
{
    ref_declaration dcl;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    u32 vb_stride = 0; // bytes per vertex of stream 0

    SGeometry() = default;
    SGeometry(const SGeometry& o) = default;
    SGeometry& operator=(const SGeometry& o) = delete;
    // Unregisters, releases the declaration.
    ~SGeometry();
};

class resptrcode_geom : public resptr_base<SGeometry>
{
public:
    // Holds the geometry of that FVF code over the buffers.
    void create(u32 FVF, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib);
    // Holds the geometry of those elements over the buffers.
    void create(D3DVERTEXELEMENT9* decl, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib);
    // Releases the geometry held and leaves the handle empty.
    void destroy() { _set(nullptr); }
    // Bytes per vertex of the geometry held.
    u32 stride() const { return _get()->vb_stride; }
};
typedef resptr_core<SGeometry, resptrcode_geom> ref_geom;

// ---- vertex and pixel shaders ----

struct SVS : public zk_resource_named
{
    IDirect3DVertexShader9* vs = nullptr; // null for "null" and for a failed compile
    R_constant_table constants;           // by value, never registered

    SVS() = default;
    SVS(const SVS& o);
    SVS& operator=(const SVS& o) = delete;
    // Releases the shader, unregisters by name, drops the table and the name.
    ~SVS();
};
typedef resptr_core<SVS, resptr_base<SVS>> ref_vs;

struct SPS : public zk_resource_named
{
    IDirect3DPixelShader9* ps = nullptr; // null for "null" and for a failed compile
    R_constant_table constants;          // by value, never registered

    SPS() = default;
    SPS(const SPS& o);
    SPS& operator=(const SPS& o) = delete;
    // Releases the shader, unregisters by name, drops the table and the name.
    ~SPS();
};
typedef resptr_core<SPS, resptr_base<SPS>> ref_ps;

// ---- lists ----

// (stage, texture) pairs; stages from 256 are sampler numbers past the pixel samplers.
class STextureList : public zk_resource_flagged, public zk_vector<std::pair<u32, ref_texture>>
{
public:
    typedef zk_vector<std::pair<u32, ref_texture>> inherited;

    STextureList() = default;
    STextureList(const STextureList& o) = default;
    STextureList& operator=(const STextureList& o) = default;
    // Unregisters, releases every texture.
    virtual ~STextureList();
    // Releases every texture and empties the list, keeping its storage.
    virtual void clear();
    // The same as clear.
    virtual void clear_not_free();
    // Same number of pairs, pair by pair the same stage and texture.
    BOOL equal(const STextureList& o) const;
};
typedef resptr_core<STextureList, resptr_base<STextureList>> ref_texture_list;

struct SMatrixList : public zk_resource_flagged, public svector<ref_matrix, 4>
{
    SMatrixList() = default;
    SMatrixList(const SMatrixList& o) = default;
    SMatrixList& operator=(const SMatrixList& o) = delete;
    // Unregisters, releases all four slots, last to first.
    ~SMatrixList();
    // Same count and, slot by slot up to the count, the same matrix.
    BOOL equal(const SMatrixList& o) const;
};
typedef resptr_core<SMatrixList, resptr_base<SMatrixList>> ref_matrix_list;

struct SConstantList : public zk_resource_flagged, public svector<ref_color_constant, 4>
{
    SConstantList() = default;
    SConstantList(const SConstantList& o) = default;
    SConstantList& operator=(const SConstantList& o) = delete;
    // Unregisters, releases all four slots, last to first.
    ~SConstantList();
    // Same count and, slot by slot up to the count, the same constant.
    BOOL equal(const SConstantList& o) const;
};
typedef resptr_core<SConstantList, resptr_base<SConstantList>> ref_constant_list;

// ---- passes, elements, shaders ----

// One pass: its state, shaders, merged constants, textures and colour constants.
// The matrix list offered when a pass is made is neither kept nor compared.
struct SPass : public zk_resource_flagged
{
    ref_state state;
    ref_ps ps;
    ref_vs vs;
    ref_ctable constants;
    ref_texture_list T;
    ref_constant_list C;

    SPass() = default;
    SPass(const SPass& o) = default;
    SPass& operator=(const SPass& o) = delete;
    // Unregisters; releases the constant list, textures, table, vertex and pixel shader, state.
    ~SPass();
    // The six stored handles hold the same objects as the arguments (the matrix list takes no part).
    BOOL equal(ref_state& _state, ref_ps& _ps, ref_vs& _vs, ref_ctable& _ctable, ref_texture_list& _T,
               ref_matrix_list& _M, ref_constant_list& _C) const;
};
typedef resptr_core<SPass, resptr_base<SPass>> ref_pass;

// One rendering phase of a shader: flags and up to two passes.
struct ShaderElement : public zk_resource_flagged
{
    // Flag word: priority 0..3, then four single bits.
    struct Flags
    {
        u32 iPriority : 2;
        u32 bStrictB2F : 1;
        u32 bEmissive : 1;
        u32 bDistort : 1;
        u32 bWmark : 1;
    };
    Flags flags;
    svector<ref_pass, 2> passes;

    // Priority 1, the other bits clear, no pass.
    ShaderElement();
    ShaderElement(const ShaderElement& o) = default;
    ShaderElement& operator=(const ShaderElement& o) = delete;
    // Unregisters; releases both pass slots, last to first.
    ~ShaderElement();
    // Same six flag bits and the same passes in the same order.
    BOOL equal(ShaderElement& S);
    // Both null is equal, one null unequal, else the reference form.
    BOOL equal(ShaderElement* S);
};
typedef resptr_core<ShaderElement, resptr_base<ShaderElement>> ref_element;

// A complete shader: six elements, one per rendering phase the renderer chooses.
struct Shader : public zk_resource_flagged
{
    ref_element E[6];

    Shader() = default;
    Shader(const Shader& o) = default;
    Shader& operator=(const Shader& o) = delete;
    // Unregisters; releases elements 5 down to 0.
    ~Shader();
    // Elements 0 to 4 equal; element 5 takes no part.
    BOOL equal(Shader& S);
    BOOL equal(Shader* S);
};

class resptrcode_shader : public resptr_base<Shader>
{
public:
    // Holds the shader of that name with those lists (Create of the manager).
    void create(LPCSTR s_shader = nullptr, LPCSTR s_textures = nullptr, LPCSTR s_constants = nullptr,
                LPCSTR s_matrices = nullptr);
    // Holds the shader that blender compiles with those lists.
    void create(IBlender* B, LPCSTR s_shader = nullptr, LPCSTR s_textures = nullptr, LPCSTR s_constants = nullptr,
                LPCSTR s_matrices = nullptr);
    // Releases the shader held and leaves the handle empty.
    void destroy() { _set(nullptr); }
};
typedef resptr_core<Shader, resptrcode_shader> ref_shader;
