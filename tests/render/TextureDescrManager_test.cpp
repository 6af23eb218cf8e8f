// Texture descriptions from generated textures.ltx and .thm fixtures: detail
// and bump records, usage words and flags, materials, which kinds count, the
// .thm record replacing the textures.ltx bump record, names at and past the
// 519-character limit, and the assertions of files without their chunks.
#include "render/TextureDescrManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "render/ETextureParams.h"
#include "tools/lib/ChunkWriter.h"
#include "tools/lib/ThmWriter.h"

namespace {

// Gives each test its own textures folder and a description manager of its own. A test writes
// textures.ltx or .thm files with Ltx and Thm, loads them into m_td and asks through Detail and
// Bump, which turn missing answers into plain strings that can be compared.
class TextureDescrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests on malformed files expect a failed assertion as a zkDebugFailure exception, so
        // test mode has to be on before anything is loaded.
        Debug.set_test_mode(true);
        // mkdtemp writes the name it chose into this buffer, so it must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zk_td_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir / "textures");
        // The stream is a temporary and is closed at the end of the statement, so the file is
        // complete when FS opens it on the next line. The text ends in one backslash and a
        // newline.
        std::ofstream(m_dir / "fs.ltx") << "$game_textures$ = textures\\\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
    }
    void TearDown() override
    {
        m_td.Clear();
        FS._destroy();
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed does not turn a
        // passed test into a failed one.
        std::filesystem::remove_all(m_dir, ec);
    }

    // Each call replaces the whole file. The temporary stream closes at the semicolon, so a load
    // right after sees the full text.
    void Ltx(const std::string& text) { std::ofstream(m_dir / "textures" / "textures.ltx", std::ios::binary) << text; }
    // Writes one description as a .thm file. A backslash in rel is an ordinary character in a
    // POSIX file name, so "ground\\mud.thm" becomes one file and not a folder with a file in it.
    void Thm(const std::string& rel, const SThmDesc& d)
    {
        CChunkWriter w;
        WriteThm(d, w);
        std::string error;
        ASSERT_TRUE(w.save((m_dir / "textures" / rel).c_str(), error)) << error;
    }
    // Returns "-" when there is no detail texture, which keeps that case apart from an empty name.
    // The caller's scale is then left as it was.
    std::string Detail(const char* tex, float* scale = nullptr)
    {
        LPCSTR name = nullptr;
        R_constant_setup* cs = nullptr;
        if (!m_td.FindDetailTexture(shared_str(tex), name, cs)) return "-";
        EXPECT_NE(cs, nullptr);
        // The cast is unchecked and relies on the manager handing out a cl_dt_scaler as the
        // constant setup. Another setup type would need a change here.
        if (scale && cs) *scale = static_cast<cl_dt_scaler*>(cs)->scale;
        return name;
    }
    std::string Bump(const char* tex)
    {
        const shared_str b = m_td.FindBumpTexture(shared_str(tex));
        // A missing bump comes back as a string without text. The size is tested first because a
        // std::string must not be built from a null pointer.
        return b.size() ? b.c_str() : "";
    }

    std::filesystem::path m_dir;
    CTextureDescrMngr m_td;
};

} // namespace

TEST_F(TextureDescrTest, AssociationLinesGiveTheDetailNameScaleAndUsageWords)
{
    // The lines vary what may stand around the scale: a fraction or a whole number, and a usage
    // word after a space or after a further comma.
    Ltx("[association]\n"
        "plain = dt_grass,0.5\n"
        "diffuse = dt_rock,2.0 usage[diffuse]\n"
        "bump = dt_rock,3 usage[bump]\n"
        "both = dt_sand,4, usage[diffuse_or_bump]\n");
    m_td.LoadLTX();
    // The usage is a set of bits, 1 for diffuse and 2 for bump, so diffuse_or_bump gives 1 | 2 = 3
    // and a line without the word gives 0.
    struct Case
    {
        const char* tex;
        const char* detail;
        float scale;
        u8 usage;
    } cases[] = {
        {"plain", "dt_grass", 0.5f, 0},
        {"diffuse", "dt_rock", 2.f, 1},
        {"bump", "dt_rock", 3.f, 2},
        {"both", "dt_sand", 4.f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tex);
        // Starts at 0, which no line uses, so a scale that was never written is noticed.
        float scale = 0;
        EXPECT_EQ(Detail(c.tex, &scale), c.detail);
        EXPECT_FLOAT_EQ(scale, c.scale);
        EXPECT_EQ(m_td.GetDetailUsage(shared_str(c.tex)), c.usage);
        EXPECT_EQ(Bump(c.tex), "") << "no specification line";
        EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str(c.tex)), 1.f);
    }
    EXPECT_EQ(Detail("unknown"), "-");
    EXPECT_EQ(m_td.GetDetailUsage(shared_str("unknown")), 0);
}

