// The debug-drawing object: unit shapes, stream geometries, font and the 49 operations.
#include "render/D3DUtils.h"

#include <cmath>
#include <cstring>

#include "core/zk_alloc.h"
#include "core/zk_containers.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "render/FVF.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"

// Its buffers, stream geometries and font live from OnDeviceCreate to OnDeviceDestroy. Outside
// that span the stream geometries are null, and LockVertices turns the streamed drawing into
// nothing.
CDrawUtilities DUImpl;

namespace {

constexpr u32 kCirclePoints = 32;
// 32 points give a step of 11.25 degrees. The wire spheres and the spot cone share this step.
constexpr float kCircleStep = PI_MUL_2 / float(kCirclePoints);
// 8 box corners times 3 axes times 2 line ends. BuildTables fills exactly this many, so a change
// there must change this number too.
constexpr u32 kBracketPoints = 48;
constexpr u32 kWhite = 0xFFFFFFFF;

// Built at device creation: three unit circles (xy, yz, xz planes) and the selection brackets.
Fvector3 g_circles[3][kCirclePoints];
// The points belong to a box of edge 1 around the origin; DrawSelectionBox scales and moves them
// for the real box.
Fvector3 g_brackets[kBracketPoints];
// The line batch: nothing in this system adds to it, so it stays empty.
zk_vector<FVF::L0uv> g_lineBatch;

// A failed device call of a shape's buffers goes to the debug layer with the call's text.
#define DU_CHECK(hr, text)                                                                                             \
    do {                                                                                                               \
        static bool zk_ignore_always = false;                                                                          \
        if (!zk_ignore_always && FAILED(hr))                                                                           \
            Debug.error(long(hr), text, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always);                    \
    } while (0)

// ---- vertices ----

inline void SetL(FVF::L0uv& v, const Fvector3& p, u32 color)
{
    v.set(p, color);
}
inline void SetTL(FVF::TL1uv& v, float x, float y, float z, float rhw, u32 color)
{
    v.set(x, y, z, rhw, color, 0.f, 0.f);
}

// Colour words as the four floats of "tfactor": red, green, blue, alpha.
void SetTFactor(u32 color)
{
    // The constant is looked up by name at the time of the call, so the shader has to be bound
    // first. A shader without "tfactor" is left alone. For example 0x80FF0000 is written as 1, 0,
    // 0 and about 0.502.
    ref_constant c = RCache.get_c("tfactor");
    if (!c) return;
    RCache.set_c(c._get(), float((color >> 16) & 0xFF) / 255.f, float((color >> 8) & 0xFF) / 255.f,
                 float(color & 0xFF) / 255.f, float(color >> 24) / 255.f);
}

// Binds pass 0 of element 0 of a debug shader; nothing for a shader without one.
void BindShader(ref_shader& shader)
{
    if (shader && shader->E[0]) RCache.set_Shader(shader);
}

void BindShader(ref_shader& shader, u32 tfactor)
{
    // The order matters: the factor is meant for the pass bound here. If the shader is null or has
    // no element 0, the earlier pass stays bound and the factor is still sent.
    BindShader(shader);
    SetTFactor(tfactor);
}

// Red, green and blue scaled by 0.75, alpha kept.
u32 Darken(u32 color)
{
    // Integer arithmetic rounds down per channel: 0xFF804020 becomes 0xFF603018, and a full 255
    // becomes 191.
    const u32 r = ((color >> 16) & 0xFF) * 3 / 4, g = ((color >> 8) & 0xFF) * 3 / 4, b = (color & 0xFF) * 3 / 4;
    return (color & 0xFF000000) | (r << 16) | (g << 8) | b;
}

// Screen pixel of a world point through the frame's view-projection. A point with w = 0 or a
// non-finite result does not project (its division would put garbage on the screen); with
// dropBehind, neither does one behind the camera (w < 0).
bool Project(const Fvector3& p, bool dropBehind, float& x, float& y)
{
    // The outputs are usable just when the result is true. An early false leaves them untouched,
    // while a non-finite result has already been stored in them when the last line rejects it.
    Fvector4 s;
    Device.m_fullTransform.transform(s, p);
    if (dropBehind && s.w < 0) return false;
    if (s.w == 0) return false;
    // Clip space runs from -1 to 1, so on a 1920 x 1080 screen a point at s.x / s.w = 0 lands on
    // column 960. The floor gives whole pixels.
    x = std::floor((s.x / s.w + 1.f) * float(Device.m_width) / 2.f);
    // Screen rows grow downwards while clip space y grows upwards, hence 1 minus the value: y / w
    // = 1 is row 0.
    y = std::floor((1.f - s.y / s.w) * float(Device.m_height) / 2.f);
    return std::isfinite(x) && std::isfinite(y);
}

// Two unit vectors perpendicular to the unit direction and to each other.
void Perpendiculars(const Fvector3& d, Fvector3& u, Fvector3& v)
{
    // The cross product of nearly parallel vectors vanishes, so a direction within about 8 degrees
    // of the y axis takes x as its helper. For direction (0, 0, 1) the helper is y, and the
    // results are u = (1, 0, 0) and v = (0, 1, 0).
    const Fvector3 up = std::abs(d.y) < 0.99f ? Fvector3().set(0, 1, 0) : Fvector3().set(1, 0, 0);
    u.crossproduct(up, d).normalize();
    // No normalising is needed: d and u are unit vectors at a right angle, so their product has
    // length 1.
    v.crossproduct(d, u);
}

// Rows (x, y, z) of a frame whose z axis is the direction.
void FrameAlong(const Fvector3& direction, Fmatrix& m)
{
    Fvector3 d = direction, u, v;
    // A direction too short to normalise would divide by zero, so it is replaced by +z and the
    // callers still get a valid frame.
    if (d.square_magnitude() > flt_min)
        d.normalize();
    else
        d.set(0, 0, 1);
    Perpendiculars(d, u, v);
    // Sets the fourth column and a zero translation; the rows i, j and k are then replaced.
    // PlaceAlong writes its own position into row c afterwards.
    m.identity();
    m.i.set(u);
    m.j.set(v);
    m.k.set(d);
}

// Locks count vertices of the geometry's stride in the dynamic vertex stream (null: draw nothing).
// A stream without a buffer (its creation failed, or a reset is under way) has nothing to lock.
template <class V> V* LockVertices(const ref_geom& g, u32 count, u32& first)
{
    // V must be the vertex type the geometry was created with, since the cast does not check it:
    // L0uv for geom_L, TL1uv for geom_TL and LIT for geom_LIT. A null result means nothing was
    // locked, so the caller must not unlock. Otherwise it fills all count vertices and unlocks the
    // same count.
    if (!g || !count || !RCache.vertex_stream.Buffer()) return nullptr;
    return static_cast<V*>(RCache.vertex_stream.Lock(count, g.stride(), first));
}

// Unlocks what was written and draws it as a plain primitive list.
void DrawStreamed(ref_geom& g, D3DPRIMITIVETYPE type, u32 first, u32 count, u32 primitives)
{
    // The buffer must be unlocked before the device may draw from it. The last argument counts
    // primitives, not vertices: a strip of 33 vertices draws 32 lines. Shader and world transform
    // are whatever the caller left bound.
    RCache.vertex_stream.Unlock(count, g.stride());
    RCache.dbg_DP(type, g, first, primitives);
}

// ---- the unit shapes, in their own space ----

struct ShapeData
{
    zk_vector<Fvector3> positions;
    // Indices are 16 bits wide, so a shape can hold at most 65536 positions before the casts below
    // cut an index short.
    zk_vector<u16> indices;
    u32 add(float x, float y, float z)
    {
        // The returned index is the position's place in the array, which the builders use for
        // triangles and lines.
        positions.push_back(Fvector3().set(x, y, z));
        return u32(positions.size() - 1);
    }
    void line(u32 a, u32 b)
    {
        indices.push_back(u16(a));
        indices.push_back(u16(b));
    }
    // A triangle wound clockwise as seen from outside (the device's front face), i.e. away from the inside point.
    void triangle(u32 a, u32 b, u32 c, const Fvector3& inside)
    {
        // The caller may give the corners in either order. The normal of the given order is
        // compared with the vector from the inside point to the triangle's centre, and two corners
        // are swapped when they disagree. The inside point must not lie in the triangle's plane,
        // where the sign would say nothing.
        const Fvector3& A = positions[a];
        Fvector3 e1, e2, n, centre;
        e1.sub(positions[b], A);
        e2.sub(positions[c], A);
        n.crossproduct(e1, e2);
        centre.add(A, positions[b]).add(positions[c]).mul(1.f / 3.f).sub(inside);
        // For box corners 0, 1, 3 the normal is (0, 0, 1) while the centre lies at z = -0.5. The
        // dot product is -0.5, so the triangle is stored as 0, 3, 1.
        if (n.dot(centre) < 0) std::swap(b, c);
        indices.push_back(u16(a));
        indices.push_back(u16(b));
        indices.push_back(u16(c));
    }
};

void MakeBox(ShapeData& solid, ShapeData& wire)
{
    for (u32 i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of the index choose the sign of x, y and z: corner 5 is (0.5, -0.5,
        // 0.5). The face and edge loops below rely on this numbering.
        const float x = (i & 1) ? 0.5f : -0.5f, y = (i & 2) ? 0.5f : -0.5f, z = (i & 4) ? 0.5f : -0.5f;
        solid.add(x, y, z);
        wire.add(x, y, z);
    }
    const Fvector3 inside = Fvector3().set(0, 0, 0);
    // Each face: the corners with one coordinate bit fixed, split along a diagonal.
    for (u32 axis = 0; axis < 3; ++axis)
        for (u32 side = 0; side < 2; ++side) {
            // The corners are collected in rising index order. Axis 0, side 0 gives 0, 2, 4, 6, so
            // the diagonal 0 to 6 splits the face into two triangles; six faces make 12.
            u32 c[4], n = 0;
            for (u32 i = 0; i < 8; ++i)
                if (((i >> axis) & 1) == side) c[n++] = i;
            // c[0] and c[3] are opposite corners of the face.
            solid.triangle(c[0], c[1], c[3], inside);
            solid.triangle(c[0], c[3], c[2], inside);
        }
    // Box edges join corners whose indices differ in one bit. Starting just from the corner where
    // that bit is clear gives each of the 12 edges once.
    for (u32 i = 0; i < 8; ++i)
        for (u32 bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit)) wire.line(i, i | bit);
}

void MakeCone(ShapeData& solid, ShapeData& wire)
{
    constexpr u32 n = 16;
    for (ShapeData* s : {&solid, &wire}) {
        // Index 0 is the apex at the origin, 1 to 16 are the ring of radius 0.5 at z = 1, and 17
        // is the centre of the base. Solid and wire share this numbering.
        s->add(0, 0, 0);
        for (u32 i = 0; i < n; ++i) {
            const float a = PI_MUL_2 * float(i) / float(n);
            s->add(0.5f * std::cos(a), 0.5f * std::sin(a), 1.f);
        }
        s->add(0, 0, 1);
    }
    // A point on the axis between apex and base. The origin would not do: it is the apex, so it
    // lies in the plane of each side triangle and the winding test would give 0.
    const Fvector3 inside = Fvector3().set(0, 0, 0.7f);
    for (u32 i = 0; i < n; ++i) {
        // The remainder closes the ring: for i = 15, b0 is 16 and b1 is 1 again.
        const u32 b0 = 1 + i, b1 = 1 + (i + 1) % n;
        solid.triangle(0, b0, b1, inside);
        solid.triangle(n + 1, b1, b0, inside);
        wire.line(b0, b1);
        // Every second ring point gets a line to the apex, which makes 8 slanted lines beside the
        // 16 ring segments.
        if (!(i & 1)) wire.line(0, b0);
    }
}

void MakeCylinder(ShapeData& solid, ShapeData& wire)
{
    constexpr u32 n = 12;
    // The lower ring takes indices 0 to 11, the upper ring 12 to 23, and the cap centres are 24
    // and 25. The cylinder has radius 0.5 and runs from z = -0.5 to 0.5.
    for (ShapeData* s : {&solid, &wire}) {
        for (float z : {-0.5f, 0.5f})
            for (u32 i = 0; i < n; ++i) {
                const float a = PI_MUL_2 * float(i) / float(n);
                s->add(0.5f * std::cos(a), 0.5f * std::sin(a), z);
            }
        s->add(0, 0, -0.5f);
        s->add(0, 0, 0.5f);
    }
    const Fvector3 inside = Fvector3().set(0, 0, 0);
    for (u32 i = 0; i < n; ++i) {
        // b is the lower ring and t the upper one. For i = 11 the next points wrap to b1 = 0 and
        // t1 = 12, which closes the wall.
        const u32 b0 = i, b1 = (i + 1) % n, t0 = n + i, t1 = n + (i + 1) % n;
        // Two triangles for the wall and one for each cap per step, 48 in all. The order of the
        // arguments is free because triangle() fixes the winding.
        solid.triangle(b0, b1, t1, inside);
        solid.triangle(b0, t1, t0, inside);
        solid.triangle(2 * n, b1, b0, inside);
        solid.triangle(2 * n + 1, t0, t1, inside);
        wire.line(b0, b1);
        wire.line(t0, t1);
        if (!(i & 1)) wire.line(b0, t0);
    }
}

// Geodesic sphere: each icosahedron face divided into 9 triangles (frequency 3), points on the unit sphere.
void MakeSolidSphere(ShapeData& solid)
{
    // The golden ratio, about 1.618. The corners (0, ±1, ±t) and their rotations form an
    // icosahedron with edge length 2, as from (0, -1, t) to (0, 1, t).
    const float t = (1.f + std::sqrt(5.f)) / 2.f;
    Fvector3 ico[12];
    u32 k = 0;
    for (float a : {-1.f, 1.f})
        for (float b : {-t, t}) {
            ico[k++].set(0, a, b);
            ico[k++].set(a, b, 0);
            ico[k++].set(b, 0, a);
        }
    const float edge2 = 4.f; // squared edge length of this icosahedron
    auto find = [&](const Fvector3& p) -> u32 {
        // Neighbouring faces compute their shared points separately and may differ by rounding, so
        // points closer than 0.001 count as one. This leaves 92 positions instead of a separate
        // copy for each face.
        for (u32 i = 0; i < solid.positions.size(); ++i)
            if (solid.positions[i].distance_to_sqr(p) < 1e-6f) return i;
        return solid.add(p.x, p.y, p.z);
    };
    const Fvector3 inside = Fvector3().set(0, 0, 0);
    // The faces are found, not listed: three corners at edge distance from each other form a face.
    // With a < b < c each of the 20 faces comes up once.
    for (u32 a = 0; a < 12; ++a)
        for (u32 b = a + 1; b < 12; ++b)
            for (u32 c = b + 1; c < 12; ++c) {
                auto isEdge = [&](u32 p, u32 q) { return std::abs(ico[p].distance_to_sqr(ico[q]) - edge2) < 1e-3f; };
                if (!isEdge(a, b) || !isEdge(b, c) || !isEdge(a, c)) continue;
                u32 grid[4][4];
                for (u32 i = 0; i <= 3; ++i)
                    for (u32 j = 0; i + j <= 3; ++j) {
                        // Steps of a third from corner a towards b (i) and c (j), 10 points per
                        // face. The point i = j = 1 is the face's centre. Normalising then pushes
                        // the flat point out to the sphere of radius 1.
                        Fvector3 p;
                        p.set(ico[a]);
                        p.mad(Fvector3().sub(ico[b], ico[a]), float(i) / 3.f);
                        p.mad(Fvector3().sub(ico[c], ico[a]), float(j) / 3.f);
                        grid[i][j] = find(p.normalize());
                    }
                for (u32 i = 0; i < 3; ++i)
                    for (u32 j = 0; i + j < 3; ++j) {
                        solid.triangle(grid[i][j], grid[i + 1][j], grid[i][j + 1], inside);
                        // The inverted triangles between the upright ones. Six upright and three
                        // inverted make the 9 of a face; at i + j = 2 the inverted one would reach
                        // outside the grid.
                        if (i + j < 2) solid.triangle(grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1], inside);
                    }
            }
}

