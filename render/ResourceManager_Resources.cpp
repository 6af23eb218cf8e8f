// The resource manager's search-or-create of the lower resources: state
// blocks, passes, declarations, geometry, vertex and pixel shaders (compiled
// from source on first request), constant tables, render targets, textures,
// matrices, colour constants and the lists; and their delete operations.
#include "render/ResourceManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include "platform/d3d9/d3dx9mesh.h"
#include "platform/d3d9/d3dx9shader.h"
#include "render/ResourceHash.h"
#include "render/SH_RT.h"
#include "render/SH_Texture.h"
#include "visual/Render.h"

namespace {
// Takes a listed object out of its list by pointer; false when it is not there.
template <class T> bool EraseFromList(zk_vector<T*>& list, const T* p)
{
    // Compares addresses, not contents, in a linear scan. Erasing closes the gap, so the remaining
    // objects keep their order; the object itself is not freed here.
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Takes a named object out of its map by name, when the map holds that object.
template <class M, class T> bool EraseFromMap(M& map, const T* p)
{
    // An object that was never given a name has no key to search with, so it is reported as not
    // found instead of passing null to the map lookup.
    LPCSTR name = *p->cName;
    if (!name) return false;
    auto it = map.find(name);
    if (it == map.end()) return false;
    map.erase(it);
    return true;
}

// The flag marks an object the manager has listed. The delete operations return early without it,
// so an unlisted object raises no error message. OnDeviceDestroy clears it on matrices and
// constants that outlive their map, which keeps their later deletion from searching for an entry
// that is gone.
bool Registered(const zk_resource_flagged* r)
{
    return (r->dwFlags & RESOURCE_FLAG_REGISTERED) != 0;
}

// The comparison ignores case, so "NULL" counts as well. Such a shader gets a registered entry but
// no source file is opened and no device shader is made.
bool IsNullName(LPCSTR name)
{
    return 0 == strcasecmp(name, "null");
}

// Accepts a null buffer, so the compile paths can call it whatever the compiler returned. The
// pointer is taken by reference and cleared, which makes a second call do nothing.
void ReleaseBuffer(ID3DXBuffer*& b)
{
    if (b) b->Release();
    b = nullptr;
}

// The shader source file of the renderer's shader folder.
void ShaderSourcePath(string_path& dest, LPCSTR name, LPCSTR ext)
{
    // The three parts are joined without a separator, so the renderer's folder string has to bring
    // its own trailing one. Without a renderer, "model" and ".vs" give just "model.vs".
    const std::string rel = std::string(Render ? Render->shader_path_get() : "") + name + ext;
    FS.update_path(dest, "$game_shaders$", rel.c_str());
}

// Finds the "CTAB" comment of compiled code (size in bytes of the code given) and parses it.
HRESULT ParseConstants(R_constant_table& table, ID3DXBuffer* code, u16 destination)
{
    LPCVOID data = nullptr;
    UINT size = 0;
    // The comment data found lies inside the code buffer, so the table must be parsed before the
    // caller releases that buffer.
    const HRESULT hr = D3DXFindShaderComment(static_cast<const DWORD*>(code->GetBufferPointer()),
                                             MAKEFOURCC('C', 'T', 'A', 'B'), &data, &size);
    // D3DX answers S_FALSE, which is a success code, when the comment is absent. Testing for
    // exactly S_OK turns that case into a failure too.
    if (hr != S_OK || !data) return E_FAIL;
    table.parse(data, size, destination);
    return S_OK;
}
} // namespace

// ---- the include handler of the shader compiler ----

HRESULT includer::Open(D3DXINCLUDE_TYPE, LPCSTR pFileName, LPCVOID, LPCVOID* ppData, UINT* pBytes)
{
    if (!pFileName || !ppData || !pBytes) return E_FAIL;
    // The shader folder and the include name must fit the path buffer.
    string_path pname;
    LPCSTR folder = Render ? Render->shader_path_get() : "";
    if (std::strlen(folder) + std::strlen(pFileName) > sizeof(pname) - 1) {
        Msg("! Shader include name too long: '%s'", pFileName);
        return E_FAIL;
    }
    std::strcpy(pname, folder);
    std::strcat(pname, pFileName);
    // The renderer's own folder is tried first, then the bare name under the shader root, so a
    // renderer can override a shared include by having a file of the same name.
    IReader* R = FS.r_open("$game_shaders$", pname);
    if (!R) R = FS.r_open("$game_shaders$", pFileName);
    if (!R) return E_FAIL;

    const size_t size = R->length();
    // The contents are copied because the reader is closed before the compiler uses them. The
    // extra byte holds a terminating zero that is not counted in the reported size: a 10-byte file
    // takes 11 bytes and reports 10. An empty file still yields a valid one-byte block.
    char* data = static_cast<char*>(Memory.mem_alloc(size + 1));
    if (!data) {
        FS.r_close(R);
        return E_FAIL;
    }
    if (size) std::memcpy(data, R->data(), size);
    data[size] = 0;
    FS.r_close(R);
    *ppData = data;
    *pBytes = UINT(size);
    return S_OK;
}

// Frees the block that Open allocated. Both sides must stay on the same allocator, and each
// successful Open needs one Close.
HRESULT includer::Close(LPCVOID pData)
{
    Memory.mem_free(const_cast<void*>(pData));
    return S_OK;
}

// ---- state blocks ----

SState* CResourceManager::_CreateState(SimulatorStates& state_code)
{
    // State blocks are shared by content: an equal state code returns the block already listed, so
    // the device object is recorded once per distinct code.
    for (SState* C : v_states)
        if (C->state_code.equal(state_code)) return C;

    SState* S = NewObject<SState>();
    S->dwFlags |= RESOURCE_FLAG_REGISTERED;
    S->state = state_code.record();
    // The code is kept beside the device object because reset_begin releases that object and
    // reset_end records it again from this copy.
    S->state_code = state_code;
    v_states.push_back(S);
    return S;
}

void CResourceManager::_DeleteState(const SState* state)
{
    if (!Registered(state)) return;
    if (!EraseFromList(v_states, state)) Msg("! ERROR: Failed to find compiled stateblock");
}

// ---- passes ----

SPass* CResourceManager::_CreatePass(ref_state& _statecode, ref_ps& _ps, ref_vs& _vs, ref_ctable& _ctable,
                                     ref_texture_list& _T, ref_matrix_list& _M, ref_constant_list& _C)
{
    // The hash only narrows the search. The full comparison in the predicate decides, so two
    // passes that merely collide on a hash stay separate objects.
    const u64 h = resource_hash::Pass(_statecode._get(), _ps._get(), _vs._get(), _ctable._get(), _T._get(), _C._get());
    if (SPass* P = m_pass_index.find(
            h, [&](SPass* listed) { return listed->equal(_statecode, _ps, _vs, _ctable, _T, _M, _C); }))
        return P;

    SPass* P = NewObject<SPass>();
    P->dwFlags |= RESOURCE_FLAG_REGISTERED;
    P->state = _statecode;
    P->ps = _ps;
    P->vs = _vs;
    P->constants = _ctable;
    P->T = _T;
    P->C = _C;
    // The list and the index describe the same set of passes. Whatever is added to or taken from
    // one has to be added to or taken from the other, as _DeletePass does.
    v_passes.push_back(P);
    m_pass_index.add(h, P);
    return P;
}

// The index entry is found by hashing the pass's handles again, so they must be the same as when
// the pass was registered. Changing a listed pass in place would leave a stale entry behind.
void CResourceManager::_DeletePass(const SPass* P)
{
    if (!Registered(P)) return;
    if (!EraseFromList(v_passes, P)) {
        Msg("! ERROR: Failed to find compiled pass");
        return;
    }
    // The handles are still held here: a pass unregisters before it releases them.
    m_pass_index.remove(
        resource_hash::Pass(P->state._get(), P->ps._get(), P->vs._get(), P->constants._get(), P->T._get(), P->C._get()),
        P);
}

// ---- declarations and geometry ----

SDeclaration* CResourceManager::_CreateDecl(D3DVERTEXELEMENT9* dcl)
{
    // Matching goes by the elements, not by the array's address, so callers may pass temporary
    // arrays and still share one declaration.
    for (SDeclaration* D : v_declarations)
        if (D->equal(dcl)) return D;

    SDeclaration* D = NewObject<SDeclaration>();
    // Without a device the declaration is still listed and keeps its elements, only without a
    // device object.
    if (HW.pDevice) R_CHK(HW.pDevice->CreateVertexDeclaration(dcl, &D->dcl));
    // D3DX counts the elements without the closing D3DDECL_END, so one more is copied. A position
    // and a texture coordinate give length 2 and three stored elements, and the stored code stays
    // a terminated declaration.
    const u32 length = D3DXGetDeclLength(dcl);
    D->dcl_code.assign(dcl, dcl + length + 1);
    D->dwFlags |= RESOURCE_FLAG_REGISTERED;
    v_declarations.push_back(D);
    return D;
}

void CResourceManager::_DeleteDecl(const SDeclaration* dcl)
{
    if (!Registered(dcl)) return;
    if (!EraseFromList(v_declarations, dcl)) Msg("! ERROR: Failed to find compiled vertex-declarator");
}

SGeometry* CResourceManager::CreateGeom(D3DVERTEXELEMENT9* decl, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib)
{
    R_ASSERT(decl && vb);
    // The check repeats the assertion because execution may continue past a failed one; null then
    // goes back to the caller instead of being dereferenced.
    if (!decl || !vb) return nullptr;
    // The declaration is resolved before the search. Equal element arrays lead to the same shared
    // object, so the loop below can compare declaration pointers instead of elements.
    SDeclaration* dcl = _CreateDecl(decl);
    // The stride is that of stream 0 only. Three position floats and two texture floats, for
    // example, give 12 + 8 = 20 bytes.
    const u32 vb_stride = D3DXGetDeclVertexSize(decl, 0);

    for (SGeometry* G : v_geoms)
        if (G->dcl._get() == dcl && G->vb == vb && G->ib == ib && G->vb_stride == vb_stride) return G;

    SGeometry* G = NewObject<SGeometry>();
    G->dwFlags |= RESOURCE_FLAG_REGISTERED;
    G->dcl = dcl;
    G->vb = vb;
    G->ib = ib;
    G->vb_stride = vb_stride;
    v_geoms.push_back(G);
    return G;
}

SGeometry* CResourceManager::CreateGeom(u32 FVF, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib)
{
    // This array lives only for the call. That is enough, because _CreateDecl copies the elements
    // into the declaration it keeps.
    D3DVERTEXELEMENT9 dcl[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(FVF, dcl))) {
        Msg("! Vertex format 0x%08x has no declaration", FVF);
        return nullptr;
    }
    return CreateGeom(dcl, vb, ib);
}

