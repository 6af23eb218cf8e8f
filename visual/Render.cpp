#include "visual/Render.h"

// Set by the renderer module while it loads and cleared when it unloads.
IRender_interface* Render = nullptr;

IRender_Light::~IRender_Light()
{
    Render->light_destroy(this);
}

IRender_Glow::~IRender_Glow()
{
    Render->glow_destroy(this);
}
