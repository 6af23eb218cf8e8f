// Skeleton wallmarks and bone picking: the box tests against brute force, the
// projection, the wallmark record, and on a writer-made cube skeleton the
// hits, replacement, expiry, the per-frame pass, ignored bones, the skinned
// vertices handed to the renderer and picking against every face of a bone.
#include "visual/SkeletonCustom.h"

#include "kernel/Device.h"
#include "modules/render_common/ModelRender.h"
#include "platform/core/zkMisc.h"
#include "platform/core/zkStream.h"
#include "tools/lib/OgfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {
Fvector3 V(float x, float y, float z)
{
    Fvector3 v;
    v.set(x, y, z);
    return v;
}

Fobb Box(const Fvector3& centre, const Fvector3& half, const Fmatrix& rotation)
{
    Fobb b;
    Fmatrix33 r;
    r.set(rotation);
    b.set(r, centre, half);
    return b;
}

// Brute force: the parameter interval of the ray inside each slab of the box. The
// margin says how far the answer is from flipping (skipped when tiny).
bool SlabRayObb(const Fvector3& start, const Fobb& box, const Fvector3& dir, float& margin)
{
    const Fvector3* axis[3] = {&box.m_rotate.i, &box.m_rotate.j, &box.m_rotate.k};
    const float half[3] = {box.m_halfsize.x, box.m_halfsize.y, box.m_halfsize.z};
    Fvector3 offset;
    offset.sub(start, box.m_translate);
    double lo = 0, hi = 1e30;
    margin = 1e30f;
    for (int a = 0; a < 3; ++a) {
        const double o = offset.dot(*axis[a]), d = dir.dot(*axis[a]);
        if (std::abs(d) < 1e-9) {
            margin = std::min(margin, float(std::abs(std::abs(o) - half[a])));
            if (std::abs(o) > half[a]) return false;
            continue;
        }
        double t1 = (-half[a] - o) / d, t2 = (half[a] - o) / d;
        if (t1 > t2) std::swap(t1, t2);
        lo = std::max(lo, t1);
        hi = std::min(hi, t2);
    }
    margin = std::min(margin, float(std::abs(hi - lo)));
    return lo <= hi;
}
} // namespace

TEST(RayIntersectsObb, AgreesWithSlabsOverRandomRays)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1.f, 1.f), pos(0.1f, 1.5f);
    int hits = 0, misses = 0, behind = 0;
    for (int n = 0; n < 10000; ++n) {
        Fvector3 axis = V(unit(rng), unit(rng), unit(rng));
        if (axis.square_magnitude() < 1e-3f) continue;
        axis.normalize();
        Fmatrix rot;
        rot.rotation(axis, unit(rng) * 3.14159f);
        const Fobb box = Box(V(unit(rng) * 2, unit(rng) * 2, unit(rng) * 2), V(pos(rng), pos(rng), pos(rng)), rot);
        const Fvector3 start = V(unit(rng) * 5, unit(rng) * 5, unit(rng) * 5);
        // Aimed near the box, so that hits and near misses are both common.
        Fvector3 dir = V(unit(rng) * 2.5f, unit(rng) * 2.5f, unit(rng) * 2.5f);
        dir.add(box.m_translate).sub(start);
        if (dir.square_magnitude() < 1e-3f) continue;
        dir.normalize();
        float margin;
        const bool expected = SlabRayObb(start, box, dir, margin);
        if (margin < 1e-3f) continue;
        ASSERT_EQ(RayIntersectsObb(start, box, dir), expected) << "case " << n;
        expected ? ++hits : ++misses;
        // The same line the other way round: a box wholly behind the start is missed.
        Fvector3 back;
        back.invert(dir);
        float m2;
        const bool expectedBack = SlabRayObb(start, box, back, m2);
        if (m2 < 1e-3f) continue;
        ASSERT_EQ(RayIntersectsObb(start, box, back), expectedBack) << "reversed case " << n;
        if (expected != expectedBack) ++behind;
    }
    // Enough of each kind for the comparison to mean something.
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 2000);
    EXPECT_GT(behind, 1000);
}

