// Bone calculation of a skeleton instance on the device's clock: when it
// runs, what it computes, how the bounds follow the bones, and how hidden
// bones and skinned parts, Spawn, Depart and destruction behave.
#include <cmath>

#include "kernel/Device.h"
#include "platform/core/zkMisc.h"
#include "tests/visual/SkeletonCustom_fixture.h"

using namespace skeleton_test;

namespace {

// root at (0, 1, 0) with a (1, 1, 0) above it and b (1, 2, 0) above a; c at (-1, 1, 0).
// Part 0 moves with c alone, part 1 with a and b.
const char* const kFigure = "type skeleton\n"
                            "bone root \"\"\n obb 0 0 0 0.5 0.5 0.5\n bind 0 0 0 0 1 0\n"
                            "bone a root\n obb 0 0.5 0 0.25 0.5 0.25\n bind 0 0 0 1 0 0\n"
                            "bone b a\n obb 0 0 0 0.1 0.1 0.1\n bind 0 0 0 0 1 0\n"
                            "bone c root\n obb 0 0 0 0.2 0.2 0.2\n bind 0 0 0 -1 0 0\n"
                            "child {\ntype skinned\n"
                            " vertex1w 3 0 0 0 0 0 1 0 0\n vertex1w 3 1 0 0 0 0 1 0 0\n vertex1w 3 0 1 0 0 0 1 0 0\n"
                            " face 0 1 2\n}\n"
                            "child {\ntype skinned\n"
                            " vertex1w 1 0 0 0 0 0 1 0 0\n vertex1w 1 1 0 0 0 0 1 0 0\n vertex1w 2 0 1 0 0 0 1 0 0\n"
                            " face 0 1 2\n}\n";

// Model-space places of root, a, b and c, found by adding the bind offsets down the tree. For b:
// (0, 1, 0) + (1, 0, 0) + (0, 1, 0) = (1, 2, 0). Plain addition is enough because no bind pose is
// rotated.
const Fvector3 kPlace[4] = {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {-1, 1, 0}};

Fmatrix Translation(const Fvector3& p)
{
    Fmatrix m;
    m.translate(p);
    return m;
}

// The matrix of a hidden bone. All axes and the translation are zero, so each vertex skinned to it
// lands on the origin and its triangles have no area; _44 stays 1 to keep the matrix affine.
Fmatrix Collapsed()
{
    Fmatrix m;
    m.zero();
    m._44 = 1.f;
    return m;
}

struct Calls
{
    int calculations = 0;
};

// Runs when bones are really calculated, unlike m_hooks, which also counts calls that stop at the
// time check. The parameter must be the Calls object given to Callback, since it is cast without a
// check.
void CountCalculation(CKinematics* k)
{
    ++static_cast<Calls*>(k->m_callbackParam)->calculations;
}

class SkeletonCalculation : public SkeletonFixture
{
protected:
    CKinematics* model = nullptr;
    CountingSkeleton* k = nullptr;
    Calls calls;
    u32 savedTime = 0;

    void SetUp() override
    {
        SkeletonFixture::SetUp();
        // Device is global, so the clock the tests overwrite is kept here and restored in
        // TearDown.
        savedTime = Device.m_timeGlobalMs;
        model = Load(kFigure);
        ASSERT_NE(model, nullptr);
        k = Instance(model);
        ASSERT_NE(k, nullptr);
        k->Callback(CountCalculation, &calls);
    }
    void TearDown() override
    {
        // k is null when SetUp stopped early or when the test deleted the copy itself. It has to
        // go before the base class takes down the renderer that deletes it.
        if (k) Delete(k);
        Device.m_timeGlobalMs = savedTime;
        SkeletonFixture::TearDown();
    }
    // Sets the clock, then asks for the bones. Calling it again with the same time does nothing,
    // so tests have to move the time forward to see a change.
    void At(u32 ms, BOOL force = FALSE)
    {
        Device.m_timeGlobalMs = ms;
        k->CalculateBones(force);
    }
};

} // namespace

