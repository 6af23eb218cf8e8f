// The engine's delegate: an object pointer bound to one of its member
// functions (or a plain function), called later without knowing the class.
// Loading steps, parallel tasks and object-destruction callbacks are held as
// delegates. Two delegates are equal when they hold the same object and the
// same function; an empty delegate holds neither.
//
// The member-function pointer is kept as its raw bytes next to a small
// per-signature call stub, so a delegate is a fixed-size value with no
// allocation and works for any class layout the compiler supports.
#pragma once
#include <cstring>
#include <functional>
#include <type_traits>

namespace fastdelegate {
namespace detail {
// Room for a member-function pointer of any class (two words on the Itanium ABI).
constexpr unsigned kMethodBytes = 2 * sizeof(void*);

typedef void (*AnyFunction)();

struct Binding
{
    void* object = nullptr;
    AnyFunction stub = nullptr; // call stub, typed by the delegate that stores it
    alignas(void*) unsigned char method[kMethodBytes] = {};

    bool empty() const { return stub == nullptr; }
    void clear() { *this = Binding(); }
    bool operator==(const Binding& o) const
    {
        return object == o.object && stub == o.stub && std::memcmp(method, o.method, kMethodBytes) == 0;
    }
    bool operator<(const Binding& o) const
    {
        if (object != o.object) return std::less<void*>()(object, o.object);
        if (stub != o.stub) return std::less<void*>()(reinterpret_cast<void*>(stub), reinterpret_cast<void*>(o.stub));
        return std::memcmp(method, o.method, kMethodBytes) < 0;
    }
    template <class M> void store(void* obj, M m, AnyFunction s)
    {
        static_assert(sizeof(M) <= kMethodBytes, "member-function pointer too large");
        clear();
        object = obj;
        stub = s;
        std::memcpy(method, &m, sizeof(M));
    }
    template <class M> M load() const
    {
        M m;
        std::memcpy(&m, method, sizeof(M));
        return m;
    }
};
} // namespace detail

// A delegate taking no argument and returning R.
template <class R = void> class FastDelegate0
{
public:
    typedef R (*StaticFunction)();

    // Empty, or bound to obj's member function m.
    FastDelegate0() = default;
    template <class X, class Y> FastDelegate0(Y* obj, R (X::*m)()) { bind(obj, m); }
    template <class X, class Y> FastDelegate0(const Y* obj, R (X::*m)() const) { bind(obj, m); }
    // Bound to a plain function.
    explicit FastDelegate0(StaticFunction f) { bind(f); }

    // Binds obj's member function m (obj may be a class derived from m's class).
    template <class X, class Y> void bind(Y* obj, R (X::*m)())
    {
        typedef R (X::*M)();
        m_b.store(static_cast<void*>(static_cast<X*>(obj)), m,
                  reinterpret_cast<detail::AnyFunction>(&CallMember<X, M>));
    }
    template <class X, class Y> void bind(const Y* obj, R (X::*m)() const)
    {
        typedef R (X::*M)() const;
        m_b.store(const_cast<void*>(static_cast<const void*>(static_cast<const X*>(obj))), m,
                  reinterpret_cast<detail::AnyFunction>(&CallConstMember<X, M>));
    }
    // Binds a plain function.
    void bind(StaticFunction f)
    {
        if (!f) {
            m_b.clear();
            return;
        }
        m_b.store(nullptr, f, reinterpret_cast<detail::AnyFunction>(&CallStatic));
    }
    // Calls the bound function (the caller keeps the delegate non-empty).
    R operator()() const { return reinterpret_cast<Stub>(m_b.stub)(m_b); }
    // True when nothing is bound.
    bool empty() const { return m_b.empty(); }
    // Unbinds.
    void clear() { m_b.clear(); }
    // True when something is bound.
    explicit operator bool() const { return !empty(); }
    bool operator!() const { return empty(); }
    // Same object and same function; an ordering for sorted containers.
    bool operator==(const FastDelegate0& o) const { return m_b == o.m_b; }
    bool operator!=(const FastDelegate0& o) const { return !(m_b == o.m_b); }
    bool operator<(const FastDelegate0& o) const { return m_b < o.m_b; }

private:
    typedef R (*Stub)(const detail::Binding&);
    template <class X, class M> static R CallMember(const detail::Binding& b)
    {
        return (static_cast<X*>(b.object)->*b.load<M>())();
    }
    template <class X, class M> static R CallConstMember(const detail::Binding& b)
    {
        return (static_cast<const X*>(b.object)->*b.load<M>())();
    }
    static R CallStatic(const detail::Binding& b) { return b.load<StaticFunction>()(); }

    detail::Binding m_b;
};

// A delegate taking one argument of type P and returning R.
template <class P, class R = void> class FastDelegate1
{
public:
    typedef R (*StaticFunction)(P);

    // Empty, or bound to obj's member function m.
    FastDelegate1() = default;
    template <class X, class Y> FastDelegate1(Y* obj, R (X::*m)(P)) { bind(obj, m); }
    template <class X, class Y> FastDelegate1(const Y* obj, R (X::*m)(P) const) { bind(obj, m); }
    // Bound to a plain function.
    explicit FastDelegate1(StaticFunction f) { bind(f); }

    // Binds obj's member function m (obj may be a class derived from m's class).
    template <class X, class Y> void bind(Y* obj, R (X::*m)(P))
    {
        typedef R (X::*M)(P);
        m_b.store(static_cast<void*>(static_cast<X*>(obj)), m,
                  reinterpret_cast<detail::AnyFunction>(&CallMember<X, M>));
    }
    template <class X, class Y> void bind(const Y* obj, R (X::*m)(P) const)
    {
        typedef R (X::*M)(P) const;
        m_b.store(const_cast<void*>(static_cast<const void*>(static_cast<const X*>(obj))), m,
                  reinterpret_cast<detail::AnyFunction>(&CallConstMember<X, M>));
    }
    // Binds a plain function.
    void bind(StaticFunction f)
    {
        if (!f) {
            m_b.clear();
            return;
        }
        m_b.store(nullptr, f, reinterpret_cast<detail::AnyFunction>(&CallStatic));
    }
    // Calls the bound function (the caller keeps the delegate non-empty).
    R operator()(P p) const { return reinterpret_cast<Stub>(m_b.stub)(m_b, static_cast<P>(p)); }
    bool empty() const { return m_b.empty(); }
    void clear() { m_b.clear(); }
    explicit operator bool() const { return !empty(); }
    bool operator!() const { return empty(); }
    // Same object and same function; an ordering for sorted containers.
    bool operator==(const FastDelegate1& o) const { return m_b == o.m_b; }
    bool operator!=(const FastDelegate1& o) const { return !(m_b == o.m_b); }
    bool operator<(const FastDelegate1& o) const { return m_b < o.m_b; }

private:
    typedef R (*Stub)(const detail::Binding&, P);
    template <class X, class M> static R CallMember(const detail::Binding& b, P p)
    {
        return (static_cast<X*>(b.object)->*b.load<M>())(static_cast<P>(p));
    }
    template <class X, class M> static R CallConstMember(const detail::Binding& b, P p)
    {
        return (static_cast<const X*>(b.object)->*b.load<M>())(static_cast<P>(p));
    }
    static R CallStatic(const detail::Binding& b, P p) { return b.load<StaticFunction>()(static_cast<P>(p)); }

    detail::Binding m_b;
};

// A delegate bound to obj's member function m, typed from m's signature.
template <class X, class Y, class R> FastDelegate0<R> MakeDelegate(Y* obj, R (X::*m)())
{
    return FastDelegate0<R>(obj, m);
}
template <class X, class Y, class R> FastDelegate0<R> MakeDelegate(const Y* obj, R (X::*m)() const)
{
    return FastDelegate0<R>(obj, m);
}
template <class X, class Y, class P, class R> FastDelegate1<P, R> MakeDelegate(Y* obj, R (X::*m)(P))
{
    return FastDelegate1<P, R>(obj, m);
}
template <class X, class Y, class P, class R> FastDelegate1<P, R> MakeDelegate(const Y* obj, R (X::*m)(P) const)
{
    return FastDelegate1<P, R>(obj, m);
}
} // namespace fastdelegate
