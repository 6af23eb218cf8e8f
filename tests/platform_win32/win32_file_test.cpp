// File attributes, deletion and renaming of the Win32 stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/StandIn.h"
#include "platform/win32/win32_file.h"

namespace {

// Gives the file tests a fresh temporary folder, a helper that writes small files into it, and a
// teardown that removes the folder. The tests change a file through the Win32 calls and check the
// result either through those calls or through the standard library. A failure injected by a test
// is cleared afterwards so that it cannot reach the next one.
class Win32FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zk_win32_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // Removing entries needs write permission on the folder itself, so the owner's rights come
        // back before remove_all.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        StandIn::ClearFailures();
    }
    std::string File(const char* name, const char* text = "x")
    {
        const auto p = m_dir / name;
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path is returned.
        std::ofstream(p) << text;
        return p.string();
    }
    std::filesystem::path m_dir;
};

} // namespace

TEST(Win32FileValues, MatchThePlatform)
{
    EXPECT_EQ(FILE_ATTRIBUTE_READONLY, 0x1u);
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN, 0x2u);
    EXPECT_EQ(FILE_ATTRIBUTE_SYSTEM, 0x4u);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, 0x10u);
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, 0x20u);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, 0x80u);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, 0xFFFFFFFFu);
    EXPECT_EQ(MOVEFILE_REPLACE_EXISTING, 0x1u);
}

TEST_F(Win32FileTest, ReadOnlyAndNormal)
{
    const std::string f = File("a.txt");
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_READONLY);
    // Setting NORMAL has to take the read-only state away, not add to it.
    ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(m_dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Win32FileTest, MissingFilesAndInjectedFailures)
{
    const std::string missing = (m_dir / "none").string();
    EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SetFileAttributesA(missing.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(DeleteFileA(missing.c_str()));
    EXPECT_FALSE(SetFileAttributesA(nullptr, FILE_ATTRIBUTE_NORMAL));
    const std::string f = File("b.txt");
    // The injection covers one call: the first set below fails and the same set then succeeds.
    StandIn::InjectFailure("win32.SetFileAttributes");
    EXPECT_FALSE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST_F(Win32FileTest, DeleteAndMove)
{
    const std::string from = File("from.txt", "new");
    const std::string to = File("to.txt", "old");
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0)); // an existing target needs the replace flag
    EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(std::filesystem::exists(from));
    // Reading "new" from the old target's path shows that its content was replaced.
    std::ifstream in(to);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_TRUE(DeleteFileA(to.c_str()));
    EXPECT_FALSE(std::filesystem::exists(to));
}
