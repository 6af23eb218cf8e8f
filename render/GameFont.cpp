/*
 * Queues formatted strings and draws them in batches as textured screen-space quads, and measures,
 * cuts and splits text with the same glyph table. Initialisation loads the glyph rectangles from
 * an .ini beside the texture and makes the shader and geometry. The output calls then format text
 * into the queue with the height, colour and alignment of that moment. OnRender turns the queue
 * into vertices in the dynamic stream and empties it. Multibyte fonts pass through a UTF-8 decoder
 * whose two scratch arrays are shared by drawing and measuring, so each decode overwrites the
 * previous result.
 */
#include "render/GameFont.h"

#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include "render/FVF.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "render/SH_Texture.h"
#include "visual/Render.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Applied only while quads are written; the measuring methods return widths without it.
_vector2<float> g_current_font_scale = {1.f, 1.f};

namespace {

// A glyph corner: transformed position, diffuse colour, one texture coordinate set.
typedef FVF::TL FontVertex;

// The quad index buffer holds 4096 quads, so a batch stays below that many characters.
constexpr u32 MaxBatchChars = 4096;
// Longest texture name with the prefix, without its terminating zero.
constexpr size_t MaxTextureName = 519;

// Code units beyond a font's glyph table (UTF-8 text measured by a 256-glyph font) have no glyph.
const Fvector3 NoGlyph = {0.f, 0.f, 0.f};

// The render target's size; without a renderer (tools, tests) the device's back buffer.
void TargetSize(float& width, float& height)
{
    IRender_Target* target = Render ? Render->target_get() : nullptr;
    if (target) {
        width = float(target->target_width());
        height = float(target->target_height());
    } else {
        width = float(Device.m_width);
        height = float(Device.m_height);
    }
}

// Completes the counted layout that SizeOf_(const u16*) and the cutting methods read: the count at
// 0, units from 1, then a closing 0. "Ab" gives 2, 0x41, 0x62, 0. The array must already hold
// count + 2 entries.
u16 FinishDecode(zk_vector<u16>& codes, u32 count)
{
    codes[0] = u16(count);
    codes[count + 1] = 0;
    return u16(count);
}

// Scratch for the decoding paths: they run on the primary thread only and keep
// their capacity, so per-frame text allocates nothing once the longest text was seen.
zk_vector<u16>& ScratchCodes()
{
    // One array serves all fonts, so a caller must finish with its codes before anything decodes
    // again.
    static zk_vector<u16> codes;
    return codes;
}
zk_vector<u16>& ScratchOffsets()
{
    static zk_vector<u16> offsets;
    return offsets;
}

// What one string's quads are made from, copied out of the font so that the
// stores into the vertex block cannot alias it and the loop keeps it in registers.
struct GlyphRun
{
    // Per glyph: x and y are its corner in the texture in texels, z is its width in texels.
    const Fvector3* glyphs;
    float x, y0, y1;
    u32 top, bottom;
    float scaleX, advanceX;
    float invW, invH, heightTC;
    // Extra advance after wide break characters; read only for multibyte fonts.
    float xStep;
};

// Writes the quads of count code units (bytes, or decoded units for multibyte
// fonts; every unit indexes the table: 256 glyphs for bytes, 65,536 for units).
template <bool Multibyte, class Unit>
FontVertex* WriteGlyphs(const GlyphRun r, const Unit* units, u32 count, FontVertex* v)
{
    float X = r.x;
    for (u32 i = 0; i < count; ++i) {
        const u16 c = units[i];
        const Fvector3& g = r.glyphs[c];
        const float sw = g.z * r.scaleX;
        // A glyph without width writes no quad, so the caller must take the vertex count from the
        // returned pointer and not from the character count. The pen is still moved below.
        if (std::fabs(g.z) >= 1e-7f) {
            // Samples from texel centres. A glyph at x 10 and 8 wide in a 256-wide texture spans
            // 10.5/256 to 18.5/256.
            const float u0 = (g.x + 0.5f) * r.invW;
            const float v0 = (g.y + 0.5f) * r.invH;
            const float u1 = u0 + g.z * r.invW;
            const float v1 = v0 + r.heightTC;
            // Corners go bottom left, top left, bottom right, top right. The shared quad index
            // buffer relies on this order, so the four writes can't be rearranged.
            v[0].set(X, r.y1, 0.0001f, 0.9999f, r.bottom, u0, v1);
            v[1].set(X, r.y0, 0.0001f, 0.9999f, r.top, u0, v0);
            v[2].set(X + sw, r.y1, 0.0001f, 0.9999f, r.bottom, u1, v1);
            v[3].set(X + sw, r.y0, 0.0001f, 0.9999f, r.top, u1, v0);
            v += 4;
        }
        X += r.advanceX * sw;
        if (Multibyte) {
            // Mirrors Advance(), so that measured and drawn widths agree when interval and scale
            // are 1: a glyph 14 wide moves the pen by 12, and by 20 if it is a wide break
            // character and the step is 8.
            X -= 2.f;
            if (CGameFont::IsWideBreakChar(c)) X += r.xStep;
        }
    }
    return v;
}

} // namespace

