// A skinned mesh of the renderer stand-ins: a child of a skeleton.
//
// Loading lets the host part read the skinned vertices and choose the
// skinning mode first, so that the mesh's shader, made next, takes the
// vertex-shader variant that mode asks for; the renderer's skinning option
// is then set back to none, whatever happens. The vertices go into a vertex
// buffer as stored (one bone or vertex-shader skinning) or are skinned each
// frame into the dynamic stream (software skinning); the indices (chunk 4)
// go into an index buffer and are also kept in memory, shared by every copy,
// for picking, wallmarks and the bones' face lists. The bind-pose vertices
// are kept in every mode for the same reason.
#pragma once
#include "platform/core/shared_str.h"
#include "visual/FBasicVisual.h"
#include "visual/SkeletonX.h"

namespace zk_render {

class CSkinnedMeshVisual : public IRender_Visual, public IRender_Mesh, public CSkeletonX
{
public:
    CSkinnedMeshVisual();

    // The skinned vertices and mode, then the header and shader, then the indices and buffers.
    void Load(const char* name, IReader* data, u32 flags) override;
    // Binds the shader and draws in the mesh's skinning mode.
    void Render(float lod) override;
    // The base copy and the host part's, sharing the source's buffers and indices.
    void Copy(IRender_Visual* from) override;

    // The renderer positions of the host part; nothing to do in the stand-ins.
    void reserved_1() override {}
    void reserved_2() override {}
    void reserved_3() override {}
    void reserved_4() override {}
    void reserved_5() override {}
    void reserved_6() override {}
    void reserved_7() override {}
    void reserved_8() override {}
    // The host part's body, then every face to each bone its vertices use, as this child's faces.
    void AfterLoad(CKinematics* parent, u16 childIndex) override;
    // Each vertex the bone moves among the bone's faces in this child, once.
    void EnumBoneVertices(SEnumVerticesCallback& callback, u16 bone) override;
    // The nearest of the bone's faces in this child that the model-space ray hits.
    BOOL PickBone(Fvector3& normal, float& range, const Fvector3& start, const Fvector3& dir, u16 bone) override;
    // The bone's faces of this child near the wallmark's contact point, to the wallmark.
    void FillVertices(const Fmatrix& projection, CSkeletonWallmark& wallmark, const Fvector3& normal, float size,
                      u16 bone) override;

    // The indices, three per face.
    const u16* Indices() const { return m_indices.get(); }
    // The vertex type of chunk 3.
    u32 VertexType() const { return m_vertexType; }

private:
    // The bone's face list for this child, or null when the bone or the child is out of range.
    zk_vector<u16>* BoneFaces(u16 bone) const;
    // Software skinning draws from the dynamic stream: the geometry follows its buffer.
    bool SoftwareGeometry();

    ref_smem<u16> m_indices;
    u32 m_vertexType = 0;
    shared_str m_name;
};

} // namespace zk_render
