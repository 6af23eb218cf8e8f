// Fixed-capacity vector: its limits are assertions, never overflows.
#include "core/svector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {
// Turns assertions into zkDebugFailure exceptions for the test's duration.
class svectorTest : public ::testing::Test
{
protected:
    // Without this mode the EXPECT_THROW checks would have no exception to catch.
    void SetUp() override { Debug.set_test_mode(true); }
    // Debug is shared by the whole test program, so the mode must be switched off again; gtest
    // calls TearDown even after a failed check.
    void TearDown() override { Debug.set_test_mode(false); }
};
} // namespace

TEST_F(svectorTest, StartsEmptyAndFillsToCapacity)
{
    svector<int, 4> v;
    EXPECT_EQ(v.size(), 0u);
    EXPECT_TRUE(v.empty());
    for (int i = 0; i < 4; ++i)
        v.push_back(i * 10);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_TRUE(v.full());
    EXPECT_EQ(v[2], 20);
    EXPECT_EQ(v.back(), 30);
    EXPECT_EQ(std::accumulate(v.begin(), v.end(), 0), 60);
    v.clear();
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.begin(), v.end());
}

TEST_F(svectorTest, PushPastCapacityAsserts)
{
    svector<int, 2> v;
    v.push_back(1);
    v.push_back(2);
    // The capacity check has to come before the write: size and the last item must be unchanged
    // after the exception.
    EXPECT_THROW(v.push_back(3), zkDebugFailure);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], 2);
    EXPECT_THROW(v.emplace_back(), zkDebugFailure);
    EXPECT_THROW(v.resize(3), zkDebugFailure);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_THROW(v.insert(0, 9), zkDebugFailure);
    EXPECT_THROW(v.erase(5u), zkDebugFailure);
    EXPECT_EQ(v.size(), 2u);
}

TEST_F(svectorTest, EditInPlace)
{
    svector<int, 8> v;
    for (int i = 0; i < 5; ++i)
        v.push_back(i);
    // An unsigned argument selects erase by index, an iterator the other form. The items go from 0
    // 1 2 3 4 to 0 2 3 4, then to 0 2 3.
    v.erase(1u);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1], 2);
    v.erase(v.begin() + 3);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.back(), 3);
    v.insert(0, 7);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 0);
    // Shrinking drops items from the end, leaving 7 0.
    v.resize(2);
    EXPECT_EQ(v.size(), 2u);
    v.pop_back();
    v.pop_back();
    v.pop_back(); // empty: no effect
    EXPECT_EQ(v.size(), 0u);
    v.assign(3, 5);
    svector<int, 8> w(3, 5);
    EXPECT_TRUE(v == w);
}

TEST(svector, LayoutIsItemsThenCount)
{
    struct Probe
    {
        float items[3];
        u32 count;
    };
    // Code that reads the raw bytes depends on this layout, so neither the member order nor the
    // size may change.
    static_assert(sizeof(svector<float, 3>) == sizeof(Probe));
    svector<float, 3> v;
    v.push_back(1.f);
    v.push_back(2.f);
    Probe p;
    // Copying the bytes avoids reading one type through a pointer to another.
    std::memcpy(&p, &v, sizeof(p));
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.items[1], 2.f);
}
