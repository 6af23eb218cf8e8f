// The skeleton model: a hierarchy of skinned meshes carrying a bone tree.
//
// Loading reads the bones (names, parents, boxes, physics and bind poses) into
// data that the loaded model shares with all its copies; only copies (the
// instances objects use) have bone instances and are calculated. A
// calculation walks the tree from the root, giving each visible bone its
// model-space transform and the matrix that skins vertices with it; it runs at
// most every 100 ms unless forced, and all calculations of all skeletons are
// serialised by g_BoneCalcLock because both frame threads may ask. Wallmarks
// (decals) stick to the skinned meshes in model space with their bones and
// weights, so they follow the animation without being re-projected.
#pragma once
#include <atomic>
#include <utility>

#include "core/resptr.h"
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "platform/core/shared_str.h"
#include "platform/core/zkThread.h"
#include "render/FVF.h"
#include "render/zk_resource.h"
#include "visual/FHierrarhyVisual.h"

class CInifile;
class CSkeletonX;
class CBoneInstance;
class CKinematics;
class CSkeletonWallmark;

// A counted handle of a wallmark (the wallmark carries its own count).
typedef resptr_core<CSkeletonWallmark, resptr_base<CSkeletonWallmark>> ref_wallmark;

// The parent id of the root bone, and the id no bone has.
constexpr u16 BI_NONE = 0xFFFF;
// The visible mask has one bit per bone.
constexpr u32 MAX_BONE_COUNT = 64;

typedef void (*BoneCallback)(CBoneInstance* bone);
typedef void (*UpdateCallback)(CKinematics* skeleton);

// Called for each vertex a bone moves (EnumBoneVertices).
struct SEnumVerticesCallback
{
    // The vertex's bind-pose position in model space.
    virtual void operator()(const Fvector3& position) = 0;
    virtual ~SEnumVerticesCallback() {}
};

// The collision shape of a bone; also its layout in the model file (112 bytes).
struct BoneShape
{
    enum EShapeType : u16 {
        stNone = 0,
        stBox = 1,
        stSphere = 2,
        stCylinder = 3,
    };
    enum EShapeFlags : u16 {
        sfNoPickable = 1, // ignored by skeleton collision and by wallmarks
    };
    u16 type;
    u16 flags;
    Fobb box;
    Fsphere sphere;
    Fcylinder cylinder;

    // Kind 0, flags 0, identity box rotation, every other value 0.
    BoneShape();
};
static_assert(sizeof(BoneShape) == 112, "file layout of a bone shape");

// One axis of a joint: two limit values, then two factors (1 by default).
struct BoneJointLimit
{
    Fvector2 limit;
    Fvector2 factors;
};

// A bone's joint, stored for the game module's physics; the engine reads the kind and the breakable flag.
struct BoneJointData
{
    enum : u32 {
        kindNeverBreaks = 4, // a joint of this kind never counts as breakable
    };
    enum : u32 {
        flagBreakable = 1,
    };
    u32 type;
    BoneJointLimit limits[3];
    float spring_factor;
    float damping_factor;
    u32 flags;
    float break_force;
    float break_torque;
    float friction;

    // Kind 0, limits 0 with factors 1, spring and damping 1, flags and break values 0.
    BoneJointData();
};

// One bone of a loaded model, shared by all its copies.
class CBoneData
{
public:
    u16 m_selfId;   // index in the skeleton's bone list
    u16 m_parentId; // BI_NONE for the root
    shared_str m_name; // lower case
    zk_vector<CBoneData*> m_children; // file order
    Fobb m_obb;                       // the bone's box in bone space
    Fmatrix m_bindTransform;          // bind pose relative to the parent
    Fmatrix m_m2bTransform;           // model to bone: inverse of the accumulated bind pose
    BoneShape m_shape;
    shared_str m_gameMaterialName;
    u16 m_gameMaterialIndex; // set by the game module
    BoneJointData m_jointData;
    float m_mass;
    Fvector3 m_centerOfMass;
    zk_vector<zk_vector<u16>> m_childFaces; // per skinned child: its faces using this bone, ascending, unique

    explicit CBoneData(u16 id);
    virtual ~CBoneData();
    // The record, 4 bytes per child bone and per face list a list header plus 2 bytes per face.
    virtual u32 mem_usage();

    u16 GetSelfID() const { return m_selfId; }
    u16 GetParentID() const { return m_parentId; }
    void SetParentID(u16 id) { m_parentId = id; }
    // Appends a face index to the list of that child.
    void AppendFace(u16 child, u16 face);
    // Accumulates the bind pose below parent into every bone of the subtree and stores its inverse as m2b.
    void CalculateM2B(const Fmatrix& parent);
};

