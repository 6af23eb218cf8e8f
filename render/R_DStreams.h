// The dynamic vertex and index streams: two ring buffers in the device's
// default pool that every subsystem appends its per-frame geometry to.
//
// Appends lock with no-overwrite behind what earlier draws of the frame may
// still read; when a stream is full (or at the first lock of a frame, which
// the render-state cache forces) it starts again at its beginning with a
// discarding lock and counts a discard, so writers that keep data across
// frames know when it is gone. A failed lock (no buffer, device error)
// answers null and leaves the stream where it was; writers then skip.
// Only the render thread uses the streams.
#pragma once
#include "platform/d3d9/d3d9.h"

class _VertexStream
{
public:
    IDirect3DVertexBuffer9* pVB;
    u32 mSize;                                  // bytes; 0 while no buffer exists
    u32 mWritePos;                              // byte offset just behind the last block written
    u32 mDiscards;                              // discarding locks since Create
    IDirect3DVertexBuffer9* pVB_prev = nullptr; // released by the last reset_begin; identity only, never dereferenced

    // Empty stream: no buffer, counters 0.
    _VertexStream() { _clear(); }
    // Releases the buffer.
    ~_VertexStream() { Destroy(); }
    _VertexStream(const _VertexStream&) = delete;
    _VertexStream& operator=(const _VertexStream&) = delete;

    // Zeroes buffer, size, position and discards (not pVB_prev).
    void _clear();
    // Evicts managed resources, then makes the 1536 K dynamic buffer; position and discards 0.
    void Create();
    // Releases the buffer and zeroes the fields as _clear does.
    void Destroy();
    // Remembers the buffer in pVB_prev, releases it and zeroes the fields.
    void reset_begin();
    // Create again after a device reset.
    void reset_end() { Create(); }
    // Write pointer for vl_Count vertices of stride bytes; vOffset gets the block's first vertex. Null on failure.
    void* Lock(u32 vl_Count, u32 stride, u32& vOffset);
    // Moves the position behind the count vertices really written and unlocks.
    void Unlock(u32 count, u32 stride);
    // Makes the next lock discard.
    void Flush() { mWritePos = mSize; }
    // Number of discards; data written under another value is gone.
    u32 DiscardID() const { return mDiscards; }
    // The device buffer (for geometry bindings).
    IDirect3DVertexBuffer9* Buffer() { return pVB; }
};

class _IndexStream
{
public:
    IDirect3DIndexBuffer9* pIB;
    u32 mSize;                                 // bytes; 0 while no buffer exists
    u32 mWritePos;                             // next free index, counted in indices
    u32 mDiscards;                             // discarding locks since Create
    IDirect3DIndexBuffer9* pIB_prev = nullptr; // released by the last reset_begin; identity only, never dereferenced

    // Empty stream: no buffer, counters 0.
    _IndexStream() { _clear(); }
    // Releases the buffer.
    ~_IndexStream() { Destroy(); }
    _IndexStream(const _IndexStream&) = delete;
    _IndexStream& operator=(const _IndexStream&) = delete;

    // Zeroes buffer, size, position and discards (not pIB_prev).
    void _clear();
    // Evicts managed resources, then makes the 512 K dynamic 16-bit buffer; position and discards 0.
    void Create();
    // Releases the buffer and zeroes the fields as _clear does.
    void Destroy();
    // Remembers the buffer in pIB_prev, releases it and zeroes the fields.
    void reset_begin();
    // Create again after a device reset.
    void reset_end() { Create(); }
    // Write pointer for Count indices; vOffset gets the block's first index. Null on failure.
    u16* Lock(u32 Count, u32& vOffset);
    // Moves the position behind the count indices really written and unlocks.
    void Unlock(u32 count);
    // Makes the next lock discard.
    void Flush() { mWritePos = mSize; }
    // Number of discards; data written under another value is gone.
    u32 DiscardID() const { return mDiscards; }
    // The device buffer (for geometry bindings).
    IDirect3DIndexBuffer9* Buffer() { return pIB; }
};
