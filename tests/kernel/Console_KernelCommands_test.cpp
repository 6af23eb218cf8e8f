// The kernel's commands: the table, "start" and the kernel events, the renderer choice, video mode,
// gamma, the designer's demo-record commands and the listing.
#include "tests/kernel/Console_fixture.h"

#include <vector>

#include "kernel/HW.h"
#include "kernel/Zk_input.h"
#include "platform/sound/Sound.h"

using console_test::ConsoleTest;
using console_test::DropDeferredEvents;

namespace {

// A copy of a deferred event that stays readable after the queue has been dropped.
struct QueuedEvent
{
    std::string name;
    std::string p1, p2; // "" for a null parameter
    // p1 and p2 are "" for a null parameter as well as for an empty string. These flags tell the
    // two apart.
    bool p1Null, p2Null;
};

// Looks at the deferred events without dispatching them, so a test can see what a command asked
// for while nothing is carried out.
std::vector<QueuedEvent> Queue()
{
    std::vector<QueuedEvent> out;
    for (const auto& d : Engine.m_events.Deferred) {
        const char* p1 = reinterpret_cast<const char*>(std::uintptr_t(d.P1));
        const char* p2 = reinterpret_cast<const char*>(std::uintptr_t(d.P2));
        // Parameters are plain integers, and only "KERNEL:START" is known here to carry string
        // addresses in them. For other events the value must not be followed as a pointer.
        const bool strings = std::string(d.E->GetFull()) == "KERNEL:START";
        out.push_back({d.E->GetFull(), strings && p1 ? p1 : "", strings && p2 ? p2 : "", d.P1 == 0, d.P2 == 0});
    }
    return out;
}

// Serves as the list of expected names. The tests look each one up and compare the total, but do
// not check the order.
const char* const kTableOrder[] = {"help",
                                   "quit",
                                   "start",
                                   "disconnect",
                                   "cfg_save",
                                   "cfg_load",
                                   "r__supersample",
                                   "rs_v_sync",
                                   "rs_fullscreen",
                                   "rs_refresh_60hz",
                                   "rs_stats",
                                   "rs_vis_distance",
                                   "rs_c_gamma",
                                   "rs_c_brightness",
                                   "rs_c_contrast",
                                   "texture_lod",
                                   "net_dedicated_sleep",
                                   "vid_mode",
                                   "vid_restart",
                                   "snd_volume_eff",
                                   "snd_volume_music",
                                   "snd_restart",
                                   "snd_acceleration",
                                   "snd_efx",
                                   "snd_targets",
                                   "snd_cache_size",
                                   "mouse_invert",
                                   "mouse_sens",
                                   "cam_inert",
                                   "cam_slide_inert",
                                   "renderer",
                                   "net_dbg_dump_export_obj",
                                   "net_dbg_dump_import_obj",
                                   "dump_resources",
                                   "dump_open_files",
                                   "sv_console_update_rate",
                                   "sv_dedicated_server_update_rate"};

// Registered only when the start parameters contain "designer", so the plain fixture must not find
// them.
const char* const kDesignerCommands[] = {"demo_record_take_point", "demo_record_clear_points", "demo_record_use_points",
                                         "demo_record_4step", "demo_record_step"};

} // namespace

TEST_F(ConsoleTest, TableIsRegisteredWithItsFlags)
{
    // With every name looked up below, the equal count also shows that nothing else is registered.
    EXPECT_EQ(Console->m_commands.size(), std::size(kTableOrder));
    // These run when given no arguments. For the rest of the table an empty argument makes the
    // console show the status instead.
    const char* const runsWithoutArgs[] = {"help",        "quit",        "disconnect",    "cfg_save",
                                           "vid_restart", "snd_restart", "dump_resources"};
    for (const char* name : kTableOrder) {
        IConsole_Command* cc = Console->FindCommand(name);
        ASSERT_NE(cc, nullptr) << name;
        EXPECT_TRUE(cc->m_enabled) << name;
        EXPECT_TRUE(cc->m_lowerCaseArgs) << name;
        bool e = false;
        for (const char* r : runsWithoutArgs)
            e |= std::strcmp(r, name) == 0;
        // Compared in both directions, so a command that wrongly gains the flag fails just like
        // one that loses it.
        EXPECT_EQ(cc->m_emptyArgsHandled, e) << name;
    }
    for (const char* name : kDesignerCommands)
        EXPECT_EQ(Console->FindCommand(name), nullptr) << name;
}

