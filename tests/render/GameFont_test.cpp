// Bitmap fonts: the four description forms, queueing (formatting limits, the
// inactive window, positions in pixels and screen units), UTF-8 decoding with
// its single-byte fallback, cut and split positions, and the glyph quads that
// OnRender writes into the dynamic vertex stream (alignment, gradient,
// batches, unsigned glyph bytes, no texture at stage 0).
#include "render/GameFont.h"

#include <cmath>
#include <string>

#include "platform/core/zkStream.h"
#include "tests/render/ResourceManager_fixture.h"
#include "tests/support/TestFont.h"
#include "tools/lib/ShaderLibWriter.h"

namespace {

using namespace rm_test;
using test_support::FontDraw;
using test_support::RecordedFontDraws;

// Widths (advance = widest row + 1): space 3, 'A' 6, 'i' 2, '(' 3, ')' 3, '.' 2, 200 4.
const char* const kTable = "cell 8\n"
                           "glyph space width 3\n"
                           "glyph A\n#####\n#...#\n"
                           "glyph i\n#\n#\n"
                           "glyph (\n.#\n#.\n"
                           "glyph )\n#.\n.#\n"
                           "glyph .\n#\n"
                           "glyph 200\n###\n";

// Builds a small working font environment for each test: a shader library with two blenders, a
// generated atlas named ui/test_font, an active window and an open scene. Tests construct a
// CGameFont from those files, queue text with the Out family and pass the font to Draw, which runs
// OnRender against the recording device and returns the vertices it wrote. Several globals steer
// the font (Device, pSettings, g_current_font_scale, HW), so SetUp saves them and TearDown puts
// them back; a test may change them freely.
class FontTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        // The factory is set before OnDeviceCreate reads the library below. It gives the NOPASS
        // class a blender without passes, so a shader built from it exists but binds nothing.
        m_render->make = [](ClassCode code) -> IBlender* {
            FakeBlender* b = NewObject<FakeBlender>();
            b->passes = code != ShaderLibClassCode("NOPASS");
            return b;
        };
        // Both blenders are described with the same variable, because push_back stores a copy.
        // They take separate chunk numbers, 0 and 1, and their names are the shader names the
        // tests hand to CGameFont.
        SShaderLibDesc lib;
        SBlenderDesc b;
        b.name = "font";
        b.chunk = 0;
        b.classCode = ShaderLibClassCode("FAKE");
        lib.blenders.push_back(b);
        b.name = "no_pass";
        b.chunk = 1;
        b.classCode = ShaderLibClassCode("NOPASS");
        lib.blenders.push_back(b);
        CMemoryWriter w;
        WriteShaderLib(w, lib);
        // The library is binary, so the string is built from pointer and size; a plain C string
        // would stop at the first zero byte.
        WriteFile("data/shaders.zk", std::string(reinterpret_cast<const char*>(w.pointer()), w.size()));
        RM().OnDeviceCreate((m_dir / "data" / "shaders.zk").c_str());
        RCache.OnDeviceCreate();
        m_savedActive = Device.m_isActive;
        // Out, OutNext and OutPrev queue nothing while the window is inactive, so without this
        // line most tests would see an empty queue.
        Device.m_isActive = TRUE;
        m_savedWidth = Device.m_width;
        m_savedHeight = Device.m_height;
        m_savedScale = g_current_font_scale;
        m_savedSettings = pSettings;
        m_savedPresent = HW.m_presentParams;
        // Scale 1 gives cells of 8 texels in a 16 by 16 grid, so the atlas is 128 texels wide. A
        // code's cell is (code % 16, code / 16): 'A' is 65, cell (1, 4), texel (8, 32).
        ASSERT_TRUE(Write("ui/test_font", EFontForm::SymbolCoords));
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        // Closes the scene opened at the end of SetUp, while the base fixture is still up.
        m_device->EndScene();
        Device.m_isActive = m_savedActive;
        Device.m_width = m_savedWidth;
        Device.m_height = m_savedHeight;
        g_current_font_scale = m_savedScale;
        // Tests point pSettings at a CInifile local to their body, which is gone by now, so the
        // saved pointer must return before anything else reads the settings.
        pSettings = m_savedSettings;
        HW.m_presentParams = m_savedPresent;
        ResourceManagerTest::TearDown();
    }

    // Writes a font under the textures directory in the chosen description form. The scale
    // multiplies the cell: scale 2 turns the 8-texel cells into 16 and doubles the glyph widths.
    bool Write(const std::string& name, EFontForm form, u32 scale = 1, const char* table = kTable)
    {
        return test_support::WriteTestFont(m_dir / "textures", name, table, form, scale);
    }

    // Draws the font's queue and answers the draws it made; the frame then ends (the cache forgets its bindings).
    std::vector<FontDraw> Draw(CGameFont& font)
    {
        // Clearing first keeps calls made by construction or an earlier Draw out of the result.
        // The draws are collected before OnFrameEnd, and OnRender empties the queue, so each call
        // to Draw shows only the strings queued since the last one.
        StandIn::ClearCalls();
        font.OnRender();
        std::vector<FontDraw> draws = RecordedFontDraws();
        RCache.OnFrameEnd();
        return draws;
    }

    BOOL m_savedActive = FALSE;
    u32 m_savedWidth = 0, m_savedHeight = 0;
    _vector2<float> m_savedScale = {1.f, 1.f};
    CInifile* m_savedSettings = nullptr;
    D3DPRESENT_PARAMETERS m_savedPresent = {};
};

// ---- descriptions ----

