// The resource manager: the single owner of every shared render resource.
//
// It turns a shader name and comma lists of texture, constant and matrix names
// into a de-duplicated Shader, compiling the library's blender of that name
// into six elements, and it makes (or finds) every lower resource on request:
// elements, passes, state blocks, vertex and pixel shaders, declarations,
// geometry, textures, render targets, constant tables and the lists that group
// them. Eight kinds live in maps by name; the other ten in lists searched by an
// equality test, so asking for an equal resource returns the existing object.
// Lists hold plain pointers: each object is kept alive by its users' handles
// and takes itself out of its list when it dies. Matrices and colour constants
// carry one reference of the manager's own until the device objects go.
//
// The shader library ("shaders.zk": colour constants, texture matrices and
// blenders) lives from OnDeviceCreate to OnDeviceDestroy; a device reset drops
// and rebuilds only state blocks, render targets and the backend's buffers.
// Everything runs on the rendering thread; there is no lock.
#pragma once
#include <cstring>
#include <unordered_map>

#include "core/zk_containers.h"
#include "platform/core/shared_str.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9shader.h"
#include "render/Shader.h"
#include "render/TextureDescrManager.h"

class IReader;
class IBlender;
class CBlender_Compile;
struct lua_State;

// The shader compiler's include handler: an include is looked for in the
// renderer's shader folder first, then directly under "$game_shaders$".
class includer : public ID3DXInclude
{
public:
    // A zero-terminated copy of the file from the core allocator, with its size (terminator not counted).
    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE type, LPCSTR pFileName, LPCVOID pParentData, LPCVOID* ppData,
                                   UINT* pBytes) override;
    // Frees a block that Open gave.
    HRESULT STDMETHODCALLTYPE Close(LPCVOID pData) override;
};

class CResourceManager
{
public:
    // Byte-wise order of names (case-sensitive).
    struct str_pred
    {
        bool operator()(LPCSTR x, LPCSTR y) const { return std::strcmp(x, y) < 0; }
    };
    typedef zk_map<const char*, IBlender*, str_pred> map_Blender;
    typedef zk_map<const char*, CTexture*, str_pred> map_Texture;
    typedef zk_map<const char*, CMatrix*, str_pred> map_Matrix;
    typedef zk_map<const char*, CConstant*, str_pred> map_Constant;
    typedef zk_map<const char*, CRT*, str_pred> map_RT;
    typedef zk_map<const char*, CRTC*, str_pred> map_RTC;
    typedef zk_map<const char*, SVS*, str_pred> map_VS;
    typedef zk_map<const char*, SPS*, str_pred> map_PS;

    // Longest names the manager keeps; one more character is refused with a "! " line.
    static constexpr size_t kMaxTextureName = 519;
    static constexpr size_t kMaxListItem = 127;
    static constexpr size_t kMaxShaderName = 517;

private:
    map_Blender m_blenders;
    map_Texture m_textures;
    map_Matrix m_matrices;
    map_Constant m_constants;
    map_RT m_rtargets;
    map_RTC m_rtargets_c;
    map_VS m_vs;
    map_PS m_ps;

    zk_vector<SState*> v_states;
    zk_vector<SDeclaration*> v_declarations;
    zk_vector<SGeometry*> v_geoms;
    zk_vector<R_constant_table*> v_constant_tables;
    zk_vector<STextureList*> lst_textures;
    zk_vector<SMatrixList*> lst_matrices;
    zk_vector<SConstantList*> lst_constants;
    zk_vector<SPass*> v_passes;
    zk_vector<ShaderElement*> v_elements;
    zk_vector<Shader*> v_shaders;

