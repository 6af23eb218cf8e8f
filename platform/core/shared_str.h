// Interned strings. `g_pStringContainer` keeps one record per distinct text;
// a `shared_str` is a pointer to such a record, so equal texts compare by
// pointer and copying costs one reference. Docking hashes the text once and
// probes a sharded open-addressing table under that shard's lock; the record
// it returns already carries the caller's reference, so a concurrent clean()
// can never free it in between. Records whose count drops to 0 stay until the
// container's next clean (when a shard grows, or on Memory.mem_compact).
// Also here: zk_strdup and the comma-list helpers over C strings.
#pragma once
#include "platform/core/zkTypes.h"
#include <atomic>
#include <cstring>
#include <string>

// One interned text: the reference count is the first 32-bit word, the text
// follows the header.
struct ZKCORE_API str_value
{
    std::atomic<u32> dwReference;
    u32 dwLength; // bytes of text, terminator not counted
    u32 dwHash;   // the container's hash of the text
    u32 dwPad;
    // The zero-terminated text.
    LPCSTR value() const { return reinterpret_cast<LPCSTR>(this + 1); }
};
static_assert(sizeof(str_value) == 16, "the text follows a 16-byte header");

class ZKCORE_API str_container
{
public:
    constexpr str_container() = default;
    str_container(const str_container&) = delete;
    str_container& operator=(const str_container&) = delete;
    // The record for this text with one reference added for the caller; null for null text.
    str_value* dock(LPCSTR text);
    // The record for text of a known length (may hold no terminator); one reference added.
    str_value* dock(LPCSTR text, size_t length);
    // Frees every record whose reference count is 0.
    void clean();
    // Number of records held, referenced or not.
    size_t count() const;
    // Logs every record with its reference count.
    void dump();
    // Bytes saved by sharing: (references - 1) x text size, summed over the records.
    size_t stat_economy();

    struct shard;

private:
    shard* get_shard(u32 hash);
    static constexpr u32 shard_count = 32;
    std::atomic<shard*> m_shards[shard_count] = {};
};

extern ZKCORE_API str_container* g_pStringContainer;

// A handle to an interned text, or null.
class ZKCORE_API shared_str
{
public:
    shared_str() = default;
    shared_str(LPCSTR text) : p_(text ? g_pStringContainer->dock(text) : nullptr) {}
    shared_str(const std::string& text) : p_(g_pStringContainer->dock(text.data(), text.size())) {}
    shared_str(const shared_str& o) : p_(o.p_) { add_ref(); }
    shared_str(shared_str&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~shared_str() { release(); }

    shared_str& operator=(const shared_str& o)
    {
        if (o.p_ != p_) {
            str_value* keep = o.p_;
            if (keep) keep->dwReference.fetch_add(1, std::memory_order_relaxed);
            release();
            p_ = keep;
        }
        return *this;
    }
    shared_str& operator=(shared_str&& o) noexcept
    {
        if (this != &o) {
            release();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    shared_str& operator=(LPCSTR text)
    {
        str_value* v = text ? g_pStringContainer->dock(text) : nullptr;
        release();
        p_ = v;
        return *this;
    }

    // The text, or null for a null handle.
    LPCSTR c_str() const { return p_ ? p_->value() : nullptr; }
    LPCSTR operator*() const { return c_str(); }
    bool operator!() const { return p_ == nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    // Text length in bytes; 0 for a null handle.
    u32 size() const { return p_ ? p_->dwLength : 0; }
    // The record (null for a null handle).
    str_value* _get() const { return p_; }
    // The container's hash of the text (0 for null).
    u32 _hash() const { return p_ ? p_->dwHash : 0; }
    // Formats printf-style into a new interned text.
    shared_str& printf(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    void swap(shared_str& o) noexcept
    {
        str_value* t = p_;
        p_ = o.p_;
        o.p_ = t;
    }
    bool equal(const shared_str& o) const { return p_ == o.p_; }

private:
    void add_ref()
    {
        if (p_) p_->dwReference.fetch_add(1, std::memory_order_relaxed);
    }
    void release()
    {
        if (p_) p_->dwReference.fetch_sub(1, std::memory_order_acq_rel);
        p_ = nullptr;
    }
    str_value* p_ = nullptr;
};

inline bool operator==(const shared_str& a, const shared_str& b)
{
    return a._get() == b._get();
}
inline bool operator!=(const shared_str& a, const shared_str& b)
{
    return a._get() != b._get();
}
// Pointer order: cheap, stable within a run, not alphabetical (see SharedStrLess).
inline bool operator<(const shared_str& a, const shared_str& b)
{
    return a._get() < b._get();
}

// The text order of maps keyed by shared_str: one record is equal to itself,
// otherwise the texts compare byte by byte as unsigned characters. Both handles are non-null.
inline bool SharedStrLess(const shared_str& a, const shared_str& b)
{
    if (a._get() == b._get()) return false;
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}
struct shared_str_less
{
    bool operator()(const shared_str& a, const shared_str& b) const { return SharedStrLess(a, b); }
};

// A name and its value in a lookup table that ends with a null name.
struct zk_token
{
    LPCSTR name;
    int id;
};

// A copy of text from the core allocator (free with Memory.mem_free / zk_free); null for null.
ZKCORE_API LPSTR zk_strdup(LPCSTR text);
// Number of items of a separated list ("" has one empty item; null has none).
ZKCORE_API int _GetItemCount(LPCSTR src, char separator = ',');
// Copies item `index` into dst (at most dst_size - 1 characters, cut, always terminated);
// def when the list is shorter; trims blanks when asked. Returns dst.
ZKCORE_API LPSTR _GetItem(LPCSTR src, int index, LPSTR dst, size_t dst_size, char separator = ',', LPCSTR def = "",
                          bool trim = true);
template <size_t N>
inline LPSTR _GetItem(LPCSTR src, int index, char (&dst)[N], char separator = ',', LPCSTR def = "", bool trim = true)
{
    return _GetItem(src, index, dst, N, separator, def, trim);
}
// Item `index` as an interned string (def when the list is shorter).
ZKCORE_API shared_str& _GetItem(LPCSTR src, int index, shared_str& dst, char separator = ',', LPCSTR def = "",
                                bool trim = true);
// Item `index` as a std::string.
ZKCORE_API std::string& _GetItem(LPCSTR src, int index, std::string& dst, char separator = ',', LPCSTR def = "",
                                 bool trim = true);
// Removes leading and trailing blanks (space, tab, CR, LF) in place; returns s.
ZKCORE_API LPSTR _Trim(LPSTR s);
ZKCORE_API LPSTR _TrimLeft(LPSTR s);
ZKCORE_API LPSTR _TrimRight(LPSTR s);
ZKCORE_API std::string& _Trim(std::string& s);
// The id of the token whose name equals src (letter case ignored); -1 when none does.
ZKCORE_API int _ParseItem(LPCSTR src, const zk_token* token_list);
// The id of the token named by item `index` of the comma list src; -1 when none.
ZKCORE_API int _ParseItem(LPCSTR src, int index, const zk_token* token_list);
