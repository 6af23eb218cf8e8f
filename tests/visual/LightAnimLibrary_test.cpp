/*
 * Checks colour animation items, the libraries that hold them and the text parser of the tools'
 * writer. Items are built straight from key lists to try interpolation, looping, key edits and
 * resizing. Libraries are filled through AppendItem or from an image written to memory, which an
 * IReader then hands to LoadFrom. Tests that expect an assertion switch Debug to test mode first,
 * so that the failure arrives as a zkDebugFailure exception. Each library that was filled is
 * emptied with Unload before it goes out of scope.
 */
#include "visual/LightAnimLibrary.h"

#include <gtest/gtest.h>

#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "tools/lib/LightAnimWriter.h"

namespace {

// Alpha takes the top byte and blue the lowest: ARGB(1, 2, 3, 4) is 0x01020304. Nothing is masked,
// so a channel above 255 would spill into its neighbour.
u32 ARGB(u32 a, u32 r, u32 g, u32 b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Turns failed assertions into exceptions for the life of the object. The destructor also runs
// when a test leaves early, but it sets the mode to false rather than to what it was before.
struct DebugTestMode
{
    DebugTestMode() { Debug.set_test_mode(true); }
    ~DebugTestMode() { Debug.set_test_mode(false); }
};

// Writes the key map directly, without the range check of InsertKey, so a test can build any
// state. A frame listed twice keeps its last colour, and fFPS keeps the constructor's value.
CLAItem MakeItem(s32 frames, std::initializer_list<std::pair<s32, u32>> keys)
{
    CLAItem item;
    item.iFrameCount = frames;
    for (const auto& [f, c] : keys)
        item.Keys[f] = c;
    return item;
}

// Loads a library image written by the tools' writer.
void LoadImage(ELightAnimLibrary& lib, const std::vector<SLightAnimDesc>& anims, u16 version)
{
    // The reader works on the writer's buffer, and both end with this function, so the library
    // must have its own copy of all it needs by then.
    CMemoryWriter W;
    WriteLightAnims(W, anims, version);
    IReader R(W.pointer(), W.size());
    ASSERT_TRUE(lib.LoadFrom(R));
}

} // namespace

TEST(LightAnimItem, InterpolatesEachChannelBetweenKeys)
{
    const CLAItem item = MakeItem(20, {{0, ARGB(255, 0, 0, 0)}, {10, ARGB(255, 255, 255, 255)}});
    // Halfway, each channel is 127.5 and the fraction is dropped, giving 127.
    EXPECT_EQ(item.InterpolateRGB(5), ARGB(255, 127, 127, 127));
    EXPECT_EQ(item.InterpolateRGB(0), ARGB(255, 0, 0, 0));
    EXPECT_EQ(item.InterpolateRGB(12), ARGB(255, 255, 255, 255)) << "past the last key holds its colour";
    EXPECT_EQ(item.InterpolateBGR(5), ARGB(255, 127, 127, 127));

    // Away from the middle each key weighs by its nearness: the weights swapped give other colours.
    // Channel by channel (1 - t) x a + t x b, floored; the products avoid whole numbers.
    const CLAItem uneven = MakeItem(8, {{0, ARGB(0, 10, 200, 255)}, {8, ARGB(255, 111, 1, 54)}});
    // Traced for frame 2 of 8, t = 0.25: alpha 63.75, red 7.5 + 27.75 = 35.25, green 150 + 0.25 =
    // 150.25, blue 191.25 + 13.5 = 204.75. Flooring gives 63, 35, 150, 204.
    struct Case
    {
        s32 frame;
        u32 colour;
    } const cases[] = {
        {2, ARGB(63, 35, 150, 204)}, // t = 0.25
        {6, ARGB(191, 85, 50, 104)}, // t = 0.75
        {1, ARGB(31, 22, 175, 229)}, // t = 0.125
    };
    for (const Case& c : cases)
        EXPECT_EQ(uneven.InterpolateRGB(c.frame), c.colour) << "frame " << c.frame;
}

TEST(LightAnimItem, BgrExchangesRedAndBlue)
{
    const CLAItem item = MakeItem(10, {{0, ARGB(1, 2, 3, 4)}});
    EXPECT_EQ(item.InterpolateBGR(0), ARGB(1, 4, 3, 2));
}

TEST(LightAnimItem, CalculateLoopsWithTheLength)
{
    CLAItem item = MakeItem(30, {{0, ARGB(255, 0, 0, 0)}, {30, ARGB(255, 255, 0, 90)}});
    // 30 frames at 15 per second last 2 seconds, so a time and the same time plus 2 must fall on
    // one frame. The sampled times include some from both halves of the loop.
    item.fFPS = 15.f;
    for (float t : {0.1f, 0.5f, 1.3f, 1.9f}) {
        // Both frames start at -1, which is no valid answer here, so the second loop check cannot
        // pass on values that were never written unless both calls fail to write.
        s32 f1 = -1, f2 = -1;
        EXPECT_EQ(item.CalculateRGB(t, f1), item.CalculateRGB(t + 2.f, f2)) << t;
        EXPECT_EQ(f1, f2) << t;
    }
    s32 frame = -1;
    item.CalculateRGB(1.0f, frame);
    EXPECT_EQ(frame, 15);
}

TEST(LightAnimItem, EmptyOrZeroLengthItemsAnswerADefinedColour)
{
    CLAItem empty;
    s32 frame = -1;
    EXPECT_EQ(empty.InterpolateRGB(0), 0u);
    EXPECT_EQ(empty.CalculateRGB(3.f, frame), 0u);

    CLAItem zero = MakeItem(0, {{0, ARGB(9, 8, 7, 6)}});
    // With a length of 0 there is nothing to loop over: the time must not be reduced by a zero
    // length, and frame 0 is reported for it.
    EXPECT_EQ(zero.CalculateRGB(1.5f, frame), ARGB(9, 8, 7, 6));
    EXPECT_EQ(frame, 0);
}

TEST(LightAnimItem, KeyFrameNavigation)
{
    const CLAItem item = MakeItem(30, {{0, 1}, {10, 2}, {20, 3}});
    struct Case
    {
        s32 frame, prev, next;
    };
    // Both searches are strict: from frame 10, itself a key, they give 0 and 20. Where no key lies
    // on that side the nearest end answers, so 25 has next 20 and -5 has previous 0.
    for (const Case& c :
         {Case{15, 10, 20}, Case{10, 0, 20}, Case{0, 0, 10}, Case{25, 20, 20}, Case{20, 10, 20}, Case{-5, 0, 0}}) {
        EXPECT_EQ(item.PrevKeyFrame(c.frame), c.prev) << c.frame;
        EXPECT_EQ(item.NextKeyFrame(c.frame), c.next) << c.frame;
    }
    EXPECT_EQ(item.FirstKeyFrame(), 0);
    EXPECT_EQ(item.LastKeyFrame(), 20);
}

TEST(LightAnimItem, KeyEdits)
{
    DebugTestMode mode;
    CLAItem item = MakeItem(10, {{0, 1}, {5, 2}, {10, 3}});

    item.DeleteKey(0);
    EXPECT_TRUE(item.IsKey(0)) << "the key at frame 0 stays";
    item.DeleteKey(5);
    EXPECT_FALSE(item.IsKey(5));

    // Storing the colour at the target and then erasing the source would lose the key when both
    // are the same frame.
    item.MoveKey(10, 10);
    ASSERT_NE(item.GetKey(10), nullptr) << "moving a key onto itself keeps it";
    EXPECT_EQ(*item.GetKey(10), 3u);
    item.MoveKey(10, 7);
    EXPECT_FALSE(item.IsKey(10));
    EXPECT_EQ(*item.GetKey(7), 3u);

    // The frame count itself is still a valid key position: with 10 frames, 10 is accepted below
    // and 11 asserts.
    EXPECT_THROW(item.InsertKey(11, 5), zkDebugFailure);
    EXPECT_THROW(item.MoveKey(0, 11), zkDebugFailure);
    item.InsertKey(10, 4);
    EXPECT_EQ(*item.GetKey(10), 4u);
}

TEST(LightAnimItem, ResizeMovesOrDropsKeys)
{
    CLAItem item = MakeItem(10, {{0, 1}, {5, 2}, {8, 3}, {10, 4}});
    item.Resize(5);
    EXPECT_EQ(item.iFrameCount, 5);
    EXPECT_EQ(item.Keys.size(), 1u) << "keys at frames 5 to 10 are gone";

    CLAItem grow = MakeItem(5, {{0, 1}, {5, 2}});
    // The key on the old last frame travels with the end, from 5 to 10, so the animation still
    // finishes on its colour. When shrinking, the keys at or past the new end are dropped instead.
    grow.Resize(10);
    EXPECT_EQ(grow.iFrameCount, 10);
    EXPECT_FALSE(grow.IsKey(5));
    ASSERT_TRUE(grow.IsKey(10));
    EXPECT_EQ(*grow.GetKey(10), 2u);
}

TEST(LightAnimItem, Lengths)
{
    CLAItem item = MakeItem(30, {});
    item.fFPS = 15.f;
    EXPECT_FLOAT_EQ(item.Length_sec(), 2.f);
    EXPECT_EQ(item.Length_ms(), 2000u);
}

TEST(LightAnimLibrary, RoundTripKeepsItemsInOrder)
{
    ELightAnimLibrary lib;
    // An item appended without a source already has a key at frame 0, which is why one InsertKey
    // leaves it with two keys. Given a source, the new item starts from a copy of its keys.
    CLAItem* a = lib.AppendItem("flash", nullptr);
    a->fFPS = 30.f;
    a->iFrameCount = 12;
    a->InsertKey(12, ARGB(10, 20, 30, 40));
    CLAItem* b = lib.AppendItem("flash_copy", a);
    b->InsertKey(6, ARGB(1, 1, 1, 1));

    CMemoryWriter W;
    lib.SaveTo(W);
    ELightAnimLibrary back;
    IReader R(W.pointer(), W.size());
    ASSERT_TRUE(back.LoadFrom(R));
    ASSERT_EQ(back.Items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Items[i]->cName, lib.Items[i]->cName);
        EXPECT_EQ(back.Items[i]->fFPS, lib.Items[i]->fFPS);
        EXPECT_EQ(back.Items[i]->iFrameCount, lib.Items[i]->iFrameCount);
        EXPECT_EQ(back.Items[i]->Keys, lib.Items[i]->Keys);
    }
    EXPECT_EQ(a->Keys.size(), 2u) << "the copy's edits do not reach its source";
    back.Unload();
    lib.Unload();
}

