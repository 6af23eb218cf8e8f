// The blenders the renderer modules build: the few fixed-function classes the
// engine's own shaders use. Each records one pass per element, from the base
// properties only (base texture and transform names, priority, strict
// sorting), so the shader library's entries of these classes carry no
// properties of their own.
//   "S_SET"  screen pass: no depth test or write, the base texture times the
//            vertex colour, alpha-blended (HUD, fonts)
//   "E_WIRE" untextured vertex colour with depth test and write (wire frames)
//   "E_SEL"  untextured vertex colour, depth-tested, alpha-blended (selections)
//
// Everything here is inline: each module is a shared object of its own.
#pragma once
#include "core/zk_alloc.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"

namespace zk_render {

// The screen pass of the HUD and the fonts.
class CBlender_Screen_SET final : public IBlender
{
public:
    LPCSTR getRemark() override { return "screen: set"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_ZB(FALSE, FALSE);
        C.PassSET_Blend_BLEND();
        C.PassSET_LightFog(FALSE, FALSE);
        C.StageBegin();
        C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
        C.StageSET_Alpha(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
        C.StageSET_TMC(oT_Name, oT_Xform, "$null", 0);
        C.StageEnd();
        C.PassEnd();
    }
};

// Untextured vertex colour: wire frames when blend is off, selections when on.
class CBlender_Editor : public IBlender
{
public:
    explicit CBlender_Editor(bool blend) : m_blend(blend) {}
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_ZB(TRUE, !m_blend);
        if (m_blend)
            C.PassSET_Blend_BLEND();
        else
            C.PassSET_Blend_SET();
        C.PassSET_LightFog(FALSE, FALSE);
        C.StageBegin();
        C.StageSET_Color(D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
        C.StageSET_Alpha(D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
        C.StageEnd();
        C.PassEnd();
    }

private:
    bool m_blend;
};

class CBlender_Editor_Wire final : public CBlender_Editor
{
public:
    CBlender_Editor_Wire() : CBlender_Editor(false) {}
    LPCSTR getRemark() override { return "editor: wire"; }
};

class CBlender_Editor_Selection final : public CBlender_Editor
{
public:
    CBlender_Editor_Selection() : CBlender_Editor(true) {}
    LPCSTR getRemark() override { return "editor: selection"; }
};

// A new blender of the class code, or null for a class these modules do not build.
inline IBlender* NewBlender(ClassCode code)
{
    if (code == ClassCodeOf("S_SET")) return NewObject<CBlender_Screen_SET>();
    if (code == ClassCodeOf("E_WIRE")) return NewObject<CBlender_Editor_Wire>();
    if (code == ClassCodeOf("E_SEL")) return NewObject<CBlender_Editor_Selection>();
    return nullptr;
}

} // namespace zk_render
