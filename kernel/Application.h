// The application object: the kernel's handler of the named kernel events,
// the list of complete level folders and the loading screen.
//
// "KERNEL:quit", "KERNEL:start", "KERNEL:load" and "KERNEL:disconnect" are
// raised deferred by console commands and input; the application's frame
// callback dispatches the deferred queue once per frame, so a level starts or
// stops between frames, never inside another subsystem's work. A start asks
// the persistent game object to prepare, makes the level through the game
// module's factory and lets the game module load it between LoadBegin and
// LoadEnd, which frame the loading screen; stage titles arrive through
// LoadTitleInt. The sound update (`_SoundProcessor`) lives here too.
#pragma once
#include "core/_vector2.h"
#include "core/zk_containers.h"
#include "kernel/EventAPI.h"
#include "kernel/pure.h"
#include "platform/core/zkTimer.h"
#include "platform/core/zkTypes.h"
#include "render/Shader.h"

class CGameFont;

// One complete level folder.
struct sLevelInfo
{
    char* folder; // heap copy with a trailing backslash, relative to "$game_levels$"; null once freed
    char* name;   // display name; never set here
};

class CApplication : public pureFrame, public IEventReceiver
{
public:
    enum : int {
        TITLE_SIZE = 256,      // m_loadTitle, terminator included
        LEVEL_NAME_SIZE = 256, // Level_ID's copy of a name with its backslash, terminator included
    };

    char m_loadTitle[TITLE_SIZE];
    ref_shader m_levelLogo;
    ref_geom m_loadQuadGeom;  // transformed vertices over the dynamic stream, drawn through the quad index buffer
    ref_geom m_loadStripGeom; // the same vertices without index buffer (the progress strip)
    ref_shader m_loadShader;
    int m_loadStage;
    u32 m_loadNesting;
    CEvent* m_eQuit;
    CEvent* m_eStart;
    CEvent* m_eStartLoad;
    CEvent* m_eDisconnect;
    CGameFont* m_loadFont;
    zk_vector<sLevelInfo> m_levels;
    u32 m_levelCurrent;

    // Creates the kernel events, scans the levels, registers the frame callbacks and shows the console.
    CApplication();
    virtual ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // Dispatches the deferred events, then the level's sound events (seq_frame).
    void OnFrame() override;
    // Quit, start and disconnect.
    void OnEvent(CEvent* event, u64 P1, u64 P2) override;

    // Opens (or nests) the loading phase.
    void LoadBegin();
    // Closes one nesting level; the outermost logs the phase and sets g_appLoaded.
    void LoadEnd();
    // Starts the next loading stage with its title (cut to 255 characters) and draws a frame.
    void LoadTitleInt(LPCSTR title);
    // Draws one loading-screen frame (frame begin and end included); nothing once loaded.
    void LoadDraw();
    // Draws the loading screen over the current frame: background, progress strip, stage title, level picture.
    void load_draw_internal();
    // Releases the loading screen's shaders after the last precaching frame.
    void destroy_loading_shaders();
    // Keeps nothing: the level picture is chosen by Level_Set only.
    void SetLoadLogo(ref_shader logo);
    // Does nothing.
    void LoadSwitch();

    // Appends every complete level folder under "$game_levels$"; none at all is a failed assertion.
    void Level_Scan();
    // Appends the folder when "level", "level.ltx", "level.geom" and "level.cform" are all in it.
    void Level_Append(LPCSTR folder);
    // Makes level i current: "$level$" and the level picture; nothing for an index past the list.
    void Level_Set(u32 index);
    // Index of the level whose folder is the name and a backslash (letter case ignored), or -1.
    int Level_ID(LPCSTR name);

private:
    // Makes the loading font (or re-initialises it) with the texture for the screen height.
    void InitializeFont();
    // Draws a white quad of the screen rectangle lt..rb with texture coordinates tlt..trb through the bound shader.
    void DrawQuad(const Fvector2& lt, const Fvector2& rb, const Fvector2& tlt, const Fvector2& trb);
    void FreeLevelStrings();
    void ReleaseLevels();
};

// The sound manager's update once per frame, with the camera as the listener.
class CSoundProcessor : public pureFrame
{
public:
    // Updates the sound manager (timed by the statistics' sound timer while statistics are gathered).
    void OnFrame() override;
};

// The colour of progress-strip segment i of n at the stage: white with a soft-edged alpha.
u32 ProgressSegmentColor(int i, int n, int stage, int stageCount);

// The application object; null before the run phase creates it.
extern CApplication* pApp;
// 0 from the first LoadBegin to the matching LoadEnd, 1 otherwise.
extern int g_appLoaded;
// Times the loading phases.
extern CTimer g_phaseTimer;
// The stages that fill the progress strip: 14, or 17 for game type 1 with "worldsim".
extern int g_loadStageCount;
