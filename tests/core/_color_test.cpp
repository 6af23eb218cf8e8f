// Colours: ARGB words to float channels and back.
#include "core/_color.h"
#include "core/_rect.h"

#include <gtest/gtest.h>

TEST(color, ArgbRoundTrip)
{
    const u32 words[] = {0x00000000u, 0xFFFFFFFFu, 0x80FF4000u, 0x12345678u, 0xFF000001u};
    // Going back to bytes floors, so a channel that came out slightly below its whole number would
    // lose one; the words must return bit for bit.
    for (u32 w : words) {
        Fcolor c;
        c.set(w);
        EXPECT_EQ(c.get(), w) << std::hex << w;
    }
    Fcolor c;
    c.set(0x80FF4000u);
    EXPECT_FLOAT_EQ(c.a, 128.f / 255.f);
    EXPECT_FLOAT_EQ(c.r, 1.f);
    EXPECT_FLOAT_EQ(c.g, 64.f / 255.f);
    EXPECT_EQ(c.b, 0.f);
}

TEST(color, FloatChannelsAreFlooredAndClamped)
{
    struct Case
    {
        float v;
        u32 expected;
    };
    // Scaled by 255 and floored: 0.5 gives 127.5, so 127, and 0.999 gives 254.7, so 254. Values
    // outside 0..1 are clamped, and NaN must give 0.
    const Case cases[] = {{0.f, 0}, {1.f, 255}, {0.5f, 127}, {-0.5f, 0}, {2.f, 255}, {0.999f, 254}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(color_channel(c.v), c.expected) << c.v;
    EXPECT_EQ(color_argb(1, 2, 3, 4), 0x01020304u);
    // Alpha is passed last here but still lands in the top byte.
    EXPECT_EQ(color_rgba(1, 2, 3, 4), 0x04010203u);
    // Bits above the low eight are dropped, so an oversized channel does not spill into its
    // neighbours.
    EXPECT_EQ(color_argb(0x1FF, 0, 0, 0), 0xFF000000u);
    EXPECT_EQ(color_get_R(0x01020304u), 2u);
    EXPECT_EQ(color_argb_f(1.f, 0.5f, 0.f, 1.f), 0xFF7F00FFu);

    Fcolor a, b, l;
    a.set(0, 0, 0, 0);
    b.set(1, 0.5f, 0.25f, 1);
    l.lerp(a, b, 0.5f);
    EXPECT_TRUE(l.similar(Fcolor{0.5f, 0.25f, 0.125f, 0.5f}, 0.f));
}

TEST(rect, Queries)
{
    Irect r;
    r.set(0, 0, 10, 20);
    EXPECT_EQ(r.width(), 10);
    EXPECT_EQ(r.height(), 20);
    // The right and bottom edges count as inside, although width() is the plain difference 10.
    EXPECT_TRUE(r.in(10, 20));
    EXPECT_FALSE(r.in(11, 5));
    Irect o, x;
    o.set(5, 5, 15, 15);
    EXPECT_TRUE(r.intersected(o));
    EXPECT_TRUE(x.intersection(r, o));
    EXPECT_TRUE(x.cmp(Irect{{{5, 5, 10, 15}}}));
    // Starts at x = 11, one past the right edge at 10, so nothing is shared.
    o.set(11, 0, 12, 1);
    EXPECT_FALSE(x.intersection(r, o));

    Frect f;
    f.invalidate();
    f.modify(Fvector2{1, 2});
    f.modify(Fvector2{-1, 5});
    EXPECT_TRUE(f.cmp(Frect{{{-1, 2, 1, 5}}}));
}
