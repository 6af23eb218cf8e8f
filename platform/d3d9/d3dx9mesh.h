// D3DX vertex-declaration helpers: the length and vertex size of a
// declaration and the declaration that a flexible vertex format stands for.
#pragma once
#include "platform/d3d9/d3d9.h"

// One more than the longest declaration, for the end marker.
enum { MAX_FVF_DECL_SIZE = MAXD3DDECLLENGTH + 1 };

// Number of elements before the end element; a declaration without an end
// element within MAX_FVF_DECL_SIZE elements (or null) counts 0.
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl);
// Bytes of one vertex of the given stream: the end of its furthest element
// (offset plus type size); 0 for null, an unknown type or an unended declaration.
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream);
// Fills pDeclarator (MAX_FVF_DECL_SIZE elements) with the stream-0 declaration
// of the format, ended by D3DDECL_END(); D3DERR_INVALIDCALL (and an empty
// declaration) for a format the platform refuses (reserved bits, more than
// eight sets, a last beta without blending or of both kinds, XYZB5 without a
// last beta: five weights have no type) or a null array.
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]);
