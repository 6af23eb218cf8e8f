// What the statistics and console drawing tests share: the device tests'
// headless 800x600 device, a system configuration with the two font
// sections those units draw with ("stat_font", "hud_font_di"), each font's
// description (fixed 8-unit glyphs on a 16-column grid) under
// "$game_textures$", a stand-in renderer whose Statistics call queues one
// line, and a font that records what its owner queued instead of drawing it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/render_common/RenderModule.h"
#include "render/GameFont.h"
#include "tests/kernel/Device_fixture.h"

namespace font_device {

// A queued string as the owner left it for OnRender.
struct SQueued
{
    std::string text;
    float x, y, height;
    u32 color;
    int render; // which OnRender of the font took it (0 = the first)
};

// A font that keeps its queue: each OnRender moves the queued strings to `queued`
// and draws nothing, so a test sees exactly what its owner asked for.
class CRecordingFont : public CGameFont
{
public:
    using CGameFont::CGameFont;
    void OnRender() override
    {
        for (const FontString& s : m_strings)
            queued.push_back({s.text, s.x, s.y, s.height, s.color, renders});
        m_strings.clear();
        ++renders;
    }
    // The texts queued, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const SQueued& q : queued)
            out.push_back(q.text);
        return out;
    }

    std::vector<SQueued> queued;
    int renders = 0;
};

// The renderer while the test lives, with the renderer modules' blenders (so that the font's
// shader has a pass to draw with); its statistics are one line where the font stands.
class CStatsRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 0; }
    LPCSTR shader_path_get() override { return ""; }
    void Statistics(CGameFont* font) override
    {
        ++statisticsCalls;
        font->OutNext("render statistics");
    }
    int statisticsCalls = 0;
};

// Glyph cells of the test fonts: every glyph 8 units wide, 16 high.
constexpr float kGlyphWidth = 8.f;

class FontDeviceTest : public device_test::DeviceTest
{
protected:
    void SetUp() override
    {
        // Installed first, so that the device tests' stand-in renderer leaves it in place.
        m_statsRender = new CStatsRender();
        DeviceTest::SetUp();
        FS._destroy();
        std::ofstream(m_dir / "fs.ltx") << "$game_data$ = data\\\n$game_textures$ = textures\\\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
        std::filesystem::create_directories(m_dir / "textures" / "fonts");
        for (const char* name : {"stat", "console"})
            std::ofstream(m_dir / "textures" / "fonts" / (std::string(name) + ".ini"))
                << "[font_size]\nheight = 16\nwidth = 8\ncpl = 16\n";
        // The sound section is what the console's command registration reads.
        static const char settings[] = "[stat_font]\nshader = font\ntexture = fonts\\stat\n"
                                       "[hud_font_di]\nshader = font\ntexture = fonts\\console\n"
                                       "[sound]\nocclusion_scale = 0.3\n";
        IReader reader(settings, sizeof(settings) - 1);
        m_savedSettings = pSettings;
        pSettings = new CInifile(&reader);
    }

    void TearDown() override
    {
        DeviceTest::TearDown();
        delete pSettings;
        pSettings = m_savedSettings;
        delete m_statsRender;
        m_statsRender = nullptr;
    }

    CStatsRender* m_statsRender = nullptr;
    CInifile* m_savedSettings = nullptr;
};

} // namespace font_device
