// Shared render resources: copies, equality, and the destructors that take a
// registered resource out of the manager's collections.
#include "render/Shader.h"

#include <algorithm>

#include "kernel/Device.h"
#include "render/ResourceManager.h"
#include "render/SH_RT.h"
#include "render/SH_Texture.h"

namespace {
// Takes the pointer by reference, so the caller's field is null afterwards and a second call does
// nothing.
template <class T> void ReleaseCom(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

bool IsRegistered(const zk_resource_flagged& r)
{
    return (r.dwFlags & RESOURCE_FLAG_REGISTERED) != 0;
}

// Elements before the end element (stream 0xFF).
u32 DeclLength(const D3DVERTEXELEMENT9* e)
{
    // The count relies on the end element, as nothing else stops the walk. Two elements followed
    // by the end element give 2.
    u32 n = 0;
    while (e[n].Stream != 0xFF)
        ++n;
    return n;
}

// The manager to unregister from; none once the device has dropped it.
CResourceManager* Manager()
{
    return Device.m_resources;
}
} // namespace

// ---- handle policies ----

void resptrcode_texture::create(LPCSTR name)
{
    _set(Device.m_resources->_CreateTexture(name));
}

shared_str resptrcode_texture::bump_get()
{
    // The handle must hold a texture, because the pointer is dereferenced without a test; the same
    // goes for bump_exist.
    return _get()->m_bumpmap;
}

bool resptrcode_texture::bump_exist()
{
    return _get()->m_bumpmap.size() != 0;
}

void resptrcode_crt::create(LPCSTR name, u32 width, u32 height, D3DFORMAT format)
{
    _set(Device.m_resources->_CreateRT(name, width, height, format));
}

void resptrcode_crt::destroy()
{
    _set(nullptr);
}

void resptrcode_crtc::destroy()
{
    _set(nullptr);
}

void resptrcode_crtc::create(LPCSTR name, u32 size, D3DFORMAT format)
{
    _set(Device.m_resources->_CreateRTC(name, size, format));
}

void resptrcode_geom::create(u32 FVF, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib)
{
    _set(Device.m_resources->CreateGeom(FVF, vb, ib));
}

void resptrcode_geom::create(D3DVERTEXELEMENT9* decl, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib)
{
    _set(Device.m_resources->CreateGeom(decl, vb, ib));
}

void resptrcode_shader::create(LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants, LPCSTR s_matrices)
{
    _set(Device.m_resources->Create(s_shader, s_textures, s_constants, s_matrices));
}

void resptrcode_shader::create(IBlender* B, LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants, LPCSTR s_matrices)
{
    _set(Device.m_resources->_cpp_Create(B, s_shader, s_textures, s_constants, s_matrices));
}

// ---- state blocks ----

SState::SState(const SState& o) : zk_resource_flagged(o), state(o.state), state_code(o.state_code)
{
    // The initializer list copied the raw pointer, so both objects now refer to one block. The
    // added reference pays for the Release each destructor makes.
    if (state) state->AddRef();
}

SState::~SState()
{
    // The block is already gone when the manager is called, but state_code is still intact, since
    // members are destroyed only after this body.
    ReleaseCom(state);
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteState(this);
}

// ---- declarations and geometry ----

SDeclaration::SDeclaration(const SDeclaration& o) : zk_resource_flagged(o), dcl(o.dcl), dcl_code(o.dcl_code)
{
    if (dcl) dcl->AddRef();
}

SDeclaration::~SDeclaration()
{
    ReleaseCom(dcl);
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteDecl(this);
}

bool SDeclaration::equal(const D3DVERTEXELEMENT9* elements) const
{
    // An empty vector has no end element to stop DeclLength, so it counts as length 0 without
    // being walked.
    const u32 mine = dcl_code.empty() ? 0 : DeclLength(dcl_code.data());
    const u32 theirs = DeclLength(elements);
    if (mine != theirs) return false;
    // Length 0 is settled before memcmp, which must not be given the null pointer an empty vector
    // may return. Two elements of 8 bytes each compare 16 bytes.
    return mine == 0 || 0 == std::memcmp(dcl_code.data(), elements, mine * sizeof(D3DVERTEXELEMENT9));
}

SGeometry::~SGeometry()
{
    // The declaration handle is released after this body, so the geometry leaves its collection
    // while still holding its layout.
    if (IsRegistered(*this) && Manager()) Manager()->DeleteGeom(this);
}

// ---- shaders ----

SVS::SVS(const SVS& o) : zk_resource_named(o), vs(o.vs), constants(o.constants)
{
    if (vs) vs->AddRef();
}

SVS::~SVS()
{
    ReleaseCom(vs);
    // The name belongs to the base class, which is destroyed after this body, so the manager can
    // still look the shader up by it.
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteVS(this);
}

SPS::SPS(const SPS& o) : zk_resource_named(o), ps(o.ps), constants(o.constants)
{
    if (ps) ps->AddRef();
}

SPS::~SPS()
{
    ReleaseCom(ps);
    if (IsRegistered(*this) && Manager()) Manager()->_DeletePS(this);
}

// ---- lists ----

STextureList::~STextureList()
{
    // Unregisters while the pairs are still in place; the clear that follows may destroy textures,
    // which then unregister themselves in turn.
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteTextureList(this);
    inherited::clear();
}

void STextureList::clear()
{
    inherited::clear();
}

void STextureList::clear_not_free()
{
    inherited::clear();
}

BOOL STextureList::equal(const STextureList& o) const
{
    // The comparison depends on order: the same pairs listed in another sequence make an unequal
    // list.
    if (size() != o.size()) return FALSE;
    for (size_t i = 0; i < size(); ++i) {
        if ((*this)[i].first != o[i].first) return FALSE;
        if ((*this)[i].second != o[i].second) return FALSE;
    }
    return TRUE;
}

namespace {
// Compares the handles and not what they point to, so two separate objects with equal contents
// count as different.
template <class L> BOOL SameSlots(const L& a, const L& b)
{
    if (a.size() != b.size()) return FALSE;
    for (u32 i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return FALSE;
    return TRUE;
}

// Releases every slot, used or not, from the last to the first.
template <class L> void ReleaseSlots(L& l)
{
    // Raising the count to the capacity first brings the slots past the current count within reach
    // of the index operator.
    l.resize(L::capacity());
    // The decrement sits in the test because i is unsigned: with capacity 4 the body sees 3, 2, 1,
    // 0 and the loop then ends.
    for (u32 i = L::capacity(); i-- > 0;)
        l[i] = nullptr;
    l.clear();
}
} // namespace

SMatrixList::~SMatrixList()
{
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteMatrixList(this);
    ReleaseSlots(*this);
}

BOOL SMatrixList::equal(const SMatrixList& o) const
{
    return SameSlots(*this, o);
}

SConstantList::~SConstantList()
{
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteConstantList(this);
    ReleaseSlots(*this);
}

BOOL SConstantList::equal(const SConstantList& o) const
{
    return SameSlots(*this, o);
}

// ---- passes, elements, shaders ----

SPass::~SPass()
{
    // The pass leaves its collection before any handle is dropped. Each assignment below may
    // release the last handle to an object and run its destructor, here in the reverse of the
    // declaration order.
    if (IsRegistered(*this) && Manager()) Manager()->_DeletePass(this);
    C = nullptr;
    T = nullptr;
    constants = nullptr;
    vs = nullptr;
    ps = nullptr;
    state = nullptr;
}

BOOL SPass::equal(ref_state& _state, ref_ps& _ps, ref_vs& _vs, ref_ctable& _ctable, ref_texture_list& _T,
                  ref_matrix_list&, ref_constant_list& _C) const
{
    // Every term is an identity test on a handle. Passes that differ only in their matrix list are
    // therefore equal.
    return state == _state && ps == _ps && vs == _vs && constants == _ctable && T == _T && C == _C;
}

ShaderElement::ShaderElement()
{
    // The bit-fields have no initializers, so each one must be set here; a field added later needs
    // its own line. Two bits limit the priority to 0..3.
    flags.iPriority = 1;
    flags.bStrictB2F = 0;
    flags.bEmissive = 0;
    flags.bDistort = 0;
    flags.bWmark = 0;
}

ShaderElement::~ShaderElement()
{
    if (IsRegistered(*this) && Manager()) Manager()->_DeleteElement(this);
    ReleaseSlots(passes);
}

BOOL ShaderElement::equal(ShaderElement& S)
{
    // The flags are compared field by field because they fill only 6 of the word's 32 bits, and
    // the constructor leaves the other 26 unset.
    if (flags.iPriority != S.flags.iPriority) return FALSE;
    if (flags.bStrictB2F != S.flags.bStrictB2F) return FALSE;
    if (flags.bEmissive != S.flags.bEmissive) return FALSE;
    if (flags.bDistort != S.flags.bDistort) return FALSE;
    if (flags.bWmark != S.flags.bWmark) return FALSE;
    return SameSlots(passes, S.passes);
}

BOOL ShaderElement::equal(ShaderElement* S)
{
    // This element exists, so an absent one is unequal (two absent ones compare in Shader::equal).
    if (!S) return FALSE;
    return equal(*S);
}

Shader::~Shader()
{
    // Unregisters first, while all six elements are still held.
    if (IsRegistered(*this) && Manager()) Manager()->Delete(this);
    for (int i = 5; i >= 0; --i)
        E[i] = nullptr;
}

BOOL Shader::equal(Shader& S)
{
    // Element 5 is left out of the comparison on purpose: shaders that differ only there
    // are one shader.
    for (int i = 0; i < 5; ++i) {
        // Plain pointers are enough here, since both shaders keep their handles throughout the
        // comparison.
        ShaderElement* a = E[i]._get();
        ShaderElement* b = S.E[i]._get();
        // Two empty slots match, and one empty slot against a filled one does not. Two filled
        // slots are compared by content, so elements built separately can still match.
        if (!a && !b) continue;
        if (!a || !b) return FALSE;
        if (!a->equal(*b)) return FALSE;
    }
    return TRUE;
}

BOOL Shader::equal(Shader* S)
{
    // An absent shader is unequal to this one, and the test keeps the reference form from
    // receiving a null object.
    if (!S) return FALSE;
    return equal(*S);
}
