// The console's drawing: the font it makes, the cleared area, the prompt and
// the log lines it queues (read from a font that records its queue instead of
// drawing), their colours, cuts, wrapping and the stop at the top; and a
// draw while another thread logs.
// labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/zelk.h"
#include "tests/support/FontDevice.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

using font_device::CRecordingFont;
using font_device::SQueued;

namespace {

// Colours are written with alpha first, then red, green and blue.
constexpr u32 kPromptColor = 0xff8080ffu;
constexpr u32 kBackground = 0xff202020u;

// A menu whose active state a test can switch, as that state helps to decide how much of the
// screen is cleared.
class CDrawMenu : public IMainMenu
{
public:
    bool active = true;
    bool IsActive() override { return active; }
};

class CDrawPersistent : public IGame_Persistent
{
public:
    void OnAssetsChanged() override {}
    float MaterialTransparency(u16) override { return 0.f; }
    void DrawGameStatistics(CGameFont*) override {}
};

// Pixel row of a screen-unit y on the 600-pixel target.
float PixelY(float y)
{
    // Screen units run from -1 at the top to 1 at the bottom. For example 0.95 gives 1.95 / 2 *
    // 600 = row 585, and -0.05 gives row 285. Checks against it allow one pixel for rounding.
    return std::floor((y + 1.f) / 2.f * 600.f);
}

// Gives each test a fresh device and a fresh console, with the log emptied, so expected lines can
// be counted from the first message a test writes.
class ConsoleDrawTest : public font_device::FontDeviceTest
{
protected:
    void SetUp() override
    {
        FontDeviceTest::SetUp();
        CreateDevice();
        Device.m_isActive = TRUE;
        Console = new CConsole;
        Console->Initialize();
        CloseLog(); // only the lines a test logs
    }

    void TearDown() override
    {
        // The console is taken apart by hand instead of through Destroy, which would also save a
        // configuration file.
        Console->m_commands.clear();
        delete Console->m_font;
        Console->m_font = nullptr;
        delete Console;
        Console = nullptr;
        // The tests own the level and the persistent object these globals point to, and a test
        // that stops early can leave them set. Clearing them here keeps the next test from
        // following a dead pointer.
        g_pGameLevel = nullptr;
        g_pGamePersistent = nullptr;
        g_dedicated_server = false;
        CloseLog();
        FontDeviceTest::TearDown();
    }

    // Gives the console a recording font in place of the one it would make.
    CRecordingFont& Record()
    {
        // The console owns its font, so the old one is deleted here and the new one by the next
        // call or by TearDown. A returned reference is therefore dead after the next Record; loops
        // fetch a new one on each pass.
        delete Console->m_font;
        auto* font = new CRecordingFont("hud_font_di", CGameFont::FontScreenRelative);
        Console->m_font = font;
        return *font;
    }

    // The log lines drawn by the last OnRender: every queued string after the prompt.
    static std::vector<SQueued> LogPieces(const CRecordingFont& font)
    {
        // With nothing queued there is no prompt to skip, and stepping past the end would make the
        // range invalid.
        return std::vector<SQueued>(font.queued.begin() + (font.queued.empty() ? 0 : 1), font.queued.end());
    }

    // Colour of the back buffer's pixel.
    static u32 Pixel(int x, int y)
    {
        IDirect3DSurface9* surface = nullptr;
        // A failure gives 0, which differs from the opaque colours the tests compare with.
        if (HW.pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface) != D3D_OK) return 0;
        D3DLOCKED_RECT lr = {};
        u32 c = 0;
        if (surface->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            // The pitch is the length of a row in bytes and may exceed the width times four, so
            // the row is found in bytes before the pointer is read as 32-bit pixels.
            c = reinterpret_cast<const u32*>(static_cast<const u8*>(lr.pBits) + y * lr.Pitch)[x];
            surface->UnlockRect();
        }
        // GetBackBuffer added a reference, and one left behind would keep the surface alive.
        surface->Release();
        return c;
    }
};

TEST_F(ConsoleDrawTest, TheFirstDrawMakesTheFontFromItsSection)
{
    // Initialize makes no font; that waits for the first draw.
    ASSERT_EQ(Console->m_font, nullptr);
    Console->OnRender();
    ASSERT_NE(Console->m_font, nullptr);
    EXPECT_EQ(Console->m_font->m_flags & CGameFont::FontScreenRelative, u32(CGameFont::FontScreenRelative));
    // Drawn and emptied at once: the console is the last renderer of the frame.
    EXPECT_TRUE(Console->m_font->m_strings.empty());
    CGameFont* font = Console->m_font;
    Console->OnRender();
    EXPECT_EQ(Console->m_font, font) << "made once";
    // Reset deletes the font and leaves the pointer null, which is the state the first draw
    // started from.
    Console->Reset();
    EXPECT_EQ(Console->m_font, nullptr);
}