TEST_F(SkeletonCalculation, RunsAtMostEvery100MsUnlessForcedAndNeverTwiceAtOneTime)
{
    // The steps build on each other, each starting from the calcTime the one before left. From
    // 1099, 1198 is 99 ms later and too early, while 1199 is exactly 100 and calculates. At 500
    // after 1199 an unsigned difference would wrap to a huge number and wrongly count as late
    // enough.
    struct Step
    {
        u32 time;
        BOOL force;
        int hooks;        // OnCalculateBones runs
        int calculations; // the bones are calculated
        u32 calcTime;     // afterwards
    } const steps[] = {
        {1000, FALSE, 1, 1, 1000}, {1000, TRUE, 0, 0, 1000}, // the same time: nothing at all, even forced
        {1099, FALSE, 1, 0, 1000},                           // 99 ms later: the hook only
        {1099, TRUE, 1, 1, 1099},                            // forced: calculated
        {1099, TRUE, 0, 0, 1099},  {1198, FALSE, 1, 0, 1099}, {1199, FALSE, 1, 1, 1199},
        {500, FALSE, 1, 0, 1199}, // the clock went back: not before 100 ms past the last time
        {500, TRUE, 1, 1, 500},    {600, FALSE, 1, 1, 600},
    };
    for (const Step& s : steps) {
        // The counters run on through the whole table, so each step is judged by its difference.
        const int hooks = k->m_hooks, calculations = calls.calculations;
        At(s.time, s.force);
        EXPECT_EQ(k->m_hooks - hooks, s.hooks) << "at " << s.time << (s.force ? " forced" : "");
        EXPECT_EQ(calls.calculations - calculations, s.calculations) << "at " << s.time << (s.force ? " forced" : "");
        EXPECT_EQ(k->m_calcTime.load(), s.calcTime) << "at " << s.time;
    }
}

TEST_F(SkeletonCalculation, BonesFollowTheirBindPosesAndSkinToTheBindPose)
{
    At(1000);
    for (u16 id = 0; id < 4; ++id) {
        EXPECT_TRUE(Near(k->LL_GetTransform(id), Translation(kPlace[id])))
            << id << ": " << Rows(k->LL_GetTransform(id));
        // The skin transform carries a vertex from the bind pose to the current pose. With nothing
        // moved the two are the same, which makes it the identity.
        EXPECT_TRUE(Near(k->LL_GetTransform_R(id), Fidentity)) << id << ": " << Rows(k->LL_GetTransform_R(id));
    }
    // A callback moves its bone and, through it, the bones below.
    k->LL_GetBoneInstance(1).set_callback(
        7, [](CBoneInstance* b) { b->m_modelTransform.c.z += b->get_param(0); }, nullptr);
    // The callback reads this value when the bones are calculated, so it can be set after the
    // callback itself.
    k->LL_GetBoneInstance(1).set_param(0, 2.f);
    EXPECT_EQ(k->LL_GetBoneInstance(1).m_callbackType, 7u);
    At(1100);
    EXPECT_TRUE(Near(k->LL_GetTransform(1), Translation({1, 1, 2})));
    // The child starts from its parent's moved matrix: (1, 1, 2) + (0, 1, 0) = (1, 2, 2). Its skin
    // transform holds just the difference from the bind place, (0, 0, 2), and c is untouched
    // because it hangs from the root.
    EXPECT_TRUE(Near(k->LL_GetTransform(2), Translation({1, 2, 2})));
    EXPECT_TRUE(Near(k->LL_GetTransform_R(2), Translation({0, 0, 2})));
    EXPECT_TRUE(Near(k->LL_GetTransform(3), Translation(kPlace[3])));

    // Overwriting: the callback alone places the bone.
    k->LL_GetBoneInstance(1).set_callback(
        1, [](CBoneInstance* b) { b->m_modelTransform.translate(5, 5, 5); }, nullptr, TRUE);
    At(1200);
    EXPECT_TRUE(Near(k->LL_GetTransform(1), Translation({5, 5, 5})));
    EXPECT_TRUE(Near(k->LL_GetTransform(2), Translation({5, 6, 5})));
    // Overwriting without a callback keeps whatever the bone holds.
    k->LL_GetBoneInstance(1).m_callback = nullptr;
    // LL_GetTransform gives a writable reference. The overwrite flag is still set, so the
    // calculation skips the bind pose of a and this value survives, while b follows it to (-3, 1,
    // 0).
    k->LL_GetTransform(1) = Translation({-3, 0, 0});
    At(1300);
    EXPECT_TRUE(Near(k->LL_GetTransform(1), Translation({-3, 0, 0})));
    EXPECT_TRUE(Near(k->LL_GetTransform(2), Translation({-3, 1, 0})));
    k->LL_GetBoneInstance(1).reset_callback();
    EXPECT_EQ(k->LL_GetBoneInstance(1).m_callbackOverwrite, FALSE);
    EXPECT_EQ(k->LL_GetBoneInstance(1).m_callbackType, 0u);
}

