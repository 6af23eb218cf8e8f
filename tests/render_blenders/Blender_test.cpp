// The blender base: header set-up, the base property stream as exact bytes,
// loading it back (class version kept, texts ended within their fields, id
// checks), the element flags Compile sets, and the palette.
#include "render/blenders/Blender.h"

#include <cstring>
#include <ctime>
#include <string>

#include "modules/render_common/RenderModule.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkSystemInfo.h"
#include "render/blenders/Blender_Palette.h"
#include "render/blenders/Blender_Recorder.h"
#include "tests/render_blenders/Blender_fixture.h"
#include "tools/lib/ShaderLibWriter.h"

using blender_test::FailureOf;

namespace {

// A concrete blender with a class version of its own and its remark given.
class CTestBlender : public IBlender
{
public:
    // The remark is kept as a bare pointer, so callers must pass text that outlives the blender,
    // such as a literal. The class version is a parameter so that a test can make saver and loader
    // differ.
    explicit CTestBlender(LPCSTR remark = "test", u16 classVersion = 2) : m_remark(remark)
    {
        description.version = classVersion;
    }
    LPCSTR getRemark() override { return m_remark; }
    BOOL reserved_6() override { return 0; }

    // These accessors open the inherited property fields to the tests, which set values before
    // Save or Compile and read them after Load.
    zkP_Integer& priority() { return oPriority; }
    zkP_BOOL& strict() { return oStrictSorting; }
    char* xform() { return oT_Xform; }
    char* texture() { return oT_Name; }
    static u32 bc(BOOL v) { return BC(v); }

private:
    LPCSTR m_remark;
};

// This class and CTestBlenderC add nothing but a type of their own. The palette keeps one blender
// per type, so the factory needs several types to show which blenders are dropped.
class CTestBlenderB : public CTestBlender
{
public:
    using CTestBlender::CTestBlender;
};
class CTestBlenderC : public CTestBlender
{
public:
    using CTestBlender::CTestBlender;
};

std::string Bytes(const CMemoryWriter& w)
{
    // The size is given explicitly because the stream contains zero bytes, and a string built from
    // the pointer alone would stop at the first one.
    return std::string(reinterpret_cast<const char*>(w.pointer()), w.size());
}

class DebugTest : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }
    void TearDown() override { Debug.set_test_mode(false); }
};

} // namespace

TEST(CBlender_DESC, NewHeaderIsZeroAndSetupFillsIt)
{
    CBlender_DESC d;
    EXPECT_EQ(d.CLS, 0u);
    EXPECT_STREQ(d.cName, "");
    EXPECT_STREQ(d.cComputer, "");
    EXPECT_EQ(d.cTime, 0u);
    EXPECT_EQ(d.version, 0);
    // The offsets are part of the file format, as the header is saved with this layout: 8 bytes of
    // class code, 128 of name (8 + 128 = 136), 32 of computer name (168), 4 of time (172), then
    // the version.
    EXPECT_EQ(offsetof(CBlender_DESC, cName), 8u);
    EXPECT_EQ(offsetof(CBlender_DESC, cComputer), 136u);
    EXPECT_EQ(offsetof(CBlender_DESC, cTime), 168u);
    EXPECT_EQ(offsetof(CBlender_DESC, version), 172u);

    // The clock is read before and after Setup, so the stored time is checked against a range and
    // a second that ticks over in between does no harm.
    const u32 before = u32(std::time(nullptr));
    d.Setup("Editor\\WIRE");
    EXPECT_STREQ(d.cName, "editor\\wire");
    // The buffer has the size of the header field, so a long host name is cut at the same place in
    // both.
    char host[32];
    zkCopyComputerName(host, sizeof(host));
    EXPECT_STREQ(d.cComputer, host);
    EXPECT_GE(d.cTime, before);
    EXPECT_LE(d.cTime, u32(std::time(nullptr)));
}

