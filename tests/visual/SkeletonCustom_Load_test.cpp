// The skeleton model as loaded from a file: the bone tree and its lookups,
// the bone physics and bind poses, the breakable-joint check, the user data,
// copies sharing the loaded data, and the refusal of malformed models.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "tests/visual/SkeletonCustom_fixture.h"

using namespace skeleton_test;

namespace {

// A skinned part whose faces use the given bones, one bone a face.
std::string Part(std::initializer_list<int> bones)
{
    // Every face gets three vertices of its own, so a face's place in the list is also its face
    // number within the part. Part({0, 1}) writes vertices 0 to 2 on bone 0 with face "0 1 2",
    // then vertices 3 to 5 on bone 1 with face "3 4 5". A bone listed twice gives that bone two
    // faces.
    std::string s = "child {\ntype skinned\n";
    int v = 0;
    for (int b : bones) {
        for (int k = 0; k < 3; ++k)
            s += "vertex1w " + std::to_string(b) + " " + std::to_string(k) + " " + std::to_string(b) + " 0 0 1 0 0 0\n";
        s += "face " + std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + 2) + "\n";
        v += 3;
    }
    return s + "}\n";
}

// Bones given with their parents; each gets a box of its own.
std::string Bones(std::initializer_list<std::pair<const char*, const char*>> bones)
{
    // The box's first number is the bone's position in the list, so a box attached to the wrong
    // bone shows up as a wrong m_translate.x. Names and parents are quoted because a name may
    // contain a space and a root's parent is empty.
    std::string s;
    int i = 0;
    for (const auto& [name, parent] : bones) {
        s += std::string("bone \"") + name + "\" \"" + parent + "\"\n";
        s += "obb " + std::to_string(i) + " 0 0 0.5 0.25 0.125\n";
        ++i;
    }
    return s;
}

// Parents are spelled in another case than the bones they refer to ("BIP01 SPINE" for "Bip01
// Spine"), so the tree only forms if names are compared without regard to case. No face uses bone
// 3, which gives the tests a bone with empty face lists.
const std::string kTree = "type skeleton\n" +
                          Bones({{"Root", ""}, {"Bip01 Spine", "root"}, {"arm", "BIP01 SPINE"}, {"leg", "root"}}) +
                          Part({0, 1}) + Part({2});

} // namespace

TEST_F(SkeletonFixture, BonesFormTheTreeOfTheFileWithLowerCaseNames)
{
    CKinematics* k = Load(kTree);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->LL_BoneCount(), 4);
    EXPECT_EQ(k->LL_GetBoneRoot(), 0);
    const struct
    {
        u16 id;
        const char* name;
        u16 parent;
        std::vector<u16> children;
    } expected[] = {
        {0, "root", BI_NONE, {1, 3}},
        {1, "bip01 spine", 0, {2}},
        {2, "arm", 1, {}},
        {3, "leg", 0, {}},
    };
    for (const auto& e : expected) {
        const CBoneData& b = k->LL_GetData(e.id);
        EXPECT_EQ(b.GetSelfID(), e.id);
        EXPECT_STREQ(b.m_name.c_str(), e.name);
        EXPECT_EQ(b.GetParentID(), e.parent) << e.name;
        // Ids are collected in the order of m_children, so the comparison also fixes the order of
        // siblings: the root must list 1 before 3, as in the file.
        std::vector<u16> children;
        for (const CBoneData* c : b.m_children)
            children.push_back(c->GetSelfID());
        EXPECT_EQ(children, e.children) << e.name;
        EXPECT_FLOAT_EQ(k->LL_GetBox(e.id).m_translate.x, float(e.id)) << "each bone keeps its own box";
        EXPECT_FLOAT_EQ(k->LL_GetBox(e.id).m_halfsize.z, 0.125f);
        EXPECT_EQ(b.m_childFaces.size(), 2u) << "one face list per skinned child";
    }
    // One bit per bone from bit 0 up: four bones give 0xF, and no bit is set beyond the last bone.
    EXPECT_EQ(k->LL_GetBonesVisible(), 0xFull);
    EXPECT_EQ(k->LL_VisibleBoneCount(), 4);
    EXPECT_EQ(k->LL_UserData(), nullptr);
    EXPECT_EQ(k->m_lod, nullptr);
    EXPECT_EQ(k->m_wallmarksFrame, 0xFFFFFFFFu);

    // Face lists: child 0 has face 0 on bone 0 and face 1 on bone 1, child 1 face 0 on bone 2.
    EXPECT_EQ(k->LL_GetData(0).m_childFaces[0], (zk_vector<u16>{0}));
    EXPECT_EQ(k->LL_GetData(1).m_childFaces[0], (zk_vector<u16>{1}));
    // Face numbers restart in every child: the only face of the second part is face 0 again, found
    // under index 1 of m_childFaces.
    EXPECT_EQ(k->LL_GetData(2).m_childFaces[1], (zk_vector<u16>{0}));
    EXPECT_TRUE(k->LL_GetData(3).m_childFaces[0].empty());
    zk_vector<zk_vector<u16>> groups;
    // One group per skinned child, holding the bones its faces use. Bone 3 has no faces and so
    // appears in no group.
    EXPECT_EQ(k->LL_GetBoneGroups(groups), 2u);
    EXPECT_EQ(groups, (zk_vector<zk_vector<u16>>{{0, 1}, {2}}));
    EXPECT_EQ(k->LL_GetChild(1), dynamic_cast<CSkeletonX*>(k->m_children[1]));
}

