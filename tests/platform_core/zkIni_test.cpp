// Ini files: syntax, includes, inheritance, typed reads, missing keys under the
// debug layer's test mode, and writing back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/_vector2.h"
#include "core/_vector3.h"
#include "core/_vector4.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own under /tmp serves each test: write() fills it, and TearDown deletes it with
// all its contents. from_text() leaves the disk alone and parses from memory.
class Ini : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // expect_fatal() relies on this mode: it catches a fatal failure as a zkDebugFailure
        // exception, so the mode must be on before a test provokes one.
        Debug.set_test_mode(true);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zk_ini_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override { fs::remove_all(m_root); }
    // Creates the folders named in rel first, since ofstream makes none. The temporary stream is
    // destroyed at the end of its statement, so the file is complete and closed before its full
    // path is returned to a test that will parse it.
    std::string write(const std::string& rel, const std::string& text)
    {
        const fs::path p = m_root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // The caller owns the result. The reader is a local that dies on return, so the ini has to
    // take all it needs from it during construction. Being static, the function can also be called
    // from lambdas that capture nothing.
    static CInifile* from_text(const std::string& text)
    {
        IReader r(text.data(), text.size());
        return new CInifile(&r);
    }

    fs::path m_root;
};

// Runs f and expects the debug layer's fatal failure with text in its message.
template <class F> void expect_fatal(F f, const char* text)
{
    // A normal return from f counts as a test failure. An exception of another type is not caught
    // here and goes on to gtest.
    try {
        f();
        ADD_FAILURE() << "no failure for " << text;
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

} // namespace

TEST_F(Ini, SyntaxOfLinesCommentsAndQuotes)
{
    // Line ends are mixed on purpose, CR LF beside LF, and the last line has none at all, so "x =
    // 1" also checks that the end of the data ends a line.
    std::unique_ptr<CInifile> ini(from_text("; leading comment\r\n"
                                            "\n"
                                            "[main]  ; comment after a header\r\n"
                                            "  plain   =   some value   ; trailing comment\r\n"
                                            "bare\r\n"
                                            "empty =\r\n"
                                            "quoted = \"a;b c\" ; the ';' inside quotes stays\r\n"
                                            "eq = a=b\r\n"
                                            "[other]\n"
                                            "x = 1"));
    struct Case
    {
        const char* key;
        const char* value;
    } cases[] = {{"plain", "some value"}, {"bare", ""}, {"empty", ""}, {"quoted", "\"a;b c\""}, {"eq", "a=b"}};
    // r_string gives the value as written, quotes included. A key without '=' and a key with
    // nothing after it both read as an empty string rather than as missing, and "a=b" shows that
    // the line is split at its first '='.
    for (const Case& c : cases)
        EXPECT_STREQ(ini->r_string("main", c.key), c.value) << c.key;
    // The _wb read drops the surrounding quotes and leaves an unquoted value as it is.
    EXPECT_EQ(ini->r_string_wb("main", "quoted"), shared_str("a;b c"));
    EXPECT_EQ(ini->r_string_wb("main", "plain"), shared_str("some value"));
    EXPECT_EQ(ini->r_s32("other", "x"), 1);
    EXPECT_EQ(ini->sections().size(), 2u);
    EXPECT_TRUE(ini->section_exist("other"));
    EXPECT_FALSE(ini->section_exist("Other"));
    EXPECT_TRUE(ini->line_exist("main", "bare"));
    EXPECT_FALSE(ini->line_exist("main", "absent"));
    // Asking about a line in an absent section is a plain "no" here, while reading a value from
    // one is fatal (see MissingSectionOrKeyIsFatal).
    EXPECT_FALSE(ini->line_exist("absent", "bare"));
}

TEST_F(Ini, LinesKeepFileOrderAndRepeatedNamesTakeTheLastValue)
{
    // Five assignments make four lines: the second z puts 4 into the first slot instead of adding
    // a line, and the second [s] goes on filling the first, so b comes last.
    std::unique_ptr<CInifile> ini(from_text("[s]\nz = 1\na = 2\nm = 3\nz = 4\n[s]\nb = 5\n"));
    ASSERT_EQ(ini->line_count("s"), 4u);
    const char* expect[][2] = {{"z", "4"}, {"a", "2"}, {"m", "3"}, {"b", "5"}};
    for (int i = 0; i < 4; ++i) {
        LPCSTR n = nullptr, v = nullptr;
        ASSERT_TRUE(ini->r_line("s", i, &n, &v));
        EXPECT_STREQ(n, expect[i][0]);
        EXPECT_STREQ(v, expect[i][1]);
    }
    LPCSTR n, v;
    // An index outside 0 to line_count - 1 returns false, negative ones included, so a caller can
    // loop on r_line until it fails.
    EXPECT_FALSE(ini->r_line("s", 4, &n, &v));
    EXPECT_FALSE(ini->r_line("s", -1, &n, &v));
    const CInifile::Sect& s = ini->r_section("s");
    EXPECT_STREQ(s.Name, "s");
    EXPECT_TRUE(s.line_exist("m", &v));
    EXPECT_STREQ(v, "3");
}

TEST_F(Ini, SectionsInheritFromTheirParentsInOrder)
{
    // The parents are merged from left to right, then the section's own lines go on top. For
    // child, base gives a and b, mid replaces b and adds c, and the child replaces c and adds d,
    // which leaves four lines.
    std::unique_ptr<CInifile> ini(from_text("[base]\na = base\nb = base\n"
                                            "[mid]\nb = mid\nc = mid\n"
                                            "[child]:base, mid\nc = child\nd = child\n"));
    struct Case
    {
        const char* key;
        const char* value;
    } cases[] = {{"a", "base"}, {"b", "mid"}, {"c", "child"}, {"d", "child"}};
    for (const Case& c : cases)
        EXPECT_STREQ(ini->r_string("child", c.key), c.value) << c.key;
    EXPECT_EQ(ini->line_count("child"), 4u);
    // Merging copies into the child alone: base still has its own b after mid has replaced the
    // inherited one.
    EXPECT_STREQ(ini->r_string("base", "b"), "base");

    // An unknown parent fails while the ini is being constructed, and the message names the
    // parent.
    expect_fatal([] { std::unique_ptr<CInifile> bad(from_text("[child]:nobody\na = 1\n")); }, "nobody");
}

TEST_F(Ini, IncludesAreRelativeToTheIncludingFile)
{
    write("cfg/sub/inner.ltx", "[inner]\nv = 2\n");
    write("cfg/sub/mid.ltx", "#include \"inner.ltx\"\n[mid]:inner\nw = 3\n");
    // The folder on disk is "sub" while the include says "SUB" with a backslash, so the lookup
    // must cope with both differences. The absent include is reported in the log, and the rest of
    // the text still counts.
    const std::string top = write("cfg/top.ltx", "[top]\nu = 1\n#include \"SUB\\mid.ltx\"\n[after]:mid\n"
                                                 "#include \"absent.ltx\"\n");
    // The capture has to start before the ini is built, because the includes are read, and the
    // missing one logged, in the constructor.
    LogCaptureScope log;
    CInifile ini(top.c_str());
    EXPECT_EQ(ini.r_s32("top", "u"), 1);
    EXPECT_EQ(ini.r_s32("inner", "v"), 2);
    // The value passes through two levels and three files: [inner] gives v = 2 to [mid], and
    // [after] takes it from there.
    EXPECT_EQ(ini.r_s32("after", "v"), 2);
    EXPECT_EQ(ini.r_s32("after", "w"), 3);
    EXPECT_TRUE(log.Contains("! ini: can't open include file"));

    // The same through a reader, its includes looked up in a given folder.
    const std::string text = "#include \"mid.ltx\"\n";
    IReader r(text.data(), text.size());
    // A reader has no path of its own, so the folder that its includes start from is passed beside
    // it.
    CInifile fromReader(&r, (m_root / "cfg/sub").c_str());
    EXPECT_EQ(fromReader.r_s32("mid", "w"), 3);
}

TEST_F(Ini, IncludeLoopStops)
{
    // The include stands on the first line, so k can be read only if parsing goes on after the
    // refusal.
    const std::string self = write("loop.ltx", "#include \"loop.ltx\"\n[s]\nk = 1\n");
    LogCaptureScope log;
    CInifile ini(self.c_str());
    EXPECT_EQ(ini.r_s32("s", "k"), 1);
    EXPECT_TRUE(log.Contains(("! ini: '" + FS.real_path(self.c_str()) + "' includes itself").c_str()));
}

// An include of a file already being read is refused at once, however it is
// reached: two self-includes, a loop through another file, another spelling
// of the path. The work stays that of reading each file once per include.
TEST_F(Ini, IncludeOfAFileBeingReadIsRefused)
{
    // Expected refusals: a.ltx asks for itself twice, so 2. b.ltx opens c.ltx, which asks for
    // b.ltx again, so 1. d.ltx opens sub/d.ltx, whose "../d.ltx" is the first file under another
    // spelling, so 1.
    write("a.ltx", "[a]\nk = 1\n#include \"a.ltx\"\n#include \"a.ltx\"\n");
    write("b.ltx", "[b]\nk = 2\n#include \"c.ltx\"\n");
    write("c.ltx", "[c]\nk = 3\n#include \"b.ltx\"\n");
    write("sub/d.ltx", "[d]\nk = 4\n#include \"../d.ltx\"\n");
    write("d.ltx", "#include \"sub/d.ltx\"\n");
    struct Case
    {
        const char* file;
        const char* section;
        size_t refusals;
    } cases[] = {{"a.ltx", "a", 2}, {"b.ltx", "c", 1}, {"d.ltx", "d", 1}};
    for (const Case& c : cases) {
        LogCaptureScope log;
        CInifile ini((m_root / c.file).c_str());
        EXPECT_TRUE(ini.section_exist(c.section)) << c.file;
        size_t refused = 0, opened = 0;
        for (const std::string& l : log.Lines()) {
            // rfind with position 0 can match only at the start, so this counts lines that begin
            // with "! " and contain the text.
            refused += l.find("includes itself") != std::string::npos && l.rfind("! ", 0) == 0;
            opened += l.find("nested deeper") != std::string::npos;
        }
        EXPECT_EQ(refused, c.refusals) << c.file;
        // No line about nesting depth may appear: the loop has to be stopped by recognising the
        // file, not by running into the depth limit.
        EXPECT_EQ(opened, 0u) << c.file;
    }
}

// A chain of distinct files still stops at the depth limit (16 levels).
TEST_F(Ini, IncludeChainStopsAtTheDepthLimit)
{
    // Each file names its section before its include, so a section sN shows that chainN was read.
    // With chain0 at level 0, sixteen includes reach chain16, and the request for chain17 is
    // turned down.
    for (int i = 0; i < 20; ++i)
        write("chain" + std::to_string(i) + ".ltx",
              "[s" + std::to_string(i) + "]\n#include \"chain" + std::to_string(i + 1) + ".ltx\"\n");
    LogCaptureScope log;
    CInifile ini((m_root / "chain0.ltx").c_str());
    EXPECT_TRUE(ini.section_exist("s16"));
    EXPECT_FALSE(ini.section_exist("s17"));
    EXPECT_TRUE(log.Contains("nested deeper than 16"));
}

// A byte-order mark before the first line is skipped, and a line ends at LF,
// CR LF or a CR alone, in a file, an include and a reader alike.
TEST_F(Ini, ByteOrderMarkAndEveryLineEnd)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"lf", bom + "[first]\na = 1\nb = 2\n[second]\nc = 3"},
        {"crlf", bom + "[first]\r\na = 1\r\nb = 2\r\n[second]\r\nc = 3\r\n"},
        {"cr", bom + "[first]\ra = 1\rb = 2\r[second]\rc = 3\r"},
        {"mixed", "[first]\ra = 1\r\nb = 2\n\r\r[second]\nc = 3"},
    };
    // Finding [first] shows that the mark did not stick to the header. The "mixed" text has no
    // mark, and its run of "\n\r\r" gives blank lines, which must not add to the count of 2.
    for (const Case& c : cases) {
        std::unique_ptr<CInifile> ini(from_text(c.text));
        ASSERT_TRUE(ini->section_exist("first")) << c.name;
        EXPECT_EQ(ini->line_count("first"), 2u) << c.name;
        EXPECT_STREQ(ini->r_string("first", "a"), "1") << c.name;
        EXPECT_STREQ(ini->r_string("first", "b"), "2") << c.name;
        EXPECT_STREQ(ini->r_string("second", "c"), "3") << c.name;
        EXPECT_EQ(ini->sections().size(), 2u) << c.name;

        write(std::string(c.name) + "_inc.ltx", c.text);
        // The including file starts with a mark of its own and ends its lines with CR alone,
        // whatever the included text uses. [third] gets b from the included [first] and adds its
        // own d, so both files must have been split correctly.
        const std::string top =
            write(std::string(c.name) + ".ltx", bom + "#include \"" + c.name + "_inc.ltx\"\r[third]:first\rd = 4\r");
        CInifile file(top.c_str());
        EXPECT_STREQ(file.r_string("third", "b"), "2") << c.name;
        EXPECT_STREQ(file.r_string("third", "d"), "4") << c.name;
        EXPECT_STREQ(file.r_string("second", "c"), "3") << c.name;
    }
}

