// File system: aliases from the configuration, letter-case lookup, readers,
// writers and file lists, all in a scratch folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"

namespace fs = std::filesystem;

namespace {

// Runs the global FS object against a scratch folder that is made anew for each test. A test
// writes an fs.ltx, initializes FS from it and then reaches files through aliases such as
// $game_data$, comparing the results with real paths under m_root. Several tests share the alias
// tree of standard_config. FS keeps its aliases and open files between calls, so TearDown destroys
// it before the folder is deleted.
class FileSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal error then throws zkDebugFailure instead of ending the process, which the test
        // for unknown aliases depends on.
        Debug.set_test_mode(true);
        char tmpl[] = "/tmp/zk_fs_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override
    {
        FS._destroy();
        fs::remove_all(m_root);
    }
    // Creates the parent folders as needed and writes in binary mode, so line ends and byte-order
    // marks reach the disk exactly as given.
    void write(const std::string& rel, const std::string& text)
    {
        const fs::path p = m_root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string path(const std::string& rel) const { return (m_root / rel).string(); }
    // A configuration in data/ with the game folders below it.
    void standard_config()
    {
        // $game_config$ uses an alias that is defined one line later, so aliases cannot be
        // resolved in a single pass from top to bottom. Text after a semicolon is a comment.
        write("data/fs.ltx", "; aliases of the test tree\n"
                             "$game_config$   = $game_data$config\\   ; through an alias defined below\n"
                             "$game_data$     = .\n"
                             "$game_levels$   = $game_data$Levels\\\n"
                             "$level$         = $game_levels$\n"
                             "$app_data_root$ = ../appdata\n"
                             "$logs$          = $app_data_root$logs\\\n");
        FS._initialize(path("data/fs.ltx").c_str());
    }

    fs::path m_root;
};

} // namespace

TEST_F(FileSystem, AliasesResolveThroughOtherAliasesRelativeToTheFile)
{
    standard_config();
    const std::string data = path("data/");
    ASSERT_TRUE(FS.path_exist("$game_data$"));
    EXPECT_EQ(std::string(FS.get_path("$game_data$")->path()), data);
    EXPECT_EQ(std::string(FS.get_path("$game_config$")->path()), data + "config/");
    EXPECT_EQ(std::string(FS.get_path("$level$")->path()), data + "Levels/");
    // The .. of the configuration stays in the stored path; it is not folded away.
    EXPECT_EQ(std::string(FS.get_path("$logs$")->path()), data + "../appdata/logs/");
    EXPECT_EQ(FS.get_path("$nothing$"), nullptr);

    string_path fn;
    FS.update_path(fn, "$game_config$", "sub\\system.ltx");
    EXPECT_EQ(std::string(fn), data + "config/sub/system.ltx");
    // With a null alias the name stands alone. Backslashes become slashes and the double slash
    // shrinks to one.
    FS.update_path(fn, nullptr, "/a\\b//c");
    EXPECT_STREQ(fn, "/a/b/c");
}

TEST_F(FileSystem, RelativeConfigurationPathAndLevelAlias)
{
    write("data/fs.ltx", "$game_levels$ = lv\n$level$ = $game_levels$\n");
    // The working folder belongs to the whole process, so it is changed only around _initialize
    // and then put back. The aliases must come out absolute, or they would point elsewhere after
    // the return.
    const fs::path cwd = fs::current_path();
    fs::current_path(m_root);
    FS._initialize("data\\fs.ltx");
    fs::current_path(cwd);
    EXPECT_EQ(std::string(FS.get_path("$game_levels$")->path()), path("data/lv/"));
    // _set replaces the part added to the root of the alias, so lv/ becomes lv/test_level/.
    FS.get_path("$level$")->_set("test_level\\");
    EXPECT_EQ(std::string(FS.get_path("$level$")->path()), path("data/lv/test_level/"));
}

