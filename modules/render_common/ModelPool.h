// The renderer's models: every visual the renderer makes comes from here and
// goes back here.
//
// A model named by file ("$game_meshes$", ".ogf" added when the name has no
// extension) is loaded once and kept: it is never drawn, it only holds what
// its copies share (skeleton bone data, vertex blocks, buffers). Whoever asks
// for it by name gets a new instance (a new object of the same class, copied
// from the model). A visual made from data is a model of its own, owned by
// the caller. The pool counts the live instances of each kept model, so that
// clearing frees only models nobody uses (a model's Release frees the data its
// copies point to). Visuals made while no other visual is being built are the
// frame's roots: frame_render draws them.
//
// A model that cannot be used is refused with a fatal error that names it;
// whatever was made of it before the error is deleted again.
#pragma once
#include <string>
#include <unordered_map>

#include "core/zk_containers.h"
#include "platform/core/zkTypes.h"

class IReader;
class IRender_Visual;

namespace zk_render {

class CModelPool
{
public:
    CModelPool() = default;
    // Frees every kept model (instances still alive are reported).
    ~CModelPool();
    CModelPool(const CModelPool&) = delete;
    CModelPool& operator=(const CModelPool&) = delete;

    // A visual of the header's kind loaded from the data under the name; with null data an
    // instance of the model file of that name.
    IRender_Visual* CreateFromData(LPCSTR name, IReader* data);
    // A new instance of the model file of that name, loading the file the first time.
    IRender_Visual* CreateByName(LPCSTR name);
    // A new object of the visual's class copied from it; null for null.
    IRender_Visual* Duplicate(IRender_Visual* visual);
    // Releases what a loaded model holds and deletes the visual; null does nothing.
    void Delete(IRender_Visual*& visual);
    // Frees the kept models that no instance uses any more.
    void ClearUnused();
    // Frees every kept model, the unused ones first (instances still alive are reported).
    void FreeAll();

    // The live roots, in the order they were made.
    const zk_vector<IRender_Visual*>& Roots() const { return m_roots; }
    // Takes a visual out of the roots (its new owner draws it, or nobody does).
    void ForgetRoot(IRender_Visual* visual);
    // Number of kept models.
    size_t ModelCount() const { return m_models.size(); }
    // The kept model of the file name (as CreateByName takes it), or null.
    IRender_Visual* FindModel(LPCSTR name) const;
    // Number of live instances of the kept model of that file name.
    u32 InstanceCount(LPCSTR name) const;
    // The name of the model being loaded now (for messages), or "".
    LPCSTR LoadingName() const { return m_loading.empty() ? "" : m_loading.back().c_str(); }

    // The file name a model name stands for: lower case, ".ogf" added when it has no extension.
    static std::string FileName(LPCSTR name);

private:
    struct SModel
    {
        std::string name;
        IRender_Visual* model = nullptr;
        u32 instances = 0;
        u32 order = 0; // when it was kept: freed in reverse order
    };

    // A visual of the kind in the header of the data, loaded from it; refused when unusable.
    IRender_Visual* Load(LPCSTR name, IReader* data);
    // The kept model of the file, loaded on first use.
    SModel& Model(const std::string& file);
    // Remembers a visual as a root when nothing else is being built.
    void NoteCreated(IRender_Visual* visual, bool root);
    // Releases and deletes a kept model.
    void Free(SModel& model);

    std::unordered_map<std::string, SModel> m_models;
    std::unordered_map<IRender_Visual*, SModel*> m_instanceOf;
    zk_vector<IRender_Visual*> m_roots;
    zk_vector<std::string> m_loading; // names of the visuals being loaded, innermost last
    u32 m_building = 0;               // visuals being loaded or copied right now
    u32 m_kept = 0;                   // models kept so far
};

} // namespace zk_render