TEST_F(FontTest, EachDescriptionFormGivesItsGlyphRecords)
{
    const struct
    {
        EFontForm form;
        u32 chars;
        bool multibyte;
        // Extra advance for wide break characters. Only the multibyte form has one, 8 here with
        // cells of 16 texels.
        float xStep;
        // x and y are the texel corner of the cell and z is the width. 'A' is 6 wide, so 12 at
        // scale 2; the multibyte form holds 14, since layout takes 2 off again. FontSize knows no
        // single widths and gives the whole cell, 16, even to code 1, which the table does not
        // define.
        Fvector3 a, absent, high; // 'A', code 1, code 200
    } cases[] = {
        // Scale 2: cells of 16 texels; 'A' sits in cell (1, 4), code 1 in (1, 0), 200 in (8, 12).
        {EFontForm::MbSymbolCoords, 65536, true, 8.f, {16, 64, 14}, {0, 0, 0}, {128, 192, 10}},
        {EFontForm::SymbolCoords, 256, false, 0.f, {16, 64, 12}, {16, 0, 0}, {128, 192, 8}},
        {EFontForm::CharWidths, 256, false, 0.f, {16, 64, 12}, {16, 0, 0}, {128, 192, 8}},
        {EFontForm::FontSize, 256, false, 0.f, {16, 64, 16}, {16, 0, 16}, {128, 192, 16}},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("ui/form_") + FontFormSection(c.form);
        ASSERT_TRUE(Write(name, c.form, 2));
        CGameFont font("font", name.c_str());
        SCOPED_TRACE(FontFormSection(c.form));
        EXPECT_EQ(font.m_numChars, c.chars);
        EXPECT_EQ(font.IsMultibyte() != 0, c.multibyte);
        EXPECT_EQ(font.m_fontHeight, 16.f);
        EXPECT_EQ(font.m_currentHeight, 16.f);
        EXPECT_EQ(font.m_xStep, c.xStep);
        const Fvector3 got[] = {font.GetCharTC('A'), font.GetCharTC(1), font.GetCharTC(200)};
        const Fvector3 want[] = {c.a, c.absent, c.high};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(got[k].x, want[k].x) << k;
            EXPECT_EQ(got[k].y, want[k].y) << k;
            EXPECT_EQ(got[k].z, want[k].z) << k;
        }
        EXPECT_TRUE(font.m_shader);
        EXPECT_TRUE(font.m_geom);
        // Construction leaves the texture size at its initial 1 and the metrics flag clear; both
        // change at the first draw, when a texture is bound.
        EXPECT_EQ(font.m_textureSize.x, 1);
        EXPECT_EQ(font.m_flags & CGameFont::FontMetricsReady, 0u);
    }
}

// The font has 256 records, so 0x3002 and 0xFFFF lie past the end. GetCharTC must answer a zero
// record for them and not read beyond the table.
TEST_F(FontTest, CodeUnitsBeyondTheTableHaveNoGlyph)
{
    CGameFont font("font", "ui\\test_font");
    EXPECT_EQ(font.GetCharTC(0x3002).z, 0.f);
    EXPECT_EQ(font.GetCharTC(0xFFFF).x, 0.f);
}

TEST_F(FontTest, MissingDescriptionFailsTheAssertionNamingIt)
{
    try {
        CGameFont font("font", "ui\\no_such_font");
        // FAIL returns from the test and throws nothing, so the handler below sees only the
        // assertion's own exception.
        FAIL() << "no assertion";
    } catch (const zkDebugFailure& f) {
        const std::string what = f.what();
        // This is the literal source text of the asserted expression, without spaces after the
        // commas. Reformatting or rewording that assertion in CGameFont::Initialize breaks this
        // check.
        EXPECT_NE(what.find("FS.exist(fn,\"$game_textures$\",buf,\".ini\")"), std::string::npos) << what;
        EXPECT_NE(what.find("no_such_font"), std::string::npos) << what;
        EXPECT_NE(what.find("CGameFont::Initialize"), std::string::npos) << what;
    }
}

// With none of the known sections in the file, the lookup ends at font_size, whose presence is
// asserted. The [other] section makes the file a valid description file that simply names no form.
TEST_F(FontTest, DescriptionWithoutAnyFormFailsTheFontSizeAssertion)
{
    WriteFile("textures/ui/formless.ini", "[other]\nheight = 8\n");
    try {
        CGameFont font("font", "ui\\formless");
        FAIL() << "no assertion";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("ini->section_exist(\"font_size\")"), std::string::npos) << f.what();
    }
}

// Zero characters per line cannot place any glyph in a row. The font logs a line and leaves its
// glyph widths at 0, but construction succeeds and the height of 8 is still taken.
TEST_F(FontTest, FontSizeWithoutCharactersPerLineIsRefusedWithEmptyGlyphs)
{
    LogCapture log;
    WriteFile("textures/ui/no_cpl.ini", "[font_size]\nheight = 8\nwidth = 8\ncpl = 0\n");
    CGameFont font("font", "ui\\no_cpl");
    EXPECT_TRUE(log.Has("! font description"));
    EXPECT_EQ(font.GetCharTC('A').z, 0.f);
    EXPECT_EQ(font.m_fontHeight, 8.f);
}

TEST_F(FontTest, TheExtensionIsCutAtTheLastDot)
{
    // The name carries .dds, yet the description is found beside the texture as test_font.ini: the
    // width of 6 for 'A' proves the right file was read.
    CGameFont font("font", "ui\\test_font.dds");
    EXPECT_EQ(font.GetCharTC('A').z, 6.f);
}

TEST_F(FontTest, ThePrefixedTextureGivesTheDescriptionUnlessTheNameIsExempt)
{
    static const char ltx[] = "[string_table]\nfont_prefix = _rus\n";
    // The size leaves out the terminating zero, so the reader covers just the text of the
    // settings.
    IReader reader(ltx, sizeof(ltx) - 1);
    CInifile settings(&reader);
    pSettings = &settings;
    // Each description has its own scale, so the height tells which file was read: 8 for the plain
    // test font, 16 for the prefixed one and 24 for the exempt name.
    ASSERT_TRUE(Write("ui/test_font_rus", EFontForm::SymbolCoords, 2));
    ASSERT_TRUE(Write("ui/ui_font_hud_01", EFontForm::SymbolCoords, 3));
    CGameFont prefixed("font", "ui\\test_font");
    EXPECT_EQ(prefixed.m_fontHeight, 16.f);
    ASSERT_TRUE(prefixed.m_shader);
    CGameFont exempt("font", "ui\\ui_font_hud_01");
    EXPECT_EQ(exempt.m_fontHeight, 24.f);
}