TEST_F(ConsoleDrawTest, WithoutTheFontSectionOnlyTheBackgroundIsDrawn)
{
    delete pSettings;
    static const char settings[] = "[stat_font]\nshader = font\ntexture = fonts\\stat\n";
    // The size leaves out the terminating zero, so the reader sees the text alone.
    IReader reader(settings, sizeof(settings) - 1);
    pSettings = new CInifile(&reader);
    // Painted black first, so that the grey found in the bottom row must come from the console's
    // own clear.
    HW.pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.f, 0);
    Console->OnRender();
    EXPECT_EQ(Console->m_font, nullptr);
    EXPECT_EQ(Pixel(400, 599), kBackground);
}

TEST_F(ConsoleDrawTest, ThePromptShowsTheLineAndTheCursorAboveTheBottom)
{
    struct Case
    {
        const char* editor;
        BOOL cursor;
        bool halfScreen;
        const char* prompt;
    };
    const Case cases[] = {
        {"", FALSE, false, ">>> "},
        {"vid_mode", TRUE, false, ">>> vid_mode|"},
        {"snd_restart", FALSE, true, ">>> snd_restart"},
    };
    // One level serves all the cases; its ready flag alone switches between the full and the half
    // screen.
    IGame_Level level;
    for (const Case& c : cases) {
        level.m_ready = c.halfScreen ? TRUE : FALSE;
        CRecordingFont& font = Record();
        std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", c.editor);
        Console->m_cursorVisible = c.cursor;
        Console->OnRender();
        ASSERT_FALSE(font.queued.empty()) << c.prompt;
        // The prompt is queued before any log line, which is also what LogPieces relies on.
        const SQueued& p = font.queued.front();
        EXPECT_EQ(p.text, c.prompt);
        EXPECT_EQ(p.color, kPromptColor);
        EXPECT_FLOAT_EQ(p.height, 600 * 0.025f);
        EXPECT_FLOAT_EQ(p.x, 0.f);
        // The prompt sits 0.05 above the lower edge of the cleared area, which is 1 for the full
        // screen and 0 for the half: rows 585 and 285.
        EXPECT_NEAR(p.y, PixelY((c.halfScreen ? 0.f : 1.f) - 0.05f), 1.f) << c.prompt;
        EXPECT_EQ(font.renders, 1);
    }
}

TEST_F(ConsoleDrawTest, LogLinesAreColouredByTheirMarkAndDrawnWithoutIt)
{
    Msg("plain line");
    Msg("! error line");
    Msg("# teal line");
    Msg("* note line");
    Msg("- listing line");
    Msg("~ history line");
    CRecordingFont& font = Record();
    Console->OnRender();
    const std::vector<SQueued> pieces = LogPieces(font);
    // In drawing order, newest message first, so the reverse of the order they were logged in. The
    // mark and the space after it are gone, and a line without a mark is white.
    const struct
    {
        const char* text;
        u32 color;
    } expected[] = {
        {"history line", 0xffffff00u}, {"listing line", 0xff00ff00u}, {"note line", 0xff808080u},
        {"teal line", 0x9100decdu},    {"error line", 0xffff0000u},   {"plain line", 0xffffffffu},
    };
    ASSERT_EQ(pieces.size(), std::size(expected));
    // The loop steps up before each check, so the newest line belongs at 0.85, row 555, the next
    // at 0.80, row 540, and so on.
    float y = 1.f - 0.1f;
    for (size_t i = 0; i < pieces.size(); ++i) {
        y -= 0.05f;
        EXPECT_EQ(pieces[i].text, expected[i].text);
        EXPECT_EQ(pieces[i].color, expected[i].color) << expected[i].text;
        EXPECT_FLOAT_EQ(pieces[i].x, 0.f);
        EXPECT_NEAR(pieces[i].y, PixelY(y), 1.f) << expected[i].text;
        EXPECT_FLOAT_EQ(pieces[i].height, 600 * 0.025f);
    }
}

