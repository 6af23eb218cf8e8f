// Theora video surfaces: an Ogg/Theora colour stream (and an optional alpha
// stream) with a playback clock, written frame by frame into a locked texture.
//
// Only what the texture calls is declared so far. Until the decoder is built,
// Load opens nothing, so a Theora texture ends in the texture's fatal error.
#pragma once
#include "platform/core/zkTypes.h"

class CTheoraSurface
{
public:
    CTheoraSurface();
    ~CTheoraSurface();
    CTheoraSurface(const CTheoraSurface&) = delete;
    CTheoraSurface& operator=(const CTheoraSurface&) = delete;

    // Opens the video (and its "#alpha" sibling); FALSE when it cannot be played.
    BOOL Load(const char* name);
    // Starts the clock at time, looping or not.
    void Play(BOOL looped, u32 time);
    // Stops or restarts the clock.
    void Pause(BOOL pause);
    // Stops the clock and rewinds both streams.
    void Stop();
    // True while the clock runs.
    BOOL IsPlaying() const { return m_playing; }
    // Advances the clock to time and decodes; TRUE when a new frame is ready.
    BOOL Update(u32 time);
    // The video's width, or the smallest power of two not below it when real is false.
    u32 Width(bool real) const;
    // The video's height, or the smallest power of two not below it when real is false.
    u32 Height(bool real) const;
    // Writes the current frame into dest, rows of Width(true) pixels each followed by pad skipped ones.
    void DecompressFrame(u32* dest, u32 pad, int& index);

private:
    u32 m_startTime = 0;
    u32 m_playTime = 0;
    BOOL m_playing = FALSE;
    BOOL m_looped = FALSE;
};