// The section supplies texture and shader, while size and interval are optional. Size 0.5 means
// half the screen with FontScreenRelative, 0.5 * 600 = 300, and plain pixels without it.
// CurrentHeight_ includes the vertical interval, so 300 * 3 gives 900.
TEST_F(FontTest, SectionConstructorTakesSizeAndInterval)
{
    static const char ltx[] = "[f]\ntexture = ui\\test_font\nshader = font\nsize = 0.5\ninterval = 2, 3\n"
                              "[plain]\ntexture = ui\\test_font\nshader = font\n";
    IReader reader(ltx, sizeof(ltx) - 1);
    CInifile settings(&reader);
    pSettings = &settings;
    Device.m_height = 600;
    CGameFont relative("f", CGameFont::FontScreenRelative);
    EXPECT_EQ(relative.GetHeight(), 300.f);
    EXPECT_EQ(relative.m_interval.x, 2.f);
    EXPECT_EQ(relative.m_interval.y, 3.f);
    EXPECT_EQ(relative.CurrentHeight_(), 900.f);
    CGameFont pixels("f");
    EXPECT_EQ(pixels.GetHeight(), 0.5f);
    CGameFont plain("plain", CGameFont::FontGradient);
    // With no size in the section the height is that of the description, 8, and the interval stays
    // at 1.
    EXPECT_EQ(plain.GetHeight(), 8.f);
    EXPECT_EQ(plain.m_interval.x, 1.f);
    EXPECT_EQ(plain.m_flags, u32(CGameFont::FontGradient));
}

// ---- queueing ----

TEST_F(FontTest, TextLongerThan511IsDroppedWholeAndEmptyTextAddsNothing)
{
    CGameFont font("font", "ui\\test_font");
    const struct
    {
        size_t length;
        size_t queued;
    } cases[] = {{0, 0}, {1, 1}, {511, 1}, {512, 0}, {600, 0}};
    for (const auto& c : cases) {
        font.Clear();
        font.Out(0, 0, "%s", std::string(c.length, 'A').c_str());
        ASSERT_EQ(font.m_strings.size(), c.queued) << c.length;
        if (c.queued) {
            EXPECT_EQ(std::strlen(font.m_strings[0].text), c.length);
        }
    }
    // The last case above cleared the queue and added nothing, so this is the only string drawn:
    // 511 quads, which is 2044 vertices and 1022 triangles.
    font.Out(0, 0, "%s", std::string(511, 'A').c_str());
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices, 511u * 4);
    EXPECT_EQ(draws[0].primitives, 511u * 2);
}

// A string copies position, height, colour and alignment at the moment it is queued. Settings
// changed later therefore affect only strings queued after the change.
TEST_F(FontTest, QueuedStringsTakeTheCurrentSettings)
{
    CGameFont font("font", "ui\\test_font");
    font.SetColor(0x11223344);
    font.SetHeight(20.f);
    font.SetAligment(CGameFont::AlignCenter);
    font.Out(3.5f, 4.5f, "%d-%s", 7, "x");
    ASSERT_EQ(font.m_strings.size(), 1u);
    const CGameFont::FontString& s = font.m_strings[0];
    EXPECT_STREQ(s.text, "7-x");
    EXPECT_EQ(s.x, 3.5f);
    EXPECT_EQ(s.y, 4.5f);
    EXPECT_EQ(s.height, 20.f);
    EXPECT_EQ(s.color, 0x11223344u);
    EXPECT_EQ(s.align, CGameFont::AlignCenter);
    font.Clear();
    EXPECT_TRUE(font.m_strings.empty());
}

// One line is height times vertical interval, 8 * 1.5 = 12. The position runs 100, 112, 124, stays
// at 124 for the dropped text, goes back to 112 with OutPrev and down two lines to 136 with
// OutSkip.
TEST_F(FontTest, LinesMoveAfterEmptyTextButNotAfterADroppedOne)
{
    CGameFont font("font", "ui\\test_font");
    font.SetInterval(1.f, 1.5f);
    font.OutSet(5, 100);
    font.OutNext("A");
    EXPECT_EQ(font.m_posY, 112.f);
    font.OutNext("");
    EXPECT_EQ(font.m_posY, 124.f);
    font.OutNext("%s", std::string(600, 'A').c_str());
    EXPECT_EQ(font.m_posY, 124.f);
    font.OutPrev("A");
    EXPECT_EQ(font.m_posY, 112.f);
    font.OutSkip(2);
    EXPECT_EQ(font.m_posY, 136.f);
    // Only the two \"A\" texts were queued. OutPrev queues at the current position first and moves
    // up afterwards, which is why its string sits at 124 and not at 112.
    ASSERT_EQ(font.m_strings.size(), 2u);
    EXPECT_EQ(font.m_strings[0].y, 100.f);
    EXPECT_EQ(font.m_strings[1].y, 124.f);
    EXPECT_EQ(font.m_strings[1].x, 5.f);
}

TEST_F(FontTest, AnInactiveWindowQueuesNothingExceptThroughOutI)
{
    CGameFont font("font", "ui\\test_font");
    Device.m_isActive = FALSE;
    font.OutSet(0, 50);
    font.Out(1, 1, "A");
    font.OutNext("A");
    font.OutPrev("A");
    EXPECT_TRUE(font.m_strings.empty());
    // The line position must stay too: OutNext and OutPrev skip both the string and the move while
    // the window is inactive.
    EXPECT_EQ(font.m_posY, 50.f);
    font.OutI(0, 0, "A");
    EXPECT_EQ(font.m_strings.size(), 1u);
    Device.m_isActive = TRUE;
    font.Out(1, 1, "A");
    EXPECT_EQ(font.m_strings.size(), 2u);
}

