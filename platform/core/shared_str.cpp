// The string container: 32 shards, each an open-addressing table (linear
// probing) of (hash, record) slots under a spin lock held only for the probe.
// The shard is chosen by the hash's top bits and the slot by its low bits, so
// a lookup hashes the text once. Unreferenced records are dropped when a shard
// would grow and on clean(); a dropped record is unreachable from every table
// because its count is 0 and only dock (under the shard lock) revives records.
#include "platform/core/shared_str.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <sched.h>
#include <strings.h>
#include <vector>

namespace {
u64 mix(u64 a, u64 b)
{
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<u64>(r) ^ static_cast<u64>(r >> 64);
}

u64 load8(LPCSTR p)
{
    u64 w;
    std::memcpy(&w, p, 8);
    return w;
}
u64 load4(LPCSTR p)
{
    u32 w;
    std::memcpy(&w, p, 4);
    return w;
}

// The last 1..8 bytes of a text as one word, read without a byte-by-byte loop:
// overlapping fixed-size loads stay inside the n bytes.
u64 tail_word(LPCSTR s, size_t n)
{
    if (n >= 4) return (load4(s) << 32) | load4(s + n - 4);
    return (u64(u8(s[0])) << 16) | (u64(u8(s[n >> 1])) << 8) | u64(u8(s[n - 1]));
}

// A word-at-a-time multiply-mix hash; equal texts give equal hashes, and both
// halves of the result are well mixed (shard and slot use different bits).
u32 text_hash(LPCSTR s, size_t n)
{
    u64 h = 0x9E3779B97F4A7C15ull ^ n;
    size_t left = n;
    while (left > 8) {
        h = mix(h ^ load8(s), 0xE7037ED1A0B428DBull);
        s += 8;
        left -= 8;
    }
    // The final 1..8 bytes: one load of the last 8 when the text is that long.
    if (left) h = mix(h ^ (n >= 8 ? load8(s + left - 8) : tail_word(s, left)), 0x8EBC6AF09C88C6E3ull);
    h = mix(h, 0x589965CC75374CC3ull);
    return static_cast<u32>(h ^ (h >> 32));
}

// Equality of two n-byte texts by words (n known equal on both sides).
bool same_bytes(LPCSTR a, LPCSTR b, size_t n)
{
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i)) return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

class SpinLock
{
public:
    void lock()
    {
        for (unsigned spins = 0; m_flag.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_flag.load(std::memory_order_relaxed)) {
                if (++spins > 64)
                    sched_yield();
                else
                    __builtin_ia32_pause();
            }
        }
    }
    void unlock() { m_flag.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_flag{false};
};

struct Slot
{
    u32 hash;
    u32 length;     // the record's length, so a probe rejects most slots without touching the record
    str_value* rec; // null: empty
};
} // namespace

struct alignas(64) str_container::shard
{
    SpinLock lock;
    Slot* slots = nullptr;
    u32 mask = 0; // capacity - 1
    u32 used = 0; // records held (referenced or not)

    void insert_unlocked(u32 hash, str_value* rec)
    {
        u32 i = hash & mask;
        while (slots[i].rec)
            i = (i + 1) & mask;
        slots[i] = {hash, rec->dwLength, rec};
        ++used;
    }

    // Rebuilds the table with the given capacity, freeing unreferenced records when asked.
    void rebuild(u32 capacity, bool drop_dead)
    {
        Slot* old = slots;
        const u32 old_cap = slots ? mask + 1 : 0;
        slots = static_cast<Slot*>(Memory.mem_alloc(sizeof(Slot) * capacity));
        std::memset(slots, 0, sizeof(Slot) * capacity);
        mask = capacity - 1;
        used = 0;
        for (u32 i = 0; i < old_cap; ++i) {
            str_value* r = old[i].rec;
            if (!r) continue;
            if (drop_dead && r->dwReference.load(std::memory_order_acquire) == 0) {
                Memory.mem_free(r);
                continue;
            }
            insert_unlocked(old[i].hash, r);
        }
        Memory.mem_free(old);
    }