// Three great circles of 20 segments, one in each coordinate plane.
void MakeWireSphere(ShapeData& wire)
{
    constexpr u32 n = 20;
    for (u32 plane = 0; plane < 3; ++plane) {
        // Each circle's indices start after the vertices of the circles before it: 0, 20 and 40.
        const u32 base = u32(wire.positions.size());
        for (u32 i = 0; i < n; ++i) {
            const float a = PI_MUL_2 * float(i) / float(n), c = std::cos(a), s = std::sin(a);
            if (plane == 0)
                wire.add(c, s, 0);
            else if (plane == 1)
                wire.add(0, c, s);
            else
                wire.add(c, 0, s);
            // The last segment returns to the circle's first vertex through the remainder. The
            // index may name a vertex that is added in the next round, which is fine because the
            // buffers are built later.
            wire.line(base + i, base + (i + 1) % n);
        }
    }
}

// A 9 x 9 grid on the sphere of radius 0.5 inside the square cone |x|, |y| <= z, and the origin.
void MakeSphereCap(ShapeData& solid, ShapeData& wire)
{
    constexpr u32 n = 9;
    for (ShapeData* s : {&solid, &wire}) {
        for (u32 i = 0; i < n; ++i)
            for (u32 j = 0; j < n; ++j) {
                Fvector3 d;
                // The grid runs from -1 to 1 in steps of 0.25 on the plane z = 1 before it is
                // pulled onto the sphere. The middle, i = j = 4, becomes (0, 0, 0.5), and a corner
                // lies about 0.289 from zero on each axis.
                d.set(-1.f + 2.f * float(i) / float(n - 1), -1.f + 2.f * float(j) / float(n - 1), 1.f).normalize();
                s->add(0.5f * d.x, 0.5f * d.y, 0.5f * d.z);
            }
        s->add(0, 0, 0);
    }
    const u32 origin = n * n;
    auto at = [](u32 i, u32 j) { return i * n + j; };
    // The inside point sits between the origin and the cap. The origin itself is a corner of the
    // side triangles and so could not decide their winding.
    const Fvector3 inside = Fvector3().set(0, 0, 0.3f);
    for (u32 i = 0; i + 1 < n; ++i)
        for (u32 j = 0; j + 1 < n; ++j) {
            solid.triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), inside);
            solid.triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), inside);
        }
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j + 1 < n; ++j) {
            // One loop draws both families of grid lines: the second call is the first with its
            // indices exchanged. That gives 144 segments.
            wire.line(at(i, j), at(i, j + 1));
            wire.line(at(j, i), at(j + 1, i));
        }
    // The border walked once around: four edges of 8 segments each.
    u32 border[4 * (n - 1)], b = 0;
    // Each edge leaves out its last corner, because the next edge starts there. The walk therefore
    // has 32 different points, and the remainder in the loop below joins the last to the first.
    for (u32 j = 0; j + 1 < n; ++j)
        border[b++] = at(0, j);
    for (u32 i = 0; i + 1 < n; ++i)
        border[b++] = at(i, n - 1);
    for (u32 j = n - 1; j > 0; --j)
        border[b++] = at(n - 1, j);
    for (u32 i = n - 1; i > 0; --i)
        border[b++] = at(i, 0);
    for (u32 k = 0; k < b; ++k) {
        // 32 triangles from the origin close the sides of the cone under the cap.
        solid.triangle(origin, border[k], border[(k + 1) % b], inside);
        wire.line(origin, border[k]);
    }
}