void CResourceManager::DeleteGeom(const SGeometry* Geom)
{
    if (!Registered(Geom)) return;
    if (!EraseFromList(v_geoms, Geom)) Msg("! ERROR: Failed to find compiled geometry-declaration");
}

// ---- vertex and pixel shaders ----

SVS* CResourceManager::_CreateVS(LPCSTR _name)
{
    // The length is checked before the copy into a fixed buffer. kMaxShaderName must leave room
    // there for the two-character skinning suffix and the terminator. A name that is too long
    // falls back to the "null" entry, so the caller still gets an object.
    if (std::strlen(_name) > kMaxShaderName) {
        Msg("! Vertex shader name too long: '%.64s...'", _name);
        return _CreateVS("null");
    }
    string_path name;
    std::strcpy(name, _name);
    // The skinning mode is part of the cache key but not of the file name. With mode 1, "model" is
    // cached as "model_1" yet read from "model.vs", so one source can yield several compiled
    // variants. Values other than 0, 1 and 2 add no suffix.
    const s32 skinning = Render ? Render->m_skinning : -1;
    if (skinning == 0)
        std::strcat(name, "_0");
    else if (skinning == 1)
        std::strcat(name, "_1");
    else if (skinning == 2)
        std::strcat(name, "_2");

    auto I = m_vs.find(name);
    if (I != m_vs.end()) return I->second;

    SVS* _vs = NewObject<SVS>();
    _vs->dwFlags |= RESOURCE_FLAG_REGISTERED;
    // The shader is registered before it is compiled. One that fails stays in the map without a
    // usable result, and later requests return it at once instead of compiling and reporting
    // again. The key is what set_name returns, since the local name buffer ends with this call.
    m_vs.insert(std::make_pair(_vs->set_name(name), _vs));
    // The test uses the name without its suffix; the suffixed one, such as "null_0", would not
    // match.
    if (IsNullName(_name)) return _vs;

    string_path cname;
    ShaderSourcePath(cname, _name, ".vs");
    IReader* fs = FS.r_open(cname);
    R_ASSERT3(fs, "shader file doesnt exist", cname);
    if (!fs) {
        Msg("Can't compile vertex-shader %s", name);
        return _vs;
    }

    const std::string text(static_cast<const char*>(fs->data()), fs->length());
    // By default the entry is "main" and the target follows the device's vertex shader version. A
    // versioned entry name found in the source overrides both.
    LPCSTR c_entry = "main";
    LPCSTR c_target = (HW.m_caps.m_vsMajor >= 2) ? "vs_2_0" : "vs_1_1";
    if (text.find("main_vs_1_1") != std::string::npos) {
        c_target = "vs_1_1";
        c_entry = "main_vs_1_1";
    }
    // Tested after the 1.1 name, so a source containing both is compiled as vs_2_0. The search is
    // plain text and also matches a name inside a comment.
    if (text.find("main_vs_2_0") != std::string::npos) {
        c_target = "vs_2_0";
        c_entry = "main_vs_2_0";
    }

    includer Includer;
    ID3DXBuffer* pShaderBuf = nullptr;
    ID3DXBuffer* pErrorBuf = nullptr;
    // Starts as a failure, so having no renderer to compile with ends in the same message as a
    // compile error.
    HRESULT hr = E_FAIL;
    if (Render)
        hr = Render->shader_compile_source(name, fs->data(), u32(fs->length()), nullptr, &Includer, c_entry, c_target,
                                           D3DXSHADER_DEBUG | D3DXSHADER_PACKMATRIX_ROWMAJOR, &pShaderBuf, &pErrorBuf,
                                           nullptr);
    // Closed only now, because the compiler was given the reader's own memory and not the copy in
    // text.
    FS.r_close(fs);

    if (FAILED(hr)) {
        if (pErrorBuf)
            Log("! error: ",
                std::string(static_cast<const char*>(pErrorBuf->GetBufferPointer()), pErrorBuf->GetBufferSize())
                    .c_str());
    } else if (!pShaderBuf)
        hr = E_FAIL;
    else {
        // Creating the device shader and parsing its constants both count: a missing device or a
        // missing constant table is reported as a failure too.
        hr = HW.pDevice
                 ? HW.pDevice->CreateVertexShader(static_cast<const DWORD*>(pShaderBuf->GetBufferPointer()), &_vs->vs)
                 : E_FAIL;
        if (SUCCEEDED(hr)) hr = ParseConstants(_vs->constants, pShaderBuf, RC_dest_vertex);
    }
    ReleaseBuffer(pShaderBuf);
    ReleaseBuffer(pErrorBuf);
    if (FAILED(hr)) Msg("Can't compile vertex-shader %s", name);
    return _vs;
}

