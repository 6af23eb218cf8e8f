// Shader constant tables: the parse of a compiled table (every layout, the
// register numbering, checks of counts and offsets against the comment),
// the merge of two stages, lookups and equality.
#include <gtest/gtest.h>

#include "ResourceManager_fixture.h"
#include "platform/core/zkDebug.h"
#include "render/r_constants.h"

using rm_test::CtabBuilder;
using rm_test::CtabConst;

namespace {

// Parse hands back a fatal error as text, so a refused table can be compared like an ordinary
// result; SetUp turns on the debug layer's test mode for this. Parse adds to the table it is
// given, and calling it again with the same T is how the tests feed a second stage.
class ConstantTable : public ::testing::Test
{
protected:
    void SetUp() override { Debug.set_test_mode(true); }

    // Parses the table for one stage; the message of a fatal error, or "" when none.
    std::string Parse(R_constant_table& T, const std::vector<u8>& bytes, u16 destination)
    {
        try {
            T.parse(bytes.data(), u32(bytes.size()), destination);
        } catch (const zkDebugFailure& f) {
            return f.what();
        }
        return "";
    }
};

TEST(ConstantTableLayout, RecordsHaveThePlatformSizes)
{
    EXPECT_EQ(sizeof(D3DXSHADER_CONSTANTTABLE), 28u);
    EXPECT_EQ(sizeof(D3DXSHADER_CONSTANTINFO), 20u);
    EXPECT_EQ(sizeof(D3DXSHADER_TYPEINFO), 16u);
    // The builder lays out header, records, types and names at those sizes.
    const std::vector<u8> t = CtabBuilder({{"a"}, {"bb"}});
    // The sum is 28 + 40 + 32 + 8 = 108. The two names need 2 and 3 bytes with their terminators,
    // and the builder fills those 5 up to 8.
    EXPECT_EQ(t.size(), 28u + 2 * 20 + 2 * 16 + 8);
}

struct RegisterCase
{
    const char* what;
    CtabConst c;
    // What Parse is given: 1 for the pixel stage, 2 for the vertex stage. The fields after it are
    // expected results, and dest differs from destination for samplers, which get RC_dest_sampler
    // in both stages.
    u16 destination;
    u16 type, dest;
    // One index and class for each load of the constant. 0xFFFF in both means the parse must leave
    // that load unset, so a row also shows that the other loads were not touched.
    u16 ps_index, ps_cls, vs_index, vs_cls, s_index, s_cls;
};

TEST_F(ConstantTable, EachLayoutLandsInItsStageLoad)
{
    // For a matrix of 3 rows the register count picks the class: 3 registers give RC_3x4 and 2
    // give RC_2x4. Samplers are numbered by stage: s3 of a pixel shader stays 3, while s0 of a
    // vertex shader becomes 257, which keeps the stages apart in the one samp load.
    const RegisterCase cases[] = {
        {"float4x4 at c4 of a vertex shader",
         {"m", D3DXRS_FLOAT4, 4, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4},
         2,
         RC_float,
         2,
         0xFFFF,
         0xFFFF,
         4,
         RC_4x4,
         0xFFFF,
         0xFFFF},
        {"3 rows in 3 registers",
         {"m", D3DXRS_FLOAT4, 0, 3, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 4},
         2,
         RC_float,
         2,
         0xFFFF,
         0xFFFF,
         0,
         RC_3x4,
         0xFFFF,
         0xFFFF},
        {"3 rows in 2 registers",
         {"m", D3DXRS_FLOAT4, 7, 2, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 4},
         1,
         RC_float,
         1,
         7,
         RC_2x4,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         0xFFFF},
        {"vector in a pixel shader",
         {"v", D3DXRS_FLOAT4, 2, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4},
         1,
         RC_float,
         1,
         2,
         RC_1x4,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         0xFFFF},
        {"scalar",
         {"s", D3DXRS_FLOAT4, 9, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1},
         2,
         RC_float,
         2,
         0xFFFF,
         0xFFFF,
         9,
         RC_1x1,
         0xFFFF,
         0xFFFF},
        {"bool register set",
         {"b", D3DXRS_BOOL, 3, 1, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1},
         1,
         RC_bool,
         1,
         3,
         RC_1x1,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         0xFFFF},
        {"int register set",
         {"i", D3DXRS_INT4, 1, 1, D3DXPC_VECTOR, D3DXPT_INT, 1, 4},
         2,
         RC_int,
         2,
         0xFFFF,
         0xFFFF,
         1,
         RC_1x4,
         0xFFFF,
         0xFFFF},
        {"sampler s0 of a vertex shader",
         {"t", D3DXRS_SAMPLER, 0, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1},
         2,
         RC_sampler,
         RC_dest_sampler,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         257,
         RC_sampler},
        {"sampler s3 of a pixel shader",
         {"t", D3DXRS_SAMPLER, 3, 1, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1},
         1,
         RC_sampler,
         RC_dest_sampler,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         0xFFFF,
         3,
         RC_sampler},
    };
    for (const RegisterCase& c : cases) {
        R_constant_table T;
        ASSERT_EQ(Parse(T, CtabBuilder({c.c}), c.destination), "") << c.what;
        ASSERT_EQ(T.table.size(), 1u) << c.what;
        const R_constant& C = *T.table[0];
        EXPECT_STREQ(*C.name, c.c.name.c_str()) << c.what;
        EXPECT_EQ(C.type, c.type) << c.what;
        EXPECT_EQ(C.destination, c.dest) << c.what;
        EXPECT_EQ(C.ps.index, c.ps_index) << c.what;
        EXPECT_EQ(C.ps.cls, c.ps_cls) << c.what;
        EXPECT_EQ(C.vs.index, c.vs_index) << c.what;
        EXPECT_EQ(C.vs.cls, c.vs_cls) << c.what;
        EXPECT_EQ(C.samp.index, c.s_index) << c.what;
        EXPECT_EQ(C.samp.cls, c.s_cls) << c.what;
        EXPECT_EQ(C.handler, nullptr) << c.what;
    }
}

TEST_F(ConstantTable, UnsupportedLayoutsAreFatalWithTheirMessage)
{
    // The matrix rows are close to accepted layouts: 3 rows of 4 columns pass with 2 or 3
    // registers but not with 4, and 3 registers for 3 rows are still refused when the matrix has
    // only 3 columns.
    const struct
    {
        CtabConst c;
        const char* message;
    } cases[] = {
        {{"m", D3DXRS_FLOAT4, 0, 3, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 3},
         "MATRIX_ROWS: unsupported number of Columns"},
        {{"m", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 4},
         "MATRIX_ROWS: unsupported number of RegisterCount"},
        {{"m", D3DXRS_FLOAT4, 0, 2, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 2, 4}, "MATRIX_ROWS: unsupported number of Rows"},
        {{"m", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4}, "Pclass MATRIX_COLUMNS unsupported"},
        {{"s", D3DXRS_FLOAT4, 0, 1, D3DXPC_STRUCT, D3DXPT_VOID, 1, 1}, "Pclass D3DXPC_STRUCT unsupported"},
        {{"o", D3DXRS_SAMPLER, 0, 1, D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 1, 1},
         "Pclass D3DXPC_OBJECT - object isn't of 'sampler' type"},
    };
    for (const auto& c : cases) {
        R_constant_table T;
        const std::string message = Parse(T, CtabBuilder({c.c}), 2);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.message << " / " << message;
        EXPECT_NE(message.find("R_constant_table::fatal"), std::string::npos) << message;
    }
}

TEST_F(ConstantTable, UnknownClassIsSkipped)
{
    R_constant_table T;
    // Class 9 is none of the D3DXPC_ values. It stands before v, so the parse has to step over the
    // record and go on: the result is one constant, not two and not none.
    CtabConst odd{"odd", D3DXRS_FLOAT4, 0, 1, 9, D3DXPT_FLOAT, 1, 4};
    ASSERT_EQ(Parse(T, CtabBuilder({odd, {"v"}}), 1), "");
    ASSERT_EQ(T.table.size(), 1u);
    EXPECT_STREQ(*T.table[0]->name, "v");
}

// Every count and offset is checked against the comment's size before it is used.
TEST_F(ConstantTable, TableThatDoesNotFitItsCommentIsFatal)
{
    const std::vector<u8> good = CtabBuilder({{"abc"}, {"de"}});
    auto with = [&](size_t offset, u32 value) {
        std::vector<u8> t = good;
        std::memcpy(t.data() + offset, &value, 4);
        return t;
    };
    // Offsets patched in the rows below: 12 and 16 are the count and the information offset in the
    // header, and inside a record 0 is the name offset and 12 the type offset.
    const u32 first_info = 28, first_type = 28 + 2 * 20;
    const char* const header = "CTAB: table shorter than its header";
    const char* const info = "CTAB: constant information lies outside the table";
    const char* const name = "CTAB: constant name lies outside the table";
    const char* const type = "CTAB: type information lies outside the table";
    // The valid table is 108 bytes. A count of 5 ends at 28 + 5 * 20 = 128, records at 78 end at
    // 118, and a type at 100 ends at 116. The offset 0xFFFFFFF0 plus 40 bytes of records wraps to
    // 24 in 32 bits, so a check that simply adds the two would let it through.
    const struct
    {
        const char* what;
        std::vector<u8> bytes;
        const char* message;
    } cases[] = {
        {"shorter than the header", std::vector<u8>(good.begin(), good.begin() + 27), header},
        {"count past the end", with(12, 5), info},
        {"huge count", with(12, 0x10000000), info},
        {"information offset past the end", with(16, u32(good.size()) + 4), info},
        {"information offset that wraps", with(16, 0xFFFFFFF0u), info},
        {"records cut by the end", with(16, u32(good.size()) - 30), info},
        {"name offset past the end", with(first_info + 0, u32(good.size())), name},
        {"type offset past the end", with(first_info + 12, u32(good.size()) - 8), type},
        {"name without its terminator", std::vector<u8>(good.begin(), good.begin() + (good.size() - 4)), name},
    };
    (void)first_type;
    for (const auto& c : cases) {
        R_constant_table T;
        const std::string message = Parse(T, c.bytes, 1);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
    R_constant_table T;
    EXPECT_EQ(Parse(T, good, 1), "");
    EXPECT_EQ(T.table.size(), 2u);
}

TEST_F(ConstantTable, ParseOfBothStagesFillsBothLoadsAndSorts)
{
    R_constant_table T;
    // The names go in as zeta, alpha and must come out sorted. The second parse finds zeta by name
    // and fills its vertex load, so the table keeps two constants and not three.
    ASSERT_EQ(Parse(T, CtabBuilder({{"zeta", D3DXRS_FLOAT4, 5}, {"alpha", D3DXRS_FLOAT4, 1}}), 1), "");
    ASSERT_EQ(Parse(T, CtabBuilder({{"zeta", D3DXRS_FLOAT4, 8}}), 2), "");
    ASSERT_EQ(T.table.size(), 2u);
    EXPECT_STREQ(*T.table[0]->name, "alpha");
    const ref_constant z = T.get("zeta");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->destination, 3);
    EXPECT_EQ(z->ps.index, 5);
    EXPECT_EQ(z->vs.index, 8);
    EXPECT_FALSE(T.get("nothing"));
    EXPECT_TRUE(T.get(shared_str("alpha")));
    EXPECT_FALSE(T.get(shared_str("alp")));
}

TEST_F(ConstantTable, MergeFindsNamesAppendedEarlierInTheSameMerge)
{
    // Pixel "x", "y"; vertex "a", "b", "y": four constants, "y" in both stages.
    R_constant_table ps, vs, pass;
    ASSERT_EQ(Parse(ps, CtabBuilder({{"x", D3DXRS_FLOAT4, 0}, {"y", D3DXRS_FLOAT4, 1}}), 1), "");
    ASSERT_EQ(Parse(vs, CtabBuilder({{"a", D3DXRS_FLOAT4, 0}, {"b", D3DXRS_FLOAT4, 1}, {"y", D3DXRS_FLOAT4, 6}}), 2),
              "");
    pass.merge(&vs);
    pass.merge(&ps);
    ASSERT_EQ(pass.table.size(), 4u);
    const char* order[] = {"a", "b", "x", "y"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(*pass.table[i]->name, order[i]);
    const ref_constant y = pass.get("y");
    EXPECT_EQ(y->destination, 3);
    EXPECT_EQ(y->ps.index, 1);
    EXPECT_EQ(y->vs.index, 6);

    // A merge into a table that is unsorted while the merge runs.
    R_constant_table two;
    // Starting from x, y the merge appends a and b, so the table reads x, y, a, b when y is looked
    // up. A binary search there would compare y with a, then with b, and miss it, leaving five
    // constants. The lookup during a merge therefore cannot count on order; the sorted result is
    // what makes both merge orders equal.
    two.merge(&ps);
    two.merge(&vs);
    EXPECT_TRUE(two.equal(pass));
    pass.merge(nullptr);
    EXPECT_EQ(pass.table.size(), 4u);
}

TEST_F(ConstantTable, MergeCopiesNoHandlerAndHandlersDecideEquality)
{
    struct Binder : R_constant_setup
    {
        void setup_value(R_constant*) override {}
    } binder, other;
    R_constant_table ps;
    ASSERT_EQ(Parse(ps, CtabBuilder({{"c", D3DXRS_FLOAT4, 2}}), 1), "");
    ps.table[0]->handler = &binder;
    R_constant_table a, b;
    a.merge(&ps);
    b.merge(&ps);
    EXPECT_EQ(a.table[0]->handler, nullptr);
    EXPECT_TRUE(a.equal(b));
    a.table[0]->handler = &other;
    // Here a holds other and b still holds nothing, so the tables differ although names, types and
    // registers agree. Once both hold the same address they are equal again, this time through the
    // pointer form of equal.
    EXPECT_FALSE(a.equal(b));
    b.table[0]->handler = &other;
    EXPECT_TRUE(a.equal(&b));
    R_constant_table empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(a.equal(empty));
    a.clear();
    EXPECT_TRUE(a.empty());
}

TEST_F(ConstantTable, SamplerSeenTwiceKeepsItsRegister)
{
    R_constant_table T;
    const CtabConst s{"s_base", D3DXRS_SAMPLER, 2, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1};
    ASSERT_EQ(Parse(T, CtabBuilder({s}), 1), "");
    ASSERT_EQ(Parse(T, CtabBuilder({s}), 1), "");
    ASSERT_EQ(T.table.size(), 1u);
    EXPECT_EQ(T.table[0]->samp.index, 2);
    // The same name at another register is the assertion of the parse.
    CtabConst moved = s;
    // Register 3 against the stored 2 trips the check. The test searches for the text of the
    // asserted expression, so renaming L.index or r_index in the parse breaks this line.
    moved.index = 3;
    EXPECT_NE(Parse(T, CtabBuilder({moved}), 1).find("L.index == r_index"), std::string::npos);
}

// ---- register caches ----

// A register write: the constant's loads, what is written, and what the arrays must hold afterwards.
struct RegisterWrite
{
    const char* what;
    u16 dest, ps_index, ps_cls, vs_index, vs_cls;
    int kind; // 0 matrix, 1 vector, 2 matrix element, 3 vector element
    u32 element;
    // Expected: registers [first, first + count) of the vertex (or pixel, when dest is 1) array
    // changed; dirty_hi afterwards; 0 count means nothing written and nothing dirty.
    u32 first, count, dirty_hi;
};

// A matrix whose element (row r, column c) is 10 r + c + 11, so a register tells which column it holds.
Fmatrix Numbered()
{
    Fmatrix m;
    // For example row 2, column 1 holds 20 + 1 + 11 = 32: the tens digit gives the row and the
    // units digit the column, both counted from 1.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = float(10 * r + c + 11);
    return m;
}

TEST(RegisterCache, WritesLandInTheLoadsRegistersAndWidenTheRangeFromZero)
{
    // An element moves the start by the registers of one matrix: 20 + 2 * 4 = 28 with RC_4x4, but
    // 20 + 1 * 3 = 23 with RC_3x4. The end may reach 256 but not pass it, so a matrix fits at 252
    // and not at 253. With element 0xFFFFFFFF a 32-bit sum wraps: the vector would land at 0 and
    // the matrix would end at 1, so the range check must hold without relying on such a sum.
    const RegisterWrite cases[] = {
        {"4x4 matrix at 8", RC_dest_vertex, 0, 0, 8, RC_4x4, 0, 0, 8, 4, 12},
        {"3-register matrix at 4: three columns", RC_dest_vertex, 0, 0, 4, RC_3x4, 0, 0, 4, 3, 7},
        {"2-register matrix at 4", RC_dest_vertex, 0, 0, 4, RC_2x4, 0, 0, 4, 2, 6},
        {"any other layout is four registers", RC_dest_vertex, 0, 0, 4, RC_1x4, 0, 0, 4, 4, 8},
        {"element 2 of a 4-register matrix array at 20", RC_dest_vertex, 0, 0, 20, RC_4x4, 2, 2, 28, 4, 32},
        {"element 1 of a 3-register matrix array at 20", RC_dest_vertex, 0, 0, 20, RC_3x4, 2, 1, 23, 3, 26},
        {"vector at 10", RC_dest_vertex, 0, 0, 10, RC_1x4, 1, 0, 10, 1, 11},
        {"element 5 of a vector array at 10", RC_dest_vertex, 0, 0, 10, RC_1x4, 3, 5, 15, 1, 16},
        {"pixel vector at 3", RC_dest_pixel, 3, RC_1x4, 0, 0, 1, 0, 3, 1, 4},
        {"matrix ending at 255", RC_dest_vertex, 0, 0, 252, RC_4x4, 0, 0, 252, 4, 256},
        {"vector at 255", RC_dest_vertex, 0, 0, 255, RC_1x4, 1, 0, 255, 1, 256},
        // Writes that would pass the last register write nothing at all.
        {"matrix at 253 would pass 255", RC_dest_vertex, 0, 0, 253, RC_4x4, 0, 0, 0, 0, 0},
        {"vector at 256", RC_dest_vertex, 0, 0, 256, RC_1x4, 1, 0, 0, 0, 0},
        {"vector at an unset load", RC_dest_vertex, 0, 0, 0xFFFF, RC_1x4, 1, 0, 0, 0, 0},
        {"element past the end", RC_dest_vertex, 0, 0, 200, RC_4x4, 2, 14, 0, 0, 0},
        {"huge element", RC_dest_vertex, 0, 0, 1, RC_4x4, 2, 0xFFFFFFFF, 0, 0, 0},
        {"huge vector element", RC_dest_vertex, 0, 0, 1, RC_1x4, 3, 0xFFFFFFFF, 0, 0, 0},
        {"no destination bit", 0, 3, RC_1x4, 3, RC_1x4, 1, 0, 0, 0, 0},
    };
    const Fmatrix M = Numbered();
    for (const RegisterWrite& c : cases) {
        SCOPED_TRACE(c.what);
        R_constants cache;
        R_constant K;
        K.destination = c.dest;
        K.ps.index = c.ps_index;
        K.ps.cls = c.ps_cls;
        K.vs.index = c.vs_index;
        K.vs.cls = c.vs_cls;
        switch (c.kind) {
        case 0: cache.set(&K, M); break;
        case 1: cache.set(&K, 1.f, 2.f, 3.f, 4.f); break;
        case 2: cache.seta(&K, c.element, M); break;
        default: cache.seta(&K, c.element, Fvector4().set(1.f, 2.f, 3.f, 4.f)); break;
        }
        R_constant_array& mine = c.dest == RC_dest_pixel ? cache.pixel_array : cache.vertex_array;
        R_constant_array& other = c.dest == RC_dest_pixel ? cache.vertex_array : cache.pixel_array;
        EXPECT_EQ(mine.dirty, c.count ? 1u : 0u);
        // The dirty range begins at 0 wherever the write lands: a vector at 10 gives 0 to 11, so
        // registers that were not written lie inside it too.
        EXPECT_EQ(mine.dirty_lo, 0u);
        EXPECT_EQ(mine.dirty_hi, c.dirty_hi);
        EXPECT_EQ(other.dirty, 0u) << "the other stage is untouched";
        // All 256 registers are compared, so a refused write that stored some of its registers
        // before giving up is caught as well.
        for (u32 r = 0; r < 256; ++r) {
            const Fvector4& v = mine.regs[r];
            const bool written = r >= c.first && r < c.first + c.count;
            if (!written) {
                EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0 && v.w == 0) << "register " << r;
                continue;
            }
            if (c.kind == 0 || c.kind == 2) {
                // Register first + k holds column k + 1: rows 1 to 4 of it.
                const float col = float(r - c.first + 1);
                // A register holds a column of the matrix, not a row: for the matrix at 8,
                // register 9 has col = 2 and must read 12, 22, 32, 42. A 3-register matrix leaves
                // out the fourth column, 14 to 44.
                EXPECT_EQ(v.x, 10 + col) << "register " << r;
                EXPECT_EQ(v.y, 20 + col);
                EXPECT_EQ(v.z, 30 + col);
                EXPECT_EQ(v.w, 40 + col);
            } else {
                EXPECT_TRUE(v.x == 1 && v.y == 2 && v.z == 3 && v.w == 4) << "register " << r;
            }
        }
    }
}

TEST(RegisterCache, TheRangeKeepsTheHighestEndAndTheArrayHoldsAllRegisters)
{
    R_constants cache;
    R_constant K;
    K.destination = RC_dest_vertex;
    K.vs.cls = RC_1x4;
    // The order is mixed so that the end has to grow, stay, grow and stay: 41, 41, 91, 91. The
    // last write, at 3, must not pull it back.
    for (u16 r : {u16(40), u16(12), u16(90), u16(3)}) {
        K.vs.index = r;
        cache.set(&K, 1, 1, 1, 1);
    }
    EXPECT_EQ(cache.vertex_array.dirty_lo, 0u);
    EXPECT_EQ(cache.vertex_array.dirty_hi, 91u);
    EXPECT_EQ(cache.vertex_array.regs.size(), 256u);
    EXPECT_EQ(alignof(R_constant_array), 16u);
    // 256 * 16 + 4 is 4100, which is no multiple of 16. A size is a multiple of its type's
    // alignment, so the 16-byte alignment has to belong to R_constant_array and not to t_f, or t_f
    // would grow to 4112.
    EXPECT_EQ(sizeof(R_constant_array::t_f), 256 * 16 + 4u) << "the registers, then the count";
}

} // namespace