TEST(RayIntersectsObb, EdgeCases)
{
    Fmatrix id;
    id.identity();
    const Fobb box = Box(V(0, 0, 0), V(1, 1, 1), id);
    struct Case
    {
        Fvector3 start, dir;
        bool hit;
    } cases[] = {
        {V(0, 0, 0), V(0, 0, 1), true},    // starting inside
        {V(0, 0, -5), V(0, 0, 1), true},   // head on
        {V(0, 0, 5), V(0, 0, 1), false},   // pointing away
        {V(0, 2, -5), V(0, 0, 1), false},  // parallel beside the box
        {V(0, 0.5f, -5), V(0, 0, 1), true} // parallel through the box
    };
    for (const Case& c : cases)
        EXPECT_EQ(RayIntersectsObb(c.start, box, c.dir), c.hit) << c.start.x << " " << c.start.y << " " << c.start.z;
}

TEST(SphereIntersectsObb, DistanceToTheBoxAgainstTheRadius)
{
    Fmatrix id, turned;
    id.identity();
    turned.SetRotationY(0.78539816f); // 45 degrees
    const Fobb axisBox = Box(V(1, 0, 0), V(1, 1, 1), id);
    const Fobb turnedBox = Box(V(0, 0, 0), V(1, 1, 1), turned);
    struct Case
    {
        const Fobb* box;
        Fvector3 centre;
        float radius;
        bool touches;
    } cases[] = {
        {&axisBox, V(1, 0, 0), 0.01f, true},         // centre inside
        {&axisBox, V(3, 0, 0), 1.f, true},           // touching a face exactly
        {&axisBox, V(3.01f, 0, 0), 1.f, false},      // just off a face
        {&axisBox, V(3, 2, 0), 1.3f, false},         // within the radius on each axis, not by distance
        {&axisBox, V(3, 2, 0), 1.42f, true},         // beyond the corner edge by sqrt 2
        {&turnedBox, V(1.3f, 0, 0), 0.01f, true},    // inside the turned box though outside its unturned one
        {&turnedBox, V(1.3f, 0, 1.3f), 0.45f, false} // beside a face of the turned box: 1.838 - 1 from it
    };
    for (const Case& c : cases) {
        Fsphere s;
        s.set(c.centre, c.radius);
        EXPECT_EQ(SphereIntersectsObb(s, *c.box), c.touches)
            << c.centre.x << " " << c.centre.y << " " << c.centre.z << " r " << c.radius;
    }
}

TEST(BuildWallmarkProjection, LooksAlongTheHitAndTurnsByTheRandomDraw)
{
    struct Case
    {
        Fvector3 normal, dir;
    } cases[] = {
        {V(0, 0, -1), V(0, 0, 1)},         // head on
        {V(1, 0, 0), V(-0.6f, 0, 0.8f)},   // slanted
        {V(0, 1, 0), V(0, -1, 0)},         // from above: the up hint becomes x
        {V(0, -1, 0), V(0.1f, 0.995f, 0)}, // from below, nearly vertical
    };
    const float size = 0.25f;
    const Fvector3 contact = V(1, 2, 3);
    for (const Case& c : cases) {
        Random.seed(77);
        CRandom copy(77);
        const s32 draw = copy.Next();
        const float a = float(draw) * 2.1305939e-5f - 0.34906587f;
        Fmatrix m;
        BuildWallmarkProjection(m, contact, c.normal, c.dir, size);

        Fvector3 d;
        d.sub(c.normal, c.dir).normalize();
        Fvector3 up = std::abs(d.y) > 0.99f ? V(1, 0, 0) : V(0, 1, 0);
        up.mad(d, -up.dot(d)).normalize(); // the hint made orthogonal to d
        Fvector3 right;
        right.crossproduct(up, d);

        const float k = 1.f / (0.9f * size);
        Fvector3 p;
        m.transform_tiny(p, contact);
        EXPECT_NEAR(p.x, 0.f, 1e-5f);
        EXPECT_NEAR(p.y, 0.f, 1e-5f);
        EXPECT_NEAR(p.z, k, 1e-4f); // the eye is one unit behind the contact along d

        // A point 0.9 x size along the up axis lands on the unit circle, turned by a.
        Fvector3 q;
        q.mad(contact, up, 0.9f * size);
        m.transform_tiny(p, q);
        EXPECT_NEAR(p.x, -std::sin(a), 1e-4f);
        EXPECT_NEAR(p.y, std::cos(a), 1e-4f);
        q.mad(contact, right, 0.9f * size);
        m.transform_tiny(p, q);
        EXPECT_NEAR(p.x, std::cos(a), 1e-4f);
        EXPECT_NEAR(p.y, std::sin(a), 1e-4f);
        // Along d the depth grows.
        q.mad(contact, d, 0.5f);
        m.transform_tiny(p, q);
        EXPECT_NEAR(p.z, 1.5f * k, 1e-4f);
        // The draw was taken from the core generator.
        EXPECT_EQ(Random.getSeed(), copy.getSeed());
    }
}