// ---- construction and description ----

CGameFont::CGameFont(LPCSTR section, u32 flags)
{
    // Runs before the try block because the handler frees m_glyphs, which must hold null until a
    // table is allocated.
    Construct(flags);
    try {
        Initialize(pSettings->r_string(section, "shader"), pSettings->r_string(section, "texture"));
        if (pSettings->line_exist(section, "size")) {
            const float size = pSettings->r_float(section, "size");
            // Replaces the height that Initialize took from the description. A screen-relative
            // size is a fraction of the back buffer height: 0.02 at 1080 lines gives 21.6 pixels.
            m_currentHeight = (m_flags & FontScreenRelative) ? size * float(Device.m_height) : size;
        }
        // Must follow Initialize, which resets the interval to 1, 1.
        if (pSettings->line_exist(section, "interval")) SetInterval(pSettings->r_fvector2(section, "interval"));
    } catch (...) {
        // Only the debug layer's test mode throws (a failed assertion); the destructor will not run.
        FreeGlyphs();
        throw;
    }
}

CGameFont::CGameFont(LPCSTR shader, LPCSTR texture, u32 flags)
{
    Construct(flags);
    try {
        Initialize(shader, texture);
    } catch (...) {
        FreeGlyphs();
        throw;
    }
}

// Shared by the destructor and the constructors' handlers; clearing the pointer keeps the freed
// table from being reached again.
void CGameFont::FreeGlyphs()
{
    Memory.mem_free(m_glyphs);
    m_glyphs = nullptr;
}

CGameFont::~CGameFont()
{
    FreeGlyphs();
    m_shader = nullptr;
    m_geom = nullptr;
    m_strings.clear();
}

// Sets the starting state without releasing anything, so running it on a font that already has a
// glyph table would leak that table.
void CGameFont::Construct(u32 flags)
{
    m_textureSize.set(1, 1);
    m_alignment = AlignLeft;
    m_color = 0xffffffff;
    m_currentHeight = 0.f;
    m_posX = m_posY = 0.f;
    m_interval.set(1.f, 1.f);
    m_glyphs = nullptr;
    m_fontHeight = 0.f;
    m_xStep = 0.f;
    m_heightTC = 0.f;
    m_numChars = 256;
    m_flags = flags;
}

