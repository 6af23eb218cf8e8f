// The D3DX 9 helpers the engine calls, as the platform declares them. They
// are ordinary code linked into the engine (zkD3D9Api), reaching the device
// only through its interface. The declaration helpers are in d3dx9mesh.h,
// the shader compiler and its records in d3dx9shader.h.
#pragma once
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9mesh.h"
#include "platform/d3d9/d3dx9shader.h"

#define D3DX_VERSION 0x0902
#define D3DX_SDK_VERSION 43
#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_DEFAULT_FLOAT FLT_MAX
#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)

#define D3DXERR_CANNOTMODIFYINDEXBUFFER MAKE_D3DHRESULT(2900)
#define D3DXERR_INVALIDMESH MAKE_D3DHRESULT(2901)
#define D3DXERR_CANNOTATTRSORT MAKE_D3DHRESULT(2902)
#define D3DXERR_SKINNINGNOTSUPPORTED MAKE_D3DHRESULT(2903)
#define D3DXERR_TOOMANYINFLUENCES MAKE_D3DHRESULT(2904)
#define D3DXERR_INVALIDDATA MAKE_D3DHRESULT(2905)
#define D3DXERR_LOADEDMESHASNODATA MAKE_D3DHRESULT(2906)
#define D3DXERR_DUPLICATENAMEDFRAGMENT MAKE_D3DHRESULT(2907)
#define D3DXERR_CANNOTREMOVELASTITEM MAKE_D3DHRESULT(2908)

// A row-major 4x4 matrix; the same record as D3DMATRIX.
struct D3DXMATRIX : public D3DMATRIX
{
    D3DXMATRIX() = default;
    explicit D3DXMATRIX(const D3DMATRIX& m) : D3DMATRIX(m) {}
    float& operator()(UINT row, UINT col) { return m[row][col]; }
    float operator()(UINT row, UINT col) const { return m[row][col]; }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// A plane a x + b y + c z + d = 0.
struct D3DXPLANE
{
    FLOAT a, b, c, d;
};
typedef D3DXPLANE* LPD3DXPLANE;

// Inverts m into out and stores the determinant when asked; null (out untouched)
// when m cannot be inverted.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
// Transposes m into out (out may be m).
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// Scales p so that its normal (a, b, c) has unit length; a zero normal gives the zero plane.
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p);
// Transforms the plane as the row vector (a, b, c, d) times m; m is the inverse transpose of the
// point transform (out may be p).
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m);
// The driver level of the device as 100 x the Direct3D version its shaders
// reach (900 for shader model 2 and above, 810, 800, 700 below), 0 without a device.
UINT WINAPI D3DXGetDriverLevel(IDirect3DDevice9* device);