TEST(SkeletonWallmark, RecordCountsFacesAndFindsSimilarMarks)
{
    // Two distinct shader objects (the manager is not needed to tell them apart).
    ref_shader a(NewObject<Shader>()), b(NewObject<Shader>());
    Fmatrix xform;
    xform.identity();
    ref_wallmark wm(NewObject<CSkeletonWallmark>(nullptr, &xform, a, V(1, 1, 1), 5.f));
    EXPECT_EQ(wm->dwReference, 1u);
    EXPECT_EQ(wm->VCount(), 0u);
    wm->m_faces.resize(4);
    EXPECT_EQ(wm->VCount(), 12u);
    EXPECT_EQ(wm->TimeStart(), 5.f);
    EXPECT_EQ(wm->XFORM(), &xform);
    struct Case
    {
        const ref_shader* shader;
        Fvector3 point;
        bool similar;
    } cases[] = {
        {&a, V(1, 1, 1), true},       {&a, V(1.019f, 0.981f, 1.019f), true},
        {&a, V(1.021f, 1, 1), false}, {&a, V(1, 1, 0.979f), false},
        {&b, V(1, 1, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wm->Similar(*c.shader, c.point, 0.02f), c.similar) << c.point.x << " " << c.point.z;
}

// ---------------------------------------------------------------------------------------------
// A skeleton of cubes, one bone each, made by the model writer and loaded by the stand-in
// renderer; all bind poses are the identity, so bone space is model space.

namespace {
struct SCube
{
    Fvector3 centre, half;
    u16 bone;
};

// The faces of an axis-aligned box, wound so that the outside is the front.
void AppendCubeMesh(std::string& text, const SCube& c, u32& vertexCount, std::vector<Fvector3>* corners)
{
    const float* cc = &c.centre.x;
    const float* hh = &c.half.x;
    for (int a = 0; a < 3; ++a)
        for (int s = 1; s >= -1; s -= 2) {
            // u x v is the outward normal.
            int u = (a + 1) % 3, v = (a + 2) % 3;
            if (s < 0) std::swap(u, v);
            const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
                float p[3], n[3] = {0, 0, 0};
                p[a] = cc[a] + s * hh[a];
                p[u] = cc[u] + signs[k][0] * hh[u];
                p[v] = cc[v] + signs[k][1] * hh[v];
                n[a] = float(s);
                char line[256];
                std::snprintf(line, sizeof line, "vertex1w %u %g %g %g %g %g %g %g %g\n", c.bone, p[0], p[1], p[2],
                              n[0], n[1], n[2], uv[k][0], uv[k][1]);
                text += line;
                if (corners) corners->push_back(V(p[0], p[1], p[2]));
            }
            char line[128];
            const u32 b = vertexCount;
            std::snprintf(line, sizeof line, "face %u %u %u\nface %u %u %u\n", b, b + 1, b + 2, b, b + 2, b + 3);
            text += line;
            vertexCount += 4;
        }
}

// Bones: 0 root, a cube at the origin; 1 side, a cube at x = 3 whose box is wider than its
// mesh; 2 shield, a plate in front of the root cube (z = -3) with the given shape flags
// (ignored by wallmarks unless a test says otherwise).
std::string CubeSkeleton(u16 shieldFlags, bool secondChild, std::vector<std::vector<Fvector3>>* faces)
{
    std::string t = "type skeleton\n";
    t += "bone root \"\"\n obb 0 0 0 1 1 1\n shape box\n bind 0 0 0 0 0 0\n";
    t += "bone side root\n obb 3 0 0 1.5 1.5 1.5\n shape box\n bind 0 0 0 0 0 0\n";
    t += "bone shield root\n obb 0 0 -3 1 1 0.1\n shape box " + std::to_string(shieldFlags) + "\n bind 0 0 0 0 0 0\n";
    const SCube cubes[] = {{V(0, 0, 0), V(1, 1, 1), 0}, {V(3, 0, 0), V(1, 1, 1), 1}, {V(0, 0, -3), V(1, 1, 0.1f), 2}};
    std::vector<Fvector3> corners;
    t += "child {\n type skinned\n";
    u32 count = 0;
    for (const SCube& c : cubes)
        AppendCubeMesh(t, c, count, faces ? &corners : nullptr);
    t += "}\n";
    if (secondChild) {
        // A plate of the root bone, nearer to a ray from -z than the root cube.
        t += "child {\n type skinned\n";
        count = 0;
        AppendCubeMesh(t, {V(0, 0, -1.5f), V(0.8f, 0.8f, 0.05f), 0}, count, nullptr);
        t += "}\n";
    }
    if (faces) {
        // Per bone: three corners per face, in the first child's vertex order.
        faces->assign(3, {});
        for (size_t q = 0; q < corners.size(); q += 4) {
            const u16 bone = u16(q / 24);
            const Fvector3* c = &corners[q];
            (*faces)[bone].insert((*faces)[bone].end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
        }
    }
    return t;
}

// Keeps every wallmark handed over, in order.
class WallmarkRecorder : public zk_render::CModelRender
{
public:
    zk_vector<ref_wallmark> m_handed;
    void skeleton_wallmark_add(ref_wallmark wallmark) override { m_handed.push_back(wallmark); }
};

class CubeSkeletonTest : public ::testing::Test
{
protected:
    WallmarkRecorder render;
    IRender_Visual* model = nullptr;
    IRender_Visual* instance = nullptr;
    CKinematics* k = nullptr;
    Fmatrix xform;
    ref_shader shaderA, shaderB;

    void Load(u16 shieldFlags = BoneShape::sfNoPickable, bool secondChild = false)
    {
        CMemoryWriter w;
        std::string error;
        ASSERT_TRUE(WriteOgfDescription(CubeSkeleton(shieldFlags, secondChild, nullptr), w, error)) << error;
        IReader r(w.pointer(), w.size());
        model = render.visual_new_from_data("test\\cubes.ogf", &r);
        ASSERT_NE(model, nullptr);
        instance = render.visual_instance(model);
        ASSERT_NE(instance, nullptr);
        k = instance->dcast_PKinematics();
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->LL_BoneCount(), 3);
        Device.m_timeGlobal = 100.f;
        Device.m_timeGlobalMs = 100000;
        Device.m_frame = 1;
        k->CalculateBones(TRUE);
    }
    void SetUp() override
    {
        // Turned a quarter about y and moved: world and model space differ.
        xform.SetRotationY(1.5707964f);
        xform.c.set(10, 1, 5);
        shaderA = NewObject<Shader>();
        shaderB = NewObject<Shader>();
    }
    void TearDown() override
    {
        render.m_handed.clear();
        render.visual_delete(instance, false);
        render.visual_delete(model, false);
        instance = model = nullptr;
        k = nullptr;
    }
    // A model-space ray given to AddWallmark in world space.
    void Shoot(const Fvector3& start, const Fvector3& dir, const ref_shader& shader, float size)
    {
        Fvector3 s, d;
        xform.transform_tiny(s, start);
        xform.transform_dir(d, dir);
        k->AddWallmark(&xform, s, d, shader, size);
    }
    // The next frame's wallmark pass.
    void Pass(float time)
    {
        Device.m_timeGlobal = time;
        ++Device.m_frame;
        render.m_handed.clear();
        k->CalculateWallmarks();
    }
};
} // namespace

TEST_F(CubeSkeletonTest, AHitKeepsTheFacesAroundTheContactInModelSpace)
{
    Load();
    Random.seed(5);
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.5f);
    ASSERT_EQ(k->m_wallmarks.size(), 1u);
    const CSkeletonWallmark& wm = *k->m_wallmarks[0];
    EXPECT_EQ(wm.Parent(), k);
    EXPECT_EQ(wm.XFORM(), &xform);
    EXPECT_EQ(wm.m_shader, shaderA);
    EXPECT_EQ(wm.TimeStart(), 100.f);
    EXPECT_TRUE(wm.ContactPoint().similar(V(0, 0.2f, -1), 1e-5f));
    EXPECT_TRUE(wm.m_localBounds.P.similar(V(0, 0.2f, -1), 1e-5f));
    EXPECT_FLOAT_EQ(wm.m_localBounds.R, 1.f);
    Fvector3 world;
    xform.transform_tiny(world, V(0, 0.2f, -1));
    EXPECT_TRUE(wm.m_worldBounds.P.similar(world, 1e-4f));
    EXPECT_FLOAT_EQ(wm.m_worldBounds.R, 1.f);
    // The two triangles of the root cube's -z side: the only faces turned like the hit one.
    ASSERT_EQ(wm.m_faces.size(), 2u);
    for (const WallmarkFace& f : wm.m_faces)
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(f.vert[c].z, -1.f);
            EXPECT_EQ(f.bone_id[c][0], 0);
            EXPECT_EQ(f.bone_id[c][1], 0);
            EXPECT_EQ(f.weight[c], 0.f);
        }
}

