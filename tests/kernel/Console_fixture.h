// Shared set-up of the console tests: a fresh console with the kernel's
// commands, the debug layer's test mode, a system configuration with the
// sound section the registration reads, and a file system whose
// "$app_data_root$" is a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"

namespace console_test {

inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Drops every deferred event, freeing the option copies a "KERNEL:start" carries.
inline void DropDeferredEvents()
{
    CEventAPI& events = Engine.m_events;
    for (auto& d : events.Deferred) {
        if (d.E && std::string(d.E->GetFull()) == "KERNEL:START") {
            Memory.mem_free(reinterpret_cast<void*>(std::uintptr_t(d.P1)));
            Memory.mem_free(reinterpret_cast<void*>(std::uintptr_t(d.P2)));
            d.P1 = d.P2 = 0;
        }
    }
    events.OnFrame();
}

class ConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        CloseLog(); // each test starts with an empty log, so with no history
        char pattern[] = "/tmp/zk_console_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        WriteFile(m_dir / "fs.ltx", "$app_data_root$ = appdata\\\n$game_data$ = data\\\n");
        std::filesystem::create_directories(m_dir / "appdata");
        FS._initialize((m_dir / "fs.ltx").c_str());
        Core.SetParams(Params());

        static const char settings[] = "[sound]\nocclusion_scale = 0.3\n";
        IReader reader(settings, sizeof(settings) - 1);
        pSettings = new CInifile(&reader);

        psDeviceFlags.flags = 0x1C641;
        Console = new CConsole;
        Console->Initialize();
        std::snprintf(Console->m_configFile, sizeof(Console->m_configFile), "%s", "user.ltx");
        // Start-up runs silent lines before the user types; typed lines are then echoed.
        Console->m_recordCommands = TRUE;
        DropDeferredEvents();
    }

    void TearDown() override
    {
        DropDeferredEvents();
        Console->m_commands.clear();
        delete Console;
        Console = nullptr;
        delete pSettings;
        pSettings = nullptr;
        FS._destroy();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        Core.SetParams("");
    }

    // The command line the console is built under.
    virtual const char* Params() const { return ""; }

    // Types a line and presses Enter, as the user does.
    void Type(const std::string& line)
    {
        std::snprintf(Console->m_editor, sizeof(Console->m_editor), "%s", line.c_str());
        Console->ExecuteCommand();
    }

    std::filesystem::path AppData() const { return m_dir / "appdata"; }

    std::filesystem::path m_dir;
};

} // namespace console_test