TEST_F(TextureDescrTest, SpecificationLinesGiveTheBumpNameOnlyAfterUse)
{
    // The bump name counts only after exactly "use:" in small letters with the colon. The other
    // spellings give no bump but still deliver their material, so an unknown mode does not lose
    // the record.
    Ltx("[specification]\n"
        "used = bump_mode[use:wall_bump], material[2.5]\n"
        "none = bump_mode[none], material[1.5]\n"
        "almost = bump_mode[use wall_bump], material[3]\n"
        "upper = bump_mode[USE:wall_bump], material[0.25]\n");
    m_td.LoadLTX();
    struct Case
    {
        const char* tex;
        const char* bump;
        float material;
    } cases[] = {
        {"used", "wall_bump", 2.5f},
        {"none", "", 1.5f},
        {"almost", "", 3.f},
        {"upper", "", 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tex);
        EXPECT_EQ(Bump(c.tex), c.bump);
        EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str(c.tex)), c.material);
        EXPECT_EQ(Detail(c.tex), "-");
    }
}

TEST_F(TextureDescrTest, LtxNamesUpToTheBufferWidthAreReadAndLongerOnesRefused)
{
    // One name of exactly 519 characters and one that is a single character longer, to test both
    // sides of the limit.
    const std::string at(519, 'a'), past(520, 'b');
    // The limit applies to the whole text in the brackets with "use:" included: 4 + 515 = 519 is
    // read, and 4 + 516 = 520 is refused.
    const std::string bump_at = "use:" + std::string(515, 'c'), bump_past = "use:" + std::string(516, 'd');
    Ltx("[association]\n"
        "at = " +
        at +
        ",1.5\n"
        "past = " +
        past +
        ",1.5\n"
        "[specification]\n"
        "bump_at = bump_mode[" +
        bump_at +
        "], material[2]\n"
        "bump_past = bump_mode[" +
        bump_past + "], material[2]\n");
    LogCaptureScope log;
    m_td.LoadLTX();
    EXPECT_EQ(Detail("at"), at);
    EXPECT_EQ(Detail("past"), "-");
    // The stored name no longer has its "use:", so the first four characters are cut from the
    // expected text.
    EXPECT_EQ(Bump("bump_at"), bump_at.substr(4));
    EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str("bump_at")), 2.f);
    // A refused line leaves no record behind, so its material of 2 is lost as well and the lookup
    // answers 1.
    EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str("bump_past")), 1.f) << "no bump record";
    int refused = 0;
    // rfind with position 0 matches only at the start of the line, so it serves as a test for the
    // prefix.
    for (const std::string& l : log.Lines())
        if (l.rfind("! textures.ltx: ", 0) == 0) ++refused;
    // One refusal from each section, for the long detail name and the long bump mode.
    EXPECT_EQ(refused, 2);
}

TEST_F(TextureDescrTest, LtxValuesOffTheirPatternRaiseTheAssertion)
{
    // In order: a detail without a scale, an empty detail name, a bump mode without a material,
    // and a material without a bump mode.
    for (const char* text : {"[association]\nx = no_scale_here\n", "[association]\nx = ,1.0\n",
                             "[specification]\nx = bump_mode[use:b]\n", "[specification]\nx = material[1]\n"}) {
        SCOPED_TRACE(text);
        Ltx(text);
        EXPECT_THROW(m_td.LoadLTX(), zkDebugFailure);
        // The exception leaves the load unfinished, so the manager is emptied and the next text
        // starts from nothing.
        m_td.Clear();
    }
}

