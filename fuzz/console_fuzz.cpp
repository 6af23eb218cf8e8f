// Console lines into the console with the whole kernel command table (the designer's commands
// included): nothing may crash or hang. Each input is split into lines; an input that begins with
// "keys:" is read as key codes instead, two hex digits each. The configuration-file commands are disabled here,
// because a fuzzed name could point them at any file of the machine; their tests cover them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/Engine.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"

namespace {

void SetUpOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    char pattern[] = "/tmp/zk_console_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "appdata");
    std::ofstream(dir / "fs.ltx") << "$app_data_root$ = appdata\\\n";
    FS._initialize((dir / "fs.ltx").c_str());
    Core.SetParams("designer");
    static const char settings[] = "[sound]\nocclusion_scale = 0.3\n";
    IReader reader(settings, sizeof(settings) - 1);
    pSettings = new CInifile(&reader);
    Console = new CConsole;
    Console->Initialize();
    std::snprintf(Console->m_configFile, sizeof(Console->m_configFile), "%s", "user.ltx");
    for (const char* name : {"cfg_save", "cfg_load"})
        if (IConsole_Command* cc = Console->FindCommand(name)) cc->m_enabled = false;
}

// Dispatches the deferred events; "KERNEL:start" carries two heap strings that nobody else frees here.
void DrainEvents()
{
    for (auto& d : Engine.m_events.Deferred) {
        if (d.E && std::strcmp(d.E->GetFull(), "KERNEL:START") == 0) {
            Memory.mem_free(reinterpret_cast<void*>(std::uintptr_t(d.P1)));
            Memory.mem_free(reinterpret_cast<void*>(std::uintptr_t(d.P2)));
            d.P1 = d.P2 = 0;
        }
    }
    Engine.m_events.OnFrame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetUpOnce();
    if (size >= 5 && std::memcmp(data, "keys:", 5) == 0) {
        auto hex = [](uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        for (size_t i = 5; i + 1 < size; i += 2)
            Console->OnPressKey((hex(data[i]) << 4 | hex(data[i + 1])) & 0xFF, int(i & 2));
    } else {
        std::string line;
        for (size_t i = 0; i <= size; ++i) {
            if (i == size || data[i] == '\n') {
                Console->Execute(line.c_str());
                line.clear();
            } else {
                line.push_back(char(data[i]));
            }
        }
    }
    Console->m_editor[0] = 0;
    DrainEvents();
    // What one input left behind goes with it: the in-memory log, and the stand-in layers' record of
    // the calls it made (every paste records its clipboard calls, and nobody here reads them).
    CloseLog();
    StandIn::ClearCalls();
    return 0;
}
