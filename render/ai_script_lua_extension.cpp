// Namespaces, log printer and private heap of the shader-script machine.
#include "render/ai_script_lua_extension.h"

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

namespace {

// The heap's count; only the primary thread runs scripts, the count is atomic so any thread may read it.
std::atomic<size_t> g_lua_heap_bytes{0};

LPCSTR LuaPrefix(int kind)
{
    switch (kind) {
    case eLuaMessageTypeHookTailReturn:
        return "[LUA][HOOK_TAIL_RETURN] ";
    case eLuaMessageTypeInfo:
        return "* [LUA] ";
    case eLuaMessageTypeError:
        return "! [LUA] ";
    case eLuaMessageTypeMessage:
        return "[LUA] ";
    case eLuaMessageTypeHookCall:
        return "[LUA][HOOK_CALL] ";
    case eLuaMessageTypeHookReturn:
        return "[LUA][HOOK_RETURN] ";
    case eLuaMessageTypeHookLine:
        return "[LUA][HOOK_LINE] ";
    case eLuaMessageTypeHookCount:
        return "[LUA][HOOK_COUNT] ";
    default:
        return "";
    }
}

void PushGlobals(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
}

// The components of a dotted name; an empty component (empty name, leading, trailing or doubled dot) makes it bad.
bool SplitNamespace(LPCSTR name, std::vector<std::string>& parts)
{
    parts.clear();
    if (!name) return false;
    const char* p = name;
    for (;;) {
        const char* dot = std::strchr(p, '.');
        const size_t len = dot ? size_t(dot - p) : std::strlen(p);
        if (!len) return false;
        parts.emplace_back(p, len);
        if (!dot) return true;
        p = dot + 1;
    }
}

} // namespace

void LuaLog(int kind, LPCSTR text)
{
    // Built as a string of any length; the text is never read as a format.
    std::string line = LuaPrefix(kind);
    line += text ? text : "";
    Msg("%s", line.c_str());
}

// Every block starts 8 bytes past a 16-byte boundary. Lua 5.2 places a userdata's bytes 40 bytes into its
// block, and luabind keeps its instance records (16-byte aligned types) there: this offset puts them on a
// 16-byte boundary. Other Lua objects need only 8.
constexpr size_t kBlockOffset = 8;

void* LuaPrivateAlloc(void*, void* ptr, size_t osize, size_t nsize)
{
    // Without a block, osize tells the kind of object, not a size.
    const size_t old_size = ptr ? osize : 0;
    char* raw = ptr ? static_cast<char*>(ptr) - kBlockOffset : nullptr;
    if (nsize == 0) {
        std::free(raw);
        g_lua_heap_bytes -= old_size;
        return nullptr;
    }
    if (nsize > SIZE_MAX - kBlockOffset) return nullptr;
    char* block = static_cast<char*>(std::realloc(raw, nsize + kBlockOffset));
    if (!block) return nullptr; // Lua keeps the old block and raises its memory error
    g_lua_heap_bytes += nsize;
    g_lua_heap_bytes -= old_size;
    return block + kBlockOffset;
}

size_t engine_lua_memory_usage()
{
    return g_lua_heap_bytes.load();
}

bool Script::bfGetNamespaceTable(lua_State* L, LPCSTR name)
{
    if (!name || !name[0]) return false;
    const int top = lua_gettop(L);
    PushGlobals(L);
    const char* p = name;
    for (;;) {
        const char* dot = std::strchr(p, '.');
        const size_t len = dot ? size_t(dot - p) : std::strlen(p);
        lua_pushlstring(L, p, len);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_settop(L, top);
            return false;
        }
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            FATAL(" Error : the namespace name is already being used by the non-table object!\n");
        }
        lua_remove(L, -2);
        if (!dot) return true;
        p = dot + 1;
    }
}

bool CreateNamespaceTable(lua_State* L, LPCSTR name)
{
    std::vector<std::string> parts;
    if (!SplitNamespace(name, parts)) {
        const std::string text = std::string("the namespace name ") + (name ? name : "") + " is incorrect!";
        LuaLog(eLuaMessageTypeError, text.c_str());
        return false;
    }
    const int top = lua_gettop(L);
    PushGlobals(L);
    for (const std::string& part : parts) {
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlstring(L, part.data(), part.size());
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        } else if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            const std::string text =
                std::string("the namespace name ") + name + " is already being used by the non-table object!";
            LuaLog(eLuaMessageTypeError, text.c_str());
            return false;
        }
        lua_remove(L, -2);
    }
    return true;
}

bool IsFunctionInTable(lua_State* L, LPCSTR name)
{
    bool found = false;
    if (lua_istable(L, -1) && name) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        found = lua_isfunction(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

void CopyGlobalsTable(lua_State* L)
{
    lua_newtable(L);
    PushGlobals(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -5);
    }
}

void MoveGlobalsToNamespace(lua_State* L)
{
    // Stack: namespace (-3), copy (-2), globals (-1). A script loaded into the global table itself keeps its globals.
    if (!lua_rawequal(L, -3, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // key -2, value -1
            lua_pushvalue(L, -2);
            lua_rawget(L, -5);
            const bool existed = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (existed) {
                lua_pop(L, 1);
                continue;
            }
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -6); // namespace[key] = value
            // Clearing a field that exists is allowed while traversing.
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, -4);
        }
    }
    lua_pop(L, 3);
}

bool bfDoFile(LPCSTR file, lua_State* L, LPCSTR namesp)
{
    IReader* l_tpFileReader = FS.r_open(file);
    R_ASSERT(l_tpFileReader);
    if (!l_tpFileReader) return false;

    std::string chunk;
    if (namesp) {
        // A dynamic string: a namespace of any length fits its line.
        chunk = "local this = ";
        chunk += namesp;
        chunk += "\n";
    }
    chunk.append(static_cast<const char*>(l_tpFileReader->data()), l_tpFileReader->length());
    FS.r_close(l_tpFileReader);

    const std::string chunk_name = std::string("@") + file;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk_name.c_str())) {
        const std::string text = std::string("script file ") + file +
                                 " does not compile: " + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
        lua_pop(L, 1);
        LuaLog(eLuaMessageTypeError, text.c_str());
        return false;
    }
    if (lua_pcall(L, 0, 0, 0)) {
        // An error while the script runs at load time: its text is logged and the next file follows.
        Log(lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool LoadScriptIntoNamespace(lua_State* L, LPCSTR file, LPCSTR namesp)
{
    const int top = lua_gettop(L);
    if (!CreateNamespaceTable(L, namesp)) return false;
    CopyGlobalsTable(L);
    if (!bfDoFile(file, L, namesp)) {
        lua_settop(L, top);
        return false;
    }
    MoveGlobalsToNamespace(L);
    return true;
}