TEST_F(Ini, MissingSectionOrKeyIsFatal)
{
    std::unique_ptr<CInifile> ini(from_text("[s]\nk = 1\n"));
    // With the section present the message names the missing key. In the three calls below the
    // section itself is missing, and the message names that instead.
    expect_fatal([&] { ini->r_string("s", "missing"); }, "missing");
    expect_fatal([&] { ini->r_float("nosuch", "k"); }, "nosuch");
    expect_fatal([&] { ini->line_count("nosuch"); }, "nosuch");
    expect_fatal([&] { ini->r_section("nosuch"); }, "nosuch");
}

TEST_F(Ini, TypedReads)
{
    std::unique_ptr<CInifile> ini(from_text("[t]\n"
                                            "f = -1.25\n"
                                            "i = -42\n"
                                            "big = 99999999999\n"
                                            "v2 = 1, 2\n"
                                            "v3 = 1.5,-2, 3\n"
                                            "v4 = 1,2,3,4\n"
                                            "short = 7\n"
                                            "cls = O_ACTOR\n"
                                            "long_cls = ABCDEFGHIJ\n"
                                            "on = On\nyes = yes\ntrue = TRUE\none = 1\noff = off\ntwo = 2\n"));
    EXPECT_EQ(ini->r_float("t", "f"), -1.25f);
    EXPECT_EQ(ini->r_s32("t", "i"), -42);
    // 99999999999 does not fit into 32 bits: the read stops at the largest value instead of
    // wrapping round.
    EXPECT_EQ(ini->r_s32("t", "big"), INT32_MAX);
    const Fvector2 v2 = ini->r_fvector2("t", "v2");
    EXPECT_EQ(v2.x + v2.y, 3.f);
    const Fvector3 v3 = ini->r_fvector3("t", "v3");
    EXPECT_EQ(v3.x, 1.5f);
    EXPECT_EQ(v3.y, -2.f);
    EXPECT_EQ(v3.z, 3.f);
    const Fvector4 v4 = ini->r_fvector4("t", "v4");
    EXPECT_EQ(v4.w, 4.f);
    // A vector read from a single number fills x, and the components without a number become 0.
    const Fvector3 partial = ini->r_fvector3("t", "short");
    EXPECT_EQ(partial.x, 7.f);
    EXPECT_EQ(partial.y, 0.f);
    EXPECT_EQ(partial.z, 0.f);
    // Eight characters are packed with the first in the highest byte. "O_ACTOR" has seven and is
    // padded with a space (0x20), while "ABCDEFGHIJ" is cut after H (0x48).
    EXPECT_EQ(ini->r_clsid("t", "cls"), 0x4F5F4143544F5220ull); // "O_ACTOR "
    EXPECT_EQ(ini->r_clsid("t", "long_cls"), 0x4142434445464748ull);
    for (const char* k : {"on", "yes", "true", "one"})
        EXPECT_TRUE(ini->r_bool("t", k)) << k;
    // A number other than 1 is not true: neither 2 nor -1.25 counts.
    for (const char* k : {"off", "two", "f"})
        EXPECT_FALSE(ini->r_bool("t", k)) << k;
    EXPECT_FALSE(CInifile::IsBOOL(nullptr));
    EXPECT_FALSE(CInifile::IsBOOL(""));
}

