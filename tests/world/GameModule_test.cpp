// The game module's persistent object ("G_PERSIS") and HUD ("HUD_MNGR"),
// made and destroyed through the module's own factory.
#include "kernel/Application.h"
#include "kernel/DLL_Pure.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "platform/core/zkCore.h"
#include "platform/dinput/dinput_control.h"
#include "world/CustomHUD.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
class GameModule : public ::testing::Test
{
protected:
    void* module = nullptr;
    Factory_Create create = nullptr;
    Factory_Destroy destroy = nullptr;
    Factory_Destroy oldDestroy = nullptr;

    void SetUp() override
    {
        Debug.set_test_mode(true);
        module = dlopen((std::string(ZK_BIN_DIR) + "/zkGame.so").c_str(), RTLD_NOW);
        ASSERT_NE(module, nullptr) << dlerror();
        create = reinterpret_cast<Factory_Create>(dlsym(module, "zkFactory_Create"));
        destroy = reinterpret_cast<Factory_Destroy>(dlsym(module, "zkFactory_Destroy"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        oldDestroy = Engine.m_engineAPI.pDestroy;
        Engine.m_engineAPI.pDestroy = destroy;
        std::strcpy(Core.Params, "-noprefetch");
    }
    void TearDown() override
    {
        Engine.m_engineAPI.pDestroy = oldDestroy;
        Core.Params[0] = 0;
        if (module) dlclose(module);
    }
};
} // namespace

TEST_F(GameModule, PersistentObjectFollowsTheGameType)
{
    DLL_Pure* made = create(G_PERSIS);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->cls_code, G_PERSIS);
    auto* persistent = dynamic_cast<IGame_Persistent*>(made);
    ASSERT_NE(persistent, nullptr);
    g_pGamePersistent = persistent;
    EXPECT_EQ(persistent->GameType(), 0u);
    EXPECT_EQ(persistent->m_menu, nullptr);

    struct Step
    {
        LPCSTR options;
        u32 type;
    } steps[] = {{"lvl/Single", 1}, {"lvl/dm", 2}, {"lvl/deathmatch", 2}, {"lvl/unknown", 0}};
    for (const Step& s : steps) {
        persistent->PreStart(s.options);
        persistent->Start(s.options);
        EXPECT_EQ(persistent->GameType(), s.type) << s.options;
    }
    EXPECT_FLOAT_EQ(persistent->MaterialTransparency(3), 0.f);
    EXPECT_TRUE(persistent->CanBePaused());

    // A HUD from the factory is dropped by the next change of game type.
    DLL_Pure* hud = create(HUD_MNGR);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(static_cast<DLL_Pure*>(g_hud), hud);
    persistent->Start("lvl/single");
    EXPECT_EQ(g_hud, nullptr);

    g_pGamePersistent = nullptr;
    destroy(made);
}

TEST_F(GameModule, HUDPublishesItselfAndIsToldOfEvents)
{
    DLL_Pure* made = create(HUD_MNGR);
    ASSERT_NE(made, nullptr);
    auto* hud = dynamic_cast<CCustomHUD*>(made);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(g_hud, hud);
    hud->OnAspectChange();
    hud->OnFrame();
    hud->Load();

    DLL_Pure* persistentMade = create(G_PERSIS);
    auto* persistent = dynamic_cast<IGame_Persistent*>(persistentMade);
    ASSERT_NE(persistent, nullptr);
    g_pGamePersistent = persistent;
    persistent->Disconnect(); // tells the HUD
    persistent->OnAppEnd();   // and destroys it through the factory
    EXPECT_EQ(g_hud, nullptr);
    g_pGamePersistent = nullptr;
    destroy(persistentMade);
}

namespace {
// A running level over a file system with one complete level folder, the console with the
// kernel's commands, keyboard input through the DirectInput stand-in, and the application.
class GameModuleLevel : public GameModule
{
protected:
    void SetUp() override
    {
        GameModule::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        char pattern[] = "/tmp/zk_game_level_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (const char* file : {"level", "level.ltx", "level.geom", "level.cform"}) {
            std::filesystem::create_directories(m_dir / "levels" / "sample");
            std::ofstream(m_dir / "levels" / "sample" / file) << "x";
        }
        std::filesystem::create_directories(m_dir / "textures");
        std::ofstream(m_dir / "fs.ltx")
            << "$app_data_root$ = appdata\\\n$game_levels$ = levels\\\n$game_textures$ = textures\\\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
        static const char settings[] =
            "[sound]\nocclusion_scale = 0.3\n[ui_font_graffiti19_russian]\ntexture = ui\\font\n";
        IReader reader(settings, sizeof(settings) - 1);
        pSettings = new CInifile(&reader);

