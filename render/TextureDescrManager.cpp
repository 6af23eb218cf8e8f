// Texture descriptions.
//
// A textures.ltx value whose name part is longer than the 519 characters its
// buffer holds is refused with a "! " line instead of being cut or overrun.
#include "render/TextureDescrManager.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "platform/core/zkTimer.h"
#include "render/ETextureParams.h"
#include "render/R_Backend.h"

void cl_dt_scaler::setup_value(R_constant* C)
{
    // A scale of 4 is written as (4, 4, 4, 0.02); the fourth component does not depend on the
    // texture.
    if (C) RCache.set_c(C, scale, scale, scale, 0.02f);
}

namespace {

const char kTextures[] = "$game_textures$";

// The texture name of a .thm file: its listed path with a known extension cut.
std::string TextureName(const std::string& listed)
{
    // Searching from the end cuts only the last extension: "a.b.tga" becomes "a.b". A dot followed
    // by anything outside the list leaves the name whole.
    const size_t dot = listed.rfind('.');
    if (dot == std::string::npos) return listed;
    for (const char* ext : {".tga", ".thm", ".dds", ".bmp", ".ogm"})
        if (strncasecmp(listed.c_str() + dot, ext, 4) == 0) return listed.substr(0, dot);
    return listed;
}

} // namespace

void CTextureDescrMngr::Load()
{
    CTimer timer;
    timer.Start();
    // The order decides which source wins: LoadTHM writes into the records LoadLTX made and
    // replaces what both describe. Neither empties the map first, so earlier records stay until
    // Clear.
    LoadLTX();
    LoadTHM();
    Msg("load time=%d ms", int(timer.GetElapsed_ms()));
}

std::unique_ptr<CTextureDescrMngr::texture_detail> CTextureDescrMngr::MakeDetail(const shared_str& name, float scale,
                                                                                 u8 usage)
{
    std::unique_ptr<texture_detail> d(new texture_detail());
    d->name = name;
    // The record owns the scaler, which therefore lives exactly as long as the record.
    d->cs.reset(new cl_dt_scaler(scale));
    d->usage = usage;
    return d;
}

void CTextureDescrMngr::LoadLTX()
{
    string_path fname;
    if (!FS.path_exist(kTextures) || !FS.exist(fname, kTextures, "textures.ltx")) return;
    CInifile ini(fname);
    LoadLTX(ini);
}

void CTextureDescrMngr::LoadLTX(const CInifile& ini)
{
    if (ini.section_exist("association")) {
        for (const CInifile::Item& item : ini.r_section("association").Data) {
            // An item without a value holds null, which the string functions below cannot take.
            const char* value = item.second ? item.second : "";
            // Counts the characters before the first comma, or the whole value when there is none.
            // A name of 519 fits the buffer with its terminator; one of 520 is skipped.
            if (std::strcspn(value, ",") > kMaxLtxName) {
                Msg("! textures.ltx: detail texture name of '%s' is longer than %d characters", item.first,
                    int(kMaxLtxName));
                continue;
            }
            char name[kMaxLtxName + 1];
            float scale = 0.f;
            // The width 519 must stay equal to kMaxLtxName. "detail_a,4.5,usage[bump]" gives name
            // "detail_a", scale 4.5 and res 2; an empty name or a missing scale gives less than 2.
            const int res = std::sscanf(value, "%519[^,],%f", name, &scale);
            R_ASSERT(res == 2);
            // Still needed after the assertion: if execution continues past it, name or scale may
            // not have been filled.
            if (res != 2) continue;
            u8 usage = 0;
            // The values are bit masks: 1 diffuse, 2 bump, 3 both. A value with no usage tag keeps
            // 0.
            if (std::strstr(value, "usage[diffuse_or_bump]"))
                usage = 3;
            else if (std::strstr(value, "usage[bump]"))
                usage = 2;
            else if (std::strstr(value, "usage[diffuse]"))
                usage = 1;
            // Indexing creates the record when the key is new. Otherwise only the detail part is
            // replaced and a bump part already there is kept.
            m_texture_details[shared_str(item.first)].m_assoc = MakeDetail(shared_str(name), scale, usage);
        }
    }

    if (ini.section_exist("specification")) {
        static const char kHead[] = "bump_mode[";
        for (const CInifile::Item& item : ini.r_section("specification").Data) {
            const char* value = item.second ? item.second : "";
            // The length is measured only after the 10-character head matches; a value with
            // another head fails in sscanf before anything is stored in mode.
            if (std::strncmp(value, kHead, sizeof(kHead) - 1) == 0 &&
                std::strcspn(value + sizeof(kHead) - 1, "]") > kMaxLtxName) {
                Msg("! textures.ltx: bump mode of '%s' is longer than %d characters", item.first, int(kMaxLtxName));
                continue;
            }
            char mode[kMaxLtxName + 1];
            float material = 0.f;
            // "bump_mode[use:brick_bump], material[1.5]" gives mode "use:brick_bump" and material
            // 1.5.
            const int res = std::sscanf(value, "bump_mode[%519[^]]], material[%f]", mode, &material);
            R_ASSERT(res == 2);
            if (res != 2) continue;
            std::unique_ptr<texture_spec> s(new texture_spec());
            s->m_material = material;
            // Skipping the 4 characters of "use:" leaves "brick_bump". Any other mode leaves the
            // bump name empty, yet its material is still recorded.
            if (std::strncmp(mode, "use:", 4) == 0) s->m_bump_name = mode + 4;
            m_texture_details[shared_str(item.first)].m_spec = std::move(s);
        }
    }
}

