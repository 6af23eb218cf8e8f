// The sample run's screenshots: build/bin/zelk on a copy of the generated
// sample data with the sample input script, the Direct3D stand-in keeping the
// back buffer of the first present (the loading screen of the level's first
// stage) and of the last one (the console that the disconnect of Alt+F4
// shows). Chosen pixels are checked against values computed from the
// generated data: the loading picture's pattern, the progress strip's segment
// alphas, the stage title's glyphs in the title colour, and the console's
// clear and prompt colours. No image is committed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Application.h"
#include "tools/lib/DdsWriter.h"
#include "tests/support/PngImage.h"
#include "tests/support/ZelkProcess.h"

namespace {

namespace fs = std::filesystem;

// The loading screen is the first present; its stage is the first one of 14.
constexpr int kLoadingStage = 1;
constexpr int kLoadingStages = 14;
constexpr u32 kTitleColor = 0xFF9D8C78;
constexpr u32 kConsoleClear = 0xFF202020;
constexpr u32 kConsolePrompt = 0xFF8080FF;
// Per channel: blending rounds once per draw.
constexpr int kTolerance = 3;

using test_support::ReadPng;
using test_support::SImage;

int Channel(u32 c, int shift)
{
    return int((c >> shift) & 0xFF);
}

// Largest channel difference of two RGB values.
int Distance(u32 a, u32 b)
{
    int d = 0;
    for (int s : {0, 8, 16})
        d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
    return d;
}

std::string Hex(u32 c)
{
    char b[16];
    std::snprintf(b, sizeof(b), "%06X", c & 0xFFFFFF);
    return b;
}

// src over dst with the alpha a (0..1), channel by channel.
u32 Blend(u32 src, u32 dst, float a)
{
    u32 out = 0;
    for (int s : {0, 8, 16}) {
        const float v = float(Channel(src, s)) * a + float(Channel(dst, s)) * (1.f - a);
        out |= u32(std::lround(v)) << s;
    }
    return out;
}

// A ".ltx"/".ini" file as sections of key and value, both trimmed; comments dropped.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

Ini ReadIni(const fs::path& path)
{
    Ini ini;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        const size_t comment = line.find(';');
        if (comment != std::string::npos) line.erase(comment);
        line = Trim(line);
        if (line.empty()) continue;
        if (line[0] == '[') {
            section = Trim(line.substr(1, line.find(']') - 1));
            ini[section];
            continue;
        }
        const size_t eq = line.find('=');
        ini[section][Trim(line.substr(0, eq))] = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    }
    return ini;
}

