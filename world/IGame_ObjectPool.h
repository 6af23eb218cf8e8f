// The pool of prefetched objects: one object of every class the current game
// type lists, made at game start so that later spawns find their models,
// textures and sounds loaded. The pool owns its objects and never hands them
// out.
#pragma once
#include "core/zk_containers.h"
#include "platform/core/zkTypes.h"

class CObject;

class IGame_ObjectPool
{
public:
    zk_vector<CObject*> m_PrefetchObjects; // owned

    IGame_ObjectPool() = default;
    IGame_ObjectPool(const IGame_ObjectPool&) = delete;
    IGame_ObjectPool& operator=(const IGame_ObjectPool&) = delete;
    // Asserts that the pool was cleared.
    virtual ~IGame_ObjectPool();

    // Makes one object per line of "prefetch_objects_<game type>" of the system settings.
    void prefetch();
    // Deletes every object.
    void clear();
    // One object by the section's "class", loaded from the section; fatal when the class makes no object.
    CObject* create(LPCSTR section);
    // Deletes one object; null is ignored.
    void destroy(CObject* object);
};