TEST_F(CubeSkeletonTest, RaysThatMeetNoFaceAddNothing)
{
    Load();
    struct Case
    {
        const char* what;
        Fvector3 start, dir;
    } cases[] = {
        {"no box on the way", V(0, 5, -10), V(0, 0, 1)},
        {"pointing away", V(0, 0, -10), V(0, 0, -1)},
        {"through the side bone's box beside its mesh", V(3, 1.3f, -10), V(0, 0, 1)},
        // The only front faces on this line lie behind the start.
        {"from inside the root cube", V(0, 0.1f, 0), V(0, 0, 1)},
    };
    for (const Case& c : cases) {
        Shoot(c.start, c.dir, shaderA, 0.5f);
        EXPECT_TRUE(k->m_wallmarks.empty()) << c.what;
        k->ClearWallmarks();
    }
    // A bone out of the visible mask is not asked, though its pose still holds.
    k->m_visibleBones &= ~u64(1);
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.5f);
    EXPECT_TRUE(k->m_wallmarks.empty()) << "hidden bone";
    k->m_visibleBones |= 1;
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.5f);
    EXPECT_EQ(k->m_wallmarks.size(), 1u) << "shown again";

    // The loaded model has no pose to hit.
    CKinematics* loaded = model->dcast_PKinematics();
    Fvector3 ws, wd;
    xform.transform_tiny(ws, V(0, 0.2f, -10));
    xform.transform_dir(wd, V(0, 0, 1));
    loaded->AddWallmark(&xform, ws, wd, shaderA, 0.5f);
    EXPECT_TRUE(loaded->m_wallmarks.empty());
}