TEST(CBlender_DESC, SetupKeepsTheFieldsLimits)
{
    const struct
    {
        size_t length;
        // The name field has 128 bytes and one is needed for the end, so 127 characters fit, and
        // both 128 and 400 are cut to 127.
        size_t kept;
    } cases[] = {{0, 0}, {1, 1}, {127, 127}, {128, 127}, {400, 127}};
    for (const auto& c : cases) {
        CBlender_DESC d;
        std::memset(d.cComputer, 'x', sizeof(d.cComputer)); // Setup must end what it copies
        const std::string name(c.length, 'N');
        d.Setup(name.c_str());
        EXPECT_EQ(std::strlen(d.cName), c.kept) << c.length;
        EXPECT_EQ(std::string(d.cName), std::string(c.kept, 'n'));
        EXPECT_LT(std::strlen(d.cComputer), sizeof(d.cComputer));
    }
}

TEST(IBlender, NewBlenderSavesTheseExactBytes)
{
    CTestBlender B;
    B.getDescription().CLS = ClassCodeOf("E_WIRE");
    // The header is filled by hand because Setup would write this machine's name and the current
    // time, and the bytes could not be known in advance.
    std::strcpy(B.getDescription().cName, "editor\\wire");
    std::strcpy(B.getDescription().cComputer, "box");
    B.getDescription().cTime = 0x01020304;
    CMemoryWriter w;
    B.Save(w);

    CMemoryWriter expect;
    expect.w_u64(ClassCodeOf("E_WIRE"));
    // The array is as large as the field and the language fills the rest with zeros, so the
    // comparison also covers the bytes after the text.
    char name[128] = "editor\\wire";
    expect.w(name, 128);
    char computer[32] = "box";
    expect.w(computer, 32);
    expect.w_u32(0x01020304);
    expect.w_u16(2);
    // These two bytes follow the version and bring the header to 176 bytes, the offset at which
    // the properties start.
    expect.w_u16(0);
    // Each property is a u32 id, a name ended by zero, and then its value. A marker has no value,
    // the integer has its value, minimum and maximum, the switch has one u32, and the two names
    // take 64 bytes each.
    expect.w_u32(0), expect.w_stringZ("General");
    expect.w_u32(4), expect.w_stringZ("Priority"), expect.w_u32(1), expect.w_u32(0), expect.w_u32(3);
    expect.w_u32(6), expect.w_stringZ("Strict sorting"), expect.w_u32(0);
    expect.w_u32(0), expect.w_stringZ("Base Texture");
    char texture[64] = "$base0";
    expect.w_u32(3), expect.w_stringZ("Name"), expect.w(texture, 64);
    char xform[64] = "$null";
    expect.w_u32(1), expect.w_stringZ("Transform"), expect.w(xform, 64);
    EXPECT_EQ(Bytes(w), Bytes(expect));

    // The library writer writes the same bytes for the same header.
    SBlenderDesc d;
    // The writer has its own route to the class code and the layout, so equal bytes show that
    // libraries made by the tool match what Save produces.
    d.classCode = ShaderLibClassCode("E_WIRE");
    d.name = "editor\\wire";
    d.computer = "box";
    d.time = 0x01020304;
    d.version = 2;
    CMemoryWriter tool;
    WriteBlender(tool, d);
    EXPECT_EQ(Bytes(tool), Bytes(w));
}

