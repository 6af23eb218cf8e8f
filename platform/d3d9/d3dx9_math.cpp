// D3DX math and device helpers.
#include "platform/d3d9/d3dx9.h"

#include <cmath>

// Does matrix and plane arithmetic and turns a device's pixel shader version into a driver level.
// The functions stand alone and keep no state. The math functions return null when a matrix or
// plane pointer is null, and otherwise work through a local copy or temporary, so out may be the
// same object as the input. The inverse also returns null for a matrix that has none.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* in)
{
    if (!out || !in) return nullptr;
    const float(&a)[4][4] = in->m;
    // Cofactors by 2x2 sub-determinants of the upper and lower row pairs.
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Each s comes from rows 0 and 1, each c from rows 2 and 3. For a diagonal of 2, 2, 2, 1: s0 =
    // 4, c5 = 2, det = 8, and r[0][0] = 2 * 2 / 8 = 0.5.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (determinant) *determinant = det;
    // The determinant has been stored by now, but out is left untouched.
    if (det == 0.f) return nullptr;
    const float k = 1.f / det;
    float r[4][4];
    r[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
    r[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
    r[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
    r[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
    r[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
    r[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
    r[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
    r[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
    r[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
    r[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
    r[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
    r[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
    r[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
    r[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
    r[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
    r[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = r[i][j];
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* in)
{
    if (!out || !in) return nullptr;
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = in->m[j][i];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = r[i][j];
    return out;
}

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p)
{
    if (!out || !p) return nullptr;
    const float len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    // Without a direction there is nothing to scale, so the division by zero is avoided and d is
    // cleared too.
    if (len == 0.f) {
        *out = D3DXPLANE{0.f, 0.f, 0.f, 0.f};
        return out;
    }
    // Scaling d as well keeps the same plane: (0, 3, 4, 10) has length 5 and becomes (0, 0.6, 0.8,
    // 2).
    const float k = 1.f / len;
    *out = D3DXPLANE{p->a * k, p->b * k, p->c * k, p->d * k};
    return out;
}

D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m)
{
    if (!out || !p || !m) return nullptr;
    // The plane is multiplied as a row vector by m as given; to move a plane along with points,
    // the caller passes the inverse transpose of the points' matrix.
    const D3DXPLANE in = *p;
    const float(&a)[4][4] = m->m;
    *out = D3DXPLANE{in.a * a[0][0] + in.b * a[1][0] + in.c * a[2][0] + in.d * a[3][0],
                     in.a * a[0][1] + in.b * a[1][1] + in.c * a[2][1] + in.d * a[3][1],
                     in.a * a[0][2] + in.b * a[1][2] + in.c * a[2][2] + in.d * a[3][2],
                     in.a * a[0][3] + in.b * a[1][3] + in.c * a[2][3] + in.d * a[3][3]};
    return out;
}

UINT WINAPI D3DXGetDriverLevel(IDirect3DDevice9* device)
{
    D3DCAPS9 caps;
    if (!device || FAILED(device->GetDeviceCaps(&caps))) return 0;
    // Drops the shader kind in the high word, leaving major and minor bytes: 0xFFFF0104 becomes
    // 0x0104 and gives 810. The tests must run from the highest version down.
    const DWORD ps = caps.PixelShaderVersion & 0xFFFF;
    if (ps >= 0x0200) return 900;
    if (ps >= 0x0104) return 810;
    if (ps >= 0x0101) return 800;
    return 700;
}
