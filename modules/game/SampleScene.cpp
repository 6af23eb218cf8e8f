// The sample level's scene.
#include "modules/game/SampleScene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkCore.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "render/R_Backend.h"
#include "visual/FHierrarhyVisual.h"
#include "visual/OGF_Format.h"
#include "visual/Render.h"
#include "visual/SkeletonCustom.h"

namespace {

// Loads up to three models named in a configuration section, poses one skeleton every frame and
// has the renderer draw them. Load fills the model slots and picks the swinging bone, whose
// callback then turns it by the device clock. Each OnFrame puts the camera into Device and
// calculates the bones before OnRender draws; the first one with a skeleton also shoots a single
// ray for the wallmark and the bone pick. An empty slot is null and is tested wherever it is used.
// Unload empties the slots and also runs before each load and on destruction.
constexpr float kDegToRad = 0.017453292f;
// How far the wallmark and pick ray reaches.
constexpr float kRayRange = 1000.f;
// The swinging bone's amplitude (radians) and angular frequency (radians per second).
constexpr float kSwingAmplitude = 0.5f;
constexpr float kSwingSpeed = 2.f;

// The renderer's words for the kinds of model.
LPCSTR KindOf(const IRender_Visual* visual)
{
    switch (visual->m_type) {
    case MT_NORMAL:
        return "static mesh";
    case MT_HIERRARHY:
        return "hierarchy";
    case MT_SKELETON:
        return "skeleton";
    case MT_SKINNED_MESH:
        return "skinned mesh";
    default:
        return "model";
    }
}

// Whether the model file is there, so that a missing sample gives a "! " line, not the renderer's fatal error.
bool ModelExists(LPCSTR name)
{
    // A dot counts as an extension only after the last path separator: "a.b/barrel" is looked up
    // with ".ogf" added, "barrel.ogf" as it stands.
    string_path path;
    const char* dot = std::strrchr(name, '.');
    const bool extension = dot && !std::strchr(dot, '\\') && !std::strchr(dot, '/');
    return extension ? FS.exist(path, "$game_meshes$", name) != nullptr
                     : FS.exist(path, "$game_meshes$", name, ".ogf") != nullptr;
}

// A bone's name for the log; never null.
LPCSTR BoneName(CKinematics* skeleton, u16 bone)
{
    const char* name = skeleton->LL_BoneName_dbg(bone);
    return name ? name : "?";
}

} // namespace

CSampleScene::~CSampleScene()
{
    Unload();
}

// Null when the slot is empty, but also when the model loaded there is no skeleton; such a model
// is still held and drawn, it just gets no swing and no ray.
CKinematics* CSampleScene::Skeleton() const
{
    CSampleModel* model = m_models[eSkeleton];
    return model && model->m_visual ? model->m_visual->dcast_PKinematics() : nullptr;
}

// Each failure logs a line and returns with the slot still null, so one bad model does not stop
// the others. The position is optional and is read from the key with "_position" added, such as
// "static_position".
void CSampleScene::LoadModel(const CInifile& config, LPCSTR section, EModel which, LPCSTR key)
{
    if (!config.line_exist(section, key)) {
        Msg("! Sample scene: no model named by [%s] %s", section, key);
        return;
    }
    const shared_str name = config.r_string_wb(section, key);
    if (!name.size() || name.size() >= sizeof(string_path) - 8) {
        Msg("! Sample scene: [%s] %s names no usable model", section, key);
        return;
    }
    if (!ModelExists(name.c_str())) {
        Msg("! Sample model [%s] not found in $game_meshes$", name.c_str());
        return;
    }
    IRender_Visual* visual = Render->visual_new_by_name(name.c_str(), false);
    if (!visual) {
        Msg("! Sample model [%s] could not be loaded", name.c_str());
        return;
    }
    CSampleModel* model = new CSampleModel();
    model->m_name = name;
    model->m_visual = visual;
    char positionKey[64];
    std::snprintf(positionKey, sizeof(positionKey), "%s_position", key);
    if (config.line_exist(section, positionKey)) model->m_xform.translate(config.r_fvector3(section, positionKey));
    // From now on the renderer knows the renderable and draws its visual by m_xform.
    model->renderable_ROS();
    // The slot is filled only once the holder has its visual and place, so a slot that is not null
    // is always a complete model.
    m_models[which] = model;

    if (CKinematics* skeleton = visual->dcast_PKinematics())
        Msg("* Sample model [%s] loaded: %s of %u bones, %u skinned parts", name.c_str(), KindOf(visual),
            u32(skeleton->LL_BoneCount()), u32(skeleton->m_children.size()));
    else if (const FHierrarhyVisual* hierarchy = dynamic_cast<const FHierrarhyVisual*>(visual))
        Msg("* Sample model [%s] loaded: %s of %u meshes", name.c_str(), KindOf(visual),
            u32(hierarchy->m_children.size()));
    else
        Msg("* Sample model [%s] loaded: %s", name.c_str(), KindOf(visual));
}

