// The D3DX declaration helpers: every flexible-vertex-format bit turned into
// its elements, the formats the platform refuses, the length and the vertex
// size of declarations.
#include "platform/d3d9/d3dx9.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One expected declaration element. Stream and method are left out because the conversion test
// expects the same values, stream 0 and the default method, for each element.
struct SElement
{
    WORD offset;
    BYTE type, usage, index;
};

struct SFvfCase
{
    const char* name;
    DWORD fvf;
    std::vector<SElement> elements;
    // Bytes one vertex takes in stream 0, which is also where the next element would start. XYZB1
    // has a weight at 12 that is 4 bytes long, so the size is 16.
    UINT size;
};

constexpr BYTE F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
               COL = D3DDECLTYPE_D3DCOLOR, UB4 = D3DDECLTYPE_UBYTE4;
constexpr BYTE POS = D3DDECLUSAGE_POSITION, POST = D3DDECLUSAGE_POSITIONT, BW = D3DDECLUSAGE_BLENDWEIGHT,
               BI = D3DDECLUSAGE_BLENDINDICES, NRM = D3DDECLUSAGE_NORMAL, PSZ = D3DDECLUSAGE_PSIZE,
               CLR = D3DDECLUSAGE_COLOR, TC = D3DDECLUSAGE_TEXCOORD;

// Offsets are running sums of the element sizes, in the fixed order position, blend data, normal,
// point size, the two colours, texture sets. A last-beta flag turns the last blend value into a
// 4-byte index element, so XYZB3 with UBYTE4 keeps two weights (FLOAT2 at 12) and puts the indices
// at 20. Texture sets are two floats unless size bits say otherwise. In the longest mixed case,
// 12+12+4+12+4+4+4+8+12 gives 72.
const SFvfCase kFvfCases[] = {
    {"none", 0, {}, 0},
    {"XYZ", D3DFVF_XYZ, {{0, F3, POS, 0}}, 12},
    {"XYZRHW", D3DFVF_XYZRHW, {{0, F4, POST, 0}}, 16},
    {"XYZW", D3DFVF_XYZW, {{0, F4, POS, 0}}, 16},
    {"XYZB1", D3DFVF_XYZB1, {{0, F3, POS, 0}, {12, F1, BW, 0}}, 16},
    {"XYZB2", D3DFVF_XYZB2, {{0, F3, POS, 0}, {12, F2, BW, 0}}, 20},
    {"XYZB3", D3DFVF_XYZB3, {{0, F3, POS, 0}, {12, F3, BW, 0}}, 24},
    {"XYZB4", D3DFVF_XYZB4, {{0, F3, POS, 0}, {12, F4, BW, 0}}, 28},
    {"XYZB1 ubyte4", D3DFVF_XYZB1 | D3DFVF_LASTBETA_UBYTE4, {{0, F3, POS, 0}, {12, UB4, BI, 0}}, 16},
    {"XYZB3 ubyte4", D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4, {{0, F3, POS, 0}, {12, F2, BW, 0}, {20, UB4, BI, 0}}, 24},
    {"XYZB5 ubyte4", D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, {{0, F3, POS, 0}, {12, F4, BW, 0}, {28, UB4, BI, 0}}, 32},
    {"XYZB2 color", D3DFVF_XYZB2 | D3DFVF_LASTBETA_D3DCOLOR, {{0, F3, POS, 0}, {12, F1, BW, 0}, {16, COL, BI, 0}}, 20},
    {"NORMAL", D3DFVF_XYZ | D3DFVF_NORMAL, {{0, F3, POS, 0}, {12, F3, NRM, 0}}, 24},
    {"PSIZE", D3DFVF_XYZ | D3DFVF_PSIZE, {{0, F3, POS, 0}, {12, F1, PSZ, 0}}, 16},
    {"DIFFUSE", D3DFVF_XYZ | D3DFVF_DIFFUSE, {{0, F3, POS, 0}, {12, COL, CLR, 0}}, 16},
    {"SPECULAR", D3DFVF_XYZ | D3DFVF_SPECULAR, {{0, F3, POS, 0}, {12, COL, CLR, 1}}, 16},
    {"TEX1", D3DFVF_XYZ | D3DFVF_TEX1, {{0, F3, POS, 0}, {12, F2, TC, 0}}, 20},
    {"TEX1 size1", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), {{0, F3, POS, 0}, {12, F1, TC, 0}}, 16},
    {"TEX1 size3", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), {{0, F3, POS, 0}, {12, F3, TC, 0}}, 24},
    {"TEX1 size4", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0), {{0, F3, POS, 0}, {12, F4, TC, 0}}, 28},
    // Size bits of a set past the count are not looked at.
    {"TEX1 stray size", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(1), {{0, F3, POS, 0}, {12, F2, TC, 0}}, 20},
    {"TEX8 sizes 1-4",
     D3DFVF_TEX8 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE3(2) | D3DFVF_TEXCOORDSIZE4(3) |
         D3DFVF_TEXCOORDSIZE1(5) | D3DFVF_TEXCOORDSIZE4(7),
     {{0, F1, TC, 0},
      {4, F2, TC, 1},
      {12, F3, TC, 2},
      {24, F4, TC, 3},
      {40, F2, TC, 4},
      {48, F1, TC, 5},
      {52, F2, TC, 6},
      {60, F4, TC, 7}},
     76},
    {"everything in order",
     D3DFVF_XYZB4 | D3DFVF_LASTBETA_D3DCOLOR | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
         D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
     {{0, F3, POS, 0},
      {12, F3, BW, 0},
      {24, COL, BI, 0},
      {28, F3, NRM, 0},
      {40, F1, PSZ, 0},
      {44, COL, CLR, 0},
      {48, COL, CLR, 1},
      {52, F2, TC, 0},
      {60, F3, TC, 1}},
     72},
    // The engine's own formats and the sizes it states.
    {"0x42", 0x42, {{0, F3, POS, 0}, {12, COL, CLR, 0}}, 16},
    {"0x44", 0x44, {{0, F4, POST, 0}, {16, COL, CLR, 0}}, 20},
    {"0x142", 0x142, {{0, F3, POS, 0}, {12, COL, CLR, 0}, {16, F2, TC, 0}}, 24},
    {"0x144", 0x144, {{0, F4, POST, 0}, {16, COL, CLR, 0}, {20, F2, TC, 0}}, 28},
    {"0xC2", 0xC2, {{0, F3, POS, 0}, {12, COL, CLR, 0}, {16, COL, CLR, 1}}, 20},
    {"0x50242", 0x50242, {{0, F3, POS, 0}, {12, COL, CLR, 0}, {16, F3, TC, 0}, {28, F3, TC, 1}}, 40},
};