void CGameFont::Initialize(LPCSTR shader, LPCSTR texture)
{
    // The texture named with the language's prefix is the one drawn, so its
    // description (not the one of the bare name) gives the glyph metrics.
    std::string name = texture ? texture : "";
    // Although the key calls it a prefix, it is appended: "ui_font_a" with "_x" becomes
    // "ui_font_a_x". Names containing one of the three strings tested below keep their bare form.
    LPCSTR prefix = nullptr;
    if (pSettings && pSettings->line_exist("string_table", "font_prefix"))
        prefix = pSettings->r_string("string_table", "font_prefix");
    if (prefix && !strstr(name.c_str(), "ui_font_hud_01") && !strstr(name.c_str(), "ui_font_hud_02") &&
        !strstr(name.c_str(), "ui_font_console_02"))
        name += prefix;
    if (name.size() > MaxTextureName) {
        Msg("! font texture name is longer than %u characters, cut: %s", unsigned(MaxTextureName), name.c_str());
        name.resize(MaxTextureName);
    }

    // Makes the next OnRender take the size from the new texture instead of keeping the old one.
    m_flags &= ~u32(FontMetricsReady);
    m_textureSize.set(1, 1);
    m_alignment = AlignLeft;
    m_interval.set(1.f, 1.f);
    m_strings.reserve(128);

    // Only the description lookup drops the extension; the shader is created with the full name.
    std::string base = name;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    string_path fn = "";
    if (!FS.exist(fn, "$game_textures$", base.c_str(), ".ini")) {
        static bool ignore_always = false;
        if (!ignore_always)
            Debug.fail("FS.exist(fn,\"$game_textures$\",buf,\".ini\")", nullptr, fn, __FILE__, __LINE__,
                       __PRETTY_FUNCTION__, ignore_always);
    }
    ReadDescription(fn);
    // Overrides any height set earlier, so a caller's own height has to be set after
    // initialisation.
    m_currentHeight = m_fontHeight;

    // Without a resource manager the font can still measure text, but m_geom stays as it was; when
    // it is null, OnRender discards the queue.
    if (Device.m_resources) {
        m_shader = Device.m_resources->Create(shader, name.c_str());
        m_geom = Device.m_resources->CreateGeom(FVF::F_TL, RCache.vertex_stream.Buffer(), RCache.QuadIB);
    }
}

// Fills the glyph table from the first section found, in the order mb_symbol_coords,
// symbol_coords, char widths, font_size. Whatever the layout, each entry ends up as corner x,
// corner y and width, which is what the drawing and measuring code expects.
void CGameFont::ReadDescription(LPCSTR ini_name)
{
    CInifile ini(ini_name);
    const bool multibyte = ini.section_exist("mb_symbol_coords");
    const u32 count = multibyte ? 65536u : 256u;
    // Grown in place when a font is initialised again with more glyphs.
    m_glyphs = static_cast<Fvector3*>(Memory.mem_realloc(m_glyphs, count * sizeof(Fvector3)));
    m_numChars = count;
    // The multibyte branch skips codes that have no key, and the failure paths return early; zero
    // width makes such glyphs invisible instead of leaving them uninitialised.
    for (u32 i = 0; i < count; ++i)
        m_glyphs[i].set(0.f, 0.f, 0.f);
    m_fontHeight = 0.f;
    char key[16];

    if (multibyte) {
        m_flags |= FontMultibyte;
        m_fontHeight = ini.r_float("mb_symbol_coords", "height");
        // Half the height, rounded up: a height of 25 gives a step of 13.
        m_xStep = std::ceil(m_fontHeight * 0.5f);
        for (u32 i = 0; i < count; ++i) {
            snprintf(key, sizeof(key), "%05u", i);
            if (!ini.line_exist("mb_symbol_coords", key)) continue;
            const Fvector3 v = ini.r_fvector3("mb_symbol_coords", key);
            // The right column is inclusive here, hence the added 1: columns 10 to 21 give width
            // 12. The single-byte layout below subtracts only, giving 11 for the same numbers.
            m_glyphs[i].set(v.x, v.y, v.z + 1.f - v.x);
        }
        return;
    }
    m_flags &= ~u32(FontMultibyte);
    m_xStep = 0.f;
    if (ini.section_exist("symbol_coords")) {
        m_fontHeight = ini.r_float("symbol_coords", "height");
        for (u32 i = 0; i < count; ++i) {
            snprintf(key, sizeof(key), "%03u", i);
            // Unlike the multibyte branch, this asks for all 256 keys without checking that they
            // exist. Keys are padded to three digits, so code 65 is "065".
            const Fvector3 v = ini.r_fvector3("symbol_coords", key);
            m_glyphs[i].set(v.x, v.y, v.z - v.x);
        }
    } else if (ini.section_exist("char widths")) {
        m_fontHeight = ini.r_float("char widths", "height");
        for (u32 i = 0; i < count; ++i) {
            snprintf(key, sizeof(key), "%u", i);
            const float width = ini.r_float("char widths", key);
            // Glyphs lie on a grid of 16 columns with square cells as large as the height. With
            // height 16, code 65 is in column 1, row 4, at 16, 64.
            m_glyphs[i].set(m_fontHeight * float(i % 16), m_fontHeight * float(i / 16), width);
        }
    } else {
        if (!ini.section_exist("font_size")) {
            static bool ignore_always = false;
            if (!ignore_always)
                Debug.fail("ini->section_exist(\"font_size\")", nullptr, ini_name, __FILE__, __LINE__,
                           __PRETTY_FUNCTION__, ignore_always);
            return; // ignored: a font with no glyphs
        }
        m_fontHeight = ini.r_float("font_size", "height");
        const float width = ini.r_float("font_size", "width");
        const s32 cpl = ini.r_s32("font_size", "cpl");
        // Tested before the loop because cpl is the divisor there: 0 would divide by zero, and a
        // negative value would turn into a huge unsigned one.
        if (cpl < 1) {
            Msg("! font description %s: \"cpl\" is %d, at least 1 character per line is needed; no glyphs", ini_name,
                int(cpl));
            return;
        }
        for (u32 i = 0; i < count; ++i)
            m_glyphs[i].set(width * float(i % u32(cpl)), m_fontHeight * float(i / u32(cpl)), width);
    }
}