void CTextureDescrMngr::LoadTHM()
{
    FS_FileSet files;
    // Without the path alias the set stays empty, so the count logged is 0 and the loop does not
    // run.
    if (FS.path_exist(kTextures)) FS.file_list(files, kTextures, FS_ListFiles, "*.thm");
    Msg("count of .thm files=%d", int(files.size()));

    STextureParams tp;
    for (const FS_File& file : files) {
        // Closed also when an assertion is raised while reading.
        IReaderPtr F(FS.r_open(kTextures, file.name.c_str()));
        if (!F) {
            Msg("! can't open '%s'", file.name.c_str());
            continue;
        }
        const std::string name = TextureName(file.name);
        // Located first: with the assertion set to be ignored it would not be evaluated.
        const u32 type_size = F->find_chunk(THM_CHUNK_TYPE);
        if (!type_size) R_ASSERT(F->find_chunk(THM_CHUNK_TYPE));
        // The chunk must hold at least the 4 bytes that r_u32 reads below.
        bool ok = type_size >= sizeof(u32);
        if (!ok) {
            Msg("! texture parameters of '%s': chunk 0x%X is missing or short", file.name.c_str(), THM_CHUNK_TYPE);
        } else {
            F->r_u32();
            // One tp serves all files, so it is cleared before each load to keep the previous
            // file's values out.
            tp.Clear();
            ok = tp.Load(*F);
            if (!ok) Msg("! texture parameters of '%s' are not read", file.name.c_str());
        }
        F.reset();
        if (!ok) continue;
        // Tested before the map is indexed, so a texture of another kind gets no record and keeps
        // whatever textures.ltx gave it.
        if (tp.kind != 0 && tp.kind != 3 && tp.kind != 4) continue;

        texture_desc& desc = m_texture_details[shared_str(name)];
        const bool diffuse = (tp.flags & STextureParams::flDiffuseDetail) != 0;
        const bool bump = (tp.flags & STextureParams::flBumpDetail) != 0;
        // A file that names no detail, or sets neither flag, leaves the detail from textures.ltx
        // in place. Both flags together give 1 | 2 = 3.
        if (tp.detail_name.size() && (diffuse || bump))
            desc.m_assoc = MakeDetail(tp.detail_name, tp.detail_scale, u8((diffuse ? 1 : 0) | (bump ? 2 : 0)));
        std::unique_ptr<texture_spec> s(new texture_spec());
        // Joins two values into one number: material 2 with weight 0.25 gives 2.25.
        s->m_material = float(tp.material) + tp.material_weight;
        if (tp.bump_mode == STextureParams::tbmUse) s->m_bump_name = tp.bump_name;
        // Unlike the detail, this part is replaced every time, so a file without a bump texture
        // also removes the bump name textures.ltx gave.
        desc.m_spec = std::move(s);
    }
}

void CTextureDescrMngr::Clear()
{
    // Destroys the scalers too, so pointers obtained from FindDetailTexture must not be used after
    // this.
    m_texture_details.clear();
}

const CTextureDescrMngr::texture_desc* CTextureDescrMngr::find(const shared_str& name) const
{
    // Uses find and not indexing, so a lookup adds no record. The pointer returned stays valid
    // while other records are added, as map nodes do not move.
    const auto I = m_texture_details.find(name);
    return I == m_texture_details.end() ? nullptr : &I->second;
}

bool CTextureDescrMngr::FindDetailTexture(const shared_str& base, LPCSTR& detail_name,
                                          R_constant_setup*& detail_scaler) const
{
    const texture_desc* d = find(base);
    // A record may hold only a bump part, so both tests are needed. On false the two output
    // arguments are left untouched.
    if (!d || !d->m_assoc) return false;
    detail_name = d->m_assoc->name.c_str();
    // Hands out a plain pointer; the record keeps ownership, and the caller must not delete it.
    detail_scaler = d->m_assoc->cs.get();
    return true;
}

shared_str CTextureDescrMngr::FindBumpTexture(const shared_str& name) const
{
    const texture_desc* d = find(name);
    return d && d->m_spec ? d->m_spec->m_bump_name : shared_str("");
}

float CTextureDescrMngr::GetMaterial(const shared_str& name) const
{
    const texture_desc* d = find(name);
    // The default 1.0 covers both an unknown texture and a record that has only a detail part.
    return d && d->m_spec ? d->m_spec->m_material : 1.f;
}

u8 CTextureDescrMngr::GetDetailUsage(const shared_str& base) const
{
    const texture_desc* d = find(base);
    return d && d->m_assoc ? d->m_assoc->usage : 0;
}
