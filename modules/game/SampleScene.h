// The scene the sample level shows while it runs.
//
// At the start it loads the models that the game configuration's section
// "sample_scene" names (a static mesh, a hierarchy of meshes and a skinned
// skeleton) through the renderer, each held by a renderable whose transform
// places it in front of the camera; the renderer draws a renderable's visual
// by that transform once the renderable has asked for its per-object data.
// Every frame it sets the camera (view and projection) and calculates the
// skeleton, one of whose bones swings through a bone callback so that the
// skinning shows. On the first frame, with the bones calculated, it shoots a
// ray from the camera at the skeleton: the hit gets a wallmark and the
// nearest bone on the ray is picked. Every render it clears the frame to the
// scene's background, has the renderer calculate and draw the frame and,
// once a second, logs that frame's draws and how far the bone has swung.
// Each step is a "* " line of the log; what cannot be done is a "! " line
// and the scene goes on without it.
#pragma once
#include "core/zkMath.h"
#include "platform/core/shared_str.h"
#include "render/Shader.h"
#include "visual/IRenderable.h"

class CInifile;
class CKinematics;
class CBoneInstance;

// A model of the scene: the renderer draws its visual by its transform.
class CSampleModel final : public IRenderable
{
public:
    shared_str m_name; // the model's name in "$game_meshes$"

    // Nothing to do: the renderer draws the visual itself.
    void renderable_Render() override {}
};

class CSampleScene
{
public:
    // The models' roles, in the order they are loaded and logged.
    enum EModel { eStatic = 0, eHierarchy, eSkeleton, eModelCount };

    CSampleScene() = default;
    CSampleScene(const CSampleScene&) = delete;
    CSampleScene& operator=(const CSampleScene&) = delete;
    // Deletes the models still held.
    ~CSampleScene();

    // Reads the section and loads its models; false (with a "! " line) when the section is
    // missing or no model could be loaded. A model that cannot be loaded is skipped.
    bool Load(const CInifile& config, LPCSTR section);
    // Hands every model back to the renderer (visual_delete); nothing when none is held.
    void Unload();
    // Camera, bones and, on the first frame, the wallmark and the pick.
    void OnFrame();
    // The background, then the renderer's frame; the draw count once a second.
    void OnRender();

    // The holder of a model, or null when it is not loaded.
    CSampleModel* Model(EModel which) const { return m_models[which]; }
    // The skeleton of the skinned model, or null.
    CKinematics* Skeleton() const;
    // Whether the wallmark and pick of the first frame have run.
    bool Shot() const { return m_shot; }

    // Rotates a bone about its own z axis by the device time: the bone callback of the swinging bone.
    static void SwingBone(CBoneInstance* bone);

private:
    CSampleModel* m_models[eModelCount] = {};
    Fvector3 m_cameraPosition = {0, 1, -4};
    Fvector3 m_cameraTarget = {0, 0.5f, 0};
    float m_fov = 60.f; // vertical, degrees
    float m_near = 0.2f, m_far = 100.f;
    u32 m_background = 0xFF283040; // A8R8G8B8
    ref_shader m_wallmarkShader;
    float m_wallmarkSize = 0.1f;
    u16 m_swingBone = 0xFFFF;
    bool m_shot = false;
    u32 m_reportSecond = 0xFFFFFFFF; // the device second of the last draw report

    // One model from the section's key, placed at the key's "_position" (when given).
    void LoadModel(const CInifile& config, LPCSTR section, EModel which, LPCSTR key);
    // The view and projection of the scene's camera, into the device.
    void SetCamera();
    // The ray from the camera at the skeleton's centre: wallmark and bone pick.
    void Shoot();
};
