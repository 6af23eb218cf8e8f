// The process stand-in: the named mutex as a lock file (also across processes
// started at the same moment), affinity, starting a program with an argument
// vector, and the text conversion and settings of the system stand-in.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"

namespace {

// Exercises the process calls against the real system, with lock files, forked children, a spawned
// program and a pinned thread. One fixture points ZK_LOCK_DIR at a fresh folder; the other unsets
// it and moves TMPDIR and HOME below a temporary root, so the choice of folder can be observed
// without touching the user's own. Environment variables are shared by the process, so teardown
// undoes the changes. CreateMutex returns a handle to later creators as well, so the tests read
// GetLastError after it to learn who came first.
class LockFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zk_lock_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("ZK_LOCK_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZK_LOCK_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path m_dir;
};

// Without ZK_LOCK_DIR: where the lock file goes, for each state of the folders it may use. Run as
// root, "another user" is a folder given to another owner.
class LockFolderChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zk_lockchoice_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Saved before anything is changed. The flag tells an unset variable from an empty one, so
        // teardown can unset it again instead of leaving it as "".
        for (const char* name : {"ZK_LOCK_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME", "XDG_CACHE_HOME"}) {
            const char* v = std::getenv(name);
            m_saved.push_back({name, v ? v : "", v != nullptr});
        }
        unsetenv("ZK_LOCK_DIR");
        // Without this variable the cache folder falls under HOME, which is where InCache looks.
        unsetenv("XDG_CACHE_HOME");
        std::filesystem::create_directories(m_root / "tmp");
        std::filesystem::create_directories(m_root / "home");
        setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
    }
    void TearDown() override
    {
        for (const Saved& v : m_saved) {
            if (v.set)
                setenv(v.name, v.value.c_str(), 1);
            else
                unsetenv(v.name);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    // The effective user id is part of the name: for user 1000 this is zelk-1000 below the
    // temporary TMPDIR.
    std::string PerUser() const { return (m_root / "tmp" / ("zelk-" + std::to_string(geteuid()))).string(); }
    std::string InCache() const
    {
        return (m_root / "home" / ".cache" / ("zelk-" + std::to_string(geteuid()))).string();
    }
    // The name pointer refers to a string literal in SetUp, so it is still valid in TearDown.
    struct Saved
    {
        const char* name;
        std::string value;
        bool set;
    };
    std::filesystem::path m_root;
    std::vector<Saved> m_saved;
};

TEST_F(LockFolderChoice, APrivateFolderOfTheUserNeverOneOfAnother)
{
    // Any id other than ours will do; giving a folder to it takes root's rights.
    const uid_t other = geteuid() + 4242;
    enum Prepare { kNothing, kRuntimeOurs, kRuntimeOthers, kRuntimeOpen, kPerUserOthers, kPerUserLink, kPerUserOpen };
    struct Case
    {
        const char* what;
        Prepare prepare;
        bool runtimeSet;
        int expect; // 0: the runtime folder, 1: the per-user folder, 2: the cache folder
    } cases[] = {
        {"runtime folder of ours", kRuntimeOurs, true, 0},
        {"no runtime folder", kNothing, false, 1},
        {"runtime folder of another user", kRuntimeOthers, true, 1},
        {"runtime folder others may write", kRuntimeOpen, true, 1},
        {"per-user name taken by another user", kPerUserOthers, false, 2},
        {"per-user name is a link", kPerUserLink, false, 2},
        {"per-user folder of ours left open", kPerUserOpen, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Leftovers of the previous case would change the choice. When the per-user name is a
        // link, remove_all deletes the link and not its target, so "elsewhere" is removed
        // separately.
        std::filesystem::remove_all(m_root / "run", ec);
        std::filesystem::remove_all(PerUser(), ec);
        std::filesystem::remove_all(m_root / "home" / ".cache", ec);
        std::filesystem::remove_all(m_root / "elsewhere", ec);
        const std::string runtime = (m_root / "run").string();
        if (c.prepare == kRuntimeOurs || c.prepare == kRuntimeOthers || c.prepare == kRuntimeOpen) {
            ASSERT_EQ(mkdir(runtime.c_str(), c.prepare == kRuntimeOpen ? 0777 : 0700), 0);
            // mkdir's mode is reduced by the umask: 0777 under a umask of 022 gives 0755, which
            // others cannot write. chmod sets the exact bits.
            chmod(runtime.c_str(), c.prepare == kRuntimeOpen ? 0777 : 0700);
            if (c.prepare == kRuntimeOthers) {
                ASSERT_EQ(chown(runtime.c_str(), other, other), 0);
            }
        }
        if (c.prepare == kPerUserOthers) {
            ASSERT_EQ(mkdir(PerUser().c_str(), 0777), 0);
            ASSERT_EQ(chown(PerUser().c_str(), other, other), 0);
        }
        if (c.prepare == kPerUserLink) {
            std::filesystem::create_directories(m_root / "elsewhere");
            // The link leads to a usable folder of our own, so following it would work; the
            // expected answer is still the cache folder.
            std::filesystem::create_directory_symlink(m_root / "elsewhere", PerUser());
        }
        if (c.prepare == kPerUserOpen) {
            ASSERT_EQ(mkdir(PerUser().c_str(), 0700), 0);
            chmod(PerUser().c_str(), 0777);
        }
        if (c.runtimeSet)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");

        const std::string expected = c.expect == 0 ? runtime : c.expect == 1 ? PerUser() : InCache();
        const std::string folder = Win32_LockFolder();
        EXPECT_EQ(folder, expected);
        struct stat st;
        // lstat does not follow links, so a link returned as the lock folder would fail the
        // directory check.
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        // Keeps the bits of group and others: 0700 gives 0, 0755 gives 055. For the per-user
        // folder left at 0777 this means the call must close it to others.
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
        // The guard can always be made: another user's folder never turns a start into a failed one.
        HANDLE guard = CreateMutex(nullptr, FALSE, "VESPER-AF");
        ASSERT_NE(guard, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(std::filesystem::exists(expected + "/zelk-VESPER-AF.lock"));
        EXPECT_FALSE(std::filesystem::exists(m_root / "elsewhere" / "zelk-VESPER-AF.lock"));
        // Closed inside the loop so that the next case finds the name free.
        CloseHandle(guard);
    }
}

TEST_F(LockFolder, NamedMutexIsHeldByItsFirstCreator)
{
    EXPECT_EQ(Win32_LockFolder(), m_dir.string());
    // Opening does not create: with no holder it fails and reports that nothing was found.
    EXPECT_EQ(OpenMutex(READ_CONTROL, FALSE, "guard"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateMutex(nullptr, FALSE, "guard");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // The later creator also gets a handle; the last error is what tells it that the name was
    // taken.
    HANDLE second = CreateMutex(nullptr, FALSE, "guard");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenMutex(READ_CONTROL, FALSE, "guard");
    EXPECT_NE(opened, nullptr);
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(second)); // held nothing, frees nothing
    EXPECT_NE(OpenMutex(READ_CONTROL, FALSE, "guard"), nullptr);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first));
    // The handle opened just before the first was closed is still open, yet the name is gone: it
    // lasts as long as its first creator's handle.
    EXPECT_EQ(OpenMutex(READ_CONTROL, FALSE, "guard"), nullptr);
    HANDLE again = CreateMutex(nullptr, FALSE, "guard");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(again);
}

TEST_F(LockFolder, NamesStayInsideTheLockFolder)
{
    const char* bad[] = {"../escape", "a/b", "x y"};
    for (const char* name : bad) {
        HANDLE h = CreateMutex(nullptr, FALSE, name);
        ASSERT_NE(h, nullptr) << name;
        CloseHandle(h);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.parent_path() / "escape"));
    // The slash becomes an underscore while the dots stay, so "../escape" is an ordinary file name
    // inside the folder.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "zelk-.._escape.lock"));
    EXPECT_EQ(CreateMutex(nullptr, FALSE, ""), nullptr);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, nullptr), nullptr);
    // With "zelk-" before it and ".lock" after it, the name comes to 310 characters, past the 255
    // bytes common Linux file systems allow.
    EXPECT_EQ(CreateMutex(nullptr, FALSE, std::string(300, 'n').c_str()), nullptr);
}