// The per-instance state of one bone.
class CBoneInstance
{
public:
    Fmatrix m_modelTransform; // the bone in model space
    Fmatrix m_skinTransform;  // m2b followed by the model transform: bind-pose point to its current place
    BoneCallback m_callback;
    void* m_callbackParam;
    BOOL m_callbackOverwrite; // the callback alone sets the model transform
    float m_params[4];        // free for the game module
    u32 m_callbackType;

    // Zero bytes, then identity matrices and no overwrite.
    void construct();
    void set_callback(u32 type, BoneCallback callback, void* param, BOOL overwrite = FALSE);
    // Callback, parameter, overwrite and type to 0.
    void reset_callback();
    // index 0 to 3, not checked.
    void set_param(u32 index, float value) { m_params[index] = value; }
    float get_param(u32 index) const { return m_params[index]; }
    u32 mem_usage() const { return sizeof(*this); }
};

// One corner of a wallmark face: where it sits in the bind pose and how it follows its bones.
struct WallmarkFace
{
    Fvector3 vert[3]; // bind-pose positions, model space
    Fvector2 uv[3];
    u16 bone_id[3][2]; // both equal for one-weight vertices
    float weight[3];   // of the second bone
};

// A decal on a skeleton's skinned meshes; counted by ref_wallmark handles, made through the core allocator.
class CSkeletonWallmark : public zk_resource
{
public:
    CKinematics* m_parent;
    const Fmatrix* m_xformPtr; // the owner's world transform, read at every use
    ref_shader m_shader;
    Fvector3 m_contactPoint; // model space
    float m_timeStart;       // the device's global time in seconds at creation
    Fsphere m_localBounds;   // contact point, 2 x size
    zk_vector<WallmarkFace> m_faces;
    Fsphere m_worldBounds;

    CSkeletonWallmark(CKinematics* parent, const Fmatrix* xform, ref_shader shader, const Fvector3& contact,
                      float timeStart);
    // Frees the faces and releases the shader.
    ~CSkeletonWallmark();

    CKinematics* Parent() const { return m_parent; }
    const Fmatrix* XFORM() const { return m_xformPtr; }
    ref_shader Shader() const { return m_shader; }
    const Fvector3& ContactPoint() const { return m_contactPoint; }
    float TimeStart() const { return m_timeStart; }
    // Three vertices per face.
    u32 VCount() const { return u32(m_faces.size()) * 3; }
    // The same shader object and a contact point within tolerance on each axis.
    bool Similar(const ref_shader& shader, const Fvector3& point, float tolerance) const;
};

// The skeleton.
class CKinematics : public FHierrarhyVisual
{
public:
    typedef zk_vector<std::pair<shared_str, u16>> accel;

    IRender_Visual* m_lod;
    zk_vector<ref_wallmark> m_wallmarks;
    u32 m_wallmarksFrame; // device frame of the last wallmark pass
    zk_vector<IRender_Visual*> m_invisibleChildren; // skinned children none of whose bones is visible
    CInifile* m_userData;
    CBoneInstance* m_boneInstances;     // instances only
    zk_vector<CBoneData*>* m_boneData;  // shared by the loaded model and its copies
    u16 iRoot;
    accel* m_bonesByName;   // sorted by name text; shared
    accel* m_bonesByHandle; // sorted by the interned handle; shared
    BOOL m_visibilityDirty;
    std::atomic<u32> m_calcTime; // read without the lock by CalculateBones' early return
    s32 m_boundsCounter;
    u64 m_visibleBones;
    UpdateCallback m_callback;
    void* m_callbackParam;

    CKinematics();
    CKinematics(const CKinematics&) = delete;
    CKinematics& operator=(const CKinematics&) = delete;
    // Frees the bone instances, releases the wallmarks, deletes the LOD, then the hierarchy's children.
    ~CKinematics() override;

    // Children, LOD, user data, bones, tree, physics, face lists (every refusal is a fatal error).
    void Load(const char* name, IReader* data, u32 flags) override;
    // Loaded model only: frees the bone data, the maps and the user data, releases the LOD, then the children.
    void Release() override;
    // An instance: new children, shared bone data, own bone instances, LOD instance.
    void Copy(IRender_Visual* from) override;
    // Resets the bone instances and the calculation, drops the wallmarks.
    void Spawn() override;
    // Drops the wallmarks, shows every bone and every skinned child again.
    void Depart() override;
    CKinematics* dcast_PKinematics() override { return this; }