std::vector<float> Numbers(std::string text)
{
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<float> out;
    float v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// A font as the engine reads it from its description: glyph rectangles in texels.
struct SFont
{
    float height = 0; // glyph height in texels
    float xStep = 0;  // extra advance of multibyte fonts after a space
    bool multibyte = false;
    float glyph[256][3] = {}; // x, y, width
    bool ok = false;

    // Width of a single-byte text as the font measures it for alignment.
    float Width(const std::string& text, float interval) const
    {
        float w = 0;
        for (unsigned char c : text)
            w += multibyte ? glyph[c][2] - 2.f + (c == ' ' ? xStep : 0.f) : glyph[c][2];
        return w * interval;
    }
};

SFont ReadFont(const fs::path& ini_path)
{
    SFont f;
    const Ini ini = ReadIni(ini_path);
    auto number = [](const std::map<std::string, std::string>& s, const std::string& key) {
        const auto it = s.find(key);
        return it == s.end() ? 0.f : std::strtof(it->second.c_str(), nullptr);
    };
    char key[16];
    if (ini.count("mb_symbol_coords")) {
        const auto& s = ini.at("mb_symbol_coords");
        f.height = number(s, "height");
        f.multibyte = true;
        f.xStep = std::ceil(f.height * 0.5f);
        for (int i = 0; i < 256; ++i) {
            std::snprintf(key, sizeof(key), "%05d", i);
            const auto it = s.find(key);
            if (it == s.end()) continue;
            const std::vector<float> v = Numbers(it->second);
            if (v.size() >= 3) f.glyph[i][0] = v[0], f.glyph[i][1] = v[1], f.glyph[i][2] = v[2] + 1 - v[0];
        }
    } else if (ini.count("symbol_coords")) {
        const auto& s = ini.at("symbol_coords");
        f.height = number(s, "height");
        for (int i = 0; i < 256; ++i) {
            std::snprintf(key, sizeof(key), "%03d", i);
            const auto it = s.find(key);
            if (it == s.end()) return f;
            const std::vector<float> v = Numbers(it->second);
            if (v.size() < 3) return f;
            f.glyph[i][0] = v[0], f.glyph[i][1] = v[1], f.glyph[i][2] = v[2] - v[0];
        }
    } else if (ini.count("char widths")) {
        const auto& s = ini.at("char widths");
        f.height = number(s, "height");
        for (int i = 0; i < 256; ++i) {
            std::snprintf(key, sizeof(key), "%d", i);
            f.glyph[i][0] = f.height * float(i % 16), f.glyph[i][1] = f.height * float(i / 16);
            f.glyph[i][2] = number(s, key);
        }
    } else if (ini.count("font_size")) {
        const auto& s = ini.at("font_size");
        f.height = number(s, "height");
        const float width = number(s, "width");
        const int cpl = int(number(s, "cpl"));
        if (cpl <= 0) return f;
        for (int i = 0; i < 256; ++i)
            f.glyph[i][0] = width * float(i % cpl), f.glyph[i][1] = f.height * float(i / cpl), f.glyph[i][2] = width;
    } else {
        return f;
    }
    f.ok = f.height > 0;
    return f;
}

// The screen rectangle of one glyph quad: [x0, x1) x [y0, y1).
struct SRect
{
    float x0, y0, x1, y1;
};

class ZelkScreenshots : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/zk_shots_XXXXXX";
        if (!mkdtemp(pattern)) return;
        s_dir = pattern;
        fs::copy(ZK_GAMEDATA_DIR, s_dir / "gamedata", fs::copy_options::recursive);
        fs::create_directories(s_dir / "xdg");
        fs::create_directories(s_dir / "shots");
        s_exit = Run();
        s_log = Read(s_dir / "xdg" / "zelk" / "logs" / "zelk.log");
        s_loading = ReadPng(s_dir / "shots" / "present_0001.png");
        s_console = ReadPng(s_dir / "shots" / "present_last.png");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!s_dir.empty()) fs::remove_all(s_dir, ec);
    }

    // zelk on the copied data with the sample's own input script; its exit code, or -1.
    static int Run()
    {
        const fs::path data = s_dir / "gamedata";
        std::vector<std::string> args = {
            "zelk", "-fsltx", (data / "fs.ltx").string(), "-start", "server(sample/single)", "client(localhost)"};
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "XDG_DATA_HOME=" + (s_dir / "xdg").string(),
                                        "ZK_LOCK_DIR=" + s_dir.string(),
                                        "ZK_INPUT_SCRIPT=" + (data / "sample_run.input").string(),
                                        "ZK_D3D_SCREENSHOTS=" + (s_dir / "shots").string() + ":1,last"};
        return test_support::WaitProcess(
            test_support::StartZelk(args, env, (s_dir / "stdout.txt").string()));
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The run ended well and left both screenshots, at the sample's screen size.
    static void ExpectRun()
    {
        ASSERT_EQ(s_exit, 0) << Read(s_dir / "stdout.txt");
        ASSERT_TRUE(s_loading.ok()) << "no loading-screen shot";
        ASSERT_TRUE(s_console.ok()) << "no last-frame shot";
        ASSERT_EQ(s_loading.width, 1024u);
        ASSERT_EQ(s_loading.height, 768u);
        ASSERT_EQ(s_console.width, 1024u);
        ASSERT_EQ(s_console.height, 768u);
    }

    static fs::path Textures() { return s_dir / "gamedata" / "textures"; }
    static Ini System() { return ReadIni(s_dir / "gamedata" / "config" / "system.ltx"); }
    // The texture name with the configured font prefix, as the fonts read it.
    static std::string Prefixed(const Ini& system, const std::string& texture)
    {
        std::string prefix;
        if (system.count("string_table") && system.at("string_table").count("font_prefix"))
            prefix = system.at("string_table").at("font_prefix");
        for (const char* kept : {"ui_font_hud_01", "ui_font_hud_02", "ui_font_console_02"})
            if (texture.find(kept) != std::string::npos) prefix.clear();
        return texture + prefix;
    }
    static SFont FontOf(const Ini& system, const std::string& texture)
    {
        std::string name = Prefixed(system, texture);
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && name.find('\\', dot) == std::string::npos) name.erase(dot);
        std::replace(name.begin(), name.end(), '\\', '/');
        return ReadFont(Textures() / (name + ".ini"));
    }
    // Some pixel of the rectangle within the tolerance of the colour.
    static bool AnyPixel(const SImage& img, const SRect& r, u32 color)
    {
        for (int y = std::max(0, int(std::ceil(r.y0))); y < std::min(int(img.height), int(std::ceil(r.y1))); ++y)
            for (int x = std::max(0, int(std::ceil(r.x0))); x < std::min(int(img.width), int(std::ceil(r.x1))); ++x)
                if (Distance(img.at(u32(x), u32(y)), color) <= kTolerance) return true;
        return false;
    }

    static fs::path s_dir;
    static int s_exit;
    static std::string s_log;
    static SImage s_loading, s_console;
};
fs::path ZelkScreenshots::s_dir;
int ZelkScreenshots::s_exit = -1;
std::string ZelkScreenshots::s_log;
SImage ZelkScreenshots::s_loading, ZelkScreenshots::s_console;

