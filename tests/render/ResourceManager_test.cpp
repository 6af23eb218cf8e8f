// The resource manager: shaders made once per content, the comma lists and
// texture names, matrices and colour constants, texture bookkeeping, the
// dump, and names that would not fit refused with a "! " line.
#include "ResourceManager_fixture.h"

#include "platform/core/zkDebug.h"

namespace {

using rm_test::FakeBlender;
using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// Each test starts with one FakeBlender registered as "fake", so RM().Create("fake", ...) runs its
// Compile. Tests change the blender's public fields before calling Create to choose which elements
// get a pass and which lists it reads.
class ManagerTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it creates Device.m_resources, which RM()
        // dereferences below.
        ResourceManagerTest::SetUp();
        m_blender = NewObject<FakeBlender>();
        RM().ED_UpdateBlender("fake", m_blender);
    }
    // A null string is written as "<null>", since a std::string can't be built from a null pointer
    // and an empty item must stay distinguishable from it.
    std::vector<std::string> Names(const zk_vector<shared_str>& l)
    {
        std::vector<std::string> out;
        for (const shared_str& s : l)
            out.push_back(s.c_str() ? s.c_str() : "<null>");
        return out;
    }
    // Not deleted here: the manager destroys it when another blender is registered as "fake", so a
    // test that replaces it must repoint this field.
    FakeBlender* m_blender = nullptr;
};

