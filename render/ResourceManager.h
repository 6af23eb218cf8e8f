// The resource manager: the single owner of every shared render resource.
//
// Placeholder until the resource manager is built: only the operations that
// the render device and the console call, each doing the least its contract
// allows (no library is loaded, no shader is made).
#pragma once
#include "platform/core/zkTypes.h"

class Shader;

class CResourceManager
{
public:
    CResourceManager() = default;
    ~CResourceManager();

    // Loads the shader library from the named file.
    void OnDeviceCreate(LPCSTR shaderLibrary);
    // Drops the shader library; the argument is not used.
    void OnDeviceDestroy(BOOL keep);
    // Releases what a device reset invalidates.
    void reset_begin();
    // Re-creates it after the reset.
    void reset_end();
    // Releases the textures kept alive for the loading phase.
    void DestroyNecessaryTextures();
    // Uploads the textures whose loading was deferred (a game start's prefetch ends with it).
    void DeferredUpload();
    // The shader of that name with those textures, constants and matrices; null when none can be made.
    Shader* Create(LPCSTR shader, LPCSTR textures = nullptr, LPCSTR constants = nullptr, LPCSTR matrices = nullptr);
    // Logs every resource alive (with the names when asked).
    void Dump(bool brief);
};
