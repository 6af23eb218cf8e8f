// The engine's standard containers: the std ones with an allocator that takes
// every block from the core allocator (`Memory`), so container memory shows up
// in the memory statistics like everything else.
#pragma once
#include <deque>
#include <list>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "platform/core/zkMemory.h"

template <class T> class zk_allocator
{
public:
    typedef T value_type;

    zk_allocator() noexcept = default;
    template <class U> zk_allocator(const zk_allocator<U>&) noexcept {}

    // Room for n items from the core allocator; throws std::bad_alloc as std containers expect.
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = Memory.mem_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    // Returns a block to the core allocator.
    void deallocate(T* p, std::size_t) noexcept { Memory.mem_free(p); }

    template <class U> bool operator==(const zk_allocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const zk_allocator<U>&) const noexcept { return false; }
};

template <class T> using zk_vector = std::vector<T, zk_allocator<T>>;
template <class T> using zk_list = std::list<T, zk_allocator<T>>;
template <class T> using zk_deque = std::deque<T, zk_allocator<T>>;
template <class K, class P = std::less<K>> using zk_set = std::set<K, P, zk_allocator<K>>;
template <class K, class P = std::less<K>> using zk_multiset = std::multiset<K, P, zk_allocator<K>>;
template <class K, class V, class P = std::less<K>>
using zk_map = std::map<K, V, P, zk_allocator<std::pair<const K, V>>>;
template <class K, class V, class P = std::less<K>>
using zk_multimap = std::multimap<K, V, P, zk_allocator<std::pair<const K, V>>>;