TEST(IBlender, SavedAndLoadedKeepsHeaderAndPropertiesButNotTheFilesVersion)
{
    // The saving blender has class version 7 and the loading one 2. Every property is also moved
    // off its default, so a value that Load skipped would show.
    CTestBlender A("a", 7);
    A.getDescription().CLS = ClassCodeOf("LM_AREF");
    A.getDescription().Setup("models\\Tree");
    A.priority() = {3, 0, 3};
    A.strict().value = 1;
    std::strcpy(A.texture(), "$base2");
    std::strcpy(A.xform(), "scroll");
    CMemoryWriter w;
    A.Save(w);

    CTestBlender B("b", 2);
    IReader r(w.pointer(), w.size());
    B.Load(r, 7);
    // Reaching the end shows that Load consumed exactly what Save wrote, which matters when
    // several blenders follow each other in a stream.
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(B.getDescription().CLS, A.getDescription().CLS);
    EXPECT_STREQ(B.getName(), "models\\tree");
    EXPECT_STREQ(B.getDescription().cComputer, A.getDescription().cComputer);
    EXPECT_EQ(B.getDescription().cTime, A.getDescription().cTime);
    EXPECT_EQ(B.getDescription().version, 2); // its class's, not the file's 7
    EXPECT_EQ(B.priority().value, 3u);
    EXPECT_EQ(B.strict().value, 1u);
    EXPECT_STREQ(B.getTextureName(), "$base2");
    EXPECT_STREQ(B.xform(), "scroll");

    // A copy carries the header and every property.
    CTestBlender C(B);
    EXPECT_STREQ(C.getName(), "models\\tree");
    EXPECT_STREQ(C.xform(), "scroll");
    EXPECT_EQ(C.priority().value, 3u);
}

TEST(IBlender, TextsFromALibraryEndWithinTheirFields)
{
    // Every byte of the header's texts and of both names set: nothing ends them in the file.
    CMemoryWriter w;
    // The stream is built by hand because Save starts from fields that already end properly.
    w.w_u64(ClassCodeOf("S_SET"));
    const std::string name(128, 'n'), computer(32, 'c'), field(64, 't');
    w.w(name.data(), 128);
    w.w(computer.data(), 32);
    w.w_u32(0), w.w_u16(0), w.w_u16(0);
    w.w_u32(0), w.w_stringZ("General");
    w.w_u32(4), w.w_stringZ("Priority"), w.w_u32(1), w.w_u32(0), w.w_u32(3);
    w.w_u32(6), w.w_stringZ("Strict sorting"), w.w_u32(0);
    w.w_u32(0), w.w_stringZ("Base Texture");
    w.w_u32(3), w.w_stringZ("Name"), w.w(field.data(), 64);
    w.w_u32(1), w.w_stringZ("Transform"), w.w(field.data(), 64);
    CTestBlender B;
    IReader r(w.pointer(), w.size());
    B.Load(r, 0);
    // Each length is one less than its field: 128 gives 127, 32 gives 31 and 64 gives 63. The last
    // byte is given up for the end of the text, so reading a name cannot run on into the next
    // field.
    EXPECT_EQ(std::strlen(B.getName()), 127u);
    EXPECT_EQ(std::strlen(B.getDescription().cComputer), 31u);
    EXPECT_EQ(std::strlen(B.getTextureName()), 63u);
    EXPECT_EQ(std::strlen(B.xform()), 63u);
}

