// The D3DX shader helpers: the compiler for the HLSL subset the engine's
// shaders use, the buffer and include interfaces it works through, the
// comment search in compiled code and the records of the "CTAB" constant
// table that the compiler embeds (read by the engine's constant-table parser).
#pragma once
#include "platform/d3d9/d3d9.h"

typedef const void* LPCVOID;

#define D3DXSHADER_DEBUG 0x1
#define D3DXSHADER_SKIPVALIDATION 0x2
#define D3DXSHADER_SKIPOPTIMIZATION 0x4
#define D3DXSHADER_PACKMATRIX_ROWMAJOR 0x8
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR 0x10
#define D3DXSHADER_PARTIALPRECISION 0x20
#define D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT 0x40
#define D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT 0x80
#define D3DXSHADER_NO_PRESHADER 0x100
#define D3DXSHADER_AVOID_FLOW_CONTROL 0x200
#define D3DXSHADER_PREFER_FLOW_CONTROL 0x400
#define D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY 0x1000
#define D3DXSHADER_IEEE_STRICTNESS 0x2000
#define D3DXSHADER_OPTIMIZATION_LEVEL0 0x4000
#define D3DXSHADER_OPTIMIZATION_LEVEL1 0x0
#define D3DXSHADER_OPTIMIZATION_LEVEL2 0xC000
#define D3DXSHADER_OPTIMIZATION_LEVEL3 0x8000
#define D3DXSHADER_USE_LEGACY_D3DX9_31_DLL 0x10000
#define D3DXCONSTTABLE_LARGEADDRESSAWARE 0x20000

enum D3DXREGISTER_SET {
    D3DXRS_BOOL = 0,
    D3DXRS_INT4 = 1,
    D3DXRS_FLOAT4 = 2,
    D3DXRS_SAMPLER = 3,
    D3DXRS_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DXPARAMETER_CLASS {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
    D3DXPC_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DXPARAMETER_TYPE {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
    D3DXPT_PIXELFRAGMENT = 17,
    D3DXPT_VERTEXFRAGMENT = 18,
    D3DXPT_UNSUPPORTED = 19,
    D3DXPT_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DXINCLUDE_TYPE { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1, D3DXINC_FORCE_DWORD = 0x7FFFFFFF };

inline constexpr GUID IID_ID3DXBuffer = {0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};
inline constexpr GUID IID_ID3DXConstantTable = {
    0xAB3C758F, 0x093E, 0x4356, {0xB7, 0x62, 0x4D, 0xB1, 0x8F, 0x1B, 0x3A, 0x01}};

// A preprocessor definition handed to the compiler; arrays end with {null, null}.
struct D3DXMACRO
{
    LPCSTR Name;
    LPCSTR Definition;
};
typedef D3DXMACRO* LPD3DXMACRO;

// A block of bytes owned by the object (compiled code, error text).
struct ID3DXBuffer : public IUnknown
{
    // The first byte of the block.
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    // Size of the block in bytes.
    virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// The caller's file opener for "#include": the compiler asks for each file
// it includes and hands every opened block back to Close.
struct ID3DXInclude
{
    // Opens file name (quoted form: D3DXINC_LOCAL, angle form: D3DXINC_SYSTEM)
    // included from parent data (null for the main text); gives its bytes and size.
    virtual HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE IncludeType, LPCSTR pFileName, LPCVOID pParentData,
                                           LPCVOID* ppData, UINT* pBytes) = 0;
    // Gives back a block that Open returned.
    virtual HRESULT STDMETHODCALLTYPE Close(LPCVOID pData) = 0;
};
typedef ID3DXInclude* LPD3DXINCLUDE;

// The constant-table object of the platform; declared only: the compiler
// never makes one (callers pass null and read the "CTAB" comment instead).
struct ID3DXConstantTable;
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

// Header of the "CTAB" comment; every offset is from the start of this header.
struct D3DXSHADER_CONSTANTTABLE
{
    DWORD Size; // of this header, 28
    DWORD Creator;
    DWORD Version;
    DWORD Constants;
    DWORD ConstantInfo;
    DWORD Flags;
    DWORD Target;
};
typedef D3DXSHADER_CONSTANTTABLE* LPD3DXSHADER_CONSTANTTABLE;

// One constant of the table.
struct D3DXSHADER_CONSTANTINFO
{
    DWORD Name;
    WORD RegisterSet;
    WORD RegisterIndex;
    WORD RegisterCount;
    WORD Reserved;
    DWORD TypeInfo;
    DWORD DefaultValue;
};
typedef D3DXSHADER_CONSTANTINFO* LPD3DXSHADER_CONSTANTINFO;

// The type of a constant.
struct D3DXSHADER_TYPEINFO
{
    WORD Class;
    WORD Type;
    WORD Rows;
    WORD Columns;
    WORD Elements;
    WORD StructMembers;
    DWORD StructMemberInfo;
};
typedef D3DXSHADER_TYPEINFO* LPD3DXSHADER_TYPEINFO;

// One member of a structure type.
struct D3DXSHADER_STRUCTMEMBERINFO
{
    DWORD Name;
    DWORD TypeInfo;
};
typedef D3DXSHADER_STRUCTMEMBERINFO* LPD3DXSHADER_STRUCTMEMBERINFO;

// A new buffer of NumBytes zero bytes with one reference.
HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);
// Compiles the entry point pFunctionName of the source for the profile
// ("vs_1_1".."vs_3_0", "ps_1_1".."ps_3_0"): the code (version token, "CTAB"
// comment, end token) in *ppShader; on failure E_FAIL (D3DERR_INVALIDCALL for
// bad arguments) and "name(line): error: ..." in *ppErrorMsgs, where name is
// "memory" for the main text and the include name for an included file.
// No constant-table object is made: *ppConstantTable, when asked, is null.
HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                 LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                 LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable);
// Finds the comment whose first DWORD is FourCC in compiled code: S_OK with
// the bytes after that code and their size; S_FALSE (null, 0) when there is
// none; D3DERR_INVALIDCALL for null code or code without a version token.
HRESULT WINAPI D3DXFindShaderComment(const DWORD* pFunction, DWORD FourCC, LPCVOID* ppData, UINT* pSizeInBytes);
