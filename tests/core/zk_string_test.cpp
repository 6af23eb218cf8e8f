// Bounded string helpers.
#include "core/zk_string.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(zk_string, ConcatStrings3NeverWritesPastSize)
{
    struct Case
    {
        size_t size;
        const char *a, *b, *c;
        const char* expected;
    };
    // The size includes the terminator: "abcdef" needs 7, and with 6 only "abcde" fits. A size of
    // 1 leaves room for the terminator alone, and a null source adds nothing.
    const Case cases[] = {
        {16, "ab", "cd", "ef", "abcdef"}, {7, "ab", "cd", "ef", "abcdef"}, {6, "ab", "cd", "ef", "abcde"},
        {4, "ab", "cd", "ef", "abc"},     {3, "abcdef", "x", "y", "ab"},   {1, "ab", "cd", "ef", ""},
        {16, "", "", "ef", "ef"},         {16, "a", nullptr, "c", "ac"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The filler makes a stray write visible: bytes from c.size up to the end of buf must
        // still be '#' after the call.
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(ConcatStrings3(c.size, c.a, buf, c.b, c.c), buf);
        EXPECT_STREQ(buf, c.expected) << c.size;
        for (size_t i = c.size; i < sizeof(buf); ++i)
            ASSERT_EQ(buf[i], '#') << "wrote past size " << c.size;
    }
    char untouched[2] = {'#', '#'};
    // With size 0 there is no room even for a terminator, so the first byte has to keep its
    // filler.
    ConcatStrings3(0, "a", untouched, "b", "c");
    EXPECT_EQ(untouched[0], '#');
}

// A source that is also the destination, or lies inside it, reads as it was
// before the call.
TEST(zk_string, ConcatStrings3WithASourceInTheDestination)
{
    struct Case
    {
        const char* name;
        size_t size;
        int a, b, c; // -1: the fixed text, otherwise an offset into dest
        const char* expected;
    };
    // Each row starts from "abc" in dest. For "tail of dest", offset 1 reads "bc" and offset 2
    // reads "c", which gives "bcXYc". For "cut", the full "XYabcabc" is held to five characters
    // and a terminator.
    const Case cases[] = {
        {"dest first", 16, 0, -1, -1, "abcXYXY"},
        {"dest second", 16, -1, 0, -1, "XYabcXY"},
        {"dest third", 16, -1, -1, 0, "XYXYabc"},
        {"dest twice", 16, 0, -1, 0, "abcXYabc"},
        {"dest everywhere", 16, 0, 0, 0, "abcabcabc"},
        {"tail of dest", 16, 1, -1, 2, "bcXYc"},
        {"cut", 6, -1, 0, 0, "XYabc"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, '#', sizeof(buf));
        // Restored for each case, since the call overwrites the text that its own sources point
        // at.
        std::strcpy(buf, "abc");
        auto part = [&](int at) -> LPCSTR { return at < 0 ? "XY" : buf + at; };
        // Copying straight from left to right would fail here: in "dest second", writing "XY"
        // first destroys the "ab" still to be read.
        EXPECT_EQ(ConcatStrings3(c.size, part(c.a), buf, part(c.b), part(c.c)), buf);
        EXPECT_STREQ(buf, c.expected) << c.name;
        for (size_t i = c.size; i < sizeof(buf); ++i)
            ASSERT_EQ(buf[i], '#') << c.name << ": wrote past size";
    }
}

TEST(zk_string, StringCompareIsBytewise)
{
    struct Case
    {
        const char *a, *b;
        int expected;
    };
    // The result is exactly -1, 0 or 1, not just a sign. "\xff" ranks above "a", so bytes compare
    // as unsigned values; "B" (66) precedes "a" (97), so case is not folded, and a prefix such as
    // "ab" sorts before "abc".
    const Case cases[] = {{"a", "b", -1},    {"b", "a", 1},  {"", "", 0},      {"abc", "abc", 0},
                          {"ab", "abc", -1}, {"B", "a", -1}, {"\xff", "a", 1}, {"abd", "abc", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(StringCompare(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(zk_string, FormatString)
{
    EXPECT_EQ(FormatString("%d-%s-%.2f", 3, "x", 1.5), "3-x-1.50");
    std::string out = "old";
    // This overload replaces the old text of out and returns a reference to that same string,
    // which the address comparison proves.
    EXPECT_EQ(&FormatString(out, "%s", "new"), &out);
    EXPECT_EQ(out, "new");
    // The work buffer is 4096 characters: longer results are cut, never overrun.
    const std::string longText(5000, 'z');
    // One of the 4096 characters goes to the terminator, leaving 4095 of the 5000.
    EXPECT_EQ(FormatString("%s", longText.c_str()).size(), 4095u);
}