// Compares each field of the element with what D3DDECL_END() holds. A half-written end mark fails
// here even where a reader that looks only at the stream number would accept it.
bool IsEnd(const D3DVERTEXELEMENT9& e)
{
    return e.Stream == 0xFF && e.Offset == 0 && e.Type == D3DDECLTYPE_UNUSED && e.Method == 0 && e.Usage == 0 &&
           e.UsageIndex == 0;
}

} // namespace

TEST(D3DXDecl, EveryFvfBitGivesItsElementsInOrder)
{
    for (const SFvfCase& c : kFvfCases) {
        SCOPED_TRACE(c.name);
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        // The fill makes slots the call did not write recognisable: 0xCD in each byte can match
        // neither an expected element nor the end mark.
        std::memset(decl, 0xCD, sizeof(decl));
        ASSERT_EQ(D3DXDeclaratorFromFVF(c.fvf, decl), D3D_OK);
        // This has to be an ASSERT: the loop and the end check below index decl by the expected
        // count, which means something only if the converter wrote that many elements.
        ASSERT_EQ(D3DXGetDeclLength(decl), c.elements.size());
        for (size_t i = 0; i < c.elements.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(decl[i].Stream, 0);
            EXPECT_EQ(decl[i].Offset, c.elements[i].offset);
            EXPECT_EQ(decl[i].Type, c.elements[i].type);
            EXPECT_EQ(decl[i].Method, D3DDECLMETHOD_DEFAULT);
            EXPECT_EQ(decl[i].Usage, c.elements[i].usage);
            EXPECT_EQ(decl[i].UsageIndex, c.elements[i].index);
        }
        // The end mark must sit directly behind the last element. For the "none" case that is slot
        // 0, so an empty format still yields a terminated declaration.
        EXPECT_TRUE(IsEnd(decl[c.elements.size()]));
        EXPECT_EQ(D3DXGetDeclVertexSize(decl, 0), c.size);
    }
}

