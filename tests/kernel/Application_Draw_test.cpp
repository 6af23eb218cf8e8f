// The loading screen as the application draws it: the progress strip's
// colours, the background quad, the 82-vertex strip, the centred stage title
// and the level picture, read back from the draws the Direct3D stand-in
// recorded and the vertices left in the dynamic stream; and the loading font's
// texture chosen by screen height.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/d3d9/d3d9_control.h"
#include "render/FVF.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "tests/support/ScreenBlenderRender.h"
#include "tests/support/TestShaderLibrary.h"
#include "tools/lib/DdsWriter.h"

// The suite builds one temporary data tree, device, renderer and console, and each fixture test
// gets a fresh application object on top of them. A test opens a loading, draws a single frame,
// turns the recorded call strings into draws, and uses a draw's base vertex to find its vertices
// in the dynamic stream. Settings, screen size and the loading counters are globals that tests
// change directly, so they have to be put back for the tests that follow. The video mode declared
// here is one of those globals and is set before the device is created.
extern u32 psCurrentVidMode[2];

namespace {

namespace fs = std::filesystem;

// The loading picture is 512 x 1024 texels, so both texture-coordinate scales show.
constexpr float kPictureW = 512.f, kPictureH = 1024.f;
// Every loading-font texture of the fixture: 16 x 16 cells of 8 x 16 texels.
constexpr int kGlyphW = 8, kGlyphH = 16;

// Makes the parent directories first, because an output stream does not create them and would fail
// without a word.
void Touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Writes a solid white texture. The size matters more than the content: the background test
// divides 1024 x 768 by the picture's 512 x 1024 texels and so expects texture coordinates up to 2
// and 0.75.
void WriteDds(const fs::path& p, u32 w, u32 h)
{
    fs::create_directories(p.parent_path());
    SDdsDesc d;
    d.width = w;
    d.height = h;
    d.pattern = "solid";
    d.solid = 0xFFFFFFFF;
    const std::vector<u8> bytes = BuildDds(d);
    // The temporary stream closes at the end of the statement, so the whole texture is on disk
    // when the function returns.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A font texture with its description: fixed cells, "cpl" per row.
void WriteFont(const fs::path& textures, const std::string& name)
{
    // 16 cells of 8 x 16 texels each way make 128 x 256 texels, one cell for each of the 256
    // character codes.
    WriteDds(textures / (name + ".dds"), 16 * kGlyphW, 16 * kGlyphH);
    std::ofstream(textures / (name + ".ini"))
        << "[font_size]\nheight = " << kGlyphH << "\nwidth = " << kGlyphW << "\ncpl = 16\n";
}

// One draw the stand-in recorded.
struct SDraw
{
    // Tells which call was recorded. For a plain draw the vertex count and first index are not in
    // the call and stay zero.
    bool indexed;
    u32 type;
    int base;     // base vertex (indexed) or start vertex
    u32 vertices; // vertex count of an indexed draw
    u32 firstIndex;
    // Counts triangles, not indices or vertices: a quad has 2, and a strip of 82 vertices has 80.
    u32 primitives;
};

// Keeps the order of the calls, which the tests rely on when they take draws by index: background,
// strip, title, level picture. Calls of other kinds are skipped.
std::vector<SDraw> RecordedDraws()
{
    std::vector<SDraw> out;
    for (const std::string& c : StandIn::Calls("d3d9")) {
        SDraw d = {};
        u32 minIndex = 0;
        // Requiring all six conversions rejects a partly matching line. The two formats already
        // differ after "Draw", so a plain draw fails here before anything is stored and the second
        // scan still starts from a zeroed record. The minimum index is read just to reach the
        // numbers after it.
        if (std::sscanf(c.c_str(), "DrawIndexedPrimitive %u %d %u %u %u %u", &d.type, &d.base, &minIndex, &d.vertices,
                        &d.firstIndex, &d.primitives) == 6) {
            d.indexed = true;
            out.push_back(d);
        } else if (std::sscanf(c.c_str(), "DrawPrimitive %u %d %u", &d.type, &d.base, &d.primitives) == 3) {
            out.push_back(d);
        }
    }
    return out;
}

// count vertices of the dynamic stream from vertex index first.
std::vector<FVF::TL> StreamVertices(int first, u32 count)
{
    std::vector<FVF::TL> out(count);
    void* p = nullptr;
    IDirect3DVertexBuffer9* vb = RCache.vertex_stream.Buffer();
    // Locking with offset and size 0 maps the whole buffer. Failure gives an empty vector, so
    // callers assert the size before they index the result.
    if (!vb || FAILED(vb->Lock(0, 0, &p, D3DLOCK_READONLY)) || !p) return {};
    // The base vertex counts whole vertices, hence the multiplication by the vertex size. The
    // range is not checked here: first and count must come from a draw just recorded, and be read
    // before a later draw reuses the stream.
    std::memcpy(out.data(), static_cast<const u8*>(p) + size_t(first) * sizeof(FVF::TL), count * sizeof(FVF::TL));
    vb->Unlock();
    return out;
}

// Uses non-fatal checks so that one run reports every wrong field of a vertex. Floats may differ
// by a few units in the last place, the colour must match exactly.
void ExpectVertex(const FVF::TL& v, float x, float y, float z, float rhw, u32 color, float u, float tv,
                  const std::string& what)
{
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
    EXPECT_FLOAT_EQ(v.rhw, rhw) << what;
    EXPECT_EQ(v.color, color) << what;
    EXPECT_FLOAT_EQ(v.u, u) << what;
    EXPECT_FLOAT_EQ(v.v, tv) << what;
}

class ApplicationDrawTest : public ::testing::Test
{
protected:
    // The order matters: the file system needs fs.ltx, the settings need the file system to
    // resolve $game_config$, and the shader library, video mode and renderer are in place before
    // the device is created.
    static void SetUpTestSuite()
    {
        Debug.set_test_mode(true);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zk_appdraw_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_dir = pattern;
        const fs::path data = s_dir / "data";
        for (const char* file : {"level", "level.ltx", "level.geom", "level.cform"})
            Touch(data / "levels" / "alpha" / file);
        const fs::path textures = data / "textures";
        WriteDds(textures / "ui" / "ui_load.dds", u32(kPictureW), u32(kPictureH));
        // At 64 x 32 texels this differs from the 512 x 256 rectangle the level picture test
        // expects, so a draw sized from the texture would be noticed.
        WriteDds(textures / "intro" / "intro_alpha.dds", 64, 32);
        // One texture name per settings key, so the name found in the font's shader tells which
        // key was taken.
        for (const char* font : {"lf800", "lf", "lf1600"})
            WriteFont(textures / "ui", font);
        WriteSettings("texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n");
        std::ofstream(s_dir / "fs.ltx")
            << "$game_data$ = data\\\n$game_config$ = $game_data$config\\\n"
               "$game_levels$ = $game_data$levels\\\n$game_textures$ = $game_data$textures\\\n"
               "$level$ = $game_levels$\n";
        FS._initialize((s_dir / "fs.ltx").c_str());
        LoadSettings();

        ZkD3D_Restore();
        ZkD3D_SetStrictReset(FALSE);
        // Drops the fullscreen and mtSound bits and leaves the other bits of the value as they
        // are.
        psDeviceFlags.flags = 0x1C641 & ~u32(rsFullscreen) & ~u32(mtSound);
        psCurrentVidMode[0] = 1024;
        psCurrentVidMode[1] = 768;
        ASSERT_TRUE(test_support::WriteDeviceShaderLibrary((data / "shaders.zk").string()));
        s_render = new test_support::ScreenBlenderRender();
        Engine.Initialize();
        Device.Initialize();
        Device.Create();
        ASSERT_TRUE(Device.m_isReady);
        Console = new CConsole();
        Console->Initialize();
    }
    // Runs roughly backwards through the setup: the console goes while the device still exists,
    // the renderer after the device, and the settings after the engine. The globals are nulled so
    // that no stale pointer is left behind.
    static void TearDownTestSuite()
    {
        delete Console;
        Console = nullptr;
        Device.Destroy();
        delete s_render;
        s_render = nullptr;
        Engine.Destroy();
        delete pSettings;
        pSettings = nullptr;
        FS._destroy();
        // The error_code overload keeps a failed clean-up from throwing.
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }
    // Replaces the whole system.ltx. The font keys come last so that they fall into the font's
    // section; an empty string leaves that section without keys. Nothing changes in memory until
    // LoadSettings runs.
    static void WriteSettings(const std::string& fontKeys)
    {
        fs::create_directories(s_dir / "data" / "config");
        std::ofstream(s_dir / "data" / "config" / "system.ltx")
            << "[sound]\nocclusion_scale = 0.5\n[prefetch_objects_single]\n"
            << "[ui_font_graffiti19_russian]\n"
            << fontKeys;
    }
    // Frees the previous settings before reading the file again; on the first call the pointer may
    // be null, which delete accepts. Pointers into the old settings must not be kept across this
    // call.
    static void LoadSettings()
    {
        delete pSettings;
        string_path path;
        FS.update_path(path, "$game_config$", "system.ltx");
        pSettings = new CInifile(path);
    }

    void SetUp() override
    {
        pApp = new CApplication();
        // Tests write the device's size fields directly to imitate another resolution without a
        // reset, so the real values are saved here for TearDown.
        m_width = Device.m_width;
        m_height = Device.m_height;
    }
    void TearDown() override
    {
        // Most tests leave their loading open, and it is closed here before the application is
        // deleted. Tests in which LoadBegin throws zero the counter themselves, so this call is
        // skipped for them.
        if (pApp->m_loadNesting) pApp->LoadEnd();
        delete pApp;
        pApp = nullptr;
        Device.m_width = m_width;
        Device.m_height = m_height;
    }

    // One loading-screen draw inside a frame, with only its own calls recorded.
    std::vector<SDraw> DrawOnce()
    {
        // A non-fatal check, because the fatal form returns without a value and cannot be used in
        // a function that returns the draws.
        EXPECT_TRUE(Device.Begin());
        // Cleared after Begin and read before End, so that calls made by either of them cannot
        // shift the draw indices the tests use.
        StandIn::ClearCalls();
        pApp->load_draw_internal();
        std::vector<SDraw> draws = RecordedDraws();
        Device.End();
        return draws;
    }

    static fs::path s_dir;
    static test_support::ScreenBlenderRender* s_render;
    u32 m_width = 0, m_height = 0;
};
fs::path ApplicationDrawTest::s_dir;
test_support::ScreenBlenderRender* ApplicationDrawTest::s_render = nullptr;

TEST(ProgressSegmentColor, LightsBothEndsFirstAndClamps)
{
    struct Case
    {
        int i, n, stage, stages;
        u32 alpha;
    } cases[] = {
        // Stage 1 of 14: the ends are lit, the middle is dark.
        {0, 40, 1, 14, 205},
        {40, 40, 1, 14, 205},
        {1, 40, 1, 14, 182},
        {39, 40, 1, 14, 182},
        {20, 40, 1, 14, 0},
        // Stage 13 of 14: nearly full, the middle half lit.
        {0, 40, 13, 14, 254},
        {40, 40, 13, 14, 254},
        {20, 40, 13, 14, 127},
        {19, 40, 13, 14, 158},
        {21, 40, 13, 14, 158},
        // Past the last stage every segment is lit; before the first the ends are at half.
        {20, 40, 30, 14, 254},
        {0, 40, -1, 14, 127},
        // No stage count: everything lit (an endless target), never garbage.
        {20, 40, 3, 0, 255},
        {20, 40, -1, 0, 0},
    };
    // The index runs from 0 to n inclusive, since 40 segments have 41 edges. The pairs 0 and 40, 1
    // and 39, 19 and 21 must agree, which pins the symmetry about the middle.
    for (const Case& c : cases) {
        const u32 color = ProgressSegmentColor(c.i, c.n, c.stage, c.stages);
        EXPECT_EQ(color >> 24, c.alpha) << "segment " << c.i << " of " << c.n << " at stage " << c.stage << " of "
                                        << c.stages;
        // The colour part stays white, so a segment changes the opacity and never the tint.
        EXPECT_EQ(color & 0x00FFFFFFu, 0x00FFFFFFu);
    }
}

TEST_F(ApplicationDrawTest, BackgroundQuadCoversTheScreenScaledForTwoSizes)
{
    pApp->LoadBegin();
    const struct
    {
        u32 w, h;
    } sizes[] = {{1024, 768}, {800, 600}};
    for (const auto& s : sizes) {
        // Both sizes scale evenly: 800 / 1024 and 600 / 768 are each 0.78125.
        Device.m_width = s.w;
        Device.m_height = s.h;
        const std::vector<SDraw> draws = DrawOnce();
        ASSERT_GE(draws.size(), 1u);
        const SDraw& d = draws[0];
        EXPECT_TRUE(d.indexed);
        EXPECT_EQ(d.type, u32(D3DPT_TRIANGLELIST));
        EXPECT_EQ(d.vertices, 4u);
        EXPECT_EQ(d.firstIndex, 0u);
        EXPECT_EQ(d.primitives, 2u);
        const std::vector<FVF::TL> v = StreamVertices(d.base, 4);
        ASSERT_EQ(v.size(), 4u);
        const float kx = float(s.w) / 1024.f, ky = float(s.h) / 768.f;
        // Direct3D 9 puts pixel centres on whole coordinates, so the quad is shifted by half a
        // pixel to line texels up. Here the half is scaled too: at 800 x 600 the quad runs from
        // -0.390625 to 799.609375 across.
        const float l = -0.5f * kx, t = -0.5f * ky, r = 1023.5f * kx, b = 767.5f * ky;
        // The picture's top left 1024 x 768 texels are mapped at either screen size, so these
        // coordinates do not depend on the resolution.
        const float ur = 1024.f / kPictureW, vb = 768.f / kPictureH;
        const std::string at = std::to_string(s.w) + "x" + std::to_string(s.h);
        ExpectVertex(v[0], l, b, 0.0001f, 0.9999f, 0xFFFFFFFF, 0.f, vb, "left bottom " + at);
        ExpectVertex(v[1], l, t, 0.0001f, 0.9999f, 0xFFFFFFFF, 0.f, 0.f, "left top " + at);
        ExpectVertex(v[2], r, b, 0.0001f, 0.9999f, 0xFFFFFFFF, ur, vb, "right bottom " + at);
        ExpectVertex(v[3], r, t, 0.0001f, 0.9999f, 0xFFFFFFFF, ur, 0.f, "right top " + at);
    }
}

TEST_F(ApplicationDrawTest, StripHas41PairsWithTheSegmentColoursOfTheStage)
{
    pApp->LoadBegin();
    Device.m_width = 800;
    Device.m_height = 600;
    const float kx = 800.f / 1024.f, ky = 600.f / 768.f;
    for (int stage : {1, 13}) {
        // Stage and stage count are set by hand after LoadBegin, so that the expected colours
        // depend on known numbers and not on how far a real loading got.
        pApp->m_loadStage = stage;
        g_loadStageCount = 14;
        const std::vector<SDraw> draws = DrawOnce();
        ASSERT_GE(draws.size(), 2u);
        const SDraw& d = draws[1];
        EXPECT_FALSE(d.indexed);
        EXPECT_EQ(d.type, u32(D3DPT_TRIANGLESTRIP));
        // A strip of n vertices has n - 2 triangles: 82 vertices give 80, two for each of the 40
        // segments.
        EXPECT_EQ(d.primitives, 80u);
        const std::vector<FVF::TL> v = StreamVertices(d.base, 82);
        ASSERT_EQ(v.size(), 82u);
        for (int i = 0; i <= 40; ++i) {
            // Unlike the background's, this half pixel is not scaled. At width 800 a segment is
            // 268 * 0.78125 / 40 = 5.234375 pixels wide, so the pairs run from 295.59375 to
            // 504.96875.
            const float x = 379.f * kx + float(i) * (268.f * kx / 40.f) - 0.5f;
            const float u = float(i) * (268.f / kPictureW / 40.f);
            const u32 color = ProgressSegmentColor(i, 40, stage, 14);
            const std::string at = "pair " + std::to_string(i) + " at stage " + std::to_string(stage);
            // Even vertices are the lower edge and odd ones the upper. The strip is 37 units tall
            // on the screen (726 to 763) and takes 37 texel rows (768 to 805), just below the part
            // the background shows.
            ExpectVertex(v[2 * i], x, 763.f * ky - 0.5f, 0.0000001f, 1.f, color, u, 805.f / kPictureH, "lower " + at);
            ExpectVertex(v[2 * i + 1], x, 726.f * ky - 0.5f, 0.0000001f, 1.f, color, u, 768.f / kPictureH,
                         "upper " + at);
        }
        // The Part's figures: the ends lit, the middle dark at stage 1 and half lit at stage 13.
        EXPECT_EQ(v[0].color >> 24, stage == 1 ? 205u : 254u);
        // Vertex 81 is the upper one of the last pair, 40; vertex 40 is the lower one of pair 20,
        // the middle.
        EXPECT_EQ(v[81].color >> 24, stage == 1 ? 205u : 254u);
        EXPECT_EQ(v[40].color >> 24, stage == 1 ? 0u : 127u);
    }
}

TEST_F(ApplicationDrawTest, TitleIsCentredBelowTheStripInTheTitleColour)
{
    pApp->LoadBegin();
    std::strcpy(pApp->m_loadTitle, "Loading");
    const std::vector<SDraw> draws = DrawOnce();
    ASSERT_EQ(draws.size(), 3u); // background, strip, title; no level picture
    const SDraw& d = draws[2];
    EXPECT_TRUE(d.indexed);
    // Four vertices for each of the seven letters of "Loading".
    EXPECT_EQ(d.vertices, 4u * 7u);
    const std::vector<FVF::TL> v = StreamVertices(d.base, d.vertices);
    ASSERT_EQ(v.size(), 28u);
    float left = v[0].x, right = v[0].x;
    for (const FVF::TL& q : v) {
        EXPECT_EQ(q.color, 0xFF9D8C78u);
        left = std::min(left, q.x);
        right = std::max(right, q.x);
    }
    // Seven glyphs of 8 pixels, centred on the middle of the target (whole pixels).
    const float centre = std::floor(float(Device.m_width) * 0.5f);
    EXPECT_FLOAT_EQ(right - left, 7.f * kGlyphW);
    // The text is 56 pixels wide, so it starts 28 left of the centre: at 484 on a target 1024
    // wide.
    EXPECT_FLOAT_EQ(left, centre - std::floor(7.f * kGlyphW * 0.5f));
    // Its top at 0.815 in screen units.
    EXPECT_FLOAT_EQ(v[1].y, std::floor((0.815f + 1.f) * 0.5f * float(Device.m_height)));
}

TEST_F(ApplicationDrawTest, LevelPictureIsDrawnWhenALevelIsSet)
{
    pApp->LoadBegin();
    // Index 0 can only mean "alpha", the one level folder the suite creates.
    pApp->Level_Set(0);
    ASSERT_TRUE(pApp->m_levelLogo);
    std::strcpy(pApp->m_loadTitle, "Loading");
    Device.m_width = 800;
    Device.m_height = 600;
    const std::vector<SDraw> draws = DrawOnce();
    ASSERT_EQ(draws.size(), 4u); // background, strip, title, then the picture
    const SDraw& d = draws[3];
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(d.type, u32(D3DPT_TRIANGLELIST));
    EXPECT_EQ(d.vertices, 4u);
    EXPECT_EQ(d.primitives, 2u);
    const std::vector<FVF::TL> v = StreamVertices(d.base, 4);
    ASSERT_EQ(v.size(), 4u);
    const float kx = 800.f / 1024.f, ky = 600.f / 768.f;
    // The rectangle is 512 x 256 in 1024 x 768 units, moved by a scaled half pixel. At 800 x 600
    // it becomes 400 x 200, from 200.390625 to 600.390625 across.
    const float l = 256.5f * kx, t = 368.5f * ky, r = 768.5f * kx, b = 624.5f * ky;
    ExpectVertex(v[0], l, b, 0.0001f, 0.9999f, 0xFFFFFFFF, 0.f, 1.f, "left bottom");
    ExpectVertex(v[1], l, t, 0.0001f, 0.9999f, 0xFFFFFFFF, 0.f, 0.f, "left top");
    ExpectVertex(v[2], r, b, 0.0001f, 0.9999f, 0xFFFFFFFF, 1.f, 1.f, "right bottom");
    ExpectVertex(v[3], r, t, 0.0001f, 0.9999f, 0xFFFFFFFF, 1.f, 0.f, "right top");
}

TEST_F(ApplicationDrawTest, WithoutTheLoadingShaderOnlyTheBackBufferIsCleared)
{
    pApp->LoadBegin();
    pApp->destroy_loading_shaders();
    EXPECT_FALSE(pApp->m_loadShader);
    EXPECT_FALSE(pApp->m_levelLogo);
    EXPECT_TRUE(Device.Begin());
    // Frames the draw by hand because this test needs the raw calls, clears included, where
    // DrawOnce returns just the draws.
    StandIn::ClearCalls();
    pApp->load_draw_internal();
    const std::vector<std::string> calls = StandIn::Calls("d3d9");
    Device.End();
    EXPECT_TRUE(RecordedDraws().empty());
    int clears = 0;
    for (const std::string& c : calls) {
        // A reverse search limited to position 0 is a prefix test.
        if (c.rfind("Clear", 0) != 0) continue;
        ++clears;
        EXPECT_EQ(c, "Clear 0 0x1 0x00000000 1 0"); // the target only, to black
    }
    EXPECT_EQ(clears, 1);
}

TEST_F(ApplicationDrawTest, APictureThatDidNotLoadLeavesOnlyTheTitle)
{
    pApp->LoadBegin();
    // Replaces the shader LoadBegin made with one whose texture the suite never wrote. The font
    // has its own texture, so the title can still be drawn.
    pApp->m_loadShader.create("hud\\default", "ui\\no_such_picture");
    std::strcpy(pApp->m_loadTitle, "Loading");
    const std::vector<SDraw> draws = DrawOnce();
    ASSERT_EQ(draws.size(), 1u); // no size to map the background and the strip with
    EXPECT_EQ(draws[0].vertices, 4u * 7u);
}

TEST_F(ApplicationDrawTest, FontTextureIsChosenByScreenHeightGoingDown)
{
    struct Case
    {
        const char* keys;
        u32 height;
        const char* texture; // null: the configuration reader's fatal error
    } cases[] = {
        {"texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n", 600, "ui\\lf800"},
        {"texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n", 900, "ui\\lf"},
        {"texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n", 1200, "ui\\lf1600"},
        {"texture800 = ui\\lf800\ntexture = ui\\lf\n", 1200, "ui\\lf"},
        {"texture800 = ui\\lf800\n", 1200, "ui\\lf800"},
        {"texture800 = ui\\lf800\n", 900, "ui\\lf800"},
        {"texture = ui\\lf\n", 600, "ui\\lf"},        // nothing at or below: "texture"
        {"texture1600 = ui\\lf1600\n", 600, nullptr}, // never goes up; "texture" is missing
        {"", 900, nullptr},
    };
    const u32 savedHeight = Device.m_height;
    for (const Case& c : cases) {
        // The settings are rewritten and reloaded before each case, since the choice of key
        // happens inside LoadBegin. For example, at height 1200 without "texture1600" the choice
        // falls to "texture", and without that to "texture800".
        WriteSettings(c.keys);
        LoadSettings();
        Device.m_height = c.height;
        const std::string at = std::string(c.keys) + " at " + std::to_string(c.height);
        if (!c.texture) {
            EXPECT_THROW(pApp->LoadBegin(), zkDebugFailure) << at;
            // The exception left LoadBegin half done. Zeroing the counter lets the next case begin
            // a new loading and keeps TearDown from ending one that never started.
            pApp->m_loadNesting = 0;
            g_appLoaded = 1;
            continue;
        }
        pApp->LoadBegin();
        ASSERT_NE(pApp->m_loadFont, nullptr) << at;
        ASSERT_TRUE(pApp->m_loadFont->m_shader) << at;
        // The texture actually bound: first element, first pass, first entry of its texture list.
        const ref_texture_list& list = pApp->m_loadFont->m_shader->E[0]->passes[0]->T;
        ASSERT_TRUE(list && !list->empty()) << at;
        EXPECT_STREQ(*(*list)[0].second->cName, c.texture) << at;
        pApp->LoadEnd();
    }
    Device.m_height = savedHeight;
    // Settings outlive the test, so the suite's three-key section is put back for whichever test
    // runs next.
    WriteSettings("texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n");
    LoadSettings();
}

TEST_F(ApplicationDrawTest, FontIsMadeOnceRegisteredAndSizedFromTheSection)
{
    // The size 21 differs from the 16 in the font's own description, so the height checked below
    // can only come from this section.
    WriteSettings("texture = ui\\lf\nsize = 21\ninterval = 1.5, 2\n");
    LoadSettings();
    pApp->LoadBegin();
    CGameFont* font = pApp->m_loadFont;
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->GetHeight(), 21.f);
    EXPECT_FLOAT_EQ(font->m_interval.x, 1.5f);
    EXPECT_FLOAT_EQ(font->m_interval.y, 2.f);
    // Counts entries that match both the font and its priority. The cast gives the address of the
    // pureRender base, which is what the list holds and may differ from the font's own.
    auto registered = [font] {
        int n = 0;
        for (size_t i = 0; i < Device.seq_render.size(); ++i)
            if (Device.seq_render[i].Object == static_cast<pureRender*>(font) &&
                Device.seq_render[i].Prio == 0x11110D29)
                ++n;
        return n;
    };
    EXPECT_EQ(registered(), 1);
    pApp->LoadEnd();
    // A second loading re-initialises the same font.
    pApp->LoadBegin();
    EXPECT_EQ(pApp->m_loadFont, font);
    EXPECT_EQ(registered(), 1);
    pApp->LoadEnd();
    // Deleting the application must also take the font out of the render list, or the list would
    // keep a pointer to a destroyed object. From here on the font is compared by address and not
    // used.
    delete pApp;
    pApp = nullptr;
    for (size_t i = 0; i < Device.seq_render.size(); ++i)
        EXPECT_NE(Device.seq_render[i].Object, static_cast<pureRender*>(font));
    // TearDown reads the loading counter through this pointer, so a live application has to be
    // there again.
    pApp = new CApplication();
    WriteSettings("texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n");
    LoadSettings();
}

TEST_F(ApplicationDrawTest, EmptyFontTextureFailsTheAssertion)
{
    // The key is present but has no value, which is a different case from the missing key tested
    // above. Height 600 makes this the key that is chosen.
    WriteSettings("texture800 =\ntexture = ui\\lf\n");
    LoadSettings();
    Device.m_height = 600;
    try {
        pApp->LoadBegin();
        // Reached only if LoadBegin returned normally, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "an empty font texture was taken";
    } catch (const zkDebugFailure& f) {
        // The message has to name the asserted expression, so a failure from some other check does
        // not count.
        EXPECT_NE(std::string(f.what()).find("font_tex_name"), std::string::npos) << f.what();
    }
    pApp->m_loadNesting = 0;
    g_appLoaded = 1;
    WriteSettings("texture800 = ui\\lf800\ntexture = ui\\lf\ntexture1600 = ui\\lf1600\n");
    LoadSettings();
}

} // namespace
