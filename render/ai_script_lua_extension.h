// Namespaces of the shader-script machine, the script log printer and the
// machine's private heap.
//
// Every shader script file runs in a namespace: a Lua table reached from the
// global table by a dotted path ("a.b" is the field b of the global table's
// a; "_G" is the global table itself). Loading a file makes its namespace,
// copies the global table, runs the file with "local this = <namespace>"
// prepended, and moves every global the file created into the namespace, so
// scripts share the libraries but not each other's functions. Everything here
// works on the stack of one state, on the primary thread only.
#pragma once
#include <cstddef>

#include "platform/core/zkTypes.h"

struct lua_State;

// Kinds of the script log printer; each prints its prefix before the text.
enum ELuaMessageType : int {
    eLuaMessageTypeHookTailReturn = -1, // "[LUA][HOOK_TAIL_RETURN] "
    eLuaMessageTypeInfo = 0,            // "* [LUA] "
    eLuaMessageTypeError = 1,           // "! [LUA] "
    eLuaMessageTypeMessage = 2,         // "[LUA] "
    eLuaMessageTypeHookCall = 3,        // "[LUA][HOOK_CALL] "
    eLuaMessageTypeHookReturn = 4,      // "[LUA][HOOK_RETURN] "
    eLuaMessageTypeHookLine = 5,        // "[LUA][HOOK_LINE] "
    eLuaMessageTypeHookCount = 6,       // "[LUA][HOOK_COUNT] "
};

// Writes one line: the kind's prefix (none for an unknown kind) and the text as it stands, never as a format.
void LuaLog(int kind, LPCSTR text);

// Allocation function of the machine's private heap (size 0 frees; no block allocates; else reallocates).
void* LuaPrivateAlloc(void* ud, void* ptr, size_t osize, size_t nsize);
// Bytes currently allocated on the machine's private heap.
extern "C" __attribute__((visibility("default"))) size_t engine_lua_memory_usage();

namespace Script {
// Walks the dotted name without creating; true with the table on the stack, false (nothing pushed) when empty or
// missing; fatal on a non-table.
bool bfGetNamespaceTable(lua_State* L, LPCSTR name);
} // namespace Script

// Walks the dotted name, creating missing tables; true with the table on the stack, false (kind-1 line, nothing pushed)
// on a bad name.
bool CreateNamespaceTable(lua_State* L, LPCSTR name);
// True when the table on top has a function under exactly that key; pops the table either way.
bool IsFunctionInTable(lua_State* L, LPCSTR name);
// Pushes a copy of the global table, then the global table itself.
void CopyGlobalsTable(lua_State* L);
// Moves the globals the copy lacks into the namespace table; pops the namespace, the copy and the globals.
void MoveGlobalsToNamespace(lua_State* L);
// Loads the file (with the "local this" line when a namespace is given) and runs it; false, after a kind-1 line naming
// the file, when it does not compile.
bool bfDoFile(LPCSTR file, lua_State* L, LPCSTR namesp);
// Runs the file into the namespace; false when the namespace is bad or the file does not compile.
bool LoadScriptIntoNamespace(lua_State* L, LPCSTR file, LPCSTR namesp);

// The end of every script error: fatal "LUA error: %s" with the text on top of the stack (popped first).
void LuaError(lua_State* L);