TEST_F(ConsoleTest, WithoutDesignerTheDemoCommandsAreUnknown)
{
    LogCaptureScope log;
    Console->Execute("demo_record_step 1");
    EXPECT_TRUE(log.Contains("! Unknown command: "));
}

// The same fixture started with the designer switch. Params has to be a virtual override because
// the fixture itself reads it while setting up.
class ConsoleDesignerTest : public ConsoleTest
{
protected:
    const char* Params() const override { return "-nointro designer"; }
};

TEST_F(ConsoleDesignerTest, DemoRecordCommands)
{
    for (const char* name : kDesignerCommands)
        EXPECT_NE(Console->FindCommand(name), nullptr) << name;
    EXPECT_EQ(Console->m_commands.size(), std::size(kTableOrder) + std::size(kDesignerCommands));

    Console->Execute("demo_record_step 3");
    EXPECT_EQ(psDemoStep, 3);
    // 4 is outside the accepted values, so the earlier 3 must remain.
    Console->Execute("demo_record_step 4");
    EXPECT_EQ(psDemoStep, 3);
    Console->Execute("demo_record_use_points 1");
    EXPECT_EQ(psDemoUsePoints, 1);

    LogCaptureScope log;
    // Clearing turns the box inside out, with its minimum at 1000000 and its maximum at -1000000.
    // The first point taken then becomes both corners without a special case.
    Console->Execute("demo_record_clear_points");
    EXPECT_TRUE(log.Contains("Local BBox (1000000.000000, 1000000.000000) - (-1000000.000000, -1000000.000000)"));
    Device.m_cameraPosition = Fvector3{2, 5, -3};
    Console->Execute("demo_record_take_point");
    // The box covers x and z and ignores the height. Points (2, 5, -3) and (-1, 0, 4) give the
    // corners (-1, -3) and (2, 4).
    Device.m_cameraPosition = Fvector3{-1, 0, 4};
    Console->Execute("demo_record_take_point");
    EXPECT_TRUE(log.Contains("Local BBox (2.000000, -3.000000) - (2.000000, -3.000000)"));
    EXPECT_TRUE(log.Contains("Local BBox (-1.000000, -3.000000) - (2.000000, 4.000000)"));

    // Their values are never saved.
    Console->Execute("cfg_save");
    const std::string text = console_test::ReadFile(AppData() / "user.ltx");
    EXPECT_EQ(text.find("demo_record"), std::string::npos);
    // These are globals that outlive the fixture, so they are put back for later tests.
    psDemoStep = psDemoUsePoints = 0;
}

TEST_F(ConsoleTest, StartArguments)
{
    struct Case
    {
        const char* line;
        bool started;
        const char* server; // null: parameter 1 is null
        const char* client;
    };
    // The order of the two options does not matter, and an empty "server()" counts as no server. A
    // server without a client is accepted only for single player: "zone/single" gets "localhost",
    // while "zone/deathmatch" is refused.
    const Case cases[] = {
        {"start server(zone/single) client(localhost)", true, "zone/single", "localhost"},
        {"start server(zone/single)", true, "zone/single", "localhost"}, // single player: loopback client
        {"start server(zone/deathmatch)", false, nullptr, nullptr},
        {"start client(10.0.0.1)", true, nullptr, "10.0.0.1"},
        {"start client(Host/Name)", true, nullptr, "host/name"}, // the console lower-cases arguments
        {"start server (zone/single)", false, nullptr, nullptr}, // the parenthesis must follow at once
        {"start server() client(x)", true, nullptr, "x"},
        {"start server(zone/single", true, "zone/single", "localhost"}, // no closing parenthesis: to the end
        {"start client(x) server(y/single)", true, "y/single", "x"},
        {"start nothing", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        LogCaptureScope log;
        Console->Execute(c.line);
        const auto queue = Queue();
        if (!c.started) {
            EXPECT_TRUE(queue.empty()) << c.line;
            EXPECT_TRUE(log.Contains("! Can't start game without client. Arguments: '")) << c.line;
        } else {
            ASSERT_EQ(queue.size(), 1u) << c.line;
            EXPECT_EQ(queue[0].name, "KERNEL:START");
            EXPECT_EQ(queue[0].p1Null, c.server == nullptr) << c.line;
            // A null expectation cannot be compared as a string. That case is already settled by
            // the check on p1Null.
            if (c.server) {
                EXPECT_EQ(queue[0].p1, c.server) << c.line;
            }
            EXPECT_EQ(queue[0].p2, c.client) << c.line;
        }
        // Empties the queue for the next case, which expects either no event or exactly one.
        DropDeferredEvents();
    }
}

// The command is called directly because the console cuts a line at 1023 characters, and the limit
// tested here lies far above that.
TEST_F(ConsoleTest, StartRefusesOverlongOptions)
{
    IConsole_Command* start = Console->FindCommand("start");
    ASSERT_NE(start, nullptr);
    const std::string big = "server(" + std::string(5000, 's') + "/single)";
    LogCaptureScope log;
    start->Execute(big.c_str());
    EXPECT_TRUE(Queue().empty());
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().front().rfind("~ ", 0), 0u);
    // "/single" has 7 characters, so 4088 letters bring the option to exactly 4095, the longest
    // accepted. The one above has 5007.
    const std::string fits = "server(" + std::string(4095 - 7, 's') + "/single)";
    start->Execute(fits.c_str());
    ASSERT_EQ(Queue().size(), 1u);
    EXPECT_EQ(Queue()[0].p1.size(), 4095u);
}

