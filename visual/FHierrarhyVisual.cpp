// A visual made of child visuals: children read from the model file are owned
// and go back to the renderer with the hierarchy; children taken from the
// level are only borrowed.
#include "visual/FHierrarhyVisual.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkStream.h"
#include "visual/Render.h"

namespace {

// "<name without its last extension>:<number>"; a name too long for the buffer
// loses the end of its prefix, never the number.
void MakeChildName(string_path& dest, const char* name, u32 number)
{
    char suffix[16];
    const int suffixLength = std::snprintf(suffix, sizeof(suffix), ":%u", number);
    const char* dot = std::strrchr(name, '.');
    size_t prefixLength = dot ? size_t(dot - name) : std::strlen(name);
    prefixLength = std::min(prefixLength, sizeof(dest) - 1 - size_t(suffixLength));
    std::memcpy(dest, name, prefixLength);
    std::memcpy(dest + prefixLength, suffix, size_t(suffixLength) + 1);
}

} // namespace

FHierrarhyVisual::FHierrarhyVisual() : m_sharedChildren(FALSE) {}

FHierrarhyVisual::FHierrarhyVisual(const FHierrarhyVisual& from)
    : IRender_Visual(from), m_children(from.m_children), m_sharedChildren(TRUE)
{
}

FHierrarhyVisual& FHierrarhyVisual::operator=(const FHierrarhyVisual& from)
{
    if (this == &from) return *this;
    // Children this visual owned would be lost under the borrowed ones: they go back first.
    if (!m_sharedChildren && ::Render)
        for (IRender_Visual*& child : m_children)
            ::Render->visual_delete(child, false);
    IRender_Visual::operator=(from);
    m_children = from.m_children;
    m_sharedChildren = TRUE;
    return *this;
}

FHierrarhyVisual::~FHierrarhyVisual()
{
    if (!m_sharedChildren && ::Render)
        for (IRender_Visual*& child : m_children)
            ::Render->visual_delete(child, false);
    m_children.clear();
}

void FHierrarhyVisual::Load(const char* name, IReader* data, u32 flags)
{
    IRender_Visual::Load(name, data, flags);
    if (!name) name = "";

    if (IReader* indices = data->open_chunk(OGF_CHILD_INDICES)) {
        IReaderPtr chunk(indices);
        const size_t bytes = chunk->elapsed();
        const u32 count = bytes >= sizeof(u32) ? chunk->r_u32() : 0;
        if (bytes < sizeof(u32) || count > (bytes - sizeof(u32)) / sizeof(u32))
            Debug.fatal("FHierrarhyVisual", __LINE__, "FHierrarhyVisual::Load",
                        "Invalid visual '%s': %zu bytes of level visual indices cannot hold the %u claimed", name,
                        bytes >= sizeof(u32) ? bytes - sizeof(u32) : size_t(0), count);
        // Shared before the first one arrives, so that nothing of the level is ever deleted here.
        m_sharedChildren = TRUE;
        m_children.resize(count);
        for (u32 i = 0; i < count; ++i)
            m_children[i] = ::Render->level_visual_get(chunk->r_u32());
    } else if (IReader* nested = data->open_chunk(OGF_CHILD_CHUNKS)) {
        IReaderPtr chunk(nested);
        // Owned from the first child on: a load stopped part-way still gives back what it made.
        m_sharedChildren = FALSE;
        string_path childName;
        for (u32 k = 0;; ++k) {
            IReaderPtr child(chunk->open_chunk(k));
            if (!child) break;
            MakeChildName(childName, name, k + 1);
            m_children.push_back(nullptr);
            m_children.back() = ::Render->visual_new_from_data(childName, child.get());
        }
    } else {
        Debug.fatal("FHierrarhyVisual", __LINE__, "FHierrarhyVisual::Load", "Invalid visual '%s'", name);
    }
}

void FHierrarhyVisual::Release()
{
    if (m_sharedChildren) return;
    for (IRender_Visual* child : m_children)
        if (child) child->Release();
}

void FHierrarhyVisual::Copy(IRender_Visual* from)
{
    IRender_Visual::Copy(from);
    FHierrarhyVisual* source = dynamic_cast<FHierrarhyVisual*>(from);
    R_ASSERT2(source, "a hierarchy copies only a hierarchy");
    if (!source || source == this) return;

    // Children owned before the copy would be lost with the emptied list.
    if (!m_sharedChildren)
        for (IRender_Visual*& child : m_children)
            ::Render->visual_delete(child, false);
    m_children.clear();
    m_sharedChildren = FALSE;
    m_children.reserve(source->m_children.size());
    for (IRender_Visual* child : source->m_children) {
        m_children.push_back(nullptr);
        m_children.back() = ::Render->visual_instance(child);
    }
}