TEST_F(ConsoleDrawTest, TheClearedAreaIsTheTopHalfOverAReadyLevelOrAnActiveMenu)
{
    enum EWorld { eStartUp, eReadyLevel, eLoadingLevel, eActiveMenu, eInactiveMenu };
    struct Case
    {
        EWorld world;
        bool dedicated;
        bool halfScreen;
    };
    // A dedicated server gets the full area even over a ready level or an active menu.
    const Case cases[] = {
        {eStartUp, false, false},   {eReadyLevel, false, true},    {eLoadingLevel, false, false},
        {eActiveMenu, false, true}, {eInactiveMenu, false, false}, {eReadyLevel, true, false},
        {eActiveMenu, true, false},
    };
    for (const Case& c : cases) {
        // Declared before the persistent object that points to it, so it is destroyed after it.
        CDrawMenu menu;
        menu.active = c.world == eActiveMenu;
        std::unique_ptr<CDrawPersistent> persistent;
        std::unique_ptr<IGame_Level> level;
        if (c.world == eActiveMenu || c.world == eInactiveMenu) {
            persistent = std::make_unique<CDrawPersistent>();
            persistent->m_menu = &menu;
            g_pGamePersistent = persistent.get();
        }
        if (c.world == eReadyLevel || c.world == eLoadingLevel) {
            level = std::make_unique<IGame_Level>();
            level->m_ready = c.world == eReadyLevel ? TRUE : FALSE;
        }
        g_dedicated_server = c.dedicated;
        // The recording font paints nothing, so the pixels read below show the clear alone.
        Record();
        HW.pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.f, 0);
        StandIn::ClearCalls();
        Console->OnRender();
        const std::string what = "world " + std::to_string(c.world) + (c.dedicated ? " dedicated" : "");
        // One clear per draw. This record reads the same for the full and the half area, so the
        // pixels below have to tell them apart.
        EXPECT_EQ(device_test::CallsStarting("d3d9", "Clear "), std::vector<std::string>{"Clear 1 0x1 0xFF202020 1 0"})
            << what;
        EXPECT_EQ(Pixel(0, 0), kBackground) << what;
        EXPECT_EQ(Pixel(799, 299), kBackground) << what;
        // Of the 600 rows, 299 is the last in the top half and 300 the first below it, so these
        // two checks pin the edge exactly. Black here means the clear did not reach the row.
        EXPECT_EQ(Pixel(799, 300), c.halfScreen ? 0xff000000u : kBackground) << what;
        EXPECT_EQ(Pixel(0, 599), c.halfScreen ? 0xff000000u : kBackground) << what;
        // The objects are destroyed at the end of this pass, so the globals must let go of them
        // first.
        g_pGameLevel = nullptr;
        g_pGamePersistent = nullptr;
        g_dedicated_server = false;
    }
}

// 300 characters of 8 units: 128 fit in 1024, so the line takes three pieces, drawn from the
// tail up, the first piece on top, every character once; the older line goes above them.
TEST_F(ConsoleDrawTest, ALongLineWrapsIntoPiecesWithTheFirstOnTop)
{
    // The running alphabet makes the pieces differ: they start with 'a', 'y' and 'w' at 0, 128 and
    // 256. Swapped or repeated pieces would therefore show in the comparison.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += char('a' + i % 26);
    Msg("older");
    Msg("%s", text.c_str());
    CRecordingFont& font = Record();
    Console->OnRender();
    const std::vector<SQueued> pieces = LogPieces(font);
    ASSERT_EQ(pieces.size(), 4u);
    // The tail, characters 256 to 299, is a short piece of 44 and is drawn first, at the bottom.
    EXPECT_EQ(pieces[0].text, text.substr(256));
    EXPECT_EQ(pieces[1].text, text.substr(128, 128));
    EXPECT_EQ(pieces[2].text, text.substr(0, 128));
    EXPECT_EQ(pieces[3].text, "older");
    std::string joined;
    // Counts 2, 1, 0, which is reading order from top to bottom, so the joined text must equal the
    // original with nothing lost or doubled.
    for (size_t i = 3; i-- > 0;) {
        joined += pieces[i].text;
        EXPECT_LE(font.SizeOf_(pieces[i].text.c_str()), CONSOLE_WRAP_WIDTH);
    }
    EXPECT_EQ(joined, text);
    const float y = 1.f - 0.1f - 0.05f;
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_NEAR(pieces[i].y, PixelY(y - 0.05f * float(i)), 1.f) << i;
}

