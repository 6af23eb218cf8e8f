// Model files over arbitrary bytes: every visual kind the renderer stand-ins
// make (static mesh, hierarchy, skeleton, skinned mesh) must read its chunks
// within their lengths and either load or be refused with a fatal error,
// leaving nothing behind; what loads is copied, drawn once and deleted.
//
// An input that begins with "#ogf" is a model description for the OGF writer
// (the seeds are such descriptions), so that mutations start from
// well-formed models; any other input is taken as the model file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/driver/headless_device.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "modules/render_common/ModelRender.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"
#include "tools/lib/OgfWriter.h"
#include "tools/lib/ShaderLibWriter.h"
#include "visual/FBasicVisual.h"

namespace {

// One pass without shaders, so that the models' shaders load without shader files.
class FuzzBlender : public IBlender
{
public:
    LPCSTR getRemark() override { return "fuzz"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_VS("null");
        C.PassSET_PS("null");
        C.StageBegin();
        C.StageEnd();
        C.PassEnd();
    }
};

class FuzzRender : public zk_render::CModelRender
{
public:
    IBlender* blender_new(ClassCode) override { return NewObject<FuzzBlender>(); }
    void blender_delete(IBlender*& blender) override { DeleteAndNull(blender); }
};

// An empty game data folder, so that names of other models (levels of detail) and includes are looked up.
void MakeFolder()
{
    char pattern[] = "/tmp/zk_ogf_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    // removed again when the run ends
    static struct Remover
    {
        std::filesystem::path dir;
        ~Remover()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover{pattern};
    for (const char* d : {"meshes", "config", "textures", "shaders"})
        std::filesystem::create_directories(remover.dir / d);
    std::ofstream(remover.dir / "fs.ltx") << "$game_meshes$ = meshes\\\n$game_config$ = config\\\n"
                                             "$game_textures$ = textures\\\n$game_shaders$ = shaders\\\n";
    FS._initialize((remover.dir / "fs.ltx").c_str());
}

// The device, the resource manager with the seeds' shader names, the streams and the renderer.
FuzzRender* Setup()
{
    Debug.set_test_mode(true);
    MakeFolder();
    HW.pDevice = fuzz_support::MakeHeadlessDevice("ogf_model_fuzz");
    HW.m_caps.m_vsConstants = 256;
    FuzzRender* render = new FuzzRender();
    Device.m_isReady = TRUE;
    Device.m_resources = new CResourceManager();
    SShaderLibDesc lib;
    for (const char* name : {"models\\model", "models\\skin", "default"}) {
        SBlenderDesc b;
        b.chunk = u32(lib.blenders.size());
        b.name = name;
        b.classCode = ShaderLibClassCode("S_MODEL");
        lib.blenders.push_back(b);
    }
    CMemoryWriter w;
    WriteShaderLib(w, lib);
    IReader library(w.pointer(), w.size());
    Device.m_resources->OnDeviceCreate(&library);
    if (HW.pDevice) RCache.OnDeviceCreate();
    return render;
}

void LoadAndDraw(FuzzRender* render, const void* data, size_t size)
{
    IReader F(data, size);
    IRender_Visual* model = nullptr;
    IRender_Visual* copy = nullptr;
    try {
        model = render->visual_new_from_data("fuzz\\model.ogf", &F);
        copy = render->visual_instance(model);
        ++Device.m_frame;
        render->frame_calculate();
        render->frame_render();
    } catch (const zkDebugFailure&) {
        // Refused: whatever the renderer made of it is gone again; what loaded is deleted below.
    }
    try {
        render->visual_delete(copy, false);
        render->visual_delete(model, false);
    } catch (const zkDebugFailure&) {
    }
    render->visuals_clear(true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static FuzzRender* render = Setup();
    if (++runs % 1024 == 0) CloseLog();

    static const char kTag[] = "#ogf";
    if (size >= sizeof(kTag) - 1 && 0 == std::memcmp(data, kTag, sizeof(kTag) - 1)) {
        CMemoryWriter w;
        std::string error;
        if (!WriteOgfDescription(std::string(reinterpret_cast<const char*>(data), size), w, error)) return 0;
        LoadAndDraw(render, w.pointer(), w.size());
        return 0;
    }
    LoadAndDraw(render, data, size);
    return 0;
}