TEST_F(LockFolder, ExactlyOneOfManySimultaneousStartsGetsTheGuard)
{
    constexpr int kStarts = 8;
    // One pipe is the starting gate, one brings back a byte from each child, and one keeps the
    // children alive until the count is done.
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char c;
            // A pipe reports its end when the last writer has closed. A child keeping its own
            // copies of these write ends would wait for itself.
            close(go[1]);
            close(release[1]);
            if (read(go[0], &c, 1) < 0) _exit(2); // all start together once the pipe closes
            HANDLE h = CreateMutex(nullptr, FALSE, "VESPER-AF");
            // A handle alone does not mean the guard was won, so the last error is checked with
            // it.
            const char got = (h && GetLastError() == ERROR_SUCCESS) ? '1' : '0';
            if (write(results[1], &got, 1) != 1) _exit(2);
            if (read(release[0], &c, 1) < 0) _exit(2); // hold until every start has tried
            // _exit leaves without running the exit handlers and buffer flushes inherited from the
            // test process.
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Closing the last write end opens the gate: the children's reads return 0, which they do not
    // treat as an error.
    close(go[1]);
    close(release[0]);
    int winners = 0;
    for (int i = 0; i < kStarts; ++i) {
        char c = 0;
        ASSERT_EQ(read(results[0], &c, 1), 1);
        winners += c == '1';
    }
    // Must follow the reading of the results. A winner that exited sooner would drop its lock and
    // let a late child win too.
    close(release[1]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    EXPECT_EQ(winners, 1);
}

TEST(Spawn, ArgumentsReachTheProgramAsTheyAreWithoutAShell)
{
    const char* test = "/usr/bin/test";
    if (!std::filesystem::exists(test)) GTEST_SKIP() << "no " << test;
    // The test program exits with 0 when the two strings are equal and 1 when they differ. A shell
    // would split this text at the blank and the semicolon.
    EXPECT_EQ(_spawnl(_P_WAIT, test, "test", "a b;c $(x)", "=", "a b;c $(x)", nullptr), 0);
    EXPECT_EQ(_spawnl(_P_WAIT, test, "test", "a;b", "=", "a", nullptr), 1);
    EXPECT_EQ(_spawnl(_P_WAIT, "/nonexistent/program", "program", nullptr), -1);
    EXPECT_EQ(_spawnl(_P_WAIT, test, nullptr), -1);
    // Without waiting, the result is the child's process id; waitpid then confirms it and collects
    // the child.
    const std::intptr_t pid = _spawnl(_P_NOWAIT, test, "test", "x", nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid_t(pid), &status, 0), pid_t(pid));
}

