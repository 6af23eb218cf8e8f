// Class codes: eight characters, the first in the top byte, blank-padded;
// and the base object's code handling.
#include "kernel/DLL_Pure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// For "A" the code is 0x41 in the top byte followed by seven 0x20 blanks, so a short name never
// leaves zero bytes below it.
TEST(ClassCode, PacksTheFirstCharacterIntoTheTopByteAndPadsWithBlanks)
{
    struct Case
    {
        ClassCode code;
        u64 expected;
    } const cases[] = {
        {ClassCodeOf("G_PERSIS"), 0x475F504552534953ull}, {ClassCodeOf("G_LEVEL"), 0x475F4C4556454C20ull},
        {ClassCodeOf("HUD_MNGR"), 0x4855445F4D4E4752ull}, {ClassCodeOf("A"), 0x4120202020202020ull},
        {ClassCodeOf(""), 0x2020202020202020ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.expected) << std::hex << c.code;
}

TEST(ClassCode, TheKernelCodesAreThoseOfTheirNames)
{
    // Checked at compile time, so a constant that drifts from its name stops the build, and
    // ClassCodeOf has to stay usable in constant expressions.
    static_assert(G_PERSIS == ClassCodeOf("G_PERSIS"));
    static_assert(G_LEVEL == ClassCodeOf("G_LEVEL "), "the level's code ends in one blank");
    static_assert(G_LEVEL == ClassCodeOf("G_LEVEL"));
    static_assert(HUD_MNGR == ClassCodeOf("HUD_MNGR"));
}

TEST(ClassCode, TextBeyondEightCharactersIsNotPartOfTheCode)
{
    EXPECT_EQ(ClassCodeFromText("ABCDEFGHIJ", 10), ClassCodeOf("ABCDEFGH"));
    EXPECT_EQ(ClassCodeFromText("ABC", 3), ClassCodeOf("ABC     "));
}

TEST(ClassCode, TurnsBackIntoItsEightCharacters)
{
    // Eight characters plus the terminator that the std::string(text) below relies on.
    char text[9];
    ClassCodeToText(G_LEVEL, text);
    EXPECT_EQ(std::string(text), "G_LEVEL ");
    ClassCodeToText(0, text);
    // Code 0 yields NUL bytes rather than blanks, so the length is given explicitly; otherwise the
    // string would end at the first one.
    EXPECT_EQ(std::string(text, 8), std::string(8, '\0'));
}

TEST(DLL_Pure, StartsWithCodeZeroAndCopiesTheCode)
{
    DLL_Pure plain;
    DLL_Pure withContext(&plain);
    EXPECT_EQ(plain.cls_code, 0u);
    EXPECT_EQ(withContext.cls_code, 0u);
    plain.cls_code = HUD_MNGR;
    DLL_Pure copy(plain);
    EXPECT_EQ(copy.cls_code, HUD_MNGR);
    withContext = plain;
    EXPECT_EQ(withContext.cls_code, HUD_MNGR);
    EXPECT_EQ(plain._construct(), &plain);
}

TEST(DLL_Pure, ConstructIsTheFirstVirtualOperation)
{
    // Itanium C++ ABI: a pointer to a virtual member holds 1 + the byte offset of its entry.
    DLL_Pure* (DLL_Pure::*construct)() = &DLL_Pure::_construct;
    // Two words, the entry and the adjustment of this, copied bytewise because a member pointer
    // cannot be cast to an integer.
    std::uintptr_t rep[2];
    static_assert(sizeof(construct) == sizeof(rep));
    std::memcpy(rep, &construct, sizeof(rep));
    // Offset 0 plus 1; one 8-byte entry ahead of _construct would make it 9.
    EXPECT_EQ(rep[0], 1u);
}

} // namespace
