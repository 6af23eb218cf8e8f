// Interned strings: sharing, reference counts, null handles, the key order
// and the list helpers.
#include "platform/core/shared_str.h"
#include "platform/core/zkMemory.h"
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {
// Exercises interned strings from the handle down to the record behind it, then the list, trim and
// token helpers that work on plain text. Handles with equal text point at one str_value, so the
// tests compare record pointers and read the count through refs, which needs a non-null handle.
// The records live in the global g_pStringContainer, which outlasts each test; a text that must
// start with a count of 1 is therefore not held anywhere else at that moment.
u32 refs(const shared_str& s)
{
    return s._get()->dwReference.load();
}
} // namespace

TEST(SharedStr, EqualTextsShareOneRecord)
{
    shared_str a("weather_default"), b(std::string("weather_default")), c("weather_rain");
    EXPECT_EQ(a._get(), b._get());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_STREQ(a.c_str(), "weather_default");
    EXPECT_EQ(a.size(), 15u);
}

TEST(SharedStr, ReferenceCountIsTheRecordsFirstWord)
{
    shared_str a("first-word-count");
    u32 first;
    // Copies the leading bytes of the record without naming dwReference, so the test fails if
    // another field is placed before the count.
    std::memcpy(&first, static_cast<const void*>(a._get()), sizeof(first));
    EXPECT_EQ(first, 1u);
    // The characters begin directly after the str_value header, and this breaks if the two are
    // ever separated.
    EXPECT_STREQ(reinterpret_cast<LPCSTR>(a._get()) + sizeof(str_value), "first-word-count");
}

TEST(SharedStr, CopyAssignAndReleaseMoveTheCount)
{
    shared_str a("counted-text");
    EXPECT_EQ(refs(a), 1u);
    {
        shared_str b(a);
        shared_str c;
        c = a;
        // The handles a, b and c each hold the record once, giving 3.
        EXPECT_EQ(refs(a), 3u);
        // Taking a new text releases the old record first held by c, so the count falls from 3 to
        // 2.
        c = "other-text";
        EXPECT_EQ(refs(a), 2u);
        c = c; // self-assignment keeps the count
        EXPECT_EQ(refs(c), 1u);
    }
    EXPECT_EQ(refs(a), 1u);
    shared_str moved(std::move(a));
    // A move hands the reference over: the source becomes null and the count stays at 1 instead of
    // rising to 2.
    EXPECT_TRUE(!a);
    EXPECT_EQ(refs(moved), 1u);
}

TEST(SharedStr, NullHandleAndEmptyText)
{
    shared_str n, z(static_cast<LPCSTR>(nullptr)), e("");
    EXPECT_TRUE(!n);
    EXPECT_EQ(n.c_str(), nullptr);
    EXPECT_EQ(n.size(), 0u);
    EXPECT_TRUE(n == z);
    // Empty text is a real record and not the null handle, so code that tests a handle with ! does
    // not treat "" as missing.
    EXPECT_FALSE(!e);
    EXPECT_STREQ(e.c_str(), "");
    shared_str s("x");
    s = static_cast<LPCSTR>(nullptr);
    EXPECT_TRUE(!s);
}

TEST(SharedStr, UnreferencedRecordsAreReclaimedByClean)
{
    const size_t before = g_pStringContainer->count();
    {
        shared_str t("only-here-for-a-moment-0123456789");
        EXPECT_EQ(g_pStringContainer->count(), before + 1);
    }
    g_pStringContainer->clean();
    // May end below the starting count, because clean also drops unreferenced records that were
    // there before this test.
    EXPECT_LE(g_pStringContainer->count(), before);
    shared_str again("only-here-for-a-moment-0123456789");
    EXPECT_EQ(refs(again), 1u);
}