TEST_F(SkeletonFixture, BoneIdsAreFoundByExactLowerCaseNameByTextAndByHandle)
{
    CKinematics* k = Load(kTree);
    ASSERT_NE(k, nullptr);
    const struct
    {
        const char* name;
        u16 id;
    } cases[] = {
        {"root", 0},
        {"bip01 spine", 1},
        {"arm", 2},
        {"leg", 3},
        {"Bip01 Spine", BI_NONE}, // stored lower case: the capitalised name finds nothing
        {"nobody", BI_NONE},
        {"", BI_NONE},
        {"zzz", BI_NONE},
        {"a", BI_NONE},
        {"legs", BI_NONE},
    };
    // The misses surround the stored names: "a" is a beginning of "arm" and sorts before every
    // name, "legs" extends "leg", and "zzz" sorts after them all. A lookup that accepts a partial
    // match, or trusts the nearest neighbour of a search, fails here.
    for (const auto& c : cases) {
        EXPECT_EQ(k->LL_BoneID(c.name), c.id) << c.name;
        EXPECT_EQ(k->LL_BoneID(shared_str(c.name)), c.id) << c.name << " (handle)";
    }
    EXPECT_STREQ(k->LL_BoneName_dbg(1), "bip01 spine");
    EXPECT_STREQ(k->LL_BoneName_dbg(3), "leg");
    // The id just past the last bone gives null instead of reading beyond the bones.
    EXPECT_EQ(k->LL_BoneName_dbg(4), nullptr);
    ASSERT_NE(k->LL_Bones(), nullptr);
    EXPECT_EQ(k->LL_Bones()->size(), 4u);
}

TEST_F(SkeletonFixture, PhysicsRecordsAreReadWithFrictionOnlyWhenTheVersionHasIt)
{
    // The two bones differ in the low 16 bits of the version: 0x30000 has none set, 0x20001 has 1.
    // Only the second record carries a friction value, so a reader that decides wrongly also
    // misplaces every field after it.
    const std::string model = "type skeleton\n"
                              "bone root \"\"\n"
                              " physics_version 0x30000\n material \"stone\"\n shape sphere 1\n shape_sphere 1 2 3 4\n"
                              " joint 2 1\n limits 1 2 3 4 5 6 7 8 9 10 11 12\n factors 0.5 0.25\n break 100 200\n"
                              " bind 0 0 0 1 2 3\n mass 7 0.5 0.25 0.125\n"
                              "bone child root\n"
                              " physics_version 0x20001\n material \"flesh\"\n joint 4\n friction 0.75\n"
                              " bind 0 0 0 0 1 0\n mass 3 1 1 1\n" +
                              Part({0, 1});
    CKinematics* k = Load(model);
    ASSERT_NE(k, nullptr);
    const CBoneData& root = k->LL_GetData(0);
    EXPECT_STREQ(root.m_gameMaterialName.c_str(), "stone");
    EXPECT_EQ(root.m_shape.type, BoneShape::stSphere);
    EXPECT_EQ(root.m_shape.flags, 1);
    // The fourth number of shape_sphere is the radius.
    EXPECT_FLOAT_EQ(root.m_shape.sphere.R, 4.f);
    EXPECT_EQ(root.m_jointData.type, 2u);
    EXPECT_EQ(root.m_jointData.flags, 1u);
    // The twelve limits are four to an axis, so the last axis takes 9 to 12 and its damping factor
    // is the very last number. Checking that one shows that none was skipped before it.
    EXPECT_FLOAT_EQ(root.m_jointData.limits[2].factors.y, 12.f);
    EXPECT_FLOAT_EQ(root.m_jointData.spring_factor, 0.5f);
    EXPECT_FLOAT_EQ(root.m_jointData.damping_factor, 0.25f);
    EXPECT_FLOAT_EQ(root.m_jointData.break_force, 100.f);
    EXPECT_FLOAT_EQ(root.m_jointData.break_torque, 200.f);
    EXPECT_FLOAT_EQ(root.m_jointData.friction, 0.f) << "a version with zero low bits has no friction field";
    // Read at once after the break torque: the bind pose and mass come out right.
    EXPECT_FLOAT_EQ(root.m_bindTransform.c.z, 3.f);
    EXPECT_FLOAT_EQ(root.m_mass, 7.f);
    EXPECT_FLOAT_EQ(root.m_centerOfMass.z, 0.125f);

    const CBoneData& child = k->LL_GetData(1);
    EXPECT_STREQ(child.m_gameMaterialName.c_str(), "flesh");
    EXPECT_FLOAT_EQ(child.m_jointData.friction, 0.75f) << "a version with non-zero low bits has friction";
    EXPECT_FLOAT_EQ(child.m_bindTransform.c.y, 1.f);
    EXPECT_FLOAT_EQ(child.m_mass, 3.f);
    // The child's joint line gives a kind but no flags, which must load as zero and not take over
    // the root's 1.
    EXPECT_EQ(child.m_jointData.flags, 0u);
}