        Console = new CConsole;
        Console->Initialize();
        Console->m_recordCommands = TRUE;
        pInput = new CInput(TRUE, CInput::DEVICE_KEYBOARD);
        pInput->SetAllAcquire(TRUE);
        m_oldCreate = Engine.m_engineAPI.pCreate;
        Engine.m_engineAPI.pCreate = create;
        m_persistent = create(G_PERSIS);
        g_pGamePersistent = dynamic_cast<IGame_Persistent*>(m_persistent);
        pApp = new CApplication(); // shows the console, as at start-up
    }
    void TearDown() override
    {
        if (g_pGameLevel) {
            DLL_Pure* level = g_pGameLevel;
            destroy(level);
            g_pGameLevel = nullptr;
        }
        delete pApp;
        pApp = nullptr;
        g_pGamePersistent = nullptr;
        if (m_persistent) destroy(m_persistent);
        Engine.m_engineAPI.pCreate = m_oldCreate;
        delete pInput;
        pInput = nullptr;
        DInput_Reset();
        // Kernel events the keys deferred ("quit") are dropped with the test, their references released.
        for (auto& d : Engine.m_events.Deferred)
            Engine.m_events.Destroy(d.E);
        Engine.m_events.Deferred.clear();
        Console->m_commands.clear();
        delete Console;
        Console = nullptr;
        delete pSettings;
        pSettings = nullptr;
        FS._destroy();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        GameModule::TearDown();
    }
    // The application's part of "KERNEL:start": the console goes, the level comes and starts.
    IGame_Level* StartLevel()
    {
        Console->Hide();
        auto* level = dynamic_cast<IGame_Level*>(create(G_LEVEL));
        EXPECT_NE(level, nullptr);
        if (level) {
            EXPECT_TRUE(level->net_Begin("sample/single", "localhost"));
            EXPECT_NE(pInput->CurrentIR(), static_cast<IInputReceiver*>(level)); // not before its first frame
            Device.seq_frame.Process();
        }
        return level;
    }
    // One keyboard frame with the key going down and, unless held, up again.
    static void Key(DWORD key, bool hold = false)
    {
        DInput_Push(DInputKeyboard, key, 0x80);
        if (!hold) DInput_Push(DInputKeyboard, key, 0);
        pInput->OnFrame();
    }

    std::filesystem::path m_dir;
    DLL_Pure* m_persistent = nullptr;
    Factory_Create m_oldCreate = nullptr;
};
} // namespace

TEST_F(GameModuleLevel, ConsoleKeyOpensTheConsoleOverARunningLevel)
{
    ASSERT_TRUE(Console->m_visible);
    IGame_Level* level = StartLevel();
    ASSERT_NE(level, nullptr);
    EXPECT_FALSE(Console->m_visible);
    EXPECT_EQ(pInput->CurrentIR(), static_cast<IInputReceiver*>(level)); // the running level has the keys

    struct Step
    {
        DWORD key;
        bool visibleAfter;
        const char* what;
    };
    const Step steps[] = {
        {DIK_A, false, "another key leaves the console closed"},
        {DIK_GRAVE, true, "the console key opens it"},
        {DIK_GRAVE, false, "the console key closes it again while a level runs"},
        {DIK_GRAVE, true, "and opens it once more"},
        {DIK_ESCAPE, false, "Escape closes it too"},
        {DIK_GRAVE, true, "open for typing"},
    };
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(bool(Console->m_visible), s.visibleAfter) << s.what;
        IInputReceiver* expected = s.visibleAfter ? static_cast<IInputReceiver*>(Console) : level;
        EXPECT_EQ(pInput->CurrentIR(), expected) << s.what;
    }
    // The console's "quit", which the README offers, is typed and run over the level.
    EXPECT_STREQ(Console->m_editor, "");
    for (DWORD key : {DIK_Q, DIK_U, DIK_I, DIK_T, DIK_RETURN})
        Key(key);
    EXPECT_TRUE(Engine.m_events.Peek("KERNEL:quit"));
    EXPECT_TRUE(Engine.m_events.Peek("KERNEL:disconnect"));
    EXPECT_FALSE(Console->m_visible);

    // A stopped level gives the keys back.
    level->net_Stop();
    EXPECT_NE(pInput->CurrentIR(), static_cast<IInputReceiver*>(level));
}

TEST_F(GameModuleLevel, ALevelGoneLeavesNoReceiverBehind)
{
    IGame_Level* level = StartLevel();
    ASSERT_NE(level, nullptr);
    Key(DIK_GRAVE);
    ASSERT_TRUE(Console->m_visible); // the level is below the console now
    const IInputReceiver* gone = level;
    DLL_Pure* made = level;
    destroy(made);
    g_pGameLevel = nullptr;
    for (const IInputReceiver* receiver : pInput->m_receivers)
        EXPECT_NE(receiver, gone) << "the destroyed level is still on the input stack";
    Console->Hide(); // with no level the console key cannot close it; the test does
    Key(DIK_GRAVE);  // would reach a destroyed level if it were still on the stack
    EXPECT_FALSE(Console->m_visible);
    EXPECT_NE(pInput->CurrentIR(), nullptr);
}
