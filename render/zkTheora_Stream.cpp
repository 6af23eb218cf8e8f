// Theora video streams and surfaces.
//
// No decoder yet: Load refuses every file, the video has no size and no frame
// is ever ready.
#include "render/zkTheora_Stream.h"

CTheoraSurface::CTheoraSurface() = default;

CTheoraSurface::~CTheoraSurface() = default;

BOOL CTheoraSurface::Load(const char*)
{
    return FALSE;
}

void CTheoraSurface::Play(BOOL looped, u32 time)
{
    m_playing = TRUE;
    m_looped = looped;
    m_startTime = time;
}

void CTheoraSurface::Pause(BOOL pause)
{
    m_playing = !pause;
}

void CTheoraSurface::Stop()
{
    m_playing = FALSE;
    m_playTime = 0;
}

BOOL CTheoraSurface::Update(u32)
{
    return FALSE;
}

u32 CTheoraSurface::Width(bool) const
{
    return 0;
}

u32 CTheoraSurface::Height(bool) const
{
    return 0;
}

void CTheoraSurface::DecompressFrame(u32*, u32, int& index)
{
    index = 0;
}
