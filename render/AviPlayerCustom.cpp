// AVI video player.
//
// No decoder yet: Load refuses every file, so no frame is ever asked for.
#include "render/AviPlayerCustom.h"

#include "platform/core/zkDebug.h"

CAviPlayerCustom::CAviPlayerCustom() : m_currentFrame(u32(-3)), m_dwWidth(0), m_dwHeight(0) {}

CAviPlayerCustom::~CAviPlayerCustom() = default;

BOOL CAviPlayerCustom::Load(char*)
{
    return FALSE;
}

BOOL CAviPlayerCustom::GetFrame(unsigned char** dest)
{
    R_ASSERT(dest);
    *dest = nullptr;
    return FALSE;
}

u32 CAviPlayerCustom::CalcFrame()
{
    return m_currentFrame;
}
