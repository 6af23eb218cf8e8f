// CRC-32, the global generator, the shared-memory container and the small
// globals of the core.
#include "platform/core/zkMisc.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <zlib.h>

// Computes checksums through zlib, holds a few core globals and stores equal data blocks once. A
// block's life has three steps: dock finds or creates it under the lock and takes a reference,
// release lowers the count without the lock, and clean later frees those at 0. Until clean runs,
// dock can hand out a block at 0 again.
u32 crc32(const void* data, size_t size)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(data);
    while (size) {
        // zlib takes the length as a uInt, so larger data goes in pieces of at most 0x40000000
        // bytes, the running crc carried from one to the next.
        const uInt chunk = size > 0x40000000u ? 0x40000000u : uInt(size);
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return u32(crc);
}

// Starts from seed 0, so the draws repeat from run to run until it is seeded; the first is 2531011
// >> 16 = 38.
CRandom Random;

LPCSTR build_date = "";
u32 build_id = 0;

namespace {
// Until start-up installs the real hook, archive data is taken as it is.
void copy_unscrambled(const void* source, const u32& byte_count, void* destination)
{
    // memmove lets source and destination overlap, as when unscrambling in place.
    if (source && destination && byte_count) std::memmove(destination, source, byte_count);
}
} // namespace

zk_temporary_stuff_t g_temporary_stuff = copy_unscrambled;
// Never destroyed: blocks may be released by objects that outlive static destruction.
smem_container* g_pSharedMemoryContainer = new smem_container();

namespace {
u64 block_key(u32 crc, u32 length)
{
    // Crc 1 with length 16 gives 0x0000000100000010.
    return (u64(crc) << 32) | length;
}
} // namespace

smem_container::~smem_container()
{
    for (auto& b : m_blocks)
        Memory.mem_free(b.second);
}

smem_value* smem_container::dock(u32 crc, u32 length, const void* data)
{
    if (length && !data) return nullptr;
    const u64 key = block_key(crc, length);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto range = m_blocks.equal_range(key);
    for (auto i = range.first; i != range.second; ++i) {
        smem_value* v = i->second;
        // Different data can share crc and length, so the bytes decide; the multimap keeps such
        // blocks side by side.
        if (length == 0 || std::memcmp(v->value(), data, length) == 0) {
            v->dwReference.fetch_add(1, std::memory_order_relaxed);
            return v;
        }
    }
    smem_value* v = static_cast<smem_value*>(Memory.mem_alloc(sizeof(smem_value) + length));
    // The memory is raw, so the atomic has to be constructed before use; it starts at the caller's
    // reference.
    new (&v->dwReference) std::atomic<u32>(1);
    v->dwCRC = crc;
    v->dwLength = length;
    v->dwPad = 0;
    if (length) std::memcpy(v->value(), data, length);
    m_blocks.emplace_hint(range.second, key, v);
    return v;
}

void smem_container::release(smem_value* v)
{
    // Pairs with the acquire load in clean, so a releasing thread's writes come before the free.
    if (v) v->dwReference.fetch_sub(1, std::memory_order_acq_rel);
}

void smem_container::clean()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto i = m_blocks.begin(); i != m_blocks.end();) {
        // A count of 0 cannot rise meanwhile, as only dock revives such a block and it needs this
        // lock.
        if (i->second->dwReference.load(std::memory_order_acquire) == 0) {
            Memory.mem_free(i->second);
            i = m_blocks.erase(i);
        } else {
            ++i;
        }
    }
}

size_t smem_container::count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_blocks.size();
}

void smem_container::dump()
{
    // Lines are gathered under the lock and logged after it, so logging does not hold up other
    // threads.
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& b : m_blocks) {
            const smem_value* v = b.second;
            char line[96];
            std::snprintf(line, sizeof(line), "%08X(%6u):%u", v->dwCRC, v->dwLength,
                          v->dwReference.load(std::memory_order_relaxed));
            lines.emplace_back(line);
        }
    }
    for (const std::string& l : lines)
        Log(l.c_str());
}

size_t smem_container::stat_economy()
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t saved = 0;
    for (const auto& b : m_blocks) {
        const u32 refs = b.second->dwReference.load(std::memory_order_relaxed);
        // Three references to a 100-byte block save 2 x (16 + 100) = 232 bytes.
        if (refs > 1) saved += size_t(refs - 1) * (sizeof(smem_value) + b.second->dwLength);
    }
    return saved;
}

void _dump_open_files(int mode)
{
    std::vector<std::string> names;
    FS.open_files(names);
    if (mode == 1)
        for (const std::string& n : names)
            Msg("* open file: %s", n.c_str());
    Msg("* open files: %u", u32(names.size()));
}