    zk_vector<ref_texture> m_necessary;

public:
    CTextureDescrMngr m_textures_description;
    zk_vector<std::pair<shared_str, R_constant_setup*>> v_constant_setup;
    lua_State* LSVM = nullptr;
    BOOL bDeferredLoad = TRUE;

private:
    // Hash indices beside the lists that grow with the number of shaders: each listed
    // object under a hash of exactly what its equality test compares, so a search compares
    // only the entries of equal hash. A list never holds two equal objects (a new one is
    // listed only when none is equal), so the equal entry found is the first of the list.
    template <class T> class ListIndex
    {
    public:
        // The indexed object of hash h for which same(object) holds, or null.
        template <class P> T* find(u64 h, P same) const
        {
            auto range = m_map.equal_range(h);
            for (auto it = range.first; it != range.second; ++it)
                if (same(it->second)) return it->second;
            return nullptr;
        }
        void add(u64 h, T* p) { m_map.insert(std::make_pair(h, p)); }
        // Takes p out (looked for under h first, then everywhere).
        void remove(u64 h, const T* p)
        {
            auto range = m_map.equal_range(h);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == p) {
                    m_map.erase(it);
                    return;
                }
            for (auto it = m_map.begin(); it != m_map.end(); ++it)
                if (it->second == p) {
                    m_map.erase(it);
                    return;
                }
        }

    private:
        std::unordered_multimap<u64, T*, std::hash<u64>, std::equal_to<u64>, zk_allocator<std::pair<const u64, T*>>>
            m_map;
    };
    ListIndex<Shader> m_shader_index;
    ListIndex<ShaderElement> m_element_index;
    ListIndex<SPass> m_pass_index;
    ListIndex<STextureList> m_texture_list_index;

