// A folder that holds only the modules a test names, as links to the built
// modules in ZK_BIN_DIR (or to another module under a module's name), and that
// module loading uses while the fixture lives (ZK_MODULE_DIR).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class ModuleDir
{
public:
    ModuleDir()
    {
        char pattern[] = "/tmp/zk_modules_XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
        const char* old = std::getenv("ZK_MODULE_DIR");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("ZK_MODULE_DIR", m_path.c_str(), 1);
    }
    ~ModuleDir()
    {
        if (m_hadOld)
            setenv("ZK_MODULE_DIR", m_old.c_str(), 1);
        else
            unsetenv("ZK_MODULE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ModuleDir(const ModuleDir&) = delete;
    ModuleDir& operator=(const ModuleDir&) = delete;

    // Offers the built module "name.so" under its own name.
    void Add(const std::string& name) { AddAs(name, name); }
    // Offers the built module "built.so" under the name "name.so".
    void AddAs(const std::string& name, const std::string& built)
    {
        std::error_code ec;
        std::filesystem::create_symlink(std::string(ZK_BIN_DIR) + "/" + built + ".so", m_path + "/" + name + ".so", ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};