TEST_F(FontTest, ScreenUnitsUseTheRenderTargetSizeAlsoAfterAReset)
{
    CGameFont font("font", "ui\\test_font");
    // The render target takes its size from the back buffer parameters, so they are set before the
    // base class creates it.
    HW.m_presentParams.BackBufferWidth = 800;
    HW.m_presentParams.BackBufferHeight = 600;
    // The qualified name calls the CRenderBase version directly, whatever the fixture's renderer
    // overrides.
    m_render->zk_render::CRenderBase::OnDeviceCreate();
    ASSERT_EQ(Render, m_render);
    EXPECT_EQ(Render->target_get()->target_width(), 800u);
    EXPECT_EQ(Render->target_get()->target_height(), 600u);
    const struct
    {
        // Screen units run from -1 to 1 and map to (v + 1) * size / 2. So 0.5 gives 1.5 * 400 =
        // 600, and -0.5 gives 0.5 * 300 = 150. The fraction is dropped: -0.999 gives 0.4, hence
        // pixel 0, and 0.001 gives 300.3, hence 300.
        float x, y, px, py;
    } cases[] = {
        {-1, -1, 0, 0}, {0, 0, 400, 300}, {1, 1, 800, 600}, {0.5f, -0.5f, 600, 150}, {-0.999f, 0.001f, 0, 300}};
    for (const auto& c : cases) {
        font.OutSetI(c.x, c.y);
        EXPECT_EQ(font.m_posX, c.px) << c.x;
        EXPECT_EQ(font.m_posY, c.py) << c.y;
        font.Clear();
        font.OutI(c.x, c.y, "A");
        ASSERT_EQ(font.m_strings.size(), 1u);
        EXPECT_EQ(font.m_strings[0].x, c.px);
        EXPECT_EQ(font.m_strings[0].y, c.py);
    }
    HW.m_presentParams.BackBufferWidth = 1024;
    HW.m_presentParams.BackBufferHeight = 768;
    // After a reset the new size must be in use: the centre moves from (400, 300) to (512, 384). A
    // size remembered by the font would keep the old centre.
    m_render->zk_render::CRenderBase::reset_end();
    font.OutSetI(0, 0);
    EXPECT_EQ(font.m_posX, 512.f);
    EXPECT_EQ(font.m_posY, 384.f);
}

TEST_F(FontTest, HeightFromScreenShareUsesTheDeviceHeight)
{
    CGameFont font("font", "ui\\test_font");
    Device.m_height = 480;
    // 0.025 * 480 = 12. The share has no exact binary form, hence the tolerant comparison.
    font.SetHeightI(0.025f);
    EXPECT_FLOAT_EQ(font.GetHeight(), 12.f);
}

// ---- measuring, decoding, cutting and splitting ----

TEST_F(FontTest, SizesOfCharactersAndTexts)
{
    CGameFont font("font", "ui\\test_font");
    font.SetInterval(1.5f, 1.f);
    EXPECT_EQ(font.SizeOf_('A'), 9.f);
    EXPECT_EQ(font.SizeOf_(static_cast<LPCSTR>(nullptr)), 0.f);
    EXPECT_EQ(font.SizeOf_(""), 0.f);
    EXPECT_EQ(font.SizeOf_("Ai"), 12.f);
    EXPECT_EQ(font.SizeOf_("\xC8"), 6.f); // byte 200: glyph 200, never a negative index
    // 0xC8 is negative where char is signed, so the font must convert it to an unsigned byte
    // before indexing.
    EXPECT_EQ(font.SizeOf_(char(0xC8)), 6.f);
    // The layout DecodeUtf8 produces: the count first, then the codes, then a closing 0. This
    // overload takes 2 off each width, so 'A' counts 4 and 'i' counts 0, giving 6 after the
    // interval.
    const u16 units[] = {2, 'A', 'i', 0};
    EXPECT_EQ(font.SizeOf_(units), (4.f + 0.f) * 1.5f);
    const u16 none[] = {0, 0};
    EXPECT_EQ(font.SizeOf_(none), 0.f);
    // A single-byte font counts bytes, so the two-byte character and the 'x' make 3.
    EXPECT_EQ(font.smart_strlen("\xC3\xA9x"), 3u);
}

TEST(FontDecode, Utf8WithItsSingleByteFallback)
{
    // Codes are 16 bits wide, so a four-byte sequence is treated as malformed although it is valid
    // UTF-8. One bad byte anywhere turns the whole text into single bytes, even well-formed
    // characters before it. Some literals are split in two because a hex escape would otherwise
    // swallow a following 'a'.
    const struct
    {
        const char* text;
        std::vector<u16> codes;
        std::vector<u16> offsets;
    } cases[] = {
        {"", {}, {0}},
        {"Ab", {'A', 'b'}, {0, 1, 2}},
        {"\xC3\xA9x", {0xE9, 'x'}, {0, 2, 3}},
        {"\xE3\x80\x82"
         "a",
         {0x3002, 'a'},
         {0, 3, 4}},
        {"a\xEF\xBC\x8C", {'a', 0xFF0C}, {0, 1, 4}},
        // Malformed: the whole text one character per byte.
        {"\xC3(", {0xC3, '('}, {0, 1, 2}},
        {"\x80"
         "a",
         {0x80, 'a'},
         {0, 1, 2}},
        {"\xE3\x80", {0xE3, 0x80}, {0, 1, 2}},
        {"ok\xF0\x9F\x98\x80", {'o', 'k', 0xF0, 0x9F, 0x98, 0x80}, {0, 1, 2, 3, 4, 5, 6}},
        {"\xC3\xA9\xE9", {0xC3, 0xA9, 0xE9}, {0, 1, 2, 3}},
    };
    zk_vector<u16> codes, offsets;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const u16 n = CGameFont::DecodeUtf8(codes, offsets, c.text);
        ASSERT_EQ(n, c.codes.size());
        // Codes need room for the count in front and the 0 behind, n + 2 in all. Offsets need n +
        // 1: entry k is the byte where character k starts, and entry n is the byte length of the
        // text.
        ASSERT_GE(codes.size(), size_t(n) + 2);
        ASSERT_GE(offsets.size(), size_t(n) + 1);
        EXPECT_EQ(codes[0], n);
        for (u16 k = 0; k < n; ++k)
            EXPECT_EQ(codes[k + 1], c.codes[k]) << k;
        EXPECT_EQ(codes[n + 1], 0);
        for (u16 k = 0; k <= n; ++k)
            EXPECT_EQ(offsets[k], c.offsets[k]) << k;
    }
    // A null text decodes to no characters, just like an empty one.
    EXPECT_EQ(CGameFont::DecodeUtf8(codes, offsets, nullptr), 0);
    // Buffers follow the text: a long text is decoded whole.
    const std::string long_text(5000, 'x');
    ASSERT_EQ(CGameFont::DecodeUtf8(codes, offsets, long_text.c_str()), 5000);
    ASSERT_GE(codes.size(), 5002u);
    ASSERT_GE(offsets.size(), 5001u);
    EXPECT_EQ(offsets[5000], 5000);
    EXPECT_EQ(codes[5000], 'x');
    // The single-byte decoder does not look for sequences: the two bytes that DecodeUtf8 joins
    // into one character stay two characters here.
    EXPECT_EQ(CGameFont::DecodeSingleByte(codes, offsets, "\xC3\xA9"), 2);
    EXPECT_EQ(offsets[1], 1);
    EXPECT_EQ(offsets[2], 2);
}

