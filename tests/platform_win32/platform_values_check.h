// Shared by the generated platform-values tests: a declared value beside the
// table's, and a record's declared layout beside the one the table gives it on
// this 64-bit build (the table's sizes and offsets are the 32-bit build's; a
// field the table types as a pointer may be pointer-sized here, and then sits
// at its natural alignment, which moves the fields after it).
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform_values {

struct Value
{
    const char* name;
    long long declared;
    long long expected; // the table's number; for a handle, its 32-bit pattern
    bool pointer;       // declared as a pointer (a handle or a resource number)
};

// The table's number as this build holds it: a handle's 32-bit pattern widens with its sign, as
// handles do on the platform's 64-bit build ((HWND)-1 is 0xFFFFFFFF there and all ones here).
inline long long Expected(const Value& v)
{
    if (!v.pointer) return v.expected;
    return static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.expected)));
}

// A value as a number: integers as they are, pointers (handles, resource numbers) by their address.
template <class T> long long ValueOf(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<long long>(reinterpret_cast<std::intptr_t>(v));
    else
        return static_cast<long long>(v);
}

struct Field
{
    const char* name;
    size_t declaredOffset;
    size_t declaredSize;
    size_t tableOffset; // on the 32-bit build
    size_t tableSize;
    size_t tableAlign;
    bool pointer; // the table types it as a pointer or a pointer-sized integer
};

struct Record
{
    const char* name;
    size_t declaredSize;
    size_t declaredAlign;
    size_t tableSize; // on the 32-bit build
    const Field* fields;
    size_t count;
};

inline size_t AlignUp(size_t at, size_t align)
{
    return (at + align - 1) / align * align;
}

// Walks the table's fields in order and checks each declared offset and size, then the record's size.
inline void ExpectLayout(const Record& r)
{
    size_t at = 0, top = 1;
    bool widened = false;
    for (size_t i = 0; i < r.count; ++i) {
        const Field& f = r.fields[i];
        size_t size = f.tableSize, align = f.tableAlign;
        if (f.pointer && f.declaredSize == sizeof(void*)) {
            size = align = sizeof(void*);
            widened = true;
        }
        at = AlignUp(at, align);
        EXPECT_EQ(f.declaredOffset, at) << r.name << "::" << f.name;
        EXPECT_EQ(f.declaredSize, size) << r.name << "::" << f.name;
        if (!widened) {
            EXPECT_EQ(f.declaredOffset, f.tableOffset) << r.name << "::" << f.name;
        }
        at += size;
        top = align > top ? align : top;
    }
    EXPECT_EQ(r.declaredSize, AlignUp(at, top)) << r.name;
    if (!widened) {
        EXPECT_EQ(r.declaredSize, r.tableSize) << r.name;
    }
}

} // namespace platform_values
