// Bit-flag words.
#include "core/_flags.h"

#include <gtest/gtest.h>

TEST(flags, SetAndTest)
{
    struct Step
    {
        u32 mask;
        BOOL on;
        u32 expected;
    };
    // The rows run in order on one word, so each expected value builds on the row before: 0x1 with
    // 0x6 set gives 0x7, and clearing 0x2 leaves 0x5.
    const Step steps[] = {
        {0x1, TRUE, 0x1},
        {0x6, 5, 0x7}, // any non-zero value switches on
        {0x2, FALSE, 0x5},
        {0xF0, FALSE, 0x5}, // clearing absent bits changes nothing
        {0x80000000u, TRUE, 0x80000005u},
    };
    Flags32 f;
    f.zero();
    for (const Step& s : steps) {
        EXPECT_EQ(f.Set(s.mask, s.on).get(), s.expected);
    }
    EXPECT_EQ(f.Test(0x3), 0x1u); // the word ANDed with the mask
    EXPECT_EQ(f.Test(0x2), 0u);
    // The word is now 0x80000005: is needs every bit of its mask, so 0x7 fails on bit 1, while
    // is_any needs only one.
    EXPECT_TRUE(f.is(0x5));
    EXPECT_FALSE(f.is(0x7));
    EXPECT_TRUE(f.is_any(0x7));
    EXPECT_FALSE(f.is_any(0x2));
}

TEST(flags, WholeWordOperations)
{
    Flags8 f;
    f.one();
    EXPECT_EQ(f.get(), 0xFF);
    f.invert();
    EXPECT_EQ(f.get(), 0);
    // With a mask, invert flips only those bits: 0x0F xor 0x3C is 0x33.
    f.assign(0x0F).invert(0x3C);
    EXPECT_EQ(f.get(), 0x33);
    f.set(0x40, TRUE);
    EXPECT_EQ(f.get(), 0x73);
    f.clear(0x13);
    EXPECT_EQ(f.get(), 0x60);
    EXPECT_EQ(f.test(0x21), 0x20);
    Flags16 w;
    w.assign(0x8001);
    EXPECT_TRUE(w.is(0x8000));
}