// Quit queues the disconnect ahead of the quit, so the game is left before the program ends. It
// also hides the console, which is why the console is shown first.
TEST_F(ConsoleTest, QuitAndDisconnectDeferKernelEvents)
{
    Console->Show();
    Console->Execute("quit");
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].name, "KERNEL:DISCONNECT");
    EXPECT_EQ(queue[1].name, "KERNEL:QUIT");
    EXPECT_TRUE(queue[0].p1Null && queue[0].p2Null && queue[1].p1Null && queue[1].p2Null);
    EXPECT_FALSE(Console->m_visible);
    DropDeferredEvents();
    Console->Execute("disconnect");
    queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].name, "KERNEL:DISCONNECT");
    // No event is left behind once the queue is dispatched.
    DropDeferredEvents();
    for (CEvent* e : Engine.m_events.Events) {
        EXPECT_STRNE(e->GetFull(), "KERNEL:QUIT");
        EXPECT_STRNE(e->GetFull(), "KERNEL:DISCONNECT");
    }
}

// The flag is set for every index above 0, while r2_sun_static is 0 for index 2 alone. The last
// case relies on the one before it: the refused name keeps index 2 from there.
TEST_F(ConsoleTest, RendererChoiceSetsTheFlagAndSunStatic)
{
    struct Case
    {
        const char* line;
        u32 index;
        bool flag;
        int sunStatic;
    };
    const Case cases[] = {
        {"renderer renderer_r2a", 1, true, 1}, {"renderer renderer_r2", 2, true, 0},
        {"renderer renderer_r1", 0, false, 1}, {"renderer RENDERER_R2", 2, true, 0},
        {"renderer renderer_r3", 2, true, 0}, // refused: nothing changes but the flags are recomputed
    };
    for (const Case& c : cases) {
        Console->Execute(c.line);
        EXPECT_EQ(psRendererIndex, c.index) << c.line;
        EXPECT_EQ(psDeviceFlags.is(0x80000) != 0, c.flag) << c.line;
        EXPECT_EQ(r2_sun_static, c.sunStatic) << c.line;
    }
    // The choice is kept in globals, so the first renderer is selected again for later tests.
    Console->Execute("renderer renderer_r1");
}

TEST_F(ConsoleTest, VidMode)
{
    struct Case
    {
        const char* args;
        bool accepted;
        u32 w, h;
    };
    // Both numbers must be present, positive and joined by "x". "99999999999x600" is refused
    // because its width does not fit in 32 bits.
    const Case cases[] = {
        {"800x600", true, 800, 600},   {"1280x1024", true, 1280, 1024},
        {"800", false, 1024, 768},     {"800x", false, 1024, 768},
        {"x600", false, 1024, 768},    {"abc", false, 1024, 768},
        {"800*600", false, 1024, 768}, {"-800x600", false, 1024, 768},
        {"0x0", false, 1024, 768},     {"99999999999x600", false, 1024, 768},
    };
    for (const Case& c : cases) {
        // Reset before each case, so a refused mode shows as an untouched 1024x768 and not as the
        // result of the case before.
        psCurrentVidMode[0] = 1024;
        psCurrentVidMode[1] = 768;
        LogCaptureScope log;
        Console->Execute((std::string("vid_mode ") + c.args).c_str());
        EXPECT_EQ(psCurrentVidMode[0], c.w) << c.args;
        EXPECT_EQ(psCurrentVidMode[1], c.h) << c.args;
        EXPECT_EQ(log.Contains((std::string("! Wrong video mode [") + c.args + "]").c_str()), !c.accepted) << c.args;
    }
    psCurrentVidMode[0] = 1024;
    psCurrentVidMode[1] = 768;
    EXPECT_STREQ(Console->GetString("vid_mode"), "1024x768");
    EXPECT_EQ(Console->GetZKToken("vid_mode"), g_vidModeTokens);
    LogCaptureScope log;
    Console->Execute("vid_mode");
    EXPECT_TRUE(log.Contains("- vid_mode 1024x768"));
}