TEST_F(SkeletonFixture, BindRotationIsTheRotationOfTheNegatedAngles)
{
    // A quarter turn about y tells the two directions apart: with the angle not negated, the 1 and
    // the -1 in the expected matrix would change places. The translation 1 2 3 is not negated and
    // lands in the last row.
    CKinematics* k = Load("type skeleton\nbone root \"\"\n bind 0 1.5707963268 0 1 2 3\n" + Part({0}));
    ASSERT_NE(k, nullptr);
    Fmatrix expected;
    expected.set(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1);
    EXPECT_TRUE(Near(k->LL_GetData(0).m_bindTransform, expected)) << Rows(k->LL_GetData(0).m_bindTransform);
}

TEST_F(SkeletonFixture, ModelToBoneUndoesTheAccumulatedBindPose)
{
    // The bones have rotations about several axes and non-zero offsets, so a wrong order of
    // multiplication changes the result. Bone b lies two levels below the root, and c is a second
    // branch that must not pick up the pose of a or b.
    CKinematics* k = Load("type skeleton\n"
                          "bone root \"\"\n bind 0.3 -0.2 0.1 1 2 3\n"
                          "bone a root\n bind -0.5 0.4 0.7 0 1 0\n"
                          "bone b a\n bind 1.2 0.1 -0.9 0.5 0 -2\n"
                          "bone c root\n bind 0 0 2 -1 0 0\n" +
                          Part({0, 1, 2, 3}));
    ASSERT_NE(k, nullptr);
    zk_vector<Fmatrix> bind;
    k->LL_GetBindTransform(bind);
    ASSERT_EQ(bind.size(), 4u);
    // The accumulated pose of b is its own, then a's, then the root's.
    Fmatrix expectedB;
    expectedB.mul_43(k->LL_GetData(2).m_bindTransform, k->LL_GetData(1).m_bindTransform);
    // The target is also the first operand, so this relies on mul_43 reading its operands before
    // it overwrites them.
    expectedB.mul_43(expectedB, k->LL_GetData(0).m_bindTransform);
    EXPECT_TRUE(Near(bind[2], expectedB)) << Rows(bind[2]);
    // m_m2bTransform must be the inverse of the whole chain, not only of the bone's own bind pose.
    // For the root the two are the same; for a, b and c they differ. The tolerance leaves room for
    // the rounding of an inversion and several products.
    for (u16 id = 0; id < 4; ++id) {
        Fmatrix product;
        product.mul_43(k->LL_GetData(id).m_m2bTransform, bind[id]);
        EXPECT_TRUE(Near(product, Fidentity, 1e-4f)) << "bone " << id << ": " << Rows(product);
    }
}

TEST_F(SkeletonFixture, WithoutBonePhysicsBindPosesAreIdentity)
{
    CKinematics* k = Load("type skeleton\nbone root \"\"\nbone a root\n" + Part({0, 1}));
    ASSERT_NE(k, nullptr);
    for (u16 id = 0; id < 2; ++id) {
        EXPECT_TRUE(Near(k->LL_GetData(id).m_bindTransform, Fidentity));
        EXPECT_TRUE(Near(k->LL_GetData(id).m_m2bTransform, Fidentity));
        // The remaining fields must hold usable defaults too, not whatever was in memory: joint
        // kind 0, a spring factor of 1, and a box rotation with 1 on its diagonal.
        EXPECT_EQ(k->LL_GetData(id).m_jointData.type, 0u);
        EXPECT_FLOAT_EQ(k->LL_GetData(id).m_jointData.limits[1].factors.x, 1.f);
        EXPECT_FLOAT_EQ(k->LL_GetData(id).m_shape.box.m_rotate._22, 1.f);
    }
}

