// Shader-script namespaces over arbitrary names: the input is a list of
// dotted names, one a line. Each is created (or refused), looked up and
// searched for a function; a line starting with '=' first stores a number
// under that global name, so non-table components come up. A non-table in the
// way of a lookup is the fatal error, an exception in the debug layer's test
// mode. The Lua stack must be back where it was after every name.
#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "render/ai_script_lua_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    if (runs++ == 0) Debug.set_test_mode(true);
    if (runs % 1024 == 0) CloseLog();
    lua_State* L = lua_newstate(LuaPrivateAlloc, nullptr);
    if (!L) return 0;
    luaL_requiref(L, "_G", luaopen_base, 1);
    lua_pop(L, 1);

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && name[0] == '=') {
            lua_pushnumber(L, 1);
            lua_setglobal(L, name.c_str() + 1);
            continue;
        }
        if (CreateNamespaceTable(L, name.c_str())) lua_pop(L, 1);
        if (lua_gettop(L) != 0) __builtin_trap();
        try {
            if (Script::bfGetNamespaceTable(L, name.c_str())) IsFunctionInTable(L, "normal");
        } catch (const zkDebugFailure&) {
        }
        if (lua_gettop(L) != 0) __builtin_trap();
    }
    lua_close(L);
    if (engine_lua_memory_usage() != 0) __builtin_trap();
    return 0;
}