void Build(SPrimitiveBuffer& shape, D3DPRIMITIVETYPE type, const ShapeData& d)
{
    // The type must be a triangle list or a line list, since any other value counts as two indices
    // per primitive. The solid box has 36 / 3 = 12 primitives, the wire box 24 / 2 = 12.
    const u32 per = type == D3DPT_TRIANGLELIST ? 3 : 2;
    shape.CreateFromData(type, u32(d.indices.size()) / per, d.positions.data(), u32(d.positions.size()),
                         d.indices.data(), u32(d.indices.size()));
}

void BuildTables()
{
    for (u32 i = 0; i < kCirclePoints; ++i) {
        const float c = std::cos(float(i) * kCircleStep), s = std::sin(float(i) * kCircleStep);
        g_circles[0][i].set(c, s, 0);
        g_circles[1][i].set(0, c, s);
        g_circles[2][i].set(c, 0, s);
    }
    // For each corner of the box +-0.505, three short lines towards the box along x, y and z.
    constexpr float corner = 0.505f, len = 0.25f;
    u32 k = 0;
    for (u32 i = 0; i < 8; ++i) {
        const Fvector3 p =
            Fvector3().set((i & 1) ? corner : -corner, (i & 2) ? corner : -corner, (i & 4) ? corner : -corner);
        for (u32 axis = 0; axis < 3; ++axis) {
            Fvector3 q = p;
            float& c = axis == 0 ? q.x : axis == 1 ? q.y : q.z;
            // Shortens one coordinate towards the centre: 0.505 becomes 0.255 and -0.505 becomes
            // -0.255, while the other two stay at the corner.
            c -= c > 0 ? len : -len;
            g_brackets[k++] = p;
            g_brackets[k++] = q;
        }
    }
}

} // namespace

// ---- SPrimitiveBuffer ----

void SPrimitiveBuffer::CreateFromData(D3DPRIMITIVETYPE type, u32 count, const Fvector3* positions, u32 vertices,
                                      const u16* indices, u32 indices_count)
{
    // Frees the buffers of an earlier call first, so building a shape twice does not leak them.
    Destroy();
    prim_type = type;
    prim_count = count;
    v_cnt = vertices;
    i_cnt = indices_count;
    const u32 stride = sizeof(FVF::L0uv);

    IDirect3DVertexBuffer9* pVB = nullptr;
    IDirect3DIndexBuffer9* pIB = nullptr;
    // Without a device the creation counts as an ordinary failure, so one path below handles both
    // cases.
    HRESULT hr = HW.pDevice ? HW.pDevice->CreateVertexBuffer(v_cnt * stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                                             &pVB, nullptr)
                            : D3DERR_INVALIDCALL;
    // A success code with a null buffer is turned into a failure; otherwise the Lock below would
    // go through a null pointer.
    if (SUCCEEDED(hr) && !pVB) hr = E_FAIL;
    DU_CHECK(hr, "HW.pDevice->CreateVertexBuffer(v_cnt*stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pVB, 0)");
    // Whatever fails below, the shape keeps nothing: a half-built shape would draw garbage.
    auto drop = [&]() {
        // Captured by reference, so it also releases an index buffer made after this point.
        // Clearing the pointers and counts leaves a shape with nothing to draw or to release
        // again.
        if (pIB) pIB->Release();
        if (pVB) pVB->Release();
        pIB = nullptr;
        pVB = nullptr;
        v_cnt = i_cnt = prim_count = 0;
    };
    if (FAILED(hr)) {
        drop();
        return;
    }

    u8* bytes = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    hr = pVB->Lock(0, 0, reinterpret_cast<void**>(&bytes), 0);
    if (SUCCEEDED(hr) && !bytes) hr = E_FAIL;
    if (FAILED(hr)) {
        drop();
        DU_CHECK(hr, "pVB->Lock(0,0,(LPVOID*)&bytes,0)");
        return;
    }
    // The vertices are plain white, so the buffers serve any colour: DrawShape passes the colour
    // at draw time as "tfactor".
    FVF::L0uv* v = reinterpret_cast<FVF::L0uv*>(bytes);
    for (u32 i = 0; i < v_cnt; ++i)
        SetL(v[i], positions[i], 0xFFFFFFFF);
    hr = pVB->Unlock();
    if (FAILED(hr)) {
        drop();
        DU_CHECK(hr, "pVB->Unlock()");
        return;
    }

    // A shape without indices draws its vertices in order through RenderDP, and its geometry gets
    // a null index buffer.
    if (i_cnt) {
        hr = HW.pDevice->CreateIndexBuffer(i_cnt * sizeof(u16), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                           &pIB, nullptr);
        if (SUCCEEDED(hr) && !pIB) hr = E_FAIL;
        if (FAILED(hr)) {
            drop();
            DU_CHECK(hr, "HW.pDevice->CreateIndexBuffer(i_cnt*sizeof(u16),D3DUSAGE_WRITEONLY,D3DFMT_INDEX16,D3DPOOL_"
                         "MANAGED,&pIB,NULL)");
            return;
        }
        bytes = nullptr;
        hr = pIB->Lock(0, 0, reinterpret_cast<void**>(&bytes), 0);
        if (SUCCEEDED(hr) && !bytes) hr = E_FAIL;
        if (FAILED(hr)) {
            drop();
            DU_CHECK(hr, "pIB->Lock(0,0,(LPVOID*)&bytes,0)");
            return;
        }
        std::memcpy(bytes, indices, i_cnt * sizeof(u16));
        hr = pIB->Unlock();
        if (FAILED(hr)) {
            drop();
            DU_CHECK(hr, "pIB->Unlock()");
            return;
        }
        // The drawing callback is bound after both buffers are filled, so a failure above returns
        // with the callback still cleared by Destroy.
        on_render.bind(this, &SPrimitiveBuffer::RenderDIP);
    } else {
        on_render.bind(this, &SPrimitiveBuffer::RenderDP);
    }

    // From here the buffers are reachable just through the geometry, which is where Destroy looks
    // for them. If the geometry cannot be made, they are released at once because no later call
    // could find them.
    geom.create(FVF::F_L, pVB, pIB);
    if (!geom) {
        on_render.clear();
        drop();
    }
}

void SPrimitiveBuffer::Destroy()
{
    // The geometry does not own the buffers: they go first, then the geometry.
    if (geom) {
        // A failed build leaves the geometry empty, so buffers already released by drop() are not
        // released a second time here.
        if (geom->vb) geom->vb->Release();
        if (geom->ib) geom->ib->Release();
    }
    geom.destroy();
    on_render.clear();
    v_cnt = i_cnt = prim_count = 0;
}

void SPrimitiveBuffer::RenderDIP(SPrimitiveBuffer* shape)
{
    // Vertex and index ranges start at 0 because the buffers belong to this one shape, unlike the
    // shared streams where drawing starts at a given offset.
    RCache.dbg_DIP(shape->prim_type, shape->geom, 0, 0, shape->v_cnt, 0, shape->prim_count);
}

void SPrimitiveBuffer::RenderDP(SPrimitiveBuffer* shape)
{
    RCache.dbg_DP(shape->prim_type, shape->geom, 0, shape->prim_count);
}

// ---- life cycle ----

