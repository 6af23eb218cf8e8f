// Shader scripts: the resource manager's Lua side.
//
// One Lua machine per device creation holds every ".s" file of the renderer's
// shader folder, each in the namespace named after its file. A shader whose
// namespace defines "normal" or "l_special" is built by calling the element
// functions with a compiler object ("_compiler") whose methods drive the
// blender compiler's programmable interface; "sampler" hands back a
// "_sampler" for the sampler register it found. Errors the binding library
// throws out of a script call are caught here and end in LuaError.
#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <luabind/return_reference_to_policy.hpp>

#include <algorithm>
#include <string>

#include "kernel/Device.h"
#include "modules/render_common/RenderModule.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "render/ResourceHash.h"
#include "render/ResourceManager.h"
#include "render/ai_script_lua_extension.h"
#include "render/blenders/Blender_Recorder.h"

// The end of every script error: the text on top of the stack ends the process.
void LuaError(lua_State* L)
{
    const char* top = L ? lua_tostring(L, -1) : nullptr;
    const std::string text = top ? top : "(no error text)";
    if (L && lua_gettop(L) > 0) lua_pop(L, 1);
    FATAL("LUA error: %s", text.c_str());
}

namespace {

u32 BoolState(bool v)
{
    return v ? 0xff : 0;
}

// The text of "log": written with the message kind, never read as a format.
void LuaLogText(const char* text)
{
    LuaLog(eLuaMessageTypeMessage, text);
}

// A "_sampler": the compiler (null when the sampler is invalid) and the sampler register.
class adopt_sampler
{
public:
    adopt_sampler(CBlender_Compile* C, u32 stage) : m_C(C), m_stage(stage) {}
    adopt_sampler(const adopt_sampler&) = default;

    adopt_sampler& _texture(const char* name)
    {
        if (m_C) m_C->i_Texture(m_stage, name);
        return *this;
    }
    adopt_sampler& _projective(bool b)
    {
        if (m_C) m_C->i_Projective(m_stage, b);
        return *this;
    }
    adopt_sampler& _clamp() { return address(D3DTADDRESS_CLAMP); }
    adopt_sampler& _wrap() { return address(D3DTADDRESS_WRAP); }
    adopt_sampler& _mirror() { return address(D3DTADDRESS_MIRROR); }
    adopt_sampler& _f_anisotropic() { return filter(D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC); }
    adopt_sampler& _f_trilinear() { return filter(D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR); }
    adopt_sampler& _f_bilinear() { return filter(D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_LINEAR); }
    adopt_sampler& _f_linear() { return filter(D3DTEXF_LINEAR, D3DTEXF_NONE, D3DTEXF_LINEAR); }
    adopt_sampler& _f_none() { return filter(D3DTEXF_POINT, D3DTEXF_NONE, D3DTEXF_POINT); }
    adopt_sampler& _fmin_none() { return min(D3DTEXF_NONE); }
    adopt_sampler& _fmin_point() { return min(D3DTEXF_POINT); }
    adopt_sampler& _fmin_linear() { return min(D3DTEXF_LINEAR); }
    adopt_sampler& _fmin_aniso() { return min(D3DTEXF_ANISOTROPIC); }
    adopt_sampler& _fmip_none() { return mip(D3DTEXF_NONE); }
    adopt_sampler& _fmip_point() { return mip(D3DTEXF_POINT); }
    adopt_sampler& _fmip_linear() { return mip(D3DTEXF_LINEAR); }
    adopt_sampler& _fmag_none() { return mag(D3DTEXF_NONE); }
    adopt_sampler& _fmag_point() { return mag(D3DTEXF_POINT); }
    adopt_sampler& _fmag_linear() { return mag(D3DTEXF_LINEAR); }

private:
    adopt_sampler& address(u32 a)
    {
        if (m_C) m_C->i_Address(m_stage, a);
        return *this;
    }
    adopt_sampler& filter(u32 fmin, u32 fmip, u32 fmag)
    {
        if (m_C) m_C->i_Filter(m_stage, fmin, fmip, fmag);
        return *this;
    }
    adopt_sampler& min(u32 f)
    {
        if (m_C) m_C->i_Filter_Min(m_stage, f);
        return *this;
    }
    adopt_sampler& mip(u32 f)
    {
        if (m_C) m_C->i_Filter_Mip(m_stage, f);
        return *this;
    }
    adopt_sampler& mag(u32 f)
    {
        if (m_C) m_C->i_Filter_Mag(m_stage, f);
        return *this;
    }

    CBlender_Compile* m_C;
    u32 m_stage;
};

// A "_compiler": the compiler of the element under construction.
class adopt_compiler
{
public:
    explicit adopt_compiler(CBlender_Compile* C) : m_C(C) {}
    adopt_compiler(const adopt_compiler&) = default;