void CResourceManager::_DeleteVS(const SVS* vs)
{
    if (!Registered(vs)) return;
    if (!EraseFromMap(m_vs, vs)) Msg("! ERROR: Failed to find compiled vertex-shader '%s'", *vs->cName);
}

SPS* CResourceManager::_CreatePS(LPCSTR name)
{
    if (std::strlen(name) > kMaxShaderName) {
        Msg("! Pixel shader name too long: '%.64s...'", name);
        return _CreatePS("null");
    }
    // Unlike vertex shaders, the name is the key as it stands, because skinning does not affect
    // pixel shaders.
    auto I = m_ps.find(name);
    if (I != m_ps.end()) return I->second;

    SPS* _ps = NewObject<SPS>();
    _ps->dwFlags |= RESOURCE_FLAG_REGISTERED;
    m_ps.insert(std::make_pair(_ps->set_name(name), _ps));
    if (IsNullName(name)) return _ps;

    string_path cname;
    ShaderSourcePath(cname, name, ".ps");
    IReader* R = FS.r_open(cname);
    R_ASSERT2(R, cname);
    if (!R) {
        Msg("Can't compile pixel-shader %s", name);
        return _ps;
    }
    const std::string text(static_cast<const char*>(R->data()), R->length());
    // The reader can go before compiling here, since the compiler is given the copy in text.
    FS.r_close(R);

    LPCSTR c_entry = "main";
    LPCSTR c_target = "ps_2_0";
    static const char* const entries[] = {"main_ps_1_1", "main_ps_1_2", "main_ps_1_3", "main_ps_1_4", "main_ps_2_0"};
    // There is no early exit, so the last matching entry in the table wins. A source with both
    // "main_ps_1_1" and "main_ps_2_0" is compiled for ps_2_0; the table must stay in ascending
    // order for that.
    for (LPCSTR e : entries)
        if (text.find(e) != std::string::npos) {
            c_entry = e;
            // Skips the five characters of "main_", so the target is the tail of the entry name
            // and needs no table of its own.
            c_target = e + 5; // "ps_1_1" ... "ps_2_0"
        }

    includer Includer;
    ID3DXBuffer* pShaderBuf = nullptr;
    ID3DXBuffer* pErrorBuf = nullptr;
    HRESULT hr = E_FAIL;
    if (Render)
        hr = Render->shader_compile_source(name, text.c_str(), u32(text.size()), nullptr, &Includer, c_entry, c_target,
                                           D3DXSHADER_DEBUG | D3DXSHADER_PACKMATRIX_ROWMAJOR, &pShaderBuf, &pErrorBuf,
                                           nullptr);

    if (FAILED(hr)) {
        if (pErrorBuf)
            Msg("error is %s",
                std::string(static_cast<const char*>(pErrorBuf->GetBufferPointer()), pErrorBuf->GetBufferSize())
                    .c_str());
    } else if (!pShaderBuf)
        hr = E_FAIL;
    else {
        hr = HW.pDevice
                 ? HW.pDevice->CreatePixelShader(static_cast<const DWORD*>(pShaderBuf->GetBufferPointer()), &_ps->ps)
                 : E_FAIL;
        if (SUCCEEDED(hr)) hr = ParseConstants(_ps->constants, pShaderBuf, RC_dest_pixel);
    }
    ReleaseBuffer(pShaderBuf);
    ReleaseBuffer(pErrorBuf);
    if (FAILED(hr)) Msg("Can't compile pixel-shader %s", name);
    return _ps;
}