void CDrawUtilities::OnDeviceCreate()
{
    // Registers the object for OnRender. OnDeviceDestroy must remove it again, so the two calls
    // have to stay paired.
    Device.seq_render.Add(this, REG_PRIORITY_LOW);

    {
        // The arrays are needed just while Build copies them into device buffers, so each pair is
        // dropped at the end of its block.
        ShapeData solid, wire;
        MakeCone(solid, wire);
        Build(m_SolidCone, D3DPT_TRIANGLELIST, solid);
        Build(m_WireCone, D3DPT_LINELIST, wire);
    }
    {
        ShapeData solid, wire;
        // The sphere is the one shape whose solid and wire forms come from separate builders and
        // share no vertices.
        MakeSolidSphere(solid);
        MakeWireSphere(wire);
        Build(m_SolidSphere, D3DPT_TRIANGLELIST, solid);
        Build(m_WireSphere, D3DPT_LINELIST, wire);
    }
    {
        ShapeData solid, wire;
        MakeSphereCap(solid, wire);
        Build(m_SolidSpherePart, D3DPT_TRIANGLELIST, solid);
        Build(m_WireSpherePart, D3DPT_LINELIST, wire);
    }
    {
        ShapeData solid, wire;
        MakeCylinder(solid, wire);
        Build(m_SolidCylinder, D3DPT_TRIANGLELIST, solid);
        Build(m_WireCylinder, D3DPT_LINELIST, wire);
    }
    {
        ShapeData solid, wire;
        MakeBox(solid, wire);
        Build(m_SolidBox, D3DPT_TRIANGLELIST, solid);
        Build(m_WireBox, D3DPT_LINELIST, wire);
    }
    BuildTables();

    // Without stream buffers (a failed creation, already reported) the stream geometries stay empty.
    IDirect3DVertexBuffer9* vb = RCache.vertex_stream.Buffer();
    // The index buffer may be null while the vertex buffer exists. The list and strip drawing does
    // not need it, and DrawOctahedron tests for it before locking.
    IDirect3DIndexBuffer9* ib = RCache.index_stream.Buffer();
    if (vb) {
        geom_L.create(FVF::F_L, vb, ib);
        geom_TL.create(FVF::F_TL, vb, ib);
        geom_LIT.create(FVF::F_LIT, vb, ib);
    }

    if (pSettings && pSettings->section_exist("stat_font"))
        font = NewObject<CGameFont>("stat_font");
    else
        Msg("! Debug drawing: no \"stat_font\" section in the system configuration; labels are not drawn");
}

void CDrawUtilities::OnDeviceDestroy()
{
    // Taken off the render list first, so the object is no longer registered while its font and
    // shapes go.
    Device.seq_render.Remove(this);
    DeleteAndNull(font);
    for (SPrimitiveBuffer* s : {&m_SolidCone, &m_WireCone, &m_SolidSphere, &m_WireSphere, &m_SolidSpherePart,
                                &m_WireSpherePart, &m_SolidCylinder, &m_WireCylinder, &m_SolidBox, &m_WireBox})
        s->Destroy();
    // These geometries merely refer to the buffers of the backend's streams, so the buffers are
    // not released here as they are for the shapes.
    geom_L.destroy();
    geom_TL.destroy();
    geom_LIT.destroy();
}

void CDrawUtilities::OnRender()
{
    if (font) font->OnRender();
}

// ---- lines and marks ----

void CDrawUtilities::DrawLines(const Fvector3* points, u32 lines, u32 color)
{
    // Takes two points per line, not a connected path. Zero lines end in the null check. The
    // points are read in the current world transform and drawn with the bound shader; neither is
    // set here, so callers must do it first.
    u32 first = 0;
    FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 2 * lines, first);
    if (!v) return;
    for (u32 i = 0; i < 2 * lines; ++i)
        SetL(v[i], points[i], color);
    DrawStreamed(geom_L, D3DPT_LINELIST, first, 2 * lines, lines);
}

void CDrawUtilities::DrawCrossMark(const Fvector3& p, float size, u32 color, BOOL diagonal)
{
    DrawCrossMarkEx(p, size, size, size, size, size, size, color, diagonal);
}

void CDrawUtilities::DrawCrossMarkEx(const Fvector3& p, float nx, float ny, float nz, float px, float py, float pz,
                                     u32 color, BOOL diagonal)
{
    // The arms are kept as offsets from the mark's centre so that the diagonal copy can be turned
    // about the centre and moved to p afterwards.
    Fvector3 offsets[6];
    offsets[0].set(-nx, 0, 0);
    offsets[1].set(px, 0, 0);
    offsets[2].set(0, -ny, 0);
    offsets[3].set(0, py, 0);
    offsets[4].set(0, 0, -nz);
    offsets[5].set(0, 0, pz);
    Fvector3 points[12];
    for (u32 i = 0; i < 6; ++i)
        points[i].add(p, offsets[i]);
    // Three lines use the first 6 points. The other 6 are filled and sent just for a diagonal
    // mark.
    u32 lines = 3;
    if (diagonal) {
        // The same three lines turned by 45 degrees about x, then y, then z.
        Fmatrix rx, ry, rz, r;
        rx.SetRotationX(PI_DIV_4);
        ry.SetRotationY(PI_DIV_4);
        rz.SetRotationZ(PI_DIV_4);
        r.mul(rx, ry).mulB_44(rz);
        for (u32 i = 0; i < 6; ++i) {
            // Turns the arm without translation; adding p before this step would swing the mark
            // around the world origin.
            r.transform_dir(points[6 + i], offsets[i]);
            points[6 + i].add(p);
        }
        lines = 6;
    }
    DrawLines(points, lines, color);
}

void CDrawUtilities::DrawCrossMarkDiagonal(const Fvector3& p, float size, u32 color)
{
    DrawCrossMarkEx(p, size, size, size, size, size, size, color, TRUE);
}

void CDrawUtilities::DrawPointLightMark(const Fvector3& p, float radius, u32 color)
{
    // The point is given in world space, so a world transform left from earlier drawing would
    // displace the mark. The identity stays set afterwards.
    RCache.set_xform_world(Fidentity);
    DrawCrossMarkEx(p, radius, radius, radius, radius, radius, radius, color, TRUE);
}

void CDrawUtilities::DrawPivotMark(const Fvector3& p, float size)
{
    // Binds its own shader but leaves the world transform as it is, the reverse of
    // DrawPointLightMark.
    BindShader(Device.m_wireShader, kWhite);
    DrawCrossMarkEx(p, size, size, size, size, size, size, 0xFF7FFF7F, FALSE);
}

void CDrawUtilities::DrawFlagPole(const Fvector3& p, float heading, float height, float size, float flag_size,
                                  u32 color, BOOL outline)
{
    Fvector3 top, dir, down;
    top.set(p.x, p.y + height, p.z);
    // Heading 0 points along +z and a quarter turn along +x. flag_size is the flag's length along
    // the heading, while size is how far it hangs down.
    dir.set(std::sin(heading) * flag_size, 0, std::cos(heading) * flag_size);
    down.set(0, -size, 0);
    // The flag: from the pole top out along the heading and down by size, back to the pole.
    Fvector3 a = top, b, c, d;
    // With p at the origin, height 2, size 0.5, flag_size 1 and heading 0, the corners are a (0,
    // 2, 0), b (0, 2, 1), c (0, 1.5, 1) and d (0, 1.5, 0).
    b.add(top, dir);
    c.add(b, down);
    d.add(top, down);
    const Fvector3 pole[2] = {p, top};
    DrawLines(pole, 1, color);
    if (outline) {
        // Three edges are enough: the fourth side, from d back to a, lies on the pole already
        // drawn.
        const Fvector3 edges[6] = {a, b, b, c, c, d};
        DrawLines(edges, 3, color);
        return;
    }
    u32 first = 0;
    FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 6, first);
    if (!v) return;
    const Fvector3 tris[6] = {a, b, c, a, c, d};
    for (u32 i = 0; i < 6; ++i)
        SetL(v[i], tris[i], color);
    DrawStreamed(geom_L, D3DPT_TRIANGLELIST, first, 6, 2);
}