// The loading picture's texel: the writer's pattern, 1024 x 1024.
u32 Picture(u32 x, u32 y)
{
    return DdsPatternColor(x, y, 0, 0);
}

// The background over the cleared back buffer: the picture texel under its own alpha.
u32 Background(u32 x, u32 y)
{
    const u32 t = Picture(x, y);
    return Blend(t, 0, float(t >> 24) / 255.f);
}

TEST_F(ZelkScreenshots, LoadingScreenShowsThePictureTexelForTexel)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    // Texels whose own alpha is 255 show exactly, whatever was below; others over black.
    const struct
    {
        u32 x, y;
    } pixels[] = {{100, 155}, {600, 167}, {900, 123}, {10, 501}, {700, 67}, {1000, 300}, {50, 50}, {333, 600}};
    for (const auto& p : pixels) {
        const u32 want = Background(p.x, p.y);
        EXPECT_LE(Distance(s_loading.at(p.x, p.y), want), kTolerance)
            << "(" << p.x << ", " << p.y << "): " << Hex(s_loading.at(p.x, p.y)) << ", want " << Hex(want);
    }
}

TEST_F(ZelkScreenshots, ProgressStripLightsItsEndsAtTheFirstStage)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    // The strip: 378.5 .. 646.5 across 40 segments of 6.7 pixels, its texels the picture's rows from
    // 768 (pixel row 726 shows texel row 768), the segment alphas interpolated between the pairs.
    const struct
    {
        u32 x, y;
    } pixels[] = {{380, 740}, {384, 730}, {390, 755}, {645, 750}, {640, 735}, {513, 745}, {450, 760}};
    for (const auto& p : pixels) {
        const float t = (float(p.x) - 378.5f) / 6.7f;
        const int i = std::min(int(t), 39);
        const float f = t - float(i);
        const float a0 = float(ProgressSegmentColor(i, 40, kLoadingStage, kLoadingStages) >> 24);
        const float a1 = float(ProgressSegmentColor(i + 1, 40, kLoadingStage, kLoadingStages) >> 24);
        const float segment = (a0 + (a1 - a0) * f) / 255.f;
        const u32 texel = Picture(p.x - 379, p.y + 42);
        const u32 want = Blend(texel, Background(p.x, p.y), float(texel >> 24) / 255.f * segment);
        EXPECT_LE(Distance(s_loading.at(p.x, p.y), want), kTolerance)
            << "(" << p.x << ", " << p.y << "): " << Hex(s_loading.at(p.x, p.y)) << ", want " << Hex(want)
            << " (segment alpha " << segment * 255.f << ")";
    }
}

