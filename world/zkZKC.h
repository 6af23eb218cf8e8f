// The collision-query helper that the engine exports for the renderer modules:
// a thin wrapper of the collision library's collider with its result list.
// Only what the kernel calls is here so far.
#pragma once

class zkZKC
{
public:
    // Empties the result list.
    void r_clear();
};

extern zkZKC ZKC;