TEST(SharedStrLess, OrdersByUnsignedBytesAndSameRecordIsEqual)
{
    // Bytes above 0x7F decide the last cases: 0xE9 is 233 and sorts after z (122), while a signed
    // char would make it negative and sort it before a.
    const struct
    {
        LPCSTR a, b;
        bool less;
    } cases[] = {
        {"abc", "abd", true}, {"abd", "abc", false},    {"ab", "abc", true},  {"abc", "abc", false},
        {"Z", "a", true},     {"a", "\xe9t\xe9", true}, {"\xe9", "z", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedStrLess(shared_str(c.a), shared_str(c.b)), c.less) << c.a << " " << c.b;
    std::map<shared_str, int, shared_str_less> m;
    m[shared_str("b")] = 2;
    m[shared_str("a")] = 1;
    m[shared_str("\xff")] = 3;
    EXPECT_STREQ(m.begin()->first.c_str(), "a");
    EXPECT_STREQ(m.rbegin()->first.c_str(), "\xff");
}

TEST(SharedStr, PrintfInternsTheFormattedText)
{
    shared_str s;
    s.printf("%s_%d", "cycle", 3);
    EXPECT_EQ(s, shared_str("cycle_3"));
}

TEST(StringHelpers, ItemCountAndItems)
{
    EXPECT_EQ(_GetItemCount(nullptr), 0);
    EXPECT_EQ(_GetItemCount(""), 0);
    EXPECT_EQ(_GetItemCount("a"), 1);
    // Three commas make four items; the empty one between the double comma counts.
    EXPECT_EQ(_GetItemCount("a, b,,c"), 4);
    EXPECT_EQ(_GetItemCount("a;b", ';'), 2);

    const struct
    {
        LPCSTR src;
        int index;
        LPCSTR expected;
    } cases[] = {
        {" alpha , beta ,gamma", 0, "alpha"},
        {" alpha , beta ,gamma", 1, "beta"},
        {" alpha , beta ,gamma", 2, "gamma"},
        {" alpha , beta ,gamma", 3, "dflt"},
        {"a,,b", 1, ""},
        {nullptr, 0, "dflt"},
        {"x", -1, "dflt"},
    };
    // Each case goes through the three output forms, char buffer, std::string and shared_str,
    // which must agree. An index past the end, a negative index or a null source gives the
    // default, but an empty item gives "".
    for (const auto& c : cases) {
        char buf[32];
        EXPECT_STREQ(_GetItem(c.src, c.index, buf, ',', "dflt"), c.expected);
        std::string s;
        EXPECT_EQ(_GetItem(c.src, c.index, s, ',', "dflt"), c.expected);
        shared_str ss;
        EXPECT_STREQ(_GetItem(c.src, c.index, ss, ',', "dflt").c_str(), c.expected);
    }
    char untrimmed[32];
    // The last argument turns trimming off, so the space before b stays.
    EXPECT_STREQ(_GetItem(" a , b", 1, untrimmed, ',', "", false), " b");
}

TEST(StringHelpers, ItemIsCutToTheBuffer)
{
    char small[5];
    std::memset(small, 'x', sizeof(small));
    // Five bytes hold four characters and the terminator.
    EXPECT_STREQ(_GetItem("abcdefgh,i", 0, small), "abcd");
    char one[1];
    EXPECT_STREQ(_GetItem("abc", 0, one), "");
}

TEST(StringHelpers, TrimAndParse)
{
    char s[] = " \t value \r\n";
    EXPECT_STREQ(_Trim(s), "value");
    char blank[] = "   ";
    EXPECT_STREQ(_Trim(blank), "");
    std::string t = "  x y  ";
    EXPECT_EQ(_Trim(t), "x y");

    // The entry with a null name ends the table.
    const zk_token tokens[] = {{"st_opt_off", 0}, {"st_opt_low", 1}, {"st_opt_high", 2}, {nullptr, 0}};
    EXPECT_EQ(_ParseItem("st_opt_low", tokens), 1);
    // Token names match without regard to case.
    EXPECT_EQ(_ParseItem("ST_OPT_HIGH", tokens), 2);
    EXPECT_EQ(_ParseItem("none", tokens), -1);
    EXPECT_EQ(_ParseItem(nullptr, tokens), -1);
    // This form first picks item 1 of the list, trimmed, and then looks it up.
    EXPECT_EQ(_ParseItem("a, st_opt_high", 1, tokens), 2);
}

TEST(StringHelpers, StrdupCopiesThroughTheCoreAllocator)
{
    LPSTR copy = zk_strdup("KERNEL:start");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "KERNEL:start");
    zk_free(copy);
    // zk_free also sets the pointer it is given to null.
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(zk_strdup(nullptr), nullptr);
}

TEST(SharedStr, TextsDifferingInAnyOneByteStayApart)
{
    // Every length the hash and the comparison treat differently, each byte changed in turn.
    for (size_t n = 1; n <= 24; ++n) {
        const std::string base(n, 'k');
        const shared_str b(base);
        EXPECT_EQ(b, shared_str(std::string(base))) << n;
        for (size_t i = 0; i < n; ++i) {
            std::string other = base;
            // Only one byte differs from the base, so a comparison that skips any position at some
            // length would merge the two texts.
            other[i] = 'K';
            const shared_str o(other);
            EXPECT_NE(b, o) << n << " " << i;
            EXPECT_STREQ(o.c_str(), other.c_str());
            EXPECT_EQ(o, shared_str(other.c_str()));
        }
    }
}
