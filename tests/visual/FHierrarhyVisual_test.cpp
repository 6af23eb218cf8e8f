// The hierarchy: where its children come from (nested models or level
// visuals), how they are named, who owns them through loads, copies and
// destruction, and how bad child lists are refused.
#include "visual/FHierrarhyVisual.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/zk_alloc.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "tests/support/RecordingRender.h"
#include "tools/lib/ChunkWriter.h"

using test_support::RecordedVisual;
using test_support::RecordingRender;

namespace {

// Turns a textual chunk description into bytes and opens a reader over them. The reader is given a
// pointer into the writer's buffer, so both live in one object, which has to stay alive while a
// visual loads from it.
class ModelFile
{
public:
    explicit ModelFile(const std::string& description)
    {
        std::string error;
        // A description that does not parse is reported with the writer's own message, and the
        // constructor still goes on to open a reader over whatever was written.
        EXPECT_TRUE(WriteChunkDescription(description, m_writer, error)) << error;
        m_reader = std::make_unique<IReader>(m_writer.pointer(), m_writer.size());
    }
    IReader* reader() { return m_reader.get(); }

private:
    // Declared before the reader, so it is destroyed after it: the bytes outlive the reader that
    // was opened on them.
    CMemoryWriter m_writer;
    std::unique_ptr<IReader> m_reader;
};

// The header is required but does not make a model by itself: NeitherChildChunkIsInvalidVisual
// loads it alone, and child chunks without it, and expects both to be refused.
const char* const kHeader = "chunk 1 {\nu8 4 1\nu16 0\nfloat 0 0 0 1 1 1 0.5 0.5 0.5 1\n}\n";

// Chunk 9 with nested chunks of those ids (each a tiny model the recording renderer never reads).
std::string Nested(std::initializer_list<int> ids)
{
    std::string s = "chunk 9 {\n";
    // Ids are written in the order given, gaps included, so a test can tell lookup by number from
    // reading in file order.
    for (int id : ids)
        s += "chunk " + std::to_string(id) + " {\nu8 " + std::to_string(id) + "\n}\n";
    return s + "}\n";
}

std::string LevelIndices(std::initializer_list<u32> indices)
{
    // The count goes first, then the indices: {2, 0, 3} becomes "u32 3 2 0 3".
    std::string s = "chunk 10 {\nu32 " + std::to_string(indices.size());
    for (u32 i : indices)
        s += " " + std::to_string(i);
    return s + "\n}\n";
}

class HierarchyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // FailureOf catches failures as zkDebugFailure exceptions. Debug outlives the fixture, so
        // TearDown switches the mode back.
        Debug.set_test_mode(true);
        for (int i = 0; i < 4; ++i) {
            m_level[i].m_name = "level" + std::to_string(i);
            // The position in this list is the index that LevelIndices refers to, so index 2 must
            // come back as &m_level[2].
            render.m_levelVisuals.push_back(&m_level[i]);
        }
    }
    void TearDown() override
    {
        // Runs after each test, so a wrong owner is caught even where the test body makes no
        // ownership check of its own.
        EXPECT_TRUE(render.m_foreignDeleted.empty()) << "a visual was deleted by one that did not own it";
        Debug.set_test_mode(false);
    }

    // A hierarchy made and loaded as the renderer would, owned by the recording renderer.
    FHierrarhyVisual* Loaded(const char* name, const std::string& description)
    {
        // The file dies when this function returns, so the tests use the hierarchy after its
        // reader and bytes are gone. Tests that expect a refusal do not come through here: they
        // need the pointer after the throw, to delete the half-loaded visual.
        ModelFile file(description);
        FHierrarhyVisual* h = render.Adopt(NewObject<FHierrarhyVisual>());
        h->Load(name, file.reader(), 0);
        return h;
    }
    void Delete(FHierrarhyVisual* h)
    {
        // The renderer is handed a local base pointer, so the caller's own pointer keeps its old
        // value and must not be followed after this call.
        IRender_Visual* v = h;
        render.visual_delete(v, false);
    }
    static std::string NameOf(IRender_Visual* v)
    {
        RecordedVisual* r = dynamic_cast<RecordedVisual*>(v);
        return r ? r->m_name : std::string("?");
    }

    // Declared before the renderer, so these are destroyed after it and the pointers in its level
    // list stay valid for its whole life.
    RecordedVisual m_level[4]; // the level's visuals: the level owns them
    RecordingRender render;
};