    u32 live_count() const
    {
        u32 n = 0;
        for (u32 i = 0; slots && i <= mask; ++i)
            if (slots[i].rec && slots[i].rec->dwReference.load(std::memory_order_acquire)) ++n;
        return n;
    }
};

static constinit str_container s_stringContainer;
str_container* g_pStringContainer = &s_stringContainer;

str_container::shard* str_container::get_shard(u32 hash)
{
    std::atomic<shard*>& slot = m_shards[hash >> 27];
    shard* s = slot.load(std::memory_order_acquire);
    if (__builtin_expect(s != nullptr, 1)) return s;
    shard* fresh = new shard();
    if (slot.compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return s;
}

str_value* str_container::dock(LPCSTR text)
{
    return text ? dock(text, std::strlen(text)) : nullptr;
}

str_value* str_container::dock(LPCSTR text, size_t length)
{
    if (!text) return nullptr;
    const u32 hash = text_hash(text, length);
    shard* s = get_shard(hash);
    s->lock.lock();
    if (s->slots) {
        for (u32 i = hash & s->mask;; i = (i + 1) & s->mask) {
            const Slot slot = s->slots[i]; // a copy: the table may be rebuilt once unlocked
            if (!slot.rec) break;
            if (slot.hash == hash && slot.length == length && same_bytes(slot.rec->value(), text, length)) {
                slot.rec->dwReference.fetch_add(1, std::memory_order_relaxed);
                s->lock.unlock();
                return slot.rec;
            }
        }
    }
    // Not held: keep the load at most one half before adding.
    if (!s->slots)
        s->rebuild(64, false);
    else if ((s->used + 1) * 2 > s->mask + 1) {
        const u32 live = s->live_count();
        u32 capacity = s->mask + 1;
        while ((live + 1) * 4 > capacity)
            capacity *= 2;
        s->rebuild(capacity, true);
    }
    str_value* rec = static_cast<str_value*>(Memory.mem_alloc(sizeof(str_value) + length + 1));
    new (&rec->dwReference) std::atomic<u32>(1);
    rec->dwLength = static_cast<u32>(length);
    rec->dwHash = hash;
    rec->dwPad = 0;
    char* dst = reinterpret_cast<char*>(rec + 1);
    std::memcpy(dst, text, length);
    dst[length] = 0;
    s->insert_unlocked(hash, rec);
    s->lock.unlock();
    return rec;
}

void str_container::clean()
{
    for (auto& slot : m_shards) {
        shard* s = slot.load(std::memory_order_acquire);
        if (!s) continue;
        s->lock.lock();
        if (s->slots) s->rebuild(s->mask + 1, true);
        s->lock.unlock();
    }
}

size_t str_container::count() const
{
    size_t n = 0;
    for (auto& slot : m_shards) {
        shard* s = slot.load(std::memory_order_acquire);
        if (!s) continue;
        s->lock.lock();
        n += s->used;
        s->lock.unlock();
    }
    return n;
}

void str_container::dump()
{
    // Collected first: logging docks strings and would re-enter a shard's lock.
    std::vector<std::pair<u32, std::string>> items;
    for (auto& slot : m_shards) {
        shard* s = slot.load(std::memory_order_acquire);
        if (!s) continue;
        s->lock.lock();
        for (u32 i = 0; s->slots && i <= s->mask; ++i)
            if (str_value* r = s->slots[i].rec)
                items.emplace_back(r->dwReference.load(std::memory_order_relaxed), r->value());
        s->lock.unlock();
    }
    for (const auto& it : items)
        Msg("ref[%4u]-len[%3u]: %s", it.first, u32(it.second.size()), it.second.c_str());
}

size_t str_container::stat_economy()
{
    size_t saved = 0;
    for (auto& slot : m_shards) {
        shard* s = slot.load(std::memory_order_acquire);
        if (!s) continue;
        s->lock.lock();
        for (u32 i = 0; s->slots && i <= s->mask; ++i)
            if (str_value* r = s->slots[i].rec) {
                const u32 refs = r->dwReference.load(std::memory_order_relaxed);
                if (refs > 1) saved += size_t(refs - 1) * (sizeof(str_value) + r->dwLength + 1);
            }
        s->lock.unlock();
    }
    return saved;
}

shared_str& shared_str::printf(LPCSTR format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    return *this = text;
}

LPSTR zk_strdup(LPCSTR text)
{
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    LPSTR copy = static_cast<LPSTR>(Memory.mem_alloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

namespace {
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Start and length of item `index`; false when the list is shorter.
bool find_item(LPCSTR src, int index, char separator, LPCSTR& begin, size_t& length)
{
    if (!src || !*src || index < 0) return false;
    LPCSTR p = src;
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, separator);
        if (!p) return false;
        ++p;
    }
    LPCSTR end = std::strchr(p, separator);
    begin = p;
    length = end ? size_t(end - p) : std::strlen(p);
    return true;
}

void trim_range(LPCSTR& begin, size_t& length)
{
    while (length && is_blank(*begin)) {
        ++begin;
        --length;
    }
    while (length && is_blank(begin[length - 1]))
        --length;
}

// Item `index`, or the default (empty without one) when the list is shorter; trimmed on request.
void item_or_default(LPCSTR src, int index, char separator, LPCSTR def, bool trim, LPCSTR& begin, size_t& length)
{
    if (!find_item(src, index, separator, begin, length)) {
        begin = def ? def : "";
        length = std::strlen(begin);
    }
    if (trim) trim_range(begin, length);
}
} // namespace

int _GetItemCount(LPCSTR src, char separator)
{
    if (!src || !*src) return 0;
    int n = 1;
    for (LPCSTR p = src; *p; ++p)
        if (*p == separator) ++n;
    return n;
}

LPSTR _GetItem(LPCSTR src, int index, LPSTR dst, size_t dst_size, char separator, LPCSTR def, bool trim)
{
    if (!dst || !dst_size) return dst;
    LPCSTR begin = nullptr;
    size_t length = 0;
    item_or_default(src, index, separator, def, trim, begin, length);
    if (length > dst_size - 1) length = dst_size - 1;
    std::memmove(dst, begin, length);
    dst[length] = 0;
    return dst;
}

std::string& _GetItem(LPCSTR src, int index, std::string& dst, char separator, LPCSTR def, bool trim)
{
    LPCSTR begin = nullptr;
    size_t length = 0;
    item_or_default(src, index, separator, def, trim, begin, length);
    dst.assign(begin, length);
    return dst;
}

shared_str& _GetItem(LPCSTR src, int index, shared_str& dst, char separator, LPCSTR def, bool trim)
{
    std::string item;
    _GetItem(src, index, item, separator, def, trim);
    dst = shared_str(item);
    return dst;
}

LPSTR _TrimLeft(LPSTR s)
{
    if (!s) return s;
    LPSTR p = s;
    while (is_blank(*p))
        ++p;
    if (p != s) std::memmove(s, p, std::strlen(p) + 1);
    return s;
}

LPSTR _TrimRight(LPSTR s)
{
    if (!s) return s;
    size_t n = std::strlen(s);
    while (n && is_blank(s[n - 1]))
        s[--n] = 0;
    return s;
}

LPSTR _Trim(LPSTR s)
{
    return _TrimRight(_TrimLeft(s));
}

std::string& _Trim(std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
    return s;
}

int _ParseItem(LPCSTR src, const zk_token* token_list)
{
    if (!src || !token_list) return -1;
    for (const zk_token* t = token_list; t->name; ++t)
        if (strcasecmp(src, t->name) == 0) return t->id;
    return -1;
}

int _ParseItem(LPCSTR src, int index, const zk_token* token_list)
{
    std::string item;
    _GetItem(src, index, item);
    return _ParseItem(item.c_str(), token_list);
}