void CDrawUtilities::DrawOctahedron(const Fvector3& p, float radius, u32 color)
{
    // The order +x, -x, +y, -y, +z, -z is what the two index tables below refer to.
    Fvector3 corners[6];
    corners[0].set(p.x + radius, p.y, p.z);
    corners[1].set(p.x - radius, p.y, p.z);
    corners[2].set(p.x, p.y + radius, p.z);
    corners[3].set(p.x, p.y - radius, p.z);
    corners[4].set(p.x, p.y, p.z + radius);
    corners[5].set(p.x, p.y, p.z - radius);
    // Faces: one per octant, wound clockwise from outside.
    static const u16 faces[24] = {0, 2, 4, 0, 5, 2, 0, 4, 3, 0, 3, 5, 1, 4, 2, 1, 2, 5, 1, 3, 4, 1, 5, 3};
    // Every pair of corners except the three opposite ones, 0-1, 2-3 and 4-5, which gives 12
    // edges.
    static const u16 edges[24] = {0, 2, 0, 3, 0, 4, 0, 5, 1, 2, 1, 3, 1, 4, 1, 5, 2, 4, 4, 3, 3, 5, 5, 2};
    struct Pass
    {
        const u16* indices;
        D3DPRIMITIVETYPE type;
        u32 primitives;
        u32 color;
    } passes[2] = {{faces, D3DPT_TRIANGLELIST, 8, Darken(color)}, {edges, D3DPT_LINELIST, 12, color}};
    // The colour is stored in the vertices, so the same six corners are written once for the
    // darkened faces and again for the edges. Both passes use 24 indices: 8 triangles or 12 lines.
    for (const Pass& pass : passes) {
        u32 first = 0, firstIndex = 0;
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 6, first);
        if (!v) return;
        for (u32 i = 0; i < 6; ++i)
            SetL(v[i], corners[i], pass.color);
        RCache.vertex_stream.Unlock(6, geom_L.stride());
        // The vertices are already unlocked here, so returning without an index buffer leaves
        // nothing locked.
        u16* I = RCache.index_stream.Buffer() ? RCache.index_stream.Lock(24, firstIndex) : nullptr;
        if (!I) return;
        std::memcpy(I, pass.indices, 24 * sizeof(u16));
        RCache.index_stream.Unlock(24);
        // The base vertex is added to each index by the device, so the tables can count from 0
        // wherever the corners landed in the stream.
        RCache.dbg_DIP(pass.type, geom_L, first, 0, 6, firstIndex, pass.primitives);
    }
}

void CDrawUtilities::DrawWireSphere(const Fvector3& p, float radius, u32 color)
{
    DrawWireSphereEx(p, radius, color, FALSE);
}

void CDrawUtilities::DrawWireSphereEx(const Fvector3& p, float radius, u32 color, BOOL cross)
{
    for (const Fvector3* circle : g_circles) {
        u32 first = 0;
        // One vertex more than the circle has points: the strip ends on its first point, reached
        // through the remainder at i = 32.
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, kCirclePoints + 1, first);
        // Leaves the loop but not the method, so the cross mark is still attempted.
        if (!v) break;
        for (u32 i = 0; i <= kCirclePoints; ++i)
            SetL(v[i], Fvector3().mad(p, circle[i % kCirclePoints], radius), color);
        DrawStreamed(geom_L, D3DPT_LINESTRIP, first, kCirclePoints + 1, kCirclePoints);
    }
    if (cross) DrawCrossMarkEx(p, radius, radius, radius, radius, radius, radius, color, FALSE);
}

void CDrawUtilities::DrawSpotCone(const Fvector3& p, const Fvector3& direction, float range, float angle, u32 color)
{
    Fmatrix frame;
    FrameAlong(direction, frame);
    // The angle is the full opening of the cone, so half of it separates the rim from the axis. At
    // 60 degrees cs is 0.866 and sn is 0.5.
    const float half = angle / 2.f, cs = std::cos(half), sn = std::sin(half);
    Fvector3 points[2 * (kCirclePoints + 1)];
    for (u32 i = 0; i < kCirclePoints; ++i) {
        const float a = float(i) * kCircleStep;
        Fvector3 d;
        // The squares of cs and sn add up to 1, so d is a unit vector and the slanted lines are
        // exactly range long.
        d.set(frame.k).mul(cs);
        d.mad(frame.i, sn * std::cos(a)).mad(frame.j, sn * std::sin(a));
        points[2 * i] = p;
        points[2 * i + 1].mad(p, d, range);
    }
    // The 33rd line is the axis. It reaches the full range, past the rim's plane: with range 10
    // and 60 degrees the rim lies at 8.66 and the axis ends at 10.
    points[2 * kCirclePoints] = p;
    points[2 * kCirclePoints + 1].mad(p, frame.k, range);
    DrawLines(points, kCirclePoints + 1, color);
}

void CDrawUtilities::DrawSunLight(const Fvector3& p, const Fvector3& direction, float radius, float range, u32 color)
{
    Fmatrix frame;
    FrameAlong(direction, frame);
    Fvector3 points[6];
    for (u32 i = 0; i < 3; ++i) {
        const float a = PI_MUL_2 * float(i) / 3.f;
        Fvector3 start;
        // Three parallel rays start 120 degrees apart on a circle of 0.71 times the radius, so
        // their starts lie inside the sphere drawn last.
        start.set(p).mad(frame.i, 0.71f * radius * std::cos(a)).mad(frame.j, 0.71f * radius * std::sin(a));
        points[2 * i] = start;
        points[2 * i + 1].mad(start, frame.k, range);
    }
    DrawLines(points, 3, color);
    DrawWireSphereEx(p, radius, color, TRUE);
}

void CDrawUtilities::DrawSegment(const Fvector3& p0, const Fvector3& p1, u32 color)
{
    const Fvector3 points[2] = {p0, p1};
    DrawLines(points, 1, color);
}

void CDrawUtilities::DrawSegmentPair(const Fvector3 points[2], u32 color)
{
    DrawSegment(points[0], points[1], color);
}

void CDrawUtilities::DrawRay(const Fvector3& p, const Fvector3& direction, float length, u32 color)
{
    // The direction is used as given: a vector of length 2 doubles the ray's length.
    DrawSegment(p, Fvector3().mad(p, direction, length), color);
}

void CDrawUtilities::DrawArrowLink(const Fvector3& p0, const Fvector3& p1, float size, u32 color)
{
    Fvector3 back;
    back.sub(p0, p1);
    // When both ends coincide there is no direction to normalise, and the head is drawn as if the
    // arrow pointed along +z.
    if (back.square_magnitude() > flt_min)
        back.normalize();
    else
        back.set(0, 0, -1);
    Fvector3 u, v;
    Perpendiculars(back, u, v);
    // The head: two perpendicular pairs of lines from p1, back towards p0 and out to the sides.
    Fvector3 points[10];
    points[0] = p1;
    points[1] = p0;
    const Fvector3 sides[4] = {u, Fvector3().invert(u), v, Fvector3().invert(v)};
    for (u32 i = 0; i < 4; ++i) {
        points[2 + 2 * i] = p1;
        // Each barb goes back by size and out by half of it. For an arrow from the origin to (0,
        // 0, 10) with size 1, the barbs end at (±0.5, 0, 9) and (0, ±0.5, 9).
        points[3 + 2 * i].mad(p1, back, size).mad(sides[i], size * 0.5f);
    }
    DrawLines(points, 5, color);
}

void CDrawUtilities::DrawTriangleNormal(const Fvector3 points[3], float length, u32 color)
{
    DrawTriangleNormalEx(points[0], points[1], points[2], length, color);
}

void CDrawUtilities::DrawTriangleNormalEx(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, float length,
                                          u32 color)
{
    Fvector3 centre, e1, e2, n;
    centre.add(p0, p1).add(p2).mul(0.33333334f);
    e1.sub(p1, p0);
    e2.sub(p2, p0);
    // The order of the corners decides the side: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives a normal
    // along +z.
    n.crossproduct(e1, e2);
    // A triangle without area keeps its near-zero normal, so the segment shrinks to about a point
    // and no division by zero happens.
    if (n.square_magnitude() > flt_min) n.normalize();
    DrawSegment(centre, Fvector3().mad(centre, n, length), color);
}

void CDrawUtilities::DrawSelectionBoxOf(const Fbox& box, const u32* color)
{
    Fvector3 centre, size;
    box.getcenter(centre);
    size.sub(box.max, box.min);
    DrawSelectionBox(centre, size, color);
}

void CDrawUtilities::DrawSelectionBox(const Fvector3& centre, const Fvector3& size, const u32* color)
{
    RCache.dbg_SetRS(D3DRS_FILLMODE, D3DFILL_SOLID);
    Fvector3 points[kBracketPoints];
    // The brackets scale with the box and stand slightly outside it: an edge of 2 puts the corners
    // at ±1.01 with arms 0.5 long.
    for (u32 i = 0; i < kBracketPoints; ++i)
        points[i].mul(g_brackets[i], size).add(centre);
    // The colour is optional; null means white with alpha 0.
    DrawLines(points, kBracketPoints / 2, color ? *color : 0x00FFFFFF);
    RCache.dbg_SetRS(D3DRS_FILLMODE, D3DFILL_SOLID);
}

// ---- labels and screen space ----

