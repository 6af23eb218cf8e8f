// Fixed-capacity vector: N items stored in place, then a u32 count. It never
// allocates, so per-frame code (polygon clipping, query results) uses it; the
// capacity is a hard limit and going past it is an assertion, never an overflow.
#pragma once
#include "platform/core/zkDebug.h"
#include "platform/core/zkTypes.h"

template <class T, u32 N> class svector
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef u32 size_type;

    // Empty (count 0).
    svector() : count(0) {}
    // n copies of v (n within the capacity).
    svector(u32 n, const T& v) : count(0) { assign(n, v); }

    // Number of items in use.
    u32 size() const { return count; }
    // Capacity.
    static constexpr u32 capacity() { return N; }
    // True when no item, or every slot, is in use.
    bool empty() const { return count == 0; }
    bool full() const { return count == N; }
    // Forgets every item (count 0).
    void clear() { count = 0; }

    // Appends a copy (asserts when full).
    void push_back(const T& v)
    {
        R_ASSERT2(count < N, "svector capacity exceeded");
        if (count < N) array[count++] = v;
    }
    // Appends a slot and returns it (asserts when full).
    T& emplace_back()
    {
        R_ASSERT2(count < N, "svector capacity exceeded");
        return count < N ? array[count++] : array[N - 1];
    }
    // Drops the last item (no effect when empty).
    void pop_back()
    {
        if (count) --count;
    }
    // Sets the count (within the capacity; new items keep whatever the slots held).
    void resize(u32 n)
    {
        R_ASSERT2(n <= N, "svector capacity exceeded");
        count = n <= N ? n : N;
    }
    // Replaces the contents with n copies of v.
    void assign(u32 n, const T& v)
    {
        resize(n);
        for (u32 i = 0; i < count && i < N; ++i)
            array[i] = v;
    }
    // Removes item i, moving the later items down.
    void erase(u32 i)
    {
        R_ASSERT(i < count);
        if (i >= count) return;
        for (u32 k = i + 1; k < count && k < N; ++k)
            array[k - 1] = array[k];
        --count;
    }
    void erase(iterator it) { erase(u32(it - begin())); }
    // Inserts v before item i (i up to the count; asserts when full).
    void insert(u32 i, const T& v)
    {
        R_ASSERT2(count < N && i <= count, "svector capacity exceeded");
        if (count >= N || i > count) return;
        for (u32 k = count; k > i; --k)
            array[k] = array[k - 1];
        array[i] = v;
        ++count;
    }

    // Item i (the caller keeps i below the count).
    T& operator[](u32 i) { return array[i]; }
    const T& operator[](u32 i) const { return array[i]; }
    // First and last items, and the storage (the caller keeps the vector non-empty).
    T& front() { return array[0]; }
    const T& front() const { return array[0]; }
    T& back() { return array[count - 1]; }
    const T& back() const { return array[count - 1]; }
    T* data() { return array; }
    const T* data() const { return array; }
    // The items in use, in order.
    iterator begin() { return array; }
    iterator end() { return array + count; }
    const_iterator begin() const { return array; }
    const_iterator end() const { return array + count; }

    // Same count and equal items.
    bool operator==(const svector& o) const
    {
        if (count != o.count) return false;
        for (u32 i = 0; i < count; ++i)
            if (!(array[i] == o.array[i])) return false;
        return true;
    }

private:
    T array[N];
    u32 count;
};
