// Bitmap fonts: text drawn from a texture atlas of glyphs.
//
// Callers queue strings during a frame (at a pixel position or in screen
// units), each taking the font's current colour, height and alignment. The
// owner then calls OnRender, which turns every queued character into a
// screen-space quad in the shared dynamic vertex stream, draws the quads in
// batches through the shared quad index buffer (no indices are written) and
// empties the queue. A font is described by an ".ini" file next to its
// texture in one of four forms; the "mb_symbol_coords" form makes a
// 65,536-glyph font that reads UTF-8 text (falling back to one character per
// byte when the text is not valid UTF-8) and breaks lines by East Asian
// punctuation rules.
#pragma once
#include "core/_vector2.h"
#include "core/_vector3.h"
#include "core/zk_containers.h"
#include "kernel/pure.h"
#include "render/Shader.h"

#include <cstdarg>

// Scales every glyph's drawn width (x) and height (y); (1, 1) by default.
extern _vector2<float> g_current_font_scale;

class CGameFont : public pureRender
{
public:
    enum EAligment {
        AlignLeft = 0,
        AlignRight,  // the position is the right end of the text
        AlignCenter, // the position is the middle of the text
    };
    enum {
        FontGradient = 1 << 0,       // the lower edge of each glyph at half brightness
        FontScreenRelative = 1 << 1, // "size" is a share of the screen height
        FontMetricsReady = 1 << 2,   // texture size taken (at the first render)
        FontMultibyte = 1 << 3,      // 65,536 glyphs, UTF-8 text
    };
    // Longest queued text, in bytes, without its terminating zero.
    static constexpr u32 MaxTextLength = 511;
    // Longest text the multibyte helpers look at: their positions are 16-bit.
    static constexpr u32 MaxDecodedLength = 0xffff;

    // One queued string.
    struct FontString
    {
        char text[MaxTextLength + 1];
        float x, y; // pixels
        float height;
        u32 color;
        EAligment align;
    };

    _vector2<int> m_textureSize;
    EAligment m_alignment;
    u32 m_color;
    float m_currentHeight;
    float m_posX, m_posY;
    _vector2<float> m_interval;
    Fvector3* m_glyphs; // m_numChars records: x, y and width in texels
    float m_fontHeight;
    float m_xStep;
    float m_heightTC;
    zk_vector<FontString> m_strings;
    ref_shader m_shader;
    ref_geom m_geom;
    u32 m_numChars;
    u32 m_flags;

    // Font of a system configuration section ("shader", "texture", optional "size" and "interval").
    CGameFont(LPCSTR section, u32 flags = 0);
    // Font of that shader and texture.
    CGameFont(LPCSTR shader, LPCSTR texture, u32 flags = 0);
    // Frees the glyphs, releases the shader and geometry, empties the queue.
    virtual ~CGameFont();
    CGameFont(const CGameFont&) = delete;
    CGameFont& operator=(const CGameFont&) = delete;

    // Reads the texture's description and makes the shader and the geometry.
    void Initialize(LPCSTR shader, LPCSTR texture);

    // Colour (ARGB) of the next strings.
    void SetColor(u32 color) { m_color = color; }
    // Alignment of the next strings.
    void SetAligment(EAligment align) { m_alignment = align; }
    // Advance factors: x for characters, y for lines.
    void SetInterval(float x, float y) { m_interval.set(x, y); }
    // Advance factors from a pair.
    void SetInterval(const _vector2<float>& v) { m_interval = v; }
    // Height of the next strings in pixels.
    void SetHeight(float height) { m_currentHeight = height; }
    // Height of the next strings as a share of the device's height.
    void SetHeightI(float height);
    // Height of the next strings in pixels.
    float GetHeight() const { return m_currentHeight; }
    // Line advance: the y factor of the interval times the height.
    float CurrentHeight_() const { return m_interval.y * m_currentHeight; }
    // Non-zero for a 65,536-glyph font.
    u32 IsMultibyte() const { return m_flags & FontMultibyte; }
    // The glyph record (x, y, width in texels) of a code unit; an empty one beyond the table.
    const Fvector3& GetCharTC(u16 c) const;

    // Current output position in pixels.
    void OutSet(float x, float y)
    {
        m_posX = x;
        m_posY = y;
    }
    // Current output position from screen units (-1 .. 1).
    void OutSetI(float x, float y);
    // Queues formatted text at (x, y) pixels.
    void Out(float x, float y, LPCSTR format, ...);
    // Queues formatted text at (x, y) screen units.
    void OutI(float x, float y, LPCSTR format, ...);
    // Queues at the current position, then moves it one line down.
    void OutNext(LPCSTR format, ...);
    // Queues at the current position, then moves it one line up.
    void OutPrev(LPCSTR format, ...);
    // Moves the current position n lines down.
    void OutSkip(float n = 1.f);
    // The general queueing form (see the flags' names).
    void MasterOut(BOOL check_active, BOOL use_coords, BOOL scale_coords, BOOL use_skip, float x, float y, float skip,
                   LPCSTR format, va_list args);

    // Advance of one glyph.
    float SizeOf_(char c) const;
    // Width of a text.
    float SizeOf_(LPCSTR s) const;
    // Width of decoded code units (count first, as DecodeUtf8 writes them).
    float SizeOf_(const u16* s) const;
    // Characters of a text: decoded characters for multibyte fonts, else bytes.
    u32 smart_strlen(LPCSTR s) const;
    // Byte position at which s stops fitting into width.
    u16 GetCutLengthPos(float width, LPCSTR s) const;
    // Line-break byte positions of s for lines of width; at most capacity recorded; their count.
    u16 SplitByWidth(u16* positions, u16 capacity, float width, LPCSTR s) const;

    // Empties the queue without drawing.
    void Clear() { m_strings.clear(); }
    // Draws and empties the queue.
    void OnRender() override;

    // Decodes UTF-8 (single bytes when malformed); codes: count, units, 0; offsets: character ends.
    static u16 DecodeUtf8(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR s);
    // Decodes one character per byte, with the same layout.
    static u16 DecodeSingleByte(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR s);
    // Space, ellipsis and the wide punctuation after which multibyte text advances by m_xStep.
    static bool IsWideBreakChar(u16 c);
    // Characters that never start a line.
    static bool IsLineEndChar(u16 c);

private:
    void Construct(u32 flags);
    void FreeGlyphs();
    void ReadDescription(LPCSTR ini_name);
    // Formats and queues; false when the text was dropped (too long or a format error).
    bool Queue(float x, float y, LPCSTR format, va_list args);
    float Advance(u16 c) const;
};