TEST_F(FileSystem, BadAliasLinesAreLoggedAndSkipped)
{
    // $a$ and $b$ refer to each other, $c$ needs an alias nobody defines, and the fourth name has
    // no dollar signs. The good line comes last to show that the errors before it do not stop the
    // reading.
    write("fs.ltx", "$a$ = $b$x\n$b$ = $a$y\n$c$ = $unknown$z\nnot_an_alias = 1\n$ok$ = ok\n");
    LogCaptureScope log;
    FS._initialize(path("fs.ltx").c_str());
    EXPECT_FALSE(FS.path_exist("$a$"));
    EXPECT_FALSE(FS.path_exist("$b$"));
    EXPECT_FALSE(FS.path_exist("$c$"));
    EXPECT_TRUE(FS.path_exist("$ok$"));
    EXPECT_TRUE(log.Contains("defined through itself"));
    EXPECT_TRUE(log.Contains("unknown alias '$unknown$'"));
    EXPECT_TRUE(log.Contains("bad alias line"));
}

// A byte-order mark before the first alias is skipped, so that alias and every
// alias built on it exist; the lines may end at LF, CR LF or CR.
TEST_F(FileSystem, ByteOrderMarkBeforeTheFirstAliasIsSkipped)
{
    // Each pass rewrites the file and initializes FS again. The messages print the first line-end
    // character as a number, 10 or 13, since it would not be visible as text.
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        write("data/fs.ltx", std::string("\xEF\xBB\xBF$game_data$ = .") + eol + "$game_config$ = $game_data$config\\" +
                                 eol + "$game_levels$ = $game_data$levels\\" + eol);
        LogCaptureScope log;
        FS._initialize(path("data/fs.ltx").c_str());
        ASSERT_TRUE(FS.path_exist("$game_data$")) << int(eol[0]);
        EXPECT_EQ(std::string(FS.get_path("$game_config$")->path()), path("data/config/")) << int(eol[0]);
        EXPECT_EQ(std::string(FS.get_path("$game_levels$")->path()), path("data/levels/")) << int(eol[0]);
        EXPECT_FALSE(log.Contains("! fs:")) << int(eol[0]);
    }
}

TEST_F(FileSystem, MissingConfigurationKeepsTheDefaults)
{
    LogCaptureScope log;
    FS._initialize(path("none.ltx").c_str());
    EXPECT_TRUE(log.Contains("! Can't open file system configuration"));
    // This alias has a default of its own and exists even though no configuration was read.
    EXPECT_TRUE(FS.path_exist("$app_data_root$"));
}

TEST_F(FileSystem, AppDataRootDefaultsToXdgDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string keep = old ? old : "";
    ::setenv("XDG_DATA_HOME", path("xdg").c_str(), 1);
    write("fs.ltx", "$game_data$ = .\n");
    FS._initialize(path("fs.ltx").c_str());
    EXPECT_EQ(std::string(FS.get_path("$app_data_root$")->path()), path("xdg/zelk/"));
    // Initializing only works out the path; no folder is made on disk yet.
    EXPECT_FALSE(fs::exists(path("xdg/zelk")));
    // Created by the first write under it.
    IWriter* w = FS.w_open("$app_data_root$", "user.ltx");
    ASSERT_NE(w, nullptr);
    w->w_string("unbindall");
    FS.w_close(w);
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(fs::exists(path("xdg/zelk/user.ltx")));
    // An unset variable and an empty one are different, so a variable that was not there is
    // removed again rather than set to "".
    if (old)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FileSystem, UnknownAliasIsFatal)
{
    standard_config();
    string_path fn;
    // Caught by hand because both the kind and the alias name in the message are checked.
    try {
        FS.update_path(fn, "$missing$", "x");
        FAIL() << "no failure";
    } catch (const zkDebugFailure& e) {
        EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
        EXPECT_NE(std::string(e.what()).find("$missing$"), std::string::npos);
    }
}

TEST_F(FileSystem, OverlongPathsAreRefused)
{
    standard_config();
    string_path fn;
    LogCaptureScope log;
    const std::string name(600, 'n');
    FS.update_path(fn, "$game_data$", name.c_str());
    // The buffer becomes empty and does not keep a shortened path, which could name some other
    // file.
    EXPECT_STREQ(fn, "");
    EXPECT_TRUE(log.Contains("! fs: path too long"));
    EXPECT_EQ(FS.exist("$game_data$", name.c_str()), nullptr);
    EXPECT_EQ(FS.r_open("$game_data$", name.c_str()), nullptr);
}

