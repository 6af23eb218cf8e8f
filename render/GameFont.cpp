#include "render/GameFont.h"

_vector2<float> g_current_font_scale = {1.f, 1.f};

CGameFont::CGameFont(LPCSTR, u32 flags)
{
    Construct(flags);
}

CGameFont::CGameFont(LPCSTR, LPCSTR, u32 flags)
{
    Construct(flags);
}

CGameFont::~CGameFont() = default;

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
    m_numChars = 0;
    m_flags = flags;
}

void CGameFont::Initialize(LPCSTR, LPCSTR) {}
void CGameFont::ReadDescription(LPCSTR) {}
void CGameFont::SetHeightI(float) {}
void CGameFont::OutSetI(float, float) {}
void CGameFont::Out(float, float, LPCSTR, ...) {}
void CGameFont::OutI(float, float, LPCSTR, ...) {}
void CGameFont::OutNext(LPCSTR, ...) {}
void CGameFont::OutPrev(LPCSTR, ...) {}
void CGameFont::OutSkip(float) {}
void CGameFont::MasterOut(BOOL, BOOL, BOOL, BOOL, float, float, float, LPCSTR, va_list) {}
bool CGameFont::Queue(float, float, LPCSTR, va_list)
{
    return false;
}
float CGameFont::SizeOf_(char) const
{
    return 0.f;
}
float CGameFont::SizeOf_(LPCSTR) const
{
    return 0.f;
}
float CGameFont::SizeOf_(const u16*) const
{
    return 0.f;
}
u32 CGameFont::smart_strlen(LPCSTR) const
{
    return 0;
}
u16 CGameFont::GetCutLengthPos(float, LPCSTR) const
{
    return 0;
}
u16 CGameFont::SplitByWidth(u16*, u16, float, LPCSTR) const
{
    return 0;
}
void CGameFont::OnRender()
{
    m_strings.clear();
}
u16 CGameFont::DecodeUtf8(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR)
{
    codes.assign(2, 0);
    offsets.assign(1, 0);
    return 0;
}
u16 CGameFont::DecodeSingleByte(zk_vector<u16>& codes, zk_vector<u16>& offsets, LPCSTR s)
{
    return DecodeUtf8(codes, offsets, s);
}
bool CGameFont::IsWideBreakChar(u16)
{
    return false;
}
bool CGameFont::IsLineEndChar(u16)
{
    return false;
}
float CGameFont::Advance(u16) const
{
    return 0.f;
}