    // One bone and its subtree below the parent's model transform.
    virtual void Bone_Calculate(CBoneData* bone, Fmatrix* parent);
    // Run under the lock before the time test; nothing here.
    virtual void OnCalculateBones() {}
    // A new bone from the core allocator.
    virtual CBoneData* CreateBoneData(u16 id);
    // One reset instance per bone.
    virtual void IBoneInstances_Create();
    virtual void IBoneInstances_Destroy();
    // The callback and the bone to every skinned child's vertex enumeration.
    virtual void EnumBoneVertices(SEnumVerticesCallback& callback, u16 bone);
    // Calculates every visible bone at most every 100 ms unless forced; nothing at an unchanged time.
    virtual void CalculateBones(BOOL force = FALSE);
    // The skeleton, a bone instance record when there are instances, and, unless instance, the bones.
    virtual u32 mem_usage(bool instance);

    // Low-level access (ids are not checked).
    u16 LL_BoneID(const char* name);
    u16 LL_BoneID(const shared_str& name);
    const char* LL_BoneName_dbg(u16 id);
    accel* LL_Bones() { return m_bonesByName; }
    u16 LL_BoneCount() const { return m_boneData ? u16(m_boneData->size()) : u16(0); }
    u16 LL_VisibleBoneCount();
    CBoneData& LL_GetData(u16 id) { return *(*m_boneData)[id]; }
    Fobb& LL_GetBox(u16 id) { return (*m_boneData)[id]->m_obb; }
    CBoneInstance& LL_GetBoneInstance(u16 id) { return m_boneInstances[id]; }
    Fmatrix& LL_GetTransform(u16 id) { return m_boneInstances[id].m_modelTransform; }
    Fmatrix& LL_GetTransform_R(u16 id) { return m_boneInstances[id].m_skinTransform; }
    u16 LL_GetBoneRoot() const { return iRoot; }
    void LL_SetBoneRoot(u16 id) { iRoot = id; }
    BOOL LL_GetBoneVisible(u16 bone) const { return BOOL((m_visibleBones >> bone) & 1u); }
    u64 LL_GetBonesVisible() const { return m_visibleBones; }
    CInifile* LL_UserData() { return m_userData; }
    // Child number index as a skinned mesh.
    CSkeletonX* LL_GetChild(u32 index);
    // One group per skinned child: the ids of the bones with a face in it; the number of groups.
    u32 LL_GetBoneGroups(zk_vector<zk_vector<u16>>& groups);
    // Entry i: bone i's accumulated bind pose.
    void LL_GetBindTransform(zk_vector<Fmatrix>& matrices);
    // Breakable joints must not cut a skinned mesh: otherwise no joint of the skeleton may break.
    void LL_Validate();

    // Shows or hides a bone (and its subtree when recursive); a hidden bone collapses to the model origin.
    void LL_SetBoneVisible(u16 bone, BOOL visible, BOOL recursive);
    // Bit i shows bone i; the others collapse.
    void LL_SetBonesVisible(u64 mask);
    // The next CalculateBones calculates and refreshes the bounds.
    void CalculateBones_Invalidate();
    // Called with the skeleton after each calculation.
    void Callback(UpdateCallback callback, void* param)
    {
        m_callback = callback;
        m_callbackParam = param;
    }
    void Visibility_Invalidate() { m_visibilityDirty = TRUE; }
    // Moves skinned children without visible bones out of the children, and back when they have some again.
    void Visibility_Update();

    // Adds a decal where the world-space ray (dir a unit vector) hits the skinned meshes.
    void AddWallmark(const Fmatrix* xform, const Fvector3& start, const Fvector3& dir, ref_shader shader, float size);
    // Hands the live, visible wallmarks to the renderer once per frame; drops the expired ones.
    void CalculateWallmarks();
    // Writes 3 skinned, aged vertices per face at vertices and advances it; releases the handle passed in.
    void RenderWallmark(ref_wallmark wallmark, FVF::LIT*& vertices);
    // Releases every wallmark.
    void ClearWallmarks();
    // Which face of the bone the world-space ray hits: normal (world) and range (in: largest, out: the hit's).
    bool PickBone(const Fmatrix& xform, Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir,
                  u16 bone);

protected:
    // Bone bit cleared: model transform zero but the last element, skinning matrix recomputed.
    void CollapseBone(u16 bone);
};

// Serialises every bone calculation of every skeleton.
extern zkCriticalSection g_BoneCalcLock;

// Ray (unbounded, from start along dir) against an oriented box, by separating axes.
bool RayIntersectsObb(const Fvector3& start, const Fobb& box, const Fvector3& dir);
// The sphere touches the box: the distance from its centre to the box is at most its radius.
bool SphereIntersectsObb(const Fsphere& sphere, const Fobb& box);
// A wallmark's projection: view from contact - d towards contact (d = unit(normal - dir)), scaled by 1 / (0.9 x size),
// rotated about the view axis by the angle from the next Random value (within 20 degrees).
void BuildWallmarkProjection(Fmatrix& projection, const Fvector3& contact, const Fvector3& normal, const Fvector3& dir,
                             float size);
