// Bitmap fonts: text is queued per frame, laid out and drawn in batches.
// Only what the console's owner needs is here yet: it deletes the font it made.
#pragma once

class CGameFont
{
public:
    virtual ~CGameFont();
};