// ---- queueing ----

void CGameFont::SetHeightI(float height)
{
    // The height is given as a fraction of the back buffer, while OutSetI takes its size from the
    // render target.
    m_currentHeight = height * float(Device.m_height);
}

void CGameFont::OutSetI(float x, float y)
{
    float width, height;
    TargetSize(width, height);
    // Maps -1..1 to the target and rounds down to a whole pixel: x 0 on a target 1920 wide is 960.
    OutSet(std::floor((x + 1.f) * 0.5f * width), std::floor((y + 1.f) * 0.5f * height));
}

// Formats one string and stores it with the current height, colour and alignment, so later changes
// to these affect only later strings. The interval and the gradient flag are not stored and are
// read when drawing. Returns false only when the text is dropped.
bool CGameFont::Queue(float x, float y, LPCSTR format, va_list args)
{
    FontString s;
    const int n = vsnprintf(s.text, sizeof(s.text), format ? format : "", args);
    // An over-long text is dropped whole, never cut.
    if (n < 0 || u32(n) > MaxTextLength) return false;
    // Empty text isn't stored but counts as accepted, so OutNext("") still moves down a line.
    if (n == 0) return true;
    s.x = x;
    s.y = y;
    s.height = m_currentHeight;
    s.color = m_color;
    s.align = m_alignment;
    m_strings.push_back(s);
    return true;
}

// Common path of the four Out calls, which differ only in the switches they pass: whether an
// inactive device suppresses output, where the position comes from, and whether the pen moves
// afterwards.
void CGameFont::MasterOut(BOOL check_active, BOOL use_coords, BOOL scale_coords, BOOL use_skip, float x, float y,
                          float skip, LPCSTR format, va_list args)
{
    if (check_active && !Device.m_isActive) return;
    float px = m_posX, py = m_posY;
    if (use_coords) {
        if (scale_coords) {
            float width, height;
            TargetSize(width, height);
            px = std::floor((x + 1.f) * 0.5f * width);
            py = std::floor((y + 1.f) * 0.5f * height);
        } else {
            px = x;
            py = y;
        }
    }
    // The pen moves after queueing, so the string lands on the old line. With interval 1 and
    // height 20, skip 1 adds 20 and skip -1 subtracts 20; a dropped text leaves the pen in place.
    if (Queue(px, py, format, args) && use_skip) m_posY += m_interval.y * skip * m_currentHeight;
}

void CGameFont::Out(float x, float y, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    MasterOut(TRUE, TRUE, FALSE, FALSE, x, y, 0.f, format, args);
    va_end(args);
}

// Takes coordinates in -1..1 and, unlike the other three Out calls, also queues while the device
// is inactive.
void CGameFont::OutI(float x, float y, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    MasterOut(FALSE, TRUE, TRUE, FALSE, x, y, 0.f, format, args);
    va_end(args);
}

void CGameFont::OutNext(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    MasterOut(TRUE, FALSE, FALSE, TRUE, 0.f, 0.f, 1.f, format, args);
    va_end(args);
}