public:
    CResourceManager() = default;
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;
    // Drops the necessary textures, dumps what is still alive, forgets the rest.
    ~CResourceManager();

    // ---- the shader library and the blenders ----

    // Opens and loads the library file ("F" when it cannot be opened; "shENGINE" is fatal).
    void OnDeviceCreate(LPCSTR file_name);
    // Loads the library from the open stream (nothing while the device is not ready).
    void OnDeviceCreate(IReader* F);
    // Drops the library (nothing while the device is still ready); the argument is not used.
    void OnDeviceDestroy(BOOL keep);
    // Releases state blocks, render targets and the backend's buffers before a device reset.
    void reset_begin();
    // Re-creates them after the reset.
    void reset_end();

    // The blender of that name; fatal when none (null under "-r1alt").
    IBlender* _GetBlender(LPCSTR Name);
    // The blender of that name, or null; never fails.
    IBlender* _FindBlender(LPCSTR Name);
    // The blender map.
    map_Blender& _GetBlenders() { return m_blenders; }
    // Inserts the blender under the name, or replaces the one of the same class there.
    void ED_UpdateBlender(LPCSTR Name, IBlender* data);
    // Assigns the contents to the matrix of that name.
    void ED_UpdateMatrix(LPCSTR Name, CMatrix* data);
    // Assigns the contents to the colour constant of that name.
    void ED_UpdateConstant(LPCSTR Name, CConstant* data);

    // ---- shaders ----

    // The shader of that name with those lists, through the script or the library's blender.
    Shader* Create(LPCSTR s_shader = nullptr, LPCSTR s_textures = nullptr, LPCSTR s_constants = nullptr,
                   LPCSTR s_matrices = nullptr);
    // The shader that the blender compiles with those lists.
    Shader* Create(IBlender* B, LPCSTR s_shader = nullptr, LPCSTR s_textures = nullptr, LPCSTR s_constants = nullptr,
                   LPCSTR s_matrices = nullptr);
    // The library's blender of that name compiled with those lists.
    Shader* _cpp_Create(LPCSTR s_shader, LPCSTR s_textures = nullptr, LPCSTR s_constants = nullptr,
                        LPCSTR s_matrices = nullptr);
    // Compiles six elements with B and returns the first equal listed shader, or a new one.
    Shader* _cpp_Create(IBlender* B, LPCSTR s_shader = nullptr, LPCSTR s_textures = nullptr,
                        LPCSTR s_constants = nullptr, LPCSTR s_matrices = nullptr);
    // Unregisters a shader.
    void Delete(const Shader* S);
    // Splits a comma list into lower-cased names without image extensions.
    void _ParseList(zk_vector<shared_str>& dest, LPCSTR names);

    // ---- the parts of shaders ----

    // The listed element equal to S, or a registered copy; null when S has no pass.
    ShaderElement* _CreateElement(ShaderElement& S);
    void _DeleteElement(const ShaderElement* S);
    // The listed pass with those six objects, or a new one.
    SPass* _CreatePass(ref_state& _statecode, ref_ps& _ps, ref_vs& _vs, ref_ctable& _ctable, ref_texture_list& _T,
                       ref_matrix_list& _M, ref_constant_list& _C);
    void _DeletePass(const SPass* P);
    // The listed state block of equal states, or a new one recorded from them.
    SState* _CreateState(SimulatorStates& Code);
    void _DeleteState(const SState* SB);
    // The listed declaration of equal elements, or a new one.
    SDeclaration* _CreateDecl(D3DVERTEXELEMENT9* dcl);
    void _DeleteDecl(const SDeclaration* dcl);
    // The vertex shader of that name (with the skinning suffix), compiled on first request; never null.
    SVS* _CreateVS(LPCSTR Name);
    void _DeleteVS(const SVS* VS);
    // The pixel shader of that name, compiled on first request; never null.
    SPS* _CreatePS(LPCSTR Name);
    void _DeletePS(const SPS* PS);
    // The listed table equal to C, or a registered copy; null when C is empty.
    R_constant_table* _CreateConstantTable(R_constant_table& C);
    void _DeleteConstantTable(const R_constant_table* C);
    // The 2D render target of that name (surfaces made at once when the device is ready).
    CRT* _CreateRT(LPCSTR Name, u32 w, u32 h, D3DFORMAT f);
    void _DeleteRT(const CRT* RT);
    // The cube render target of that name.
    CRTC* _CreateRTC(LPCSTR Name, u32 size, D3DFORMAT f);
    void _DeleteRTC(const CRTC* RT);
    // The geometry of those elements over those buffers.
    SGeometry* CreateGeom(D3DVERTEXELEMENT9* decl, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib);
    // The same for an FVF code.
    SGeometry* CreateGeom(u32 FVF, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib);
    void DeleteGeom(const SGeometry* VS);
    // The texture of that name (extension cut); null for "null".
    CTexture* _CreateTexture(LPCSTR Name);
    void _DeleteTexture(const CTexture* T);
    // The matrix of that name; null for "$null".
    CMatrix* _CreateMatrix(LPCSTR Name);
    void _DeleteMatrix(const CMatrix* M);
    // The colour constant of that name; null for "$null".
    CConstant* _CreateConstant(LPCSTR Name);
    void _DeleteConstant(const CConstant* C);
    // The listed texture list equal to L after sorting L by stage, or a copy.
    STextureList* _CreateTextureList(STextureList& L);
    void _DeleteTextureList(const STextureList* L);
    // The listed matrix list equal to L, or a copy; null when L holds no matrix.
    SMatrixList* _CreateMatrixList(SMatrixList& L);
    void _DeleteMatrixList(const SMatrixList* L);
    // The listed constant list equal to L, or a copy; null when L holds no constant.
    SConstantList* _CreateConstantList(SConstantList& L);
    void _DeleteConstantList(const SConstantList* L);

    // ---- textures and the rest ----

    // Binds the name to the binder in every pass compiled from now on.
    void RegisterConstantSetup(LPCSTR name, R_constant_setup* s);
    // While set, new textures are not loaded when made.
    void DeferredLoad(BOOL E) { bDeferredLoad = E; }
    // Loads every texture, when the device is ready.
    void DeferredUpload();
    // Evicts the device's managed resources.
    void Evict();
    // Bytes and counts of base and light-map textures.
    void _GetMemoryUsage(u32& m_base, u32& c_base, u32& m_lmaps, u32& c_lmaps);
    // Logs every texture, smallest first.
    void _DumpMemoryUsage();
    // Logs the number of every kind of resource (and the names, unless brief).
    void Dump(bool brief);
    // Keeps a handle on every texture that is not part of a level.
    void StoreNecessaryTextures();
    // Releases those handles.
    void DestroyNecessaryTextures();
    // Does nothing.
    void DBG_VerifyGeoms() {}

    // ---- shader scripts ----

    // Starts the script machine and loads every shader script.
    void LS_Load();
    // Stops the script machine.
    void LS_Unload();
    // True when a script defines a shader of that name.
    BOOL _lua_HasShader(LPCSTR s_shader);
    // The shader that the script of that name compiles with those textures.
    Shader* _lua_Create(LPCSTR s_shader, LPCSTR s_textures);
};