// True when at least one model loaded. Every false return leaves the scene without models, because
// the old ones are unloaded first. A setting whose key is absent keeps the value the member
// already had.
bool CSampleScene::Load(const CInifile& config, LPCSTR section)
{
    Unload();
    if (!Render) return false;
    if (!config.section_exist(section)) {
        Msg("! Sample scene: no section [%s] in the game configuration", section);
        return false;
    }
    if (config.line_exist(section, "camera_position")) m_cameraPosition = config.r_fvector3(section, "camera_position");
    if (config.line_exist(section, "camera_target")) m_cameraTarget = config.r_fvector3(section, "camera_target");
    if (config.line_exist(section, "fov")) m_fov = config.r_float(section, "fov");
    // Written as a negated range so that a NaN, which fails both comparisons, is replaced too. The
    // ends are excluded: 179 itself becomes 60.
    if (!(m_fov > 1.f && m_fov < 179.f)) {
        Msg("! Sample scene: fov %g is out of range (1 to 179 degrees), 60 is used", m_fov);
        m_fov = 60.f;
    }
    if (config.line_exist(section, "background")) {
        const char* text = config.r_string(section, "background");
        char* end = nullptr;
        // Base 0 takes the notation from the text: "0x20" and "32" give the same colour. Text left
        // over after the number, as in "32 red", makes the value unusable and keeps the old
        // colour.
        const unsigned long color = std::strtoul(text, &end, 0);
        if (end != text && *end == 0 && color <= 0xFFFFFFFFul)
            m_background = u32(color);
        else
            Msg("! Sample scene: background [%s] is not a colour; 0x%08X is used", text, m_background);
    }
    if (config.line_exist(section, "wallmark_size")) m_wallmarkSize = config.r_float(section, "wallmark_size");
    if (!(m_wallmarkSize > 0.f)) m_wallmarkSize = 0.1f;

    LoadModel(config, section, eStatic, "static");
    LoadModel(config, section, eHierarchy, "hierarchy");
    LoadModel(config, section, eSkeleton, "skeleton");

    if (CKinematics* skeleton = Skeleton()) {
        // The swinging bone: the one named, else the last, a leaf in a chain.
        const u16 count = skeleton->LL_BoneCount();
        // With 5 bones this is bone 4; a skeleton without bones gets no swinging bone, and the
        // callback below is not set.
        m_swingBone = count ? u16(count - 1) : u16(BI_NONE);
        if (config.line_exist(section, "swing_bone")) {
            const u16 id = skeleton->LL_BoneID(config.r_string(section, "swing_bone"));
            if (id != BI_NONE && id < count)
                m_swingBone = id;
            else
                Msg("! Sample scene: the skeleton has no bone [%s]; the last bone swings",
                    config.r_string(section, "swing_bone"));
        }
        if (m_swingBone != BI_NONE) {
            skeleton->LL_GetBoneInstance(m_swingBone).set_callback(0, SwingBone, nullptr, FALSE);
            Msg("* Bone [%s] of [%s] swings", BoneName(skeleton, m_swingBone), m_models[eSkeleton]->m_name.c_str());
        }
        if (config.line_exist(section, "wallmark_shader")) {
            const shared_str shader = config.r_string_wb(section, "wallmark_shader");
            m_wallmarkShader.create(shader.c_str(), config.line_exist(section, "wallmark_texture")
                                                        ? config.r_string(section, "wallmark_texture")
                                                        : nullptr);
        }
    }
    // A new load gets its own ray on the next frame that has a skeleton.
    m_shot = false;
    // No count of whole seconds from a 32-bit millisecond clock gets this high, so the first
    // rendered frame after a load is reported.
    m_reportSecond = 0xFFFFFFFF;
    for (const CSampleModel* model : m_models)
        if (model) return true;
    Msg("! Sample scene: no model loaded");
    return false;
}

