// What tests that create the render device need for its resource manager: a
// shader library ("shaders.zk") holding the shaders the device and the
// application make ("editor\\wire", "editor\\selection", "hud\\default",
// "font"), and, while no renderer module is loaded, a stand-in renderer that
// builds the library's blenders (bare blenders that record no pass).
#pragma once
#include <string>

class IRender_interface;

namespace test_support {

// Writes the library to the path (folders must exist); false when it cannot be written.
bool WriteDeviceShaderLibrary(const std::string& path);

// Installs a stand-in renderer while it lives, when `Render` is null; leaves a loaded
// renderer alone.
class ScopedBlenderRender
{
public:
    ScopedBlenderRender();
    ~ScopedBlenderRender();
    ScopedBlenderRender(const ScopedBlenderRender&) = delete;
    ScopedBlenderRender& operator=(const ScopedBlenderRender&) = delete;

private:
    IRender_interface* m_render = nullptr;
};

} // namespace test_support
