// The shader library reader over arbitrary bytes: colour constants, texture
// matrices and blender chunks (header and property stream) must be read
// within their chunks, and whatever loads must be dropped again cleanly.
//
// An input that begins with "#library" is a library description for the
// library writer (the seeds are such descriptions), so that mutations start
// from well-formed libraries; any other input is taken as the library's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/Device.h"
#include "modules/render_common/RenderModule.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "tools/lib/ShaderLibWriter.h"

namespace {

// A blender of any class with the base properties only.
class AnyBlender : public IBlender
{
public:
    explicit AnyBlender(ClassCode code) { description.CLS = code; }
    LPCSTR getRemark() override { return "fuzz"; }
    BOOL reserved_6() override { return FALSE; }
};

class FuzzRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
    // Every other class code is a blender; the rest are refused, so both paths run.
    IBlender* blender_new(ClassCode code) override { return (code & 1) ? nullptr : NewObject<AnyBlender>(code); }
    void blender_delete(IBlender*& blender) override
    {
        DeleteAndNull(blender);
        blender = nullptr;
    }
};

void Load(const void* data, size_t size)
{
    CResourceManager* rm = new CResourceManager();
    Device.m_resources = rm;
    Device.m_isReady = TRUE;
    IReader F(data, size);
    try {
        rm->OnDeviceCreate(&F);
        // Compile every loaded blender once: the names came from the file.
        zk_vector<const char*> names;
        for (auto& b : rm->_GetBlenders())
            names.push_back(b.first);
        for (const char* n : names) {
            ref_shader s(rm->Create(n, "t0,t1", "c0", "m0"));
        }
    } catch (const zkDebugFailure&) {
        // An assertion of the reader on bad data: what loaded so far is dropped below.
    }
    Device.m_isReady = FALSE;
    try {
        rm->OnDeviceDestroy(FALSE);
    } catch (const zkDebugFailure&) {
    }
    delete rm;
    Device.m_resources = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static FuzzRender* render = [] {
        Debug.set_test_mode(true);
        return new FuzzRender();
    }();
    (void)render;
    if (++runs % 1024 == 0) CloseLog();

    static const char kTag[] = "#library";
    if (size >= sizeof(kTag) - 1 && 0 == std::memcmp(data, kTag, sizeof(kTag) - 1)) {
        SShaderLibDesc lib;
        std::string error;
        if (!ParseShaderLib(std::string(reinterpret_cast<const char*>(data), size), lib, error)) return 0;
        CMemoryWriter w;
        WriteShaderLib(w, lib);
        Load(w.pointer(), w.size());
        return 0;
    }
    Load(data, size);
    return 0;
}