// Can be called repeatedly: the loop takes each slot by reference and nulls it, so a second call
// finds nothing to delete and logs nothing.
void CSampleScene::Unload()
{
    u32 deleted = 0;
    for (CSampleModel*& model : m_models) {
        if (!model) continue;
        if (Render && model->m_visual) {
            Render->visual_delete(model->m_visual, false);
            ++deleted;
        }
        // The visual has just been given back, so the holder must not carry the pointer into its
        // destruction.
        model->m_visual = nullptr;
        delete model; // the per-object data goes back to the renderer with the holder
        model = nullptr;
    }
    m_wallmarkShader = nullptr;
    m_swingBone = 0xFFFF;
    m_shot = false;
    if (deleted) Msg("* Sample models deleted: %u", deleted);
}

void CSampleScene::SwingBone(CBoneInstance* bone)
{
    Fmatrix spin, swung;
    spin.SetRotationZ(kSwingAmplitude * std::sin(Device.m_timeGlobal * kSwingSpeed));
    // Turned in its own space first, then placed as calculated.
    swung.mul(spin, bone->m_modelTransform);
    bone->m_modelTransform = swung;
}

void CSampleScene::SetCamera()
{
    Fvector3 direction, up = {0, 1, 0};
    direction.sub(m_cameraTarget, m_cameraPosition);
    // A camera placed on its target has no direction to normalize, so it looks along z.
    if (direction.square_magnitude() < 1e-12f) direction.set(0, 0, 1);
    direction.normalize();
    // Within about 8 degrees of the vertical, the y axis is nearly parallel to the view and the
    // cross product for the right vector would shrink towards zero; z serves as up instead.
    if (std::fabs(direction.y) > 0.99f) up.set(0, 0, 1);
    Device.m_view.build_camera_dir(m_cameraPosition, direction, up);
    // Height over width, not the reverse: 1024 by 768 gives 0.75, which is also the value used
    // while the width is zero.
    const float aspect = Device.m_width ? float(Device.m_height) / float(Device.m_width) : 0.75f;
    Device.m_projection.build_projection(m_fov * kDegToRad, aspect, m_near, m_far);
    Device.m_fov = m_fov;
    Device.m_aspect = aspect;
    Device.m_cameraPosition = m_cameraPosition;
    Device.m_cameraDirection = direction;
    // Normalized because up is rarely at right angles to the view, which makes the product shorter
    // than 1. The top vector then comes from two perpendicular unit vectors and needs no
    // normalizing.
    Device.m_cameraRight.crossproduct(up, direction).normalize();
    Device.m_cameraTop.crossproduct(direction, Device.m_cameraRight);
}

void CSampleScene::OnFrame()
{
    SetCamera();
    if (CKinematics* skeleton = Skeleton()) {
        // Comes before the shot, so that the ray meets the skeleton in its calculated pose.
        skeleton->CalculateBones(TRUE);
        if (!m_shot) Shoot();
    }
}

