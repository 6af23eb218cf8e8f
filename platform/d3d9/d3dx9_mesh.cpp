// D3DX vertex-declaration helpers.
#include "platform/d3d9/d3dx9mesh.h"

namespace {
// Bytes of one element of each declaration type; 0 for D3DDECLTYPE_UNUSED.
constexpr u8 kTypeSize[MAXD3DDECLTYPE + 1] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};

bool IsEnd(const D3DVERTEXELEMENT9& e)
{
    return e.Stream == 0xFF && e.Type == D3DDECLTYPE_UNUSED;
}

// Index of the end element, or -1 when none lies within the limit.
int EndIndex(const D3DVERTEXELEMENT9* decl)
{
    if (!decl) return -1;
    for (int i = 0; i < MAX_FVF_DECL_SIZE; ++i)
        if (IsEnd(decl[i])) return i;
    return -1;
}

struct CDeclWriter
{
    D3DVERTEXELEMENT9* out;
    UINT count = 0;
    WORD offset = 0;

    void Add(BYTE type, BYTE usage, BYTE index)
    {
        out[count++] = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
        offset = WORD(offset + kTypeSize[type]);
    }
};
} // namespace

UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl)
{
    const int end = EndIndex(pDecl);
    return end < 0 ? 0 : UINT(end);
}

UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream)
{
    const int end = EndIndex(pDecl);
    if (end < 0) return 0;
    UINT size = 0;
    for (int i = 0; i < end; ++i) {
        const D3DVERTEXELEMENT9& e = pDecl[i];
        if (e.Stream != Stream) continue;
        if (e.Type >= MAXD3DDECLTYPE) return 0;
        const UINT last = UINT(e.Offset) + kTypeSize[e.Type];
        if (last > size) size = last;
    }
    return size;
}

HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE])
{
    if (!pDeclarator) return D3DERR_INVALIDCALL;
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    pDeclarator[0] = end;

    const DWORD position = FVF & D3DFVF_POSITION_MASK;
    const DWORD texCount = (FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    const DWORD lastBeta = FVF & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
    // Refused: the reserved bits (bit 14 of D3DFVF_RESERVED2 is the XYZW
    // position), more sets than the platform has, both last-beta kinds, or a
    // last beta without blend values. Size bits of absent sets are ignored.
    if (FVF & (D3DFVF_RESERVED0 | (D3DFVF_RESERVED2 & ~DWORD(D3DFVF_POSITION_MASK)))) return D3DERR_INVALIDCALL;
    if (texCount > D3DDP_MAXTEXCOORD) return D3DERR_INVALIDCALL;
    if (lastBeta == (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) return D3DERR_INVALIDCALL;
    if (lastBeta && (position < D3DFVF_XYZB1 || position > D3DFVF_XYZB5)) return D3DERR_INVALIDCALL;
    // Five weights have no declaration type: XYZB5 needs its last beta as indices.
    if (position == D3DFVF_XYZB5 && !lastBeta) return D3DERR_INVALIDCALL;

    CDeclWriter w{pDeclarator};
    switch (position) {
    case 0:
        break;
    case D3DFVF_XYZ:
        w.Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZW:
        w.Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZRHW:
        w.Add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
        w.Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The blend values follow the position; with a last-beta flag the
        // last one holds the blend indices instead of a weight.
        const UINT betas = (position - D3DFVF_XYZRHW) / 2; // XYZB1 = 6 .. XYZB5 = 14
        const UINT weights = lastBeta ? betas - 1 : betas;
        if (weights > 0) w.Add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        if (lastBeta == D3DFVF_LASTBETA_UBYTE4)
            w.Add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
        else if (lastBeta == D3DFVF_LASTBETA_D3DCOLOR)
            w.Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
        break;
    }
    default:
        return D3DERR_INVALIDCALL;
    }
    if (FVF & D3DFVF_NORMAL) w.Add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (FVF & D3DFVF_PSIZE) w.Add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (FVF & D3DFVF_DIFFUSE) w.Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (FVF & D3DFVF_SPECULAR) w.Add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    for (DWORD i = 0; i < texCount; ++i) {
        // Two bits per set: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr BYTE kTexType[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                             D3DDECLTYPE_FLOAT1};
        w.Add(kTexType[(FVF >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, BYTE(i));
    }
    pDeclarator[w.count] = end;
    return D3D_OK;
}