TEST_F(CubeSkeletonTest, IgnoredBonesNeitherStopTheRayNorTakeTheMark)
{
    struct Case
    {
        u16 shieldFlags;
        float contactZ;
        bool shieldFaces;
    } cases[] = {
        {1, -1.f, false}, // through the shield onto the root cube
        {0, -3.1f, true}, // a shield that counts stops the ray
    };
    for (const Case& c : cases) {
        Load(c.shieldFlags);
        // A big mark: its sphere reaches the shield's box from the root cube.
        Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 2.5f);
        ASSERT_EQ(k->m_wallmarks.size(), 1u) << c.shieldFlags;
        const CSkeletonWallmark& wm = *k->m_wallmarks[0];
        EXPECT_NEAR(wm.ContactPoint().z, c.contactZ, 1e-5f) << c.shieldFlags;
        bool shield = false;
        for (const WallmarkFace& f : wm.m_faces)
            for (int v = 0; v < 3; ++v)
                shield |= f.bone_id[v][0] == 2 || f.bone_id[v][1] == 2;
        EXPECT_EQ(shield, c.shieldFaces) << c.shieldFlags;
        EXPECT_FALSE(wm.m_faces.empty());
        TearDown();
    }
}

TEST_F(CubeSkeletonTest, ANearMarkOfTheSameShaderReplacesTheOlderOne)
{
    Load();
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.3f); // A at y 0.2
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderB, 0.3f); // another shader: both stay
    Shoot(V(0.5f, 0, -10), V(0, 0, 1), shaderA, 0.3f); // far from A: stays
    ASSERT_EQ(k->m_wallmarks.size(), 3u);
    CSkeletonWallmark* far = k->m_wallmarks[2]._get();
    Shoot(V(0.01f, 0.215f, -10), V(0, 0, 1), shaderA, 0.3f); // within 0.02 of A
    ASSERT_EQ(k->m_wallmarks.size(), 3u);
    // The last one took A's place; the new one is appended.
    EXPECT_EQ(k->m_wallmarks[0]._get(), far);
    EXPECT_EQ(k->m_wallmarks[1]->m_shader, shaderB);
    EXPECT_TRUE(k->m_wallmarks[2]->ContactPoint().similar(V(0.01f, 0.215f, -1), 1e-5f));
    Shoot(V(0.01f, 0.24f, -10), V(0, 0, 1), shaderA, 0.3f); // 0.025 from the last: a new one
    EXPECT_EQ(k->m_wallmarks.size(), 4u);
}