TEST_F(SkeletonFixture, BreakableJointsMustNotCutASkinnedPart)
{
    // root - a - b and root - c; each case says which bones break (joint kind, flag) and how the parts lie.
    struct Case
    {
        const char* what;
        // The checks below read the kind at character 0 and the flag at character 2, so each must
        // stay a single digit with one space between.
        const char* joints[4]; // "KIND FLAGS" per bone
        std::string parts;
        // True when the flags survive loading. One part that spans a break clears the flag on
        // every bone, not only on the bone that cuts it.
        bool keep;
    } const cases[] = {
        {"two breakable joints share a part", {"0 0", "0 1", "0 0", "0 1"}, Part({1, 3}), false},
        {"a part spans a break", {"0 0", "0 1", "0 0", "0 0"}, Part({0, 2}) + Part({3}), false},
        {"each part within one break part", {"0 0", "0 1", "0 0", "0 1"}, Part({1, 2}) + Part({3}) + Part({0}), true},
        {"the middle bone of a part breaks off", {"0 0", "0 1", "0 0", "0 0"}, Part({0, 1, 3}), false},
        {"one-bone parts never span", {"0 0", "0 1", "0 1", "0 1"}, Part({1}) + Part({2}) + Part({0, 0}), true},
        {"kind 4 alone never breaks: not checked", {"0 0", "4 1", "0 0", "0 0"}, Part({0, 2}), true},
        {"kind 4 still cuts a part when another breaks", {"0 0", "4 1", "0 0", "0 1"}, Part({0, 2}), false},
    };
    // A breakable bone splits off together with everything below it. With a breakable the pieces
    // are {root, c} and {a, b}: Part({0, 2}) touches both and is refused its break. With a and c
    // breakable they are {root}, {a, b} and {c}: Part({1, 2}) lies within one piece, while
    // Part({1, 3}) spans two.
    for (const Case& c : cases) {
        std::string model = "type skeleton\n";
        const char* names[4][2] = {{"root", ""}, {"a", "root"}, {"b", "a"}, {"c", "root"}};
        for (int i = 0; i < 4; ++i)
            model += std::string("bone ") + names[i][0] + " \"" + names[i][1] + "\"\n joint " + c.joints[i] + "\n";
        CKinematics* k = Load(model + c.parts);
        ASSERT_NE(k, nullptr) << c.what;
        for (u16 id = 0; id < 4; ++id) {
            const u32 flags = k->LL_GetData(id).m_jointData.flags;
            const bool wasBreakable = c.joints[id][2] == '1';
            // The conditional covers the whole "keep and was breakable" test: bones without the
            // flag must stay at 0 even in the cases that keep it, so loading may clear a flag but
            // not add one.
            EXPECT_EQ(flags, c.keep && wasBreakable ? 1u : 0u) << c.what << ", bone " << id;
            EXPECT_EQ(k->LL_GetData(id).m_jointData.type, u32(c.joints[id][0] - '0')) << "the kind stays";
        }
    }
}

