// The D3DX shader compiler stand-in: the code it emits (version token, "CTAB"
// comment laid out like the platform's records, end token), the registers of
// the uniforms, #include through a recording include interface, the
// preprocessor, profile and register-limit errors with their line, and the
// comment search.
#include "platform/d3d9/d3dx9.h"
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// One uniform as read back from the table, joining the fields of its constant record with those of
// the type record it points to. The tests can then compare plain values without following offsets.
struct SConstant
{
    std::string name;
    WORD set, index, count;
    WORD cls, type, rows, columns, elements;
};

struct SResult
{
    // Starts as a failure, so a result that no compile has filled in cannot pass for a success.
    HRESULT hr = E_FAIL;
    std::vector<DWORD> code;
    std::string errors;
};

// Records every Open and Close; hands out its own copies of the texts.
class CRecordingInclude final : public ID3DXInclude
{
public:
    // One Open call in order of arrival. parent is the data pointer of the including text, null
    // for the main source, and data is null when the name was not found.
    struct SOpen
    {
        D3DXINCLUDE_TYPE type;
        std::string name;
        const void* parent;
        const void* data;
    };
    std::map<std::string, std::string> files;
    // Lets a test report fewer bytes than the text has, to show that the compiler goes by the
    // reported size. A name missing here gets its true length.
    std::map<std::string, UINT> sizes; // a size to report instead of the text's
    std::vector<SOpen> opens;
    std::vector<const void*> closes;

    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data,
                                   UINT* bytes) override
    {
        const auto it = files.find(name);
        if (it == files.end()) {
            // A failed Open is recorded too, with null data, but hands out nothing. Such an entry
            // must not be matched by a Close.
            opens.push_back({type, name, parent, nullptr});
            return E_FAIL;
        }
        // Each successful Open allocates its own block, which belongs to the compiler until it
        // calls Close. Two openings of one file that are live at the same time therefore have
        // different addresses, so parent pointers tell them apart. The extra byte holds the
        // terminator and is not part of the reported size.
        char* copy = new char[it->second.size() + 1];
        std::memcpy(copy, it->second.c_str(), it->second.size() + 1);
        *data = copy;
        *bytes = sizes.count(name) ? sizes[name] : UINT(it->second.size());
        opens.push_back({type, name, parent, copy});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
    {
        // The pointer is noted before the block is freed. Afterwards the tests use it only as a
        // value to compare and never read through it.
        closes.push_back(data);
        delete[] static_cast<const char*>(data);
        return S_OK;
    }
    // Counts successful opens only. This is the number of Close calls a correct compile must make,
    // whether or not it succeeds.
    size_t Opened() const
    {
        size_t n = 0;
        for (const SOpen& o : opens)
            n += o.data != nullptr;
        return n;
    }
};

