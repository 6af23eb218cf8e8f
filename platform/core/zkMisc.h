// Small shared services: the standard CRC-32, the core random generator, the
// shared-memory container that stores equal data blocks once, the build
// identity, the archive-unscrambling hook and an open-file dump.
#pragma once
#include "platform/core/zkTypes.h"
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

// Standard CRC-32 (as zlib and zip compute it) of size bytes.
ZKCORE_API u32 crc32(const void* data, size_t size);

// The core generator: seed = seed x 214013 + 2531011 (32-bit wrap-around),
// draw = (seed >> 16) & 0x7fff. Safe to share between threads (a draw may
// then repeat, it never tears).
class ZKCORE_API CRandom
{
public:
    explicit CRandom(s32 seed = 0) : m_seed(static_cast<u32>(seed)) {}
    CRandom(const CRandom& o) : m_seed(o.m_seed.load(std::memory_order_relaxed)) {}
    CRandom& operator=(const CRandom& o)
    {
        m_seed.store(o.m_seed.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    // Sets the seed.
    void seed(s32 s) { m_seed.store(static_cast<u32>(s), std::memory_order_relaxed); }
    // The current seed.
    s32 getSeed() const { return static_cast<s32>(m_seed.load(std::memory_order_relaxed)); }
    // The largest draw.
    static constexpr s32 maxI() { return 32767; }
    // The next draw, 0..32767.
    s32 Next()
    {
        const u32 s = m_seed.load(std::memory_order_relaxed) * 214013u + 2531011u;
        m_seed.store(s, std::memory_order_relaxed);
        return static_cast<s32>((s >> 16) & 0x7fff);
    }
    s32 randI() { return Next(); }
    // 0 .. max-1 (0 when max <= 0).
    s32 randI(s32 max) { return max > 0 ? Next() % max : 0; }
    // min .. max-1 (min when max <= min).
    s32 randI(s32 min, s32 max) { return min + randI(max - min); }
    // -range .. range-1.
    s32 randIs(s32 range) { return randI(-range, range); }
    // 0 .. 1.
    float randF() { return float(Next()) / 32767.f; }
    // 0 .. max.
    float randF(float max) { return float(Next()) * max / 32767.f; }
    // a + r x (b - a) / 32767, a .. b.
    float randF(float a, float b) { return a + float(Next()) * (b - a) / 32767.f; }
    // -range .. range.
    float randFs(float range) { return randF(-range, range); }

private:
    std::atomic<u32> m_seed;
};

extern ZKCORE_API CRandom Random;

// One shared block: reference count first, then crc, length and the bytes.
struct ZKCORE_API smem_value
{
    std::atomic<u32> dwReference;
    u32 dwCRC;
    u32 dwLength; // bytes
    u32 dwPad;
    u8* value() { return reinterpret_cast<u8*>(this + 1); }
    const u8* value() const { return reinterpret_cast<const u8*>(this + 1); }
};
static_assert(sizeof(smem_value) == 16, "the bytes follow a 16-byte header");

// Blocks shared by crc, length and content; thread-safe.
class ZKCORE_API smem_container
{
public:
    smem_container() = default;
    ~smem_container();
    smem_container(const smem_container&) = delete;
    smem_container& operator=(const smem_container&) = delete;
    // The block holding these bytes (an existing equal block or a new copy), with
    // one reference already taken for the caller (drop it with release).
    smem_value* dock(u32 crc, u32 length, const void* data);
    // Drops one reference (null ignored); a block at 0 waits for clean().
    static void release(smem_value* v);
    // Frees every block whose count is 0.
    void clean();
    // Number of blocks held.
    size_t count();
    // Logs each block's crc, length and count.
    void dump();
    // Bytes saved by sharing.
    size_t stat_economy();

private:
    std::mutex m_lock;
    std::multimap<u64, smem_value*> m_blocks; // key: crc << 32 | length
};

extern ZKCORE_API smem_container* g_pSharedMemoryContainer;

// A counted handle to a shared block of T items.
template <class T> class ref_smem
{
public:
    ref_smem() = default;
    ref_smem(const ref_smem& o) : p_(o.p_)
    {
        if (p_) p_->dwReference.fetch_add(1, std::memory_order_relaxed);
    }
    ref_smem& operator=(const ref_smem& o)
    {
        if (o.p_) o.p_->dwReference.fetch_add(1, std::memory_order_relaxed);
        smem_container::release(p_);
        p_ = o.p_;
        return *this;
    }
    ~ref_smem() { smem_container::release(p_); }
    // Shares count items under their crc.
    void create(u32 crc, u32 count, const T* items)
    {
        smem_value* v = g_pSharedMemoryContainer->dock(crc, count * u32(sizeof(T)), items);
        smem_container::release(p_);
        p_ = v;
    }
    // Drops the handle's reference.
    void destroy()
    {
        smem_container::release(p_);
        p_ = nullptr;
    }
    T* get() const { return p_ ? reinterpret_cast<T*>(p_->value()) : nullptr; }
    operator T*() const { return get(); }
    T& operator[](size_t i) const { return get()[i]; }
    // Number of T items.
    u32 size() const { return p_ ? p_->dwLength / u32(sizeof(T)) : 0; }
    smem_value* _get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    smem_value* p_ = nullptr;
};

// Build date text ("Mmm dd yyyy") and build number; set by start-up before the core initialises.
extern ZKCORE_API LPCSTR build_date;
extern ZKCORE_API u32 build_id;

// The archive hook: unscrambles byte_count bytes from source into destination.
typedef void (*zk_temporary_stuff_t)(const void* source, const u32& byte_count, void* destination);
extern ZKCORE_API zk_temporary_stuff_t g_temporary_stuff;

// Logs the process's open files: their count, and each path when mode is 1.
ZKCORE_API void _dump_open_files(int mode);