TEST_F(SkeletonFixture, CopiesShareTheLoadedDataAndOwnTheirInstances)
{
    CKinematics* model =
        Load("type skeleton\nlod \"models\\far\"\n" + Bones({{"root", ""}, {"a", "root"}}) + Part({0}) + Part({1}));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(render.m_madeFromData.size(), 4u) << "the model, two children and the level-of-detail model";
    EXPECT_EQ(render.m_madeFromData.back().name, "models\\far");
    EXPECT_FALSE(render.m_madeFromData.back().withData) << "the renderer loads it by name";
    EXPECT_EQ(model->m_boneInstances, nullptr) << "the loaded model is never calculated";

    // The stand-in makes no LOD by name; give the model one to see the copies instance it.
    model->m_lod = render.Adopt(NewObject<test_support::RecordedVisual>());
    CountingSkeleton* a = Instance(model);
    CountingSkeleton* b = Instance(model);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both copies go through the same checks, so the second one shows that making the first left
    // the loaded model unchanged.
    for (CKinematics* copy : {static_cast<CKinematics*>(a), static_cast<CKinematics*>(b)}) {
        EXPECT_EQ(copy->LL_BoneID("a"), 1);
        EXPECT_EQ(copy->LL_BoneID(shared_str("root")), 0);
        // Addresses are compared, not values: the bone data must be the same object, which equal
        // but separate copies would not satisfy.
        EXPECT_EQ(&copy->LL_GetData(1), &model->LL_GetData(1));
        EXPECT_EQ(copy->LL_Bones(), model->LL_Bones());
        EXPECT_EQ(copy->LL_GetBoneRoot(), model->LL_GetBoneRoot());
        EXPECT_EQ(copy->LL_GetBonesVisible(), model->LL_GetBonesVisible());
        ASSERT_NE(copy->m_boneInstances, nullptr);
        EXPECT_TRUE(Near(copy->LL_GetTransform(1), Fidentity));
        EXPECT_EQ(copy->m_calcTime.load(), 0u);
        EXPECT_EQ(copy->m_boundsCounter, 32);
        EXPECT_EQ(copy->m_wallmarksFrame, 0xFFFFFFFFu);
        ASSERT_EQ(copy->m_children.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NE(copy->m_children[i], model->m_children[i]) << "each copy owns new children";
            // A child must point at its own copy. Left pointing at the loaded model, it would lead
            // to a skeleton whose m_boneInstances is null.
            EXPECT_EQ(copy->LL_GetChild(u32(i))->m_parent, copy);
        }
        EXPECT_NE(copy->m_lod, nullptr);
        EXPECT_NE(copy->m_lod, model->m_lod);
    }
    EXPECT_NE(a->m_boneInstances, b->m_boneInstances);
    // One instancing of the model's level-of-detail visual for each of the two copies.
    EXPECT_EQ(std::count(render.m_instanced.begin(), render.m_instanced.end(), model->m_lod), 2);
    // Written through one copy and read through the other: a shared instance array would show 5
    // instead of 0.
    a->LL_GetBoneInstance(1).set_param(2, 5.f);
    EXPECT_FLOAT_EQ(b->LL_GetBoneInstance(1).get_param(2), 0.f) << "instances are each copy's own";
    // With true only what the instance itself holds is counted; with false the shared bone data is
    // added.
    EXPECT_LT(a->mem_usage(true), a->mem_usage(false));
    EXPECT_EQ(a->mem_usage(true), u32(sizeof(CKinematics) + sizeof(CBoneInstance))) << "one bone instance record";
    // Kept aside because the copy is gone after Delete, and the pointer is then only compared, not
    // followed.
    const IRender_Visual* aLod = a->m_lod;
    Delete(a);
    Delete(b);
    EXPECT_EQ(render.DeleteCount(aLod), 1u) << "a copy deletes its level-of-detail instance";
    EXPECT_EQ(render.DeleteCount(model->m_lod), 0u);
}

TEST_F(SkeletonFixture, BoneAndSkeletonMemoryFollowTheirParts)
{
    CKinematics* k = Load("type skeleton\n" + Bones({{"root", ""}, {"a", "root"}, {"b", "root"}}) + Part({0, 0, 1}));
    ASSERT_NE(k, nullptr);
    CBoneData& root = k->LL_GetData(0);
    // The root has two children at 4 bytes each, one face list because there is one skinned child,
    // and two faces at 2 bytes each.
    EXPECT_EQ(root.mem_usage(), u32(sizeof(CBoneData) + 2 * 4 + sizeof(zk_vector<u16>) + 2 * 2));
    // No children and no faces, yet the empty list for the one skinned child still counts.
    EXPECT_EQ(k->LL_GetData(2).mem_usage(), u32(sizeof(CBoneData) + sizeof(zk_vector<u16>)));
    u32 bones = 0;
    for (u16 id = 0; id < 3; ++id)
        bones += k->LL_GetData(id).mem_usage() + 4;
    EXPECT_EQ(k->mem_usage(false), u32(sizeof(CKinematics)) + bones);
    EXPECT_EQ(k->mem_usage(true), u32(sizeof(CKinematics)));
}

namespace {

// Builds a well-formed model that the tests then spoil in one place, so that a refusal can be
// traced to that change. "b0" is the root and the parent of all other bones, and one skinned
// triangle is the only child. With 0 bones the model still has that child.
SOgfModel MakeSkeleton(u32 bones)
{
    SOgfModel m;
    m.type = ogfSkeleton;
    for (u32 i = 0; i < bones; ++i) {
        SOgfBone b;
        b.name = "b" + std::to_string(i);
        b.parent = i ? "b0" : "";
        m.bones.push_back(b);
    }
    SOgfModel part;
    part.type = ogfSkinnedMesh;
    part.vertexKind = EOgfVertexKind::oneWeight;
    part.vertices.resize(3);
    part.indices = {0, 1, 2};
    m.children.push_back(part);
    return m;
}

} // namespace

// ---------------------------------------------------------------- user data