TEST_F(ManagerTest, ParseListTable)
{
    // One character more than the longest accepted item, which has 127.
    const std::string long_item(128, 'x');
    const struct
    {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {nullptr, {"$null"}},
        {"", {}},
        {"a", {"a"}},
        {"Textures\\Wall.DDS,ui\\font.tga", {"textures\\wall", "ui\\font"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",", {""}},
        {"a.b.c.ogm,x.bmp,y.png,z.tga.dds", {"a.b.c", "x", "y.png", "z.tga"}},
        {"name.tgax", {"name.tgax"}},
    };
    // Items come out in lower case and lose one known extension at most, so "z.tga.dds" becomes
    // "z.tga" while ".png" and ".tgax" stay. An empty item between commas keeps its place, but
    // nothing is added after a trailing comma: "a,b," gives two items and "," gives one empty one.
    // A null text reads as "$null", unlike "", which gives no items.
    for (const auto& c : cases) {
        zk_vector<shared_str> l;
        // The leftover entry shows that the list is emptied first; otherwise the "" case would end
        // with "stale" instead of nothing.
        l.push_back(shared_str("stale"));
        RM()._ParseList(l, c.text);
        EXPECT_EQ(Names(l), c.items) << (c.text ? c.text : "<null>");
    }

    // One past the item length is refused, and the later items keep their slots.
    LogCapture log;
    zk_vector<shared_str> l;
    RM()._ParseList(l, (std::string(127, 'k') + "," + long_item + ",last").c_str());
    EXPECT_EQ(Names(l), (std::vector<std::string>{std::string(127, 'k'), "", "last"}));
    EXPECT_TRUE(log.Has("! List item too long"));
}

TEST_F(ManagerTest, TextureNamesAreCleanedBeforeTheSearch)
{
    // Unlike list items, these names keep their case: "Wall.tga" becomes "Wall". The extension is
    // matched in either case, but only lower-case "null" means no texture.
    const struct
    {
        const char* name;
        const char* key; // null: no texture
    } cases[] = {
        {"null", nullptr},    {"NULL", "NULL"},         {"wall.dds", "wall"}, {"wall.DDS", "wall"},
        {"Wall.tga", "Wall"}, {"movie.ogm", "movie"},   {"pic.bmp", "pic"},   {"pic.png", "pic.png"},
        {"a.b.tga", "a.b"},   {"$user$rt", "$user$rt"},
    };
    for (const auto& c : cases) {
        ref_texture t(RM()._CreateTexture(c.name));
        if (!c.key) {
            EXPECT_FALSE(t) << c.name;
            continue;
        }
        ASSERT_TRUE(t) << c.name;
        EXPECT_STREQ(*t->cName, c.key) << c.name;
        // Asking by the cleaned key must find the object that t still holds, which shows that the
        // cleaned name is the one used for the search.
        ref_texture again(RM()._CreateTexture(c.key));
        EXPECT_EQ(again, t) << c.name;
    }
    EXPECT_THROW(RM()._CreateTexture(""), zkDebugFailure);

    LogCapture log;
    // 519 characters is the longest name accepted; at 520 the call returns no texture and logs a
    // line instead of throwing.
    const std::string fits(519, 't'), too_long(520, 't');
    EXPECT_TRUE(ref_texture(RM()._CreateTexture(fits.c_str())));
    EXPECT_FALSE(ref_texture(RM()._CreateTexture(too_long.c_str())));
    EXPECT_TRUE(log.Has("! Texture name too long"));
}

TEST_F(ManagerTest, TexturesStayUnloadedWhileLoadingIsDeferred)
{
    // A new manager starts with loading deferred, so "a" waits for DeferredUpload, while "b", made
    // after the switch, loads at once.
    ref_texture a(RM()._CreateTexture("a"));
    EXPECT_FALSE(a->flags.bLoaded);
    RM().DeferredLoad(FALSE);
    ref_texture b(RM()._CreateTexture("b"));
    EXPECT_TRUE(b->flags.bLoaded);
    RM().DeferredUpload();
    EXPECT_TRUE(a->flags.bLoaded);
}

TEST_F(ManagerTest, MatricesAndConstantsCarryTheManagersReference)
{
    EXPECT_EQ(RM()._CreateMatrix("$NULL"), nullptr);
    EXPECT_EQ(RM()._CreateConstant("$Null"), nullptr);
    CMatrix* m = RM()._CreateMatrix("spin");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->dwReference, 1u);
    // Finding an existing matrix adds no reference: the count is still 1 at the end of the test,
    // after this second call.
    EXPECT_EQ(RM()._CreateMatrix("spin"), m);
    CConstant* c = RM()._CreateConstant("glow");
    EXPECT_EQ(c->dwReference, 1u);
    EXPECT_THROW(RM()._CreateMatrix(""), zkDebugFailure);

    CConstant src;
    src.set_float(1, 0, 0, 1);
    src.dwMode = 1;
    // The update writes into the object already handed out, so c stays usable and keeps its own
    // name and count rather than taking those of src. Opaque red packs as alpha FF, red FF, green
    // 00, blue 00.
    RM().ED_UpdateConstant("glow", &src);
    EXPECT_EQ(c->const_dword, 0xFFFF0000u);
    EXPECT_EQ(c->dwReference, 1u);
    EXPECT_STREQ(*c->cName, "glow");
    CMatrix msrc;
    msrc.dwMode = 3;
    RM().ED_UpdateMatrix("spin", &msrc);
    EXPECT_EQ(m->dwMode, 3u);
    EXPECT_EQ(m->dwReference, 1u);
}