TEST_F(SkeletonCalculation, BoundsHoldTheVisibleBoxesAndRefreshEvery32To62Calculations)
{
    Random.seed(12345);
    // A second generator with the same seed foretells the intervals drawn from the global Random.
    // This holds only while nothing else draws from Random during the test.
    CRandom draws(12345);
    At(1000); // the copy was invalidated: this calculation refreshes the bounds
    const Fbox& box = k->m_boundingBox;
    // The left side comes from c, -1 - 0.2 = -1.2, and the right from a, 1 + 0.25 = 1.25. The
    // bottom is the root's, 1 - 0.5 = 0.5, and the top is b's, 2 + 0.1 = 2.1. The sphere sits at
    // the box's centre and reaches its corners.
    EXPECT_TRUE(box.min.similar({-1.2f, 0.5f, -0.5f}, 1e-5f)) << box.min.x << " " << box.min.y << " " << box.min.z;
    EXPECT_TRUE(box.max.similar({1.25f, 2.1f, 0.5f}, 1e-5f)) << box.max.x << " " << box.max.y << " " << box.max.z;
    EXPECT_TRUE(k->m_boundingSphere.P.similar({0.025f, 1.3f, 0.f}, 1e-5f));
    EXPECT_NEAR(k->m_boundingSphere.R, std::sqrt(1.225f * 1.225f + 0.8f * 0.8f + 0.25f), 1e-5f);

    // Move the root a little every calculation: the bounds show it only when they are refreshed.
    static float s_shift;
    // The callback is a lambda without captures, so the shift has to be static, and it is reset
    // because a static keeps its value when the test is repeated.
    s_shift = 0.f;
    k->LL_GetBoneInstance(0).set_callback(
        0, [](CBoneInstance* b) { b->m_modelTransform.c.x += s_shift; }, nullptr);
    u32 time = 1000;
    for (int refresh = 0; refresh < 3; ++refresh) {
        // The remainder lies between 0 and 30, which gives the interval of 32 to 62. The first
        // draw belongs to the refresh made at time 1000.
        const int expected = 32 + draws.randI() % 31;
        const float before = box.min.x;
        int calculations = 0;
        // Each step of 100 ms is just enough for a calculation. The root is placed from its bind
        // pose each time, so the shift does not pile up and min.x is -1.2 plus the latest shift.
        // The limit of 100 ends the loop if no refresh comes.
        do {
            s_shift += 1.f;
            time += 100;
            At(time);
            ++calculations;
        } while (box.min.x == before && calculations < 100);
        EXPECT_EQ(calculations, expected) << "refresh " << refresh;
        EXPECT_FLOAT_EQ(box.min.x, -1.2f + s_shift) << "refreshed from the bones as they are now";
    }
}

