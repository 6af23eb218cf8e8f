// Plays an AVI file as the picture of a video texture: picks the frame of the
// device clock and decodes it into a 32-bit frame buffer.
//
// Only what the texture calls is declared so far. Until the decoder is built,
// Load opens nothing, so an AVI texture ends in the texture's fatal error.
#pragma once
#include "platform/core/zkTypes.h"

class CAviPlayerCustom
{
public:
    u32 m_currentFrame; // the frame now in the frame buffer; -3 before the first
    u32 m_dwWidth;      // frame size in pixels
    u32 m_dwHeight;

    CAviPlayerCustom();
    ~CAviPlayerCustom();
    CAviPlayerCustom(const CAviPlayerCustom&) = delete;
    CAviPlayerCustom& operator=(const CAviPlayerCustom&) = delete;

    // Reads the file; FALSE on any file or codec failure.
    BOOL Load(char* file);
    // Sets *dest to the frame buffer; TRUE when a new frame was decoded into it.
    BOOL GetFrame(unsigned char** dest);
    // The frame of the current time.
    u32 CalcFrame();
};
