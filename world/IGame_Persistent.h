// The persistent game object: the one object of the game module that lives
// from start-up to shutdown, across levels (`g_pGamePersistent`, made by the
// factory as "G_PERSIS").
//
// It keeps the options of the current game start and follows the game type:
// a start with a new type ends the old one (objects and models dropped) and
// begins the new one (objects prefetched, the HUD dropped), a start with the
// same type keeps both. It owns the environment, the pool of prefetched
// objects and the queues of particle-system instances: instances register
// themselves on construction, are started from the play queue and deleted
// from the destroy queue in the frame callback, from the back, so removal
// never moves elements.
#pragma once
#include "core/zk_containers.h"
#include "kernel/DLL_Pure.h"
#include "kernel/pure.h"
#include "world/IGame_ObjectPool.h"

class CPS_Instance;
class CEnvironment;
class CGameFont;

// The options of a game start: the '/'-separated items of the start string, lower-cased.
struct SStartParams
{
    static constexpr u32 OptionCount = 4;
    static constexpr u32 OptionSize = 256;
    char m_options[OptionCount][OptionSize]; // option 1 is the game type
    u32 m_gameType;                          // set by the derived persistent object; 0 at first

    // Empties the options; the game-type number is kept.
    void clear();
    // Options from the start string: at most four items, each cut to 255 characters.
    void parse(LPCSTR startString);
    // The game-type option.
    LPCSTR game_type() const { return m_options[1]; }
};

// The game module's menu, as the console and the camera manager ask it.
class IMainMenu
{
public:
    virtual ~IMainMenu() {}
    // The menu is on screen.
    virtual bool IsActive() = 0;
};

class IGame_Persistent : public DLL_Pure,
                         public pureAppStart,
                         public pureAppEnd,
                         public pureAppActivate,
                         public pureAppDeactivate,
                         public pureFrame
{
public:
    SStartParams m_params;
    zk_set<CPS_Instance*> m_particlesActive;       // every living instance
    zk_vector<CPS_Instance*> m_particlesToDestroy; // waiting for deletion
    zk_vector<CPS_Instance*> m_particlesToPlay;    // waiting to be started
    IGame_ObjectPool m_objectPool;
    IMainMenu* m_menu;           // set by the game module
    CEnvironment* m_environment; // owned

    // Registers with the application and frame registries and creates the environment.
    IGame_Persistent();
    IGame_Persistent(const IGame_Persistent&) = delete;
    IGame_Persistent& operator=(const IGame_Persistent&) = delete;
    // Unregisters and deletes the environment.
    ~IGame_Persistent() override;

    // Ends the current game type when the coming start has another one.
    virtual void PreStart(LPCSTR options);
    // Takes the start's options; begins a new game type or updates the current one.
    virtual void Start(LPCSTR options);
    // Deletes every particle instance and tells the HUD.
    virtual void Disconnect();
    // Renderer hooks; the engine calls none of them.
    virtual bool OnRenderPPUI_query() { return false; }
    virtual void OnRenderPPUI_main() {}
    virtual void OnRenderPPUI_PP() {}
    // Prefetches the new game type's objects and models (unless "-noprefetch").
    virtual void OnGameStart();
    // Drops the pool and the renderer's unused models.
    virtual void OnGameEnd();
    // The start kept the game type.
    virtual void UpdateGameType() {}
    // The game's own settings changed; the engine never calls it.
    virtual void OnAssetsChanged() = 0;
    // How transparent a hit material is, 0..1.
    virtual float MaterialTransparency(u16 materialIndex) = 0;
    // Draws the game's statistics lines.
    virtual void DrawGameStatistics(CGameFont* font) = 0;
    // Shows a loading stage; nothing in the base.
    virtual void LoadTitle(LPCSTR titleKey) { (void)titleKey; }
    // Whether the game may pause now.
    virtual bool CanBePaused() { return true; }

    // Loads the environment's configuration (not on a dedicated server).
    void OnAppStart() override;
    // Unloads the environment, ends the game and destroys the HUD.
    void OnAppEnd() override;
    void OnAppActivate() override {}
    void OnAppDeactivate() override {}
    // Environment frame, particle statistics, then the play and destroy queues.
    void OnFrame() override;

    // The environment.
    CEnvironment& Environment() { return *m_environment; }
    // The game-type number.
    u32 GameType() const { return m_params.m_gameType; }
    // Deletes the queued instances and the living ones (all, or those destroyed on game load).
    void destroy_particles(const bool& all);
};

// The persistent game object, or null.
extern IGame_Persistent* g_pGamePersistent;
