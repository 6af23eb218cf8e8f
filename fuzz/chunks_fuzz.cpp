// Chunk walking over arbitrary bytes: lookups, nested sub-readers (compressed
// chunks unpacked among them), ordered walks and every typed read must stay
// inside the data they were given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

namespace {

void walk(IReader& r, int depth)
{
    // Ids taken from the data itself, so that lookups hit as well as miss.
    u32 ids[4] = {0, 1, 2, 0xffffffffu};
    if (r.length() >= 4) std::memcpy(&ids[0], r.data(), 4);
    for (u32 id : ids) {
        const u32 size = r.find_chunk(id);
        if (size) {
            const size_t left = r.elapsed();
            if (size > left) __builtin_trap(); // a chunk must never claim more than is there
            r.r_u32();
            r.r_float_q16(-1.f, 1.f);
            std::string s;
            r.r_stringZ(s);
        }
        u8 header[16];
        r.r_chunk_safe(id, header, sizeof(header));
        r.r_chunk(id, header, sizeof(header));
        if (depth < 4) {
            if (IReader* sub = r.open_chunk(id)) {
                walk(*sub, depth + 1);
                sub->close();
            }
        }
    }
    r.seek(0);
    u32 id, size;
    int guard = 0;
    while (r.next_chunk(id, size) && ++guard < 10000) {
        if (size > r.elapsed()) __builtin_trap();
        if (depth < 4) {
            IReader sub(r.pointer(), size);
            walk(sub, depth + 1);
        }
        r.advance(size);
    }
    r.seek(0);
    char line[32];
    while (!r.eof()) {
        const size_t before = r.tell();
        r.r_string(line);
        if (r.tell() == before) __builtin_trap(); // every read makes progress
    }
    r.seek(r.length() / 2);
    float v[3];
    r.r_fvector3(v);
    r.r_u64();
    r.skip_stringZ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    // The log keeps every line; drop them now and then so long runs stay small.
    if (++runs % 1024 == 0) CloseLog();
    IReader r(data, size);
    walk(r, 0);
    return 0;
}
