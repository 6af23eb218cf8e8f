// Object creation and deletion through the core allocator. NewObject takes
// raw memory from `Memory` and constructs in place; DeleteAndNull runs the
// destructor and frees from the start of the complete object, so deleting
// through a base pointer of a class with a virtual destructor is safe.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/core/zkMemory.h"

// A new T built from args in core-allocator memory; null (nothing constructed) when the
// allocation fails.
template <class T, class... Args> T* NewObject(Args&&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned types need their own allocation");
    void* p = Memory.mem_alloc(sizeof(T));
    if (!p) return nullptr;
    try {
        return ::new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        Memory.mem_free(p);
        throw;
    }
}

// Runs p's destructor (the virtual one when there is one) and frees the complete object;
// null is ignored.
template <class T> void DestroyAndFree(T* p)
{
    if (!p) return;
    typedef std::remove_cv_t<T> U;
    U* q = const_cast<U*>(p);
    void* start;
    if constexpr (std::is_polymorphic_v<U>)
        start = dynamic_cast<void*>(q);
    else
        start = static_cast<void*>(q);
    q->~U();
    Memory.mem_free(start);
}

// DestroyAndFree, then nulls the pointer.
template <class T> void DeleteAndNull(T*& p)
{
    DestroyAndFree(p);
    p = nullptr;
}

// Frees a raw core-allocator block and nulls the pointer; null is ignored.
template <class T> void FreeAndNull(T*& p)
{
    Memory.mem_free(const_cast<void*>(static_cast<const void*>(p)));
    p = nullptr;
}

// Room for n pointers, uninitialised; null when the size overflows or the allocation fails.
template <class T = void> T** AllocPointerArray(std::size_t n)
{
    if (n > std::size_t(-1) / sizeof(T*)) return nullptr;
    return static_cast<T**>(Memory.mem_alloc(n * sizeof(T*)));
}