void CGameFont::OutPrev(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    MasterOut(TRUE, FALSE, FALSE, TRUE, 0.f, 0.f, -1.f, format, args);
    va_end(args);
}

// Moves the pen even while the device is inactive, when OutNext would not.
void CGameFont::OutSkip(float n)
{
    m_posY += m_interval.y * m_currentHeight * n;
}

// ---- measuring ----

const Fvector3& CGameFont::GetCharTC(u16 c) const
{
    return c < m_numChars ? m_glyphs[c] : NoGlyph;
}

// Pen movement of one decoded unit before the interval is applied. A unit without a glyph gives
// -2, or -2 plus the step for a wide break character, just as in WriteGlyphs.
float CGameFont::Advance(u16 c) const
{
    float a = GetCharTC(c).z - 2.f;
    if (IsWideBreakChar(c)) a += m_xStep;
    return a;
}

float CGameFont::SizeOf_(char c) const
{
    // The cast to u8 matters: a negative char would otherwise widen to a code near 0xFFFF and miss
    // the 256-glyph table.
    return GetCharTC(u8(c)).z * m_interval.x;
}

float CGameFont::SizeOf_(LPCSTR s) const
{
    if (!s || !*s) return 0.f;
    if (IsMultibyte()) {
        zk_vector<u16>& codes = ScratchCodes();
        DecodeUtf8(codes, ScratchOffsets(), s);
        return SizeOf_(codes.data());
    }
    float width = 0.f;
    for (const u8* p = reinterpret_cast<const u8*>(s); *p; ++p)
        width += GetCharTC(*p).z;
    return width * m_interval.x;
}

float CGameFont::SizeOf_(const u16* s) const
{
    if (!s || !s[0]) return 0.f;
    float width = 0.f;
    // The length comes from s[0], so the closing 0 is not consulted and the units start at index
    // 1.
    for (u32 i = 1; i <= s[0]; ++i)
        width += Advance(s[i]);
    return width * m_interval.x;
}

u32 CGameFont::smart_strlen(LPCSTR s) const
{
    if (!s) return 0;
    // Counts characters, not bytes, and overwrites both scratch arrays.
    if (IsMultibyte()) return DecodeUtf8(ScratchCodes(), ScratchOffsets(), s);
    return u32(strlen(s));
}

// Returns the byte offset at which the text must be cut to fit the width, so a multibyte character
// is never split. With advances of 10 and width 25, the third character reaches 30 and the cut
// falls at its first byte. Text that fits returns its whole decoded length. The interval is not
// applied.
u16 CGameFont::GetCutLengthPos(float width, LPCSTR s) const
{
    zk_vector<u16>& codes = ScratchCodes();
    zk_vector<u16>& offsets = ScratchOffsets();
    const u16 count = DecodeUtf8(codes, offsets, s);
    float sum = 0.f;
    for (u32 i = 1; i <= count; ++i) {
        sum += Advance(codes[i]);
        if (sum > width) return offsets[i - 1];
    }
    return offsets[count];
}

// Fills positions with the byte offsets at which new lines start and returns how many there are.
// With advances of 10 and width 25, "abcdef" breaks at 2 and 4. Once capacity is reached, the rest
// of the text stays unsplit.
u16 CGameFont::SplitByWidth(u16* positions, u16 capacity, float width, LPCSTR s) const
{
    zk_vector<u16>& codes = ScratchCodes();
    zk_vector<u16>& offsets = ScratchOffsets();
    const u16 count = DecodeUtf8(codes, offsets, s);
    u16 n = 0;
    float sum = 0.f;
    for (u32 j = 1; j <= count && n < capacity; ++j) {
        const u16 c = codes[j];
        const float a = Advance(c);
        if (sum + a <= width) {
            sum += a;
            continue;
        }
        const u16 prev = j > 1 ? codes[j - 1] : 0;
        // These characters stay on the line although they overflow it: closing punctuation, the
        // last character, the first one (a break there would leave an empty line), and one
        // following '(', 0xFF08 or 0x4E00.
        const bool keep = IsLineEndChar(c) || j == count || j == 1 || prev == '(' || prev == 0xFF08 || prev == 0x4E00;
        if (keep) {
            sum += a;
            continue;
        }
        positions[n++] = offsets[j - 1];
        // The overflowing character opens the new line, so its advance is already counted.
        sum = a;
    }
    return n;
}