void CResourceManager::_DeletePS(const SPS* ps)
{
    if (!Registered(ps)) return;
    if (!EraseFromMap(m_ps, ps)) Msg("! ERROR: Failed to find compiled pixel-shader '%s'", *ps->cName);
}

// ---- constant tables ----

R_constant_table* CResourceManager::_CreateConstantTable(R_constant_table& C)
{
    // An empty table is represented by null and never listed, so callers must accept null as "no
    // constants".
    if (C.empty()) return nullptr;
    for (R_constant_table* T : v_constant_tables)
        if (T->equal(C)) return T;

    R_constant_table* T = NewObject<R_constant_table>(C);
    T->dwFlags |= RESOURCE_FLAG_REGISTERED;
    v_constant_tables.push_back(T);
    return T;
}

void CResourceManager::_DeleteConstantTable(const R_constant_table* C)
{
    if (!Registered(C)) return;
    if (!EraseFromList(v_constant_tables, C)) Msg("! ERROR: Failed to find compiled constant-table");
}

// ---- render targets ----

CRT* CResourceManager::_CreateRT(LPCSTR Name, u32 w, u32 h, D3DFORMAT f)
{
    R_ASSERT(Name && Name[0] && w && h);
    if (!(Name && Name[0] && w && h)) return nullptr;
    // The name alone identifies a target. When it exists it is returned as it is, and the size and
    // format asked for are not compared.
    auto I = m_rtargets.find(Name);
    if (I != m_rtargets.end()) return I->second;

    CRT* RT = NewObject<CRT>();
    RT->dwFlags |= RESOURCE_FLAG_REGISTERED;
    m_rtargets.insert(std::make_pair(RT->set_name(Name), RT));
    // Before the device is ready only the named entry is made, without a surface.
    if (Device.m_isReady) RT->create(Name, w, h, f);
    return RT;
}