TEST_F(TextureDescrTest, ThmRecordsByKindFlagsMaterialAndBumpMode)
{
    // Each row gives the file to write, the name to ask for afterwards and the answers expected.
    // The name is the file name without its last ".thm".
    struct Case
    {
        const char* file;
        const char* tex;
        SThmDesc d;
        const char* detail; // "-": none
        u8 usage;
        const char* bump;
        float material; // 0: no description at all
    };
    auto desc = [](u32 kind, u32 flags) {
        SThmDesc d;
        d.kind = kind;
        d.flags = flags;
        return d;
    };
    std::vector<Case> cases;
    {
        // The material number and its weight are added to one value: 2 + 0.5 = 2.5. The diffuse
        // detail flag alone gives usage 1.
        SThmDesc d = desc(0, STextureParams::flDiffuseDetail);
        d.hasDetail = true;
        d.detailName = "dt_mud";
        d.detailScale = 6.f;
        d.hasMaterial = true;
        d.material = 2;
        d.materialWeight = 0.5f;
        cases.push_back({"ground\\mud.thm", "ground\\mud", d, "dt_mud", 1, "", 2.5f});
    }
    {
        // Kind 3 counts like kind 0. Bump mode 2 makes the name valid, and without a material
        // chunk the result is the default of 1.
        SThmDesc d = desc(3, STextureParams::flBumpDetail);
        d.hasDetail = true;
        d.detailName = "dt_b";
        d.hasBump = true;
        d.bumpMode = 2;
        d.bumpName = "ground\\mud_bump";
        cases.push_back({"k3.thm", "k3", d, "dt_b", 2, "ground\\mud_bump", 1.f});
    }
    {
        // Both detail flags give usage 3. Bump mode 1 means none, so the name stored beside it is
        // ignored. The inner ".dds" stays part of the texture name.
        SThmDesc d = desc(4, STextureParams::flBumpDetail | STextureParams::flDiffuseDetail);
        d.hasDetail = true;
        d.detailName = "dt_c";
        d.hasBump = true;
        d.bumpMode = 1;
        d.bumpName = "ignored";
        cases.push_back({"k4.dds.thm", "k4.dds", d, "dt_c", 3, "", 1.f});
    }
    {
        // The detail name is in the file, but without either detail flag it is not taken.
        SThmDesc d = desc(0, 0);
        d.hasDetail = true;
        d.detailName = "dt_unflagged";
        d.hasBump = true;
        d.bumpMode = 0;
        d.bumpName = "zero_is_none";
        cases.push_back({"noflags.thm", "noflags", d, "-", 0, "", 1.f});
    }
    {
        // The opposite case: the flag is set but there is no detail name to go with it, so no
        // detail comes out. The extension in capitals still counts as a .thm file.
        SThmDesc d = desc(0, STextureParams::flDiffuseDetail);
        d.hasBump = true;
        d.bumpMode = -4;
        d.bumpName = "negative_is_none";
        cases.push_back({"UPPER.THM", "UPPER", d, "-", 0, "", 1.f});
    }
    {
        // Kinds 1 and 2 are passed over whole. The flag, the detail and the material 7 must leave
        // no trace.
        SThmDesc d = desc(1, STextureParams::flDiffuseDetail);
        d.hasDetail = true;
        d.detailName = "dt_cube";
        d.hasMaterial = true;
        d.material = 7;
        cases.push_back({"kind1.thm", "kind1", d, "-", 0, "", 0.f});
    }
    {
        SThmDesc d = desc(2, 0);
        d.hasMaterial = true;
        d.material = 7;
        cases.push_back({"kind2.thm", "kind2", d, "-", 0, "", 0.f});
    }
    for (const Case& c : cases)
        Thm(c.file, c.d);
    LogCaptureScope log;
    m_td.LoadTHM();
    bool counted = false;
    for (const std::string& l : log.Lines())
        if (l == "count of .thm files=" + std::to_string(cases.size())) counted = true;
    // The count is of files found, not of descriptions made: all seven are counted, though the two
    // of kinds 1 and 2 give none.
    EXPECT_TRUE(counted);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Detail(c.tex), c.detail);
        EXPECT_EQ(m_td.GetDetailUsage(shared_str(c.tex)), c.usage);
        EXPECT_EQ(Bump(c.tex), c.bump);
        // A 0 in the table means no description, for which the manager answers 1 and not 0.
        EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str(c.tex)), c.material ? c.material : 1.f);
    }
    m_td.Clear();
    EXPECT_EQ(Detail("ground\\mud"), "-");
    EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str("ground\\mud")), 1.f);
}