// Each command passes the gamma values on to the device. The contrast of 2 is out of range and
// stays at 1, without holding back the two values set before it.
TEST_F(ConsoleTest, GammaCommandsSetTheDeviceGamma)
{
    Console->Execute("rs_c_gamma 1.2");
    Console->Execute("rs_c_brightness 0.9");
    Console->Execute("rs_c_contrast 2"); // refused, the others still go to the device
    float g = 0, b = 0, c = 0;
    struct Balance
    {
        // GetIP also reports a colour balance through this call. The test has no use for it, so
        // the four values are dropped.
        void set(float, float, float, float) {}
    } balance;
    Device.m_gamma.GetIP(g, b, c, balance);
    EXPECT_FLOAT_EQ(g, 1.2f);
    EXPECT_FLOAT_EQ(b, 0.9f);
    EXPECT_FLOAT_EQ(c, 1.0f);
    Console->Execute("rs_c_gamma 1");
    Console->Execute("rs_c_brightness 1");
}

TEST_F(ConsoleTest, StartUpValues)
{
    // A value other than the default, so the check shows that registration really sets it again.
    psMouseSens = 0.5f;
    Console->Initialize(); // registration runs again
    EXPECT_FLOAT_EQ(psMouseSens, 0.12f);
    EXPECT_FLOAT_EQ(psSoundOcclusionScale, 0.3f);
    // Registering the same names again replaces the entries, so the count does not grow.
    EXPECT_EQ(Console->m_commands.size(), std::size(kTableOrder));
}

TEST_F(ConsoleTest, OcclusionScaleIsLimited)
{
    for (const auto& [text, expected] : {std::pair<const char*, float>{"0.01", 0.1f}, {"0.9", 0.5f}, {"0.2", 0.2f}}) {
        const std::string ini = std::string("[sound]\nocclusion_scale = ") + text + "\n";
        IReader reader(ini.data(), ini.size());
        delete pSettings;
        pSettings = new CInifile(&reader);
        // The scale is read from pSettings during registration, so registration has to run again
        // after the settings are swapped.
        RegisterConsoleCommands();
        EXPECT_FLOAT_EQ(psSoundOcclusionScale, expected) << text;
    }
}

TEST_F(ConsoleTest, HelpListsEveryCommandInNameOrder)
{
    LogCaptureScope log;
    Console->Execute("help");
    const auto lines = log.Lines();
    // One line for each command, plus the start and end lines.
    ASSERT_EQ(lines.size(), Console->m_commands.size() + 2);
    EXPECT_EQ(lines.front(), "- --- Command listing: start ---");
    EXPECT_EQ(lines.back(), "- --- Command listing: end ----");
    char expected[512];
    // The name is padded to 20 characters and the value to 10. "cam_inert" comes first because "i"
    // sorts before "s" in "cam_slide_inert", although the table lists other commands ahead of
    // both.
    std::snprintf(expected, sizeof(expected), "%-20s (%-10s) --- %s", "cam_inert", "0.7",
                  "float value in range [0.000,1.000]");
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(lines[2].rfind("cam_slide_inert", 0), 0u);
}

// For the first three commands the check is simply that they return. The last argument does not
// fit in 32 bits and has to be reported as a syntax error, not shortened to some other number.
TEST_F(ConsoleTest, ActionCommandsWithoutADeviceDoNothing)
{
    LogCaptureScope log;
    Console->Execute("vid_restart");
    Console->Execute("dump_resources");
    Console->Execute("dump_open_files 1");
    Console->Execute("dump_open_files 99999999999");
    EXPECT_TRUE(log.Contains("~ Invalid syntax in call to 'dump_open_files'"));
}
