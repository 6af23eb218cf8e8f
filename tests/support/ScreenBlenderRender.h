// A stand-in renderer for tests that draw through the engine's screen shaders:
// it builds the renderer modules' own fixed-function blenders ("S_SET",
// "E_WIRE", "E_SEL"), so "hud\\default" and "font" bind their base texture at
// stage 0 as in a real run, and loads textures from DDS files. Installed
// while it lives, when no renderer is loaded.
#pragma once
#include "modules/render_common/RenderBlenders.h"
#include "modules/render_common/RenderModule.h"

namespace test_support {

class ScreenBlenderRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
    // The modules' blender of that class; null for a class they do not build.
    IBlender* blender_new(ClassCode code) override { return zk_render::NewBlender(code); }
    void blender_delete(IBlender*& blender) override
    {
        DeleteAndNull(blender);
        blender = nullptr;
    }
};

} // namespace test_support
