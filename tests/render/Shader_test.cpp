// Render resource types and handles: handle counting, the equality tests the
// manager finds resources by, and the destructors that take a registered
// resource out of the manager (and log when it is not there).
#include "ResourceManager_fixture.h"

namespace {

using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// A counted resource that tells when it dies.
struct Counted : zk_resource
{
    // Objects now living. It is static because the test has to read it after the last object has
    // gone.
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;
typedef resptr_core<Counted, resptr_base<Counted>> ref_counted;

TEST(Handles, CountTheirTargetAndTheLastOneDestroysIt)
{
    {
        // The new object starts without references and the handle adds the first, so the handle
        // alone owns it from here on.
        ref_counted a(NewObject<Counted>());
        EXPECT_EQ(a->dwReference, 1u);
        ref_counted b = a;
        EXPECT_EQ(a->dwReference, 2u);
        a = a; // self-assignment keeps the target
        EXPECT_EQ(a->dwReference, 2u);
        // Assigning null gives up b's reference but must leave the object alive, as a still holds
        // it.
        b = nullptr;
        EXPECT_EQ(a->dwReference, 1u);
        EXPECT_EQ(Counted::alive, 1);
    }
    // Leaving the block destroys a, the last handle. The count falls to 0 and the object is
    // destroyed with it, with no delete in the test.
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Handles, ClearedListSlotsKeepTheirMatricesUntilReused)
{
    CMatrix* m = NewObject<CMatrix>();
    // Without this extra reference the list's last release would destroy the matrix while the test
    // still reads its count.
    m->dwReference = 1; // a holder's own reference
    {
        SMatrixList L;
        L.push_back(ref_matrix(m));
        EXPECT_EQ(m->dwReference, 2u);
        // clear sets the length back but does not touch the slots, so a cleared list can keep
        // resources alive longer than its length suggests.
        L.clear();
        EXPECT_EQ(m->dwReference, 2u); // the slot still holds it
        // The push lands in slot 0 again, and assigning over the old handle is what releases the
        // matrix.
        L.push_back(ref_matrix(nullptr));
        EXPECT_EQ(m->dwReference, 1u); // overwritten
        // This goes to slot 1 and is popped at once, which leaves a handle beyond the list's
        // length. The destructor must release such slots too, not just those within the length.
        L.push_back(ref_matrix(m));
        L.pop_back();
    }
    EXPECT_EQ(m->dwReference, 1u); // destroying the list released every slot
    // The count is still 1 by the test's own reference, so no handle will free the matrix and it
    // is done by hand.
    DestroyAndFree(m);
}

class SharingTest : public ResourceManagerTest
{
protected:
    // Makes a state block that differs from others by its depth comparison alone, a cheap way to
    // get passes that are equal or unequal as wanted.
    ref_state State(u32 zfunc)
    {
        SimulatorStates s;
        s.set_RS(D3DRS_ZFUNC, zfunc);
        return ref_state(RM()._CreateState(s));
    }
};

TEST_F(SharingTest, PassEqualityIgnoresTheMatrixList)
{
    ref_state st = State(D3DCMP_LESS);
    ref_ps ps(RM()._CreatePS("null"));
    ref_vs vs(RM()._CreateVS("null"));
    ref_ctable ct;
    ref_texture_list tl;
    ref_constant_list cl;
    SMatrixList ml1, ml2;
    ml1.push_back(ref_matrix(RM()._CreateMatrix("m1")));
    ml2.push_back(ref_matrix(RM()._CreateMatrix("m2")));
    ref_matrix_list m1(RM()._CreateMatrixList(ml1)), m2(RM()._CreateMatrixList(ml2));
    // The two matrix lists must be different objects, or the equality of the passes below would
    // prove nothing.
    ASSERT_NE(m1, m2);
    ref_pass a(RM()._CreatePass(st, ps, vs, ct, tl, m1, cl));
    // This finds the pass made with m1 and returns it. A caller asking with m2 so gets a pass that
    // was built with the other list.
    ref_pass b(RM()._CreatePass(st, ps, vs, ct, tl, m2, cl));
    EXPECT_EQ(a, b);

    // Each of the six stored handles counts.
    ref_state other = State(D3DCMP_GREATER);
    ref_pass c(RM()._CreatePass(other, ps, vs, ct, tl, m1, cl));
    EXPECT_NE(a, c);
    // The capital spelling gives a second vertex shader object. Pass d so differs from a in this
    // one handle.
    ref_vs vs2(RM()._CreateVS("NULL"));
    ref_pass d(RM()._CreatePass(st, ps, vs2, ct, tl, m1, cl));
    EXPECT_NE(a, d);
    EXPECT_EQ(a->vs, vs);

    // A pass that went is not found again, though its parts live on.
    d = nullptr;
    LogCapture log;
    RM().Dump(true);
    // Three passes were made, as b is the same object as a. With d released, a and c are left.
    EXPECT_EQ(log.Count("* RM_Dump: v_passes  : 2"), 1);
    ref_pass again(RM()._CreatePass(st, ps, vs2, ct, tl, m1, cl));
    // One reference means that the pass was built anew. A pass found in the list would already be
    // held by another handle.
    EXPECT_EQ(again->dwReference, 1u);
    EXPECT_EQ(again->vs, vs2);
}

TEST_F(SharingTest, ElementAndShaderEqualityTables)
{
    ref_state s1 = State(1), s2 = State(2);
    ref_ps ps(RM()._CreatePS("null"));
    ref_vs vs(RM()._CreateVS("null"));
    ref_ctable ct;
    ref_texture_list tl;
    ref_matrix_list ml;
    ref_constant_list cl;
    ref_pass p1(RM()._CreatePass(s1, ps, vs, ct, tl, ml, cl));
    ref_pass p2(RM()._CreatePass(s2, ps, vs, ct, tl, ml, cl));

    // Builds a temporary element from passes, a priority and at most one flag: bit 0 sets none,
    // and 2 to 5 pick one flag each. The copies of the passes are handles, so the element holds
    // references to them while it lives.
    auto element = [&](std::initializer_list<SPass*> passes, u32 priority, u32 bit) {
        ShaderElement E;
        E.flags.iPriority = priority;
        if (bit == 2) E.flags.bStrictB2F = 1;
        if (bit == 3) E.flags.bEmissive = 1;
        if (bit == 4) E.flags.bDistort = 1;
        if (bit == 5) E.flags.bWmark = 1;
        for (SPass* p : passes)
            E.passes.push_back(ref_pass(p));
        return E;
    };
    ShaderElement base = element({p1._get(), p2._get()}, 1, 0);
    // Each row after the first changes one thing against base, so a failing row names the member
    // that the comparison missed. The order of the passes counts as well as their number.
    const struct
    {
        const char* what;
        ShaderElement other;
        bool equal;
    } cases[] = {
        {"same passes and flags", element({p1._get(), p2._get()}, 1, 0), true},
        {"passes in another order", element({p2._get(), p1._get()}, 1, 0), false},
        {"one pass fewer", element({p1._get()}, 1, 0), false},
        {"other priority", element({p1._get(), p2._get()}, 2, 0), false},
        {"strict sorting", element({p1._get(), p2._get()}, 1, 2), false},
        {"emissive", element({p1._get(), p2._get()}, 1, 3), false},
        {"distort", element({p1._get(), p2._get()}, 1, 4), false},
        {"wmark", element({p1._get(), p2._get()}, 1, 5), false},
    };
    for (auto& c : cases) {
        // equal takes a non-const operand while the table is const, hence the cast.
        ShaderElement& o = const_cast<ShaderElement&>(c.other);
        EXPECT_EQ(bool(base.equal(o)), c.equal) << c.what;
        // The pointer form is asked with the sides swapped, so both overloads and both directions
        // are covered.
        EXPECT_EQ(bool(o.equal(&base)), c.equal) << c.what;
    }
    // The cast picks the pointer overload. A null pointer is answered with unequal and is not
    // followed.
    EXPECT_FALSE(base.equal(static_cast<ShaderElement*>(nullptr)));
    ShaderElement empty;
    // The manager returns null for an element without passes, so callers have to be ready for a
    // null element.
    EXPECT_EQ(RM()._CreateElement(empty), nullptr) << "an element without passes is not made";

    ref_element e1(RM()._CreateElement(const_cast<ShaderElement&>(cases[0].other)));
    ref_element e2(RM()._CreateElement(const_cast<ShaderElement&>(cases[1].other)));
    // The argument is a temporary and not the registered element, so the manager has to find e1 by
    // its contents.
    ref_element e1again(RM()._CreateElement(const_cast<ShaderElement&>(cases[0].other)));
    EXPECT_EQ(e1, e1again);
    ASSERT_NE(e1, e2);

    // The two shaders are filled step by step. Slot 5 stays different to the end, so each change
    // in the result comes from the slot just set.
    Shader a, b;
    a.E[0] = e1;
    b.E[0] = e1;
    a.E[5] = e1;
    b.E[5] = e2;
    EXPECT_TRUE(a.equal(b)) << "element 5 takes no part";
    // Slot 4 is the last that counts. It is set in b and still null in a, and null against an
    // element is unequal.
    b.E[4] = e2;
    EXPECT_FALSE(a.equal(b)) << "an absent element is unequal to one that exists";
    // With the same element in both slots 4 the shaders are equal again, although slot 5 still
    // differs.
    a.E[4] = e2;
    EXPECT_TRUE(a.equal(&b));
    a.E[1] = e2;
    b.E[1] = e1;
    EXPECT_FALSE(a.equal(b));
    EXPECT_FALSE(a.equal(static_cast<Shader*>(nullptr)));
}

TEST_F(SharingTest, ListsAreEqualByCountAndObjects)
{
    ref_texture t0(RM()._CreateTexture("a")), t1(RM()._CreateTexture("b"));
    STextureList L1, L2;
    // Filled in the opposite order to L2, with stage 1 first, while both hold the same pairs of
    // stage and texture.
    L1.push_back({1, t1});
    L1.push_back({0, t0});
    L2.push_back({0, t0});
    L2.push_back({1, t1});
    ref_texture_list a(RM()._CreateTextureList(L1)), b(RM()._CreateTextureList(L2));
    EXPECT_EQ(a, b) << "sorted by stage before the search";
    // The caller's own list is sorted in place, not a copy. Code that remembers positions in it
    // must look them up again after the call.
    EXPECT_EQ(L1[0].first, 0u);
    STextureList L3;
    L3.push_back({0, t0});
    // The same two textures as before, but the second is at stage 2 and not 1, so the stage number
    // takes part in the comparison.
    L3.push_back({2, t1});
    ref_texture_list c(RM()._CreateTextureList(L3));
    EXPECT_NE(a, c);

    SConstantList C1, C2;
    C1.push_back(ref_color_constant(RM()._CreateConstant("c")));
    C2.push_back(ref_color_constant(RM()._CreateConstant("c")));
    // The trailing null handle adds no constant but makes the length 2 against 1, which is enough
    // to make the lists different.
    C2.push_back(ref_color_constant(nullptr));
    ref_constant_list k1(RM()._CreateConstantList(C1)), k2(RM()._CreateConstantList(C2));
    EXPECT_NE(k1, k2) << "the count counts";
    SConstantList none;
    // A list that holds nothing but null handles has no content, so the manager answers null and
    // makes no list object.
    none.push_back(ref_color_constant(nullptr));
    EXPECT_EQ(RM()._CreateConstantList(none), nullptr);
    SMatrixList nomat;
    nomat.push_back(ref_matrix(RM()._CreateMatrix("$NULL")));
    EXPECT_EQ(RM()._CreateMatrixList(nomat), nullptr);
}

TEST_F(SharingTest, DeclarationsAreEqualByTheirElements)
{
    D3DVERTEXELEMENT9 d1[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // A second array with the same contents at another address: the search must compare the
    // elements and not the pointers.
    D3DVERTEXELEMENT9 d2[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    D3DVERTEXELEMENT9 d3[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                              D3DDECL_END()};
    ref_declaration a(RM()._CreateDecl(d1)), b(RM()._CreateDecl(d2)), c(RM()._CreateDecl(d3));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a->dcl, nullptr);
    // Position, colour and the end marker make three. Code that counts the elements through
    // dcl_code must allow for the marker.
    EXPECT_EQ(c->dcl_code.size(), 3u) << "the end element is kept";

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ref_geom g1, g2;
    g1.create(d3, vb, nullptr);
    // XYZ with DIFFUSE means three floats at offset 0 and a colour at offset 12, which is what d3
    // spells out, so both calls end in one geometry.
    g2.create(D3DFVF_XYZ | D3DFVF_DIFFUSE, vb, nullptr);
    EXPECT_EQ(g1, g2) << "the FVF form builds the same declaration";
    // 3 floats x 4 bytes plus a 4 byte colour make 16.
    EXPECT_EQ(g1.stride(), 16u);
    g1.destroy();
    g2.destroy();
    vb->Release();
}

// Releasing the last handle of a shader tears down everything only it used.
TEST_F(SharingTest, LastHandleTearsDownEveryPartAndEachLeavesItsList)
{
    LogCapture log;
    // The blender is owned by the test. It must outlive both shaders made from it below, so it is
    // destroyed at the very end.
    rm_test::FakeBlender* B = NewObject<rm_test::FakeBlender>();
    {
        ref_shader s;
        s.create(B, "fake", "tex0", nullptr, nullptr);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->E[0]);
        // Cleared before each dump, since Count looks at the whole log and would add lines from
        // earlier dumps.
        log.Clear();
        RM().Dump(true);
        EXPECT_EQ(log.Count("* RM_Dump: v_shaders : 1"), 1);
        EXPECT_EQ(log.Count("* RM_Dump: textures  : 1"), 1);
        EXPECT_EQ(log.Count("* RM_Dump: v_passes  : 1"), 1);
    }
    log.Clear();
    // The shader's handle went with the block above. Its release runs down through the elements
    // and passes to states, lists, shaders and textures, and this dump shows whether each took
    // itself out of the manager.
    RM().Dump(true);
    for (const char* line : {"* RM_Dump: textures  : 0", "* RM_Dump: states    : 0", "* RM_Dump: tex_list  : 0",
                             "* RM_Dump: v_passes  : 0", "* RM_Dump: v_elements: 0", "* RM_Dump: v_shaders : 0",
                             "* RM_Dump: vs        : 0", "* RM_Dump: ps        : 0"})
        EXPECT_EQ(log.Count(line), 1) << line;
    // An error line here would mean that a part was destroyed with its registered bit set but was
    // not in its list.
    EXPECT_FALSE(log.Has("! ERROR"));
    // Made again from scratch: nothing of the first one is found any more (its index
    // entries went with it).
    {
        ref_shader s;
        s.create(B, "fake", "tex0", nullptr, nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dwReference, 1u);
        // The shader has six slots and the manager gave each the same shared element, so the six
        // handles add up to 6 on one object.
        EXPECT_EQ(s->E[0]->dwReference, 6u) << "the six elements are one element";
        // The pass belongs to that single element, so its count is 1 however many slots use the
        // element.
        EXPECT_EQ(s->E[0]->passes[0]->dwReference, 1u);
        log.Clear();
        RM().Dump(true);
        EXPECT_EQ(log.Count("* RM_Dump: v_passes  : 1"), 1);
        EXPECT_EQ(log.Count("* RM_Dump: v_elements: 1"), 1);
        EXPECT_EQ(log.Count("* RM_Dump: tex_list  : 1"), 1);
    }
    DestroyAndFree(B);
}

// A registered resource that is not in its collection says so and is destroyed anyway;
// a temporary (registered bit clear) says nothing.
TEST_F(SharingTest, UnregisterLinesTable)
{
    LogCapture log;
    // Sets the bit by hand on an object that the manager has never seen. Its destructor then
    // searches the collection and fails, which is the case under test. The pointer is returned so
    // the call can stand inside DestroyAndFree.
    auto registered = [](auto* p) {
        p->dwFlags |= RESOURCE_FLAG_REGISTERED;
        return p;
    };
    // Each row pairs an action with the line it must log. Where the line quotes a name, the row
    // sets it to "lost" first.
    const struct
    {
        std::function<void()> destroy;
        const char* line;
    } cases[] = {
        {[&] { DestroyAndFree(registered(NewObject<SState>())); }, "! ERROR: Failed to find compiled stateblock"},
        {[&] { DestroyAndFree(registered(NewObject<SDeclaration>())); },
         "! ERROR: Failed to find compiled vertex-declarator"},
        {[&] {
             SVS* v = registered(NewObject<SVS>());
             v->set_name("lost");
             DestroyAndFree(v);
         },
         "! ERROR: Failed to find compiled vertex-shader 'lost'"},
        {[&] {
             SPS* v = registered(NewObject<SPS>());
             v->set_name("lost");
             DestroyAndFree(v);
         },
         "! ERROR: Failed to find compiled pixel-shader 'lost'"},
        {[&] { DestroyAndFree(registered(NewObject<R_constant_table>())); },
         "! ERROR: Failed to find compiled constant-table"},
        {[&] { DestroyAndFree(registered(NewObject<SGeometry>())); },
         "! ERROR: Failed to find compiled geometry-declaration"},
        {[&] {
             CTexture* t = registered(NewObject<CTexture>());
             t->set_name("lost");
             DestroyAndFree(t);
         },
         "! ERROR: Failed to find texture surface 'lost'"},
        {[&] {
             CRT* t = registered(NewObject<CRT>());
             t->set_name("lost");
             DestroyAndFree(t);
         },
         "! ERROR: Failed to find render-target 'lost'"},
        {[&] { DestroyAndFree(registered(NewObject<STextureList>())); },
         "! ERROR: Failed to find compiled list of textures"},
        {[&] { DestroyAndFree(registered(NewObject<SMatrixList>())); },
         "! ERROR: Failed to find compiled list of xform-defs"},
        {[&] { DestroyAndFree(registered(NewObject<SConstantList>())); },
         "! ERROR: Failed to find compiled list of r1-constant-defs"},
        {[&] { DestroyAndFree(registered(NewObject<SPass>())); }, "! ERROR: Failed to find compiled pass"},
        {[&] { DestroyAndFree(registered(NewObject<ShaderElement>())); },
         "! ERROR: Failed to find compiled 'shader-element'"},
        {[&] { DestroyAndFree(registered(NewObject<Shader>())); }, "! ERROR: Failed to find complete shader"},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so a count of 1 belongs to this destructor alone.
        log.Clear();
        c.destroy();
        EXPECT_EQ(log.Count(c.line), 1) << c.line;
    }
    log.Clear();
    {
        // Plain locals whose registered bit was never set. Their destructors run at the end of
        // this block, and they must not search the manager, since such temporaries are what it
        // compares its own objects with.
        SState s;
        SDeclaration d;
        SVS v;
        SPS p;
        R_constant_table t;
        SGeometry g;
        STextureList tl;
        SMatrixList ml;
        SConstantList cl;
        SPass pass;
        ShaderElement e;
        Shader sh;
    }
    // The whole log has to be empty, not just free of error lines.
    EXPECT_TRUE(log.Lines().empty()) << "temporaries unregister nothing";

    // The manager's delete operations say the same for an object they do not hold.
    log.Clear();
    CMatrix m;
    m.dwFlags |= RESOURCE_FLAG_REGISTERED;
    m.set_name("ghost");
    // The matrix lives on the stack, so this call is expected to take it off the manager's books
    // and not to free its memory.
    RM()._DeleteMatrix(&m);
    CConstant k;
    k.dwFlags |= RESOURCE_FLAG_REGISTERED;
    k.set_name("ghost");
    RM()._DeleteConstant(&k);
    // Both lines are counted before m and k leave their scope, so the counts cover the two delete
    // calls and no destructor.
    EXPECT_EQ(log.Count("! ERROR: Failed to find xform-def 'ghost'"), 1);
    EXPECT_EQ(log.Count("! ERROR: Failed to find R1-constant-def 'ghost'"), 1);
}

} // namespace