TEST(Affinity, TheThreadRunsOnTheFirstAllowedProcessor)
{
    // Done in a separate thread so that the narrowed affinity ends with it and the test's own
    // thread keeps its processors.
    std::thread worker([] {
        const DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), 1);
        EXPECT_NE(previous, 0u);
        cpu_set_t now;
        CPU_ZERO(&now);
        ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
        EXPECT_EQ(CPU_COUNT(&now), 1);
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0), 0u);
        EXPECT_EQ(SetThreadAffinityMask(nullptr, 1), 0u);
    });
    worker.join();
}

TEST(WideText, ConvertsToUtf8WithinTheBuffer)
{
    struct Case
    {
        std::u16string wide;
        int size;
        // The count includes the terminator: "Esc" gives 3 + 1 = 4, the accented letter 2 + 1 = 3,
        // and "Space" would need 6 bytes where 3 are offered, so it gives 0.
        int result;
        std::string text;
    } cases[] = {
        {u"Esc", 8, 4, std::string("Esc\0", 4)},
        {u"\u00e9", 8, 3, std::string("\xc3\xa9\0", 3)},
        {u"Space", 3, 0, ""},                            // does not fit
        {std::u16string(1, char16_t(0xD800)), 8, 0, ""}, // a lone surrogate
    };
    for (const Case& c : cases) {
        char out[8] = {};
        const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(c.wide.c_str()), -1, out, c.size,
                                          nullptr, nullptr);
        EXPECT_EQ(n, c.result);
        if (n) {
            EXPECT_EQ(std::string(out, size_t(n)), c.text);
        }
    }
    // A buffer size of 0 asks for the space needed: two letters and the terminator make 3.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(u"ab"), -1, nullptr, 0, nullptr, nullptr),
              3);
}

TEST(SystemParameters, RecordsOfTheWrongSizeAreRefused)
{
    // The first member is the record's own size. The structure takes 8 bytes, so 4 has to be
    // refused for both reading and setting.
    STICKYKEYS sticky{4, 0};
    EXPECT_FALSE(SystemParametersInfo(SPI_GETSTICKYKEYS, 0, &sticky, 0));
    EXPECT_FALSE(SystemParametersInfo(SPI_SETSTICKYKEYS, 0, &sticky, 0));
    EXPECT_FALSE(SystemParametersInfo(SPI_GETFILTERKEYS, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfo(0x9999, 0, &sticky, 0));
}

} // namespace