TEST_F(CubeSkeletonTest, MarksAreHandedOverOncePerFrameUntilThirtySeconds)
{
    Load();
    // A fresh copy has had no pass yet, whatever the frame counter says.
    EXPECT_EQ(k->m_wallmarksFrame, 0xFFFFFFFFu);
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.5f);
    ASSERT_EQ(k->m_wallmarks.size(), 1u);

    Device.m_frame = 0;
    render.m_handed.clear();
    k->CalculateWallmarks();
    EXPECT_EQ(render.m_handed.size(), 1u);
    k->CalculateWallmarks(); // the same frame: nothing
    EXPECT_EQ(render.m_handed.size(), 1u);

    Pass(129.9f);
    ASSERT_EQ(render.m_handed.size(), 1u);
    FVF::LIT vertices[6];
    FVF::LIT* out = vertices;
    ASSERT_EQ(render.m_handed[0]->VCount(), 6u);
    k->RenderWallmark(render.m_handed[0], out);
    EXPECT_EQ(out, vertices + 6);
    EXPECT_EQ(vertices[0].color, (254u << 24) | 0x808080u);
    EXPECT_EQ(k->m_wallmarks.size(), 1u);

    Pass(130.f);
    EXPECT_TRUE(render.m_handed.empty());
    EXPECT_TRUE(k->m_wallmarks.empty());
}

TEST_F(CubeSkeletonTest, MarksOutsideTheViewAreKeptButNotHandedOver)
{
    Load();
    Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, 0.5f);
    const Fvector3 centre = k->m_wallmarks[0]->m_worldBounds.P;
    // Everything beyond x = centre.x - 5 is outside.
    Fplane p;
    p.n.set(1, 0, 0);
    p.d = -(centre.x - 5.f);
    render.m_viewFrustum._clear();
    render.m_viewFrustum._add(p);
    Pass(101.f);
    EXPECT_TRUE(render.m_handed.empty());
    EXPECT_EQ(k->m_wallmarks.size(), 1u);
    render.m_viewFrustum._clear();
    Pass(102.f);
    EXPECT_EQ(render.m_handed.size(), 1u);
}

TEST_F(CubeSkeletonTest, RenderedVerticesFollowTheBonesAndTheOwner)
{
    Load();
    // Bone 0 turned a quarter about z and moved by (1, 0, 0); bone 1 moved by (0, 2, 0).
    k->LL_GetTransform_R(0).SetRotationZ(1.5707964f);
    k->LL_GetTransform_R(0).c.set(1, 0, 0);
    k->LL_GetTransform_R(1).translate(0, 2, 0);
    Fmatrix owner;
    owner.translate(10, 0, 0);
    ref_wallmark wm(NewObject<CSkeletonWallmark>(k, &owner, shaderA, V(0, 0, 0), 85.f));
    wm->m_localBounds.set(V(1, 2, 3), 1.f);
    WallmarkFace f;
    const Fvector3 bind[3] = {V(1, 0, 0), V(0, 0, 0), V(1, 1, 1)};
    const u16 bones[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    const float weights[3] = {0.f, 0.f, 0.25f};
    for (int c = 0; c < 3; ++c) {
        f.vert[c] = bind[c];
        f.uv[c].set(0.1f * c, 0.2f * c);
        f.bone_id[c][0] = bones[c][0];
        f.bone_id[c][1] = bones[c][1];
        f.weight[c] = weights[c];
    }
    wm->m_faces.push_back(f);

    Device.m_timeGlobal = 100.f; // 15 s old: alpha 127
    FVF::LIT vertices[3];
    FVF::LIT* out = vertices;
    k->RenderWallmark(wm, out);
    EXPECT_EQ(out, vertices + 3);
    // (1, 0, 0) turned to (0, 1, 0), moved by 1 in x, then by the owner.
    // (0, 0, 0) by bone 1 to (0, 2, 0). (1, 1, 1): 0.75 x (0, 1, 1) + (1, 0, 0) by bone 0,
    // i.e. (-1, 1, 1) + (1, 0, 0) = (0, 1, 1), and 0.25 x (1, 3, 1) by bone 1.
    const Fvector3 expected[3] = {V(11, 1, 0), V(10, 2, 0), V(10.25f, 1.5f, 1)};
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(vertices[c].p.similar(expected[c], 1e-5f))
            << c << ": " << vertices[c].p.x << " " << vertices[c].p.y << " " << vertices[c].p.z;
        EXPECT_EQ(vertices[c].color, (127u << 24) | 0x808080u);
        EXPECT_FLOAT_EQ(vertices[c].u, 0.1f * c);
        EXPECT_FLOAT_EQ(vertices[c].v, 0.2f * c);
    }
    // The world bounds follow the owner; the handle given is let go.
    EXPECT_TRUE(wm->m_worldBounds.P.similar(V(11, 2, 3), 1e-6f));
    EXPECT_EQ(wm->dwReference, 1u);

    struct Case
    {
        float now;
        u32 alpha;
    } ages[] = {{85.f, 0}, {80.f, 0}, {114.9f, 254}, {130.f, 255}, {1e30f, 255}};
    for (const Case& a : ages) {
        Device.m_timeGlobal = a.now;
        out = vertices;
        k->RenderWallmark(wm, out);
        EXPECT_EQ(vertices[0].color >> 24, a.alpha) << a.now;
    }

    // The loaded model has no bone instances: nothing is written.
    CKinematics* loaded = model->dcast_PKinematics();
    out = vertices;
    loaded->RenderWallmark(wm, out);
    EXPECT_EQ(out, vertices);
}