void CResourceManager::_DeleteRT(const CRT* RT)
{
    if (!Registered(RT)) return;
    if (!EraseFromMap(m_rtargets, RT)) Msg("! ERROR: Failed to find render-target '%s'", *RT->cName);
}

CRTC* CResourceManager::_CreateRTC(LPCSTR Name, u32 size, D3DFORMAT f)
{
    R_ASSERT(Name && Name[0] && size);
    if (!(Name && Name[0] && size)) return nullptr;
    auto I = m_rtargets_c.find(Name);
    if (I != m_rtargets_c.end()) return I->second;

    CRTC* RT = NewObject<CRTC>();
    RT->dwFlags |= RESOURCE_FLAG_REGISTERED;
    m_rtargets_c.insert(std::make_pair(RT->set_name(Name), RT));
    if (Device.m_isReady) RT->create(Name, size, f);
    return RT;
}

void CResourceManager::_DeleteRTC(const CRTC* RT)
{
    if (!Registered(RT)) return;
    if (!EraseFromMap(m_rtargets_c, RT)) Msg("! ERROR: Failed to find render-target '%s'", *RT->cName);
}

// ---- textures ----

CTexture* CResourceManager::_CreateTexture(LPCSTR _Name)
{
    // Null is a legitimate answer for "null", so this comes before the assertion on missing names.
    if (_Name && 0 == std::strcmp(_Name, "null")) return nullptr;
    R_ASSERT(_Name && _Name[0]);
    if (!_Name || !_Name[0]) return nullptr;
    if (std::strlen(_Name) > kMaxTextureName) {
        Msg("! Texture name too long: '%.64s...'", _Name);
        return nullptr;
    }

    string_path Name;
    std::strcpy(Name, _Name);
    // Only the last extension is cut, and only a known one: "wall.tga" and "wall.dds" both become
    // "wall" and share one texture, while "wall.v2" keeps its full name. This has to happen before
    // the lookup.
    if (char* ext = std::strrchr(Name, '.')) {
        if (0 == strcasecmp(ext, ".tga") || 0 == strcasecmp(ext, ".dds") || 0 == strcasecmp(ext, ".bmp") ||
            0 == strcasecmp(ext, ".ogm"))
            *ext = 0;
    }

    auto I = m_textures.find(Name);
    if (I != m_textures.end()) return I->second;

    CTexture* T = NewObject<CTexture>();
    T->dwFlags |= RESOURCE_FLAG_REGISTERED;
    m_textures.insert(std::make_pair(T->set_name(Name), T));
    T->Preload();
    // With deferred loading on, or without a ready device, the texture is returned registered and
    // preloaded but not loaded.
    if (Device.m_isReady && !bDeferredLoad) T->Load();
    return T;
}