TEST_F(SkeletonCalculation, AHiddenBranchIsNotCalculatedAndItsPartIsNotDrawn)
{
    At(1000);
    IRender_Visual* armPart = k->m_children[1];
    k->LL_SetBoneVisible(1, FALSE, TRUE);
    // Bit n stands for bone n. Hiding a with everything below it clears bits 1 and 2, and root and
    // c remain: 1 + 8 = 9.
    EXPECT_EQ(k->LL_GetBonesVisible(), 0x9ull);
    EXPECT_EQ(k->LL_VisibleBoneCount(), 2);
    EXPECT_FALSE(k->LL_GetBoneVisible(2));
    EXPECT_TRUE(k->m_visibilityDirty);
    // Hidden bones collapse at once, inside the call that hides them, without waiting for a
    // calculation.
    for (u16 id : {1, 2}) {
        EXPECT_TRUE(Near(k->LL_GetTransform(id), Collapsed())) << id;
        EXPECT_TRUE(Near(k->LL_GetTransform_R(id), Collapsed())) << id;
    }
    EXPECT_EQ(k->m_children.size(), 2u) << "parts move at the next calculation";

    k->LL_GetBoneInstance(0).set_callback(
        0, [](CBoneInstance* b) { b->m_modelTransform.c.z = 4.f; }, nullptr);
    At(1100, TRUE);
    EXPECT_FLOAT_EQ(k->LL_GetTransform(3).c.z, 4.f) << "the visible branch is calculated";
    for (u16 id : {1, 2})
        EXPECT_TRUE(Near(k->LL_GetTransform(id), Collapsed())) << id << " stays collapsed";
    EXPECT_FALSE(k->m_visibilityDirty);
    ASSERT_EQ(k->m_children.size(), 1u);
    // Part 1 moves with a and b alone, so with both hidden none of it can be seen. It is set aside
    // in the second list, not deleted.
    EXPECT_EQ(k->m_invisibleChildren, (zk_vector<IRender_Visual*>{armPart}));

    // Shown again (not recursively): a comes back, b stays hidden and so does nothing of the part yet.
    k->LL_SetBoneVisible(1, TRUE, FALSE);
    EXPECT_EQ(k->m_calcTime.load(), 0u) << "showing a bone invalidates the calculation";
    EXPECT_EQ(k->m_boundsCounter, 32);
    // Only 50 ms after the last run, yet it calculates, because the call above put the calculation
    // time back to 0. The root still stands at z = 4 and takes a with it.
    At(1150);
    EXPECT_TRUE(Near(k->LL_GetTransform(1), Translation({1, 1, 4})));
    EXPECT_TRUE(Near(k->LL_GetTransform(2), Collapsed()));
    EXPECT_EQ(k->m_children.size(), 2u) << "a visible bone of the part brings it back";
    EXPECT_TRUE(k->m_invisibleChildren.empty());

    // Recursion reaches every depth.
    k->LL_SetBoneVisible(0, FALSE, TRUE);
    EXPECT_EQ(k->LL_GetBonesVisible(), 0u);
    k->LL_SetBoneVisible(0, TRUE, TRUE);
    EXPECT_EQ(k->LL_GetBonesVisible(), 0xFull);
}

TEST_F(SkeletonCalculation, HidingEveryBoneCollapsesThemAndKeepsTheBounds)
{
    At(1000);
    const Fbox before = k->m_boundingBox;
    const Fsphere sphere = k->m_boundingSphere;
    k->LL_SetBonesVisible(0);
    EXPECT_EQ(k->LL_GetBonesVisible(), 0u);
    for (u16 id = 0; id < 4; ++id) {
        EXPECT_TRUE(Near(k->LL_GetTransform(id), Collapsed())) << id;
        EXPECT_TRUE(Near(k->LL_GetTransform_R(id), Collapsed())) << id;
    }
    EXPECT_EQ(k->m_boundsCounter, 32) << "the next calculation refreshes the bounds";
    At(1100);
    // Even with no bone visible the calculation runs and its callback is called.
    EXPECT_EQ(calls.calculations, 2);
    for (u16 id = 0; id < 4; ++id)
        EXPECT_TRUE(Near(k->LL_GetTransform(id), Collapsed())) << id;
    // A box merged from no bones would hold no usable extent, so the earlier bounds are kept
    // exactly, hence the tolerance of 0.
    EXPECT_TRUE(k->m_boundingBox.min.similar(before.min, 0.f)) << "no visible bone: the bounds stay";
    EXPECT_TRUE(k->m_boundingBox.max.similar(before.max, 0.f));
    EXPECT_TRUE(k->m_boundingSphere.P.similar(sphere.P, 0.f));
    EXPECT_EQ(k->m_boundingSphere.R, sphere.R);
    EXPECT_TRUE(k->m_children.empty());
    EXPECT_EQ(k->m_invisibleChildren.size(), 2u);

    // Bits past the bone count are ignored.
    k->LL_SetBonesVisible(~u64(0));
    EXPECT_EQ(k->LL_GetBonesVisible(), 0xFull);
    EXPECT_EQ(k->LL_VisibleBoneCount(), 4);
}

