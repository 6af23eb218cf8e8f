// A skeleton of the renderer stand-ins: drawing it draws its skinned
// children and hands its live, visible wallmarks to the renderer.
//
// Only the loaded model owns the bone data its copies share, and its Release
// frees it once: a copy's Release, or a second one, does nothing, so a model
// that holds another model's copy (its level of detail) and a pool that frees
// every model may both ask without freeing shared data twice.
#pragma once
#include "visual/SkeletonCustom.h"

namespace zk_render {

class CSkeletonVisual : public CKinematics
{
public:
    // Loads the model (which then owns its bone data).
    void Load(const char* name, IReader* data, u32 flags) override;
    // A loaded model's first Release frees the shared data; nothing otherwise.
    void Release() override;
    // An instance of another skeleton.
    void Copy(IRender_Visual* from) override;
    // Draws every child, then passes the wallmarks on.
    void Render(float lod) override;

private:
    bool m_model = false;    // loaded from a file, not copied
    bool m_released = false; // the shared data is gone
};

} // namespace zk_render
