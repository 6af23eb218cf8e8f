// The ini parser over arbitrary text read from a reader, then every line read
// back through the typed getters. A bad parent section is the library's fatal
// error, which the debug layer's test mode turns into an exception here.
#include <cstddef>
#include <cstdint>

#include "core/_vector3.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    if (runs++ == 0) Debug.set_test_mode(true);
    if (runs % 1024 == 0) CloseLog();
    IReader r(data, size);
    try {
        // Includes point into a folder that does not exist, so no file is read.
        CInifile ini(&r, "/nonexistent-zk-fuzz/");
        for (const CInifile::Sect* s : ini.sections()) {
            const u32 n = ini.line_count(s->Name);
            for (u32 i = 0; i < n; ++i) {
                LPCSTR name = nullptr, value = nullptr;
                if (!ini.r_line(s->Name, int(i), &name, &value)) __builtin_trap();
                if (!ini.line_exist(s->Name, name)) __builtin_trap();
                ini.r_string_wb(s->Name, name);
                ini.r_fvector3(s->Name, name);
                ini.r_clsid(s->Name, name);
                ini.r_bool(s->Name, name);
                ini.r_s32(s->Name, name);
            }
        }
    } catch (const zkDebugFailure&) {
    }
    return 0;
}
