// The ".seq" image-sequence reader over arbitrary text: the optional "cycled"
// line, the frame rate and the frame names must be read within their line
// limit, a bad rate refused, and binding at any time pick a frame that exists.
// Frames "f0" and "f1" exist as small DDS files; other names do not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "modules/render_common/RenderModule.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/d3d9/d3d9_control.h"
#include "fuzz/driver/headless_device.h"
#include "render/SH_Texture.h"
#include "tools/lib/DdsWriter.h"

namespace {

class FuzzRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
};


// A temporary "$game_textures$" with the two frames; returns the sequence's path.
std::filesystem::path MakeFolder()
{
    char pattern[] = "/tmp/zk_seq_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const std::filesystem::path dir = pattern;
    // removed again when the run ends
    static struct Remover
    {
        std::filesystem::path dir;
        ~Remover()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover{dir};
    std::filesystem::create_directories(dir / "textures");
    std::ofstream(dir / "fs.ltx") << "$game_textures$ = textures\\\n";
    for (int i = 0; i < 2; ++i) {
        SDdsDesc d;
        d.width = d.height = 1u << i;
        const std::vector<u8> bytes = BuildDds(d);
        std::ofstream(dir / "textures" / ("f" + std::to_string(i) + ".dds"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    FS._initialize((dir / "fs.ltx").c_str());
    return dir / "textures" / "fz.seq";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static const std::filesystem::path seq = [] {
        Debug.set_test_mode(true);
        HW.pDevice = fuzz_support::MakeHeadlessDevice("seq_fuzz");
        static FuzzRender render;
        return MakeFolder();
    }();
    if (++runs % 1024 == 0) CloseLog();

    std::ofstream(seq, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    CTexture T;
    T.set_name("fz");
    T.Load();
    for (u32 t : {0u, 1u, 999u, 123456u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Device.m_timeContinualMs = t;
        T.bind(0);
        if (!T.seqDATA.empty() && T.pSurface != T.seqDATA[0] && T.pSurface != T.seqDATA.back()) {
            bool found = false;
            for (IDirect3DBaseTexture9* f : T.seqDATA)
                found = found || f == T.pSurface;
            if (!found) std::abort();
        }
    }
    return 0;
}