TEST_F(TextureDescrTest, ThmKeepsTheLtxDetailWithoutFlagsButAlwaysReplacesTheBumpRecord)
{
    Ltx("[association]\nwall = dt_brick,8 usage[diffuse]\nrock = dt_old,1\n"
        "[specification]\nwall = bump_mode[use:wall_ltx_bump], material[3.0]\nrock = bump_mode[use:x], material[4]\n");
    // Has a detail name but sets no detail flag, so the detail from textures.ltx has to survive.
    SThmDesc wall;
    wall.hasDetail = true;
    wall.detailName = "dt_thm";
    Thm("wall.thm", wall);
    // Sets the bump detail flag, so here the .thm detail takes the place of the textures.ltx one.
    SThmDesc rock;
    rock.flags = STextureParams::flBumpDetail;
    rock.hasDetail = true;
    rock.detailName = "dt_new";
    rock.detailScale = 0.25f;
    rock.hasMaterial = true;
    rock.material = 0;
    rock.materialWeight = 0.75f;
    Thm("rock.thm", rock);
    // Reads both sources in one call. The result depends on textures.ltx coming first, since the
    // .thm records are laid over it.
    m_td.Load();
    float scale = 0;
    EXPECT_EQ(Detail("wall", &scale), "dt_brick");
    EXPECT_FLOAT_EQ(scale, 8.f);
    EXPECT_EQ(m_td.GetDetailUsage(shared_str("wall")), 1);
    EXPECT_EQ(Bump("wall"), "") << "the .thm bump record replaces the textures.ltx one";
    // The material sits in the same record as the bump, so the 3.0 from textures.ltx goes too and
    // the default of 1 remains.
    EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str("wall")), 1.f);
    EXPECT_EQ(Detail("rock", &scale), "dt_new");
    EXPECT_FLOAT_EQ(scale, 0.25f);
    // The usage comes from the .thm flag alone, 2 for bump, and the material is 0 + 0.75, with
    // nothing left of the 4 from textures.ltx.
    EXPECT_EQ(m_td.GetDetailUsage(shared_str("rock")), 2);
    EXPECT_FLOAT_EQ(m_td.GetMaterial(shared_str("rock")), 0.75f);
}

TEST_F(TextureDescrTest, ThmFilesWithoutTheirChunksRaiseTheAssertion)
{
    // Each description leaves out a single chunk, so the two rounds show that either one missing
    // is enough to raise the assertion.
    SThmDesc no_type;
    no_type.typeChunk = false;
    SThmDesc no_params;
    no_params.paramChunk = false;
    for (const SThmDesc* d : {&no_type, &no_params}) {
        std::filesystem::remove_all(m_dir / "textures");
        Thm("bad.thm", *d);
        EXPECT_THROW(m_td.LoadTHM(), zkDebugFailure);
        m_td.Clear();
    }
}

TEST_F(TextureDescrTest, NoTexturesFolderOrLtxIsNotAnError)
{
    std::filesystem::remove_all(m_dir / "textures");
    LogCaptureScope log;
    // Both sources are missing, and the load must still run to its end: the count line with 0
    // shows that the .thm step was reached.
    m_td.Load();
    EXPECT_EQ(Detail("anything"), "-");
    bool counted = false;
    for (const std::string& l : log.Lines())
        if (l == "count of .thm files=0") counted = true;
    EXPECT_TRUE(counted);
}