void CResourceManager::_DeleteTexture(const CTexture* T)
{
    if (!Registered(T)) return;
    if (!EraseFromMap(m_textures, T)) Msg("! ERROR: Failed to find texture surface '%s'", *T->cName);
}

// ---- matrices and colour constants ----

namespace {
// Finds or makes a matrix or colour constant by name; the manager holds one reference of its own
// on each it makes.
template <class T, class Map> T* FindOrCreateAnimated(Map& map, LPCSTR Name)
{
    auto I = map.find(Name);
    if (I != map.end()) return I->second;

    T* object = NewObject<T>();
    object->dwFlags |= RESOURCE_FLAG_REGISTERED;
    // This reference keeps the object alive when outside handles go. OnDeviceDestroy relies on it:
    // a count of exactly 1 means nobody else holds the object and it can be freed.
    object->dwReference = 1;
    map.insert(std::make_pair(object->set_name(Name), object));
    return object;
}
} // namespace

CMatrix* CResourceManager::_CreateMatrix(LPCSTR Name)
{
    R_ASSERT(Name && Name[0]);
    // "$null" in any case means no matrix at all, so nothing is registered for it.
    if (!Name || !Name[0] || 0 == strcasecmp(Name, "$null")) return nullptr;
    return FindOrCreateAnimated<CMatrix>(m_matrices, Name);
}

void CResourceManager::_DeleteMatrix(const CMatrix* M)
{
    if (!Registered(M)) return;
    if (!EraseFromMap(m_matrices, M)) Msg("! ERROR: Failed to find xform-def '%s'", *M->cName);
}

void CResourceManager::ED_UpdateMatrix(LPCSTR Name, CMatrix* data)
{
    // A name not yet known is created first, so an update can also introduce a matrix. Existing
    // holders see the new contents because the object itself stays the same.
    CMatrix* M = _CreateMatrix(Name);
    if (!M || !data) return;
    // The contents only: the target keeps its own count, flags and name.
    M->xform = data->xform;
    M->dwFrame = data->dwFrame;
    M->dwMode = data->dwMode;
    M->tcm = data->tcm;
    M->scaleU = data->scaleU;
    M->scaleV = data->scaleV;
    M->rotate = data->rotate;
    M->scrollU = data->scrollU;
    M->scrollV = data->scrollV;
}