void CDrawUtilities::DrawScreenPoint(const Fvector3& p, int size, u32 color, LPCSTR label, u32 label_color)
{
    float x, y;
    // A point that does not project loses its label as well as its square.
    if (!Project(p, true, x, y)) return;
    const float s = float(size);
    u32 first = 0;
    FVF::TL1uv* v = LockVertices<FVF::TL1uv>(geom_TL, 5, first);
    if (v) {
        // size is half the side in pixels, so 4 gives a square 8 pixels wide. The fifth vertex
        // repeats the first to close the strip.
        SetTL(v[0], x - s, y - s, 0, 1, color);
        SetTL(v[1], x + s, y - s, 0, 1, color);
        SetTL(v[2], x + s, y + s, 0, 1, color);
        SetTL(v[3], x - s, y + s, 0, 1, color);
        SetTL(v[4], x - s, y - s, 0, 1, color);
        DrawStreamed(geom_TL, D3DPT_LINESTRIP, first, 5, 4);
    }
    // Does not depend on the square: the label is still printed when the vertex stream could not
    // be locked. It starts at the lower edge of the square, level with the point.
    if (label && font) {
        font->SetColor(label_color);
        font->Out(x, y + s, "%s", label);
    }
}

void CDrawUtilities::DrawLabelledPoint(const Fvector3& p, u32 color, LPCSTR label)
{
    DrawScreenPoint(p, 1, color, label, 0xFFFFFFFF);
    // The cross is measured in world units and shrinks with distance, while the square above keeps
    // its size in pixels.
    DrawCrossMarkEx(p, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, color, FALSE);
}

void CDrawUtilities::DrawLabelledSegment(const Fvector3& p0, const Fvector3& p1, u32 color, LPCSTR label)
{
    // The label and the pixel square go to the first end alone; both ends get a cross.
    DrawScreenPoint(p0, 1, color, label, 0xFFFFFFFF);
    for (const Fvector3* p : {&p0, &p1})
        DrawCrossMarkEx(*p, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, color, FALSE);
    DrawSegment(p0, p1, color);
}

void CDrawUtilities::DrawLabelledTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 color,
                                          LPCSTR label)
{
    DrawScreenPoint(p0, 1, color, label, 0xFFFFFFFF);
    for (const Fvector3* p : {&p0, &p1, &p2})
        DrawCrossMarkEx(*p, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, color, FALSE);
    DrawSegment(p0, p1, color);
    DrawSegment(p1, p2, color);
    DrawSegment(p2, p0, color);
}

void CDrawUtilities::PrintText(const Fvector3& p, LPCSTR text, u32 color, u32 shadow_color)
{
    float x, y;
    if (!text || !font || !Project(p, true, x, y)) return;
    // Printed as it is: the text is an argument, never a format.
    font->SetColor(shadow_color);
    font->Out(x, y, "%s", text);
    // The text goes second, one pixel up and left, so it covers the shadow and leaves a rim of it
    // showing below and to the right.
    font->SetColor(color);
    font->Out(x - 1.f, y - 1.f, "%s", text);
}

void CDrawUtilities::DrawScreenRect(const Ivector2& a, const Ivector2& b)
{
    u32 first = 0;
    FVF::TL1uv* v = LockVertices<FVF::TL1uv>(geom_TL, 4, first);
    if (!v) return;
    constexpr u32 color = 0x407FFF7F;
    SetTL(v[0], float(a.x), float(a.y), 0.0001f, 0.9999f, color);
    SetTL(v[1], float(a.x), float(b.y), 0.0001f, 0.9999f, color);
    SetTL(v[2], float(b.x), float(b.y), 0.0001f, 0.9999f, color);
    SetTL(v[3], float(b.x), float(a.y), 0.0001f, 0.9999f, color);
    RCache.vertex_stream.Unlock(4, geom_TL.stride());
    // The two corners may come in any order, and exchanging one coordinate reverses the winding,
    // so culling would hide some rectangles.
    RCache.set_CullMode(D3DCULL_NONE);
    BindShader(Device.m_selectionShader, kWhite);
    RCache.dbg_DP(D3DPT_TRIANGLEFAN, geom_TL, first, 2);
    // Puts back the counter-clockwise culling that the clockwise front faces of the other shapes
    // need.
    RCache.set_CullMode(D3DCULL_CCW);
}

namespace {

// Three coloured lines from a screen origin, with "x", "y", "z" labels at the given ends.
struct AxisLines
{
    // Positions are in screen pixels, as Project returns them.
    float ox, oy;
    float ex[3], ey[3]; // ends, in the order drawn
    u32 originColor;
    // Entry i belongs to the line ending at ex[i], ey[i], and so does labels[i]. The three arrays
    // must be filled in the same order.
    u32 colors[3];
    const char* labels[3];
    u32 labelColor, labelShadeColor; // first printed at the end, second one pixel up and left
};

} // namespace

static void DrawAxisLines(ref_geom& geom, CGameFont* font, const AxisLines& a)
{
    u32 first = 0;
    FVF::TL1uv* v = LockVertices<FVF::TL1uv>(geom, 6, first);
    if (v) {
        for (u32 i = 0; i < 3; ++i) {
            // The origin has its own darker colour, and Gouraud shading blends from it to the axis
            // colour at the far end.
            SetTL(v[2 * i], a.ox, a.oy, 0, 1, a.originColor);
            SetTL(v[2 * i + 1], a.ex[i], a.ey[i], 0, 1, a.colors[i]);
        }
        RCache.vertex_stream.Unlock(6, geom.stride());
        BindShader(Device.m_wireShader, kWhite);
        RCache.dbg_SetRS(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        RCache.dbg_DP(D3DPT_LINELIST, geom, first, 3);
        RCache.dbg_SetRS(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    }
    if (!font) return;
    // Labels do not need the vertex stream, so they are printed even when the lines could not be
    // drawn.
    for (u32 i = 0; i < 3; ++i) {
        font->SetColor(a.labelColor);
        font->Out(a.ex[i], a.ey[i], "%s", a.labels[i]);
        font->SetColor(a.labelShadeColor);
        font->Out(a.ex[i] - 1.f, a.ey[i] - 1.f, "%s", a.labels[i]);
    }
}

void CDrawUtilities::DrawScreenAxes(const Fmatrix& transform)
{
    Fvector3 origin;
    // A point 0.25 along the transform's z axis from its position. The ends add 0.015 along the
    // world axes, so the cross shows how the world is turned, whatever the transform's rotation.
    origin.mad(transform.c, transform.k, 0.25f);
    const Fvector3 ends[3] = {Fvector3().set(origin.x + 0.015f, origin.y, origin.z),
                              Fvector3().set(origin.x, origin.y + 0.015f, origin.z),
                              Fvector3().set(origin.x, origin.y, origin.z + 0.015f)};
    AxisLines a;
    if (!Project(origin, false, a.ox, a.oy)) return;
    for (u32 i = 0; i < 3; ++i)
        if (!Project(ends[i], false, a.ex[i], a.ey[i])) return;
    // Moves the cross from where it projects towards the lower left. At 1920 x 1080 the shift is
    // about -873 and +480, so a cross at the centre (960, 540) goes to about (87, 1020).
    const float dx = -0.45454544f * float(Device.m_width), dy = 0.44444445f * float(Device.m_height);
    a.ox += dx;
    a.oy += dy;
    // The ends get the same shift as the origin, which keeps the projected directions and lengths.
    for (u32 i = 0; i < 3; ++i) {
        a.ex[i] += dx;
        a.ey[i] += dy;
    }
    a.originColor = 0x00222222;
    a.colors[0] = 0x00FF0000;
    a.colors[1] = 0x0000FF00;
    a.colors[2] = 0x000000FF;
    a.labels[0] = "x";
    a.labels[1] = "y";
    a.labels[2] = "z";
    a.labelColor = 0xFF909090;
    a.labelShadeColor = 0xFF000000;
    DrawAxisLines(geom_TL, font, a);
}

void CDrawUtilities::DrawObjectAxes(const Fmatrix& transform, float size, BOOL selected)
{
    // Drawn in the order z, x, y.
    const Fvector3 ends[3] = {Fvector3().mad(transform.c, transform.k, size),
                              Fvector3().mad(transform.c, transform.i, size),
                              Fvector3().mad(transform.c, transform.j, size)};
    AxisLines a;
    if (!Project(transform.c, false, a.ox, a.oy)) return;
    for (u32 i = 0; i < 3; ++i)
        if (!Project(ends[i], false, a.ex[i], a.ey[i])) return;
    a.originColor = 0xFF222222;
    // Colours and labels follow the order of the ends: blue z, red x, green y. An object that is
    // not selected gets the same hues at half brightness.
    a.colors[0] = selected ? 0xFF0000FF : 0xFF000080;
    a.colors[1] = selected ? 0xFFFF0000 : 0xFF800000;
    a.colors[2] = selected ? 0xFF00FF00 : 0xFF008000;
    a.labels[0] = "z";
    a.labels[1] = "x";
    a.labels[2] = "y";
    a.labelColor = selected ? 0xFF000000 : 0xFF909090;
    a.labelShadeColor = selected ? 0xFFFFFFFF : 0xFF000000;
    DrawAxisLines(geom_TL, font, a);
}

// ---- filled shapes ----

void CDrawUtilities::DrawTriangle(const Fvector3& p0, const Fvector3& p1, const Fvector3& p2, u32 fill_color,
                                  u32 edge_color, BOOL fill, BOOL edges)
{
    // The first corner is repeated at the end to close the outline strip; the fill reads just the
    // first three.
    const Fvector3 points[4] = {p0, p1, p2, p0};
    u32 first = 0;
    if (fill) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 3, first);
        if (v) {
            for (u32 i = 0; i < 3; ++i)
                SetL(v[i], points[i], fill_color);
            DrawStreamed(geom_L, D3DPT_TRIANGLELIST, first, 3, 1);
        }
    }
    if (edges) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 4, first);
        if (v) {
            for (u32 i = 0; i < 4; ++i)
                SetL(v[i], points[i], edge_color);
            DrawStreamed(geom_L, D3DPT_LINESTRIP, first, 4, 3);
        }
    }
}

