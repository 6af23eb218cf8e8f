// The resource manager. Placeholder: only the operations its callers use, with no effect.
#include "render/ResourceManager.h"

CResourceManager::~CResourceManager() {}
void CResourceManager::OnDeviceCreate(LPCSTR) {}
void CResourceManager::OnDeviceDestroy(BOOL) {}
void CResourceManager::reset_begin() {}
void CResourceManager::reset_end() {}
void CResourceManager::DestroyNecessaryTextures() {}
void CResourceManager::DeferredUpload() {}
Shader* CResourceManager::Create(LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return nullptr;
}
void CResourceManager::Dump(bool) {}