    adopt_compiler& _pass(const char* vs, const char* ps)
    {
        // A pass still open is finished first, so a second "begin" adds a second pass instead of losing the first.
        if (m_C->lua_pass_open) m_C->r_End();
        m_C->r_Pass(vs, ps, true, TRUE, TRUE, FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, FALSE, 0);
        m_C->lua_pass_open = TRUE;
        return *this;
    }
    adopt_compiler& _options(int priority, bool strict)
    {
        m_C->SetParams(priority, strict);
        return *this;
    }
    adopt_compiler& _o_emissive(bool b)
    {
        m_C->element->flags.bEmissive = b ? 1 : 0;
        return *this;
    }
    adopt_compiler& _o_distort(bool b)
    {
        m_C->element->flags.bDistort = b ? 1 : 0;
        return *this;
    }
    adopt_compiler& _o_wmark(bool b)
    {
        m_C->element->flags.bWmark = b ? 1 : 0;
        return *this;
    }
    adopt_compiler& _fog(bool b)
    {
        m_C->R().SetRS(D3DRS_LIGHTING, 0);
        m_C->R().SetRS(D3DRS_FOGENABLE, BoolState(b));
        return *this;
    }
    adopt_compiler& _ZB(bool test, bool write)
    {
        m_C->R().SetRS(D3DRS_ZFUNC, test ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
        m_C->R().SetRS(D3DRS_ZWRITEENABLE, BoolState(write && m_C->Pass() == 0));
        return *this;
    }
    adopt_compiler& _blend(bool enable, int src, int dst)
    {
        m_C->PassSET_ablend_mode(enable, u32(src), u32(dst));
        return *this;
    }
    adopt_compiler& _aref(bool enable, int ref)
    {
        m_C->R().SetRS(D3DRS_ALPHATESTENABLE, BoolState(enable));
        if (enable) m_C->R().SetRS(D3DRS_ALPHAREF, u32(std::clamp(ref, 0, 255)));
        return *this;
    }
    adopt_sampler _sampler(const char* name)
    {
        const u32 s = m_C->r_Sampler(name, static_cast<LPCSTR>(nullptr), false, D3DTADDRESS_WRAP, D3DTEXF_LINEAR,
                                     D3DTEXF_LINEAR, D3DTEXF_LINEAR);
        return adopt_sampler(s == u32(-1) ? nullptr : m_C, s);
    }

private:
    CBlender_Compile* m_C;
};

// Carries the blend-factor constants.
class adopt_blend
{
};

void RegisterScriptInterface(lua_State* L)
{
    using namespace luabind;
    // The extra parentheses keep the comma lists out of C++20's deprecated subscript commas.
    module(L)[(def("log", &LuaLogText),
               class_<adopt_blend>("blend").enum_("blend")[(
                   value("zero", D3DBLEND_ZERO), value("one", D3DBLEND_ONE), value("srccolor", D3DBLEND_SRCCOLOR),
                   value("invsrccolor", D3DBLEND_INVSRCCOLOR), value("srcalpha", D3DBLEND_SRCALPHA),
                   value("invsrcalpha", D3DBLEND_INVSRCALPHA), value("destalpha", D3DBLEND_DESTALPHA),
                   value("invdestalpha", D3DBLEND_INVDESTALPHA), value("destcolor", D3DBLEND_DESTCOLOR),
                   value("invdestcolor", D3DBLEND_INVDESTCOLOR), value("srcalphasat", D3DBLEND_SRCALPHASAT))],
               class_<adopt_compiler>("_compiler")
                   .def(constructor<const adopt_compiler&>())
                   .def("begin", &adopt_compiler::_pass, return_reference_to(_1))
                   .def("sorting", &adopt_compiler::_options, return_reference_to(_1))
                   .def("emissive", &adopt_compiler::_o_emissive, return_reference_to(_1))
                   .def("distort", &adopt_compiler::_o_distort, return_reference_to(_1))
                   .def("wmark", &adopt_compiler::_o_wmark, return_reference_to(_1))
                   .def("fog", &adopt_compiler::_fog, return_reference_to(_1))
                   .def("zb", &adopt_compiler::_ZB, return_reference_to(_1))
                   .def("blend", &adopt_compiler::_blend, return_reference_to(_1))
                   .def("aref", &adopt_compiler::_aref, return_reference_to(_1))
                   .def("sampler", &adopt_compiler::_sampler),
               class_<adopt_sampler>("_sampler")
                   .def(constructor<const adopt_sampler&>())
                   .def("texture", &adopt_sampler::_texture, return_reference_to(_1))
                   .def("project", &adopt_sampler::_projective, return_reference_to(_1))
                   .def("clamp", &adopt_sampler::_clamp, return_reference_to(_1))
                   .def("wrap", &adopt_sampler::_wrap, return_reference_to(_1))
                   .def("mirror", &adopt_sampler::_mirror, return_reference_to(_1))
                   .def("f_anisotropic", &adopt_sampler::_f_anisotropic, return_reference_to(_1))
                   .def("f_trilinear", &adopt_sampler::_f_trilinear, return_reference_to(_1))
                   .def("f_bilinear", &adopt_sampler::_f_bilinear, return_reference_to(_1))
                   .def("f_linear", &adopt_sampler::_f_linear, return_reference_to(_1))
                   .def("f_none", &adopt_sampler::_f_none, return_reference_to(_1))
                   .def("fmin_none", &adopt_sampler::_fmin_none, return_reference_to(_1))
                   .def("fmin_point", &adopt_sampler::_fmin_point, return_reference_to(_1))
                   .def("fmin_linear", &adopt_sampler::_fmin_linear, return_reference_to(_1))
                   .def("fmin_aniso", &adopt_sampler::_fmin_aniso, return_reference_to(_1))
                   .def("fmip_none", &adopt_sampler::_fmip_none, return_reference_to(_1))
                   .def("fmip_point", &adopt_sampler::_fmip_point, return_reference_to(_1))
                   .def("fmip_linear", &adopt_sampler::_fmip_linear, return_reference_to(_1))
                   .def("fmag_none", &adopt_sampler::_fmag_none, return_reference_to(_1))
                   .def("fmag_point", &adopt_sampler::_fmag_point, return_reference_to(_1))
                   .def("fmag_linear", &adopt_sampler::_fmag_linear, return_reference_to(_1)))];
}

// A shader name as a namespace: every backslash becomes an underscore.
std::string ShaderNamespace(LPCSTR s_shader)
{
    std::string ns = s_shader ? s_shader : "";
    std::replace(ns.begin(), ns.end(), '\\', '_');
    return ns;
}

// True when the namespace exists and has a function under that key.
bool NamespaceDefines(lua_State* L, const std::string& ns, LPCSTR function)
{
    return Script::bfGetNamespaceTable(L, ns.c_str()) && IsFunctionInTable(L, function);
}

} // namespace

void CResourceManager::LS_Load()
{
    if (LSVM) LS_Unload();
    LSVM = lua_newstate(LuaPrivateAlloc, nullptr);
    if (!LSVM) {
        Msg("! ERROR : Cannot initialize LUA VM!");
        return;
    }

    // Lua 5.2 has no "jit" library, so it is not opened and luaJIT_setmode has no engine to switch on.
    // io, os and debug stay closed: scripts describe shaders, nothing more.
    const luaL_Reg libraries[] = {{"_G", luaopen_base},
                                  {LUA_TABLIBNAME, luaopen_table},
                                  {LUA_STRLIBNAME, luaopen_string},
                                  {LUA_MATHLIBNAME, luaopen_math}};
    for (const luaL_Reg& lib : libraries) {
        luaL_requiref(LSVM, lib.name, lib.func, 1);
        lua_pop(LSVM, 1);
    }
    try {
        // Debian's luabind is built with exceptions: it has no error callback to install and throws
        // luabind::error instead; every call into Lua catches it and hands the state to LuaError.
        luabind::open(LSVM);
        RegisterScriptInterface(LSVM);
    } catch (const luabind::error& e) {
        LuaError(e.state());
    }

    // Without a shader folder there is nothing to load; the machine stays, holding no namespace.
    if (!FS.path_exist("$game_shaders$")) return;
    LPCSTR shader_path = Render ? Render->shader_path_get() : "";
    FS_FileList* folder = FS.file_list_open("$game_shaders$", shader_path, FS_ListFiles | FS_RootOnly);
    if (!folder) return;
    for (char* listed : *folder) {
        const std::string name = listed;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.compare(dot, std::string::npos, ".s") != 0) continue;
        std::string namesp = name.substr(0, dot);
        if (namesp.empty()) namesp = "_G";

        string_path fn;
        const std::string rel = std::string(shader_path) + name;
        FS.update_path(fn, "$game_shaders$", rel.c_str());
        if (!fn[0]) {
            Msg("! [LUA] script path too long: %s", rel.c_str());
            continue;
        }
        const int top = lua_gettop(LSVM);
        try {
            LoadScriptIntoNamespace(LSVM, fn, namesp.c_str());
        } catch (const luabind::error&) {
            Log(lua_tostring(LSVM, -1) ? lua_tostring(LSVM, -1) : "(no error text)");
            lua_settop(LSVM, top);
        }
    }
    FS.file_list_close(folder);
}

