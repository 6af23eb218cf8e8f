// The resource manager: shaders compiled from blenders and de-duplicated, the
// blender map, elements, texture bookkeeping and the resource dump.
#include "render/ResourceManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkCoreMain.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include "render/ResourceHash.h"
#include "render/SH_RT.h"
#include "render/SH_Texture.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"

namespace {
// Finds the switch anywhere in the command line, and searches again on each call. When set, Create
// bypasses the shader scripts, a missing blender gives null instead of a fatal error, and blenders
// compile with alternate set to 1.
bool R1Alt()
{
    return std::strstr(Core.Params, "-r1alt") != nullptr;
}

// The flag is set here only when an object enters its list. The temporary Shader and ShaderElement
// built during compilation do not get it, so Delete and _DeleteElement return for them before
// searching a list.
bool Registered(const zk_resource_flagged* r)
{
    return (r->dwFlags & RESOURCE_FLAG_REGISTERED) != 0;
}

// Compares addresses, not contents, and keeps the order of the remaining entries. Only the list
// slot goes; the object itself is not freed.
template <class T> bool EraseFromList(zk_vector<T*>& list, const T* p)
{
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Expects the dot as part of ext and ignores case. Other endings stay in the name, so "a.jpg" is
// kept whole.
bool HasImageExtension(const char* ext)
{
    return 0 == strcasecmp(ext, ".tga") || 0 == strcasecmp(ext, ".dds") || 0 == strcasecmp(ext, ".bmp") ||
           0 == strcasecmp(ext, ".ogm");
}
} // namespace

CResourceManager::~CResourceManager()
{
    // Done before the dump, so textures that only these handles kept alive are not reported as
    // still in use.
    DestroyNecessaryTextures();
    // A script machine still open (no device destruction came) goes with its manager.
    LS_Unload();
    Dump(false);
    v_constant_setup.clear();
    m_textures_description.Clear();
    // The objects still listed belong to their handles; only the storage goes.
}

// ---- blenders ----

IBlender* CResourceManager::_GetBlender(LPCSTR Name)
{
    R_ASSERT(Name && Name[0]);
    if (!Name || !Name[0]) return nullptr;
    auto I = m_blenders.find(Name);
    if (I != m_blenders.end()) return I->second;
    // Under "-r1alt" the null travels on to _cpp_Create, which logs the name and returns no
    // shader.
    if (!R1Alt()) FATAL("Shader '%s' not found in library.", Name);
    return nullptr;
}

IBlender* CResourceManager::_FindBlender(LPCSTR Name)
{
    if (!Name || !Name[0]) return nullptr;
    auto I = m_blenders.find(Name);
    return I == m_blenders.end() ? nullptr : I->second;
}

// The map takes over data, which must not be the blender already listed under Name, because that
// one is destroyed before the pointer is replaced.
void CResourceManager::ED_UpdateBlender(LPCSTR Name, IBlender* data)
{
    auto I = m_blenders.find(Name);
    if (I != m_blenders.end()) {
        R_ASSERT(data->getDescription().CLS == I->second->getDescription().CLS);
        DestroyAndFree(I->second);
        I->second = data;
    } else {
        // The map stores bare character pointers, so a new entry needs its own copy of the name. A
        // replacement keeps the existing key.
        m_blenders.insert(std::make_pair(zk_strdup(Name), data));
    }
}

// ---- shaders ----

Shader* CResourceManager::Create(LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants, LPCSTR s_matrices)
{
    // The switch is tested first, so scripts are not asked at all under "-r1alt". Without a name
    // the blender called "null" is used.
    if (R1Alt() || !_lua_HasShader(s_shader))
        return _cpp_Create(_GetBlender(s_shader ? s_shader : "null"), s_shader, s_textures, s_constants, s_matrices);
    // The script path receives only the textures; the constant and matrix lists are not passed on.
    return _lua_Create(s_shader, s_textures);
}

Shader* CResourceManager::Create(IBlender* B, LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants, LPCSTR s_matrices)
{
    return _cpp_Create(B, s_shader, s_textures, s_constants, s_matrices);
}

Shader* CResourceManager::_cpp_Create(LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants, LPCSTR s_matrices)
{
    // Goes straight to the library blender, even when a script defines the same name.
    return _cpp_Create(_GetBlender(s_shader ? s_shader : "null"), s_shader, s_textures, s_constants, s_matrices);
}

Shader* CResourceManager::_cpp_Create(IBlender* B, LPCSTR s_shader, LPCSTR s_textures, LPCSTR s_constants,
                                      LPCSTR s_matrices)
{
    CBlender_Compile C;
    Shader S;
    C.blender = B;
    if (R1Alt()) {
        if (!B) {
            Msg("R1ALT: Can't find shader '%s'", s_shader ? s_shader : "");
            return nullptr;
        }
        C.alternate = 1;
    } else
        C.alternate = 0;
    // A caller's null blender would be compiled through a null pointer.
    if (!B) {
        Msg("! Shader '%s' has no blender", s_shader ? s_shader : "");
        return nullptr;
    }

    _ParseList(C.texture_names, s_textures);
    _ParseList(C.constant_names, s_constants);
    _ParseList(C.matrix_names, s_matrices);

    // Whether the base texture has a detail texture decides the detail request of elements 0 and 1.
    BOOL has_detail = FALSE;
    // The list is empty only for an empty string, since a null s_textures is parsed as the single
    // name "$null".
    if (!C.texture_names.empty()) {
        LPCSTR detail_name = nullptr;
        R_constant_setup* detail_setup = nullptr;
        has_detail = m_textures_description.FindDetailTexture(C.texture_names[0], detail_name, detail_setup);
    }

    for (u32 i = 0; i < 6; ++i) {
        C.element_index = i;
        // With a detail texture, elements 0 to 5 get yes, yes, no, no, yes, no; without one, only
        // element 4 gets yes.
        C.detail = (i == 0 || i == 1) ? has_detail : (i == 4 ? TRUE : FALSE);
        ShaderElement E;
        C._cpp_Compile(&E);
        // Equal elements come back as the same listed object, and S holds a handle on each while
        // the shader is looked up.
        S.E[i] = _CreateElement(E);
    }

    const u64 h = resource_hash::Shader5(S);
    // The hash only narrows the search and equal decides. On a match the temporary S is dropped
    // and nothing is listed.
    if (Shader* found = m_shader_index.find(h, [&](Shader* listed) { return S.equal(listed); })) return found;

    Shader* N = NewObject<Shader>(S);
    // Flag, list and index change together: Delete relies on the flag to know that the other two
    // hold the shader.
    N->dwFlags |= RESOURCE_FLAG_REGISTERED;
    v_shaders.push_back(N);
    m_shader_index.add(h, N);
    return N;
}

void CResourceManager::Delete(const Shader* S)
{
    if (!Registered(S)) return;
    if (!EraseFromList(v_shaders, S)) {
        Msg("! ERROR: Failed to find complete shader");
        return;
    }
    // The elements are still held here, and listed elements never change, so the hash is
    // the one the shader was indexed under.
    m_shader_index.remove(resource_hash::Shader5(*S), S);
}

// Empty items between commas are kept because position is the slot: "Wall.TGA,,b" gives "wall", ""
// and "b". A trailing comma adds nothing, and an empty string gives no items.
void CResourceManager::_ParseList(zk_vector<shared_str>& dest, LPCSTR names)
{
    if (!names) names = "$null";
    dest.clear();

    const char* p = names;
    while (*p) {
        const char* end = std::strchr(p, ',');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        char item[kMaxListItem + 1];
        if (len > kMaxListItem) {
            // Kept as an empty item, so that the later items keep their slots.
            Msg("! List item too long: '%.*s...'", 64, p);
            item[0] = 0;
        } else {
            for (size_t i = 0; i < len; ++i)
                item[i] = char(std::tolower(static_cast<unsigned char>(p[i])));
            item[len] = 0;
            // Only the last extension is cut, so "a.b.dds" becomes "a.b".
            if (char* ext = std::strrchr(item, '.'))
                if (HasImageExtension(ext)) *ext = 0;
        }
        dest.push_back(shared_str(item));
        if (!end) break;
        p = end + 1;
    }
}

// ---- elements ----

ShaderElement* CResourceManager::_CreateElement(ShaderElement& S)
{
    // An element without passes is represented by null, which leaves that slot of the shader
    // empty.
    if (S.passes.empty()) return nullptr;
    const u64 h = resource_hash::Element(S);
    if (ShaderElement* E = m_element_index.find(h, [&](ShaderElement* listed) { return S.equal(*listed); })) return E;

    ShaderElement* N = NewObject<ShaderElement>(S);
    N->dwFlags |= RESOURCE_FLAG_REGISTERED;
    v_elements.push_back(N);
    m_element_index.add(h, N);
    return N;
}

// The passes must still be held at this point, because the hash is computed again from their
// addresses.
void CResourceManager::_DeleteElement(const ShaderElement* S)
{
    if (!Registered(S)) return;
    if (!EraseFromList(v_elements, S)) {
        Msg("! ERROR: Failed to find compiled 'shader-element'");
        return;
    }
    m_element_index.remove(resource_hash::Element(*S), S);
}

// ---- the rest ----

void CResourceManager::RegisterConstantSetup(LPCSTR name, R_constant_setup* s)
{
    // The binder pointer is stored as given and is not freed here. Registering a name twice adds a
    // second entry.
    v_constant_setup.push_back(std::make_pair(shared_str(name), s));
}

void CResourceManager::DeferredUpload()
{
    if (!Device.m_isReady) return;
    for (auto& t : m_textures)
        t.second->Load();
}

void CResourceManager::Evict()
{
    // Eviction drops only the video memory copies; Direct3D restores managed resources from system
    // memory when they are next used.
    if (HW.pDevice) HW.pDevice->EvictManagedResources();
}

void CResourceManager::_GetMemoryUsage(u32& m_base, u32& c_base, u32& m_lmaps, u32& c_lmaps)
{
    m_base = c_base = m_lmaps = c_lmaps = 0;
    for (auto& t : m_textures) {
        const u32 m = t.second->flags.MemoryUsage;
        // The test is case-sensitive and matches anywhere in the name: "lmap#1" counts as a light
        // map, and everything else as base.
        if (std::strstr(t.first, "lmap")) {
            c_lmaps++;
            m_lmaps += m;
        } else {
            c_base++;
            m_base += m;
        }
    }
}

void CResourceManager::_DumpMemoryUsage()
{
    zk_vector<CTexture*> sorted;
    sorted.reserve(m_textures.size());
    for (auto& t : m_textures)
        sorted.push_back(t.second);
    // Sorts a copy of the pointers, leaving the map alone. Textures of equal size stay in name
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CTexture* a, const CTexture* b) { return a->flags.MemoryUsage < b->flags.MemoryUsage; });
    // Sizes are printed in kilobytes, so 1536 bytes shows as 1.5, followed by the reference count
    // and the name.
    for (CTexture* T : sorted)
        Msg("* %4.1f : [%4d] %s", double(T->flags.MemoryUsage) / 1024.0, int(T->dwReference), *T->cName);
}

