// The game module's level ("G_LEVEL "). It starts without reading a level
// folder, because the level framework that loads one is not in this build:
// net_Begin makes the requested level current when the list knows it and
// reports its loading stages, so that a start runs end to end. A started
// level takes the input at its first frame, and the console key (the grave
// accent) opens the console over it. Taking the input reads the keyboard
// first; at the first frame that read comes after the frame's own input, so
// keys pressed while loading end the start no sooner than a frame later.
// While it runs, the level shows the sample scene (SampleScene.h): it loads
// the scene's models at the start, updates the scene every frame and has
// the renderer draw it from its render callback; the models go back to the
// renderer when the level stops.
#pragma once
#include "kernel/pure.h"
#include "modules/game/SampleScene.h"
#include "world/IGame_Level.h"

class CLevel : public IGame_Level
{
public:
    ~CLevel() override;
    // The level named by the first item of the server options, made current when listed.
    BOOL net_Begin(LPCSTR serverOptions, LPCSTR clientOptions) override;
    // Reports the frames the level ran, then stops it as the base does.
    void net_Stop() override;
    // The name of the level started last.
    shared_str LevelName() override;
    // The console key shows the console; the console's own Escape and console key close it again.
    void IR_OnKeyboardPress(int key) override;
    // The scene's camera and bones.
    void OnFrame() override;
    // The renderer calculates and draws the frame (not on a dedicated server).
    void OnRender() override;

    // The scene the level shows.
    const CSampleScene& Scene() const { return m_scene; }

private:
    // Counts the frames between the start and the stop, for the log; the first takes the input.
    struct CFrameCounter : public pureFrame
    {
        CLevel* level = nullptr;
        u32 frames = 0;
        void OnFrame() override
        {
            if (frames++ == 0 && level) level->CaptureInput();
        }
    };
    CFrameCounter m_counter;
    bool m_counting = false;
    bool m_showing = false; // registered for frame and render
    shared_str m_name;
    CSampleScene m_scene;

    void StopCounting();
    // Out of the frame and render registries and the models deleted; nothing when not showing.
    void StopShowing();
    // Takes the input for the running level (not on a dedicated server, which has no player).
    void CaptureInput();
    // Gives the input back; nothing when the level does not hold it.
    void ReleaseInput();
};

// A new level for the factory.
DLL_Pure* MakeLevel();