void CResourceManager::LS_Unload()
{
    if (LSVM) lua_close(LSVM);
    LSVM = nullptr;
}

BOOL CResourceManager::_lua_HasShader(LPCSTR s_shader)
{
    if (!LSVM || !s_shader) return FALSE;
    const std::string ns = ShaderNamespace(s_shader);
    return (NamespaceDefines(LSVM, ns, "normal") || NamespaceDefines(LSVM, ns, "l_special")) ? TRUE : FALSE;
}

Shader* CResourceManager::_lua_Create(LPCSTR s_shader, LPCSTR s_textures)
{
    CBlender_Compile C;
    Shader S;
    _ParseList(C.texture_names, s_textures);
    C.detail_name = nullptr;
    C.detail_setup = nullptr;
    const std::string ns = ShaderNamespace(s_shader);

    // The base texture's detail association, when it has one, fills the compiler's detail fields.
    auto detail_lookup = [&]() -> BOOL {
        if (C.texture_names.empty()) return FALSE;
        LPCSTR name = nullptr;
        R_constant_setup* setup = nullptr;
        if (!m_textures_description.FindDetailTexture(C.texture_names[0], name, setup)) return FALSE;
        C.detail_name = (name && name[0]) ? name : nullptr;
        C.detail_setup = setup;
        return TRUE;
    };

    const bool has_normal = NamespaceDefines(LSVM, ns, "normal");
    if (NamespaceDefines(LSVM, ns, "normal_hq")) {
        C.element_index = 0;
        C.detail = detail_lookup();
        // Without "normal" there is nothing else to compile, whatever the detail texture.
        S.E[0] = C._lua_Compile(ns.c_str(), (C.detail || !has_normal) ? "normal_hq" : "normal");
    } else if (has_normal) {
        C.element_index = 0;
        C.detail = detail_lookup();
        S.E[0] = C._lua_Compile(ns.c_str(), "normal");
    }
    if (has_normal) {
        C.element_index = 1;
        C.detail = detail_lookup();
        S.E[1] = C._lua_Compile(ns.c_str(), "normal");
    }
    static const char* const lights[] = {"l_point", "l_spot", "l_special"};
    for (u32 i = 0; i < 3; ++i)
        if (NamespaceDefines(LSVM, ns, lights[i])) {
            C.element_index = 2 + i;
            C.detail = FALSE;
            S.E[2 + i] = C._lua_Compile(ns.c_str(), lights[i]);
        }

    const u64 h = resource_hash::Shader5(S);
    if (Shader* found = m_shader_index.find(h, [&](Shader* listed) { return S.equal(listed); })) return found;
    Shader* N = NewObject<Shader>(S);
    N->dwFlags |= RESOURCE_FLAG_REGISTERED;
    v_shaders.push_back(N);
    m_shader_index.add(h, N);
    return N;
}