void CSampleScene::Shoot()
{
    // Set before anything can fail, so a miss or an early return is not tried again every frame.
    m_shot = true;
    CSampleModel* model = m_models[eSkeleton];
    CKinematics* skeleton = Skeleton();
    if (!model || !skeleton) return;
    Fvector3 centre, direction;
    // The sphere's centre is in the model's space; the model's matrix brings it into the world,
    // where the camera position is.
    model->m_xform.transform_tiny(centre, skeleton->m_boundingSphere.P);
    direction.sub(centre, m_cameraPosition);
    if (direction.square_magnitude() < 1e-12f) {
        Msg("! Sample scene: the camera is at the skeleton's centre; no ray is shot");
        return;
    }
    direction.normalize();

    if (m_wallmarkShader) {
        // A hit is recognised by the list growing; only then is its last element the new wallmark.
        const size_t before = skeleton->m_wallmarks.size();
        skeleton->AddWallmark(&model->m_xform, m_cameraPosition, direction, m_wallmarkShader, m_wallmarkSize);
        if (skeleton->m_wallmarks.size() > before)
            Msg("* Wallmark added to [%s]: %u faces", model->m_name.c_str(),
                u32(skeleton->m_wallmarks.back()->m_faces.size()));
        else
            Msg("! The wallmark ray missed [%s]", model->m_name.c_str());
    } else {
        Msg("! Sample scene: no wallmark shader; no wallmark is added");
    }

    // The nearest bone on the ray: each bone is asked with the range of interest.
    u16 picked = BI_NONE;
    // Shrinks with each hit: with bones hit at 5, 4.2 and 4.8 in that order, the second replaces
    // the first and the third is refused.
    float nearest = kRayRange;
    Fvector3 normal = {0, 0, 0};
    for (u16 bone = 0; bone < skeleton->LL_BoneCount(); ++bone) {
        // A copy, so that a bone that is not accepted cannot change the best range found so far.
        float range = nearest;
        Fvector3 n;
        if (skeleton->PickBone(model->m_xform, n, range, m_cameraPosition, direction, bone) && range < nearest) {
            nearest = range;
            normal = n;
            picked = bone;
        }
    }
    if (picked != BI_NONE)
        Msg("* Bone picked on [%s]: [%s] at range %.3f, normal (%.2f, %.2f, %.2f)", model->m_name.c_str(),
            BoneName(skeleton, picked), nearest, normal.x, normal.y, normal.z);
    else
        Msg("! No bone of [%s] lies on the ray", model->m_name.c_str());
}

void CSampleScene::OnRender()
{
    if (!Render) return;
    if (HW.pDevice) HW.pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_background, 1.f, 0);
    // The counters are read before and after drawing, so the log shows this call's share: 10
    // before and 14 after are 4 draws.
    const u32 drawsBefore = RCache.stats.draw_calls;
    const u32 primitivesBefore = RCache.stats.primitives;
    Render->frame_calculate();
    Render->frame_render();
    // Whole seconds: 2999 ms is second 2 and 3000 ms is second 3, so the line is logged once per
    // second at most, with the figures of that second's first rendered frame.
    const u32 second = Device.m_timeGlobalMs / 1000;
    if (second == m_reportSecond) return;
    m_reportSecond = second;
    const u32 draws = RCache.stats.draw_calls - drawsBefore;
    const u32 triangles = RCache.stats.primitives - primitivesBefore;
    CKinematics* skeleton = Skeleton();
    // The 0xFFFF that Unload leaves is not below any 16-bit bone count, so a scene without a
    // swinging bone takes the shorter line.
    if (skeleton && m_swingBone < skeleton->LL_BoneCount()) {
        // How far the swinging bone is turned in the model: the angle of its x axis in the xy plane.
        const Fmatrix& bone = skeleton->LL_GetTransform(m_swingBone);
        Msg("* Frame %u: %u draws, %u triangles; bone [%s] at %.1f degrees", Device.m_frame, draws, triangles,
            BoneName(skeleton, m_swingBone), std::atan2(bone._12, bone._11) / kDegToRad);
    } else {
        Msg("* Frame %u: %u draws, %u triangles", Device.m_frame, draws, triangles);
    }
}
