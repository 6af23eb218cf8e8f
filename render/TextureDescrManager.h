// Texture descriptions: what "textures.ltx" and the ".thm" files say of each
// texture (detail texture, bump texture, material).
//
// Placeholder until texture descriptions are built: it knows no texture.
#pragma once
#include "platform/core/shared_str.h"

class R_constant_setup;

class CTextureDescrMngr
{
public:
    // Reads the descriptions.
    void Load();
    // Forgets them.
    void UnLoad();
    // The detail texture of the base texture and its scaler binder; false when it has none.
    BOOL GetDetailTexture(const shared_str& base, LPCSTR& detail_name, R_constant_setup*& detail_scaler);
    // The usage bits of the base texture's detail record (bit 0 diffuse, bit 1 bump); 0 when it has none.
    u8 GetDetailUsage(const shared_str& base);
};