TEST_F(DebugTest, EachPropertyIdIsCheckedWithItsOwnText)
{
    CTestBlender A;
    CMemoryWriter w;
    A.Save(w);
    const std::string good = Bytes(w);
    // Offsets of the ids after the header: General, Priority, Strict sorting, Base Texture, Name, Transform.
    const size_t general = 176, priority = general + 4 + 8, strict = priority + 4 + 9 + 12, base = strict + 4 + 15 + 4,
                 name = base + 4 + 13, transform = name + 4 + 5 + 64;
    const struct
    {
        size_t offset;
        const char* text;
        const char* function;
    } cases[] = {
        {general, "zkPID_MARKER==zkPREAD(fs)", "zkPREAD_MARKER"},
        {priority, "zkPID_INTEGER==zkPREAD(fs)", "IBlender::Load"},
        {strict, "zkPID_BOOL==zkPREAD(fs)", "IBlender::Load"},
        {base, "zkPID_MARKER==zkPREAD(fs)", "zkPREAD_MARKER"},
        {name, "zkPID_TEXTURE==zkPREAD(fs)", "IBlender::Load"},
        {transform, "zkPID_MATRIX==zkPREAD(fs)", "IBlender::Load"},
    };
    {
        CTestBlender B;
        IReader r(good.data(), good.size());
        // The undamaged stream must load first; only then can the failures below be put down to
        // the changed id.
        EXPECT_EQ(FailureOf([&] { B.Load(r, 0); }), "");
    }
    for (const auto& c : cases) {
        std::string bad = good;
        ASSERT_EQ(bad[c.offset + 1], 0) << c.offset; // an id is a small u32
        // Only the lowest byte of the id changes, and 9 differs from each id this stream expects.
        // The rest of the stream stays intact, so the check for that one property is the first to
        // fail.
        bad[c.offset] = 9;
        CTestBlender B;
        IReader r(bad.data(), bad.size());
        const std::string text = FailureOf([&] { B.Load(r, 0); });
        EXPECT_NE(text.find(c.text), std::string::npos) << c.offset << ": " << text;
        // Markers are checked inside zkPREAD_MARKER and the other ids in IBlender::Load, and the
        // failure text must name the right one.
        EXPECT_NE(text.find(c.function), std::string::npos) << text;
    }
}

TEST_F(DebugTest, ACutStreamFailsAnIdCheckInsteadOfReadingPastIt)
{
    CTestBlender A;
    CMemoryWriter w;
    A.Save(w);
    // Lengths 0 and 100 end inside the header, and 190 ends halfway through the Priority id, which
    // takes bytes 188 to 191. The last length lacks only the final byte of the Transform field.
    for (size_t length : {size_t(0), size_t(100), size_t(190), w.size() - 1}) {
        CTestBlender B;
        IReader r(w.pointer(), length);
        const std::string text = FailureOf([&] { B.Load(r, 0); });
        if (length == w.size() - 1) {
            // Only the last name is short: it reads as far as there is and still ends in its field.
            EXPECT_EQ(text, "");
            EXPECT_LT(std::strlen(B.xform()), 64u);
        } else {
            EXPECT_NE(text.find("==zkPREAD(fs)"), std::string::npos) << length << ": " << text;
        }
    }
}

TEST(IBlender, CompileSetsPriorityAndStrictSorting)
{
    const struct
    {
        u32 priority;
        u32 strict;
        u32 bits;
        u32 strictBit;
    } cases[] = {{1, 0, 1, 0}, {3, 1, 3, 1}, {0, 5, 0, 1}, {6, 0, 2, 0}};
    for (const auto& c : cases) {
        CTestBlender B;
        B.priority().value = c.priority;
        B.strict().value = c.strict;
        ShaderElement E;
        // This flag is set beforehand to show that Compile changes its own flags and leaves the
        // others in the element alone.
        E.flags.bEmissive = 1;
        CBlender_Compile C;
        C.element = &E;
        B.Compile(C);
        EXPECT_EQ(E.flags.iPriority, c.bits) << c.priority;
        EXPECT_EQ(E.flags.bStrictB2F, c.strictBit) << c.strict;
        EXPECT_EQ(E.flags.bEmissive, 1u);
    }
    EXPECT_EQ(CTestBlender::bc(2), 255u);
    EXPECT_EQ(CTestBlender::bc(1), 255u);
    EXPECT_EQ(CTestBlender::bc(0), 0u);
    CTestBlender B;
    EXPECT_EQ(B.canBeDetailed(), 0);
}

