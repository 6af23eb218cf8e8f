// The second renderer: the shader-model generation.
#include "modules/render_common/ModelRender.h"

namespace {
class CRender final : public zk_render::CModelRender
{
public:
    int required_dx_level() override { return 90; }
    LPCSTR shader_path_get() override { return "r2\\"; }
};

// Made while the module loads, so Render is set before LoadLibrary returns.
CRender RImplementation;
} // namespace
