// The three bases of every shared render resource. A resource carries its own
// handle count; a flagged resource also says whether the resource manager
// keeps it in one of its maps or lists (so only registered objects unregister
// when they die, and temporaries built on the stack never do); a named one
// owns the interned name that the manager's maps use as their key.
#pragma once
#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"

// Base of every counted render resource: the number of handles that hold it, 0 when made.
struct zk_resource
{
    u32 dwReference = 0;
};

// Bit 0 of the flag word: the manager keeps the object in one of its collections.
enum : u32 {
    RESOURCE_FLAG_REGISTERED = 1u << 0,
};

// A counted resource with a flag word.
struct zk_resource_flagged : public zk_resource
{
    u32 dwFlags = 0;
};

// A flagged resource with an interned name; the characters live as long as the object does.
struct zk_resource_named : public zk_resource_flagged
{
    shared_str cName;

    // The interned name's characters, or null for an unnamed resource.
    LPCSTR set_name(LPCSTR name)
    {
        cName = name;
        return *cName;
    }
};
