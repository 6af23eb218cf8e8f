// The kernel's own registrations in the device's registries, as start-up makes
// them: the application object, the persistent game object, input, the shown
// console and the sound update, with their priorities and the frame order that
// those priorities give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kernel/Application.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "platform/core/zkCore.h"
#include "platform/d3d9/d3d9_control.h"
#include "tests/support/TestShaderLibrary.h"
#include "world/IGame_Persistent.h"

namespace {

class KernelRegistrations : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite()
    {
        Debug.set_test_mode(true);
        char pattern[] = "/tmp/zk_registries_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_dir = pattern;
        const std::filesystem::path level = s_dir / "data" / "levels" / "alpha";
        std::filesystem::create_directories(level);
        for (const char* file : {"level", "level.ltx", "level.geom", "level.cform"}) // one level to list
            std::ofstream(level / file) << "x";
        std::ofstream(s_dir / "fs.ltx") << "$game_data$ = data\\\n$game_levels$ = $game_data$levels\\\n";
        FS._initialize((s_dir / "fs.ltx").c_str());
        static const char settings[] = "[sound]\nocclusion_scale = 0.3\n";
        IReader reader(settings, sizeof(settings) - 1);
        pSettings = new CInifile(&reader);
        ZkD3D_Restore();
        ZkD3D_SetStrictReset(FALSE);
        psDeviceFlags.flags = 0x1C641 & ~u32(rsFullscreen);
        // The resource manager loads this library when the device is created.
        ASSERT_TRUE(test_support::WriteDeviceShaderLibrary((s_dir / "data" / "shaders.zk").string()));
        s_render = new test_support::ScopedBlenderRender();
        Engine.Initialize();
        Device.Initialize();
        Device.Create();
        Console = new CConsole();
        Console->Initialize();
        Engine.m_engineAPI.Initialize();
    }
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
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
        psDeviceFlags.flags = 0x1C641;
    }
    void SetUp() override
    {
        psDeviceFlags.set(mtSound, GetParam() ? TRUE : FALSE);
        g_pGamePersistent = static_cast<IGame_Persistent*>(Engine.m_engineAPI.pCreate(G_PERSIS));
        ASSERT_NE(g_pGamePersistent, nullptr);
        pInput = new CInput(FALSE);
        pApp = new CApplication(); // shows the console
    }
    void TearDown() override
    {
        delete pApp;
        pApp = nullptr;
        delete pInput;
        pInput = nullptr;
        DLL_Pure* persistent = g_pGamePersistent;
        Engine.m_engineAPI.pDestroy(persistent);
        g_pGamePersistent = nullptr;
    }
    // Priority of the object's entry in the registry, or 0 when it has none.
    template <class R> static int PriorityOf(const R& registry, const void* object)
    {
        for (size_t i = 0; i < registry.size(); ++i)
            if (registry[i].Object == object) return registry[i].Prio;
        return 0;
    }
    // The application's sound update: the frame entry that is a CSoundProcessor, or null.
    static const void* SoundUpdateIn(const CallbackRegistry<pureFrame>& registry)
    {
        for (size_t i = 0; i < registry.size(); ++i)
            if (dynamic_cast<CSoundProcessor*>(static_cast<pureFrame*>(registry[i].Object))) return registry[i].Object;
        return nullptr;
    }
    static inline std::filesystem::path s_dir;
    static inline test_support::ScopedBlenderRender* s_render = nullptr;
};

TEST_P(KernelRegistrations, PrioritiesAndTheFrameOrderTheyGive)
{
    const bool soundOnSecondary = GetParam();
    const void* app = static_cast<pureFrame*>(pApp);
    const void* persistent = static_cast<pureFrame*>(g_pGamePersistent);
    const void* input = static_cast<pureFrame*>(pInput);
    const void* consoleFrame = static_cast<pureFrame*>(Console);
    const void* consoleRender = static_cast<pureRender*>(Console);

    EXPECT_EQ(PriorityOf(Device.seq_frame, app), 0x3333371B);
    EXPECT_EQ(PriorityOf(Device.seq_frame, persistent), 0x33333334);
    EXPECT_EQ(PriorityOf(Device.seq_frame, input), 0x33333333);
    EXPECT_EQ(PriorityOf(Device.seq_frame, consoleFrame), 0x22222222);
    EXPECT_EQ(PriorityOf(Device.seq_render, consoleRender), 1);
    EXPECT_EQ(PriorityOf(Device.seq_app_activate, static_cast<pureAppActivate*>(pInput)), 0x22222222);
    EXPECT_EQ(PriorityOf(Device.seq_app_deactivate, static_cast<pureAppDeactivate*>(pInput)), 0x22222222);
    // The sound update runs on the secondary thread only with the device flag 0x4000.
    const CallbackRegistry<pureFrame>& soundIn = soundOnSecondary ? Device.seq_frame_mt : Device.seq_frame;
    const CallbackRegistry<pureFrame>& notIn = soundOnSecondary ? Device.seq_frame : Device.seq_frame_mt;
    ASSERT_NE(SoundUpdateIn(soundIn), nullptr);
    EXPECT_EQ(PriorityOf(soundIn, SoundUpdateIn(soundIn)), 0x22222222);
    EXPECT_EQ(SoundUpdateIn(notIn), nullptr);

    // Frame order: application, persistent game, input, then the rest.
    ASSERT_GE(Device.seq_frame.size(), 4u);
    EXPECT_EQ(Device.seq_frame[0].Object, app);
    EXPECT_EQ(Device.seq_frame[1].Object, persistent);
    EXPECT_EQ(Device.seq_frame[2].Object, input);
    // The console draws last of the frame.
    EXPECT_EQ(Device.seq_render[Device.seq_render.size() - 1].Object, consoleRender);
}

INSTANTIATE_TEST_SUITE_P(SoundUpdate, KernelRegistrations, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnSecondaryThread" : "OnPrimaryThread"; });

} // namespace
