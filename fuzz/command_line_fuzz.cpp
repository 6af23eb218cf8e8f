// The start-up readers of the command line over arbitrary text: the switch
// words with the buffers start-up gives them, the renderer and input switches,
// and the build date's parser. Every word must come back terminated within
// its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/zelk.h"
#include "platform/core/zkLog.h"

// Freed memory that AddressSanitizer keeps to catch late uses is most of what a long run holds
// (256 MB by default, over 500 MB of resident memory after a few minutes); a smaller quarantine
// still catches a use right after a free, and keeps a run on a shared machine small.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const struct
    {
        const char* sw;
        size_t size;
    } words[] = {{"-fsltx ", 520}, {"-ltx ", 64}, {"-batch_benchmark ", 64}};
    for (const auto& w : words) {
        char out[520 + 8];
        std::memset(out, 'z', sizeof(out));
        ReadSwitchWord(line.c_str(), w.sw, out, w.size);
        if (std::memchr(out, 0, w.size) == nullptr) __builtin_trap();
        if (out[w.size] != 'z') __builtin_trap();
    }
    RendererSwitchLine(line.c_str());
    InputExclusiveFor(line.c_str());
    BuildIdFromDate(line.c_str());
    // Nothing of one input outlives it: its "! " lines quote the input, and kept for a thousand
    // inputs they (and the interned texts behind them) were most of what the target held.
    CloseLog();
    return 0;
}
