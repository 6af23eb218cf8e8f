// The .thm parameter reader over arbitrary bytes: chunk 0x813, then the record
// from chunk 0x812 and the optional chunks, each read within its chunk.
//
// An input that begins with "#thm" is a .thm description for the writer (the
// seeds are such descriptions), so that mutations start from well-formed
// files; any other input is taken as the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "render/ETextureParams.h"
#include "tools/lib/ThmWriter.h"

namespace {

void Read(const void* data, size_t size)
{
    IReader F(data, size);
    try {
        const u32 type_size = F.find_chunk(THM_CHUNK_TYPE);
        if (!type_size) R_ASSERT(F.find_chunk(THM_CHUNK_TYPE));
        if (type_size >= 4) F.r_u32();
        STextureParams tp;
        if (tp.Load(F)) {
            volatile u32 sink = tp.kind + tp.flags + tp.bump_mode + tp.detail_name.size() + tp.bump_name.size();
            (void)sink;
        }
    } catch (const zkDebugFailure&) {
        // A missing chunk's assertion: nothing is left half read.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static const bool init = [] {
        Debug.set_test_mode(true);
        return true;
    }();
    (void)init;
    if (++runs % 1024 == 0) CloseLog();

    static const char kTag[] = "#thm";
    if (size >= sizeof(kTag) - 1 && 0 == std::memcmp(data, kTag, sizeof(kTag) - 1)) {
        SThmDesc d;
        std::string error;
        if (!ParseThmDescription(std::string(reinterpret_cast<const char*>(data), size), d, error)) return 0;
        CMemoryWriter w;
        WriteThm(d, w);
        Read(w.pointer(), w.size());
        return 0;
    }
    Read(data, size);
    return 0;
}
