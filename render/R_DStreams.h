// The dynamic vertex and index streams: ring buffers that every subsystem
// writes its per-frame geometry into.
//
// Placeholder until the streams are built: only the members the device reset
// uses. No device buffer is made; a reset still remembers the buffer it
// dropped, so geometry bound to the old buffer can be matched afterwards.
#pragma once
#include "platform/d3d9/d3d9.h"

class _VertexStream
{
public:
    IDirect3DVertexBuffer9* pVB = nullptr;
    u32 mSize = 0;
    u32 mWritePos = 0;
    u32 mDiscards = 0;
    IDirect3DVertexBuffer9* pVB_prev = nullptr; // identity only, never dereferenced

    // Makes the device buffer.
    void Create();
    // Releases it.
    void Destroy();
    // Remembers the buffer in pVB_prev and releases it.
    void reset_begin();
    // Create again.
    void reset_end() { Create(); }
    // The device buffer (for geometry bindings).
    IDirect3DVertexBuffer9* Buffer() { return pVB; }
};

class _IndexStream
{
public:
    IDirect3DIndexBuffer9* pIB = nullptr;
    u32 mSize = 0;
    u32 mWritePos = 0;
    u32 mDiscards = 0;
    IDirect3DIndexBuffer9* pIB_prev = nullptr; // identity only, never dereferenced

    // Makes the device buffer.
    void Create();
    // Releases it.
    void Destroy();
    // Remembers the buffer in pIB_prev and releases it.
    void reset_begin();
    // Create again.
    void reset_end() { Create(); }
    // The device buffer (for geometry bindings).
    IDirect3DIndexBuffer9* Buffer() { return pIB; }
};