TEST(FontDecode, CharacterClasses)
{
    // These codes belong to both classes: they take the extra step in a multibyte font and may not
    // begin a line.
    for (u16 c : {0x20, 0x2026, 0x3001, 0x3002, 0xFF01, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F}) {
        EXPECT_TRUE(CGameFont::IsWideBreakChar(c)) << c;
        EXPECT_TRUE(CGameFont::IsLineEndChar(c)) << c;
    }
    // Closing marks that may not begin a line but get no extra step. The full-width bracket 0xFF09
    // is among them, while its opening partner 0xFF08 below is in neither class.
    for (u16 c : {u16('!'), u16(')'), u16(','), u16('.'), u16(':'), u16(';'), u16('?'), u16(0xFF09)}) {
        EXPECT_FALSE(CGameFont::IsWideBreakChar(c)) << c;
        EXPECT_TRUE(CGameFont::IsLineEndChar(c)) << c;
    }
    for (u16 c : {u16('A'), u16('('), u16(0xFF08), u16(0x4E00), u16(0)})
        EXPECT_FALSE(CGameFont::IsLineEndChar(c)) << c;
}

// The test font with advances (width - 2) of 4 for 'A', '(', ')', '.' and 0xE9 (in both encodings).
class FontCutTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        m_font = new CGameFont("font", "ui\\test_font");
        // Widths are written straight into the glyph table, as the table file gives these
        // characters others. 'A' already has 6, so 6 - 2 = 4 holds for the whole set.
        m_font->m_glyphs['('].z = 6;
        m_font->m_glyphs[')'].z = 6;
        m_font->m_glyphs['.'].z = 6;
        m_font->m_glyphs[0xE9].z = 6;
    }
    void TearDown() override
    {
        // The font goes first, because the base teardown ends the resource environment its shader
        // and geometry came from.
        delete m_font;
        FontTest::TearDown();
    }
    CGameFont* m_font = nullptr;
};