namespace {

// A renderer whose blender factory answers from a table and counts what comes back.
class CPaletteRender : public zk_render::CRenderBase
{
public:
    int required_dx_level() override { return 9; }
    LPCSTR shader_path_get() override { return "test\\"; }
    // Six class codes are answered, two for each of three types, and every other code gets null.
    // Each pair gives the palette one blender to keep and one to hand back.
    IBlender* blender_new(ClassCode code) override
    {
        ++asked;
        if (code == ClassCodeOf("LM") || code == ClassCodeOf("V")) return NewObject<CTestBlenderB>("beta");
        if (code == ClassCodeOf("S_SET")) return NewObject<CTestBlender>("Alpha");
        if (code == ClassCodeOf("E_WIRE") || code == ClassCodeOf("E_SEL")) return NewObject<CTestBlenderC>("GAMMA");
        if (code == ClassCodeOf("PARTICLE")) return NewObject<CTestBlender>("other alpha");
        return nullptr;
    }
    // The pointer comes in by reference so that the caller's copy is null after the deletion. The
    // count lets the tests verify that unwanted blenders return here.
    void blender_delete(IBlender*& B) override
    {
        ++deleted;
        DeleteAndNull(B);
    }
    int asked = 0;
    int deleted = 0;
};

} // namespace

TEST_F(DebugTest, PaletteHoldsOneBlenderPerTypeSortedByRemark)
{
    // Creating the renderer is enough for CreatePalette to find it, as it is not passed in. It has
    // to live until the palette's blenders are destroyed, because they go back through it.
    CPaletteRender render;
    LogCaptureScope log;
    zk_vector<IBlender*> palette;
    IBlender::CreatePalette(palette);
    EXPECT_EQ(render.asked, 20);
    ASSERT_EQ(palette.size(), 3u);
    // S_SET's blender comes before PARTICLE's of the same type, so it stays; case is ignored in the order.
    EXPECT_STREQ(palette[0]->getRemark(), "Alpha");
    // A comparison that minds case would put GAMMA before beta, since capitals sort before small
    // letters.
    EXPECT_STREQ(palette[1]->getRemark(), "beta");
    EXPECT_STREQ(palette[2]->getRemark(), "GAMMA");
    EXPECT_EQ(render.deleted, 3); // V, E_SEL and PARTICLE went back to the renderer
    // Each class the renderer does not build is named once.
    EXPECT_TRUE(log.Contains("! Renderer has no blender of class 'LM_AREF' for the palette"));
    EXPECT_TRUE(log.Contains("! Renderer has no blender of class 'D_TREE' for the palette"));
    int missing = 0;
    for (const std::string& line : log.Lines())
        if (line.rfind("! Renderer has no blender of class", 0) == 0) ++missing;
    // Of the 20 classes asked for, 6 are built, which leaves 14 lines if none is logged twice.
    EXPECT_EQ(missing, 14);
    for (IBlender*& B : palette)
        IBlender::Destroy(B);
    // The three duplicates dropped earlier and the three kept blenders make 6, so none is lost and
    // none is deleted twice.
    EXPECT_EQ(render.deleted, 6);

    // The list must start empty.
    zk_vector<IBlender*> full(1, nullptr);
    // A single null entry is enough to make the list count as filled, and the check fails before
    // the palette is built.
    EXPECT_NE(FailureOf([&] { IBlender::CreatePalette(full); }).find("palette.empty()"), std::string::npos);
}

TEST(IBlender, CreateAndDestroyGoThroughTheRenderer)
{
    {
        // The inner block ends the renderer's life, so the last Create below runs with none
        // registered and must return null instead of failing.
        CPaletteRender render;
        IBlender* B = IBlender::Create(ClassCodeOf("S_SET"));
        ASSERT_NE(B, nullptr);
        // An unknown class gives null without a failure, so callers have to test the result of
        // Create.
        EXPECT_EQ(IBlender::Create(ClassCodeOf("NONE")), nullptr);
        IBlender::Destroy(B);
        EXPECT_EQ(B, nullptr);
        EXPECT_EQ(render.deleted, 1);
    }
    // No renderer: nothing is made.
    EXPECT_EQ(IBlender::Create(ClassCodeOf("S_SET")), nullptr);
}