class SkeletonUserData : public SkeletonFixture
{
protected:
    std::filesystem::path m_dir;
    void SetUp() override
    {
        // The base fixture is set up first and torn down first, while the file system and the
        // folder still exist.
        SkeletonFixture::SetUp();
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/zk_skeleton_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir / "data" / "config");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before the file system is initialised from them.
        std::ofstream(m_dir / "fs.ltx") << "$game_config$ = data\\config\\\n";
        std::ofstream(m_dir / "data" / "config" / "inside.ltx") << "[inside]\nvalue = 1\n";
        // This file really exists one level above the configuration folder. An include of it that
        // yields nothing was therefore refused, not merely missing.
        std::ofstream(m_dir / "data" / "outside.ltx") << "[outside]\nvalue = 2\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
    }
    void TearDown() override
    {
        SkeletonFixture::TearDown();
        FS._destroy();
        std::filesystem::remove_all(m_dir);
    }
};

TEST_F(SkeletonUserData, IncludesAreFoundUnderTheConfigurationFolderAndMayNotLeaveIt)
{
    LogCaptureScope log;
    SOgfModel m = MakeSkeleton(1);
    m.hasUserText = true;
    // The text mixes line ends (CR LF, LF alone, CR alone), an indented include and both kinds of
    // slash. "sub/../../outside.ltx" enters a folder, steps back to config and then out to data,
    // so checking only for a leading ".." would miss it. The lone CR before [after] must end the
    // line, or the section would be swallowed by the include.
    m.userText = "[model]\r\nkind = actor\r\n#include \"inside.ltx\"\r\n  #include \"..\\outside.ltx\"\n"
                 "#include \"sub/../../outside.ltx\"\r[after]\r\nok = yes\r\n";
    ModelFile file(m);
    CKinematics* k = Load(file);
    ASSERT_NE(k, nullptr);
    CInifile* ini = k->LL_UserData();
    ASSERT_NE(ini, nullptr);
    EXPECT_STREQ(ini->r_string("model", "kind"), "actor");
    EXPECT_TRUE(ini->section_exist("inside")) << "an include under the configuration folder is read";
    EXPECT_FALSE(ini->section_exist("outside")) << "an include climbing out of it is not";
    EXPECT_TRUE(ini->line_exist("after", "ok")) << "the lines after a refused include are read";
    // Only lines starting with "! " that name both the model and the refused file are counted, so
    // other log output does not disturb the result.
    int refused = 0;
    for (const std::string& line : log.Lines())
        if (line.rfind("! ", 0) == 0 && line.find("models\\test.ogf") != std::string::npos &&
            line.find("outside.ltx") != std::string::npos)
            ++refused;
    EXPECT_EQ(refused, 2) << "each refused include is reported, naming the model";

    CountingSkeleton* copy = Instance(k);
    EXPECT_EQ(copy->LL_UserData(), ini) << "copies share the user data";
    Delete(copy);
}

// ---------------------------------------------------------------- refused models

TEST_F(SkeletonFixture, MalformedModelsAreRefusedNamingTheModel)
{
    struct Case
    {
        const char* what;
        SOgfModel model;
        const char* message; // part of the refusal
        // Turned off for the vertex case, whose message is only required to name the bone.
        bool named = true;   // the refusal names the model
    };
    std::vector<Case> cases;
    cases.push_back({"65 bones", MakeSkeleton(65), "at most 64"});
    {
        SOgfModel m = MakeSkeleton(3);
        // The chunk holds three records but claims four.
        m.boneCount = 4;
        cases.push_back({"a bone count beyond the chunk", m, "too short"});
    }
    {
        SOgfModel m = MakeSkeleton(3);
        // The chunk is far too short for this count as well, yet the expected message is the limit
        // of 64: the count must be checked against the limit before it is used to work out a size.
        m.boneCount = 0x40000000;
        cases.push_back({"a huge bone count", m, "at most 64"});
    }
    {
        SOgfModel m = MakeSkeleton(3);
        m.physicsRecords = 2;
        m.bones[0].hasPhysics = true;
        cases.push_back({"fewer physics records than bones", m, "physics"});
    }
    {
        SOgfModel m = MakeSkeleton(2);
        m.bones[1].parent = "b0";
        SOgfModel still;
        still.type = ogfStaticMesh;
        still.vertexKind = EOgfVertexKind::still;
        still.vertices.resize(3);
        still.indices = {0, 1, 2};
        // The skinned part is child 0, so the static mesh is child 1, the number the message must
        // give.
        m.children.push_back(still);
        cases.push_back({"a child that is no skinned mesh", m, "child 1 is not a skinned mesh"});
    }
    {
        SOgfModel m = MakeSkeleton(3);
        // b0 is still a proper root, so the search for a root succeeds and only following the
        // parents upwards reveals the loop.
        m.bones[1].parent = "b2";
        m.bones[2].parent = "b1";
        cases.push_back({"two bones each other's parent", m, "its own ancestor"});
    }
    {
        SOgfModel m = MakeSkeleton(2);
        m.bones[1].parent = "b1";
        cases.push_back({"a bone its own parent", m, "its own ancestor"});
    }
    {
        SOgfModel m = MakeSkeleton(2);
        m.bones[1].parent = "nobody";
        cases.push_back({"an unknown parent", m, "ID!=BI_NONE"});
    }
    {
        SOgfModel m = MakeSkeleton(2);
        // These two bones form a loop as well, but with no root at all, and that is what must be
        // reported.
        m.bones[0].parent = "b1";
        m.bones[1].parent = "b0";
        cases.push_back({"no root", m, "BI_NONE != iRoot"});
    }
    {
        SOgfModel m = MakeSkeleton(0);
        cases.push_back({"no bones chunk", m, "data->find_chunk(OGF_S_BONE_NAMES)"});
    }
    {
        SOgfModel m = MakeSkeleton(2);
        m.bones[1].parent = "";
        cases.push_back({"two roots", m, "BI_NONE==iRoot"});
    }
    {
        SOgfModel m = MakeSkeleton(1);
        // With one bone the only valid index is 0, so 1 is the first that is out of range.
        m.children[0].vertices[0].bone0 = 1;
        cases.push_back({"a vertex using a bone the skeleton lacks", m, "bone 1", false});
    }
    for (Case& c : cases) {
        ModelFile file(c.model);
        try {
            Load(file, "models\\broken.ogf");
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const zkDebugFailure& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
            // A failed assertion reports its expression, such as "ID!=BI_NONE", and need not name
            // the model. Only fatal refusals are held to that.
            if (e.kind() == zkDebugFailure::fail_fatal && c.named) {
                EXPECT_NE(text.find("models\\broken"), std::string::npos) << c.what << ": " << text;
            }
        }
    }
    EXPECT_TRUE(render.m_live.empty()) << "nothing of a refused model is left";
}