void CDrawUtilities::DrawBoxAt(const Fvector3& offset, const Fvector3& half_size, BOOL fill, BOOL edges, u32 fill_color,
                               u32 edge_color)
{
    // Uses the corner numbering of the unit box, one index bit per axis, so the edge loop and the
    // face table can work with indices 0 to 7.
    auto corner = [&](u32 i) {
        return Fvector3().set(offset.x + ((i & 1) ? half_size.x : -half_size.x),
                              offset.y + ((i & 2) ? half_size.y : -half_size.y),
                              offset.z + ((i & 4) ? half_size.z : -half_size.z));
    };
    u32 first = 0;
    if (edges) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 24, first);
        if (v) {
            u32 n = 0;
            for (u32 i = 0; i < 8; ++i)
                for (u32 bit = 1; bit < 8; bit <<= 1)
                    if (!(i & bit)) {
                        // Two vertices for each of 12 edges fill exactly the 24 that were locked.
                        SetL(v[n++], corner(i), edge_color);
                        SetL(v[n++], corner(i | bit), edge_color);
                    }
            DrawStreamed(geom_L, D3DPT_LINELIST, first, 24, 12);
        }
    }
    if (fill) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 36, first);
        if (v) {
            // Faces wound clockwise from outside, as the unit box.
            static const u8 faces[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                         2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
            // The corners are repeated for each triangle because this path uses no index buffer:
            // 12 triangles take 36 vertices.
            for (u32 i = 0; i < 36; ++i)
                SetL(v[i], corner(faces[i]), fill_color);
            DrawStreamed(geom_L, D3DPT_TRIANGLELIST, first, 36, 12);
        }
    }
}

void CDrawUtilities::DrawQuad(const Fvector3& centre, const Fvector3& a, const Fvector3& b, u32 fill_color,
                              u32 edge_color, BOOL cull, BOOL fill, BOOL edges)
{
    Fvector3 corners[5];
    // a and b are half edges, measured from the centre. With the centre at the origin, a = (1, 0,
    // 0) and b = (0, 0, 2), the corners are (-1, 0, -2), (-1, 0, 2), (1, 0, 2) and (1, 0, -2).
    corners[0].set(centre).sub(a).sub(b);
    corners[1].set(centre).sub(a).add(b);
    corners[2].set(centre).add(a).add(b);
    corners[3].set(centre).add(a).sub(b);
    corners[4] = corners[0];
    u32 first = 0;
    if (fill) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 4, first);
        if (v) {
            for (u32 i = 0; i < 4; ++i)
                SetL(v[i], corners[i], fill_color);
            RCache.vertex_stream.Unlock(4, geom_L.stride());
            BindShader(Device.m_selectionShader, kWhite);
            // Through the cache, so that it knows what the device holds.
            if (!cull) RCache.set_CullMode(D3DCULL_NONE);
            // A fan of four vertices makes the two triangles of the quad. The order of a and b
            // sets its winding, and with it the visible side when culling stays on.
            RCache.dbg_DP(D3DPT_TRIANGLEFAN, geom_L, first, 2);
            if (!cull) RCache.set_CullMode(D3DCULL_CCW);
        }
    }
    if (edges) {
        FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 5, first);
        if (v) {
            for (u32 i = 0; i < 5; ++i)
                SetL(v[i], corners[i], edge_color);
            RCache.vertex_stream.Unlock(5, geom_L.stride());
            // Fill and outline use different shaders, so this method binds both itself; a shader
            // bound by the caller is replaced.
            BindShader(Device.m_wireShader, kWhite);
            RCache.dbg_DP(D3DPT_LINESTRIP, geom_L, first, 4);
        }
    }
}

void CDrawUtilities::DrawPlaneByNormal(const Fvector3& centre, const Fvector3& normal, const Fvector2& half_size,
                                       u32 fill_color, u32 edge_color, BOOL cull, BOOL fill, BOOL edges)
{
    // The limit applies to the squared length, so a normal shorter than about 0.0003 draws
    // nothing.
    if (normal.square_magnitude() < 1e-7f) return;
    Fvector3 n, a, b;
    n.normalize(normal);
    Perpendiculars(n, a, b);
    // half_size.x follows the first perpendicular and half_size.y the second. For the normal (0,
    // 1, 0) these are z and x, so x of the half size runs along the world's z.
    DrawQuad(centre, a.mul(half_size.x), b.mul(half_size.y), fill_color, edge_color, cull, fill, edges);
}

void CDrawUtilities::DrawPlaneByRotation(const Fvector3& centre, const Fvector2& half_size, const Fvector3& angles,
                                         u32 fill_color, u32 edge_color, BOOL cull, BOOL fill, BOOL edges)
{
    // The rectangle of the xz plane (normal y) turned by the angles.
    Fmatrix r;
    r.SetRotationAngles(angles);
    Fvector3 a, b;
    // With zero angles half_size.x runs along x and half_size.y along z.
    a.mul(r.i, half_size.x);
    b.mul(r.k, half_size.y);
    DrawQuad(centre, a, b, fill_color, edge_color, cull, fill, edges);
}

void CDrawUtilities::DrawParallelogram(const Fvector3& origin, const Fvector3& edge_a, const Fvector3& edge_b,
                                       u32 fill_color, u32 edge_color, BOOL fill, BOOL edges)
{
    // The centre form of the same four corners: origin, +a, +a+b, +b.
    Fvector3 centre, a, b;
    a.mul(edge_a, 0.5f);
    b.mul(edge_b, 0.5f);
    centre.set(origin).add(a).add(b);
    // TRUE leaves the cull mode alone, so exchanging the two edges changes which side is drawn.
    DrawQuad(centre, a, b, fill_color, edge_color, TRUE, fill, edges);
}

void CDrawUtilities::DrawLineBatch()
{
    const u32 count = u32(g_lineBatch.size());
    // One vertex makes no line. With an odd count the division below ignores the last vertex.
    if (count < 2) return;
    u32 first = 0;
    FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, count, first);
    if (!v) return;
    std::memcpy(static_cast<void*>(v), g_lineBatch.data(), count * sizeof(FVF::L0uv));
    RCache.vertex_stream.Unlock(count, geom_L.stride());
    // The batch holds world positions, so the world transform is reset before it is drawn.
    RCache.set_xform_world(Fidentity);
    BindShader(Device.m_wireShader, kWhite);
    RCache.dbg_DP(D3DPT_LINELIST, geom_L, first, count / 2);
}

void CDrawUtilities::DrawEntityMarker(u32 color, ref_shader shader)
{
    BindShader(Device.m_wireShader, kWhite);
    u32 first = 0;
    if (FVF::L0uv* v = LockVertices<FVF::L0uv>(geom_L, 5, first)) {
        // The marker is one unit high at the origin of its own space; the caller places it through
        // the world transform. The strip runs up the pole, out along the flag, down and back to
        // the pole.
        SetL(v[0], Fvector3().set(0, 0, 0), color);
        SetL(v[1], Fvector3().set(0, 1, 0), color);
        SetL(v[2], Fvector3().set(0, 1, 0.5f), color);
        SetL(v[3], Fvector3().set(0, 0.5f, 0.5f), color);
        SetL(v[4], Fvector3().set(0, 0.5f, 0), color);
        DrawStreamed(geom_L, D3DPT_LINESTRIP, first, 5, 4);
    }
    // Without a shader of its own the flag is drawn with the wire shader bound above.
    if (shader) BindShader(shader, kWhite);
    // Both sides of the flag: a fan around the pole top there and back again.
    if (FVF::LIT* v = LockVertices<FVF::LIT>(geom_LIT, 6, first)) {
        v[0].set(Fvector3().set(0, 1, 0), color, 0, 0);
        v[1].set(Fvector3().set(0, 1, 0.5f), color, 1, 0);
        v[2].set(Fvector3().set(0, 0.5f, 0.5f), color, 1, 1);
        v[3].set(Fvector3().set(0, 0.5f, 0), color, 0, 1);
        v[4].set(Fvector3().set(0, 0.5f, 0.5f), color, 1, 1);
        v[5].set(Fvector3().set(0, 1, 0.5f), color, 1, 0);
        // Four triangles from six vertices: the first two show one side of the flag, and the last
        // two cover the same area with reversed winding, so it is seen from both sides with
        // culling on.
        DrawStreamed(geom_LIT, D3DPT_TRIANGLEFAN, first, 6, 4);
    }
}

