// The core allocator: usage, call counter, realloc and the global new.
#include "platform/core/zkMemory.h"
#include <gtest/gtest.h>
#include <memory>

TEST(Memory, AllocFreeMoveUsageAndCounter)
{
    const size_t usage = Memory.mem_usage();
    Memory.mem_counter_reset();
    void* p = Memory.mem_alloc(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(Memory.mem_usage(), usage + 1000);
    p = Memory.mem_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(Memory.mem_usage(), usage + 5000);
    Memory.mem_free(p);
    Memory.mem_free(nullptr);
    // One allocation, one reallocation and one free make at least 3. The checks use lower bounds,
    // so extra calls or rounded-up blocks do not break them.
    EXPECT_GE(Memory.mem_counter(), 3u);
    Memory.mem_counter_reset();
    EXPECT_EQ(Memory.mem_counter(), 0u);
}

TEST(Memory, ReallocEdgeCases)
{
    void* p = Memory.mem_realloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    // Resizing to 0 frees the block and returns null, so p must not be freed again.
    EXPECT_EQ(Memory.mem_realloc(p, 0), nullptr);
    // A request for 0 bytes still gives a real pointer, which has to be freed.
    void* z = Memory.mem_alloc(0);
    EXPECT_NE(z, nullptr);
    Memory.mem_free(z);
    Memory.mem_compact();
    Memory.dbg_check();
}

#ifndef ZK_SANITIZED
namespace {
// Kept out of the optimiser's sight so that the new/delete pair is not elided.
int* volatile s_escape = nullptr;
} // namespace

TEST(Memory, GlobalNewAndDeleteGoThroughTheAllocator)
{
    Memory.mem_counter_reset();
    s_escape = new int[256];
    // Read before the delete, so that the delete can be seen to add a call of its own.
    const u32 after_new = Memory.mem_counter();
    delete[] s_escape;
    EXPECT_GE(after_new, 1u);
    EXPECT_GE(Memory.mem_counter(), after_new + 1);
    // An alignment this large goes through the aligned form of operator new.
    struct alignas(64) Wide
    {
        char c[64];
    };
    auto w = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.get()) % 64, 0u);
}
#endif