TEST_F(SkeletonFixture, PastAnIgnoredTreeAssertionTheModelIsStillRefused)
{
    // An ignored assertion must not leave BI_NONE as a parent index, nor a tree without a root.
    SOgfModel unknownParent = MakeSkeleton(2);
    unknownParent.bones[1].parent = "nobody";
    SOgfModel noRoot = MakeSkeleton(2);
    noRoot.bones[0].parent = "b1";
    noRoot.bones[1].parent = "b0";
    // This switch is global: it must be turned back below, or the tests that follow would run with
    // assertions ignored. ADD_FAILURE and EXPECT do not return, so a failed check still reaches
    // the reset.
    Debug.set_ignore_assertions(true);
    for (const SOgfModel* m : {&unknownParent, &noRoot}) {
        ModelFile file(*m);
        try {
            Load(file, "models\\broken.ogf");
            ADD_FAILURE() << "loaded";
        } catch (const zkDebugFailure& e) {
            // The kind must be fatal: the refusal has to come from a check that does not depend on
            // assertions being active.
            EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal) << e.what();
            EXPECT_NE(std::string(e.what()).find("models\\broken"), std::string::npos) << e.what();
        }
    }
    Debug.set_ignore_assertions(false);
    EXPECT_TRUE(render.m_live.empty()) << "nothing of a refused model is left";
}

// The bytes of one chunk of a model as the writer makes it.
std::vector<u8> ChunkBytes(const SOgfModel& model, u32 id)
{
    CMemoryWriter w;
    WriteOgfModel(w, model);
    IReader r(w.pointer(), w.size());
    IReader* chunk = r.open_chunk(id);
    // EXPECT with an early return, because ASSERT can only be used in a function that returns
    // nothing.
    EXPECT_NE(chunk, nullptr);
    if (!chunk) return {};
    // Copied out, since the chunk reads from the writer's memory, which is released when the
    // function returns.
    std::vector<u8> bytes(static_cast<const u8*>(chunk->data()),
                          static_cast<const u8*>(chunk->data()) + chunk->length());
    chunk->close();
    return bytes;
}