TEST_F(ConsoleDrawTest, DrawWrappedCutsWhereTheFontSaysTheTextStopsFitting)
{
    CRecordingFont& font = Record();
    struct Case
    {
        size_t length;
        std::vector<size_t> pieces; // drawn lengths, in draw order
    };
    // The remainder is drawn first because drawing starts at the tail: 129 characters give a piece
    // of 1 and then one of 128 above it. Exact multiples such as 384 must not leave an empty
    // piece.
    const Case cases[] = {
        {0, {}}, {1, {1}}, {128, {128}}, {129, {1, 128}}, {384, {128, 128, 128}}, {385, {1, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        // The cases share one font, so the pieces of the case before have to go.
        font.queued.clear();
        const std::string text(c.length, 'w');
        float y = 0.5f;
        ConsoleDrawWrapped(&font, text.c_str(), y);
        font.OnRender();
        std::vector<size_t> drawn;
        for (const SQueued& q : font.queued)
            drawn.push_back(q.text.size());
        EXPECT_EQ(drawn, c.pieces) << c.length; // an empty text queues nothing
        const size_t n = c.pieces.empty() ? 1 : c.pieces.size();
        // The function moves y up between pieces but not after the last, so y ends on the row of
        // the top piece. Four pieces from 0.5 end at 0.35; an empty text leaves y where it was,
        // like a single piece.
        EXPECT_NEAR(y, 0.5f - 0.05f * float(n - 1), 1e-5f) << c.length;
        for (size_t i = 0; i < font.queued.size(); ++i) {
            EXPECT_FLOAT_EQ(font.queued[i].x, 0.f);
            EXPECT_NEAR(font.queued[i].y, PixelY(0.5f - 0.05f * float(i)), 1.f) << c.length;
        }
    }
}

TEST_F(ConsoleDrawTest, DrawingStopsAboveTheTopOfTheScreen)
{
    for (int i = 0; i < 500; ++i)
        Msg("line %03d", i);
    struct Case
    {
        int scroll;
        const char* newest; // the first line drawn
    };
    // A negative offset (the field is public) draws from the newest line.
    const Case cases[] = {{0, "line 499"}, {2, "line 497"}, {450, "line 049"}, {499, "line 000"}, {-3, "line 499"}};
    for (const Case& c : cases) {
        CRecordingFont& font = Record();
        Console->m_scrollOffset = c.scroll;
        Console->OnRender();
        const std::vector<SQueued> pieces = LogPieces(font);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().text, c.newest);
        // From 0.85 up in steps of 0.05 to the top (the last step may round either way).
        const int scroll = c.scroll > 0 ? c.scroll : 0;
        // From 0.85 to -1 there are 1.85 / 0.05 = 37 steps, and rounding decides whether the row
        // at the very top is drawn as well. Scrolled by 499, one line is left, so the smaller
        // bound applies.
        EXPECT_GE(pieces.size(), std::min<size_t>(size_t(500 - scroll), 37)) << c.scroll;
        EXPECT_LE(pieces.size(), std::min<size_t>(size_t(500 - scroll), 38)) << c.scroll;
        for (size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_GE(pieces[i].y, 0.f);
            EXPECT_LT(pieces[i].y, pieces[i - 1].y);
            char name[16];
            std::snprintf(name, sizeof(name), "line %03d", 499 - scroll - int(i));
            EXPECT_EQ(pieces[i].text, name);
        }
    }
}

// Other threads append to the log while the console draws: every line it draws arrives whole.
TEST_F(ConsoleDrawTest, LinesLoggedByAnotherThreadWhileTheConsoleDrawsArriveWhole)
{
    std::atomic<bool> stop{false};
    // Ends after 3000 lines or once the drawing is done, whichever comes first, so the log cannot
    // grow without bound.
    std::thread writer([&] {
        for (int i = 0; i < 3000 && !stop; ++i)
            Msg("- writer line %04d", i);
    });
    CRecordingFont& font = Record();
    for (int frame = 0; frame < 40; ++frame) {
        font.queued.clear();
        Console->OnRender();
        // Until the writer's first message there may be no pieces, and the loop then checks
        // nothing.
        for (const SQueued& piece : LogPieces(font)) {
            EXPECT_EQ(piece.text.rfind("writer line ", 0), 0u) << piece.text;
            // "writer line " has 12 characters and the number four, as i stays below 3000. A line
            // cut short or mixed with another would break the length, the prefix or the colour of
            // its mark.
            EXPECT_EQ(piece.text.size(), 16u) << piece.text;
            EXPECT_EQ(piece.color, 0xff00ff00u);
        }
    }
    stop = true;
    // A thread still joinable when its object is destroyed ends the program, and the writer must
    // be finished before TearDown closes the log. The loop above uses EXPECT checks, which do not
    // return early and so cannot skip this.
    writer.join();
}

} // namespace
