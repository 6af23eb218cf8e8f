// The core generator: its formula, its first draw and its ranged helpers.
#include "platform/core/zkMisc.h"
#include <gtest/gtest.h>

TEST(CRandom, SeedZeroGives38First)
{
    CRandom r(0);
    // From seed 0 the state becomes 2531011, and 2531011 >> 16 is 38.
    EXPECT_EQ(r.Next(), 38);
    EXPECT_EQ(r.getSeed(), 2531011);
}

TEST(CRandom, FollowsTheLinearCongruence)
{
    CRandom r(12345);
    u32 seed = 12345;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 214013u + 2531011u;
        ASSERT_EQ(r.Next(), s32((seed >> 16) & 0x7fff));
    }
}

TEST(CRandom, DrawsStayInRange)
{
    CRandom r(7);
    for (int i = 0; i < 10000; ++i) {
        const s32 n = r.Next();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 32767);
        const s32 k = r.randI(3, 9);
        ASSERT_GE(k, 3);
        ASSERT_LT(k, 9);
        // Unlike randI, the upper end can be reached: a draw of 32767 makes the fraction exactly
        // 1.
        const float f = r.randF(-2.f, 5.f);
        ASSERT_GE(f, -2.f);
        ASSERT_LE(f, 5.f);
    }
    // An empty range gives its lower end.
    EXPECT_EQ(r.randI(0), 0);
    EXPECT_EQ(r.randI(4, 4), 4);
}

TEST(CRandom, RangedFloatUsesTheDrawFormula)
{
    CRandom a(99), b(99);
    // The same seed makes this the draw that a.randF uses.
    const s32 draw = b.Next();
    EXPECT_FLOAT_EQ(a.randF(1.f, 3.f), 1.f + float(draw) * 2.f / 32767.f);
}

TEST(CRandom, CopiesContinueTheSameSequence)
{
    CRandom a(5);
    // Moves past the seed, so the copy must take the current state.
    a.Next();
    CRandom b(a);
    EXPECT_EQ(a.Next(), b.Next());
}