namespace {
// Each line shows the reference count before the name, which helps to find handles that were not
// released.
template <class M> void DumpMap(LPCSTR title, M& map, bool brief)
{
    Msg("%s%d", title, int(map.size()));
    if (brief) return;
    for (auto& e : map)
        Msg("*        : %3d: %s", int(e.second->dwReference), e.first);
}
} // namespace

// Only the five maps can print names. The list kinds give just their count, and lst_matrices
// counts matrix lists, not single matrices.
void CResourceManager::Dump(bool brief)
{
    DumpMap("* RM_Dump: textures  : ", m_textures, brief);
    DumpMap("* RM_Dump: rtargets  : ", m_rtargets, brief);
    DumpMap("* RM_Dump: rtargetsc : ", m_rtargets_c, brief);
    DumpMap("* RM_Dump: vs        : ", m_vs, brief);
    DumpMap("* RM_Dump: ps        : ", m_ps, brief);
    Msg("* RM_Dump: dcl       : %d", int(v_declarations.size()));
    Msg("* RM_Dump: states    : %d", int(v_states.size()));
    Msg("* RM_Dump: tex_list  : %d", int(lst_textures.size()));
    Msg("* RM_Dump: matrices  : %d", int(lst_matrices.size()));
    Msg("* RM_Dump: lst_constants: %d", int(lst_constants.size()));
    Msg("* RM_Dump: v_passes  : %d", int(v_passes.size()));
    Msg("* RM_Dump: v_elements: %d", int(v_elements.size()));
    Msg("* RM_Dump: v_shaders : %d", int(v_shaders.size()));
}

void CResourceManager::StoreNecessaryTextures()
{
    // A filled set is not extended; textures made later are picked up only after
    // DestroyNecessaryTextures has emptied it.
    if (!m_necessary.empty()) return;
    for (auto& t : m_textures) {
        LPCSTR name = t.first;
        // The name needs a folder part and must not contain \levels\: "act\face" is kept, while
        // plain "face" is not.
        if (std::strchr(name, '\\') && !std::strstr(name, "\\levels\\")) m_necessary.push_back(ref_texture(t.second));
    }
}

void CResourceManager::DestroyNecessaryTextures()
{
    // A texture whose last handle was here dies now and leaves m_textures.
    m_necessary.clear();
}