// ---- decoding ----

u16 CGameFont::DecodeUtf8(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR s)
{
    const size_t length = s ? strnlen(s, MaxDecodedLength) : 0;
    // At most one character per byte: the count, the units and the closing 0; one offset per character and the end.
    codes.resize(length + 2);
    offsets.resize(length + 1);
    const u8* p = reinterpret_cast<const u8*>(s);
    u32 count = 0;
    size_t i = 0;
    while (i < length) {
        const u8 b = p[i];
        u32 code, size;
        if (b < 0x80) {
            code = b;
            size = 1;
        } else if ((b & 0xE0) == 0xC0) {
            size = 2;
            code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            size = 3;
            code = b & 0x0F;
        } else {
            // Four-byte sequences and stray continuation bytes end up here. The whole text is then
            // decoded again from its start, replacing the units written so far.
            return DecodeSingleByte(codes, offsets, s);
        }
        for (u32 k = 1; k < size; ++k) {
            // A cut at the length limit reads as a zero byte: the text is then taken byte by byte.
            const u8 next = i + k < length ? p[i + k] : 0;
            if ((next & 0xC0) != 0x80) return DecodeSingleByte(codes, offsets, s);
            // Each continuation byte adds six bits: E2 80 A6 goes 0x02, 0x80, 0x2026.
            code = (code << 6) | (next & 0x3F);
        }
        // Offsets count from 0 and codes from 1, so character n has its unit at codes[n] and its
        // first byte at offsets[n - 1].
        offsets[count] = u16(i);
        codes[++count] = u16(code);
        i += size;
    }
    offsets[count] = u16(length);
    return FinishDecode(codes, count);
}

// Fallback for text that isn't valid UTF-8: the bytes 63 61 66 E9 end in an incomplete sequence
// and become four units, the last 0xE9.
u16 CGameFont::DecodeSingleByte(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR s)
{
    const size_t length = s ? strnlen(s, MaxDecodedLength) : 0;
    codes.resize(length + 2);
    offsets.resize(length + 1);
    const u8* p = reinterpret_cast<const u8*>(s);
    // Each byte is one character: character k + 1 starts at byte k, and the text ends at its length.
    for (size_t k = 0; k < length; ++k) {
        codes[k + 1] = p[k];
        offsets[k] = u16(k);
    }
    offsets[length] = u16(length);
    return FinishDecode(codes, u32(length));
}

// Characters followed by the extra step. Drawing and measuring both ask here, which keeps their
// widths in agreement.
bool CGameFont::IsWideBreakChar(u16 c)
{
    switch (c) {
    case 0x0020:
    case 0x2026:
    case 0x3001:
    case 0x3002:
    case 0xFF01:
    case 0xFF0C:
    case 0xFF0E:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
        return true;
    default:
        return false;
    }
}

// Adds narrow closing punctuation and 0xFF09 to the wide break characters; these may hang over the
// line end in SplitByWidth but get no extra step.
bool CGameFont::IsLineEndChar(u16 c)
{
    switch (c) {
    case '!':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case 0xFF09:
        return true;
    default:
        return IsWideBreakChar(c);
    }
}

// ---- drawing ----