// The result is a byte offset and not a character count, so it can be used directly on the text.
// Cutting ignores the line rules: \"A.A\" at width 4 is cut at 1, right before the full stop.
TEST_F(FontCutTest, CutPositionsAreWhereTheTextStopsFitting)
{
    const struct
    {
        float width;
        const char* text;
        u16 pos;
    } cases[] = {
        {100, "AAA", 3}, // fits: its byte length
        {12, "AAA", 3},  // exactly fits
        {8, "AAA", 2},
        {3, "AAA", 0},
        {100, "", 0},
        {8, "\xC3\xA9\xC3\xA9\xC3\xA9", 4}, // UTF-8: before the third character
        {100, "\xC3\xA9\xC3\xA9", 4},
        {8, "\xE9\xE9\xE9", 2}, // single bytes: the same character, at its own byte
        {100, "\xE9\xE9\xE9", 3},
        {4, "A.A", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_font->GetCutLengthPos(c.width, c.text), c.pos) << c.width << " " << c.text;
}

// Breaks are byte offsets at which a new line starts. With \"AAAA\" at width 8 the third character
// would reach 12, so the break is at 2 and the count starts again there. Where a rule forbids a
// break the line runs over the width: \"A)AA\" at width 4 breaks at 2, after the bracket.
TEST_F(FontCutTest, SplitBreaksByWidthAndTheLineRules)
{
    const struct
    {
        float width;
        const char* text;
        u16 capacity;
        std::vector<u16> breaks;
    } cases[] = {
        {8, "AAAA", 8, {2}},
        {4, "AAA", 8, {1}},  // never after the last character
        {0, "AA", 8, {}},    // never before the first
        {4, "A)AA", 8, {2}}, // never before ')'
        {4, "A.AA", 8, {2}}, // nor before a full stop
        {4, "(AA", 8, {}},   // never after '('
        {4, "A(AA", 8, {1}},
        {4, "AAAAAA", 8, {1, 2, 3, 4}},
        {4, "AAAAAA", 2, {1, 2}}, // capacity bounds the positions
        {4, "AAAAAA", 0, {}},
        {100, "AAAA", 8, {}},
        {8, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8, {4}},
        {8, "\xE9\xE9\xE9\xE9", 8, {2}}, // single bytes: the same break, at its own byte
        {4, "", 8, {}},
    };
    for (const auto& c : cases) {
        // Eight entries match the largest capacity in the table; SplitByWidth writes no more
        // positions than the capacity it is given.
        u16 positions[8] = {};
        const u16 n = m_font->SplitByWidth(positions, c.capacity, c.width, c.text);
        ASSERT_EQ(n, c.breaks.size()) << c.width << " " << c.text;
        for (u16 k = 0; k < n; ++k)
            EXPECT_EQ(positions[k], c.breaks[k]) << c.text << " " << k;
    }
}

TEST_F(FontCutTest, WideBreakCharactersAdvanceByTheStepOfMultibyteFonts)
{
    ASSERT_TRUE(Write("ui/mb_font", EFontForm::MbSymbolCoords, 2));
    CGameFont font("font", "ui\\mb_font");
    ASSERT_TRUE(font.IsMultibyte());
    // The test table has no glyph for this code, so it is given a width of 10: 10 - 2 + 8 = 16 of
    // advance.
    font.m_glyphs[0x3002].z = 10;
    // 'A' is 14 wide (advance 12); 0x3002 advances 8 + the step 8.
    EXPECT_EQ(font.GetCutLengthPos(12, "A\xE3\x80\x82"
                                       "A"),
              1);
    // 12 + 16 = 28 fits exactly, so the cut comes after both characters, at byte 1 + 3 = 4. The
    // last 'A' needs 28 + 12 = 40.
    EXPECT_EQ(font.GetCutLengthPos(28, "A\xE3\x80\x82"
                                       "A"),
              4);
    EXPECT_EQ(font.GetCutLengthPos(40, "A\xE3\x80\x82"
                                       "A"),
              5);
    const u16 units[] = {2, 'A', 0x3002, 0};
    EXPECT_EQ(font.SizeOf_(units), 28.f);
    EXPECT_EQ(font.SizeOf_("A\xE3\x80\x82"), 28.f);
    // Unlike the single-byte font, a multibyte one counts characters: four bytes, two characters.
    EXPECT_EQ(font.smart_strlen("A\xE3\x80\x82"), 2u);
}

// ---- drawing ----

TEST_F(FontTest, GlyphQuadsTakeWholePixelsAndHalfTexelCoordinates)
{
    CGameFont font("font", "ui\\test_font");
    font.SetColor(0xFF102030);
    // The fractions are dropped, so the text starts at pixel (10, 20). 'i' follows at 10 + 6 = 16.
    font.Out(10.7f, 20.2f, "Ai");
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    const FontDraw& d = draws[0];
    ASSERT_EQ(d.vertices, 8u);
    EXPECT_EQ(d.primitives, 4u);
    ASSERT_EQ(d.v.size(), 8u);
    // The first draw reads the size from the bound texture and sets the flag, so the height in
    // texture units can be worked out as 8 / 128.
    EXPECT_EQ(font.m_textureSize.x, 128);
    EXPECT_EQ(font.m_textureSize.y, 128);
    EXPECT_FLOAT_EQ(font.m_heightTC, 8.f / 128.f);
    EXPECT_NE(font.m_flags & CGameFont::FontMetricsReady, 0u);
    EXPECT_TRUE(font.m_strings.empty());
    // 'A': (8, 32) width 6; 'i': (72, 48) width 2; height 8 over a 128-texel atlas.
    const struct
    {
        // Each quad is written lower left, upper left, lower right, upper right. Texture
        // coordinates are offset by half a texel: the left edge of 'A' is 8 + 0.5 and its right
        // edge 8 + 6 + 0.5, over 128.
        float x, y, u, v;
    } want[] = {
        {10, 28, 8.5f / 128, 40.5f / 128},  {10, 20, 8.5f / 128, 32.5f / 128},  {16, 28, 14.5f / 128, 40.5f / 128},
        {16, 20, 14.5f / 128, 32.5f / 128}, {16, 28, 72.5f / 128, 56.5f / 128}, {16, 20, 72.5f / 128, 48.5f / 128},
        {18, 28, 74.5f / 128, 56.5f / 128}, {18, 20, 74.5f / 128, 48.5f / 128},
    };
    for (u32 k = 0; k < 8; ++k) {
        EXPECT_EQ(d.v[k].x, want[k].x) << k;
        EXPECT_EQ(d.v[k].y, want[k].y) << k;
        EXPECT_FLOAT_EQ(d.v[k].u, want[k].u) << k;
        EXPECT_FLOAT_EQ(d.v[k].v, want[k].v) << k;
        EXPECT_EQ(d.v[k].z, 0.0001f);
        EXPECT_EQ(d.v[k].rhw, 0.9999f);
        EXPECT_EQ(d.v[k].color, 0xFF102030u);
    }
}

// Vertex 0 is the lower left corner of the first glyph, so its x is where the aligned text starts.
// The position 100.6 counts as 100, and \"AAi\" is 6 + 6 + 2 = 14 wide, so right alignment starts
// at 86.
TEST_F(FontTest, AlignmentMovesByWholePixels)
{
    CGameFont font("font", "ui\\test_font");
    const struct
    {
        CGameFont::EAligment align;
        const char* text;
        float interval, scale;
        float x;
    } cases[] = {
        {CGameFont::AlignLeft, "AAi", 1, 1, 100},   {CGameFont::AlignRight, "AAi", 1, 1, 86}, // width 14
        {CGameFont::AlignCenter, "AAi", 1, 1, 93},                                            // half of it
        {CGameFont::AlignRight, "A", 1.5f, 1, 91},                                            // width 9, whole
        {CGameFont::AlignCenter, "A", 1.5f, 1, 96},                                           // half 4.5, floored
        {CGameFont::AlignCenter, "AAi", 1, 2, 86},                                            // the half is scaled
        {CGameFont::AlignRight, "AAi", 1, 2, 86},                                             // the whole width is not
    };
    for (const auto& c : cases) {
        font.SetAligment(c.align);
        font.SetInterval(c.interval, 1);
        g_current_font_scale.set(c.scale, 1.f);
        font.Out(100.6f, 0, "%s", c.text);
        const std::vector<FontDraw> draws = Draw(font);
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_FALSE(draws[0].v.empty());
        EXPECT_EQ(draws[0].v[0].x, c.x) << c.align << " " << c.text << " " << c.interval << " " << c.scale;
    }
}

// The horizontal scale widens the quad, 6 * 2 = 12, while the interval changes only the distance
// to the next glyph, 12 * 1.5 = 18. The vertical scale moves the lower edge to 10 + 12 = 22.
TEST_F(FontTest, ScaleWidensGlyphsAndRaisesTheirHeight)
{
    CGameFont font("font", "ui\\test_font");
    g_current_font_scale.set(2.f, 1.5f);
    font.SetInterval(1.5f, 1.f);
    font.Out(0, 10, "AA");
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].v.size(), 8u);
    EXPECT_EQ(draws[0].v[0].y, 10.f + 8.f * 1.5f);
    EXPECT_EQ(draws[0].v[2].x, 12.f);
    EXPECT_EQ(draws[0].v[4].x, 18.f); // advance: interval x scaled width
}

