// Compressed chunks on zlib.
#include "platform/core/zkChunkCodec.h"

#include <cstring>
#include <zlib.h>

namespace {
// Packs raw bytes behind a 4-byte size and unpacks them again; Decode tests that size against the
// stream's length before it sizes its output, then against what zlib really produced.
constexpr size_t kHeader = 4;
// Deflate turns at most 1032 raw bytes into one stream byte.
constexpr u64 kMaxRatio = 1032;
} // namespace

bool CChunkCodec::Encode(const void* data, size_t size, std::vector<u8>& out)
{
    out.clear();
    if (size > kMaxRawSize) return false;
    uLongf packed = compressBound(uLong(size));
    out.resize(kHeader + packed);
    const u32 raw = u32(size);
    std::memcpy(out.data(), &raw, kHeader);
    // Empty input may come with a null pointer, so zlib gets the address of a real byte and a
    // length of 0.
    static const u8 kNothing = 0;
    const Bytef* src = size ? static_cast<const Bytef*>(data) : &kNothing;
    if (compress2(out.data() + kHeader, &packed, src, uLong(size), Z_BEST_COMPRESSION) != Z_OK) {
        out.clear();
        return false;
    }
    // compressBound gave the worst case; compress2 has put the real length in packed, so the spare
    // tail is cut off.
    out.resize(kHeader + packed);
    return true;
}

bool CChunkCodec::Decode(const void* data, size_t size, std::vector<u8>& out, const char** reason)
{
    out.clear();
    const char* why = nullptr;
    u32 raw = 0;
    if (size < kHeader) {
        why = "shorter than its raw size";
    } else {
        std::memcpy(&raw, data, kHeader);
        const u64 packed = size - kHeader;
        // A 10-byte stream allows at most 10320 raw bytes.
        if (raw > kMaxRawSize || u64(raw) > packed * kMaxRatio) why = "its raw size does not fit its stream";
    }
    if (!why) {
        const Bytef* src = static_cast<const Bytef*>(data) + kHeader;
        uLong srcLen = uLong(size - kHeader);
        // A raw size of 0 still gets one byte, so that zlib has a real address to write to; outLen
        // stays 0 and the resize below drops the byte.
        out.resize(raw ? raw : 1);
        uLongf outLen = raw;
        // Both lengths are updated to the bytes written and consumed, so short output and trailing
        // bytes show up even after Z_OK.
        const int rc = uncompress2(out.data(), &outLen, src, &srcLen);
        if (rc != Z_OK)
            why = rc == Z_BUF_ERROR ? "its stream holds more or less than its raw size" : "its stream is damaged";
        else if (outLen != raw)
            why = "its stream holds less than its raw size";
        else if (srcLen != size - kHeader)
            why = "bytes follow its stream";
        out.resize(raw);
    }
    if (why) out.clear();
    if (reason) *reason = why;
    return !why;
}