ShaderElement* CBlender_Compile::_lua_Compile(LPCSTR namesp, LPCSTR name)
{
    ShaderElement E;
    element = &E;
    recorder.Invalidate();
    lua_pass_open = FALSE;

    lua_State* LSVM = Device.m_resources->LSVM;
    const int top = lua_gettop(LSVM);
    const LPCSTR first = texture_names.empty() ? nullptr : texture_names[0].c_str();
    const std::string base = (first && first[0]) ? first : "null";

    // The element function is found by the same dotted walk that decided the shader is scripted.
    if (!Script::bfGetNamespaceTable(LSVM, namesp)) {
        element = nullptr;
        FATAL("LUA error: %s", (std::string("no namespace ") + namesp).c_str());
    }
    try {
        luabind::object table(luabind::from_stack(LSVM, -1));
        lua_settop(LSVM, top);
        luabind::object second;
        if (texture_names.size() < 2)
            second = luabind::object(LSVM, "null");
        else if (texture_names[1].size())
            second = luabind::object(LSVM, texture_names[1].c_str());
        const luabind::object detail_arg(LSVM, detail_name ? detail_name : "null");
        luabind::object function = luabind::rawget(table, name);
        luabind::call_function<void>(function, adopt_compiler(this), base.c_str(), second, detail_arg);
    } catch (const luabind::error& e) {
        element = nullptr;
        LuaError(e.state());
    } catch (const std::exception& e) {
        element = nullptr;
        lua_settop(LSVM, top);
        FATAL("LUA error: %s", e.what());
    }

    // An element function that began no pass leaves an empty element.
    if (lua_pass_open) r_End();
    lua_pass_open = FALSE;
    element = nullptr;
    return Device.m_resources->_CreateElement(E);
}
