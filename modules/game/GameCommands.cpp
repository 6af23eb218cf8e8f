// The console commands the game module owns and the kernel executes:
// "unbindall" before the user configuration runs, "stat_memory" after the
// modules load and after each level load, "main_menu on|off" from the
// application. They join the console when the module loads and leave it
// when the module unloads (a command removes itself in its destructor).
#include "kernel/ZK_IOConsole.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"

#include <cstdio>

namespace {

// Clears the key bindings; the game stand-in binds no keys, so there is nothing to clear.
class CCC_UnbindAll : public IConsole_Command
{
public:
    CCC_UnbindAll() : IConsole_Command("unbindall") { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override {}
};

// Logs the allocator's usage.
class CCC_StatMemory : public IConsole_Command
{
public:
    CCC_StatMemory() : IConsole_Command("stat_memory") { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        Msg("* memory usage: %u K (%u calls)", u32(Memory.mem_usage() / 1024), u32(Memory.mem_counter()));
    }
};

// Shows or hides the main menu; the stand-in has no menu screen and only keeps the state.
class CCC_MainMenu : public IConsole_Command
{
public:
    CCC_MainMenu() : IConsole_Command("main_menu") { m_emptyArgsHandled = true; }
    void Execute(LPCSTR args) override
    {
        if (EQ(args, "on") || EQ(args, "1"))
            m_shown = true;
        else if (EQ(args, "off") || EQ(args, "0"))
            m_shown = false;
        else if (args[0])
            InvalidSyntax();
        else
            m_shown = !m_shown;
    }
    void Status(TStatus& s) override { std::snprintf(s, sizeof(s), "%s", m_shown ? "on" : "off"); }
    void Info(TInfo& s) override { std::snprintf(s, sizeof(s), "on/off"); }
    // Not part of the user configuration.
    void Save(IWriter*) override {}

private:
    bool m_shown = false;
};

struct SGameCommands
{
    CCC_UnbindAll unbindAll;
    CCC_StatMemory statMemory;
    CCC_MainMenu mainMenu;

    SGameCommands()
    {
        if (!Console) return;
        Console->AddCommand(&unbindAll);
        Console->AddCommand(&statMemory);
        Console->AddCommand(&mainMenu);
    }
};

SGameCommands g_gameCommands;

} // namespace
