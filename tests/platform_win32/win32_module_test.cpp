// Module loading of the Win32 stand-in: platform names map to shared objects
// in the module folder, entry points resolve by name, and bad names or handles
// are refused rather than opening something else.
#include "platform/win32/win32_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/kernel/ModuleDir_fixture.h"

namespace {

// Follows a module from its platform name to a shared object: the mapping of names, the folder
// used, loading and entry point lookup, and the path read back from a handle. With ZK_MODULE_DIR
// unset the folder is that of the running executable, which the tests find through /proc/self/exe.
// The environment belongs to the whole process, so the test that unsets the variable puts it back.
TEST(Win32Module, PlatformNamesMapToSharedObjectsInTheModuleFolder)
{
    ModuleDir dir;
    // The table covers the extension in either case or absent, and names with a folder part or
    // nothing before the extension, which are refused.
    struct Case
    {
        const char* name;
        std::string expected; // relative to the module folder; empty: refused
    } const cases[] = {
        {"zkRender_R1.dll", "/zkRender_R1.so"},
        {"zkGame.DLL", "/zkGame.so"},
        {"vTuneAPI", "/vTuneAPI.so"},
        {"d3d9.dll", "/d3d9.so"},
        {".dll", ""},
        {"", ""},
        {"../zkGame.dll", ""},
        {"sub\\zkGame.dll", ""},
        {"/usr/lib/zkGame.dll", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = win32::ModulePath(c.name);
        EXPECT_EQ(path, c.expected.empty() ? std::string() : dir.path() + c.expected);
    }
    EXPECT_EQ(win32::ModulePath(nullptr), std::string());
}

TEST(Win32Module, WithoutAnOverrideModulesComeFromTheExecutablesFolder)
{
    const char* old = std::getenv("ZK_MODULE_DIR");
    // Copied because the pointer from getenv may not survive the change to the environment.
    const std::string saved = old ? old : "";
    unsetenv("ZK_MODULE_DIR");
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed array with one byte held back supplies it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string folder(exe);
    // Cuts from the last slash on, so /a/b/test becomes /a/b.
    folder.erase(folder.rfind('/'));
    EXPECT_EQ(win32::ModuleFolder(), folder);
    if (old) setenv("ZK_MODULE_DIR", saved.c_str(), 1);
}

TEST(Win32Module, LoadsResolvesAndFreesARealModule)
{
    ModuleDir dir;
    dir.Add("zkGame");
    HMODULE module = LoadLibrary("zkGame.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "zkFactory_Create"), nullptr);
    EXPECT_NE(GetProcAddress(module, "zkFactory_Destroy"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "no_such_entry"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);

    char path[512];
    const DWORD n = GetModuleFileName(module, path, sizeof(path));
    // The returned length leaves out the terminator, so it is the exact length of the path.
    EXPECT_EQ(std::string(path, n), dir.path() + "/zkGame.so");
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Win32Module, AMissingModuleOrNullHandleFailsQuietly)
{
    ModuleDir dir;
    EXPECT_EQ(LoadLibrary("zkRender_R2.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "zkFactory_Create"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Win32Module, TheExecutablesPathIsTruncatedToTheBuffer)
{
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    char full[4096];
    EXPECT_EQ(GetModuleFileName(nullptr, full, sizeof(full)), std::string(exe).size());
    EXPECT_STREQ(full, exe);

    // Five bytes hold four characters and the terminator, hence the result 4. A size of 0 has no
    // room even for the terminator and gives 0.
    char small[5];
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof(small)), 4u);
    EXPECT_EQ(std::string(small), std::string(exe, 4));
    EXPECT_EQ(GetModuleFileName(nullptr, small, 0), 0u);
}

} // namespace