// Compiles a text and copies both output buffers into plain containers, so tests need not release
// anything. The default flags pack matrices by rows, which is what the expected tables assume
// unless a case says otherwise.
SResult Compile(const std::string& source, const char* profile = "vs_2_0", const char* entry = "main",
                ID3DXInclude* include = nullptr, DWORD flags = D3DXSHADER_DEBUG | D3DXSHADER_PACKMATRIX_ROWMAJOR,
                const D3DXMACRO* defines = nullptr)
{
    SResult r;
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    r.hr = D3DXCompileShader(source.c_str(), UINT(source.size()), defines, include, entry, profile, flags, &code,
                             &errors, nullptr);
    // The buffer size is in bytes and the code is made of DWORDs, hence the division by 4. The
    // copy has to come before the Release, which may free the memory.
    if (code) {
        const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
        r.code.assign(p, p + code->GetBufferSize() / 4);
        code->Release();
    }
    // Checked apart from hr, so text delivered along with a success shows up as well. The buffer
    // is read as a zero-terminated string.
    if (errors) {
        r.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return r;
}

// Reads the table the way the engine's parser does, checking every offset
// against the comment it lies in.
std::vector<SConstant> ReadTable(const std::vector<DWORD>& code, std::string* target = nullptr)
{
    std::vector<SConstant> out;
    // ASSERT macros return void and cannot be used in a function with a result. Each check that
    // guards a later read is therefore an EXPECT, which records the failure, followed by a plain
    // test that returns early.
    EXPECT_GE(code.size(), 4u);
    if (code.size() < 4) return out;
    const DWORD comment = code[1];
    EXPECT_EQ(comment & 0xFFFF, 0xFFFEu);
    // The comment token holds its opcode in the low 16 bits and the length in DWORDs in the 15
    // bits from bit 16. The length counts the tag but not the token itself.
    const size_t dwords = (comment >> 16) & 0x7FFF;
    EXPECT_EQ(code.size(), 2 + dwords + 1) << "version, comment token, comment, end";
    EXPECT_EQ(code.back(), 0x0000FFFFu);
    EXPECT_EQ(code[2], MAKEFOURCC('C', 'T', 'A', 'B'));
    // Offsets in the table count from just behind the CTAB tag, not from the start of the code.
    // base is therefore code[3], and the tag's DWORD is taken off the byte count below.
    const u8* base = reinterpret_cast<const u8*>(&code[3]);
    const size_t bytes = (dwords - 1) * 4;
    D3DXSHADER_CONSTANTTABLE h;
    EXPECT_GE(bytes, sizeof(h));
    if (bytes < sizeof(h)) return out;
    std::memcpy(&h, base, sizeof(h));
    EXPECT_EQ(h.Size, 28u);
    EXPECT_EQ(h.Version, code[0]);
    // Fetches a string by its table offset. An offset outside the table, or a string that runs to
    // its very end without a terminator, counts as a test failure but never leads to a read past
    // the comment.
    auto str = [&](DWORD at) {
        EXPECT_LT(at, bytes);
        if (at >= bytes) return std::string();
        const char* s = reinterpret_cast<const char*>(base + at);
        const size_t n = strnlen(s, bytes - at);
        EXPECT_LT(n, bytes - at) << "string ends inside the table";
        return std::string(s, n);
    };
    EXPECT_FALSE(str(h.Creator).empty());
    if (target) *target = str(h.Target);
    // The sum is done in 64 bits because both numbers come from the data under test. In 32 bits a
    // huge count could wrap round to a small value and pass the bounds check.
    EXPECT_LE(u64(h.ConstantInfo) + u64(h.Constants) * 20, bytes);
    if (u64(h.ConstantInfo) + u64(h.Constants) * 20 > bytes) return out;
    for (DWORD i = 0; i < h.Constants; ++i) {
        D3DXSHADER_CONSTANTINFO c;
        // Records are copied out rather than cast in place, which avoids reading the byte data
        // through a struct pointer. 20 and 16 are the record sizes, held by static_assert in the
        // record size test.
        std::memcpy(&c, base + h.ConstantInfo + i * 20, 20);
        EXPECT_LE(u64(c.TypeInfo) + 16, bytes);
        if (u64(c.TypeInfo) + 16 > bytes) return out;
        D3DXSHADER_TYPEINFO t;
        std::memcpy(&t, base + c.TypeInfo, 16);
        // Initial values are not carried into the table. Even a uniform declared with an
        // initializer, such as w in kRegisterCases, has to show 0 here.
        EXPECT_EQ(c.DefaultValue, 0u);
        EXPECT_EQ(t.StructMembers, 0);
        out.push_back({str(c.Name), c.RegisterSet, c.RegisterIndex, c.RegisterCount, t.Class, t.Type, t.Rows, t.Columns,
                       t.Elements});
    }
    return out;
}

// Register sets, shortened so that the expected tables fit on a line. The names below them are the
// type classes.
constexpr WORD B = D3DXRS_BOOL, I = D3DXRS_INT4, F = D3DXRS_FLOAT4, S = D3DXRS_SAMPLER;
constexpr WORD SC = D3DXPC_SCALAR, VE = D3DXPC_VECTOR, MR = D3DXPC_MATRIX_ROWS, MC = D3DXPC_MATRIX_COLUMNS,
               OB = D3DXPC_OBJECT;

struct SRegisterCase
{
    const char* name;
    const char* profile;
    // Passed to the compiler as it stands. The cases with 9 expect a matrix without a packing
    // keyword to be packed by rows, the one with D3DXSHADER_DEBUG alone by columns.
    DWORD flags;
    std::string source; // a "main" is appended
    // Listed in declaration order, whatever registers were given. A matrix takes one register per
    // row when packed by rows and one per column otherwise, so column_major float4x3 takes 3 and
    // the row-packed one 4. Arrays multiply that, and several dimensions are folded into one
    // element count: mats[2] takes 2 * 4 = 8 registers, f2[2][3] has 6 elements.
    std::vector<SConstant> expected;
};

// Explicit bindings are placed first. The rest then take, in declaration order, the lowest free
// run that is long enough. In the second case e holds c1 and x holds c7, so a gets c0 and m gets
// c2 to c5. y needs three in a row, finds only c6 free below c7 and goes to c8, after which z
// still fills c6. Each register set is counted separately. A binding for another target is
// ignored, so d with vs_3_0 is placed as if unbound.
const SRegisterCase kRegisterCases[] = {
    {"declaration order, row-packed matrix",
     "vs_2_0",
     9,
     "float4 a;\nfloat4x4 m;\nfloat b;\n",
     {{"a", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"m", F, 1, 4, MR, D3DXPT_FLOAT, 4, 4, 1},
      {"b", F, 5, 1, SC, D3DXPT_FLOAT, 1, 1, 1}}},
    {"explicit registers first, the others fill the lowest free ones",
     "vs_2_0",
     9,
     "float4 a;\nfloat4 e : register(c1);\nfloat4x4 m;\nfloat4 x : register(c7);\nfloat4 y[3];\nfloat4 z;\n",
     {{"a", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"e", F, 1, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"m", F, 2, 4, MR, D3DXPT_FLOAT, 4, 4, 1},
      {"x", F, 7, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"y", F, 8, 3, VE, D3DXPT_FLOAT, 1, 4, 3},
      {"z", F, 6, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
    {"a run too short is passed over",
     "vs_2_0",
     9,
     "float4 x : register(c2);\nfloat4 y[3];\nfloat4 z;\n",
     {{"x", F, 2, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"y", F, 3, 3, VE, D3DXPT_FLOAT, 1, 4, 3},
      {"z", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
    {"samplers on their own set",
     "ps_2_0",
     9,
     "float4 c;\nsampler2D s_base;\nsamplerCUBE s_env : register(s3);\nsampler s_any;\nsampler1D s1;\n"
     "sampler3D s3d;\n",
     {{"c", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"s_base", S, 0, 1, OB, D3DXPT_SAMPLER2D, 1, 1, 1},
      {"s_env", S, 3, 1, OB, D3DXPT_SAMPLERCUBE, 1, 1, 1},
      {"s_any", S, 1, 1, OB, D3DXPT_SAMPLER, 1, 1, 1},
      {"s1", S, 2, 1, OB, D3DXPT_SAMPLER1D, 1, 1, 1},
      {"s3d", S, 4, 1, OB, D3DXPT_SAMPLER3D, 1, 1, 1}}},
    {"bool and int sets",
     "vs_2_0",
     9,
     "bool f;\nint4 i;\nbool g : register(b3);\nint n : register(i2);\nbool h;\n",
     {{"f", B, 0, 1, SC, D3DXPT_BOOL, 1, 1, 1},
      {"i", I, 0, 1, VE, D3DXPT_INT, 1, 4, 1},
      {"g", B, 3, 1, SC, D3DXPT_BOOL, 1, 1, 1},
      {"n", I, 2, 1, SC, D3DXPT_INT, 1, 1, 1},
      {"h", B, 1, 1, SC, D3DXPT_BOOL, 1, 1, 1}}},
    {"no integer or boolean registers: float ones",
     "ps_2_0",
     9,
     "bool f;\nint2 i;\nfloat4 c;\n",
     {{"f", F, 0, 1, SC, D3DXPT_BOOL, 1, 1, 1},
      {"i", F, 1, 1, VE, D3DXPT_INT, 1, 2, 1},
      {"c", F, 2, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
    {"static globals and function parameters are no uniforms",
     "vs_2_0",
     9,
     "static const float4 k = {1, 2, 3, 4};\nstatic float s;\nuniform float4 u;\n"
     "float4 helper(float4 p, uniform float4 q) { float4 local = p; static float4 kept; return local * q; }\nconst "
     "float4 cst;\nextern float4 ext;\n",
     {{"u", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"cst", F, 1, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"ext", F, 2, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
    {"row and column packing",
     "vs_2_0",
     9,
     "float3x4 r;\nfloat4x3 t;\ncolumn_major float4x3 cm;\nfloat2x4 two;\n",
     {{"r", F, 0, 3, MR, D3DXPT_FLOAT, 3, 4, 1},
      {"t", F, 3, 4, MR, D3DXPT_FLOAT, 4, 3, 1},
      {"cm", F, 7, 3, MC, D3DXPT_FLOAT, 4, 3, 1},
      {"two", F, 10, 2, MR, D3DXPT_FLOAT, 2, 4, 1}}},
    {"column packing by default, row_major by keyword",
     "vs_2_0",
     D3DXSHADER_DEBUG,
     "float3x4 c;\nrow_major float3x4 r;\n",
     {{"c", F, 0, 4, MC, D3DXPT_FLOAT, 3, 4, 1}, {"r", F, 4, 3, MR, D3DXPT_FLOAT, 3, 4, 1}}},
    {"arrays, sized by numbers or static const integers",
     "vs_2_0",
     9,
     "float4 arr[4];\nfloat4x4 mats[2];\nfloat f2[2][3];\nstatic const int N = 3, M = 0x2;\nfloat4 byN[N];\n"
     "float4 byM[M][N];\nfloat3 over(float3 x) { return x; }\nfloat4 over(float4 x) { return x; }\n",
     {{"arr", F, 0, 4, VE, D3DXPT_FLOAT, 1, 4, 4},
      {"mats", F, 4, 8, MR, D3DXPT_FLOAT, 4, 4, 2},
      {"f2", F, 12, 6, SC, D3DXPT_FLOAT, 1, 1, 6},
      {"byN", F, 18, 3, VE, D3DXPT_FLOAT, 1, 4, 3},
      {"byM", F, 21, 6, VE, D3DXPT_FLOAT, 1, 4, 6}}},
    {"per-kind register bindings",
     "vs_2_0",
     9,
     "float4 a : register(ps, c3);\nfloat4 b : register(vs, c5);\nfloat4 c : register(vs_2_0, c9);\n"
     "float4 d : register(vs_3_0, c20);\n",
     {{"a", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"b", F, 5, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"c", F, 9, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"d", F, 1, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
    {"type spellings",
     "vs_2_0",
     9,
     "typedef float3 color;\ncolor tint;\nvector v;\nvector<float, 2> v2;\nmatrix<float, 3, 4> m34;\n"
     "matrix m;\nhalf2 h;\ndouble d;\nuint u;\nfloat1 one;\n",
     {{"tint", F, 0, 1, VE, D3DXPT_FLOAT, 1, 3, 1},
      {"v", F, 1, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"v2", F, 2, 1, VE, D3DXPT_FLOAT, 1, 2, 1},
      {"m34", F, 3, 3, MR, D3DXPT_FLOAT, 3, 4, 1},
      {"m", F, 6, 4, MR, D3DXPT_FLOAT, 4, 4, 1},
      {"h", F, 10, 1, VE, D3DXPT_FLOAT, 1, 2, 1},
      {"d", F, 11, 1, SC, D3DXPT_FLOAT, 1, 1, 1},
      {"u", I, 0, 1, SC, D3DXPT_INT, 1, 1, 1},
      {"one", F, 12, 1, VE, D3DXPT_FLOAT, 1, 1, 1}}},
    {"textures, strings, structs, initializers and annotations",
     "ps_2_0",
     9,
     "texture t_base;\nstring label = \"x\";\nstruct v2p { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
     "sampler2D s_base = sampler_state { Texture = <t_base>; MinFilter = LINEAR; };\n"
     "float4 w <string UIName = \"w\";> = float4(1, 2, 3, 4), w2;\n"
     "technique T { pass P { PixelShader = compile ps_2_0 main(); } }\n",
     {{"s_base", S, 0, 1, OB, D3DXPT_SAMPLER2D, 1, 1, 1},
      {"w", F, 0, 1, VE, D3DXPT_FLOAT, 1, 4, 1},
      {"w2", F, 1, 1, VE, D3DXPT_FLOAT, 1, 4, 1}}},
};

// Compares all fields, so a uniform in the right register but with a wrong shape or type still
// fails.
bool SameConstant(const SConstant& a, const SConstant& b)
{
    return a.name == b.name && a.set == b.set && a.index == b.index && a.count == b.count && a.cls == b.cls &&
           a.type == b.type && a.rows == b.rows && a.columns == b.columns && a.elements == b.elements;
}

// Gives failure messages the whole record at once. snprintf cuts the text to the array, so a very
// long name shortens the message but cannot overrun it.
std::string Describe(const SConstant& c)
{
    char text[160];
    std::snprintf(text, sizeof(text), "%s set %u index %u count %u class %u type %u %ux%u [%u]", c.name.c_str(), c.set,
                  c.index, c.count, c.cls, c.type, c.rows, c.columns, c.elements);
    return text;
}

} // namespace

TEST(D3DXCompile, TheTableHasThePlatformsRecordSizes)
{
    // ReadTable copies records by the literal sizes 20 and 16 and expects a header size of 28. A
    // change in struct packing would make those copies read the wrong fields, so it stops the
    // build here.
    static_assert(sizeof(D3DXSHADER_CONSTANTTABLE) == 28);
    static_assert(sizeof(D3DXSHADER_CONSTANTINFO) == 20);
    static_assert(sizeof(D3DXSHADER_TYPEINFO) == 16);
    const SResult r = Compile("float4 a;\nfloat4x4 b;\nfloat4 main() : POSITION { return a; }\n");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_TRUE(r.errors.empty());
    // The least size the raw reads below need: version, comment token and tag, then 7 header
    // DWORDs, two constant records of 5 and two type records of 4. That makes 28 DWORDs, before
    // any strings.
    ASSERT_GE(r.code.size(), 3u + 7 + 2 * 5 + 2 * 4);
    EXPECT_EQ(r.code[0], 0xFFFE0200u);
    // Header, then the constant infos at 28, then the type infos right after them.
    const DWORD* h = &r.code[3];
    // The header is read by position: DWORD 0 is its size, 3 the number of constants and 4 the
    // offset of the constant records. These checks do not rely on the struct definitions that
    // ReadTable uses.
    EXPECT_EQ(h[0], 28u);
    EXPECT_EQ(h[3], 2u);
    EXPECT_EQ(h[4], 28u);
    // The header's 28 bytes are 7 DWORDs, so the first record starts at h + 7. DWORD 3 of a record
    // is the offset of its type record, here 28 + 40 = 68.
    const DWORD* info0 = h + 7;
    EXPECT_EQ(info0[3], 28u + 2 * 20) << "first type info";
    // One record further on, 7 + 5 = 12. Its type offset is 68 + 16 = 84, so the two uniforms have
    // separate type records lying back to back.
    const DWORD* info1 = h + 12;
    EXPECT_EQ(info1[3], 28u + 2 * 20 + 16) << "second type info";
    std::string target;
    const std::vector<SConstant> table = ReadTable(r.code, &target);
    EXPECT_EQ(target, "vs_2_0");
    ASSERT_EQ(table.size(), 2u);
}

// Runs kRegisterCases through the compiler and ReadTable. The appended main uses none of the
// declared uniforms, yet all of them are expected in the table: registers are given by
// declaration, not by use.
TEST(D3DXCompile, RegisterAssignment)
{
    for (const SRegisterCase& c : kRegisterCases) {
        SCOPED_TRACE(c.name);
        // The entry point has to suit the kind of profile, so vertex profiles get one that returns
        // a position and pixel profiles one that returns a colour. It comes after the case's
        // source and so cannot influence the declaration order.
        const std::string main = std::string(c.profile).compare(0, 2, "vs") == 0
                                     ? "float4 main(float4 p : POSITION) : POSITION { return p; }\n"
                                     : "float4 main(float2 uv : TEXCOORD0) : COLOR { return uv.xyxy; }\n";
        const SResult r = Compile(c.source + main, c.profile, "main", nullptr, c.flags);
        ASSERT_EQ(r.hr, S_OK) << r.errors;
        const std::vector<SConstant> table = ReadTable(r.code);
        // An ASSERT, because the loop below indexes both lists by the same counter and would run
        // past the shorter one.
        ASSERT_EQ(table.size(), c.expected.size());
        for (size_t i = 0; i < table.size(); ++i)
            EXPECT_TRUE(SameConstant(table[i], c.expected[i]))
                << "got " << Describe(table[i]) << "\nwant " << Describe(c.expected[i]);
    }
}

// The high word of the token tells vertex (0xFFFE) from pixel (0xFFFF) code, and the low word
// holds major and minor version, so ps_1_4 gives 0xFFFF0104. The loop uses the same source for
// both kinds, which shows that a COLOR result is accepted under a vertex profile too.
TEST(D3DXCompile, ProfilesGiveTheirVersionToken)
{
    const struct
    {
        const char* profile;
        DWORD version;
    } kProfiles[] = {{"vs_1_1", 0xFFFE0101}, {"vs_2_0", 0xFFFE0200}, {"vs_3_0", 0xFFFE0300},
                     {"ps_1_1", 0xFFFF0101}, {"ps_1_2", 0xFFFF0102}, {"ps_1_3", 0xFFFF0103},
                     {"ps_1_4", 0xFFFF0104}, {"ps_2_0", 0xFFFF0200}, {"ps_3_0", 0xFFFF0300}};
    for (const auto& p : kProfiles) {
        SCOPED_TRACE(p.profile);
        const SResult r = Compile("float4 main() : COLOR { return 0; }", p.profile);
        ASSERT_EQ(r.hr, S_OK) << r.errors;
        EXPECT_EQ(r.code[0], p.version);
        std::string target;
        // Without uniforms the table is still written: ReadTable checks its header, creator and
        // target and returns an empty list.
        EXPECT_TRUE(ReadTable(r.code, &target).empty());
        EXPECT_EQ(target, p.profile);
    }
    // Profile names have to match exactly. Other letter case, a trailing space and the empty
    // string are refused like an unknown version, and the message quotes the name as it was given.
    for (const char* bad : {"vs_4_0", "ps_2_a", "VS_2_0", "", "vs_2_0 ", "tx_1_0", "ps_1_0"}) {
        SCOPED_TRACE(bad);
        const SResult r = Compile("float4 main() : COLOR { return 0; }", bad);
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_TRUE(r.code.empty());
        EXPECT_EQ(r.errors, "memory(1): error: unknown profile '" + std::string(bad) + "'\n");
    }
}

TEST(D3DXCompile, ProfileRegisterLimits)
{
    // Limits are tried from both sides where the rows allow it. A matrix at c252 ends in c255 and
    // fits the 256 registers of vs_2_0, while one at c253 would need c256. In the row with b[31],
    // c0 and c31 are taken, so only the 30 registers from c1 to c30 are free in a row: the uniform
    // fails although the total limit is 32.
    const struct
    {
        const char* profile;
        const char* source;
        const char* error; // empty: compiles
    } kCases[] = {
        {"ps_2_0", "float4 c[32];", ""},
        {"ps_2_0", "float4 c[33];", "memory(1): error: 'c' does not fit in the 32 float registers of ps_2_0"},
        {"ps_2_0", "float4 a;\nfloat4 c : register(c31);\nfloat4 b[31];",
         "memory(3): error: 'b' does not fit in the 32 float registers of ps_2_0"},
        {"ps_3_0", "float4 c[224];", ""},
        {"ps_3_0", "float4 c[225];", "does not fit in the 224 float registers of ps_3_0"},
        {"vs_1_1", "float4 x : register(c95);", ""},
        {"vs_1_1", "float4 x : register(c96);", "'x' at c96 passes the 96 float registers of vs_1_1"},
        {"vs_2_0", "float4x4 m : register(c253);", "'m' at c253 passes the 256 float registers of vs_2_0"},
        {"vs_2_0", "float4x4 m : register(c252);", ""},
        {"ps_1_1", "sampler s : register(s3);", ""},
        {"ps_1_1", "sampler s : register(s4);", "'s' at s4 passes the 4 sampler registers of ps_1_1"},
        {"ps_1_4", "sampler s[6];", ""},
        {"ps_1_4", "sampler s[7];", "does not fit in the 6 sampler registers of ps_1_4"},
        {"ps_1_3", "float4 c[9];", "does not fit in the 8 float registers of ps_1_3"},
        {"vs_2_0", "sampler2D s;", "memory(1): error: vs_2_0 has no sampler registers for 's'"},
        {"vs_3_0", "sampler2D s[4];", ""},
        {"vs_3_0", "sampler2D s[5];", "does not fit in the 4 sampler registers of vs_3_0"},
        {"vs_3_0", "int4 i[17];", "does not fit in the 16 integer registers of vs_3_0"},
        {"vs_2_0", "bool b[16];", ""},
        {"vs_2_0", "bool b[17];", "does not fit in the 16 boolean registers of vs_2_0"},
        {"ps_2_0", "bool b : register(b0);", "register b0 does not suit 'b'"},
        {"vs_2_0", "float4 a : register(c0);\nfloat4x4 m : register(c2);\nfloat4 b : register(c5);",
         "memory(3): error: 'b' overlaps the registers of another uniform"},
        {"vs_2_0", "float4 a : register(s0);", "register s0 does not suit 'a'"},
        {"ps_2_0", "sampler2D s : register(c0);", "register c0 does not suit 's'"},
        {"vs_2_0", "int i : register(b1);", "register b1 does not suit 'i'"},
        {"vs_2_0", "bool c : register(c4);", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.profile) + ": " + c.source);
        const bool vs = c.profile[0] == 'v';
        // The tested text comes first and main is added behind it, so the line numbers in the
        // expected messages are those of the case's own source.
        const std::string source =
            std::string(c.source) + "\nfloat4 main() : " + (vs ? "POSITION" : "COLOR") + " { return 0; }\n";
        const SResult r = Compile(source, c.profile);
        // An empty expected error marks a case that has to compile. The failure checks below do
        // not apply to it.
        if (!*c.error) {
            EXPECT_EQ(r.hr, S_OK) << r.errors;
            continue;
        }
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_TRUE(r.code.empty());
        // Searches instead of comparing, because some rows give only the telling part of the
        // message. Exact wording and line ends are checked in the parse error test.
        EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    }
}

TEST(D3DXCompile, WhatItCannotParseIsAnErrorWithItsLine)
{
    const struct
    {
        const char* source;
        const char* error;
    } kCases[] = {
        {"float4 a;\n\nflaot4 b;\nfloat4 main() : COLOR { return a; }", "memory(3): error: unknown type 'flaot4'\n"},
        {"float4 a\nfloat4 b;", "memory(2): error: expected ';' before 'float4'\n"},
        {"float4 a;\n/* open\n comment", "memory(2): error: unterminated comment\n"},
        {"float4 a;\nfloat4 b @;", "memory(2): error: unexpected character 0x40\n"},
        {"float4 a[n];", "memory(1): error: array size must be a whole number from 1 to 65535 before 'n'\n"},
        {"static int n = 2;\nfloat4 a[n];",
         "memory(2): error: array size must be a whole number from 1 to 65535 before 'n'\n"},
        {"static const int n = 0;\nfloat4 a[n];",
         "memory(2): error: array size must be a whole number from 1 to 65535 before 'n'\n"},
        {"float4 a[0];", "memory(1): error: array size must be a whole number from 1 to 65535 before '0'\n"},
        {"float4 a[70000];", "memory(1): error: array size must be a whole number from 1 to 65535 before '70000'\n"},
        {"float4 a[300][300];", "memory(1): error: array too large\n"},
        {"float4 other() : COLOR { return 0; }", "memory(1): error: entrypoint not found: 'main'\n"},
        {"float4 main() : COLOR;", "memory(1): error: entrypoint not found: 'main'\n"},
        {"float4 main() : COLOR { return 0;\n", "memory(1): error: '{' without its '}'\n"},
        {"float4 a;\nfloat4 a;", "memory(2): error: redefinition of 'a'\n"},
        {"#error stop here\n", "memory(1): error: #error stop here\n"},
        {"\n#frobnicate\n", "memory(2): error: unknown preprocessor directive '#frobnicate'\n"},
        {"#ifdef X\nfloat4 a;\n", "memory(2): error: #if without #endif\n"},
        {"#else\n", "memory(1): error: #else without #if\n"},
        {"#endif\n", "memory(1): error: #endif without #if\n"},
        {"#if 1 +\n#endif\n", "memory(1): error: bad #if expression\n"},
        {"#include missing\n", "memory(1): error: #include expects \"file\" or <file>\n"},
        {"struct S { float4 x; };\nS s;", "memory(2): error: uniform 's' of a structure type is not supported\n"},
        {"cbuffer cb { float4 x; };", "memory(1): error: 'cbuffer' is not supported by this profile\n"},
        {"float4 a : register(q0);", "memory(1): error: bad register 'q0'\n"},
        {"float4 a : register(c);", "memory(1): error: bad register 'c'\n"},
        {"float4 a : register(c99999);", "memory(1): error: bad register 'c99999'\n"},
        {"float4 a : register(c1;", "memory(1): error: register(...) without its ')'\n"},
        {"float4 a : register(gs, c1);", "memory(1): error: unknown target 'gs' in register(...)\n"},
        {"row_major column_major float4x4 m;", "memory(1): error: both row_major and column_major\n"},
        {"void v;", "memory(1): error: 'v' cannot be void\n"},
        {"string s = \"open\n", "memory(1): error: unterminated string\n"},
        {"}", "memory(1): error: unexpected '}' at global scope\n"},
        {"vector<float, 5> v;", "memory(1): error: expected a dimension 1 to 4 before '5'\n"},
        {"float4 a = (1;", "memory(1): error: '(' without its ')'\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.source);
        const SResult r = Compile(c.source, "ps_2_0");
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_TRUE(r.code.empty());
        // Compared as a whole, including the final line break, so a second message following from
        // the first one would fail the test.
        EXPECT_EQ(r.errors, c.error);
    }
}

TEST(D3DXCompile, IncludesAreExpandedInPlaceThroughTheIncludeInterface)
{
    CRecordingInclude inc;
    // The nested include comes before the file's own declaration. The order of names in the table
    // thus shows that the text is expanded where the directive stands and not appended.
    inc.files["common.h"] = "#include <inner.h>\nfloat4 fromCommon;\n";
    inc.files["inner.h"] = "float4 fromInner;\n";
    const SResult r =
        Compile("float4 first;\n#include \"common.h\"\nfloat4 last;\nfloat4 main() : POSITION { return 0; }\n",
                "vs_2_0", "main", &inc);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    const std::vector<SConstant> table = ReadTable(r.code);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].name, "first");
    EXPECT_EQ(table[1].name, "fromInner");
    EXPECT_EQ(table[2].name, "fromCommon");
    EXPECT_EQ(table[3].name, "last");
    // Registers follow the expanded text: the four uniforms get c0 to c3 just as if they had been
    // written in one file.
    for (WORD i = 0; i < 4; ++i)
        EXPECT_EQ(table[i].index, i);

    // Checked before the entries are indexed. Quotes are passed on as a local include and angle
    // brackets as a system one, and the parent pointer is the very block that Open returned for
    // the including file.
    ASSERT_EQ(inc.opens.size(), 2u);
    EXPECT_EQ(inc.opens[0].type, D3DXINC_LOCAL);
    EXPECT_EQ(inc.opens[0].name, "common.h");
    EXPECT_EQ(inc.opens[0].parent, nullptr) << "included from the main text";
    EXPECT_EQ(inc.opens[1].type, D3DXINC_SYSTEM);
    EXPECT_EQ(inc.opens[1].name, "inner.h");
    EXPECT_EQ(inc.opens[1].parent, inc.opens[0].data) << "included from common.h";
    // Inner first: a parent stays open while its includes are read.
    ASSERT_EQ(inc.closes.size(), 2u);
    EXPECT_EQ(inc.closes[0], inc.opens[1].data);
    EXPECT_EQ(inc.closes[1], inc.opens[0].data);
}

// Each case stops the compile at a different point of the include handling. The message has to
// name the file and line where the fault lies, counted within that file, and the blocks already
// opened must still be given back.
TEST(D3DXCompile, IncludeFailuresAreCompileErrorsAndEveryOpenedFileIsClosed)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> files;
        const char* source;
        const char* error;
    } kCases[] = {
        {"missing file",
         {},
         "float4 a;\n#include \"missing.h\"\n",
         "memory(2): error: cannot open include file 'missing.h'\n"},
        {"missing nested file",
         {{"a.h", "float4 a;\n#include \"gone.h\"\n"}},
         "#include \"a.h\"\n",
         "a.h(2): error: cannot open include file 'gone.h'\n"},
        {"error inside an include names it",
         {{"a.h", "float4 a;\nflaot4 b;\n"}},
         "\n#include \"a.h\"\n",
         "a.h(2): error: unknown type 'flaot4'\n"},
        {"a file including itself",
         {{"loop.h", "float4 x;\n#include \"loop.h\"\n"}},
         "#include \"loop.h\"\n",
         "loop.h(2): error: #include nested too deeply ('loop.h')\n"},
        {"open conditional at the end of an include",
         {{"a.h", "#ifdef A\n"}},
         "#include \"a.h\"\n#endif\n",
         "a.h(1): error: #if without #endif\n"},
        {"empty name", {}, "#include \"\"\n", "memory(1): error: #include of an empty file name\n"},
    };
    for (const auto& c : kCases) {
        // A fresh include object for each case, so opens and closes left over from one case cannot
        // balance those of another.
        SCOPED_TRACE(c.name);
        CRecordingInclude inc;
        inc.files = c.files;
        const SResult r =
            Compile(std::string(c.source) + "float4 main() : COLOR { return 0; }\n", "ps_2_0", "main", &inc);
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_EQ(r.errors, c.error);
        // Matters most for the file that includes itself: it is opened again and again until the
        // depth limit, and each of those openings needs its own Close although the compile fails.
        EXPECT_EQ(inc.closes.size(), inc.Opened());
    }
    // Without an include handler nothing is opened.
    const SResult r = Compile("#include \"a.h\"\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0");
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.errors, "memory(1): error: cannot open include file 'a.h': no include handler\n");
}

TEST(D3DXCompile, IncludesNestSixteenDeepAndEndAtTheirSizeOrAZeroByte)
{
    // Tries the last permitted depth and the first refused one with the same kind of chain.
    for (int depth : {16, 17}) {
        SCOPED_TRACE(depth);
        CRecordingInclude inc;
        // Builds a chain in which 1.h includes 2.h and so on, and only the last file declares a
        // uniform. Finding that one uniform in the table proves the chain was followed to its end.
        for (int i = 1; i <= depth; ++i)
            inc.files[std::to_string(i) + ".h"] =
                i < depth ? "#include \"" + std::to_string(i + 1) + ".h\"\n" : std::string("float4 deepest;\n");
        const SResult r = Compile("#include \"1.h\"\nfloat4 main() : POSITION { return 0; }\n", "vs_2_0", "main", &inc);
        if (depth == 16) {
            ASSERT_EQ(r.hr, S_OK) << r.errors;
            ASSERT_EQ(ReadTable(r.code).size(), 1u);
        } else {
            EXPECT_EQ(r.hr, E_FAIL);
            // The error belongs to the file holding the refused directive, so it names 16.h. The
            // 17th file is not reached.
            EXPECT_EQ(r.errors, "16.h(1): error: #include nested too deeply ('17.h')\n");
        }
        // Holds for both depths: the 16 files opened before the refusal are closed just as after a
        // success.
        EXPECT_EQ(inc.closes.size(), inc.Opened());
    }
    // The handler's size bounds the text, and a zero byte ends it sooner.
    CRecordingInclude inc;
    // The explicit length is needed because a string built from the bare literal would stop at the
    // inner zero byte. 31 covers the whole literal with its terminator. Text after the inner zero
    // would not parse, so a compile without errors shows it was ignored.
    inc.files["zero.h"] = std::string("float4 kept;\0float4 @@@ lost;\n", 31);
    inc.files["short.h"] = "float4 cut; garbage";
    // The 12 bytes cover "float4 cut; " and stop before the word garbage, which would be an
    // unknown type if it were read.
    inc.sizes["short.h"] = 12;
    const SResult r = Compile("#include \"zero.h\"\n#include \"short.h\"\nfloat4 main() : POSITION { return 0; }\n",
                              "vs_2_0", "main", &inc);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    const std::vector<SConstant> table = ReadTable(r.code);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, "kept");
    EXPECT_EQ(table[1].name, "cut");
}

TEST(D3DXCompile, PreprocessorDefinesAndConditionals)
{
    // The list ends with the entry whose name is null. EMPTY has no value but still has to count
    // as defined.
    const D3DXMACRO defines[] = {{"USE_B", "1"}, {"EMPTY", nullptr}, {nullptr, nullptr}};
    // Each branch that must be skipped declares a uniform called wrong plus a number, so a wrong
    // decision shows up in the list of names. ARR expands to arr[N] and then to arr[3], and SELF
    // must not expand for ever. After #undef, N counts as 0 in #if N, which leads to the #elif.
    // The #error inside #if 0 must not fire, and the inner #if there has to be matched with its
    // own #endif.
    const SResult r = Compile("#define N 3\n"
                              "#define ARR arr[N]\n"
                              "#define SELF SELF\n"
                              "#define F(x) x\n"
                              "float4 ARR;\n"
                              "#if USE_B && defined(EMPTY) && !defined(NOPE) && N == 3\n"
                              "bool b;\n"
                              "#elif 1\n"
                              "bool wrong1;\n"
                              "#else\n"
                              "bool wrong2;\n"
                              "#endif\n"
                              "#ifndef F\nbool wrong3;\n#else\nfloat2 f;\n#endif\n"
                              "#undef N\n#ifdef N\nbool wrong4;\n#endif\n"
                              "#if 0\n#if 1\nbool wrong5;\n#endif\n#error never\n#else\nfloat g;\n#endif\n"
                              "#if N\nbool wrong6;\n#elif (2 > 1) || 0\nfloat h;\n#endif\n"
                              "#pragma pack_matrix(row_major)\n"
                              "float4 main() : POSITION { return SELF; }\n",
                              "vs_2_0", "main", nullptr, 9, defines);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    const std::vector<SConstant> table = ReadTable(r.code);
    std::vector<std::string> names;
    for (const SConstant& c : table)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"arr", "b", "f", "g", "h"}));
    ASSERT_FALSE(table.empty());
    // Shows that N was replaced inside the expansion of ARR, while it was still 3. The later
    // #undef has no effect on text already expanded.
    EXPECT_EQ(table[0].elements, 3);
}

TEST(D3DXCompile, WindowsLineEndsAndContinuedDirectives)
{
    const SResult r = Compile("#define N \\\r\n 2\r\nfloat4 a[N];\r\n// note\r\nfloat4 b;\r\n"
                              "float4 main() : POSITION { return 0; }\r\nflaot4 c;\r\n");
    EXPECT_EQ(r.errors, "memory(7): error: unknown type 'flaot4'\n") << "lines still counted";
    // The same continued directive without the error, to show that the value on the second line
    // reaches the macro: a gets 2 elements.
    const SResult ok = Compile("#define N \\\r\n 2\r\nfloat4 a[N];\r\nfloat4 main() : POSITION { return 0; }\r\n");
    ASSERT_EQ(ok.hr, S_OK) << ok.errors;
    const std::vector<SConstant> table = ReadTable(ok.code);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].elements, 2);
}

TEST(D3DXCompile, ArgumentsAndTextBounds)
{
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const char* src = "float4 main() : COLOR { return 0; }";
    // A missing entry name is refused before any code is made: code stays null, but an error
    // buffer is still delivered and the caller has to release it.
    EXPECT_EQ(
        D3DXCompileShader(src, UINT(strlen(src)), nullptr, nullptr, nullptr, "ps_2_0", 0, &code, &errors, nullptr),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    errors->Release();
    // Without a place for the code there is nothing to return, so the call is refused. The null
    // error pointer is allowed, as the successful call further down shows.
    EXPECT_EQ(
        D3DXCompileShader(src, UINT(strlen(src)), nullptr, nullptr, "main", "ps_2_0", 0, nullptr, nullptr, nullptr),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCompileShader(nullptr, 4, nullptr, nullptr, "main", "ps_2_0", 0, &code, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // The two packing flags contradict each other, so the call is refused as a bad argument and
    // not as a compile error, which would be E_FAIL.
    EXPECT_EQ(D3DXCompileShader(src, UINT(strlen(src)), nullptr, nullptr, "main", "ps_2_0",
                                D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR, &code, nullptr,
                                nullptr),
              D3DERR_INVALIDCALL);

    // The length bounds the text: the body's end lies past it.
    EXPECT_EQ(
        D3DXCompileShader(src, UINT(strlen(src) - 1), nullptr, nullptr, "main", "ps_2_0", 0, &code, nullptr, nullptr),
        E_FAIL);
    // A zero byte ends the text too.
    const char withZero[] = "float4 main() : COLOR { return 0; }\0garbage @@@";
    // A pointer value that is not null and is never followed. It makes the later check mean
    // something: table can be null only if the call wrote it.
    ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(&code);
    ASSERT_EQ(D3DXCompileShader(withZero, UINT(sizeof(withZero) - 1), nullptr, nullptr, "main", "ps_2_0", 0, &code,
                                nullptr, &table),
              S_OK);
    EXPECT_EQ(table, nullptr) << "no constant-table object is made";
    ASSERT_NE(code, nullptr);
    code->Release();
}

TEST(D3DXFindShaderComment, FindsTheCommentByItsCode)
{
    const SResult r = Compile("float4 a;\nfloat4 main() : POSITION { return a; }\n");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    LPCVOID data = nullptr;
    UINT size = 0;
    ASSERT_EQ(D3DXFindShaderComment(r.code.data(), MAKEFOURCC('C', 'T', 'A', 'B'), &data, &size), S_OK);
    // The result points behind the tag, at the table itself, and so to the same place ReadTable
    // uses as its base.
    EXPECT_EQ(data, &r.code[3]);
    // The token's length counts DWORDs including the tag. The size handed back is in bytes and
    // leaves the tag out, hence minus 1 and times 4.
    EXPECT_EQ(size, (((r.code[1] >> 16) & 0x7FFF) - 1) * 4);
    // Not finding the comment is S_FALSE, which the SUCCEEDED macro counts as success. Callers
    // have to compare with S_OK or look at data, and both outputs are cleared from the earlier
    // find.
    EXPECT_EQ(D3DXFindShaderComment(r.code.data(), MAKEFOURCC('N', 'O', 'N', 'E'), &data, &size), S_FALSE);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // Hand-made code: an instruction, a first comment whose body holds what
    // looks like a comment sought (it must be stepped over whole), then the
    // comment sought.
    const DWORD kCode[] = {0xFFFF0200,
                           0x00000001,
                           D3DSHADER_COMMENT(3),
                           MAKEFOURCC('A', 'B', 'C', 'D'),
                           D3DSHADER_COMMENT(1),
                           MAKEFOURCC('W', 'A', 'N', 'T'),
                           D3DSHADER_COMMENT(3),
                           MAKEFOURCC('W', 'A', 'N', 'T'),
                           0x11111111,
                           0x22222222,
                           D3DSIO_END};
    ASSERT_EQ(D3DXFindShaderComment(kCode, MAKEFOURCC('W', 'A', 'N', 'T'), &data, &size), S_OK);
    EXPECT_EQ(data, &kCode[8]);
    EXPECT_EQ(size, 8u);
    // Both outputs may be null when the caller only wants to know whether the comment is there.
    EXPECT_EQ(D3DXFindShaderComment(kCode, MAKEFOURCC('A', 'B', 'C', 'D'), nullptr, nullptr), S_OK);

    // The first DWORD is no shader version token, so the call is refused outright. That differs
    // from S_FALSE, which stands for valid code without the comment.
    const DWORD kNotCode[] = {0x12345678, D3DSIO_END};
    EXPECT_EQ(D3DXFindShaderComment(kNotCode, MAKEFOURCC('C', 'T', 'A', 'B'), &data, &size), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXFindShaderComment(nullptr, MAKEFOURCC('C', 'T', 'A', 'B'), &data, &size), D3DERR_INVALIDCALL);
}

TEST(D3DXBuffer, HoldsZeroedBytesUntilTheLastRelease)
{
    LPD3DXBUFFER b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(16, &b), S_OK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    const u8* p = static_cast<const u8*>(b->GetBufferPointer());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0);
    // QueryInterface returns the same object and adds a reference. Two are held from here on, so
    // the first Release below returns 1 and the second, which ends the object, returns 0.
    void* again = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_ID3DXBuffer, &again), S_OK);
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
    // Nothing could be handed back through a null output pointer, so this is an argument error.
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}