namespace {
// Nearest front face hit beyond the start (double precision); margin = how far the answer is
// from flipping (barycentric or range ties).
bool BrutePick(const std::vector<Fvector3>& corners, const Fmatrix& skin, const Fvector3& s, const Fvector3& d,
               float& range, Fvector3& normal, double& margin)
{
    bool hit = false;
    double best = range, second = 1e30;
    margin = 1e30;
    for (size_t f = 0; f + 2 < corners.size(); f += 3) {
        Fvector3 p[3];
        for (int c = 0; c < 3; ++c)
            skin.transform_tiny(p[c], corners[f + c]);
        const double e1[3] = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
        const double e2[3] = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double denom = n[0] * d.x + n[1] * d.y + n[2] * d.z;
        if (denom >= -1e-6) continue; // back face or parallel
        const double w[3] = {p[0].x - s.x, p[0].y - s.y, p[0].z - s.z};
        const double t = (n[0] * w[0] + n[1] * w[1] + n[2] * w[2]) / denom;
        const double q[3] = {s.x + d.x * t - p[0].x, s.y + d.y * t - p[0].y, s.z + d.z * t - p[0].z};
        // Barycentric coordinates of q in (e1, e2).
        const double d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
        const double d12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
        const double d22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
        const double q1 = q[0] * e1[0] + q[1] * e1[1] + q[2] * e1[2];
        const double q2 = q[0] * e2[0] + q[1] * e2[1] + q[2] * e2[2];
        const double det = d11 * d22 - d12 * d12;
        const double u = (d22 * q1 - d12 * q2) / det, v = (d11 * q2 - d12 * q1) / det;
        margin = std::min(margin, std::min({std::abs(u), std::abs(v), std::abs(1 - u - v), std::abs(t)}));
        if (u < 0 || v < 0 || u + v > 1 || t <= 0) continue;
        if (t < best) {
            second = best;
            best = t;
            hit = true;
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            normal.set(float(n[0] / len), float(n[1] / len), float(n[2] / len));
        } else
            second = std::min(second, t);
    }
    if (hit) margin = std::min(margin, second - best);
    range = float(best);
    return hit;
}
} // namespace