TEST_F(FileSystem, NamesAreFoundWithoutRegardToCase)
{
    standard_config();
    // 4 bytes for the first line and 6 for the second give the size of 10 checked below.
    write("data/Config/System.LTX", "[a]\nb = 1\n");
    struct Case
    {
        const char* alias;
        const char* name;
    } cases[] = {
        {"$game_config$", "system.ltx"},
        {"$game_config$", "SYSTEM.ltx"},
        {"$game_data$", "config\\system.ltx"},
        {"$game_data$", "CONFIG/System.ltx"},
    };
    for (const Case& c : cases) {
        string_path fn;
        const zk_FS::file* f = FS.exist(fn, c.alias, c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->size, 10u);
        // The path comes back with the letter case found on disk, not the one asked for, so it can
        // be opened directly on a case-sensitive file system.
        EXPECT_EQ(std::string(fn), path("data/Config/System.LTX"));
        IReader* r = FS.r_open(c.alias, c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->length(), 10u);
        FS.r_close(r);
        EXPECT_EQ(r, nullptr);
    }
    string_path fn;
    // The extension may be passed separately and is joined to the name before the lookup.
    EXPECT_NE(FS.exist(fn, "$game_config$", "system", ".LTX"), nullptr);
    EXPECT_EQ(FS.exist("$game_config$", "absent.ltx"), nullptr);
    EXPECT_EQ(FS.exist("$game_data$", "config"), nullptr); // a folder is no file
    EXPECT_EQ(FS.r_open("$game_config$", "absent.ltx"), nullptr);
}

TEST_F(FileSystem, WritersCreateFoldersAndReadersSeeTheFile)
{
    standard_config();
    IWriter* w = FS.w_open("$logs$", "deep\\er\\out.bin");
    ASSERT_NE(w, nullptr);
    // The chunk with id 3 holds one u32, so its data is 4 bytes long.
    w->open_chunk(3);
    w->w_u32(77);
    w->close_chunk();
    std::vector<std::string> open;
    FS.open_files(open);
    EXPECT_EQ(open.size(), 1u);
    FS.w_close(w);
    // The vector still holds the entry from the first call, so it ends up empty only because
    // open_files replaces the old contents.
    FS.open_files(open);
    EXPECT_TRUE(open.empty());

    CStreamReader* s = FS.rs_open("$logs$", "DEEP\\er\\out.bin");
    ASSERT_NE(s, nullptr);
    // find_chunk returns the size of the data without the chunk header and leaves the reader at
    // its start, ready for r_u32.
    EXPECT_EQ(s->find_chunk(3), 4u);
    EXPECT_EQ(s->r_u32(), 77u);
    FS.r_close(s);
    EXPECT_EQ(FS.rs_open("$logs$", "nope.bin"), nullptr);

    CMemoryWriter m;
    m.w_stringZ("saved");
    string_path fn;
    // Neither a nor b exists yet; save_to has to create them.
    FS.update_path(fn, "$app_data_root$", "a\\b\\saved.bin");
    EXPECT_TRUE(m.save_to(fn));
    // Five letters and the terminating zero that w_stringZ adds.
    EXPECT_EQ(fs::file_size(path("appdata/a/b/saved.bin")), 6u);

    string_path logs;
    ASSERT_TRUE(FS.get_log_folder(logs));
    EXPECT_EQ(std::string(logs), path("data/../appdata/logs/"));
}

