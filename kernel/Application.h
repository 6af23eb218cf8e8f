// The application object: kernel events and the loading screen.
//
// Placeholder until the application object is built: only the loading-screen
// operations the render device calls; they draw nothing yet.
#pragma once

class CApplication
{
public:
    // Draws one loading-screen frame (frame begin and end included).
    void LoadDraw();
    // Draws the loading screen over the current frame.
    void load_draw_internal();
    // Releases the loading screen's shaders after the last precaching frame.
    void destroy_loading_shaders();
};

// The application object; null until start-up makes it.
extern CApplication* pApp;