TEST_F(CubeSkeletonTest, PickingFindsTheNearestFaceOfTheBoneAsBruteForceDoes)
{
    Load();
    std::vector<std::vector<Fvector3>> faces;
    CubeSkeleton(0, false, &faces);
    // Moved and turned bones: picking works on the current pose.
    Fmatrix turn;
    turn.rotation(V(0.48f, 0.6f, 0.64f), 0.7f);
    turn.c.set(0.3f, -0.2f, 0.5f);
    k->LL_GetTransform_R(0).set(turn);
    k->LL_GetTransform_R(1).translate(0, 0.5f, 0);

    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    int hits = 0, misses = 0;
    for (int n = 0; n < 3000; ++n) {
        const u16 bone = u16(n % 2);
        const Fvector3 target = bone ? V(3, 0.5f, 0) : V(0.3f, -0.2f, 0.5f);
        Fvector3 start = V(unit(rng) * 6, unit(rng) * 6, unit(rng) * 6);
        start.add(target);
        Fvector3 dir = V(unit(rng) * 1.5f, unit(rng) * 1.5f, unit(rng) * 1.5f);
        dir.add(target).sub(start);
        if (dir.square_magnitude() < 1e-3f) continue;
        dir.normalize();

        float expectedRange = 50.f;
        Fvector3 expectedNormal = V(0, 0, 0);
        double margin;
        const bool expected =
            BrutePick(faces[bone], k->LL_GetTransform_R(bone), start, dir, expectedRange, expectedNormal, margin);
        if (margin < 1e-4) continue;

        // The same ray in world space.
        Fvector3 ws, wd;
        xform.transform_tiny(ws, start);
        xform.transform_dir(wd, dir);
        float range = 50.f;
        Fvector3 normal;
        normal.set(0, 0, 0);
        ASSERT_EQ(k->PickBone(xform, normal, range, ws, wd, bone), expected) << "ray " << n;
        if (!expected) {
            ++misses;
            continue;
        }
        ++hits;
        EXPECT_NEAR(range, expectedRange, 1e-4f) << "ray " << n;
        Fvector3 worldNormal;
        xform.transform_dir(worldNormal, expectedNormal);
        EXPECT_TRUE(normal.similar(worldNormal, 1e-4f)) << "ray " << n;
    }
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);

    // From inside the root cube: the faces behind the start do not count.
    float range = 50.f;
    Fvector3 normal = V(0, 0, 0), ws, wd;
    xform.transform_tiny(ws, V(0.3f, -0.2f, 0.5f));
    xform.transform_dir(wd, V(0, 0, 1));
    EXPECT_FALSE(k->PickBone(xform, normal, range, ws, wd, 0));
    EXPECT_EQ(range, 50.f);
}

TEST_F(CubeSkeletonTest, PickingStopsAtTheFirstChildThatHits)
{
    Load(BoneShape::sfNoPickable, true);
    Fvector3 ws, wd, normal;
    xform.transform_tiny(ws, V(0, 0.2f, -10));
    xform.transform_dir(wd, V(0, 0, 1));
    float range = 50.f;
    // The first child's root cube (z = -1), though the second child's plate (z = -1.55) is nearer.
    ASSERT_TRUE(k->PickBone(xform, normal, range, ws, wd, 0));
    EXPECT_NEAR(range, 9.f, 1e-5f);
    // A wallmark asks every child: it lands on the plate.
    k->AddWallmark(&xform, ws, wd, shaderA, 0.2f);
    ASSERT_EQ(k->m_wallmarks.size(), 1u);
    EXPECT_NEAR(k->m_wallmarks[0]->ContactPoint().z, -1.55f, 1e-5f);
}

TEST_F(CubeSkeletonTest, TheBoneBoxesGateTheRayAndTheMarksFaces)
{
    // The second child's plate belongs to the root bone but lies outside its box (z -1..1).
    Load(BoneShape::sfNoPickable, true);
    // Onto the plate's side, past every box: the face is not reached, though picking the
    // bone finds it.
    Shoot(V(-10, 0.3f, -1.53f), V(1, 0, 0), shaderA, 0.2f);
    EXPECT_TRUE(k->m_wallmarks.empty());
    Fvector3 ws, wd, normal;
    xform.transform_tiny(ws, V(-10, 0.3f, -1.53f));
    xform.transform_dir(wd, V(1, 0, 0));
    float range = 50.f;
    EXPECT_TRUE(k->PickBone(xform, normal, range, ws, wd, 0));
    EXPECT_NEAR(range, 9.2f, 1e-5f);

    // Onto the plate's front: the mark's sphere takes the root bone only when it reaches
    // the box, 0.55 away; a mark with no face is kept all the same.
    struct Case
    {
        float size;
        bool faces;
    } cases[] = {{0.2f, false}, {0.3f, false}, {0.6f, true}};
    for (const Case& c : cases) {
        k->ClearWallmarks();
        Shoot(V(0, 0.2f, -10), V(0, 0, 1), shaderA, c.size);
        ASSERT_EQ(k->m_wallmarks.size(), 1u) << c.size;
        const CSkeletonWallmark& wm = *k->m_wallmarks[0];
        EXPECT_NEAR(wm.ContactPoint().z, -1.55f, 1e-5f);
        EXPECT_EQ(!wm.m_faces.empty(), c.faces) << c.size;
        bool onPlate = false;
        for (const WallmarkFace& f : wm.m_faces)
            onPlate |= std::abs(f.vert[0].z + 1.55f) < 1e-5f;
        EXPECT_EQ(onPlate, c.faces) << c.size;
    }
}
