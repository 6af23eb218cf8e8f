// Shader scripts: the resource manager's Lua side.
//
// Placeholder until shader scripting is built: no script machine is started,
// no script defines a shader.
#include "render/ResourceManager.h"
#include "render/blenders/Blender_Recorder.h"

void CResourceManager::LS_Load() {}

void CResourceManager::LS_Unload()
{
    LSVM = nullptr;
}

BOOL CResourceManager::_lua_HasShader(LPCSTR)
{
    return FALSE;
}

Shader* CResourceManager::_lua_Create(LPCSTR, LPCSTR)
{
    // Never reached while no script defines a shader.
    return nullptr;
}

ShaderElement* CBlender_Compile::_lua_Compile(LPCSTR, LPCSTR)
{
    // Never reached while no script defines a shader.
    return nullptr;
}