// A refused format must return the error and also leave a declaration that can be read. Each row
// breaks one rule. Five weights alone fail because the widest element type holds four floats,
// while XYZB5 with a last-beta flag is accepted in kFvfCases, as its fifth value becomes the
// indices.
TEST(D3DXDecl, FormatsThePlatformRefusesLeaveAnEmptyDeclaration)
{
    const struct
    {
        const char* name;
        DWORD fvf;
    } kRefused[] = {
        {"reserved bit 0", D3DFVF_XYZ | D3DFVF_RESERVED0},
        {"reserved bit 13", D3DFVF_XYZ | 0x2000},
        {"nine sets", D3DFVF_XYZ | (9u << D3DFVF_TEXCOUNT_SHIFT)},
        {"fifteen sets", D3DFVF_XYZ | D3DFVF_TEXCOUNT_MASK},
        {"both last-beta kinds", D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR},
        {"last beta without blending", D3DFVF_XYZ | D3DFVF_LASTBETA_UBYTE4},
        {"last beta on XYZRHW", D3DFVF_XYZRHW | D3DFVF_LASTBETA_D3DCOLOR},
        {"five weights (no type holds them)", D3DFVF_XYZB5},
        {"XYZW with a blend code", 0x4000 | D3DFVF_XYZB1},
        {"bit 14 alone", 0x4000},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        std::memset(decl, 0xCD, sizeof(decl));
        EXPECT_EQ(D3DXDeclaratorFromFVF(c.fvf, decl), D3DERR_INVALIDCALL);
        // With the 0xCD fill in place, this passes only if the failing call itself wrote an end
        // mark into the first slot.
        EXPECT_TRUE(IsEnd(decl[0]));
    }
    EXPECT_EQ(D3DXDeclaratorFromFVF(D3DFVF_XYZ, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3DXDecl, LengthAndVertexSizeReadOnlyUpToTheEndElement)
{
    // One slot more than the longest declaration, so that an end mark can be placed just outside
    // the range the functions may look at.
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE + 1];
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    decl[0] = {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0};
    decl[1] = {1, 8, D3DDECLTYPE_SHORT4, 0, D3DDECLUSAGE_NORMAL, 0};
    decl[2] = {0, 20, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0};
    decl[3] = {1, 0, D3DDECLTYPE_FLOAT16_2, 0, D3DDECLUSAGE_TEXCOORD, 0};
    decl[4] = end;
    decl[5] = {0, 100, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1}; // after the end: not counted
    EXPECT_EQ(D3DXGetDeclLength(decl), 4u);
    EXPECT_EQ(D3DXGetDeclVertexSize(decl, 0), 24u); // the furthest element end, not the sum
    // SHORT4 at offset 8 takes 8 bytes and ends at 16. The FLOAT16_2 listed after it ends at 4 and
    // must not lower the result, so element order does not matter.
    EXPECT_EQ(D3DXGetDeclVertexSize(decl, 1), 16u);
    // A stream that no element uses has size 0, which is not an error.
    EXPECT_EQ(D3DXGetDeclVertexSize(decl, 2), 0u);

    // Type sizes of every declaration type, one element each.
    const UINT kSizes[MAXD3DDECLTYPE] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    for (UINT t = 0; t < MAXD3DDECLTYPE; ++t) {
        // The element starts at 4 rather than 0, so the expected result is offset plus type size.
        // For FLOAT3 that is 4 + 12 = 16.
        D3DVERTEXELEMENT9 one[2] = {{0, 4, BYTE(t), 0, D3DDECLUSAGE_TEXCOORD, 0}, end};
        EXPECT_EQ(D3DXGetDeclVertexSize(one, 0), 4 + kSizes[t]) << "type " << t;
    }

    // Without an end element within the limit the declaration counts nothing.
    for (D3DVERTEXELEMENT9& e : decl)
        e = {0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 0};
    // All slots now hold ordinary elements. The scan has to stop at its limit and report 0, not
    // the number of elements it passed.
    EXPECT_EQ(D3DXGetDeclLength(decl), 0u);
    EXPECT_EQ(D3DXGetDeclVertexSize(decl, 0), 0u);
    decl[MAX_FVF_DECL_SIZE] = end; // one past the longest declaration: not looked at
    EXPECT_EQ(D3DXGetDeclLength(decl), 0u);
    decl[MAX_FVF_DECL_SIZE - 1] = end;
    // An end mark in the last permitted slot closes the longest declaration: the slots before it
    // are all elements, so the length equals MAXD3DDECLLENGTH.
    EXPECT_EQ(D3DXGetDeclLength(decl), UINT(MAXD3DDECLLENGTH));
    EXPECT_EQ(D3DXGetDeclLength(nullptr), 0u);
    EXPECT_EQ(D3DXGetDeclVertexSize(nullptr, 0), 0u);
}
