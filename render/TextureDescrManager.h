// Texture descriptions: what "textures.ltx" and the ".thm" files say of each
// texture beside its image: the detail texture blended over it, at what scale
// and for colour, bump or both; its bump texture; its material value. Read
// when the device objects are made; the .thm data wins where both describe a
// texture.
#pragma once
#include <map>
#include <memory>

#include "platform/core/shared_str.h"
#include "render/r_constants.h"

// The "dt_params" binder of one detail texture: (scale, scale, scale, 0.02).
class CInifile;

class cl_dt_scaler : public R_constant_setup
{
public:
    float scale;

    explicit cl_dt_scaler(float s) : scale(s) {}
    // Writes (scale, scale, scale, 0.02) into the backend's constant caches; a null constant writes nothing.
    void setup_value(R_constant* C) override;
};

class CTextureDescrMngr
{
public:
    // Longest detail name or bump mode text a textures.ltx line may give.
    static constexpr size_t kMaxLtxName = 519;

    // Reads textures.ltx, then the .thm files, and logs the time taken.
    void Load();
    // Frees every description.
    void Clear();
    // The detail texture of the base texture and its scaler binder; false when it has none.
    bool FindDetailTexture(const shared_str& base, LPCSTR& detail_name, R_constant_setup*& detail_scaler) const;
    // The bump texture name of the texture; empty when it has none.
    shared_str FindBumpTexture(const shared_str& name) const;
    // The material of the texture's bump record; 1.0 when it has none.
    float GetMaterial(const shared_str& name) const;
    // The usage bits of the texture's detail record (bit 0 diffuse, bit 1 bump); 0 when it has none.
    u8 GetDetailUsage(const shared_str& base) const;

    // Reads "textures.ltx" under "$game_textures$" when it exists.
    void LoadLTX();
    // Reads the [association] and [specification] sections of an ini in the textures.ltx form.
    void LoadLTX(const CInifile& ini);
    // Reads every "*.thm" file below "$game_textures$".
    void LoadTHM();

private:
    struct texture_detail
    {
        shared_str name;
        std::unique_ptr<cl_dt_scaler> cs;
        u8 usage = 0;
    };
    struct texture_spec
    {
        shared_str m_bump_name;
        float m_material = 1.f;
    };
    struct texture_desc
    {
        std::unique_ptr<texture_detail> m_assoc;
        std::unique_ptr<texture_spec> m_spec;
    };
    // Keyed by the interned string's identity (shared_str's own order).
    typedef std::map<shared_str, texture_desc> map_TD;

    const texture_desc* find(const shared_str& name) const;
    // A new detail record.
    static std::unique_ptr<texture_detail> MakeDetail(const shared_str& name, float scale, u8 usage);

    map_TD m_texture_details;
};