TEST_F(SkeletonFixture, TruncatedBoneRecordsAreRefusedAtTheirEnd)
{
    // Long names, so that a chunk cut inside the last record still holds the least a bone count needs.
    SOgfModel good = MakeSkeleton(2);
    good.bones[0].name = std::string(100, 'r');
    good.bones[1].name = std::string(100, 'c');
    good.bones[1].parent = good.bones[0].name;
    for (SOgfBone& b : good.bones)
        b.hasPhysics = true;
    const std::vector<u8> names = ChunkBytes(good, OGF_S_BONE_NAMES);
    const std::vector<u8> physics = ChunkBytes(good, OGF_S_BONE_PHYSICS);
    // The count, then for each bone its name, its parent's name and 60 bytes of box. Names end in
    // a zero, so 100 letters take 101 bytes and the root's empty parent takes 1. The last record
    // is 262 bytes long, and the cuts below are measured back from its end.
    ASSERT_EQ(names.size(), 4u + (101 + 1 + 60) + (101 + 101 + 60));

    struct Case
    {
        const char* what;
        u32 chunk;
        size_t cut; // bytes taken off the chunk's end
        const char* message;
    } const cases[] = {
        {"cut in the last box", OGF_S_BONE_NAMES, 1, "box of bone 'ccc"},
        {"cut in the last parent name", OGF_S_BONE_NAMES, 61, "parent name of bone 'ccc"},
        {"cut in the last name", OGF_S_BONE_NAMES, 60 + 101 + 50, "name of bone 1 runs past"},
        {"cut in the last physics record", OGF_S_BONE_PHYSICS, 1, "physics record of bone 'ccc"},
        {"cut in the last material name", OGF_S_BONE_PHYSICS, 228 + 4, "ends before the record of bone 'ccc"},
    };
    // Cutting 1 byte damages only the last box. Cutting 61 removes the box and the zero that ends
    // the parent name. Cutting 211 removes box, parent and half the name, so that bone can only be
    // reported by its number. The other chunk stays whole, which leaves the cut as the only reason
    // to refuse.
    for (const Case& c : cases) {
        SOgfModel m = good;
        const std::vector<u8>& whole = c.chunk == OGF_S_BONE_NAMES ? names : physics;
        std::vector<u8> chunk(whole.begin(), whole.end() - long(c.cut));
        if (c.chunk == OGF_S_BONE_NAMES) {
            // The writer writes no bone chunk of its own without bones; the physics chunk goes in raw too.
            m.bones.clear();
            m.rawChunks.push_back({OGF_S_BONE_PHYSICS, physics});
        } else {
            // Without this the writer would add a physics chunk of its own next to the shortened
            // one.
            for (SOgfBone& b : m.bones)
                b.hasPhysics = false;
        }
        m.rawChunks.push_back({c.chunk, chunk});
        ModelFile file(m);
        try {
            Load(file, "models\\cut.ogf");
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const zkDebugFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("models\\cut.ogf"), std::string::npos) << c.what;
        }
    }
    // Uncut, the same raw chunks load.
    SOgfModel m = good;
    m.bones.clear();
    m.rawChunks.push_back({OGF_S_BONE_NAMES, names});
    m.rawChunks.push_back({OGF_S_BONE_PHYSICS, physics});
    ModelFile file(m);
    CKinematics* k = Load(file);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->LL_BoneCount(), 2);
}

TEST_F(SkeletonFixture, ARefusedModelLeavesNothingBehindEvenWhenOnlyDeleted)
{
    m_releaseRefused = false;
    SOgfModel m = MakeSkeleton(3);
    m.hasUserText = true;
    m.userText = "[a]\r\nb = 1\r\n";
    SOgfModel still;
    still.type = ogfStaticMesh;
    still.vertexKind = EOgfVertexKind::still;
    still.vertices.resize(3);
    still.indices = {0, 1, 2};
    // The bones, the user text and the first child are all well formed, so the refusal comes when
    // much has already been allocated, which is what must be given back.
    m.children.push_back(still);
    const ModelFile file(m);
    auto refuse = [&] {
        EXPECT_THROW(Load(file, "models\\refused.ogf"), zkDebugFailure);
        // The renderer's records grow with every call; emptied, they keep their room.
        render.m_madeFromData.clear();
        render.m_deleted.clear();
        render.m_foreignDeleted.clear();
        // Both containers may keep entries that nobody uses any more; cleaning them keeps those
        // out of the memory figure.
        g_pStringContainer->clean();
        g_pSharedMemoryContainer->clean();
    };
    refuse(); // first use makes what lives for the whole run
    // Taken after a first complete refusal, so one-time allocations are already included. The
    // second refusal must then return to exactly this figure, and a single block left behind makes
    // the test fail.
    const size_t before = Memory.mem_usage();
    refuse();
    EXPECT_EQ(Memory.mem_usage(), before) << "bones, maps and user data of the refused model are freed";
}

TEST_F(SkeletonFixture, LongNamesAreCutToTheirBuffer)
{
    SOgfModel m = MakeSkeleton(2);
    m.bones[1].name = std::string(300, 'Q');
    ModelFile file(m);
    CKinematics* k = Load(file);
    ASSERT_NE(k, nullptr);
    // 255 characters and the closing zero fill a buffer of 256; the other 45 letters are dropped
    // without refusing the model.
    EXPECT_EQ(k->LL_GetData(1).m_name.size(), 255u);
    // The cut name is also the one to look up, in lower case like any other. The length at which
    // names are cut is thus part of what callers depend on.
    EXPECT_EQ(k->LL_BoneID(std::string(255, 'q').c_str()), 1);
}