TEST(LightAnimLibrary, OldVersionExchangesRedAndBlue)
{
    ELightAnimLibrary lib;
    // Stored bytes (alpha, blue, green, red) = (17, 34, 51, 68).
    LoadImage(lib, {{"old", 15.f, 1, {{0, ARGB(17, 68, 51, 34)}}}}, 0);
    ASSERT_EQ(lib.Items.size(), 1u);
    EXPECT_EQ(lib.Items[0]->Keys.at(0), ARGB(17, 68, 51, 34));

    ELightAnimLibrary current;
    LoadImage(current, {{"new", 15.f, 1, {{0, ARGB(17, 68, 51, 34)}}}}, 1);
    EXPECT_EQ(current.Items[0]->Keys.at(0), ARGB(17, 68, 51, 34));
    lib.Unload();
    current.Unload();
}

TEST(LightAnimLibrary, FindIsExactAndCaseSensitive)
{
    ELightAnimLibrary lib;
    lib.AppendItem("Flash", nullptr);
    EXPECT_NE(lib.FindItem("Flash"), nullptr);
    EXPECT_EQ(lib.FindItem("flash"), nullptr);
    EXPECT_EQ(lib.FindItem(""), nullptr);
    EXPECT_EQ(lib.FindItem(nullptr), nullptr);
    EXPECT_EQ(lib.FindItem("unknown"), nullptr);
    lib.Unload();
}

