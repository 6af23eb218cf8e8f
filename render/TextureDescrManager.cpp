// Texture descriptions.
//
// Placeholder until texture descriptions are built: nothing is read, and no
// texture has a detail texture.
#include "render/TextureDescrManager.h"

void CTextureDescrMngr::Load() {}

void CTextureDescrMngr::UnLoad() {}

BOOL CTextureDescrMngr::GetDetailTexture(const shared_str&, LPCSTR& detail_name, R_constant_setup*& detail_scaler)
{
    detail_name = nullptr;
    detail_scaler = nullptr;
    return FALSE;
}

u8 CTextureDescrMngr::GetDetailUsage(const shared_str&)
{
    return 0;
}
