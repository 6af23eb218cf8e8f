// The game module's persistent object ("G_PERSIS") and HUD ("HUD_MNGR"),
// made and destroyed through the module's own factory.
#include "kernel/DLL_Pure.h"
#include "kernel/Engine.h"
#include "platform/core/zkCore.h"
#include "world/CustomHUD.h"
#include "world/IGame_Persistent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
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
