// The device tests' shader library and stand-in renderer.
#include "TestShaderLibrary.h"

#include <cstdio>

#include "modules/render_common/RenderModule.h"
#include "platform/core/zkStream.h"
#include "render/blenders/Blender.h"
#include "tools/lib/ShaderLibWriter.h"

namespace test_support {
namespace {

// A blender of any class that records no pass.
class BareBlender : public IBlender
{
public:
    explicit BareBlender(ClassCode code) { description.CLS = code; }
    LPCSTR getRemark() override { return "test: no pass"; }
    BOOL reserved_6() override { return FALSE; }
};

class BlenderRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
    // Answers any class code with a blender carrying that code, so it does not matter here which
    // classes the library names.
    IBlender* blender_new(ClassCode code) override { return NewObject<BareBlender>(code); }
    void blender_delete(IBlender*& blender) override
    {
        DeleteAndNull(blender);
        blender = nullptr;
    }
};

} // namespace

bool WriteDeviceShaderLibrary(const std::string& path)
{
    SShaderLibDesc lib;
    const struct
    {
        const char* name;
        const char* cls;
    } blenders[] = {
        {"editor\\wire", "E_WIRE"}, {"editor\\selection", "E_SEL"}, {"hud\\default", "S_SET"}, {"font", "S_SET"}};
    u32 chunk = 0;
    for (const auto& b : blenders) {
        SBlenderDesc d;
        // Chunks are numbered from 0 in table order, so "editor\\wire" gets 0 and "font" gets 3.
        d.chunk = chunk++;
        d.name = b.name;
        d.classCode = ShaderLibClassCode(b.cls);
        lib.blenders.push_back(d);
    }
    CMemoryWriter w;
    WriteShaderLib(w, lib);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // With an element size of 1 fwrite counts bytes, so a short write shows up as a smaller
    // number.
    const bool ok = std::fwrite(w.pointer(), 1, w.size(), f) == w.size();
    // fclose stands first so that the file is closed even after a short write; its own failure,
    // such as a failed flush, also gives false.
    return std::fclose(f) == 0 && ok;
}

ScopedBlenderRender::ScopedBlenderRender()
{
    if (!Render) m_render = new BlenderRender();
}

ScopedBlenderRender::~ScopedBlenderRender()
{
    // Null when a renderer was already there at construction; the delete then does nothing.
    delete m_render;
}

} // namespace test_support
