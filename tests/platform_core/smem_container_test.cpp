// The shared-memory container: equal blocks are stored once and counted, also
// when docked from several threads at once (labels: threads).
#include "platform/core/zkMisc.h"
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Docks blocks of bytes in the global shared-memory container and checks when two docks return the
// same record. A dock takes the checksum, the length and the data, and each one adds a reference
// that must be given back, by release for raw pointers or by the destructor of ref_smem. Releasing
// does not remove the record; clean does that once nobody refers to it.
TEST(SharedMemory, EqualBlocksShareOneCopy)
{
    const u8 keys[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u32 crc = crc32(keys, sizeof(keys));
    smem_value* a = g_pSharedMemoryContainer->dock(crc, sizeof(keys), keys);
    u8 again[sizeof(keys)];
    std::memcpy(again, keys, sizeof(keys));
    // The second buffer has another address, so sharing can only come from equal contents.
    smem_value* b = g_pSharedMemoryContainer->dock(crc, sizeof(again), again);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(static_cast<const void*>(a->value()), static_cast<const void*>(keys));
    EXPECT_EQ(a->dwReference.load(), 2u);
    EXPECT_EQ(a->dwLength, sizeof(keys));
    EXPECT_EQ(std::memcmp(a->value(), keys, sizeof(keys)), 0);
    smem_container::release(a);
    smem_container::release(b);
}

TEST(SharedMemory, SameCrcDifferentBytesOrLengthAreDistinct)
{
    const u8 x[] = {9, 9, 9, 9}, y[] = {8, 8, 8, 8};
    // All three docks pass the same made-up checksum, so only the bytes or the length can tell
    // them apart.
    smem_value* a = g_pSharedMemoryContainer->dock(0x1234, 4, x);
    smem_value* b = g_pSharedMemoryContainer->dock(0x1234, 4, y);
    smem_value* c = g_pSharedMemoryContainer->dock(0x1234, 3, x);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    for (smem_value* v : {a, b, c})
        smem_container::release(v);
}

TEST(SharedMemory, HandlesCountAndCleanFreesUnreferenced)
{
    const float data[] = {1.f, 2.f, 3.f};
    const u32 crc = crc32(data, sizeof(data));
    // Removes leftovers of earlier tests first; otherwise the later clean could take the count
    // below the starting value.
    g_pSharedMemoryContainer->clean();
    const size_t before = g_pSharedMemoryContainer->count();
    {
        ref_smem<float> h1;
        h1.create(crc, 3, data);
        ref_smem<float> h2 = h1;
        ref_smem<float> h3;
        h3.create(crc, 3, data);
        EXPECT_EQ(h1._get(), h3._get());
        // Copying h1 and docking the same data for h3 both add a reference, which makes 3 in
        // total.
        EXPECT_EQ(h1._get()->dwReference.load(), 3u);
        // The size is in elements, 3 floats, and not in bytes, 12.
        EXPECT_EQ(h2.size(), 3u);
        EXPECT_FLOAT_EQ(h2[2], 3.f);
        EXPECT_EQ(g_pSharedMemoryContainer->count(), before + 1);
    }
    g_pSharedMemoryContainer->clean();
    EXPECT_EQ(g_pSharedMemoryContainer->count(), before);
}

TEST(SharedMemory, ConcurrentDocksOfEqualDataAgree)
{
    const u32 data[] = {0xdeadbeef, 42};
    const u32 crc = crc32(data, sizeof(data));
    std::vector<smem_value*> got(8);
    std::vector<std::thread> th;
    // Each thread writes its own slot of a vector already sized to 8, so the results need no lock.
    for (int t = 0; t < 8; ++t)
        th.emplace_back([&, t] { got[t] = g_pSharedMemoryContainer->dock(crc, sizeof(data), data); });
    for (auto& x : th)
        x.join();
    for (smem_value* v : got)
        EXPECT_EQ(v, got[0]);
    // Every dock counts, including those that found the record already there.
    EXPECT_EQ(got[0]->dwReference.load(), 8u);
    for (smem_value* v : got)
        smem_container::release(v);
}

TEST(Crc32, StandardCheckValue)
{
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
}