// Red, green and blue are halved separately and rounded down: 0xFF, 0x40, 0x21 become 0x7F, 0x20,
// 0x10. Vertices 0 and 2 are the lower edge. Without the flag the quad has one colour.
TEST_F(FontTest, GradientHalvesTheLowerEdgeKeepingAlpha)
{
    const struct
    {
        u32 flags;
        u32 color, bottom;
    } cases[] = {
        {CGameFont::FontGradient, 0x80FF4021, 0x807F2010},
        {CGameFont::FontGradient, 0xFFFFFFFF, 0xFF7F7F7F},
        {0, 0x80FF4021, 0x80FF4021},
    };
    for (const auto& c : cases) {
        CGameFont font("font", "ui\\test_font", c.flags);
        font.SetColor(c.color);
        font.Out(0, 0, "A");
        const std::vector<FontDraw> draws = Draw(font);
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].v.size(), 4u);
        EXPECT_EQ(draws[0].v[0].color, c.bottom);
        EXPECT_EQ(draws[0].v[1].color, c.color);
        EXPECT_EQ(draws[0].v[2].color, c.bottom);
        EXPECT_EQ(draws[0].v[3].color, c.color);
    }
}

TEST_F(FontTest, BatchesStayBelow4096Characters)
{
    CGameFont font("font", "ui\\test_font");
    const std::string text(500, 'A');
    // Ten strings of 500 make 5000 characters. Eight of them hold 4000, and a ninth would bring
    // 4500, over the limit. A string is not divided between batches, so the first draw ends at
    // 4000.
    for (int i = 0; i < 10; ++i)
        font.Out(0, float(i * 10), "%s", text.c_str());
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].vertices, 8u * 500 * 4);
    EXPECT_EQ(draws[0].primitives, 8u * 500 * 2);
    EXPECT_EQ(draws[1].vertices, 2u * 500 * 4);
    EXPECT_EQ(draws[1].primitives, 2u * 500 * 2);
    ASSERT_EQ(draws[1].v.size(), 4000u);
    EXPECT_EQ(draws[1].v[1].y, 80.f); // the ninth string opens the second batch
    EXPECT_TRUE(font.m_strings.empty());
}

TEST_F(FontTest, ZeroWidthGlyphsAdvanceWithoutAQuad)
{
    CGameFont font("font", "ui\\test_font");
    // Code 1 has width 0 in this font, so it adds no vertices and no advance: the second 'A'
    // starts at 6, right after the first. The literal is split so that the hex escape does not
    // take in the 'A'.
    font.Out(0, 0,
             "A\x01"
             "A");
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices, 8u);
    ASSERT_EQ(draws[0].v.size(), 8u);
    EXPECT_EQ(draws[0].v[4].x, 6.f);
    font.Out(0, 0, "\x01\x01");
    EXPECT_TRUE(Draw(font).empty()); // nothing written: no draw
}

// The byte must index glyph 200 and not a negative entry. Its cell starts at texel (8 * 8, 12 * 8)
// = (64, 96), and vertex 1 is the upper left corner.
TEST_F(FontTest, BytesFromTheUpperHalfIndexTheUpperGlyphs)
{
    CGameFont font("font", "ui\\test_font");
    font.Out(0, 0, "\xC8");
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].v.size(), 4u);
    // Glyph 200: cell (8, 12), width 4.
    EXPECT_FLOAT_EQ(draws[0].v[1].u, 64.5f / 128);
    EXPECT_FLOAT_EQ(draws[0].v[1].v, 96.5f / 128);
    EXPECT_EQ(draws[0].v[2].x, 4.f);
}

TEST_F(FontTest, MultibyteTextIsLaidOutByCodeUnitsOrByteByByteWhenMalformed)
{
    ASSERT_TRUE(Write("ui/mb_font", EFontForm::MbSymbolCoords, 2));
    CGameFont font("font", "ui\\mb_font");
    // The space belongs to the wide break characters, so it gets the extra step, and it has a
    // width of its own and therefore a quad: three quads, 12 vertices.
    font.Out(0, 0, "A A");
    std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].v.size(), 12u);
    EXPECT_EQ(draws[0].v[4].x, 12.f); // 'A' 14 wide, less 2
    EXPECT_EQ(draws[0].v[8].x, 26.f); // space 8 wide, less 2, plus the step 8
    // 0xC3 has no glyph; '(' follows at -2.
    font.Out(0, 0, "\xC3(");
    draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].v.size(), 4u);
    EXPECT_EQ(draws[0].v[0].x, -2.f);
    // Well-formed: one character, no glyph for U+00E9 in this font.
    font.Out(0, 0, "\xC3\xA9");
    EXPECT_TRUE(Draw(font).empty());
    EXPECT_TRUE(font.m_strings.empty());
}

TEST_F(FontTest, WithoutATextureAtStageZeroNothingIsDrawnAndTheQueueEmpties)
{
    CGameFont font("font", "ui\\test_font");
    // Without a shader OnRender binds nothing itself, so the texture at stage 0 is whatever the
    // cache holds. Clearing that entry as well makes the stage really empty.
    font.m_shader = nullptr;
    RCache.cur_TexturesPS[0] = nullptr; // nothing bound at stage 0
    ASSERT_EQ(RCache.get_ActiveTexture(0), nullptr);
    font.Out(0, 0, "AAA");
    EXPECT_TRUE(Draw(font).empty());
    EXPECT_TRUE(font.m_strings.empty());
    // The metrics stay unread when there is no texture to measure, and the size keeps its initial
    // 1.
    EXPECT_EQ(font.m_flags & CGameFont::FontMetricsReady, 0u);
    EXPECT_EQ(font.m_textureSize.x, 1);
}

