// The application object with the game module: kernel events (start,
// disconnect, quit and the menu rule), the level list on a fixture folder,
// the loading phases and the progress strip's colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/d3d9/d3d9_control.h"
#include "world/IGame_Level.h"
#include "tests/support/ScreenBlenderRender.h"
#include "tests/support/TestShaderLibrary.h"
#include "world/IGame_Persistent.h"

namespace {

// Stands in for the game module's "main_menu" command: writes down its arguments.
class CMenuRecorder : public IConsole_Command
{
public:
    CMenuRecorder() : IConsole_Command("main_menu") {}
    void Execute(LPCSTR args) override { calls.push_back(args); }
    // Arguments in the order of the calls. The recorder is one static object for the whole suite,
    // so SetUp empties this list before each test.
    std::vector<std::string> calls;
};

void Touch(const std::filesystem::path& p)
{
    // An ofstream does not make missing folders, so the parents come first. Folders that already
    // exist are no error, which lets several files share one.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The engine, device, console and persistent object are built once for the suite, and the
// application anew for each test. A test that changes the shared part, such as Core.Params or a
// path alias, has to put it back for the tests after it.
class ApplicationTest : public ::testing::Test
{
protected:
    // The order matters: the fixture files exist before FS reads fs.ltx, and FS is ready before
    // pSettings resolves system.ltx through it. TearDownTestSuite takes things down roughly in
    // reverse.
    static void SetUpTestSuite()
    {
        // The tests that expect zkDebugFailure need this mode, in which a failed assertion can be
        // caught as an exception.
        Debug.set_test_mode(true);
        // mkdtemp writes the unique name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/zk_app_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_dir = pattern;
        const std::filesystem::path data = s_dir / "data";
        // The mixed case is deliberate. "Bravo" sorts before "alpha" in byte order, since capitals
        // come before small letters, so the level list holds Bravo at 0 and alpha at 1. Later
        // tests rely on these indices.
        for (const char* level : {"alpha", "Bravo"})
            for (const char* file : {"level", "level.ltx", "level.geom", "level.cform"})
                Touch(data / "levels" / level / file);
        // This folder has no level.geom, so the level scan must leave it out and the list stays at
        // two entries.
        for (const char* file : {"level", "level.ltx", "level.cform"})
            Touch(data / "levels" / "nogeom" / file);
        Touch(data / "textures" / "intro" / "intro_alpha.dds");
        // The loading font's description (its texture may be missing: nothing is drawn then).
        std::filesystem::create_directories(data / "textures" / "ui");
        std::ofstream(data / "textures" / "ui" / "font.ini") << "[font_size]\nheight = 16\nwidth = 8\ncpl = 16\n";
        std::filesystem::create_directories(data / "config");
        std::ofstream(data / "config" / "system.ltx")
            << "[sound]\nocclusion_scale = 0.5\n[ui_font_graffiti19_russian]\ntexture = "
               "ui\\font\n[prefetch_objects_single]\n";
        // The aliases build on one another, so their order counts. $level$ starts at the levels
        // folder itself and is moved to one level's folder by Level_Set.
        std::ofstream(s_dir / "fs.ltx")
            << "$game_data$ = data\\\n$game_config$ = $game_data$config\\\n"
               "$game_levels$ = $game_data$levels\\\n$game_textures$ = $game_data$textures\\\n"
               "$level$ = $game_levels$\n";
        FS._initialize((s_dir / "fs.ltx").c_str());
        string_path path;
        FS.update_path(path, "$game_config$", "system.ltx");
        pSettings = new CInifile(path);

        ZkD3D_Restore();
        ZkD3D_SetStrictReset(FALSE);
        // The fullscreen and mtSound bits are masked out before the device is created, so the
        // suite runs with neither.
        psDeviceFlags.flags = 0x1C641 & ~u32(rsFullscreen) & ~u32(mtSound);
        psCurrentVidMode[0] = 800;
        psCurrentVidMode[1] = 600;
        // The resource manager loads this library when the device is created.
        ASSERT_TRUE(test_support::WriteDeviceShaderLibrary((data / "shaders.zk").string()));
        // The renderer modules' own blenders, so the loading screen's shaders have their pass.
        s_render = new test_support::ScreenBlenderRender();
        Engine.Initialize();
        Device.Initialize();
        Device.Create();
        Console = new CConsole();
        Console->Initialize();
        Engine.m_engineAPI.Initialize();
        // Replaces the game module's own "main_menu".
        Console->AddCommand(&s_menu);
        // pCreate belongs to m_engineAPI, so the persistent object can be made only after that has
        // been initialized.
        g_pGamePersistent = static_cast<IGame_Persistent*>(Engine.m_engineAPI.pCreate(G_PERSIS));
    }
    static void TearDownTestSuite()
    {
        // The object is destroyed through a pointer to its base type, so the global is passed by
        // way of a local and then cleared by hand.
        DLL_Pure* persistent = g_pGamePersistent;
        Engine.m_engineAPI.pDestroy(persistent);
        g_pGamePersistent = nullptr;
        // The recorder is a static member and outlives the console, so it is taken out of the
        // command list before the console is deleted.
        Console->RemoveCommand(&s_menu);
        delete Console;
        Console = nullptr;
        Device.Destroy();
        delete s_render;
        s_render = nullptr;
        Engine.Destroy();
        delete pSettings;
        pSettings = nullptr;
        FS._destroy();
        // With an error_code, remove_all reports a failure there instead of throwing, so a
        // leftover folder cannot fail the suite.
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }
    void SetUp() override
    {
        // Cleared before the application is constructed, so a menu command sent by the constructor
        // would still show up in the test.
        s_menu.calls.clear();
        pApp = new CApplication();
    }
    void TearDown() override
    {
        // A level left by the test goes before the application. Without this, the next test that
        // starts a level would hit the assertion that none exists.
        if (g_pGameLevel) {
            DLL_Pure* level = g_pGameLevel;
            Engine.m_engineAPI.pDestroy(level);
            g_pGameLevel = nullptr;
        }
        delete pApp;
        pApp = nullptr;
        // Drops messages still waiting, so that a WM_QUIT posted by one test is not taken for the
        // quit of the next.
        Win32_ResetMessages();
    }
    // Queues a start as other code would; nothing happens until OnFrame handles the queue. Event
    // parameters are plain u64 values, so the two strings travel as pointers to heap copies that
    // do not depend on the caller's buffers.
    static void DeferStart(const char* server, const char* client)
    {
        Engine.m_events.Defer("KERNEL:start", u64(reinterpret_cast<std::uintptr_t>(zk_strdup(server))),
                              u64(reinterpret_cast<std::uintptr_t>(zk_strdup(client))));
    }
    // True when the queue hands out WM_QUIT with exit code 0 (after whatever else waits).
    static bool QuitPosted()
    {
        MSG msg;
        // PM_REMOVE takes each message out, so the check uses up the quit: a second call returns
        // false unless another one was posted. PeekMessage does not wait, so an empty queue ends
        // the loop.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT) return msg.wParam == 0;
        return false;
    }
    // Looks for a line that starts with the prefix. A line shorter than the prefix compares
    // unequal, so it needs no length check of its own.
    static bool Logged(const LogCaptureScope& log, const std::string& prefix)
    {
        for (const std::string& l : log.Lines())
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    static int CountLogged(const LogCaptureScope& log, const std::string& prefix)
    {
        int n = 0;
        // The comparison gives 0 or 1, so the sum is the number of matching lines.
        for (const std::string& l : log.Lines())
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    static std::filesystem::path s_dir;
    static test_support::ScreenBlenderRender* s_render;
    static CMenuRecorder s_menu;
};
std::filesystem::path ApplicationTest::s_dir;
test_support::ScreenBlenderRender* ApplicationTest::s_render = nullptr;
CMenuRecorder ApplicationTest::s_menu;

TEST_F(ApplicationTest, ConstructionShowsTheConsoleAndRegisters)
{
    EXPECT_TRUE(Console->m_visible);
    EXPECT_STREQ(pApp->m_eQuit->GetFull(), "KERNEL:QUIT");
    EXPECT_STREQ(pApp->m_eStartLoad->GetFull(), "KERNEL:LOAD");
    EXPECT_EQ(pApp->m_loadTitle[0], 0);
    // The destructor is expected to hide the console again. A new application is made afterwards,
    // so the test ends with one in place like the others.
    delete pApp;
    pApp = nullptr;
    EXPECT_FALSE(Console->m_visible);
    pApp = new CApplication();
}

TEST_F(ApplicationTest, StartMakesTheLevelBetweenLoadBeginAndLoadEnd)
{
    LogCaptureScope log;
    DeferStart("alpha/single", "localhost");
    // One OnFrame carries out the whole start: the deferred event is handled, the level is made
    // and loading has finished when the call returns.
    pApp->OnFrame();
    ASSERT_NE(g_pGameLevel, nullptr);
    EXPECT_FALSE(Console->m_visible);
    EXPECT_EQ(s_menu.calls, (std::vector<std::string>{"off"}));
    EXPECT_EQ(g_appLoaded, 1);
    // Back at zero, so each LoadBegin of the start was matched by a LoadEnd.
    EXPECT_EQ(pApp->m_loadNesting, 0u);
    EXPECT_TRUE(Logged(log, "* Starting level: server [alpha/single], client [localhost]"));
    EXPECT_TRUE(Logged(log, "*** RESET"));           // the device was reset for the level
    EXPECT_EQ(CountLogged(log, "* phase time:"), 3); // two stage titles and the end of loading
    // The server string "alpha/single" gives both parts: "alpha" selects the level and "single" is
    // the game type.
    EXPECT_STREQ(g_pGamePersistent->m_params.game_type(), "single");
    // The level asked for alpha, which the list has (after Bravo): it is current.
    EXPECT_EQ(pApp->m_levelCurrent, 1u);
}

TEST_F(ApplicationTest, SecondStartWhileALevelExistsFailsTheAssertion)
{
    DeferStart("alpha/single", "localhost");
    pApp->OnFrame();
    ASSERT_NE(g_pGameLevel, nullptr);
    try {
        // Sent straight to the handler with no strings at all. The test expects the check for an
        // existing level to stop it, and the failure text to name the expression and the function.
        pApp->OnEvent(pApp->m_eStart, 0, 0);
        ADD_FAILURE() << "a second level was started";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("0==g_pGameLevel"), std::string::npos) << f.what();
        EXPECT_NE(std::string(f.what()).find("CApplication::OnEvent"), std::string::npos) << f.what();
    }
}

TEST_F(ApplicationTest, DisconnectAloneTurnsTheMenuOffAndOn)
{
    DeferStart("alpha/single", "localhost");
    pApp->OnFrame();
    // Forgets the "off" from the start, so the list below holds only what the disconnect sends.
    s_menu.calls.clear();
    Engine.m_events.Defer("KERNEL:disconnect");
    pApp->OnFrame();
    EXPECT_EQ(g_pGameLevel, nullptr);
    EXPECT_TRUE(Console->m_visible);
    EXPECT_EQ(s_menu.calls, (std::vector<std::string>{"off", "on"}));
}

TEST_F(ApplicationTest, DisconnectWithQuitQueuedLeavesTheMenuAlone)
{
    DeferStart("alpha/single", "localhost");
    pApp->OnFrame();
    s_menu.calls.clear();
    Engine.m_events.Defer("KERNEL:disconnect");
    // Both events are queued before a single OnFrame. The quit waiting behind the disconnect is
    // what keeps the menu from being switched; the level is destroyed all the same.
    Engine.m_events.Defer("KERNEL:quit");
    pApp->OnFrame();
    EXPECT_EQ(g_pGameLevel, nullptr);
    EXPECT_TRUE(s_menu.calls.empty());
    EXPECT_TRUE(QuitPosted());
}

TEST_F(ApplicationTest, DisconnectWithoutALevelOnlyTellsThePersistentObject)
{
    pApp->OnEvent(pApp->m_eDisconnect, 0, 0);
    EXPECT_TRUE(s_menu.calls.empty());
    EXPECT_TRUE(Console->m_visible);
}

TEST_F(ApplicationTest, QuitForgetsTheLevelStrings)
{
    ASSERT_EQ(pApp->m_levels.size(), 2u);
    pApp->OnEvent(pApp->m_eQuit, 0, 0);
    ASSERT_EQ(pApp->m_levels.size(), 2u); // the records stay
    for (const sLevelInfo& level : pApp->m_levels)
        EXPECT_EQ(level.folder, nullptr);
    // With the folder strings gone the lookup must report "not found" and not compare against
    // null.
    EXPECT_EQ(pApp->Level_ID("alpha"), -1);
    pApp->Level_Set(0); // nothing to point at
    EXPECT_TRUE(QuitPosted());
}

TEST_F(ApplicationTest, LevelScanListsOnlyCompleteFolders)
{
    ASSERT_EQ(pApp->m_levels.size(), 2u);
    // A stored folder keeps its trailing backslash, but Level_ID wants the bare name: "alpha" and
    // "ALPHA" both give 1, while "alpha\" gives -1. Empty and overlong names also give -1.
    EXPECT_STREQ(pApp->m_levels[0].folder, "Bravo\\");
    EXPECT_STREQ(pApp->m_levels[1].folder, "alpha\\");
    EXPECT_EQ(pApp->m_levels[0].name, nullptr);
    const std::string longName(300, 'a');
    struct Case
    {
        std::string name;
        int id;
    } cases[] = {{"alpha", 1}, {"ALPHA", 1}, {"bravo", 0}, {"alpha\\", -1}, {"nogeom", -1}, {"", -1}, {longName, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(pApp->Level_ID(c.name.c_str()), c.id) << c.name;
}

TEST_F(ApplicationTest, LevelScanWithoutLevelFoldersFailsTheAssertion)
{
    FS_Path* levels = FS.get_path("$game_levels$");
    ASSERT_NE(levels, nullptr);
    // The alias is kept as a copy before _set changes it, and put back at the end. The file system
    // is shared by the suite, and later applications need to find the two levels.
    const std::string add = levels->add();
    levels->_set("nowhere\\");
    EXPECT_THROW(pApp->Level_Scan(), zkDebugFailure);
    levels->_set(add.c_str());
}

TEST_F(ApplicationTest, LevelSetPointsTheLevelAlias)
{
    pApp->Level_Set(1);
    EXPECT_EQ(pApp->m_levelCurrent, 1u);
    string_path path;
    FS.update_path(path, "$level$", "level.ltx");
    EXPECT_NE(std::string(path).find("alpha/level.ltx"), std::string::npos) << path;
    // The list has indices 0 and 1, so 7 must leave the current level as it was.
    pApp->Level_Set(7); // past the list: nothing
    EXPECT_EQ(pApp->m_levelCurrent, 1u);
}

TEST_F(ApplicationTest, NestedLoadingLogsThePhaseOnceAtTheOutermostEnd)
{
    LogCaptureScope log;
    // Loading nests by count: two begins take it to 2, the first end to 1 and the second to 0.
    // Only the step to 0 sets g_appLoaded and logs the phase.
    pApp->LoadBegin();
    EXPECT_EQ(g_appLoaded, 0);
    pApp->LoadBegin();
    pApp->LoadEnd();
    EXPECT_EQ(g_appLoaded, 0);
    EXPECT_FALSE(Logged(log, "* phase time:"));
    pApp->LoadEnd();
    EXPECT_EQ(g_appLoaded, 1);
    EXPECT_EQ(CountLogged(log, "* phase time:"), 1);
    EXPECT_EQ(CountLogged(log, "* phase cmem:"), 1);
    EXPECT_EQ(CountLogged(log, "* memory usage:"), 1); // the game module's "stat_memory" ran once
}

TEST_F(ApplicationTest, StageTitlesAreCountedAndBounded)
{
    LogCaptureScope log;
    pApp->LoadBegin();
    pApp->LoadTitleInt("Loading the sky");
    EXPECT_EQ(pApp->m_loadStage, 1);
    EXPECT_STREQ(pApp->m_loadTitle, "Loading the sky");
    EXPECT_TRUE(Logged(log, "Loading the sky"));
    // 400 characters do not fit: the title keeps the first 255, a line is logged, and the stage
    // still advances from 1 to 2.
    const std::string longTitle(400, 't');
    pApp->LoadTitleInt(longTitle.c_str());
    EXPECT_EQ(pApp->m_loadStage, 2);
    EXPECT_EQ(std::string(pApp->m_loadTitle), std::string(255, 't'));
    EXPECT_TRUE(Logged(log, "! loading title cut to 255 characters"));
    EXPECT_EQ(g_loadStageCount, 14);
    pApp->LoadEnd();
}

TEST_F(ApplicationTest, TheStripHas17StagesOnlyForAWorldSimulationOfGameType1)
{
    struct Case
    {
        u32 gameType;
        const char* params;
        int stages;
    } cases[] = {
        {1, "worldsim", 17}, {1, "-start server(x) -worldsim", 17},
        {0, "worldsim", 14}, {2, "worldsim", 14},
        {1, "", 14},         {1, "-world", 14},
    };
    // The parameters and the game type belong to objects shared by the suite, so both are saved
    // here and restored after the loop.
    const std::string savedParams = Core.Params;
    const u32 savedType = g_pGamePersistent->m_params.m_gameType;
    for (const Case& c : cases) {
        Core.SetParams(c.params);
        g_pGamePersistent->m_params.m_gameType = c.gameType;
        // Each case runs a full begin, title and end, so the stage count is worked out afresh and
        // the nesting is back at zero for the next case.
        pApp->LoadBegin();
        pApp->LoadTitleInt("stage");
        EXPECT_EQ(g_loadStageCount, c.stages) << c.gameType << " " << c.params;
        pApp->LoadEnd();
    }
    g_pGamePersistent->m_params.m_gameType = savedType;
    Core.SetParams(savedParams.c_str());
}

TEST(ProgressStrip, SegmentsLightFromBothEnds)
{
    struct Case
    {
        int i, stage;
        u32 alpha;
    } cases[] = {
        {0, 1, 205}, {40, 1, 205}, {20, 1, 0}, {0, 13, 254}, {40, 13, 254}, {20, 13, 127},
    };
    for (const Case& c : cases) {
        // The alpha is the top byte and the lower three bytes stay white. Segments 0 and 40 match
        // at each stage, while the middle one, 20, comes last: 0 at stage 1 and 127 at stage 13,
        // when the ends have reached 254.
        const u32 color = ProgressSegmentColor(c.i, 40, c.stage, 14);
        EXPECT_EQ(color >> 24, c.alpha) << c.i << " at stage " << c.stage;
        EXPECT_EQ(color & 0x00FFFFFFu, 0x00FFFFFFu);
    }
}

} // namespace
