// Skeleton models: the bone data read from a model file, the name lookups and
// low-level accessors, the copies objects use, the breakable-joint check, and
// an instance's bone calculation and visibility. Wallmarks and bone picking
// live in SkeletonWallmark.cpp.
//
// Loading checks the bone chunks once, up front: counts against the chunk's
// length, names within their buffers, the tree (one root, every parent a
// bone), the children (skinned meshes only). A model that fails is refused
// with a fatal error naming it; the data made so far is freed on the way out.
#include "visual/SkeletonCustom.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "core/zk_alloc.h"
#include "kernel/Device.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMisc.h"
#include "platform/core/zkStream.h"
#include "visual/OGF_Format.h"
#include "visual/Render.h"
#include "visual/SkeletonX.h"

// CalculateBones holds this through the whole walk, so the bone callbacks, the bounds refresh and
// the update callback also run one skeleton at a time.
zkCriticalSection g_BoneCalcLock;

// An assertion whose message is the given text, so that the text stays as the
// log has always shown it whatever the formatting of the expression.
#define SKELETON_ASSERT(expr, text)                                                                                    \
    ZK_ASSERT_SITE(expr, Debug.fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always))

namespace {
// Bytes of one chunk-13 bone at the least: two empty names and the box.
constexpr size_t kBoneNamesMinRecord = 1 + 1 + sizeof(Fobb);
// Bytes of one chunk-16 record after its version and material name, without
// the friction field.
constexpr size_t kPhysicsFixedBytes = sizeof(BoneShape) + 4 + 48 + 4 + 4 + 4 + 4 + 4 + 12 + 12 + 4 + 12;

// One bit per bone from bit 0: 3 bones give 7, none give 0. Shifting a 64-bit value by 64 is
// undefined, so a full skeleton takes the all-ones case.
u64 AllBonesMask(u32 count)
{
    return count >= 64 ? ~u64(0) : (u64(1) << count) - 1;
}

// Reads a zero-terminated name of at most 255 characters into a 256-byte
// buffer; false when the window holds no terminator (the name would run past it).
bool ReadName(IReader& r, char (&dest)[256])
{
    // The terminator is looked for before anything is read, so a false return leaves the reader
    // where it was. An empty window also gives false.
    if (!std::memchr(r.pointer(), 0, r.elapsed())) return false;
    r.r_stringZ(dest);
    return true;
}

// Only ASCII A to Z change, whatever the locale. Bone and parent names both pass through here,
// because the lookups in LL_BoneID are exact.
void ToLower(char* s)
{
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// A path component ".." anywhere in an include line would lead out of the
// configuration folder.
bool LeavesFolder(std::string_view line)
{
    // The quote counts as a separator beside both slashes, so that the first component of a quoted
    // path stands alone. The line #include "a\..\b.ltx" splits into #include, a and .., and the
    // third part gives true. A name such as a..b is no match, since the whole component must be
    // two dots.
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find_first_of("/\\\"", start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view part = line.substr(start, end - start);
        // Blanks around a component are trimmed, so that dots padded with spaces or tabs still
        // compare equal.
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (part == "..") return true;
        start = end + 1;
    }
    return false;
}

// The user-data text with every directive line that climbs out of the
// configuration folder dropped (and reported); the ini reads the rest.
std::string FilterUserText(const char* model, const char* text, size_t size)
{
    std::string out;
    out.reserve(size);
    size_t p = 0;
    while (p < size) {
        size_t e = p;
        while (e < size && text[e] != '\n' && text[e] != '\r')
            ++e;
        std::string_view line(text + p, e - p);
        std::string_view body = line;
        // A byte order mark would hide the '#' of a directive on the first line. Only the view
        // used for the test is trimmed; a kept line is appended whole, with its mark and
        // indentation.
        if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t'))
            body.remove_prefix(1);
        if (!body.empty() && body.front() == '#' && LeavesFolder(body))
            Msg("! model '%s': user data include '%.*s' leaves the configuration folder, ignored", model,
                int(std::min<size_t>(body.size(), 128)), body.data());
        else
            out.append(line);
        // One line end at a time: CR LF becomes a line and an empty one, as the ini reads it anyway.
        if (e < size) out.push_back(text[e++]);
        // The position has passed either one line-end character or the end of the text, so each
        // round makes progress. The line end of a dropped line is kept, so later lines keep their
        // numbers.
        p = e;
    }
    return out;
}

// Frees what a loaded model shares with its copies: bones, maps, user data.
void FreeSharedData(CKinematics& k)
{
    // A load refused early gets here before the list exists. The bones go before the list, which
    // holds only pointers to them. Copies hold these same pointers, so no copy may use its bones
    // afterwards.
    if (k.m_boneData)
        for (CBoneData*& bone : *k.m_boneData)
            DeleteAndNull(bone);
    DeleteAndNull(k.m_boneData);
    DeleteAndNull(k.m_bonesByName);
    DeleteAndNull(k.m_bonesByHandle);
    DeleteAndNull(k.m_userData);
}

// A refused load unwinds through here: the renderer deletes the visual, but
// the data only a loaded model owns would be lost without this.
class LoadGuard
{
public:
    explicit LoadGuard(CKinematics& k) : m_k(k) {}
    // Runs on every way out of Load, including an exception. The LOD is not freed here, because
    // the skeleton's own destructor deletes it.
    ~LoadGuard()
    {
        if (!m_kept) FreeSharedData(m_k);
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
    // Must stay the last step of Load: a refusal after it would no longer free the shared data.
    void keep() { m_kept = true; }

private:
    CKinematics& m_k;
    bool m_kept = false;
};

// Break parts: a breakable bone starts a new part, every other bone takes its parent's.
void NumberBreakParts(const CBoneData& bone, u32 inherited, u32& counter, zk_vector<u32>& parts)
{
    // The inherited part is passed by value and the counter by reference, so siblings can't
    // receive the same new number. For a root with children A (breakable) and B (plain), and C
    // (breakable) below A, the parts are root 0, A 1, C 2 and B 0.
    u32 part = inherited;
    if (bone.m_jointData.flags & BoneJointData::flagBreakable) part = ++counter;
    parts[bone.m_selfId] = part;
    for (const CBoneData* child : bone.m_children)
        NumberBreakParts(*child, part, counter, parts);
}

// The output must already hold one entry per bone: the reference to this bone's matrix is handed
// down as the parent of its children, and a resize during the walk would leave it dangling.
void AccumulateBind(const CBoneData& bone, const Fmatrix& parent, zk_vector<Fmatrix>& out)
{
    Fmatrix& m = out[bone.m_selfId];
    m.mul_43(bone.m_bindTransform, parent);
    for (const CBoneData* child : bone.m_children)
        AccumulateBind(*child, m, out);
}
} // namespace

// ---------------------------------------------------------------- bone records

BoneShape::BoneShape() : type(stNone), flags(0)
{
    box.identity();
    sphere.P.set(0, 0, 0);
    sphere.R = 0.f;
    cylinder.m_center.set(0, 0, 0);
    cylinder.m_direction.set(0, 0, 0);
    cylinder.m_height = 0.f;
    cylinder.m_radius = 0.f;
}

BoneJointData::BoneJointData()
    : type(0), spring_factor(1.f), damping_factor(1.f), flags(0), break_force(0.f), break_torque(0.f), friction(0.f)
{
    for (BoneJointLimit& l : limits) {
        l.limit.set(0.f, 0.f);
        l.factors.set(1.f, 1.f);
    }
}

// The id must be the bone's index in the skeleton's list, since the walks index instances and
// result arrays with it. The parent stays BI_NONE until Load links the tree.
CBoneData::CBoneData(u16 id) : m_selfId(id), m_parentId(BI_NONE), m_gameMaterialIndex(0), m_mass(0.f)
{
    m_obb.identity();
    // Without bone physics a model has no bind pose; identity keeps its bones where the model is.
    m_bindTransform.identity();
    m_m2bTransform.identity();
    m_centerOfMass.set(0, 0, 0);
}

CBoneData::~CBoneData() = default;

u32 CBoneData::mem_usage()
{
    u32 size = u32(sizeof(*this)) + u32(m_children.size()) * 4;
    for (const auto& faces : m_childFaces)
        size += u32(sizeof(faces)) + u32(faces.size()) * 2;
    return size;
}

// The child number must be below the number of lists, which Load sizes to the skinned children.
// Repeated faces are accepted here; Load sorts the lists and drops repeats after all children have
// run AfterLoad.
void CBoneData::AppendFace(u16 child, u16 face)
{
    m_childFaces[child].push_back(face);
}

// Load calls this on the root with identity, and only after every record is read, because a child
// may come before its parent in the file. Children receive the accumulated pose, not its inverse:
// with a root moved by 1 and a child by 2 along one axis, the child accumulates 3 and its stored
// matrix moves by -3.
void CBoneData::CalculateM2B(const Fmatrix& parent)
{
    Fmatrix accumulated;
    accumulated.mul_43(m_bindTransform, parent);
    for (CBoneData* child : m_children)
        child->CalculateM2B(accumulated);
    m_m2bTransform.InvertAffine(accumulated);
}

// Stands in for a constructor, because the instances live in raw memory from
// IBoneInstances_Create. The zero fill has to come first, or it would wipe the identity matrices.
void CBoneInstance::construct()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_modelTransform.identity();
    m_skinTransform.identity();
    m_callbackOverwrite = FALSE;
}

// With overwrite set, Bone_Calculate no longer derives the model transform from the bind pose, so
// the callback must write it; otherwise the bone keeps its last one.
void CBoneInstance::set_callback(u32 type, BoneCallback callback, void* param, BOOL overwrite)
{
    m_callback = callback;
    m_callbackParam = param;
    m_callbackOverwrite = overwrite;
    m_callbackType = type;
}

// The matrices are left alone; the next calculation that reaches the bone derives them from the
// bind pose again.
void CBoneInstance::reset_callback()
{
    m_callback = nullptr;
    m_callbackParam = nullptr;
    m_callbackOverwrite = FALSE;
    m_callbackType = 0;
}

// ---------------------------------------------------------------- life

CKinematics::CKinematics()
    : m_lod(nullptr), m_wallmarksFrame(0xFFFFFFFF), m_userData(nullptr), m_boneInstances(nullptr), m_boneData(nullptr),
      iRoot(BI_NONE), m_bonesByName(nullptr), m_bonesByHandle(nullptr), m_visibilityDirty(FALSE), m_calcTime(0),
      m_boundsCounter(0), m_visibleBones(0), m_callback(nullptr), m_callbackParam(nullptr)
{
}

// The bone data, name maps and user data are not freed here: a copy only borrows them, and the
// loaded model gives them up in Release.
CKinematics::~CKinematics()
{
    // A virtual call inside a destructor reaches this class's own version, never an override in a
    // derived class.
    IBoneInstances_Destroy();
    ClearWallmarks();
    if (m_lod && ::Render) ::Render->visual_delete(m_lod, false);
    m_lod = nullptr;
    // Hidden parts are still this skeleton's children: the hierarchy deletes them with the others.
    m_children.insert(m_children.end(), m_invisibleChildren.begin(), m_invisibleChildren.end());
    m_invisibleChildren.clear();
}

// The order of the steps matters. The base class loads the children first, because each bone gets
// one face list per child; the tree needs both name maps sorted; the model-to-bone matrices need
// the root; the joint check needs the finished face lists.
void CKinematics::Load(const char* name, IReader* data, u32 flags)
{
    FHierrarhyVisual::Load(name, data, flags);
    // Cleared before the guard exists, so that an early refusal does not free a stale pointer.
    m_userData = nullptr;
    m_lod = nullptr;
    LoadGuard guard(*this);

    {
        IReaderPtr lod(data->open_chunk(OGF_S_LOD_NAME));
        if (lod.get()) {
            char lodName[520];
            lod.get()->r_string(lodName);
            m_lod = ::Render->visual_new_from_data(lodName, nullptr);
        }
    }
    {
        IReaderPtr user(data->open_chunk(OGF_S_USER_TEXT));
        if (user.get()) {
            // The text is taken by the chunk's length, so it needs no terminating zero.
            const std::string text =
                FilterUserText(name, static_cast<const char*>(user.get()->pointer()), user.get()->elapsed());
            IReader filtered(text.data(), text.size());
            FS_Path* config = FS.get_path("$game_config$");
            m_userData = NewObject<CInifile>(&filtered, config ? config->path() : nullptr);
        }
    }

    m_boneData = NewObject<zk_vector<CBoneData*>>();
    m_bonesByName = NewObject<accel>();
    m_bonesByHandle = NewObject<accel>();
    m_visibleBones = 0;

    IReaderPtr bonesChunk(data->open_chunk(OGF_S_BONE_NAMES));
    IReader* bones = bonesChunk.get();
    // If the assertion is ignored, a missing chunk leaves the list empty and the load is refused
    // further down for having no bones.
    SKELETON_ASSERT(bones != nullptr, "data->find_chunk(OGF_S_BONE_NAMES)");
    zk_vector<shared_str> parents;
    if (bones) {
        if (bones->elapsed() < 4) FATAL("Skeleton '%s': its bone names chunk holds no bone count", name);
        const u32 count = bones->r_u32();
        // Each bone needs its own bit in the 64-bit visible mask, and this keeps every shift by a
        // bone id below 64.
        if (count > MAX_BONE_COUNT)
            FATAL("Skeleton '%s' has %u bones; a skeleton holds at most %u", name, count, MAX_BONE_COUNT);
        // Tested before memory is reserved. A box takes 60 bytes, so a record is at least 62 and
        // 10 bones need 620 bytes; longer names are caught one by one in the loop.
        if (u64(count) * kBoneNamesMinRecord > bones->elapsed())
            FATAL("Skeleton '%s': its bone names chunk is too short for %u bones", name, count);
        m_boneData->reserve(count);
        m_bonesByName->reserve(count);
        m_bonesByHandle->reserve(count);
        parents.reserve(count);
        for (u32 i = 0; i < count; ++i) {
            const u16 id = u16(i);
            char boneName[256], parentName[256];
            if (!ReadName(*bones, boneName)) FATAL("Skeleton '%s': the name of bone %u runs past its chunk", name, i);
            ToLower(boneName);
            CBoneData* bone = CreateBoneData(id);
            m_boneData->push_back(bone);
            bone->m_name = boneName;
            // The children are already loaded, so their number is final here. AppendFace indexes
            // these lists by child number.
            bone->m_childFaces.resize(m_children.size());
            m_bonesByName->emplace_back(bone->m_name, id);
            m_bonesByHandle->emplace_back(bone->m_name, id);
            if (!ReadName(*bones, parentName))
                FATAL("Skeleton '%s': the parent name of bone '%s' runs past its chunk", name, boneName);
            ToLower(parentName);
            // Interned in lower case like the bone names, so that the search by handle below finds
            // the same string object.
            parents.emplace_back(parentName);
            if (bones->elapsed() < sizeof(Fobb))
                FATAL("Skeleton '%s': the box of bone '%s' runs past its chunk", name, boneName);
            bones->r(&bone->m_obb, sizeof(Fobb));
            m_visibleBones |= u64(1) << id;
        }
    }

    // The search by text in LL_BoneID is binary and needs exactly this strcmp order.
    std::sort(m_bonesByName->begin(), m_bonesByName->end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    // Ordered by the address of the interned string, which has nothing to do with the alphabet and
    // can differ from run to run. It serves only the search by handle.
    std::sort(m_bonesByHandle->begin(), m_bonesByHandle->end(),
              [](const auto& a, const auto& b) { return a.first._get() < b.first._get(); });

    iRoot = BI_NONE;
    const u16 count = LL_BoneCount();
    for (u16 id = 0; id < count; ++id) {
        CBoneData* bone = (*m_boneData)[id];
        if (parents[id].size() != 0) {
            // Both maps are sorted by now, which this lookup needs. Parents are resolved only
            // after all names are read, so a bone may name a parent that comes later in the file.
            const u16 ID = LL_BoneID(parents[id]);
            SKELETON_ASSERT(ID != BI_NONE, "ID!=BI_NONE");
            // Past the ignored assertion there is still no parent to hang the bone on.
            if (ID == BI_NONE)
                FATAL("Skeleton '%s': bone '%s' names the parent '%s', which is no bone of it", name,
                      bone->m_name.c_str(), parents[id].c_str());
            (*m_boneData)[ID]->m_children.push_back(bone);
            bone->SetParentID(ID);
        } else {
            // An empty parent name marks the root; a second such bone trips this assertion.
            SKELETON_ASSERT(BI_NONE == iRoot, "BI_NONE==iRoot");
            iRoot = id;
            bone->SetParentID(BI_NONE);
        }
    }
    SKELETON_ASSERT(BI_NONE != iRoot, "BI_NONE != iRoot");
    // Reached with no bones at all, or when every bone names a parent, as in a closed ring.
    if (iRoot == BI_NONE) FATAL("Skeleton '%s' has %s", name, count ? "no root bone" : "no bones");
    // A bone that is its own ancestor would send every walk of its subtree round for ever.
    for (u16 id = 0; id < count; ++id) {
        // Climbs from the bone to the root. With 3 bones the longest proper chain ends after 3
        // moves, so a step count above the bone count can only come from a ring.
        u16 at = id;
        for (u16 steps = 0; at != BI_NONE; ++steps) {
            if (steps > count)
                FATAL("Skeleton '%s': bone '%s' is its own ancestor", name, (*m_boneData)[id]->m_name.c_str());
            at = (*m_boneData)[at]->GetParentID();
        }
    }

    {
        // The chunk is optional. Without it the bones keep their constructor values: no shape,
        // default joint, zero mass and identity poses.
        IReaderPtr physics(data->open_chunk(OGF_S_BONE_PHYSICS));
        if (IReader* ph = physics.get()) {
            for (u16 id = 0; id < count; ++id) {
                CBoneData& bone = *(*m_boneData)[id];
                // The length test comes first, because the subtraction after it is unsigned and
                // would wrap below 4. The name must end inside the chunk before it is read.
                if (ph->elapsed() < 4 || !std::memchr(static_cast<const u8*>(ph->pointer()) + 4, 0, ph->elapsed() - 4))
                    FATAL("Skeleton '%s': the bone physics chunk ends before the record of bone '%s'", name,
                          bone.m_name.c_str());
                const u32 version = ph->r_u32();
                ph->r_stringZ(bone.m_gameMaterialName);
                // The friction field exists only when the low 16 bits of the version are not zero;
                // otherwise friction keeps its default of 0.
                const bool hasFriction = (version & 0xFFFF) != 0;
                // The fixed part adds up to 224 bytes, or 228 with friction. One test here covers
                // all the reads below, which must keep the same fields and order as
                // kPhysicsFixedBytes.
                if (ph->elapsed() < kPhysicsFixedBytes + (hasFriction ? 4 : 0))
                    FATAL("Skeleton '%s': the bone physics record of bone '%s' runs past its chunk", name,
                          bone.m_name.c_str());
                ph->r(&bone.m_shape, sizeof(BoneShape));
                BoneJointData& joint = bone.m_jointData;
                joint.type = ph->r_u32();
                ph->r(joint.limits, sizeof(joint.limits));
                joint.spring_factor = ph->r_float();
                joint.damping_factor = ph->r_float();
                joint.flags = ph->r_u32();
                joint.break_force = ph->r_float();
                joint.break_torque = ph->r_float();
                if (hasFriction) joint.friction = ph->r_float();
                Fvector3 rotation, position;
                ph->r_fvector3(rotation);
                ph->r_fvector3(position);
                bone.m_bindTransform.SetRotationAngles(rotation);
                bone.m_bindTransform.translate_over(position);
                bone.m_mass = ph->r_float();
                ph->r_fvector3(bone.m_centerOfMass);
            }
            (*m_boneData)[iRoot]->CalculateM2B(Fidentity);
        }
    }

    // Every child is a skinned mesh: the bones' face lists and the calculation rely on it.
    for (size_t i = 0; i < m_children.size(); ++i)
        if (!dynamic_cast<CSkeletonX*>(m_children[i]))
            FATAL("Skeleton '%s': child %u is not a skinned mesh", name, unsigned(i));
    // A separate loop, so that no mesh is tied to this skeleton before all children have passed
    // the check. The index passed on is the child number by which face lists are kept.
    for (size_t i = 0; i < m_children.size(); ++i)
        dynamic_cast<CSkeletonX*>(m_children[i])->AfterLoad(this, u16(i));

    for (CBoneData* bone : *m_boneData)
        for (zk_vector<u16>& faces : bone->m_childFaces) {
            // Sorting comes first because unique removes only neighbouring repeats: 5, 2, 5
            // becomes 2, 5, 5 and then 2, 5.
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
            faces.shrink_to_fit();
        }

    m_callback = nullptr;
    m_callbackParam = nullptr;
    m_wallmarksFrame = 0xFFFFFFFF;
    // Runs after the face lists are complete, because it learns from them which bones share a
    // mesh.
    LL_Validate();
    guard.keep();
}

// Only for the loaded model: on a copy this would free data that the model and its other copies
// still use.
void CKinematics::Release()
{
    FreeSharedData(*this);
    // The pointer is kept here; the destructor still needs it to delete the LOD.
    if (m_lod) m_lod->Release();
    FHierrarhyVisual::Release();
}

void CKinematics::Copy(IRender_Visual* from)
{
    FHierrarhyVisual::Copy(from);
    CKinematics* source = from->dcast_PKinematics();
    if (!source) FATAL("A skeleton can't be copied from a visual of kind %u, which is no skeleton", from->m_type);
    // The pointers are shared, not duplicated, so the loaded model must outlive its copies. A
    // change made to bone data through one copy shows in all of them.
    m_userData = source->m_userData;
    m_boneData = source->m_boneData;
    m_bonesByName = source->m_bonesByName;
    m_bonesByHandle = source->m_bonesByHandle;
    iRoot = source->iRoot;
    m_visibleBones = source->m_visibleBones;
    // Comes after the bone list is taken over, because the number of instances is read from it.
    IBoneInstances_Create();
    for (IRender_Visual* child : m_children)
        dynamic_cast<CSkeletonX*>(child)->SetParent(this);
    CalculateBones_Invalidate();
    // A skeleton that is copied into again would otherwise lose its earlier LOD.
    if (m_lod) ::Render->visual_delete(m_lod, false);
    m_lod = source->m_lod ? ::Render->visual_instance(source->m_lod) : nullptr;
    // As after loading: no wallmark pass has run for this copy.
    m_wallmarksFrame = 0xFFFFFFFF;
}

CBoneData* CKinematics::CreateBoneData(u16 id)
{
    return NewObject<CBoneData>(id);
}

void CKinematics::IBoneInstances_Create()
{
    // Frees an earlier array first, so repeated calls do not leak. All instance state, callbacks
    // included, starts afresh.
    IBoneInstances_Destroy();
    const u16 count = LL_BoneCount();
    // Without bones one record is still allocated, so the request is never for zero bytes; the
    // loop then constructs nothing.
    m_boneInstances = static_cast<CBoneInstance*>(Memory.mem_alloc(size_t(count ? count : 1) * sizeof(CBoneInstance)));
    for (u16 i = 0; i < count; ++i)
        m_boneInstances[i].construct();
}

void CKinematics::IBoneInstances_Destroy()
{
    FreeAndNull(m_boneInstances);
}

// Only the children now shown are asked. A mesh that Visibility_Update has moved aside contributes
// no vertices.
void CKinematics::EnumBoneVertices(SEnumVerticesCallback& callback, u16 bone)
{
    for (IRender_Visual* child : m_children)
        dynamic_cast<CSkeletonX*>(child)->EnumBoneVertices(callback, bone);
}

u32 CKinematics::mem_usage(bool instance)
{
    u32 size = u32(sizeof(*this));
    if (m_boneInstances) size += u32(sizeof(CBoneInstance));
    if (!instance && m_boneData)
        for (CBoneData* bone : *m_boneData)
            size += bone->mem_usage() + 4;
    return size;
}

// ---------------------------------------------------------------- low-level access

u16 CKinematics::LL_BoneID(const char* name)
{
    // The name must be lower case, as stored. The search stops at the first name not less than the
    // one asked for, so equality is tested as well: with arm and leg stored, hand lands on leg and
    // gives BI_NONE.
    const auto it = std::lower_bound(m_bonesByName->begin(), m_bonesByName->end(), name,
                                     [](const auto& e, const char* n) { return std::strcmp(e.first.c_str(), n) < 0; });
    if (it != m_bonesByName->end() && std::strcmp(it->first.c_str(), name) == 0) return it->second;
    return BI_NONE;
}

u16 CKinematics::LL_BoneID(const shared_str& name)
{
    // Compares interned handles and never the characters, so it must use the map sorted by handle.
    const auto it = std::lower_bound(m_bonesByHandle->begin(), m_bonesByHandle->end(), name._get(),
                                     [](const auto& e, const str_value* h) { return e.first._get() < h; });
    if (it != m_bonesByHandle->end() && it->first._get() == name._get()) return it->second;
    return BI_NONE;
}

const char* CKinematics::LL_BoneName_dbg(u16 id)
{
    // A linear scan, because the map is ordered by name and not by id. An unknown id gives null;
    // the text lives as long as the shared bone data.
    for (const auto& e : *m_bonesByName)
        if (e.second == id) return e.first.c_str();
    return nullptr;
}

u16 CKinematics::LL_VisibleBoneCount()
{
    return u16(std::popcount(m_visibleBones & AllBonesMask(LL_BoneCount())));
}

CSkeletonX* CKinematics::LL_GetChild(u32 index)
{
    // The index counts the children shown at present. Visibility_Update reorders them, so the same
    // index may give another mesh later.
    return dynamic_cast<CSkeletonX*>(m_children[index]);
}

u32 CKinematics::LL_GetBoneGroups(zk_vector<zk_vector<u16>>& groups)
{
    // One face list per child as loaded; hidden children keep their lists.
    const u32 children = u32(m_children.size() + m_invisibleChildren.size());
    // Cleared before resizing, because resizing alone would keep old ids in the surviving groups.
    // A group's number is the child number at load time, which need not match its present place
    // among the children.
    groups.clear();
    groups.resize(children);
    const u16 count = LL_BoneCount();
    for (u16 id = 0; id < count; ++id) {
        const CBoneData& bone = LL_GetData(id);
        for (u32 c = 0; c < children && c < bone.m_childFaces.size(); ++c)
            if (!bone.m_childFaces[c].empty()) groups[c].push_back(id);
    }
    return children;
}

void CKinematics::LL_GetBindTransform(zk_vector<Fmatrix>& matrices)
{
    matrices.resize(LL_BoneCount());
    // Without bones the root is BI_NONE and may not be used as an index.
    if (matrices.empty()) return;
    AccumulateBind(LL_GetData(iRoot), Fidentity, matrices);
}

void CKinematics::LL_Validate()
{
    const u16 count = LL_BoneCount();
    if (!count) return;
    bool breakable = false;
    for (u16 id = 0; id < count && !breakable; ++id) {
        const BoneJointData& joint = LL_GetData(id).m_jointData;
        // Models without a joint that can break leave here, before any grouping work.
        breakable = (joint.flags & BoneJointData::flagBreakable) && joint.type != BoneJointData::kindNeverBreaks;
    }
    if (!breakable) return;

    zk_vector<zk_vector<u16>> groups;
    LL_GetBoneGroups(groups);
    zk_vector<u32> parts(count, 0);
    u32 counter = 0;
    NumberBreakParts(LL_GetData(iRoot), 0, counter, parts);

    bool valid = true;
    for (const auto& group : groups) {
        // A mesh moved by one bone can't be cut by a joint.
        if (group.size() <= 1) continue;
        // All bones of a mesh must fall in one break part. A group with the parts 0, 0, 1 would be
        // torn when that joint broke, so it fails the whole skeleton.
        for (u16 id : group)
            if (parts[id] != parts[group.front()]) valid = false;
    }
    if (valid) return;
    // The joints are shared data, so clearing the flag here holds for every copy too.
    for (u16 id = 0; id < count; ++id)
        LL_GetData(id).m_jointData.flags &= ~u32(BoneJointData::flagBreakable);
}

// ---------------------------------------------------------------- calculation

void CKinematics::CalculateBones_Invalidate()
{
    // A zero time makes the 100 ms test in CalculateBones pass once the clock has reached 100, and
    // the counter at 32 makes that calculation refresh the bounds as well.
    m_calcTime.store(0, std::memory_order_relaxed);
    m_boundsCounter = 32;
}

void CKinematics::CalculateBones(BOOL force)
{
    const u32 now = Device.m_timeGlobalMs;
    // Tested without the lock, so repeated calls within one frame cost almost nothing. This
    // applies to forced calls too.
    if (now == m_calcTime.load(std::memory_order_relaxed)) return;

    zkCriticalSection::raii lock(g_BoneCalcLock);
    OnCalculateBones();
    // Tested again under the lock, because another thread may have finished a calculation while
    // this one waited. After a calculation at 1000, a call at 1060 returns and one at 1100 goes
    // ahead.
    if (!force && now < m_calcTime.load(std::memory_order_relaxed) + 100) return;
    // A child that regains a visible bone returns to the list before the new pose is calculated.
    if (m_visibilityDirty) Visibility_Update();
    m_calcTime.store(now, std::memory_order_relaxed);

    Fmatrix parent = Fidentity;
    Bone_Calculate(&LL_GetData(iRoot), &parent);

    if (++m_boundsCounter >= 32) {
        // A random start spreads the costly bounds pass of many skeletons over different frames.
        // Starting from -30 the next refresh comes 62 calculations later, starting from 0 it comes
        // 32 later.
        m_boundsCounter = -(Random.randI() % 31);
        // The limits start inside out, so the first corner replaces both.
        Fvector3 lo{flt_max, flt_max, flt_max}, hi{-flt_max, -flt_max, -flt_max};
        bool any = false;
        const u16 count = LL_BoneCount();
        for (u16 id = 0; id < count; ++id) {
            // A hidden bone is collapsed to the origin and would stretch the box to that point.
            if (!LL_GetBoneVisible(id)) continue;
            any = true;
            const Fobb& box = LL_GetData(id).m_obb;
            const Fmatrix& xform = m_boneInstances[id].m_modelTransform;
            // The three bits of the corner number choose the signs along the box axes: corner 5,
            // binary 101, takes +x, -y and +z.
            for (int corner = 0; corner < 8; ++corner) {
                Fvector3 p = box.m_translate, q;
                p.mad(box.m_rotate.i, corner & 1 ? box.m_halfsize.x : -box.m_halfsize.x);
                p.mad(box.m_rotate.j, corner & 2 ? box.m_halfsize.y : -box.m_halfsize.y);
                p.mad(box.m_rotate.k, corner & 4 ? box.m_halfsize.z : -box.m_halfsize.z);
                xform.transform_tiny(q, p);
                lo.min(q);
                hi.max(q);
            }
        }
        // No visible bone: the previous bounds stay, rather than an empty box with an overflowing radius.
        if (any) {
            m_boundingBox.set(lo, hi);
            m_boundingSphere.P.average(lo, hi);
            // The radius is half the diagonal: a box from (0,0,0) to (2,4,4) has its centre at
            // (1,2,2) and a radius of 3.
            m_boundingSphere.R = m_boundingSphere.P.distance_to(hi);
        }
    }
    if (m_callback) m_callback(this);
}

void CKinematics::Bone_Calculate(CBoneData* bone, Fmatrix* parent)
{
    const u16 id = bone->GetSelfID();
    // A hidden bone ends the walk for its whole subtree; bones below it keep their last matrices
    // even if their own bits are set.
    if (!LL_GetBoneVisible(id)) return;
    CBoneInstance& instance = m_boneInstances[id];
    if (!instance.m_callbackOverwrite) instance.m_modelTransform.mul_43(bone->m_bindTransform, *parent);
    // Called after the bind pose is applied and before the skinning matrix is built, so a change
    // the callback makes reaches both this bone's vertices and its children.
    if (instance.m_callback) instance.m_callback(&instance);
    instance.m_skinTransform.mul_43(bone->m_m2bTransform, instance.m_modelTransform);
    for (CBoneData* child : bone->m_children)
        Bone_Calculate(child, &instance.m_modelTransform);
}

// ---------------------------------------------------------------- visibility

void CKinematics::CollapseBone(u16 bone)
{
    Fmatrix& model = m_boneInstances[bone].m_modelTransform;
    // Every point now lands on the model origin, so faces held only by this bone shrink to a
    // single point. The last element stays 1 to keep the matrix affine.
    model.zero();
    model._44 = 1.f;
    m_boneInstances[bone].m_skinTransform.mul_43(LL_GetData(bone).m_m2bTransform, model);
}

// Needs bone instances, so it is for copies and not for the loaded model. The bone id must be a
// valid one, below 64.
void CKinematics::LL_SetBoneVisible(u16 bone, BOOL visible, BOOL recursive)
{
    const u64 bit = u64(1) << bone;
    if (visible) {
        m_visibleBones |= bit;
        CalculateBones_Invalidate();
        CBoneInstance& instance = m_boneInstances[bone];
        // Uses the model transform as it stands, which is still collapsed for a bone that was
        // hidden; the calculation requested above gives it a real pose.
        instance.m_skinTransform.mul_43(LL_GetData(bone).m_m2bTransform, instance.m_modelTransform);
    } else {
        // Hiding takes effect at once and requests no calculation, since the walk skips the bone
        // anyway.
        m_visibleBones &= ~bit;
        CollapseBone(bone);
    }
    if (recursive)
        for (const CBoneData* child : LL_GetData(bone).m_children)
            LL_SetBoneVisible(child->GetSelfID(), visible, recursive);
    // The children are not sorted here; the next calculation that passes its time test does it
    // once for any number of changes.
    m_visibilityDirty = TRUE;
}

void CKinematics::LL_SetBonesVisible(u64 mask)
{
    // Rebuilt from zero, so bits beyond the last bone are dropped: with 3 bones the mask 0xFF is
    // stored as 7.
    m_visibleBones = 0;
    const u16 count = LL_BoneCount();
    for (u16 id = 0; id < count; ++id) {
        if (mask & (u64(1) << id))
            m_visibleBones |= u64(1) << id;
        else
            CollapseBone(id);
    }
    CalculateBones_Invalidate();
    m_visibilityDirty = TRUE;
}

void CKinematics::Visibility_Update()
{
    m_visibilityDirty = FALSE;
    // Removal puts the last entry in the gap, which is examined next: every entry once.
    for (size_t i = 0; i < m_children.size();) {
        // When the entry is itself the last one, it is assigned to itself and removed. The order
        // of the children is not kept.
        if (!dynamic_cast<CSkeletonX*>(m_children[i])->has_visible_bones()) {
            m_invisibleChildren.push_back(m_children[i]);
            m_children[i] = m_children.back();
            m_children.pop_back();
        } else
            ++i;
    }
    // Entries the first loop has just moved are tested again and stay, since they still have no
    // visible bone.
    for (size_t i = 0; i < m_invisibleChildren.size();) {
        if (dynamic_cast<CSkeletonX*>(m_invisibleChildren[i])->has_visible_bones()) {
            m_children.push_back(m_invisibleChildren[i]);
            m_invisibleChildren[i] = m_invisibleChildren.back();
            m_invisibleChildren.pop_back();
        } else
            ++i;
    }
}

// The visible mask is not reset here, as Depart restores it. The instances lose their callbacks
// and parameters, so users must set them again afterwards.
void CKinematics::Spawn()
{
    const u16 count = LL_BoneCount();
    if (m_boneInstances)
        for (u16 id = 0; id < count; ++id)
            m_boneInstances[id].construct();
    m_callback = nullptr;
    m_callbackParam = nullptr;
    CalculateBones_Invalidate();
    ClearWallmarks();
    m_visibilityDirty = TRUE;
}

// The children are put back directly, without waiting for a calculation. Collapsed matrices are
// left as they are; Spawn resets them.
void CKinematics::Depart()
{
    ClearWallmarks();
    m_visibleBones = AllBonesMask(LL_BoneCount());
    m_children.insert(m_children.end(), m_invisibleChildren.begin(), m_invisibleChildren.end());
    m_invisibleChildren.clear();
}