TEST_F(ZelkScreenshots, StageTitleIsCentredInTheTitleColour)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    const Ini system = System();
    ASSERT_TRUE(system.count("ui_font_graffiti19_russian"));
    const auto& section = system.at("ui_font_graffiti19_russian");
    // 768 lines: "texture", else down to "texture800".
    const std::string texture = section.count("texture") ? section.at("texture") : section.at("texture800");
    const SFont font = FontOf(system, texture);
    ASSERT_TRUE(font.ok) << texture;
    const float height = section.count("size") ? std::strtof(section.at("size").c_str(), nullptr) : font.height;
    const float interval = section.count("interval") ? Numbers(section.at("interval")).at(0) : 1.f;

    // The first stage's title: LoadTitleInt logs the phase time, the phase memory and then the title.
    const size_t cmem = s_log.find("* phase cmem:");
    ASSERT_NE(cmem, std::string::npos) << s_log;
    const size_t eol = s_log.find('\n', cmem);
    ASSERT_NE(eol, std::string::npos);
    const std::string title = s_log.substr(eol + 1, s_log.find('\n', eol + 1) - eol - 1);
    ASSERT_FALSE(title.empty());
    const float w = font.Width(title, interval);
    const float x = std::floor(512.f) - std::floor(w * 0.5f);
    const float y = std::floor(std::floor((0.815f + 1.f) * 0.5f * 768.f));
    // The first glyph with ink: its quad holds pixels of the title colour.
    float left = x;
    for (unsigned char c : title) {
        const float gw = font.glyph[c][2];
        if (c != ' ' && gw > 0) {
            const SRect quad = {left, y, left + gw, y + height};
            EXPECT_TRUE(AnyPixel(s_loading, quad, kTitleColor))
                << "no title colour in the glyph of '" << c << "' of \"" << title << "\" at " << left << ", " << y;
            break;
        }
        left += interval * gw - (font.multibyte ? 2.f : 0.f) + (font.multibyte && c == ' ' ? font.xStep : 0.f);
    }
}

TEST_F(ZelkScreenshots, LastFrameShowsTheConsoleWithItsPrompt)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    // Cleared over the whole screen (no level any more): between the prompt and the newest log line,
    // and right of the prompt.
    for (const auto& p : {std::pair<u32, u32>{500, 738}, {1000, 738}, {900, 758}, {700, 745}})
        EXPECT_LE(Distance(s_console.at(p.first, p.second), kConsoleClear), kTolerance)
            << "(" << p.first << ", " << p.second << "): " << Hex(s_console.at(p.first, p.second));

    // The prompt ">>> " at the left of the bottom line, 0.025 of the height tall.
    const Ini system = System();
    ASSERT_TRUE(system.count("hud_font_di"));
    const SFont font = FontOf(system, system.at("hud_font_di").at("texture"));
    ASSERT_TRUE(font.ok);
    const float y = std::floor((0.95f + 1.f) * 0.5f * 768.f);
    const float gw = font.glyph[u8('>')][2];
    ASSERT_GT(gw, 0.f);
    EXPECT_TRUE(AnyPixel(s_console, {0, y, gw, y + 768.f * 0.025f}, kConsolePrompt))
        << "no prompt colour in the first '>' at 0, " << y;
}

} // namespace
