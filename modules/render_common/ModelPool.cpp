// The renderer's models: loading by header kind, the kept models and their instances.
#include "modules/render_common/ModelPool.h"

#include <algorithm>
#include <cctype>

#include "core/zk_alloc.h"
#include "modules/render_common/Visuals.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "visual/FBasicVisual.h"
#include "visual/OGF_Format.h"

namespace zk_render {
namespace {

// Models nest children in their files, and each level costs a little stack: a deeper file is refused.
constexpr u32 kMaxNesting = 64;

// Counts a visual being built for as long as it is built.
class CBuilding
{
public:
    // The reference leads to the pool's own count, so nested builds add up. The destructor lowers
    // it on errors too, or later visuals would no longer count as roots.
    explicit CBuilding(u32& depth) : m_depth(depth) { ++m_depth; }
    ~CBuilding() { --m_depth; }
    CBuilding(const CBuilding&) = delete;
    CBuilding& operator=(const CBuilding&) = delete;

private:
    u32& m_depth;
};

// Deletes a visual that failed to load, unless it is handed on.
class CHalfLoaded
{
public:
    explicit CHalfLoaded(IRender_Visual* visual) : m_visual(visual) {}
    ~CHalfLoaded()
    {
        if (m_visual) DestroyVisual(m_visual);
    }
    CHalfLoaded(const CHalfLoaded&) = delete;
    CHalfLoaded& operator=(const CHalfLoaded&) = delete;
    IRender_Visual* release()
    {
        IRender_Visual* v = m_visual;
        m_visual = nullptr;
        return v;
    }

private:
    IRender_Visual* m_visual;
};

// Pops the innermost loading name.
class CLoadingName
{
public:
    // Model searches this list for the file it is asked for, so the name must stay in it for the
    // whole load.
    CLoadingName(zk_vector<std::string>& names, const std::string& name) : m_names(names) { m_names.push_back(name); }
    ~CLoadingName() { m_names.pop_back(); }
    CLoadingName(const CLoadingName&) = delete;
    CLoadingName& operator=(const CLoadingName&) = delete;

private:
    zk_vector<std::string>& m_names;
};

} // namespace

CModelPool::~CModelPool()
{
    FreeAll();
}

void CModelPool::FreeAll()
{
    ClearUnused();
    zk_vector<SModel*> left;
    for (auto& m : m_models)
        left.push_back(&m.second);
    // A model gets its order after loading, so one it needed while loading has a lower number and
    // is freed later. The pointers stay valid because erasing from an unordered_map moves no other
    // element.
    std::sort(left.begin(), left.end(), [](const SModel* a, const SModel* b) { return a->order > b->order; });
    for (SModel* m : left) {
        Msg("! Model '%s' is freed while %u instance(s) of it are alive", m->name.c_str(), m->instances);
        Free(*m);
    }
}

std::string CModelPool::FileName(LPCSTR name)
{
    std::string file = name ? name : "";
    for (char& c : file)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t dot = file.find_last_of('.');
    const size_t separator = file.find_last_of("\\/");
    // A dot counts as an extension only after the last separator: "Set.1\Box" becomes
    // "set.1\box.ogf", while "box.ogf" stays as it is. A null or empty name becomes ".ogf", which
    // Model refuses.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) file += ".ogf";
    return file;
}

IRender_Visual* CModelPool::Load(LPCSTR name, IReader* data)
{
    // The test runs before the new level is counted: with 64 builds open, copies included, the
    // next load is refused.
    if (m_building >= kMaxNesting)
        FATAL("Invalid visual: model '%s' nests more than %u levels of children", name, kMaxNesting);
    ogf_header header = {};
    if (data->r_chunk(OGF_HEAD, &header, sizeof(header)) < 2) FATAL("Invalid visual: model '%s' has no header", name);
    IRender_Visual* visual = CreateVisual(header.type);
    if (!visual) FATAL("Invalid visual: model '%s' is of unknown kind %u", name, u32(header.type));
    // Declared before the block, the guard is the last to unwind: on an error the name is popped
    // and the count lowered, then the half-loaded visual is deleted.
    CHalfLoaded guard(visual);
    {
        CBuilding building(m_building);
        CLoadingName loading(m_loading, name);
        visual->Load(name, data, 0);
    }
    return guard.release();
}

CModelPool::SModel& CModelPool::Model(const std::string& file)
{
    auto found = m_models.find(file);
    if (found != m_models.end()) return found->second;
    if (file == ".ogf") FATAL("Can't load a model without a name");
    // A model enters m_models only after its load, so a file that asks for itself, directly or
    // through another, is not found above and would be loaded again and again.
    if (std::find(m_loading.begin(), m_loading.end(), file) != m_loading.end())
        FATAL("Invalid visual: model '%s' needs itself to load (through a level-of-detail model)", file.c_str());
    const IReaderPtr reader(FS.r_open("$game_meshes$", file.c_str()));
    if (!reader.get()) FATAL("Can't find model file '%s'.", file.c_str());
    IRender_Visual* model = Load(file.c_str(), reader.get());
    // The entry is made after Load has returned, so a failed load leaves none. Its address
    // survives later insertions, which m_instanceOf relies on.
    SModel& m = m_models[file];
    m.name = file;
    m.model = model;
    m.order = ++m_kept;
    return m;
}

void CModelPool::NoteCreated(IRender_Visual* visual, bool root)
{
    if (root && visual) m_roots.push_back(visual);
}

IRender_Visual* CModelPool::CreateFromData(LPCSTR name, IReader* data)
{
    if (!data) return CreateByName(name);
    const bool root = m_building == 0;
    IRender_Visual* visual = Load(name ? name : "", data);
    NoteCreated(visual, root);
    return visual;
}

IRender_Visual* CModelPool::CreateByName(LPCSTR name)
{
    // Duplicate notes the instance as a root when nothing else is being built.
    return Duplicate(Model(FileName(name)).model);
}

IRender_Visual* CModelPool::Duplicate(IRender_Visual* from)
{
    if (!from) return nullptr;
    const bool root = m_building == 0;
    IRender_Visual* visual = CreateVisual(from->m_type);
    if (!visual) FATAL("Invalid visual: a visual of unknown kind %u can't be copied", from->m_type);
    CHalfLoaded guard(visual);
    {
        CBuilding building(m_building);
        visual->Copy(from);
    }
    guard.release();
    // A copy shares the data of the kept model its source came from.
    SModel* model = nullptr;
    // An instance leads to its model through m_instanceOf; a kept model is found by its pointer. A
    // source made from data matches neither, and its copy is not counted.
    auto instance = m_instanceOf.find(from);
    if (instance != m_instanceOf.end())
        model = instance->second;
    else
        for (auto& m : m_models)
            if (m.second.model == from) model = &m.second;
    if (model) {
        ++model->instances;
        m_instanceOf[visual] = model;
    }
    NoteCreated(visual, root);
    return visual;
}

void CModelPool::Delete(IRender_Visual*& visual)
{
    IRender_Visual* v = visual;
    visual = nullptr;
    if (!v) return;
    for (auto& m : m_models)
        if (m.second.model == v) {
            Msg("! Model '%s' is kept by the renderer and is not deleted", m.second.name.c_str());
            return;
        }
    // The visual leaves the roots and the counts before it is destroyed, because destroying it may
    // delete visuals it holds through this same method.
    ForgetRoot(v);
    auto instance = m_instanceOf.find(v);
    if (instance != m_instanceOf.end()) {
        --instance->second->instances;
        m_instanceOf.erase(instance);
    }
    DestroyVisual(v);
}

void CModelPool::ForgetRoot(IRender_Visual* visual)
{
    auto it = std::find(m_roots.begin(), m_roots.end(), visual);
    if (it != m_roots.end()) m_roots.erase(it);
}

void CModelPool::ClearUnused()
{
    // Freeing a model deletes the instances it holds itself (its level of detail), which may free another.
    for (;;) {
        SModel* unused = nullptr;
        // The newest unused model goes first, and the search restarts because a free may lower
        // other counts. If model 2 holds the only instance of model 1, freeing 2 makes 1 unused
        // for the next pass.
        for (auto& m : m_models)
            if (m.second.instances == 0 && (!unused || m.second.order > unused->order)) unused = &m.second;
        if (!unused) return;
        Free(*unused);
    }
}

void CModelPool::Free(SModel& m)
{
    // Both are copied because the erase below destroys m.
    IRender_Visual* model = m.model;
    const std::string name = m.name;
    // Instances still alive lose their link, so a later Delete of them doesn't touch the erased
    // entry.
    for (auto it = m_instanceOf.begin(); it != m_instanceOf.end();)
        it = it->second == &m ? m_instanceOf.erase(it) : std::next(it);
    m_models.erase(name);
    DestroyVisual(model);
}

IRender_Visual* CModelPool::FindModel(LPCSTR name) const
{
    auto it = m_models.find(FileName(name));
    return it == m_models.end() ? nullptr : it->second.model;
}

u32 CModelPool::InstanceCount(LPCSTR name) const
{
    // 0 means either an unused model or one that isn't kept; nothing is loaded to find out.
    auto it = m_models.find(FileName(name));
    return it == m_models.end() ? 0 : it->second.instances;
}

} // namespace zk_render
