// The pool of prefetched objects.
#include "world/IGame_ObjectPool.h"

#include "kernel/Engine.h"
#include "platform/core/zkCore.h"
#include "visual/Render.h"
#include "world/IGame_Persistent.h"
#include "world/Object.h"

// Fills the pool from the settings section of the current game type, building each object through
// the engine API's factory and loading it from its own section. Filling and emptying must
// alternate: prefetch and the destructor both assert an empty list, so clear has to run between
// two fills and before the pool goes away. An object made by calling create directly is not listed
// here and stays with the caller.
IGame_ObjectPool::~IGame_ObjectPool()
{
    R_ASSERT(m_PrefetchObjects.empty());
}

void IGame_ObjectPool::prefetch()
{
    R_ASSERT(m_PrefetchObjects.empty());
    if (Render) Render->prefetch_mark(false);
    // The section name is limited to 238 characters.
    char name[239];
    const char* prefix = "prefetch_objects_";
    const char* type = g_pGamePersistent ? g_pGamePersistent->m_params.game_type() : "";
    size_t length = 0;
    // The copy stops one byte short of the buffer to leave room for the terminator. Type "single"
    // gives "prefetch_objects_single"; without a persistent object the bare prefix remains.
    for (const char* parts[2] = {prefix, type}; const char* part : parts)
        for (; *part && length + 1 < sizeof(name); ++part)
            name[length++] = *part;
    name[length] = 0;
    const CInifile::Sect& section = pSettings->r_section(name);
    (void)section;
    const u32 count = pSettings->line_count(name);
    for (u32 i = 0; i < count; ++i) {
        LPCSTR line = nullptr;
        LPCSTR value = nullptr;
        // Only the line's name counts, as the section to build from; its value is not used.
        if (!pSettings->r_line(name, int(i), &line, &value) || !line) continue;
        m_PrefetchObjects.push_back(create(line));
    }
    if (Render) Render->prefetch_mark(true);
}

CObject* IGame_ObjectPool::create(LPCSTR section)
{
    const ClassCode code = pSettings->r_clsid(section, "class");
    DLL_Pure* made = Engine.m_engineAPI.pCreate ? Engine.m_engineAPI.pCreate(code) : nullptr;
    CObject* object = made ? dynamic_cast<CObject*>(made) : nullptr;
    if (!object) {
        // A class that makes no object (or no game object) would crash at the first use.
        if (made && Engine.m_engineAPI.pDestroy) Engine.m_engineAPI.pDestroy(made);
        FATAL("Can't create object of section '%s'", section);
        return nullptr;
    }
    object->Load(section);
    return object;
}

void IGame_ObjectPool::clear()
{
    for (CObject* object : m_PrefetchObjects)
        delete object;
    m_PrefetchObjects.clear();
}

// Does not unlist the object, so one still in m_PrefetchObjects must not come here: clear would
// delete it again.
void IGame_ObjectPool::destroy(CObject* object)
{
    delete object;
}
