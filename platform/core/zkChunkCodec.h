// The codec of compressed chunks. A chunk whose id carries CHUNK_COMPRESSED
// (the top bit) is found by the id without that bit; its data is
//
//   u32 raw size (little-endian) | zlib stream (RFC 1950) of exactly that many bytes
//
// and a reader hands out the raw bytes. The raw size comes first so that the
// reader allocates once, and so that a size no zlib stream of that length can
// produce (beyond deflate's 1032:1) is refused before anything is allocated.
// A damaged chunk (short, a size that lies, a stream that ends early, runs
// past its end or fails its checksum) decodes to nothing, with a reason.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/core/zkTypes.h"

// The id bit that marks a compressed chunk.
constexpr u32 CHUNK_COMPRESSED = 0x80000000u;

class ZKCORE_API CChunkCodec
{
public:
    // Largest raw size a compressed chunk may hold.
    static constexpr size_t kMaxRawSize = size_t(1) << 30;

    // Packs size raw bytes into a compressed chunk's data (out is replaced);
    // false when they are more than kMaxRawSize.
    static bool Encode(const void* data, size_t size, std::vector<u8>& out);
    // Unpacks a compressed chunk's data into out (replaced); false with a short
    // reason (and out empty) when the data is damaged.
    static bool Decode(const void* data, size_t size, std::vector<u8>& out, const char** reason);
};
