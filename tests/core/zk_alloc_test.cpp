// Object creation and deletion through the core allocator, and the
// containers that allocate through it.
#include "core/zk_alloc.h"
#include "core/zk_containers.h"

#include <gtest/gtest.h>

namespace {
// Shared by the destructors below and by several tests, so a test sets it to zero right before the
// delete it measures.
int g_destroyed = 0;

struct Plain
{
    int a, b;
    Plain(int x, int y) : a(x), b(y) {}
    ~Plain() { ++g_destroyed; }
};

struct BaseA
{
    virtual ~BaseA() { ++g_destroyed; }
    int a = 1;
};
struct BaseB
{
    virtual ~BaseB() { ++g_destroyed; }
    double b = 2;
};
// BaseB sits at a non-zero offset inside Derived: deleting through it must free Derived's start.
struct Derived : BaseA, BaseB
{
    // Deleting one Derived adds three to the counter: this body runs first, then ~BaseB, then
    // ~BaseA.
    ~Derived() override { ++g_destroyed; }
    char payload[64] = {};
};
} // namespace

TEST(zk_alloc, NewObjectConstructsInCoreMemory)
{
    const size_t before = Memory.mem_usage();
    Plain* p = NewObject<Plain>(3, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a, 3);
    EXPECT_EQ(p->b, 4);
    // At least, not exactly: the allocator may count more than sizeof(Plain) for the block.
    EXPECT_GE(Memory.mem_usage(), before + sizeof(Plain));
    g_destroyed = 0;
    DeleteAndNull(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_destroyed, 1);
    // Exact this time, so the delete must give back every byte the allocation counted.
    EXPECT_EQ(Memory.mem_usage(), before);

    DeleteAndNull(p); // null: nothing happens
    EXPECT_EQ(g_destroyed, 1);
}

#if !defined(ZK_SANITIZED) // the sanitizers' allocator aborts on an impossible size instead of failing
namespace {
int g_hugeBuilt = 0;
struct Huge
{
    Huge() { ++g_hugeBuilt; }
    // 2^48 bytes is 256 TiB, a request expected to fail at run time although the type itself
    // compiles.
    char bytes[size_t(1) << 48];
};
} // namespace

TEST(zk_alloc, FailedAllocationConstructsNothing)
{
    EXPECT_EQ(NewObject<Huge>(), nullptr);
    EXPECT_EQ(g_hugeBuilt, 0);
}
#endif

TEST(zk_alloc, DeleteThroughSecondaryBaseFreesTheWholeObject)
{
    const size_t before = Memory.mem_usage();
    Derived* d = NewObject<Derived>();
    BaseB* b = d;
    // Precondition of the test: if both pointers held the same address, freeing the BaseB pointer
    // unadjusted would pass unnoticed.
    ASSERT_NE(static_cast<void*>(b), static_cast<void*>(d));
    g_destroyed = 0;
    DeleteAndNull(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(Memory.mem_usage(), before);
}

TEST(zk_alloc, RawBlocks)
{
    int** arr = AllocPointerArray<int>(16);
    ASSERT_NE(arr, nullptr);
    for (int i = 0; i < 16; ++i)
        arr[i] = nullptr;
    FreeAndNull(arr);
    EXPECT_EQ(arr, nullptr);
    FreeAndNull(arr); // null is ignored

    // With 8-byte pointers, 2^62 - 1 entries need 2^65 - 8 bytes, more than size_t can hold, so
    // the call must return null instead of a block of the wrapped size.
    EXPECT_EQ(AllocPointerArray(size_t(-1) / 4), nullptr); // size overflows
}

TEST(zk_containers, AllocateThroughTheCoreAllocator)
{
    zk_vector<int> v;
    // Read after v is constructed, so the rise checked below comes from reserve.
    const u32 calls = Memory.mem_counter();
    v.reserve(100);
    EXPECT_GT(Memory.mem_counter(), calls);
    for (int i = 0; i < 100; ++i)
        v.push_back(i);
    EXPECT_EQ(v[99], 99);

    zk_map<int, int> m;
    m[2] = 3;
    zk_multimap<int, int> mm;
    mm.insert({1, 1});
    mm.insert({1, 2});
    EXPECT_EQ(mm.count(1), 2u);
    zk_set<int> s{3, 1, 2};
    EXPECT_EQ(*s.begin(), 1);
    zk_list<int> l{1, 2};
    zk_deque<int> d{4};
    EXPECT_EQ(l.size() + d.size() + m.size(), 4u);
    // Standard containers never test the result of allocate for null, so this failure has to be an
    // exception, unlike the null that NewObject and AllocPointerArray return.
    EXPECT_THROW(zk_allocator<double>().allocate(size_t(-1) / 2), std::bad_alloc);
}
