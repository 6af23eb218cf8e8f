// The input-script reader over arbitrary text: every event it accepts names a
// key of the key table or a mouse offset, and nothing is read past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zkLog.h"
#include "platform/dinput/dinput_control.h"

// Freed memory that AddressSanitizer keeps to catch late uses is most of what a long run holds
// (256 MB by default, over 500 MB of resident memory after a few minutes); a smaller quarantine
// still catches a use right after a free, and keeps a run on a shared machine small.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<DInputScriptEvent> events;
    DInput_ParseScript(text.c_str(), events);
    for (const DInputScriptEvent& ev : events) {
        if (ev.kind == DInputKeyboard && ev.offset > 255) __builtin_trap();
        if (ev.kind == DInputMouse && ev.offset > DIMOFS_BUTTON7) __builtin_trap();
    }
    // Nothing of one input outlives it: its "! " lines quote the input, and kept for a thousand
    // inputs they (and the interned texts behind them) were most of what the target held.
    CloseLog();
    return 0;
}