TEST_F(FileSystem, FileListsWithMasksAndSubFolders)
{
    standard_config();
    write("data/Levels/l01/level.ltx", "x");
    write("data/Levels/l01/level", "xx");
    write("data/Levels/l02/level.LTX", "x");
    write("data/Levels/readme.txt", "x");
    // l03 holds no file, only a folder, so it appears in folder lists but never in file lists.
    fs::create_directories(path("data/Levels/l03/sub"));

    // FS_RootOnly leaves out l03\sub. Folder names end in a backslash, and the list is sorted.
    FS_FileList* folders = FS.file_list_open("$game_levels$", FS_ListFolders | FS_RootOnly);
    ASSERT_NE(folders, nullptr);
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_STREQ((*folders)[0], "l01\\");
    EXPECT_STREQ((*folders)[2], "l03\\");
    FS.file_list_close(folders);
    EXPECT_EQ(folders, nullptr);

    // Without flags the list holds files, including those in sub-folders, with names relative to
    // the alias and separated by backslashes.
    FS_FileList* files = FS.file_list_open("$game_levels$");
    ASSERT_NE(files, nullptr);
    std::vector<std::string> names(files->begin(), files->end());
    EXPECT_EQ(names, (std::vector<std::string>{"l01\\level", "l01\\level.ltx", "l02\\level.LTX", "readme.txt"}));
    FS.file_list_close(files);

    // The names of sub-folders ignore case too: L01 finds l01 and its two files.
    FS_FileList* sub = FS.file_list_open("$game_levels$", "L01\\");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->size(), 2u);
    FS.file_list_close(sub);
    // A folder that does not exist gives null, not an empty list.
    EXPECT_EQ(FS.file_list_open("$game_levels$", "absent\\"), nullptr);

    // Masks ignore case and several may be given, separated by commas. FS_ClampExt removes the
    // extension after the mask has matched, so level.LTX is listed as level. A null or empty mask
    // lets everything through, an alias may be followed by a sub-folder, and a mask without a
    // match gives an empty set and a count of 0.
    struct Case
    {
        const char* folder;
        u32 flags;
        const char* mask;
        std::vector<std::string> expect;
    } cases[] = {
        {"$game_levels$", FS_ListFiles, "*.ltx", {"l01\\level.ltx", "l02\\level.LTX"}},
        {"$game_levels$", FS_ListFiles | FS_ClampExt, "*.ltx", {"l01\\level", "l02\\level"}},
        {"$game_levels$", FS_ListFiles | FS_RootOnly, "*.ltx, *.txt", {"readme.txt"}},
        {"$game_levels$l01\\", FS_ListFiles, nullptr, {"level", "level.ltx"}},
        {"$game_levels$", FS_ListFolders, "", {"l01\\", "l02\\", "l03\\", "l03\\sub\\"}},
        {"$game_levels$", FS_ListFiles, "*.dds", {}},
    };
    for (const Case& c : cases) {
        FS_FileSet set;
        EXPECT_EQ(FS.file_list(set, c.folder, c.flags, c.mask), c.expect.size()) << c.folder << " " << c.flags;
        std::vector<std::string> got;
        for (const FS_File& f : set)
            got.push_back(f.name);
        EXPECT_EQ(got, c.expect) << c.folder << " " << c.flags;
    }
}

// labels: threads
TEST_F(FileSystem, ConcurrentLookupsReadersAndWriters)
{
    standard_config();
    write("data/config/shared.ltx", "[s]\nk = 1\n");
    std::vector<std::thread> threads;
    // Shared by the four threads, hence atomic; it is checked only after all of them have been
    // joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // The requested case differs from the name on disk, so every thread goes through
                // the lookup that ignores case while others create files.
                const zk_FS::file* f = FS.exist("$game_config$", "SHARED.ltx");
                if (!f || f->size != 10) ++failures;
                IReader* r = FS.r_open("$game_config$", "shared.ltx");
                if (!r) ++failures;
                FS.r_close(r);
                // Each thread has its own folder and goes round four names, for example t2\f0.bin
                // to t2\f3.bin, so no two threads write the same file, and each file is rewritten
                // 50 times.
                const std::string name = "t" + std::to_string(t) + "\\f" + std::to_string(i % 4) + ".bin";
                IWriter* w = FS.w_open("$app_data_root$", name.c_str());
                if (!w)
                    ++failures;
                else {
                    w->w_u32(u32(i));
                    FS.w_close(w);
                }
                std::vector<std::string> open;
                // Reads the list of open files while other threads add and remove entries. Its
                // contents depend on timing, so they are not checked.
                FS.open_files(open);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