TEST_F(ManagerTest, SameShaderTwiceIsOneObjectAndOtherTexturesAnother)
{
    Shader* a = RM().Create("fake", "t0");
    Shader* b = RM().Create("fake", "t0");
    Shader* c = RM().Create("fake", "t1");
    ref_shader ha(a), hc(c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(a->E[i]) << i;
    EXPECT_EQ(a->E[0]->passes[0]->T->at(0).second->cName, shared_str("t0"));
    // Element 5 differs alone: still the same shader.
    m_blender->onlyElement = 5;
    Shader* only5a = RM().Create("fake", "t2");
    Shader* only5b = RM().Create("fake", "t3");
    ref_shader h5(only5a);
    // E[0] to E[4] are null in both, and E[5] differs only by texture, t2 against t3. The
    // comparison leaves E[5] out, so the second call returns the shader made for t2.
    EXPECT_EQ(only5a, only5b);
    EXPECT_FALSE(only5a->E[0]);
    EXPECT_TRUE(only5a->E[5]);
}

TEST_F(ManagerTest, BlenderWithoutPassesLeavesNullElements)
{
    // Compile now returns before PassBegin. Create still gives a shader, so code that uses one
    // must check each E[i] for null.
    m_blender->passes = false;
    ref_shader s(RM().Create("fake", "t0"));
    ASSERT_TRUE(s);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(s->E[i]) << i;
}

TEST_F(ManagerTest, MatrixAndConstantSlotsResolveFromTheirLists)
{
    m_blender->matrices = true;
    CMatrix* m = RM()._CreateMatrix("spin");
    // The arguments after the name are textures, constants, then matrices. "$base0" picks the
    // first item of whichever list the slot belongs to.
    ref_shader s(RM().Create("fake", "t0", "glow", "spin"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->E[0]->passes[0]->C);
    EXPECT_STREQ(*(*s->E[0]->passes[0]->C)[0]->cName, "glow");
    EXPECT_EQ(m->dwReference, 1u) << "a pass keeps no matrix list";
    // A null list reads as "$null", so the slot gives no matrix.
    EXPECT_TRUE(ref_shader(RM().Create("fake", "t0", "glow", nullptr)));
    // A slot past the matrix or constant list is refused like a texture slot.
    EXPECT_THROW(RM().Create("fake", "t0", "glow", ""), zkDebugFailure);
    // An empty list has no items, so even slot 0 lies past its end; a null list holds the single
    // item "$null" and passes.
    EXPECT_THROW(RM().Create("fake", "t0", "", "spin"), zkDebugFailure);
}

TEST_F(ManagerTest, UnknownBlenderIsFatal)
{
    try {
        RM().Create("nothing\\here");
        FAIL();
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("Shader 'nothing\\here' not found in library."), std::string::npos);
    }
    // The plain lookup answers null for unknown, empty and null names, where Create with an
    // unknown name throws.
    EXPECT_EQ(RM()._FindBlender("nothing"), nullptr);
    EXPECT_EQ(RM()._FindBlender(""), nullptr);
    EXPECT_EQ(RM()._FindBlender(nullptr), nullptr);
    EXPECT_EQ(RM()._FindBlender("fake"), m_blender);
}

TEST_F(ManagerTest, NullBlenderIsRefusedWithALine)
{
    LogCapture log;
    // The cast selects the overload that takes a blender rather than a shader name.
    EXPECT_EQ(RM().Create(static_cast<IBlender*>(nullptr), "lost"), nullptr);
    EXPECT_TRUE(log.Has("! Shader 'lost' has no blender"));
}

TEST_F(ManagerTest, UpdateBlenderReplacesOneOfTheSameClass)
{
    // The counter is static and keeps its value between tests, so only the difference counts.
    const int before = FakeBlender::destroyed;
    FakeBlender* second = NewObject<FakeBlender>();
    RM().ED_UpdateBlender("fake", second);
    EXPECT_EQ(FakeBlender::destroyed, before + 1);
    EXPECT_EQ(RM()._GetBlender("fake"), second);
    EXPECT_EQ(RM()._GetBlenders().size(), 1u);
    m_blender = second;
}

TEST_F(ManagerTest, MemoryUsageAndNecessaryTextures)
{
    ref_texture a(RM()._CreateTexture("ui\\cursor")), b(RM()._CreateTexture("levels\\x\\lmap#1")),
        c(RM()._CreateTexture("plain"));
    a->flags.MemoryUsage = 4096;
    b->flags.MemoryUsage = 1024;
    c->flags.MemoryUsage = 2048;
    u32 mb, cb, ml, cl;
    // Lightmap textures are totalled apart from the others: 4096 + 2048 = 6144 bytes in two
    // textures, and 1024 bytes in one.
    RM()._GetMemoryUsage(mb, cb, ml, cl);
    EXPECT_EQ(mb, 6144u);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(ml, 1024u);
    EXPECT_EQ(cl, 1u);

    LogCapture log;
    RM()._DumpMemoryUsage();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // Lines are sorted by size, smallest first, and sizes are in units of 1024 bytes, so 1024
    // prints as 1.0 and 4096 as 4.0.
    EXPECT_EQ(lines[0], "*  1.0 : [   1] levels\\x\\lmap#1");
    EXPECT_EQ(lines[2], "*  4.0 : [   1] ui\\cursor");

    // Storing adds one reference to each texture whose name has a backslash, taking a and b from 1
    // to 2. Destroying gives it back, which balances only because a repeated store adds nothing.
    RM().StoreNecessaryTextures();
    EXPECT_EQ(a->dwReference, 2u);
    EXPECT_EQ(b->dwReference, 2u) << "not below \\levels\\ itself";
    EXPECT_EQ(c->dwReference, 1u) << "no backslash";
    RM().StoreNecessaryTextures();
    EXPECT_EQ(a->dwReference, 2u) << "a second store does nothing";
    RM().DestroyNecessaryTextures();
    EXPECT_EQ(a->dwReference, 1u);
}

TEST_F(ManagerTest, DumpListsTheMapsWithNamesUnlessBrief)
{
    ref_texture t(RM()._CreateTexture("tex"));
    ref_vs v(RM()._CreateVS("null"));
    LogCapture log;
    RM().Dump(false);
    const std::vector<std::string> expected = {
        "* RM_Dump: textures  : 1", "*        :   1: tex",      "* RM_Dump: rtargets  : 0",
        "* RM_Dump: rtargetsc : 0", "* RM_Dump: vs        : 1", "*        :   1: null",
        "* RM_Dump: ps        : 0", "* RM_Dump: dcl       : 0", "* RM_Dump: states    : 0",
        "* RM_Dump: tex_list  : 0", "* RM_Dump: matrices  : 0", "* RM_Dump: lst_constants: 0",
        "* RM_Dump: v_passes  : 0", "* RM_Dump: v_elements: 0", "* RM_Dump: v_shaders : 0"};
    EXPECT_EQ(log.Lines(), expected);
    log.Clear();
    RM().Dump(true);
    // The 15 lines above less the two names, "tex" and "null", leave the 13 headings.
    EXPECT_EQ(log.Lines().size(), 13u);
}

TEST_F(ManagerTest, RenderTargetsAreFoundByNameWhateverTheSize)
{
    ref_rt a, b;
    a.create("$user$target", 256, 256, D3DFMT_A8R8G8B8);
    // The name alone is the key, so this request's size and format are ignored and b shares the
    // 256x256 target.
    b.create("$user$target", 512, 128, D3DFMT_R5G6B5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->dwWidth, 256u);
    EXPECT_THROW(RM()._CreateRT("x", 0, 4, D3DFMT_A8R8G8B8), zkDebugFailure);
    EXPECT_THROW(RM()._CreateRTC("", 4, D3DFMT_A8R8G8B8), zkDebugFailure);
}

class AltManagerTest : public ManagerTest
{
protected:
    // The base SetUp hands this to Core.SetParams before it constructs the manager.
    const char* Params() const override { return "-r1alt"; }
};

TEST_F(AltManagerTest, AlternatePathLogsAMissingBlenderAndSetsTheFlag)
{
    LogCapture log;
    // On this path an unknown name gives null and a log line, where the default path throws.
    EXPECT_EQ(RM().Create("missing"), nullptr);
    EXPECT_TRUE(log.Has("R1ALT: Can't find shader 'missing'"));
    EXPECT_EQ(RM()._GetBlender("missing"), nullptr);
    EXPECT_TRUE(ref_shader(RM().Create("fake", "t")));
}

} // namespace