CConstant* CResourceManager::_CreateConstant(LPCSTR Name)
{
    R_ASSERT(Name && Name[0]);
    if (!Name || !Name[0] || 0 == strcasecmp(Name, "$null")) return nullptr;
    return FindOrCreateAnimated<CConstant>(m_constants, Name);
}

void CResourceManager::_DeleteConstant(const CConstant* C)
{
    if (!Registered(C)) return;
    if (!EraseFromMap(m_constants, C)) Msg("! ERROR: Failed to find R1-constant-def '%s'", *C->cName);
}

void CResourceManager::ED_UpdateConstant(LPCSTR Name, CConstant* data)
{
    CConstant* C = _CreateConstant(Name);
    if (!C || !data) return;
    // As with matrices, only the contents are copied; the reference count, flags and name belong
    // to the target.
    C->const_float = data->const_float;
    C->const_dword = data->const_dword;
    C->dwFrame = data->dwFrame;
    C->dwMode = data->dwMode;
    C->_R = data->_R;
    C->_G = data->_G;
    C->_B = data->_B;
    C->_A = data->_A;
}

// ---- lists ----

STextureList* CResourceManager::_CreateTextureList(STextureList& L)
{
    // Sorts the caller's own list by stage, before hashing and comparing. Stages given as 2, 0 and
    // as 0, 2 then describe the same list and share one object. Entries with equal stages keep
    // their relative order.
    std::stable_sort(L.begin(), L.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const u64 h = resource_hash::TextureList(L);
    if (STextureList* base = m_texture_list_index.find(h, [&](STextureList* listed) { return L.equal(*listed); }))
        return base;

    STextureList* lst = NewObject<STextureList>(L);
    lst->dwFlags |= RESOURCE_FLAG_REGISTERED;
    lst_textures.push_back(lst);
    m_texture_list_index.add(h, lst);
    return lst;
}

void CResourceManager::_DeleteTextureList(const STextureList* L)
{
    if (!Registered(L)) return;
    if (!EraseFromList(lst_textures, L)) {
        Msg("! ERROR: Failed to find compiled list of textures");
        return;
    }
    // The hash is computed from the list's present contents, so they must be unchanged since
    // registration for the index entry to be found.
    m_texture_list_index.remove(resource_hash::TextureList(*L), L);
}

namespace {
// False for an empty list as well as for one holding only null entries. The list operations below
// turn both into a null list, so passes without matrices or constants need no object.
template <class L> bool HoldsAny(const L& l)
{
    for (u32 i = 0; i < l.size(); ++i)
        if (l[i]) return true;
    return false;
}
} // namespace

SMatrixList* CResourceManager::_CreateMatrixList(SMatrixList& L)
{
    if (!HoldsAny(L)) return nullptr;
    for (SMatrixList* base : lst_matrices)
        if (L.equal(*base)) return base;

    // The listed object is built from the caller's list, which may therefore be a temporary.
    SMatrixList* lst = NewObject<SMatrixList>(L);
    lst->dwFlags |= RESOURCE_FLAG_REGISTERED;
    lst_matrices.push_back(lst);
    return lst;
}

void CResourceManager::_DeleteMatrixList(const SMatrixList* L)
{
    if (!Registered(L)) return;
    if (!EraseFromList(lst_matrices, L)) Msg("! ERROR: Failed to find compiled list of xform-defs");
}

SConstantList* CResourceManager::_CreateConstantList(SConstantList& L)
{
    if (!HoldsAny(L)) return nullptr;
    for (SConstantList* base : lst_constants)
        if (L.equal(*base)) return base;

    SConstantList* lst = NewObject<SConstantList>(L);
    lst->dwFlags |= RESOURCE_FLAG_REGISTERED;
    lst_constants.push_back(lst);
    return lst;
}

void CResourceManager::_DeleteConstantList(const SConstantList* L)
{
    if (!Registered(L)) return;
    if (!EraseFromList(lst_constants, L)) Msg("! ERROR: Failed to find compiled list of r1-constant-defs");
}
