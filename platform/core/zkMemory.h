// The core allocator. Every heap block of the engine comes from here: the
// global operator new and delete route through `Memory`, and the engine's own
// helpers call mem_alloc/mem_free directly. Blocks are plain malloc blocks
// underneath, so sanitizers and free() see ordinary memory; the allocator adds
// a byte total (usable sizes of live blocks) and a call counter that the
// statistics read and reset each frame.
#pragma once
#include "platform/core/zkTypes.h"
#include <atomic>
#include <cstddef>

class ZKCORE_API zkMemory
{
public:
    constexpr zkMemory() = default;
    // Allocates size bytes (at least one); returns null only when the system refuses.
    void* mem_alloc(size_t size);
    // Resizes a block (null behaves as mem_alloc, size 0 frees and returns null).
    void* mem_realloc(void* p, size_t size);
    // Frees a block from mem_alloc or mem_realloc; null is ignored.
    void mem_free(void* p);
    // Bytes held by live blocks.
    size_t mem_usage() const { return m_usage.load(std::memory_order_relaxed); }
    // Allocation and free calls since the last mem_counter_reset.
    u32 mem_counter() const { return m_calls.load(std::memory_order_relaxed); }
    // Sets the call counter to 0 (the statistics do so once per frame).
    void mem_counter_reset() { m_calls.store(0, std::memory_order_relaxed); }
    // Returns unused memory to the system and drops unreferenced strings and shared blocks.
    void mem_compact();
    // Checks the heap's consistency where the platform offers a check (glibc checks its heap itself).
    void dbg_check();

    // Bookkeeping for blocks that came from elsewhere (aligned new): adds or removes one block.
    void _account_alloc(void* p);
    void _account_free(void* p);

private:
    std::atomic<size_t> m_usage{0};
    std::atomic<u32> m_calls{0};
};

extern ZKCORE_API zkMemory Memory;

// Frees a block of the core allocator and nulls the pointer.
template <class T> inline void zk_free(T*& p)
{
    Memory.mem_free(const_cast<void*>(static_cast<const void*>(p)));
    p = nullptr;
}