// The record read straight from chunk bytes: short chunks are reported and
// read nothing past their end.
TEST(TextureParams, ShortChunksKeepTheirDefaultsAndStringsStayInTheirChunk)
{
    CMemoryWriter w;
    w.open_chunk(THM_CHUNK_TEXTUREPARAM);
    // The first field is 4 and field i after it is 0x10 + i, so a value tells its position: flags
    // is field 1 with 0x11, and the last is field 7 with 0x17.
    for (u32 i = 0; i < 8; ++i)
        w.w_u32(i == 0 ? 4 : 0x10 + i);
    w.close_chunk();
    w.open_chunk(THM_CHUNK_MATERIAL);
    w.w_u32(9); // weight missing
    w.close_chunk();
    w.open_chunk(THM_CHUNK_DETAIL_EXT);
    // The next chunk follows directly in the buffer, so a reader looking for a closing zero would
    // run on into its header. The name must end with the chunk, after two characters.
    w.w("dt", 2); // no terminator, no scale
    w.close_chunk();
    w.open_chunk(THM_CHUNK_BUMP);
    // The order matters: the float comes first, then the mode, then the name.
    w.w_float(0.5f);
    w.w_u32(2);
    w.w("bmp", 3); // no terminator
    w.close_chunk();
    w.open_chunk(THM_CHUNK_FADE_DELAY);
    w.close_chunk();
    IReader r(w.pointer(), w.size());
    STextureParams tp;
    LogCaptureScope log;
    ASSERT_TRUE(tp.Load(r));
    EXPECT_EQ(tp.kind, 4u);
    EXPECT_EQ(tp.flags, 0x11u);
    EXPECT_EQ(tp.param_29, 0x17u);
    // The 9 was in the chunk, yet it is not taken: with its weight missing the pair is dropped as
    // a whole, so no half-read material appears.
    EXPECT_EQ(tp.material, 1u) << "a short material chunk keeps the default";
    EXPECT_FLOAT_EQ(tp.material_weight, 0.f);
    EXPECT_STREQ(tp.detail_name.c_str(), "dt");
    EXPECT_FLOAT_EQ(tp.detail_scale, 1.f);
    EXPECT_EQ(tp.bump_mode, 2u);
    EXPECT_STREQ(tp.bump_name.c_str(), "bmp");
    EXPECT_FLOAT_EQ(tp.param_53, 0.5f);
    EXPECT_EQ(tp.param_20, 0);
    int short_lines = 0;
    for (const std::string& l : log.Lines())
        if (l.rfind("! texture parameters: chunk 0x", 0) == 0) ++short_lines;
    // Material, detail and fade delay lack values and give a line each. The bump chunk lacks just
    // the closing zero of its name, which is not reported.
    EXPECT_EQ(short_lines, 3);

    CMemoryWriter s;
    s.open_chunk(THM_CHUNK_TEXTUREPARAM);
    // 7 x 4 = 28 bytes where 32 are needed. Unlike the short chunks above, which keep defaults,
    // this one makes the whole load fail.
    for (u32 i = 0; i < 7; ++i)
        s.w_u32(0);
    s.close_chunk();
    IReader rs(s.pointer(), s.size());
    STextureParams shortp;
    EXPECT_FALSE(shortp.Load(rs)) << "seven of eight fields";
}

TEST(TextureParams, DefaultsBeforeReading)
{
    STextureParams tp;
    // Set to a value that is not the default, so Clear has to do the work and not just the
    // constructor.
    tp.kind = 9;
    tp.Clear();
    EXPECT_EQ(tp.kind, 0u);
    EXPECT_EQ(tp.flags, 0x101u);
    EXPECT_FLOAT_EQ(tp.detail_scale, 1.f);
    EXPECT_EQ(tp.material, 1u);
    EXPECT_FLOAT_EQ(tp.param_53, 0.05f);
    // 1 is the mode that means no bump, so a record without a bump chunk asks for none.
    EXPECT_EQ(tp.bump_mode, 1u);
    EXPECT_EQ(tp.detail_name.size(), 0u);
}

TEST(TextureParams, ABumpModeReadAsZeroOrNegativeBecomesNone)
{
    const struct
    {
        s32 stored;
        // Zero and negative modes all become 1. Taken over unchanged, -4 would be 4294967292 as a
        // u32 and look like a real mode. Values from 1 up pass through, and 7 shows that no upper
        // bound is applied.
        u32 read;
    } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {2, 2}, {7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SThmDesc d;
        d.hasBump = true;
        d.bumpMode = c.stored;
        CMemoryWriter w;
        WriteThm(d, w);
        IReader r(w.pointer(), w.size());
        STextureParams tp;
        ASSERT_TRUE(tp.Load(r));
        EXPECT_EQ(tp.bump_mode, c.read);
    }
}