void CGameFont::OnRender()
{
    // A shader whose element 0 has no pass binds nothing (the cache would read a pass that is not there).
    if (m_shader && m_shader->E[0] && m_shader->E[0]->passes.size()) RCache.set_Element(m_shader->E[0], 0);
    // Read after the shader is bound, since the glyph coordinates depend on the size of the
    // texture at stage 0.
    CTexture* texture = RCache.get_ActiveTexture(0);
    // Without a texture there is nothing to take coordinates from (and no size to divide by);
    // without a geometry (made with no resource manager) nothing to draw with.
    if (!texture || !texture->get_Width() || !texture->get_Height() || !m_geom) {
        // Emptied even though nothing is drawn; otherwise the queue would grow with every frame.
        m_strings.clear();
        return;
    }
    // The size is taken once, at the first draw with a usable texture, and kept until Initialize
    // clears the flag.
    if (!(m_flags & FontMetricsReady)) {
        m_textureSize.set(int(texture->get_Width()), int(texture->get_Height()));
        m_heightTC = m_fontHeight / float(m_textureSize.y);
        m_flags |= FontMetricsReady;
    }

    const bool multibyte = IsMultibyte() != 0;
    const float inv_w = 1.f / float(m_textureSize.x);
    const float inv_h = 1.f / float(m_textureSize.y);
    const float scale_x = g_current_font_scale.x, scale_y = g_current_font_scale.y;
    zk_vector<u16>& codes = ScratchCodes();
    zk_vector<u16>& offsets = ScratchOffsets();

    for (size_t first = 0; first < m_strings.size();) {
        size_t last = first;
        u32 chars = 0;
        while (last < m_strings.size()) {
            const u32 len = smart_strlen(m_strings[last].text);
            // The first string is taken whatever its length, so each pass advances. Strings of
            // 3000 and 1500 characters would reach 4500, so the second starts a new batch.
            if (last != first && chars + len >= MaxBatchChars) break;
            chars += len;
            ++last;
        }

        u32 base = 0;
        // Reserves four vertices per character, an upper bound because glyphs without width write
        // none.
        FontVertex* v =
            chars ? static_cast<FontVertex*>(RCache.vertex_stream.Lock(chars * 4, sizeof(FontVertex), base)) : nullptr;
        // Reached when the batch has no characters or the stream refuses the lock; these strings
        // are skipped, not retried.
        if (!v) {
            first = last;
            continue;
        }
        FontVertex* const start = v;
        for (size_t k = first; k < last; ++k) {
            const FontString& s = m_strings[k];
            const u8* bytes = reinterpret_cast<const u8*>(s.text);
            u32 count;
            if (multibyte) {
                // Decoded again because the counting loop left only the batch's last string in the
                // scratch arrays.
                count = DecodeUtf8(codes, offsets, s.text);
            } else {
                count = u32(strlen(s.text));
            }
            if (!count) continue;

            float X = std::floor(s.x);
            const float Y0 = std::floor(s.y);
            const float Y1 = Y0 + s.height * scale_y;
            if (s.align != AlignLeft) {
                // The u16 overload measures the units already decoded. The string overload would
                // decode again into the same scratch array that WriteGlyphs reads next.
                const float w = multibyte ? SizeOf_(codes.data()) : SizeOf_(s.text);
                if (s.align == AlignRight)
                    X -= std::floor(w);
                else if (s.align == AlignCenter)
                    X -= std::floor(w * 0.5f) * scale_x;
            }
            const u32 top = s.color;
            // Halves red, green and blue and keeps alpha; the mask removes bits shifted in from
            // the neighbouring channel. 0xFFC08040 becomes 0xFF604020.
            const u32 bottom = (m_flags & FontGradient) ? (((top >> 1) & 0x7f7f7f) | (top & 0xff000000)) : top;

            GlyphRun run;
            run.glyphs = m_glyphs;
            run.x = X;
            run.y0 = Y0;
            run.y1 = Y1;
            run.top = top;
            run.bottom = bottom;
            run.scaleX = scale_x;
            run.advanceX = m_interval.x;
            run.invW = inv_w;
            run.invH = inv_h;
            run.heightTC = m_heightTC;
            run.xStep = m_xStep;
            // The + 1 skips the count stored in front of the units.
            v = multibyte ? WriteGlyphs<true>(run, codes.data() + 1, count, v)
                          : WriteGlyphs<false>(run, bytes, count, v);
        }
        const u32 written = u32(v - start);
        // Has to run for every successful lock, even when no vertex was written, and before the
        // draw that reads the vertices.
        RCache.vertex_stream.Unlock(written, sizeof(FontVertex));
        if (written) {
            RCache.set_Geometry(m_geom);
            // Four vertices make two triangles, hence written / 2: 10 glyphs are 40 vertices and
            // 20 triangles. base is where the lock placed this batch in the stream.
            RCache.Render(D3DPT_TRIANGLELIST, base, 0, written, 0, written / 2);
        }
        first = last;
    }
    m_strings.clear();
}
