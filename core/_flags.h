// A word of bit flags (8, 16 or 32 bits). Set and Test are the forms the
// engine's flag words use; the lower-case operations cover the rest.
#pragma once
#include "platform/core/zkTypes.h"

template <class T> struct _flags
{
    typedef T TYPE;
    typedef _flags<T> Self;
    typedef Self& SelfRef;
    typedef const Self& SelfCRef;

    T flags;

    // The whole word.
    T get() const { return flags; }
    // Clears every bit.
    SelfRef zero()
    {
        flags = T(0);
        return *this;
    }
    // Sets every bit.
    SelfRef one()
    {
        flags = T(~T(0));
        return *this;
    }
    // Inverts every bit, or the bits of mask.
    SelfRef invert()
    {
        flags = T(~flags);
        return *this;
    }
    SelfRef invert(const T mask)
    {
        flags = T(flags ^ mask);
        return *this;
    }
    // Replaces the word.
    SelfRef assign(const T mask)
    {
        flags = mask;
        return *this;
    }
    SelfRef assign(SelfCRef f)
    {
        flags = f.flags;
        return *this;
    }
    // ORs the mask in when `on` is non-zero, else clears the mask bits.
    SelfRef Set(const T mask, BOOL on)
    {
        flags = on ? T(flags | mask) : T(flags & T(~mask));
        return *this;
    }
    SelfRef set(const T mask, BOOL on) { return Set(mask, on); }
    // The word ANDed with the mask: non-zero when any bit of the mask is set.
    T Test(const T mask) const { return T(flags & mask); }
    T test(const T mask) const { return Test(mask); }
    // Clears the mask bits.
    SelfRef clear(const T mask)
    {
        flags = T(flags & T(~mask));
        return *this;
    }
    // True when every bit of the mask is set.
    BOOL is(const T mask) const { return mask == T(flags & mask); }
    // True when any bit of the mask is set.
    BOOL is_any(const T mask) const { return T(flags & mask) != T(0); }
    // True when no bit of the mask is set.
    BOOL is_none(const T mask) const { return T(flags & mask) == T(0); }
    // ORs the mask in.
    SelfRef or_(const T mask)
    {
        flags = T(flags | mask);
        return *this;
    }
    // Keeps only the mask bits.
    SelfRef and_(const T mask)
    {
        flags = T(flags & mask);
        return *this;
    }
    // Exact equality.
    bool operator==(SelfCRef f) const { return flags == f.flags; }
};

typedef _flags<u8> Flags8;
typedef _flags<u16> Flags16;
typedef _flags<u32> Flags32;
typedef _flags<u64> Flags64;
static_assert(sizeof(Flags32) == 4, "one word");
