// Counted resource handles: counting, last release, self-assignment.
#include "core/resptr.h"

#include <gtest/gtest.h>

namespace {
int g_destroyed = 0;

struct Counted
{
    u32 dwReference = 0;
    virtual ~Counted() { ++g_destroyed; }
};
struct Other
{
    virtual ~Other() = default;
    double pad = 0;
};
// The counted base is not the first: the resource is freed from the complete object's start.
struct Texture : Other, Counted
{
    ~Texture() override { ++g_destroyed; }
};

struct PlainCounted
{
    u32 dwReference = 0;
    ~PlainCounted() { ++g_destroyed; }
};

// A policy adding one creation operation, as the resource handles do.
struct CountedCode : resptr_base<Counted>
{
    void create() { _set(NewObject<Texture>()); }
};
typedef resptr_core<Counted, CountedCode> ref_counted;
typedef resptr_core<PlainCounted, resptr_base<PlainCounted>> ref_plain;
} // namespace

TEST(resptr, CountsHandlesAndDestroysAtLastRelease)
{
    const size_t before = Memory.mem_usage();
    g_destroyed = 0;
    {
        ref_counted a;
        EXPECT_FALSE(a);
        a.create();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->dwReference, 1u);
        {
            ref_counted b = a;
            ref_counted c;
            c = b;
            EXPECT_EQ(a->dwReference, 3u);
            EXPECT_TRUE(a == c);
        }
        EXPECT_EQ(a->dwReference, 1u);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 2); // Texture and its Counted base
    EXPECT_EQ(Memory.mem_usage(), before);
}

TEST(resptr, SelfAssignmentKeepsTheResource)
{
    g_destroyed = 0;
    ref_counted a;
    a.create();
    Counted* raw = a._get();
    a = a;
    a = raw;
    EXPECT_EQ(a._get(), raw);
    EXPECT_EQ(raw->dwReference, 1u);
    EXPECT_EQ(g_destroyed, 0);
}

TEST(resptr, DecNullsOnlyAtZero)
{
    g_destroyed = 0;
    ref_plain a(NewObject<PlainCounted>());
    ref_plain b = a;
    PlainCounted* raw = a._get();
    b._dec(); // one left: b still points at it
    EXPECT_EQ(b._get(), raw);
    EXPECT_EQ(raw->dwReference, 1u);
    b._clear(); // forget without releasing
    EXPECT_FALSE(b);
    a._dec();
    EXPECT_EQ(a._get(), nullptr);
    EXPECT_EQ(g_destroyed, 1);
    a._dec(); // null: nothing happens
}

TEST(resptr, ReplacingReleasesTheOld)
{
    g_destroyed = 0;
    ref_plain a(NewObject<PlainCounted>());
    a = NewObject<PlainCounted>();
    EXPECT_EQ(g_destroyed, 1);
    ref_plain b(NewObject<PlainCounted>());
    a.swap(b);
    EXPECT_EQ(a->dwReference, 1u);
    EXPECT_EQ(b->dwReference, 1u);
    a = nullptr;
    EXPECT_EQ(g_destroyed, 2);
}