// Expects the text of the failure the call throws.
template <class F> std::string FailureOf(F&& call, zkDebugFailure::Kind kind)
{
    // Only zkDebugFailure is caught; another exception type passes through to the test framework.
    // A wrong kind is reported, but the text is still returned for the caller to check.
    try {
        call();
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.what();
    }
    // Reached only when the call did not throw. The empty string then makes the callers' searches
    // for expected words fail too.
    ADD_FAILURE() << "expected a failure";
    return std::string();
}

} // namespace

TEST_F(HierarchyTest, NestedChildrenAreNamedAfterTheModel)
{
    struct Case
    {
        const char* model;
        std::vector<std::string> children;
    };
    // Chunk ids start at 0 and child names at 1, so chunk 0 of "models\\box.ogf" becomes
    // "models\\box:1". Everything from the last '.' on is cut, even when that dot sits in a
    // directory name, which is why "\\part" disappears as well.
    const Case cases[] = {
        {"models\\box.ogf", {"models\\box:1", "models\\box:2", "models\\box:3"}},
        {"models\\box", {"models\\box:1", "models\\box:2", "models\\box:3"}},
        {"models\\a.b\\box.ogf", {"models\\a.b\\box:1", "models\\a.b\\box:2", "models\\a.b\\box:3"}},
        {"levels\\l1.geom\\part", {"levels\\l1:1", "levels\\l1:2", "levels\\l1:3"}}, // the last '.' wins
        {"", {":1", ":2", ":3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The renderer's record grows with each load, so it is emptied to let the indices below
        // start at this case's first child.
        render.m_madeFromData.clear();
        FHierrarhyVisual* h = Loaded(c.model, std::string(kHeader) + Nested({0, 1, 2}));
        ASSERT_EQ(h->m_children.size(), 3u);
        ASSERT_EQ(render.m_madeFromData.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(render.m_madeFromData[i].name, c.children[i]);
            EXPECT_TRUE(render.m_madeFromData[i].withData);
            EXPECT_EQ(NameOf(h->m_children[i]), c.children[i]);
        }
        EXPECT_FALSE(h->m_sharedChildren);
        Delete(h);
    }
}

TEST_F(HierarchyTest, ChildNamesOfALongModelNameKeepTheirNumber)
{
    const std::string longName = std::string(600, 'm') + ".ogf";
    FHierrarhyVisual* h = Loaded(longName.c_str(), std::string(kHeader) + Nested({0, 1}));
    ASSERT_EQ(render.m_madeFromData.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& name = render.m_madeFromData[i].name;
        // The stem is shortened, not the suffix: 517 letters 'm' plus ":1" make 519. Cutting the
        // finished name instead would drop the numbers and give both children the same name.
        EXPECT_EQ(name.size(), 519u);
        EXPECT_EQ(name.substr(name.size() - 2), ":" + std::to_string(i + 1));
        EXPECT_EQ(name.find_first_not_of('m'), name.size() - 2);
    }
    Delete(h);
}

TEST_F(HierarchyTest, NestedChildrenStopAtTheFirstMissingNumber)
{
    struct Case
    {
        std::initializer_list<int> ids;
        size_t children;
    };
    // Children are looked up by number from 0 until one is missing. {0, 2, 3} stops at 1 and gives
    // one child, {1, 2} gives none, and {1, 0} gives both because file order does not matter. An
    // empty chunk 9 is a valid model without children.
    const Case cases[] = {{{}, 0}, {{1, 2}, 0}, {{0, 2, 3}, 1}, {{1, 0}, 2}, {{0, 1, 2, 3, 4}, 5}};
    for (const Case& c : cases) {
        render.m_madeFromData.clear();
        FHierrarhyVisual* h = Loaded("models\\n.ogf", std::string(kHeader) + Nested(c.ids));
        EXPECT_EQ(h->m_children.size(), c.children);
        EXPECT_EQ(render.m_madeFromData.size(), c.children);
        EXPECT_FALSE(h->m_sharedChildren);
        Delete(h);
    }
}

TEST_F(HierarchyTest, LevelIndicesWinOverNestedChildren)
{
    for (const bool withNested : {false, true}) {
        SCOPED_TRACE(withNested);
        render.m_madeFromData.clear();
        render.m_levelVisualsAsked.clear();
        const std::string nested = withNested ? Nested({0, 1}) : std::string();
        FHierrarhyVisual* h = Loaded("models\\l.ogf", kHeader + nested + LevelIndices({2, 0, 3}));
        EXPECT_TRUE(render.m_madeFromData.empty());
        // The level is asked in the order of the list, and the children keep that order.
        EXPECT_EQ(render.m_levelVisualsAsked, (std::vector<u32>{2, 0, 3}));
        ASSERT_EQ(h->m_children.size(), 3u);
        EXPECT_EQ(h->m_children[0], &m_level[2]);
        EXPECT_EQ(h->m_children[1], &m_level[0]);
        EXPECT_EQ(h->m_children[2], &m_level[3]);
        EXPECT_TRUE(h->m_sharedChildren);
        // Deletions add up over both rounds of the loop, so the check compares with the count just
        // before this one.
        const size_t deletedBefore = render.m_deleted.size();
        Delete(h);
        EXPECT_EQ(render.m_deleted.size(), deletedBefore + 1) << "the level's visuals are only borrowed";
    }
}

TEST_F(HierarchyTest, ChildListsAreCheckedAgainstTheirChunk)
{
    struct Case
    {
        const char* chunk10;
        bool refused;
        size_t children;
    };
    // The count must fit the bytes that follow it: three indices need 12 bytes where only 8 are
    // present. 0x40000000 indices of 4 bytes make 2^32, which wraps to 0 in 32 bits, so a size
    // check done by 32-bit multiplication would let that count through. A chunk too short to hold
    // the count itself is refused too.
    const Case cases[] = {
        {"chunk 10 {\nu32 0\n}", false, 0},
        {"chunk 10 {\nu32 2 1 3\n}", false, 2},
        {"chunk 10 {\nu32 2 1 3 0\n}", false, 2}, // bytes after the indices are not read
        {"chunk 10 {\nu32 3 1 3\n}", true, 0},
        {"chunk 10 {\nu32 1\n}", true, 0},
        {"chunk 10 {\nu32 0x40000000 1 2\n}", true, 0},
        {"chunk 10 {\nu32 0xFFFFFFFF\n}", true, 0},
        {"chunk 10 {\nu16 1\n}", true, 0},
        {"chunk 10 {\n}", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk10);
        render.m_levelVisualsAsked.clear();
        ModelFile file(std::string(kHeader) + c.chunk10 + "\n");
        FHierrarhyVisual* h = render.Adopt(NewObject<FHierrarhyVisual>());
        if (c.refused) {
            const std::string text =
                FailureOf([&] { h->Load("models\\bad.ogf", file.reader(), 0); }, zkDebugFailure::fail_fatal);
            EXPECT_NE(text.find("Invalid visual"), std::string::npos) << text;
            EXPECT_NE(text.find("models\\bad.ogf"), std::string::npos) << text;
            // The refusal has to come before the first lookup, so no index from a bad list reaches
            // the level.
            EXPECT_TRUE(render.m_levelVisualsAsked.empty());
        } else {
            h->Load("models\\good.ogf", file.reader(), 0);
            EXPECT_EQ(h->m_children.size(), c.children);
        }
        // Both outcomes end here: a visual whose load was refused must still be deletable.
        Delete(h);
    }
}

TEST_F(HierarchyTest, NeitherChildChunkIsInvalidVisual)
{
    ModelFile file(kHeader);
    FHierrarhyVisual* h = render.Adopt(NewObject<FHierrarhyVisual>());
    const std::string text =
        FailureOf([&] { h->Load("models\\lonely.ogf", file.reader(), 0); }, zkDebugFailure::fail_fatal);
    EXPECT_NE(text.find("Invalid visual"), std::string::npos) << text;
    EXPECT_NE(text.find("models\\lonely.ogf"), std::string::npos) << text;
    EXPECT_NE(text.find("FHierrarhyVisual::Load"), std::string::npos) << text;
    Delete(h);

    // The opposite case, children without a header. No child may be made before the header has
    // been accepted.
    ModelFile headless(Nested({0}));
    FHierrarhyVisual* g = render.Adopt(NewObject<FHierrarhyVisual>());
    FailureOf([&] { g->Load("models\\headless.ogf", headless.reader(), 0); }, zkDebugFailure::fail_fatal);
    EXPECT_TRUE(render.m_madeFromData.empty());
    Delete(g);
}

TEST_F(HierarchyTest, AFailedChildLoadGivesBackTheChildrenMadeSoFar)
{
    int made = 0;
    // Stands in for the renderer's factory: the first two calls return a visual and the third
    // fails, so the fourth nested chunk is never reached.
    render.m_make = [&](LPCSTR name, IReader*) -> IRender_Visual* {
        if (++made == 3) Debug.fatal("test", 1, "make", "child %s refused", name);
        RecordedVisual* v = NewObject<RecordedVisual>();
        v->m_name = name;
        return v;
    };
    ModelFile file(std::string(kHeader) + Nested({0, 1, 2, 3}));
    FHierrarhyVisual* h = render.Adopt(NewObject<FHierrarhyVisual>());
    FailureOf([&] { h->Load("models\\half.ogf", file.reader(), 0); }, zkDebugFailure::fail_fatal);
    EXPECT_EQ(render.m_live.size(), 3u) << "the hierarchy and its first two children";
    // This works only if each child was put in the list as soon as it was made; children held
    // elsewhere until the end of the load would still be live afterwards.
    Delete(h);
    EXPECT_TRUE(render.m_live.empty()) << "deleting the half-loaded hierarchy deletes its children";
    EXPECT_EQ(render.m_deleted.size(), 3u);
}

TEST_F(HierarchyTest, OwnedChildrenAreDeletedOnceAndReleasedWithTheModel)
{
    FHierrarhyVisual* h = Loaded("models\\own.ogf", std::string(kHeader) + Nested({0, 1, 2}));
    // The addresses are copied out because the hierarchy's own list is gone once it is deleted.
    const std::vector<IRender_Visual*> children(h->m_children.begin(), h->m_children.end());
    h->Release();
    // Release passes on to owned children once each but deletes nothing, so they can still be read
    // here.
    for (IRender_Visual* c : children)
        EXPECT_EQ(dynamic_cast<RecordedVisual*>(c)->m_releases, 1);
    Delete(h);
    for (IRender_Visual* c : children)
        EXPECT_EQ(render.DeleteCount(c), 1u);
    EXPECT_TRUE(render.m_live.empty());

    FHierrarhyVisual* shared = Loaded("models\\shared.ogf", std::string(kHeader) + LevelIndices({1, 2}));
    shared->Release();
    EXPECT_EQ(m_level[1].m_releases, 0) << "the level's visuals are never released by a borrower";
    EXPECT_EQ(m_level[2].m_releases, 0);
    Delete(shared);
}

TEST_F(HierarchyTest, CopyOfASharedHierarchyOwnsNewInstances)
{
    FHierrarhyVisual* source = Loaded("models\\s.ogf", std::string(kHeader) + LevelIndices({0, 1}));
    FHierrarhyVisual* copy = render.Adopt(NewObject<FHierrarhyVisual>());
    // Copy asks the renderer for a new instance of each child, so the copy owns its children even
    // when the source only borrowed them.
    copy->Copy(source);
    EXPECT_FALSE(copy->m_sharedChildren);
    EXPECT_EQ(render.m_instanced, (std::vector<IRender_Visual*>{&m_level[0], &m_level[1]}));
    ASSERT_EQ(copy->m_children.size(), 2u);
    const std::vector<IRender_Visual*> instances(copy->m_children.begin(), copy->m_children.end());
    for (IRender_Visual* c : instances) {
        EXPECT_TRUE(render.IsLive(c));
        EXPECT_NE(c, &m_level[0]);
        EXPECT_NE(c, &m_level[1]);
    }
    EXPECT_EQ(NameOf(instances[1]), "level1");

    Delete(source);
    EXPECT_EQ(render.m_deleted.size(), 1u) << "destroying the source deletes nothing but itself";
    Delete(copy);
    for (IRender_Visual* c : instances)
        EXPECT_EQ(render.DeleteCount(c), 1u);
    EXPECT_TRUE(render.m_live.empty());
}

TEST_F(HierarchyTest, CopyOfAnOwningHierarchyLeavesOneOwnerPerChild)
{
    FHierrarhyVisual* source = Loaded("models\\o.ogf", std::string(kHeader) + Nested({0, 1}));
    FHierrarhyVisual* copy = render.Adopt(NewObject<FHierrarhyVisual>());
    copy->Copy(source);
    // Copying again replaces the instances: the first ones go back.
    const std::vector<IRender_Visual*> first(copy->m_children.begin(), copy->m_children.end());
    // The second Copy must give back the first instances before taking new ones; otherwise they
    // would have no owner left and stay live.
    copy->Copy(source);
    for (IRender_Visual* c : first)
        EXPECT_EQ(render.DeleteCount(c), 1u);
    Delete(copy);
    Delete(source);
    EXPECT_TRUE(render.m_live.empty()) << "every child deleted, none twice (no foreign deletion)";
}

TEST_F(HierarchyTest, MemberWiseCopiesBorrowTheChildren)
{
    FHierrarhyVisual* source = Loaded("models\\m.ogf", std::string(kHeader) + Nested({0, 1, 2}));
    const std::vector<IRender_Visual*> children(source->m_children.begin(), source->m_children.end());
    {
        // Unlike Copy, the copy constructor takes the same child pointers and marks them shared.
        // This object is on the stack and is destroyed at the end of the block, before the
        // deletion counts below are checked.
        FHierrarhyVisual copied(*source);
        EXPECT_TRUE(std::equal(copied.m_children.begin(), copied.m_children.end(), children.begin(), children.end()));
        EXPECT_TRUE(copied.m_sharedChildren);
        EXPECT_FALSE(source->m_sharedChildren);
        copied.Release();
        for (IRender_Visual* c : children)
            EXPECT_EQ(dynamic_cast<RecordedVisual*>(c)->m_releases, 0);

        // Assigning over a hierarchy that owned children gives those back first.
        FHierrarhyVisual* other = Loaded("models\\other.ogf", std::string(kHeader) + Nested({0}));
        // Fetched before the assignment, which replaces the list that holds it.
        IRender_Visual* otherChild = other->m_children[0];
        *other = *source;
        EXPECT_EQ(render.DeleteCount(otherChild), 1u);
        EXPECT_TRUE(other->m_sharedChildren);
        EXPECT_TRUE(std::equal(other->m_children.begin(), other->m_children.end(), children.begin(), children.end()));
        Delete(other);
        *source = *source; // assigning to itself changes nothing
        // Treated like an ordinary assignment, this would give back the source's own children and
        // leave it borrowing them.
        EXPECT_FALSE(source->m_sharedChildren);
    }
    for (IRender_Visual* c : children)
        EXPECT_EQ(render.DeleteCount(c), 0u) << "the copies deleted none of the source's children";
    // The source is still the one owner, so only now is each child deleted, and just once.
    Delete(source);
    for (IRender_Visual* c : children)
        EXPECT_EQ(render.DeleteCount(c), 1u);
    EXPECT_TRUE(render.m_live.empty());
}