TEST_F(FontTest, AShaderWithoutAPassBindsNothingAndDrawsNothing)
{
    CGameFont font("no_pass", "ui\\test_font");
    // The shader object does exist, so this takes a different path from the null shader above:
    // binding is tried, but there is no pass to set a texture.
    ASSERT_TRUE(font.m_shader);
    RCache.cur_TexturesPS[0] = nullptr;
    font.Out(0, 0, "AAA");
    EXPECT_TRUE(Draw(font).empty());
    EXPECT_TRUE(font.m_strings.empty());
}

TEST_F(FontTest, InitialisingAgainTakesTheNewDescription)
{
    ASSERT_TRUE(Write("ui/mb_font", EFontForm::MbSymbolCoords, 2));
    CGameFont font("font", "ui\\mb_font");
    font.Out(0, 0, "A");
    // The draws are of no interest here. Drawing makes the font measure its 256-texel atlas and
    // set the ready flag, so the checks below can show that Initialize drops both.
    Draw(font);
    ASSERT_NE(font.m_flags & CGameFont::FontMetricsReady, 0u);
    // Initialize must also undo settings made by the caller: the interval goes back to 1.
    font.SetInterval(2, 2);
    font.Initialize("font", "ui\\test_font");
    EXPECT_EQ(font.m_numChars, 256u);
    EXPECT_FALSE(font.IsMultibyte());
    EXPECT_EQ(font.m_xStep, 0.f);
    EXPECT_EQ(font.m_fontHeight, 8.f);
    EXPECT_EQ(font.m_interval.x, 1.f);
    EXPECT_EQ(font.m_flags & CGameFont::FontMetricsReady, 0u);
    EXPECT_EQ(font.GetCharTC('A').z, 6.f);
    font.Out(0, 0, "A");
    const std::vector<FontDraw> draws = Draw(font);
    ASSERT_EQ(draws.size(), 1u);
    // 128 is the size of the new atlas. Had the flag survived Initialize, the old texture's 256
    // would still be here.
    EXPECT_EQ(font.m_textureSize.x, 128);
}

// The generated sample fonts, read through the sample system configuration.
TEST_F(FontTest, SampleFontsLoadAndDraw)
{
    // The samples are copied into the test's own directory, where the fixture's file system looks
    // for textures, and each font needs both its atlas and its description.
    const std::filesystem::path gamedata = ZK_GAMEDATA_DIR;
    std::filesystem::create_directories(m_dir / "textures" / "ui");
    for (const char* name : {"ui_font_console_02", "ui_font_hud_01", "ui_font_graffiti19_800", "ui_font_graffiti19",
                             "ui_font_graffiti19_1600"})
        for (const char* ext : {".dds", ".ini"}) {
            std::error_code ec;
            // The overload with an error code does not throw, so a failed copy ends in the
            // assertion below, which names the file.
            std::filesystem::copy_file(gamedata / "textures" / "ui" / (std::string(name) + ext),
                                       m_dir / "textures" / "ui" / (std::string(name) + ext),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            ASSERT_FALSE(ec) << name << ext << ": " << ec.message();
        }
    CInifile settings((gamedata / "config" / "system.ltx").c_str());
    ASSERT_TRUE(settings.section_exist("hud_font_di"));
    // Must be set before the fonts are made: the section constructors read their texture, shader
    // and size from here.
    pSettings = &settings;
    Device.m_height = 600;
    struct Made
    {
        CGameFont* font;
        const char* what;
    };
    CGameFont console("hud_font_di", CGameFont::FontScreenRelative);
    CGameFont stats("stat_font", CGameFont::FontScreenRelative);
    const char* loading = "ui_font_graffiti19_russian";
    CGameFont load800("font", settings.r_string(loading, "texture800"));
    CGameFont load("font", settings.r_string(loading, "texture"));
    CGameFont load1600("font", settings.r_string(loading, "texture1600"));
    // Screen-relative sizes at a height of 600: 15 pixels is a share of 0.025 and 12 pixels a
    // share of 0.02.
    EXPECT_FLOAT_EQ(console.GetHeight(), 15.f);
    EXPECT_FLOAT_EQ(stats.GetHeight(), 12.f);
    EXPECT_TRUE(load.IsMultibyte());
    for (const Made& m : {Made{&console, "console"}, Made{&stats, "stats"}, Made{&load800, "load800"},
                          Made{&load, "load"}, Made{&load1600, "load1600"}}) {
        EXPECT_GT(m.font->GetCharTC('A').z, 0.f) << m.what;
        EXPECT_GT(m.font->m_fontHeight, 0.f) << m.what;
        m.font->Out(0, 0, "Hello, world!");
        const std::vector<FontDraw> draws = Draw(*m.font);
        ASSERT_EQ(draws.size(), 1u) << m.what;
        EXPECT_EQ(draws[0].vertices, 13u * 4) << m.what; // every character has a glyph, the space too
        // The atlas is 16 cells across and a cell is as wide as the font is high, so a font of
        // height 16 would have a 256-texel texture.
        EXPECT_EQ(m.font->m_textureSize.x, int(m.font->m_fontHeight) * 16) << m.what;
    }
}

// The texture is available this time and only the vertex layout is gone. The queue must still be
// emptied, or the strings would pile up from frame to frame.
TEST_F(FontTest, WithoutAGeometryNothingIsDrawnAndTheQueueEmpties)
{
    CGameFont font("font", "ui\\test_font");
    font.m_geom = nullptr;
    font.Out(0, 0, "AAA");
    EXPECT_TRUE(Draw(font).empty());
    EXPECT_TRUE(font.m_strings.empty());
}

} // namespace
