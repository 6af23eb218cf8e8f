#include "render/GameFont.h"

CGameFont::~CGameFont() = default;
