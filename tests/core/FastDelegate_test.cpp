// Delegates: binding, calling, comparing, and binding through bases.
#include "core/FastDelegate.h"
#include "core/zk_containers.h"

#include <gtest/gtest.h>

#include <algorithm>

using fastdelegate::FastDelegate0;
using fastdelegate::FastDelegate1;
using fastdelegate::MakeDelegate;

namespace {
// Call target whose methods differ in return type, argument, constness and virtual dispatch, while
// sharing one value so that a call made through a delegate shows up in it.
struct Counter
{
    int value = 0;
    void Step() { ++value; }
    void Other() { value += 100; }
    bool Done() { return value >= 2; }
    int Add(int n) { return value += n; }
    int Get() const { return value; }
    virtual int Scale(int n) { return n * 2; }
    virtual ~Counter() = default;
};
// Has a virtual table and data of its own, so as a first base it takes up real space in front of
// the next one.
struct Pad
{
    virtual ~Pad() = default;
    double pad[3] = {};
};
// Counter comes second, so its part lies behind Pad's and a Triple* converted to Counter* changes
// address.
struct Triple : Pad, Counter
{
    int Scale(int n) override { return n * 3; }
};

int g_static = 0;
void StaticStep()
{
    ++g_static;
}
int StaticTwice(int n)
{
    return n * 2;
}
} // namespace

TEST(FastDelegate, BindAndCall)
{
    Counter c;
    FastDelegate0<> d;
    EXPECT_TRUE(d.empty());
    EXPECT_FALSE(d);
    // The delegate works on c itself, not on a copy: the two calls below leave c.value at 2.
    d.bind(&c, &Counter::Step);
    ASSERT_FALSE(d.empty());
    d();
    d();
    EXPECT_EQ(c.value, 2);

    FastDelegate0<bool> done = MakeDelegate(&c, &Counter::Done);
    EXPECT_TRUE(done());
    FastDelegate1<int, int> add = MakeDelegate(&c, &Counter::Add);
    // The two steps left 2, so adding 5 returns 7.
    EXPECT_EQ(add(5), 7);
    FastDelegate0<int> get = MakeDelegate(static_cast<const Counter*>(&c), &Counter::Get);
    EXPECT_EQ(get(), 7);

    d.clear();
    EXPECT_TRUE(d.empty());
}

TEST(FastDelegate, Comparison)
{
    Counter a, b;
    const FastDelegate0<> a1 = MakeDelegate(&a, &Counter::Step);
    const FastDelegate0<> a2(&a, &Counter::Step);
    const FastDelegate0<> aOther = MakeDelegate(&a, &Counter::Other);
    const FastDelegate0<> b1 = MakeDelegate(&b, &Counter::Step);
    EXPECT_TRUE(a1 == a2);
    EXPECT_FALSE(a1 != a2);
    EXPECT_TRUE(a1 != aOther);
    EXPECT_TRUE(a1 != b1);
    EXPECT_TRUE(FastDelegate0<>() == FastDelegate0<>());
    EXPECT_TRUE(a1 != FastDelegate0<>());
    // Exactly one order may hold between two different delegates, which sorted containers rely on.
    EXPECT_TRUE((a1 < b1) != (b1 < a1));

    // A list of delegates can find and remove one by value, as the registries do.
    zk_vector<FastDelegate0<>> list{a1, aOther, b1};
    // a2 was built separately but equals a1, so the first element goes. Calling the remaining
    // aOther and b1 gives a 100 and b 1; had a1 stayed, a would end at 101.
    list.erase(std::find(list.begin(), list.end(), a2));
    ASSERT_EQ(list.size(), 2u);
    for (auto& d : list)
        d();
    EXPECT_EQ(a.value, 100);
    EXPECT_EQ(b.value, 1);
}

TEST(FastDelegate, VirtualAndSecondaryBase)
{
    Triple t;
    // Counter is not Triple's first base: the object pointer is adjusted at bind time.
    FastDelegate1<int, int> scale = MakeDelegate(&t, &Counter::Scale);
    EXPECT_EQ(scale(4), 12); // the override runs
    FastDelegate1<int, int> add = MakeDelegate(&t, &Counter::Add);
    add(3);
    EXPECT_EQ(t.value, 3);
    Counter* asBase = &t;
    // Binding through Triple* or through Counter* must give equal delegates, since both end at the
    // same Counter part.
    EXPECT_TRUE(scale == MakeDelegate(asBase, &Counter::Scale));
}

TEST(FastDelegate, PlainFunctions)
{
    // The counter is global and outlives the test, so it is reset for repeated runs in one
    // process.
    g_static = 0;
    FastDelegate0<> s(&StaticStep);
    s();
    EXPECT_EQ(g_static, 1);
    FastDelegate1<int, int> t(&StaticTwice);
    EXPECT_EQ(t(21), 42);
    EXPECT_TRUE((t == FastDelegate1<int, int>(&StaticTwice)));
    // The cast gives the null a function pointer type; a delegate made from it must count as
    // empty, not as bound.
    FastDelegate0<> none(static_cast<void (*)()>(nullptr));
    EXPECT_TRUE(none.empty());
}