TEST_F(SkeletonCalculation, DepartShowsEverythingAndSpawnStartsAfresh)
{
    At(1000);
    k->LL_SetBoneVisible(3, FALSE, FALSE);
    // An empty callback, there to show which of the two calls clears it: Depart does not, Spawn
    // does.
    k->LL_GetBoneInstance(2).set_callback(
        3, [](CBoneInstance*) {}, &calls, TRUE);
    At(1100);
    ASSERT_EQ(k->m_invisibleChildren.size(), 1u);

    k->Depart();
    EXPECT_EQ(k->LL_GetBonesVisible(), 0xFull);
    // Depart brings the parts back itself, where LL_SetBoneVisible leaves that to the next
    // calculation.
    EXPECT_EQ(k->m_children.size(), 2u);
    EXPECT_TRUE(k->m_invisibleChildren.empty());
    EXPECT_TRUE(k->m_wallmarks.empty());
    EXPECT_NE(k->LL_GetBoneInstance(2).m_callback, nullptr) << "Depart leaves the bone instances alone";

    k->Spawn();
    EXPECT_EQ(k->m_callback, nullptr);
    EXPECT_EQ(k->m_callbackParam, nullptr);
    EXPECT_EQ(k->m_calcTime.load(), 0u);
    EXPECT_EQ(k->m_boundsCounter, 32);
    EXPECT_TRUE(k->m_visibilityDirty);
    for (u16 id = 0; id < 4; ++id) {
        const CBoneInstance& b = k->LL_GetBoneInstance(id);
        EXPECT_EQ(b.m_callback, nullptr);
        EXPECT_EQ(b.m_callbackParam, nullptr);
        EXPECT_EQ(b.m_callbackOverwrite, FALSE);
        EXPECT_EQ(b.m_callbackType, 0u);
        // Spawn leaves identity matrices rather than bind poses, so the bones have no real places
        // until the next calculation.
        EXPECT_TRUE(Near(b.m_modelTransform, Fidentity));
        EXPECT_TRUE(Near(b.m_skinTransform, Fidentity));
    }
    At(1200);
    // The two counted are those at 1000 and 1100. This one still places the bones but has no
    // callback left to count it.
    EXPECT_EQ(calls.calculations, 2) << "the calculation callback is gone";
    EXPECT_TRUE(Near(k->LL_GetTransform(2), Translation(kPlace[2])));
}

TEST_F(SkeletonCalculation, DestroyingACopyDeletesItsHiddenPartsToo)
{
    At(1000);
    k->LL_SetBoneVisible(3, FALSE, FALSE);
    At(1100);
    ASSERT_EQ(k->m_invisibleChildren.size(), 1u);
    // Both addresses are noted while the copy still owns its parts; afterwards they serve only as
    // keys for the renderer's records.
    IRender_Visual* hidden = k->m_invisibleChildren[0];
    IRender_Visual* shown = k->m_children[0];
    Delete(k);
    // Keeps TearDown from deleting the copy a second time.
    k = nullptr;
    // Exactly one deletion each: a hidden part is neither forgotten nor deleted through both
    // lists.
    EXPECT_EQ(render.DeleteCount(hidden), 1u);
    EXPECT_EQ(render.DeleteCount(shown), 1u);
    EXPECT_FALSE(render.IsLive(hidden));
}