// ---- unit shapes and placed shapes ----

void CDrawUtilities::DrawShape(SPrimitiveBuffer& solid, SPrimitiveBuffer& wire, BOOL fill, BOOL edges, u32 fill_color,
                               u32 edge_color)
{
    if (edges) {
        // The shape is drawn in the current world transform, so the placing methods set that
        // before they come here. The edge colour travels as "tfactor", not in the vertices.
        BindShader(Device.m_wireShader, edge_color);
        wire.Render();
    }
    if (fill) {
        // Nearly opaque fills draw with the wire shader, the rest blended with the selection shader.
        BindShader(fill_color > 0xFDFFFFFF ? Device.m_wireShader : Device.m_selectionShader, fill_color);
        solid.Render();
    }
    // Sets the fixed-function texture factor to white for whatever is drawn next.
    RCache.dbg_SetRS(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
}

void CDrawUtilities::DrawUnitSphere(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color)
{
    // This unit sphere has radius 1, while the box, the cone and the cylinder span 1 across. The
    // methods that place shapes choose their scale by this.
    DrawShape(m_SolidSphere, m_WireSphere, fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawUnitSphereCap(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color)
{
    DrawShape(m_SolidSpherePart, m_WireSpherePart, fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawUnitCone(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color)
{
    DrawShape(m_SolidCone, m_WireCone, fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawUnitCylinder(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color)
{
    DrawShape(m_SolidCylinder, m_WireCylinder, fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawUnitBox(BOOL fill, BOOL edges, u32 fill_color, u32 edge_color)
{
    DrawShape(m_SolidBox, m_WireBox, fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawBoxInFrame(const Fmatrix& parent, const Fvector3& centre, const Fvector3& half_size,
                                    u32 fill_color, u32 edge_color, BOOL fill, BOOL edges)
{
    Fmatrix w;
    w.identity();
    // The unit box reaches 0.5 from its centre, so the half size is doubled: a half size of 3
    // scales by 6 and puts the face at 0.5 * 6 = 3.
    w.i.mul(parent.i, 2.f * half_size.x);
    w.j.mul(parent.j, 2.f * half_size.y);
    w.k.mul(parent.k, 2.f * half_size.z);
    // The centre is given in the parent's space and goes through the whole parent transform, while
    // the rows above take just its axes.
    parent.transform_tiny(w.c, centre);
    RCache.set_xform_world(w);
    DrawUnitBox(fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawBoxBetween(const Fvector3& p0, const Fvector3& p1, u32 fill_color, u32 edge_color, BOOL fill,
                                    BOOL edges)
{
    Fvector3 size, mid;
    size.sub(p1, p0);
    // The points can be any two opposite corners. (4, 0, 0) and (1, 2, 3) give a size of (3, 2, 3)
    // around the middle (2.5, 1, 1.5); a negative size would mirror the box and turn its faces
    // inside out.
    size.abs(size);
    mid.average(p0, p1);
    Fmatrix w;
    w.scale(size);
    // Comes after the scale, so the middle point itself is not scaled.
    w.translate_over(mid);
    RCache.set_xform_world(w);
    DrawUnitBox(fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawOrientedBox(const Fmatrix& parent, const Fobb& box, u32 fill_color, u32 edge_color)
{
    Fmatrix local, w;
    box.GetTransform(local);
    local.i.mul(2.f * box.m_halfsize.x);
    local.j.mul(2.f * box.m_halfsize.y);
    local.k.mul(2.f * box.m_halfsize.z);
    // The box's own transform applies first and the parent's second; the scale is already in the
    // local rows, so it acts along the box's axes.
    w.mul_43(local, parent);
    RCache.set_xform_world(w);
    DrawUnitBox(TRUE, TRUE, fill_color, edge_color);
}

void CDrawUtilities::DrawSphereOf(const Fmatrix& parent, const Fsphere& sphere, u32 fill_color, u32 edge_color,
                                  BOOL fill, BOOL edges)
{
    DrawSphereAt(parent, sphere.P, sphere.R, fill_color, edge_color, fill, edges);
}

void CDrawUtilities::DrawSphereAt(const Fmatrix& parent, const Fvector3& centre, float radius, u32 fill_color,
                                  u32 edge_color, BOOL fill, BOOL edges)
{
    Fmatrix w;
    w.identity();
    // Not doubled as for the box, because the unit sphere already has radius 1.
    w.i.mul(parent.i, radius);
    w.j.mul(parent.j, radius);
    w.k.mul(parent.k, radius);
    parent.transform_tiny(w.c, centre);
    RCache.set_xform_world(w);
    DrawUnitSphere(fill, edges, fill_color, edge_color);
}

// The unit shape's z turned to the direction, scaled by radius across and height along, at the point.
static void PlaceAlong(const Fmatrix& parent, const Fvector3& at, const Fvector3& direction, float height, float radius,
                       Fmatrix& w)
{
    Fmatrix local;
    FrameAlong(direction, local);
    local.i.mul(radius);
    local.j.mul(radius);
    // Along z the cone runs from 0 to 1 and the cylinder from -0.5 to 0.5. The same placement
    // therefore puts the cone's apex, but the cylinder's centre, at the given point.
    local.k.mul(height);
    local.c.set(at);
    // Position and direction are in the parent's space, so the parent is applied after the local
    // placement.
    w.mul_43(local, parent);
}

void CDrawUtilities::DrawCylinderAt(const Fmatrix& parent, const Fvector3& centre, const Fvector3& direction,
                                    float height, float radius, u32 fill_color, u32 edge_color, BOOL fill, BOOL edges)
{
    Fmatrix w;
    PlaceAlong(parent, centre, direction, height, radius, w);
    RCache.set_xform_world(w);
    DrawUnitCylinder(fill, edges, fill_color, edge_color);
}

void CDrawUtilities::DrawConeAt(const Fmatrix& parent, const Fvector3& apex, const Fvector3& direction, float height,
                                float radius, u32 fill_color, u32 edge_color, BOOL fill, BOOL edges)
{
    Fmatrix w;
    PlaceAlong(parent, apex, direction, height, radius, w);
    RCache.set_xform_world(w);
    DrawUnitCone(fill, edges, fill_color, edge_color);
}

// ---- raw primitives ----

namespace {

// Writes the caller's vertices (the first again at the end when closed) and draws them,
// with culling off unless asked for.
template <class V, class Put>
void DrawRaw(ref_geom& geom, D3DPRIMITIVETYPE type, u32 count, u32 vertex_count, BOOL cull, BOOL closed, Put put)
{
    // Needed for the closed case too: with no vertices, the closing step would read an element 0
    // that does not exist.
    if (!vertex_count) return;
    // The closing vertex is added here, but the caller's primitive count is used unchanged. A
    // closed outline of 4 points sends 5 vertices and needs a count of 4.
    const u32 n = vertex_count + (closed ? 1 : 0);
    u32 first = 0;
    V* v = LockVertices<V>(geom, n, first);
    if (!v) return;
    for (u32 i = 0; i < vertex_count; ++i)
        put(v[i], i);
    if (closed) put(v[vertex_count], 0);
    RCache.vertex_stream.Unlock(n, geom.stride());
    if (!cull) RCache.set_CullMode(D3DCULL_NONE);
    RCache.dbg_DP(type, geom, first, count);
    // The counter-clockwise mode is put back just when it was switched off, so a draw with culling
    // leaves the state alone.
    if (!cull) RCache.set_CullMode(D3DCULL_CCW);
}

} // namespace

void CDrawUtilities::DrawPrimitiveColored(D3DPRIMITIVETYPE type, u32 count, const Fvector3* positions, u32 vertex_count,
                                          u32 color, BOOL cull, BOOL closed)
{
    // Positions are in the space of the current world transform. As in the two methods below, no
    // shader is bound here, so the caller binds one first.
    if (!positions) return;
    DrawRaw<FVF::L0uv>(geom_L, type, count, vertex_count, cull, closed,
                       [&](FVF::L0uv& v, u32 i) { SetL(v, positions[i], color); });
}

void CDrawUtilities::DrawPrimitiveScreen(D3DPRIMITIVETYPE type, u32 count, const FVF::TL1uv* vertices, u32 vertex_count,
                                         BOOL cull, BOOL closed)
{
    if (!vertices) return;
    // The vertices are copied unchanged, so position, rhw, colour and texture coordinates are the
    // caller's to fill in.
    DrawRaw<FVF::TL1uv>(geom_TL, type, count, vertex_count, cull, closed,
                        [&](FVF::TL1uv& v, u32 i) { v = vertices[i]; });
}

void CDrawUtilities::DrawPrimitiveTextured(D3DPRIMITIVETYPE type, u32 count, const FVF::LIT* vertices, u32 vertex_count,
                                           BOOL cull, BOOL closed)
{
    if (!vertices) return;
    DrawRaw<FVF::LIT>(geom_LIT, type, count, vertex_count, cull, closed, [&](FVF::LIT& v, u32 i) { v = vertices[i]; });
}
