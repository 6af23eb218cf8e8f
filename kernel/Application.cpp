// The application object. Placeholder: the loading-screen operations with no effect.
#include "kernel/Application.h"

CApplication* pApp = nullptr;

void CApplication::LoadDraw() {}
void CApplication::load_draw_internal() {}
void CApplication::destroy_loading_shaders() {}
