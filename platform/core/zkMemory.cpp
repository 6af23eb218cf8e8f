// The allocator's bookkeeping and the global operator new and delete.
#include "platform/core/zkMemory.h"
#include "platform/core/shared_str.h"
#include "platform/core/zkMisc.h"
#include <cstdlib>
#include <malloc.h>
#include <new>

// Counts and serves the heap. Blocks are malloc blocks, and both the engine's direct calls and the
// global operators end in one object holding two relaxed atomic counters, the byte total and the
// call count. Each allocation path adds a block's usable size after it succeeds, and each free
// path subtracts it before the block goes back. The object is constant-initialised, so operator
// new already works while other globals are still being constructed.
constinit zkMemory Memory;

void zkMemory::_account_alloc(void* p)
{
    m_calls.fetch_add(1, std::memory_order_relaxed);
    // A refused allocation still counts as a call but adds no bytes. The usable size can exceed
    // the request, and malloc reports the same figure when the block is freed, so adding and
    // subtracting balance without a stored size.
    if (p) m_usage.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
}

void zkMemory::_account_free(void* p)
{
    m_calls.fetch_add(1, std::memory_order_relaxed);
    if (p) m_usage.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

void* zkMemory::mem_alloc(size_t size)
{
    // Size 0 becomes 1, so null can only mean failure.
    void* p = std::malloc(size ? size : 1);
    _account_alloc(p);
    return p;
}

void* zkMemory::mem_realloc(void* p, size_t size)
{
    if (!p) return mem_alloc(size);
    if (!size) {
        mem_free(p);
        return nullptr;
    }
    // Read before realloc, which may free p and leave nothing to measure.
    const size_t before = malloc_usable_size(p);
    void* q = std::realloc(p, size);
    m_calls.fetch_add(1, std::memory_order_relaxed);
    // On failure the old block is still live and still the caller's, so the total must keep its
    // size.
    if (q) {
        m_usage.fetch_sub(before, std::memory_order_relaxed);
        m_usage.fetch_add(malloc_usable_size(q), std::memory_order_relaxed);
    }
    return q;
}

void zkMemory::mem_free(void* p)
{
    if (!p) return;
    // Must come before free: the usable size can only be asked of a live block.
    _account_free(p);
    std::free(p);
}

void zkMemory::mem_compact()
{
    // Both containers free their unreferenced blocks first, so malloc_trim can hand that memory
    // back as well.
    if (g_pStringContainer) g_pStringContainer->clean();
    if (g_pSharedMemoryContainer) g_pSharedMemoryContainer->clean();
    malloc_trim(0);
}

void zkMemory::dbg_check()
{
    // glibc checks its heap on every call in its own debug modes; nothing more to do here.
}

// Sanitizer runtimes interpose operator new and delete themselves; defining
// them here too would split the pair between two allocators, so sanitized
// builds keep the runtime's (blocks still come from malloc, the counters then
// see only the engine's direct calls).
#ifndef ZK_SANITIZED
namespace {
void* zk_new(size_t size)
{
    void* p = Memory.mem_alloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* zk_new_aligned(size_t size, std::align_val_t al)
{
    void* p = nullptr;
    size_t a = static_cast<size_t>(al);
    // posix_memalign wants a multiple of the pointer size: with 8-byte pointers an alignment of 4
    // is raised to 8.
    if (a < sizeof(void*)) a = sizeof(void*);
    if (posix_memalign(&p, a, size ? size : 1) != 0) throw std::bad_alloc();
    // The block did not pass through mem_alloc, so it is counted here; mem_free will subtract it
    // later.
    Memory._account_alloc(p);
    return p;
}
} // namespace

ZKCORE_API void* operator new(size_t size)
{
    return zk_new(size);
}
ZKCORE_API void* operator new[](size_t size)
{
    return zk_new(size);
}
ZKCORE_API void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Memory.mem_alloc(size);
}
ZKCORE_API void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Memory.mem_alloc(size);
}
ZKCORE_API void* operator new(size_t size, std::align_val_t al)
{
    return zk_new_aligned(size, al);
}
ZKCORE_API void* operator new[](size_t size, std::align_val_t al)
{
    return zk_new_aligned(size, al);
}
ZKCORE_API void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so an escaping bad_alloc would end the program; it becomes the
    // null that nothrow callers test for.
    try {
        return zk_new_aligned(size, al);
    } catch (...) {
        return nullptr;
    }
}
ZKCORE_API void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    try {
        return zk_new_aligned(size, al);
    } catch (...) {
        return nullptr;
    }
}
ZKCORE_API void operator delete(void* p) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p) noexcept
{
    Memory.mem_free(p);
}
// The size is not needed: the bookkeeping asks malloc for it.
ZKCORE_API void operator delete(void* p, size_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p, size_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Memory.mem_free(p);
}
// Memory from posix_memalign is released with plain free, so the alignment can be ignored.
ZKCORE_API void operator delete(void* p, std::align_val_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p, std::align_val_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Memory.mem_free(p);
}
ZKCORE_API void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Memory.mem_free(p);
}
#endif
