// Counted handles of shared resources. The resource carries its own count
// (`dwReference`); a handle adds one while it holds the resource and the last
// handle to let go destroys it through the core allocator. resptr_base is the
// raw pointer with the counting steps; resptr_core is the handle type every
// subsystem uses, deriving from a policy that adds the creation operations.
#pragma once
#include "core/zk_alloc.h"

template <class T> class resptr_base
{
public:
    typedef T self_type;

    // The held pointer (null when empty).
    T* _get() const { return p_; }
    // Adds one reference to a non-null target.
    void _inc()
    {
        if (p_) p_->dwReference++;
    }
    // Takes one reference away; at 0 destroys the target (virtual destructor when it has
    // one), frees it from its complete object's start and nulls the handle.
    void _dec()
    {
        if (!p_) return;
        p_->dwReference--;
        if (0 == p_->dwReference) DeleteAndNull(p_);
    }
    // Takes the new target first, then releases the old one, so self-assignment is safe.
    void _set(T* rhs)
    {
        if (rhs) rhs->dwReference++;
        _dec();
        p_ = rhs;
    }
    void _set(const resptr_base<T>& rhs) { _set(rhs.p_); }
    // Forgets the pointer without releasing it.
    void _clear() { p_ = nullptr; }

protected:
    resptr_base() = default;
    T* p_ = nullptr;
};

template <class T, class C> class resptr_core : public C
{
protected:
    using C::p_;

public:
    typedef resptr_core<T, C> self;

    resptr_core() = default;
    // Holds rhs, adding a reference.
    resptr_core(T* rhs) { this->_set(rhs); }
    // Holds what rhs holds, adding a reference.
    resptr_core(const self& rhs) { this->_set(rhs._get()); }
    // Releases the held reference.
    ~resptr_core() { this->_dec(); }

    // Holds rhs instead (_set).
    self& operator=(T* rhs)
    {
        this->_set(rhs);
        return *this;
    }
    self& operator=(const self& rhs)
    {
        this->_set(rhs._get());
        return *this;
    }

    // The held resource (the caller keeps the handle non-null).
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    // True when a resource is held.
    explicit operator bool() const { return p_ != nullptr; }
    // True when empty.
    bool operator!() const { return p_ == nullptr; }
    // Compares the held pointers.
    bool operator==(const self& rhs) const { return p_ == rhs._get(); }
    bool operator!=(const self& rhs) const { return p_ != rhs._get(); }
    bool operator==(const T* rhs) const { return p_ == rhs; }
    bool operator<(const self& rhs) const { return p_ < rhs._get(); }
    // Exchanges the held pointers without touching the counts.
    void swap(self& rhs)
    {
        T* t = p_;
        p_ = rhs.p_;
        rhs.p_ = t;
    }
};
