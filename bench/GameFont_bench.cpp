// Font layout: OnRender of queued text (8 strings of 500 characters, one
// batch) on the headless device with state recording off, against a plain
// loop that writes the same four vertices per glyph from the same glyph table
// into memory. Both are reported in glyphs per second; the font side also
// refills its queue from a saved copy each iteration (about 4 KB copied) and
// makes its one lock and draw. Each iteration is one frame of text, so both
// sides write the same block of memory again.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/driver/headless_device.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "modules/render_common/RenderModule.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/d3d9/d3d9_control.h"
#include "render/FVF.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/blenders/Blender.h"
#include "render/blenders/Blender_Recorder.h"
#include "tools/lib/FontWriter.h"

namespace {

constexpr int kStrings = 8;
constexpr int kLength = 500;

// One fixed-function pass: stage 0 "$base0" times diffuse.
class BenchBlender : public IBlender
{
public:
    LPCSTR getRemark() override { return "bench"; }
    BOOL reserved_6() override { return FALSE; }
    void Compile(CBlender_Compile& C) override
    {
        IBlender::Compile(C);
        C.PassBegin();
        C.PassSET_ZB(FALSE, FALSE);
        C.PassSET_Blend_SET();
        C.StageBegin();
        C.StageSET_Color(D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE);
        C.Stage_Texture("$base0");
        C.StageEnd();
        C.PassEnd();
    }
};

class BenchRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
};

// Every printable character a block of 1 to 5 columns.
std::string GlyphTable()
{
    std::string t = "cell 8\nglyph space width 3\n";
    for (int c = 33; c < 127; ++c)
        t += "glyph " + std::to_string(c) + "\n" + std::string(size_t(1 + c % 5), '#') + "\n";
    return t;
}

// Device, resource manager, cache and the font, made once for the program.
struct World
{
    BenchRender render;
    BenchBlender* blender = nullptr;
    CGameFont* font = nullptr;
    std::filesystem::path dir;

    World()
    {
        Debug.set_test_mode(true);
        char pattern[] = "/tmp/zk_font_bench_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        std::filesystem::create_directories(dir / "textures");
        std::ofstream(dir / "fs.ltx") << "$game_textures$ = textures\\\n";
        SGlyphTable t;
        std::string error;
        if (!ParseGlyphTable(GlyphTable(), t, error)) std::abort();
        const std::vector<u8> dds = BuildDds(BuildFontAtlas(t, 2));
        std::ofstream(dir / "textures" / "bench_font.dds", std::ios::binary)
            .write(reinterpret_cast<const char*>(dds.data()), std::streamsize(dds.size()));
        std::ofstream(dir / "textures" / "bench_font.ini") << BuildFontIni(t, 2, EFontForm::SymbolCoords);
        FS._initialize((dir / "fs.ltx").c_str());

        HW.pDevice = fuzz_support::MakeHeadlessDevice("font_bench");
        if (!HW.pDevice) std::abort();
        ZkD3D_RecordStates(FALSE);
        Device.m_isReady = TRUE;
        Device.m_isActive = TRUE;
        Device.m_resources = new CResourceManager();
        blender = NewObject<BenchBlender>();
        Device.m_resources->ED_UpdateBlender("font", blender);
        RCache.OnDeviceCreate();
        HW.pDevice->BeginScene();
        font = new CGameFont("font", "bench_font");
    }
    ~World()
    {
        delete font;
        HW.pDevice->EndScene();
        RCache.OnDeviceDestroy();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

// Printable text of the glyph table's characters.
std::string Line(int seed)
{
    std::string s;
    for (int i = 0; i < kLength; ++i)
        s += char(32 + (i * 7 + seed * 13) % 95);
    return s;
}

void BM_FontLayout(benchmark::State& state)
{
    World& w = TheWorld();
    CGameFont& font = *w.font;
    for (int i = 0; i < kStrings; ++i)
        font.Out(10.f, float(20 * i), "%s", Line(i).c_str());
    const zk_vector<CGameFont::FontString> queued = font.m_strings;
    font.OnRender(); // takes the texture metrics
    for (auto _ : state) {
        font.m_strings = queued;
        // Each iteration is a frame: its first lock starts the stream again, as the frame begin makes it.
        RCache.vertex_stream.Flush();
        font.OnRender();
    }
    state.SetItemsProcessed(state.iterations() * kStrings * kLength);
}
BENCHMARK(BM_FontLayout);

void BM_PlainGlyphLoop(benchmark::State& state)
{
    World& w = TheWorld();
    const CGameFont& font = *w.font;
    std::vector<std::string> lines;
    for (int i = 0; i < kStrings; ++i)
        lines.push_back(Line(i));
    std::vector<FVF::TL> out(size_t(kStrings) * kLength * 4);
    const float inv_w = 1.f / 256.f, inv_h = 1.f / 256.f, htc = font.m_fontHeight * inv_h;
    const u32 color = 0xFFFFFFFF;
    for (auto _ : state) {
        FVF::TL* v = out.data();
        for (int i = 0; i < kStrings; ++i) {
            float X = 10.f;
            const float Y0 = float(20 * i), Y1 = Y0 + font.m_fontHeight;
            for (const char ch : lines[size_t(i)]) {
                const Fvector3& g = font.m_glyphs[u8(ch)];
                const float u0 = (g.x + 0.5f) * inv_w, v0 = (g.y + 0.5f) * inv_h, u1 = u0 + g.z * inv_w;
                v[0].set(X, Y1, 0.0001f, 0.9999f, color, u0, v0 + htc);
                v[1].set(X, Y0, 0.0001f, 0.9999f, color, u0, v0);
                v[2].set(X + g.z, Y1, 0.0001f, 0.9999f, color, u1, v0 + htc);
                v[3].set(X + g.z, Y0, 0.0001f, 0.9999f, color, u1, v0);
                v += 4;
                X += g.z;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kStrings * kLength);
}
BENCHMARK(BM_PlainGlyphLoop);

} // namespace

BENCHMARK_MAIN();
