// The resource manager: shaders from blenders, and the search-or-create of
// every kind of resource.
#include "render/ResourceManager.h"

#include "render/SH_RT.h"
#include "render/SH_Texture.h"

CResourceManager::~CResourceManager() {}

IBlender* CResourceManager::_GetBlender(LPCSTR)
{
    return nullptr;
}
IBlender* CResourceManager::_FindBlender(LPCSTR)
{
    return nullptr;
}
void CResourceManager::ED_UpdateBlender(LPCSTR, IBlender*) {}
void CResourceManager::ED_UpdateMatrix(LPCSTR, CMatrix*) {}
void CResourceManager::ED_UpdateConstant(LPCSTR, CConstant*) {}
Shader* CResourceManager::Create(LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return nullptr;
}
Shader* CResourceManager::Create(IBlender*, LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return nullptr;
}
Shader* CResourceManager::_cpp_Create(LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return nullptr;
}
Shader* CResourceManager::_cpp_Create(IBlender*, LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return nullptr;
}
void CResourceManager::Delete(const Shader*) {}
void CResourceManager::_ParseList(zk_vector<shared_str>& dest, LPCSTR)
{
    dest.clear();
}
ShaderElement* CResourceManager::_CreateElement(ShaderElement&)
{
    return nullptr;
}
void CResourceManager::_DeleteElement(const ShaderElement*) {}
SPass* CResourceManager::_CreatePass(ref_state&, ref_ps&, ref_vs&, ref_ctable&, ref_texture_list&, ref_matrix_list&,
                                     ref_constant_list&)
{
    return nullptr;
}
void CResourceManager::_DeletePass(const SPass*) {}
SState* CResourceManager::_CreateState(SimulatorStates&)
{
    return nullptr;
}
void CResourceManager::_DeleteState(const SState*) {}
SDeclaration* CResourceManager::_CreateDecl(D3DVERTEXELEMENT9*)
{
    return nullptr;
}
void CResourceManager::_DeleteDecl(const SDeclaration*) {}
R_constant_table* CResourceManager::_CreateConstantTable(R_constant_table&)
{
    return nullptr;
}
void CResourceManager::_DeleteConstantTable(const R_constant_table*) {}
CRT* CResourceManager::_CreateRT(LPCSTR, u32, u32, D3DFORMAT)
{
    return nullptr;
}
void CResourceManager::_DeleteRT(const CRT*) {}
CRTC* CResourceManager::_CreateRTC(LPCSTR, u32, D3DFORMAT)
{
    return nullptr;
}
void CResourceManager::_DeleteRTC(const CRTC*) {}
SGeometry* CResourceManager::CreateGeom(D3DVERTEXELEMENT9*, IDirect3DVertexBuffer9*, IDirect3DIndexBuffer9*)
{
    return nullptr;
}
SGeometry* CResourceManager::CreateGeom(u32, IDirect3DVertexBuffer9*, IDirect3DIndexBuffer9*)
{
    return nullptr;
}
void CResourceManager::DeleteGeom(const SGeometry*) {}
CTexture* CResourceManager::_CreateTexture(LPCSTR)
{
    return nullptr;
}
void CResourceManager::_DeleteTexture(const CTexture*) {}
CMatrix* CResourceManager::_CreateMatrix(LPCSTR)
{
    return nullptr;
}
void CResourceManager::_DeleteMatrix(const CMatrix*) {}
CConstant* CResourceManager::_CreateConstant(LPCSTR)
{
    return nullptr;
}
void CResourceManager::_DeleteConstant(const CConstant*) {}
STextureList* CResourceManager::_CreateTextureList(STextureList&)
{
    return nullptr;
}
void CResourceManager::_DeleteTextureList(const STextureList*) {}
SMatrixList* CResourceManager::_CreateMatrixList(SMatrixList&)
{
    return nullptr;
}
void CResourceManager::_DeleteMatrixList(const SMatrixList*) {}
SConstantList* CResourceManager::_CreateConstantList(SConstantList&)
{
    return nullptr;
}
void CResourceManager::_DeleteConstantList(const SConstantList*) {}
void CResourceManager::RegisterConstantSetup(LPCSTR, R_constant_setup*) {}
void CResourceManager::DeferredUpload() {}
void CResourceManager::Evict() {}
void CResourceManager::_GetMemoryUsage(u32& a, u32& b, u32& c, u32& d)
{
    a = b = c = d = 0;
}
void CResourceManager::_DumpMemoryUsage() {}
void CResourceManager::Dump(bool) {}
void CResourceManager::StoreNecessaryTextures() {}
void CResourceManager::DestroyNecessaryTextures() {}
void CResourceManager::OnDeviceCreate(LPCSTR) {}
void CResourceManager::OnDeviceCreate(IReader*) {}
void CResourceManager::OnDeviceDestroy(BOOL) {}
void CResourceManager::reset_begin() {}
void CResourceManager::reset_end() {}
SVS* CResourceManager::_CreateVS(LPCSTR)
{
    return nullptr;
}
void CResourceManager::_DeleteVS(const SVS*) {}
SPS* CResourceManager::_CreatePS(LPCSTR)
{
    return nullptr;
}
void CResourceManager::_DeletePS(const SPS*) {}