TEST_F(Ini, SectionNamesAsInternedStrings)
{
    std::unique_ptr<CInifile> ini(from_text("[s]\nk = v\n"));
    const shared_str s("s"), k("k");
    EXPECT_STREQ(ini->r_string(s, k), "v");
    EXPECT_TRUE(ini->line_exist(s, "k"));
}

TEST_F(Ini, WritesAreSavedAtTheEnd)
{
    const std::string file = (m_root / "out/bench.result").string();
    {
        // The "out" folder does not exist yet, so saving has to create it. The inner block ends
        // this ini's life before the file is opened again below, as the save comes at its end.
        CInifile out(file.c_str(), FALSE, FALSE, TRUE);
        out.w_float("general", "min", 12.5f, "absolute minimum");
        out.w_float("general", "max", 60.f);
        out.w_s32("general", "count", 3);
        out.w_float("general", "min", 10.f, "absolute minimum");
        out.w_string("other", "name", "value");
        EXPECT_EQ(out.r_float("general", "min"), 10.f);
        EXPECT_EQ(out.line_count("general"), 3u);
    }
    CInifile back(file.c_str());
    EXPECT_EQ(back.r_float("general", "min"), 10.f);
    EXPECT_EQ(back.r_float("general", "max"), 60.f);
    EXPECT_EQ(back.r_s32("general", "count"), 3);
    EXPECT_STREQ(back.r_string("other", "name"), "value");
    LPCSTR n, v;
    ASSERT_TRUE(back.r_line("general", 0, &n, &v));
    EXPECT_STREQ(n, "min");

    // Read-only inis never write.
    const std::string ro = write("ro.ltx", "[a]\nb = 1\n");
    {
        // The block closes this ini before the file is read again, so a save made by its
        // destructor would show up as b = 2.
        CInifile ini(ro.c_str());
        ini.w_float("a", "b", 2.f);
    }
    CInifile again(ro.c_str());
    EXPECT_EQ(again.r_s32("a", "b"), 1);
}

TEST_F(Ini, MissingFileIsEmpty)
{
    // A file that can't be opened is not a fatal failure for the constructor: the result is an ini
    // without sections.
    CInifile ini((m_root / "nothing.ltx").c_str());
    EXPECT_TRUE(ini.sections().empty());
}

TEST_F(Ini, StrayLinesAreReportedAndIgnored)
{
    LogCaptureScope log;
    // Of seven lines two survive, the header [s] and "k = 1". The nameless [] makes no section and
    // "= novalue" makes no line, so the counts below are both 1.
    std::unique_ptr<CInifile> ini(from_text("orphan = 1\n[unclosed\n[]\n[s]\n= novalue\n#pragma x\nk = 1\n"));
    EXPECT_EQ(ini->sections().size(), 1u);
    EXPECT_EQ(ini->line_count("s"), 1u);
    EXPECT_TRUE(log.Contains("outside any section"));
    EXPECT_TRUE(log.Contains("without ']'"));
    EXPECT_TRUE(log.Contains("unknown directive"));
}