TEST(LightAnimLibrary, LyingKeyCountReadsOnlyStoredKeys)
{
    CMemoryWriter W;
    // The image is built by hand because the writer would store a true count. Chunk 0 holds the
    // version and chunk 1 the items; within an item, chunk 1 is its head and chunk 2 its keys. The
    // loader has to stop at the end of the keys chunk, whatever the count says.
    W.open_chunk(0);
    W.w_u16(1);
    W.close_chunk();
    W.open_chunk(1);
    W.open_chunk(0);
    W.open_chunk(1);
    W.w_stringZ("liar");
    W.w_float(15.f);
    W.w_u32(10);
    W.close_chunk();
    W.open_chunk(2);
    W.w_u32(1000000); // claims a million keys, stores one
    W.w_u32(3);
    W.w_u32(0xff00ff00u);
    W.close_chunk();
    W.close_chunk();
    W.close_chunk();

    ELightAnimLibrary lib;
    IReader R(W.pointer(), W.size());
    ASSERT_TRUE(lib.LoadFrom(R));
    ASSERT_EQ(lib.Items.size(), 1u);
    EXPECT_EQ(lib.Items[0]->Keys.size(), 1u);
    EXPECT_EQ(lib.Items[0]->Keys.at(3), 0xff00ff00u);
    lib.Unload();
}

TEST(LightAnimLibrary, ItemWithoutKeysChunkIsTheAssertion)
{
    DebugTestMode mode;
    CMemoryWriter W;
    W.open_chunk(1);
    W.open_chunk(0);
    W.open_chunk(1);
    W.w_stringZ("nokeys");
    W.w_float(15.f);
    W.w_u32(1);
    W.close_chunk();
    W.close_chunk();
    W.close_chunk();
    ELightAnimLibrary lib;
    IReader R(W.pointer(), W.size());
    try {
        lib.LoadFrom(R);
        FAIL() << "expected the assertion";
    } catch (const zkDebugFailure& e) {
        // The text of the failed expression is compared too, so that an assertion raised for
        // another reason does not pass.
        EXPECT_NE(std::string(e.what()).find("F.find_chunk(CHUNK_ITEM_KEYS)"), std::string::npos) << e.what();
    }
    lib.Unload();
}

TEST(LightAnimWriter, ParsesDescriptions)
{
    std::vector<SLightAnimDesc> anims;
    std::string error;
    // Colours may be hexadecimal or decimal. 4294967295 is the largest 32-bit value, so a signed
    // 32-bit parse would not hold it.
    ASSERT_TRUE(ParseLightAnims("; comment\nanim a 15 10\nkey 0 0xff000000\nkey 10 4294967295\n", anims, error))
        << error;
    ASSERT_EQ(anims.size(), 1u);
    EXPECT_EQ(anims[0].keys.size(), 2u);
    // In order: a key before any anim, a rate that is no number, a frame that is no number, an
    // unknown word, and a surplus field.
    for (const char* bad : {"key 0 1\n", "anim a b 1\n", "anim a 15 1\nkey x 1\n", "frob\n", "anim a 15 1 9\n"}) {
        std::vector<SLightAnimDesc> out;
        EXPECT_FALSE(ParseLightAnims(bad, out, error)) << bad;
    }
}
