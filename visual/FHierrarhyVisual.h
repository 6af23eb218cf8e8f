// A visual made of child visuals: the base of skeletons.
//
// The children come from the model file itself (chunk 9: nested models, owned
// and deleted through the renderer) or from the level (chunk 10: indices of
// level visuals, which the level owns and the hierarchy only borrows).
#pragma once
#include "core/zk_containers.h"
#include "visual/FBasicVisual.h"

class FHierrarhyVisual : public IRender_Visual
{
public:
    zk_vector<IRender_Visual*> m_children;
    BOOL m_sharedChildren; // the children belong to the level (or to another visual): never released or deleted here

    FHierrarhyVisual();
    // A member-wise copy borrows the source's children: it never becomes a second owner of them.
    FHierrarhyVisual(const FHierrarhyVisual& from);
    FHierrarhyVisual& operator=(const FHierrarhyVisual& from);
    // Deletes every child through the renderer unless the children are shared.
    ~FHierrarhyVisual() override;

    // The header, then the children from chunk 10 or else chunk 9 ("Invalid visual" without either).
    void Load(const char* name, IReader* data, u32 flags) override;
    // Releases every child unless the children are shared.
    void Release() override;
    // The base copy, then a new instance of each of the source's children, owned by this copy.
    void Copy(IRender_Visual* from) override;
};
