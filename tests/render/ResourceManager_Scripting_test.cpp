// Shader scripts through the real Lua machine: files of a temporary shader
// folder load into their namespaces, scripted shaders are found by their
// element functions and compiled through the recording shader compiler.
#include "ResourceManager_fixture.h"

#include <lua.hpp>

#include "platform/core/zkDebug.h"
#include "render/ai_script_lua_extension.h"

namespace {

using rm_test::LogCapture;
using rm_test::ResourceManagerTest;

// Writes script files into the renderer's folder, lets LS_Load run them in a Lua machine, makes
// shaders from their element functions and reads back the states recorded in each pass. Scripts
// have to be written before LS_Load, since that call is what reads them. The machine is shared
// through LSVM, so many tests also check that its stack is empty again after a call. Made shaders
// stay in m_held until TearDown, which releases them before it unloads the machine and the base
// fixture goes.
class ScriptingTest : public ResourceManagerTest
{
protected:
    void SetUp() override
    {
        ResourceManagerTest::SetUp();
        WriteFile("shaders/r1/t.vs", "vertex");
        WriteFile("shaders/r1/t.ps", "pixel");
        // Every compile reports this table, so s_base sits in register 1 and the sampler checks
        // below look at sampler 1. A name that is not in it, such as "s_none", is unknown to the
        // pass.
        m_render->ctab = {{"s_base", D3DXRS_SAMPLER, 1, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1}};
    }
    void TearDown() override
    {
        // The references go first, while the manager and its machine still exist.
        m_held.clear();
        // A test may have deleted the manager and cleared the pointer. LS_Unload also runs after
        // tests that unloaded the machine themselves or never loaded one, so it has to accept a
        // machine that is not open.
        if (Device.m_resources) RM().LS_Unload();
        ResourceManagerTest::TearDown();
    }
    // The scripted shader, held until the test ends.
    Shader* Make(const char* name, const char* textures) { return Keep(RM()._lua_Create(name, textures)); }
    // The reference is taken before the caller checks the result, so a null shader is stored as
    // well and the tests do their own null checks.
    Shader* Keep(Shader* S)
    {
        m_held.emplace_back(S);
        return S;
    }
    void Script(const std::string& file, const std::string& text) { WriteFile("shaders/r1/" + file, text); }
    lua_State* L() { return RM().LSVM; }
    std::vector<ref_shader> m_held;

    // The value of a field of a namespace (or of the global table for "_G") as text; "nil" when missing.
    std::string Field(const char* ns, const char* key)
    {
        // The height is kept because the namespace table and the field are both pushed. The early
        // return restores nothing: it relies on bfGetNamespaceTable pushing nothing when it fails.
        const int top = lua_gettop(L());
        if (!Script::bfGetNamespaceTable(L(), ns)) return "no namespace";
        lua_getfield(L(), -1, key);
        const char* text = lua_tostring(L(), -1);
        // lua_tostring turns a number into text, so 5 reads as "5", but gives a null pointer for a
        // function, which then reads as its type name. The text is copied before the stack is cut,
        // as Lua guarantees the pointer only while the value is there.
        std::string v = lua_isnil(L(), -1) ? "nil" : text ? text : luaL_typename(L(), -1);
        lua_settop(L(), top);
        return v;
    }
};

// The recorded value of one render state of a pass, or -1.
long RS(const SPass* P, u32 state)
{
    // Render states are the records of type 0, with the state in v1 and its value in v2. The first
    // match is returned, so a later record of the same state would go unseen.
    for (const SimulatorStates::State& s : P->state->state_code.states())
        if (s.type == 0 && s.v1 == state) return long(s.v2);
    return -1;
}

// The recorded value of one sampler state, or -1.
long SAMP(const SPass* P, u32 sampler, u32 state)
{
    // Sampler states are the records of type 2 and need one more field: v1 is the sampler, v2 the
    // state and v3 the value.
    for (const SimulatorStates::State& s : P->state->state_code.states())
        if (s.type == 2 && s.v1 == sampler && s.v2 == state) return long(s.v3);
    return -1;
}

int SamplerRecords(const SPass* P)
{
    int n = 0;
    // Counts over all samplers, so 0 means that the pass set no sampler state anywhere.
    for (const SimulatorStates::State& s : P->state->state_code.states())
        n += s.type == 2;
    return n;
}

TEST_F(ScriptingTest, FilesLoadIntoTheirNamespacesAndOthersAreSkipped)
{
    Script("water.s", "marker = 'water'");
    Script("terrain.s", "marker = 'terrain'");
    Script("notes.txt", "marker = 'notes'");
    Script("a.s.bak", "marker = 'bak'");
    // The extension is matched by case, so "upper.S" is skipped like the files with other endings.
    Script("upper.S", "marker = 'upper'");
    // Nothing stands before the extension, so there is no namespace to fill and the script's
    // globals stay in the global table.
    Script(".s", "dot_marker = 'global'");
    Script("sub/deep.s", "marker = 'deep'");
    RM().LS_Load();
    ASSERT_NE(L(), nullptr);
    // "no namespace" means the file was not loaded at all, while "nil" means the table is there
    // without that key. The global marker is nil because each script's marker moved into its own
    // namespace, and "this" is nil because the loader declares it as a local.
    struct Case
    {
        const char* ns;
        const char* key;
        const char* value;
    } cases[] = {
        {"water", "marker", "water"},
        {"terrain", "marker", "terrain"},
        {"notes", "marker", "no namespace"},
        {"a", "marker", "no namespace"},
        {"upper", "marker", "no namespace"},
        {"deep", "marker", "no namespace"},
        {"sub\\deep", "marker", "no namespace"},
        {"sub", "marker", "no namespace"},
        {"_G", "marker", "nil"},
        {"_G", "dot_marker", "global"},
        {"water", "this", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Field(c.ns, c.key), c.value) << c.ns << "." << c.key;
}

TEST_F(ScriptingTest, NewGlobalsMoveIntoTheNamespaceAndExistingOnesStayGlobal)
{
    // Normal, extra and seen are new names and move into "mover". Print existed before the script
    // ran, so the assignment changes the global one and "mover" gets no copy. Seen is true because
    // "this" is already set when the script's first line runs.
    Script("mover.s", "function normal(shader) end\nextra = 5\nprint = 'changed'\nseen = tostring(this ~= nil)\n");
    RM().LS_Load();
    EXPECT_EQ(Field("mover", "normal"), "function");
    EXPECT_EQ(Field("mover", "extra"), "5");
    EXPECT_EQ(Field("mover", "seen"), "true");
    EXPECT_EQ(Field("_G", "normal"), "nil");
    EXPECT_EQ(Field("_G", "extra"), "nil");
    EXPECT_EQ(Field("_G", "print"), "changed");
    EXPECT_EQ(Field("mover", "print"), "nil");
}

TEST_F(ScriptingTest, OnlyBaseTableStringAndMathAreOpen)
{
    // No script is written: the machine opens with an empty folder too, and the libraries do not
    // depend on what is loaded.
    RM().LS_Load();
    for (const char* name : {"table", "string", "math", "pairs"})
        EXPECT_NE(Field("_G", name), "nil") << name;
    for (const char* name : {"io", "os", "debug", "jit", "package", "require"})
        EXPECT_EQ(Field("_G", name), "nil") << name;
}

TEST_F(ScriptingTest, BrokenScriptIsReportedWithItsFileAndTheNextFileLoads)
{
    Script("broken.s", "this is not lua\n");
    Script("raises.s", "error('boom at load')\n");
    // A correct script whose name sorts after the two failing ones, to show that loading goes on
    // past both kinds of failure.
    Script("zfine.s", "marker = 1\n");
    LogCapture log;
    RM().LS_Load();
    std::string syntax, runtime;
    for (const std::string& l : log.Lines()) {
        if (l.find("broken.s") != std::string::npos) syntax = l;
        if (l.find("boom at load") != std::string::npos) runtime = l;
    }
    // Lua counts the "local this" line the loader puts first.
    EXPECT_EQ(syntax.rfind("! [LUA] ", 0), 0u) << syntax;
    EXPECT_NE(syntax.find("broken.s:2:"), std::string::npos) << syntax;
    EXPECT_NE(runtime.find("raises.s:2:"), std::string::npos) << runtime;
    // The answer is "nil" and not "no namespace": the table of a script that does not compile
    // exists all the same, only empty of its globals.
    EXPECT_EQ(Field("broken", "marker"), "nil");
    EXPECT_EQ(Field("zfine", "marker"), "1");
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptingTest, LogTextIsNeverAFormat)
{
    // The percent signs must arrive unchanged. Used as a format, this text would fetch arguments
    // that nobody passed.
    Script("logger.s", "log('100% %s %d %n done')\nlog('second')\n");
    LogCapture log;
    RM().LS_Load();
    EXPECT_EQ(log.Count("[LUA] 100% %s %d %n done"), 1);
    EXPECT_EQ(log.Count("[LUA] second"), 1);
}

TEST_F(ScriptingTest, LogKindsCarryTheirPrefixes)
{
    const std::string longText(5000, 'x');
    struct Case
    {
        int kind;
        std::string expected;
    } cases[] = {{-1, "[LUA][HOOK_TAIL_RETURN] m"},
                 {0, "* [LUA] m"},
                 {1, "! [LUA] m"},
                 {2, "[LUA] m"},
                 {3, "[LUA][HOOK_CALL] m"},
                 {4, "[LUA][HOOK_RETURN] m"},
                 {5, "[LUA][HOOK_LINE] m"},
                 {6, "[LUA][HOOK_COUNT] m"}};
    LogCapture log;
    for (const Case& c : cases) {
        // Emptied for each kind so that the count covers one call only; the plain "[LUA] m" of
        // kind 2 is also the tail of the lines for kinds 0 and 1.
        log.Clear();
        LuaLog(c.kind, "m");
        EXPECT_EQ(log.Count(c.expected), 1) << c.kind;
    }
    // A long text is not cut to a fixed line buffer before the log sees it.
    log.Clear();
    LuaLog(2, longText.c_str());
    ASSERT_EQ(log.Lines().size(), 1u);
    // Only the start is compared, which leaves open how much of the 5000 characters the log keeps.
    EXPECT_EQ(log.Lines()[0].rfind("[LUA] xxxx", 0), 0u);
}

TEST_F(ScriptingTest, NamespaceNamesAreChecked)
{
    RM().LS_Load();
    // Puts a number where "number.x" would need a table. Setting the global pops the value, so the
    // stack is empty again for the height checks below.
    lua_pushnumber(L(), 5);
    lua_setglobal(L(), "number");
    struct Case
    {
        const char* name;
        bool ok;
        const char* line;
    } cases[] = {
        {"a.b.c", true, nullptr},
        {"", false, "! [LUA] the namespace name  is incorrect!"},
        {".a", false, "! [LUA] the namespace name .a is incorrect!"},
        {"a.", false, "! [LUA] the namespace name a. is incorrect!"},
        {"a..b", false, "! [LUA] the namespace name a..b is incorrect!"},
        {"number.x", false, "! [LUA] the namespace name number.x is already being used by the non-table object!"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CreateNamespaceTable(L(), c.name), c.ok) << c.name;
        // On success the new table is left on the stack and the caller must pop it; on failure
        // nothing is pushed. The height check after it holds for both outcomes.
        if (c.ok) lua_pop(L(), 1);
        if (c.line) {
            EXPECT_EQ(log.Count(c.line), 1) << c.name;
        }
        EXPECT_EQ(lua_gettop(L()), 0) << c.name;
    }
    // Uses the namespace that the first case created, and a successful lookup pushes its table
    // just as creation does.
    EXPECT_TRUE(Script::bfGetNamespaceTable(L(), "a.b.c"));
    lua_pop(L(), 1);
    EXPECT_FALSE(Script::bfGetNamespaceTable(L(), "a.missing"));
    EXPECT_FALSE(Script::bfGetNamespaceTable(L(), ""));
    // Lookup and creation treat a name in use differently: CreateNamespaceTable logs a line and
    // returns false, while this call raises the assertion. A name that is merely absent gives
    // false.
    EXPECT_THROW(Script::bfGetNamespaceTable(L(), "number.x"), zkDebugFailure);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptingTest, FunctionsAreFoundByExactKey)
{
    Script("f.s", "function normal() end\nNormal_x = 1\nl_spot = 3\n");
    RM().LS_Load();
    struct Case
    {
        const char* key;
        bool found;
    } cases[] = {{"normal", true}, {"Normal", false}, {"Normal_x", false}, {"l_spot", false}, {"", false}};
    for (const Case& c : cases) {
        // IsFunctionInTable takes the table off the stack whatever it answers, so the table has to
        // be fetched again for each key. Normal_x and l_spot exist in it but hold numbers, hence
        // false.
        ASSERT_TRUE(Script::bfGetNamespaceTable(L(), "f"));
        EXPECT_EQ(IsFunctionInTable(L(), c.key), c.found) << c.key;
        EXPECT_EQ(lua_gettop(L()), 0);
    }
}

TEST_F(ScriptingTest, ScriptedShadersAreFoundByNormalOrLightSpecial)
{
    Script("effects_water.s", "function normal(shader) end\n");
    Script("lit.s", "function l_special(shader) end\n");
    // A normal_hq function alone does not make a scripted shader; normal or l_special has to be
    // there.
    Script("hq.s", "function normal_hq(shader) end\n");
    Script("a.b.s", "function normal(shader) end\n");
    // Leaves a global number named plain, so that asking for "plain.x" below runs into a value
    // that is not a table and raises the assertion.
    Script(".s", "plain = 5\n");
    RM().LS_Load();
    struct Case
    {
        const char* shader;
        // In a shader name the backslash becomes an underscore, so "effects\\water" finds
        // effects_water.s, while a dot leads into a nested namespace. "a" exists only as the outer
        // table of "a.b" and has no functions of its own, so it is not scripted.
        BOOL scripted;
    } cases[] = {{"effects\\water", TRUE}, {"lit", TRUE},      {"hq", FALSE}, {"a.b", TRUE},
                 {"missing", FALSE},       {"effects", FALSE}, {"a", FALSE}};
    for (const Case& c : cases)
        EXPECT_EQ(RM()._lua_HasShader(c.shader), c.scripted) << c.shader;
    EXPECT_THROW(RM()._lua_HasShader("plain.x"), zkDebugFailure);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptingTest, DottedNamespaceCompilesItsElement)
{
    // There is no normal_hq here, so normal makes both element 0 and element 1.
    Script("a.b.s", "function normal(shader) shader:begin('null', 't') end\n");
    RM().LS_Load();
    ASSERT_TRUE(RM()._lua_HasShader("a.b"));
    Shader* S = Make("a.b", "base");
    ASSERT_NE(S, nullptr);
    EXPECT_TRUE(S->E[0]);
    EXPECT_TRUE(S->E[1]);
}

TEST_F(ScriptingTest, CompilerMethodsRecordTheirStates)
{
    Script("all.s", "function normal(shader, t_base, t_second, t_detail)\n"
                    "  shader:begin('null', 't'):sorting(3, true):emissive(true):distort(false):wmark(true)\n"
                    "        :fog(false):zb(false, true):blend(true, blend.srcalpha, blend.invsrcalpha)\n"
                    "        :aref(true, 300)\n"
                    "  shader:sampler('s_base'):texture(t_base):clamp():f_none()\n"
                    "  log(t_base .. ',' .. tostring(t_second) .. ',' .. t_detail)\n"
                    "end\n");
    RM().LS_Load();
    LogCapture log;
    // The empty middle entry reaches the script as nil. The third entry does not become t_detail,
    // which arrives as the text "null".
    Shader* S = Make("all", "tex_a,,tex_c");
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(log.Count("[LUA] tex_a,nil,null"), 2); // elements 0 and 1
    ASSERT_TRUE(S->E[0]);
    const ShaderElement* E = &*S->E[0];
    EXPECT_EQ(E->flags.iPriority, 3u);
    EXPECT_EQ(E->flags.bStrictB2F, 1u);
    EXPECT_EQ(E->flags.bEmissive, 1u);
    EXPECT_EQ(E->flags.bDistort, 0u);
    EXPECT_EQ(E->flags.bWmark, 1u);
    ASSERT_EQ(E->passes.size(), 1u);
    const SPass* P = &*E->passes[0];
    // Switches that are on are recorded as 255, not 1. The zb(false, true) call turns the test off
    // by comparing with ALWAYS and still writes depth, and the reference value 300 is held to 255.
    // Lighting is 0 without any call in the script.
    struct Case
    {
        u32 state;
        long value;
    } cases[] = {{D3DRS_LIGHTING, 0},
                 {D3DRS_FOGENABLE, 0},
                 {D3DRS_ZFUNC, D3DCMP_ALWAYS},
                 {D3DRS_ZWRITEENABLE, 255},
                 {D3DRS_ALPHABLENDENABLE, 255},
                 {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                 {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                 {D3DRS_ALPHATESTENABLE, 255},
                 {D3DRS_ALPHAREF, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(RS(P, c.state), c.value) << c.state;
    // One clamp call covers all three address axes, and f_none sets point filtering for minifying
    // and magnifying with no mip filter.
    const Case samplers[] = {{D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
                             {D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP}, {D3DSAMP_MINFILTER, D3DTEXF_POINT},
                             {D3DSAMP_MIPFILTER, D3DTEXF_NONE},     {D3DSAMP_MAGFILTER, D3DTEXF_POINT}};
    for (const Case& c : samplers)
        EXPECT_EQ(SAMP(P, 1, c.state), c.value) << c.state;
    ASSERT_TRUE(P->T);
    ASSERT_EQ(P->T->size(), 1u);
    // The texture is listed under the sampler's register, 1, and not under its position in the
    // list.
    EXPECT_EQ((*P->T)[0].first, 1u);
}

TEST_F(ScriptingTest, SamplerMethodsTable)
{
    struct Case
    {
        const char* chain;
        u32 state;
        long value;
    } cases[] = {
        {"wrap()", D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        {"mirror()", D3DSAMP_ADDRESSW, D3DTADDRESS_MIRROR},
        {"f_anisotropic()", D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
        {"f_anisotropic()", D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC},
        {"f_trilinear()", D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
        {"f_bilinear()", D3DSAMP_MIPFILTER, D3DTEXF_POINT},
        {"f_linear()", D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {"fmin_none()", D3DSAMP_MINFILTER, D3DTEXF_NONE},
        {"fmin_aniso()", D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
        {"fmip_point()", D3DSAMP_MIPFILTER, D3DTEXF_POINT},
        {"fmag_linear()", D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
        {"fmag_none()", D3DSAMP_MAGFILTER, D3DTEXF_NONE},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The namespace is numbered because one chain may occur in several rows, as f_anisotropic
        // does; a file named after the chain would clash.
        const std::string ns = "samp" + std::to_string(i++);
        Script(ns + ".s", "function normal(shader) shader:begin('null','t'); shader:sampler('s_base'):" +
                              std::string(c.chain) + " end\n");
    }
    RM().LS_Load();
    // Counts from zero again so that each row meets the script written for it in the first loop,
    // "samp0" for wrap and so on.
    i = 0;
    for (const Case& c : cases) {
        const std::string ns = "samp" + std::to_string(i++);
        Shader* S = Make(ns.c_str(), "x");
        ASSERT_TRUE(S && S->E[0]) << c.chain;
        EXPECT_EQ(SAMP(&*S->E[0]->passes[0], 1, c.state), c.value) << c.chain;
    }
}

TEST_F(ScriptingTest, UnknownSamplerRecordsNothing)
{
    // An unknown sampler still gives an object to call methods on, so the script needs no check,
    // but neither states nor a texture reach the pass.
    Script("nos.s", "function normal(shader) shader:begin('null','t')\n"
                    "  local s = shader:sampler('s_none'); s:clamp():f_trilinear():texture('x'):project(true) end\n");
    RM().LS_Load();
    Shader* S = Make("nos", "x");
    ASSERT_TRUE(S && S->E[0]);
    const SPass* P = &*S->E[0]->passes[0];
    EXPECT_EQ(SamplerRecords(P), 0);
    EXPECT_TRUE(!P->T || P->T->empty());
}

TEST_F(ScriptingTest, SecondPassWritesNoDepth)
{
    // Both passes ask for the same depth test and write. The second keeps the LESSEQUAL test but
    // its write is recorded as 0 instead of 255.
    Script("two.s", "function normal(shader) shader:begin('null','t'):zb(true, true)\n"
                    "  shader:begin('null','t'):zb(true, true) end\n");
    RM().LS_Load();
    Shader* S = Make("two", "x");
    ASSERT_TRUE(S && S->E[0]);
    ASSERT_EQ(S->E[0]->passes.size(), 2u);
    EXPECT_EQ(RS(&*S->E[0]->passes[0], D3DRS_ZWRITEENABLE), 255);
    EXPECT_EQ(RS(&*S->E[0]->passes[1], D3DRS_ZWRITEENABLE), 0);
    EXPECT_EQ(RS(&*S->E[0]->passes[1], D3DRS_ZFUNC), D3DCMP_LESSEQUAL);
}

TEST_F(ScriptingTest, ElementFunctionsByIndex)
{
    const char* body = "shader:begin('null','t') end\n";
    Script("hqonly.s", std::string("function normal_hq(shader) log('hq') ") + body +
                           "function l_special(shader) log('special') " + body);
    Script("both.s", std::string("function normal_hq(shader) log('hq') ") + body + "function normal(shader) log('n') " +
                         body + "function l_point(shader) log('point') " + body);
    Script("empty.s", "function normal(shader) end\n");
    RM().LS_Load();
    // The log counts tell how often each function ran. In "hqonly" normal_hq makes element 0 and
    // element 1 stays empty; in "both" normal runs for elements 0 and 1 and normal_hq not at all.
    // L_point makes element 2 and l_special element 4. A normal that begins no pass, as in
    // "empty", leaves no element although the shader itself is made.
    struct Case
    {
        const char* shader;
        int hq, normal, point, special;
        bool elements[6];
    } cases[] = {
        {"hqonly", 1, 0, 0, 1, {true, false, false, false, true, false}},
        {"both", 0, 2, 1, 0, {true, true, true, false, false, false}},
        {"empty", 0, 0, 0, 0, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ASSERT_TRUE(RM()._lua_HasShader(c.shader)) << c.shader;
        Shader* S = Make(c.shader, "base");
        ASSERT_NE(S, nullptr) << c.shader;
        EXPECT_EQ(log.Count("[LUA] hq"), c.hq) << c.shader;
        EXPECT_EQ(log.Count("[LUA] n"), c.normal) << c.shader;
        EXPECT_EQ(log.Count("[LUA] point"), c.point) << c.shader;
        EXPECT_EQ(log.Count("[LUA] special"), c.special) << c.shader;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(bool(S->E[i]), c.elements[i]) << c.shader << " element " << i;
    }
}

TEST_F(ScriptingTest, SameScriptAndTexturesGiveTheSameShader)
{
    Script("same.s", "function normal(shader, t) shader:begin('null','t'); shader:sampler('s_base'):texture(t) end\n");
    RM().LS_Load();
    // Scripts run again for every request, yet equal results must be shared: the same texture
    // gives the same pointer, and another texture a different one.
    Shader* a = Make("same", "tex_a");
    Shader* b = Make("same", "tex_a");
    Shader* c = Make("same", "tex_b");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Through the manager's Create too.
    EXPECT_EQ(Keep(RM().Create("same", "tex_a")), a);
}

TEST_F(ScriptingTest, ErrorsInElementFunctionsAreFatal)
{
    // An error while an element is compiled raises the assertion, unlike an error while a file
    // loads, which is only logged.
    Script("bad.s", "function normal(shader) error('element failed') end\n");
    Script("nilcall.s", "function normal(shader) shader:nosuchmethod() end\n");
    RM().LS_Load();
    for (const char* name : {"bad", "nilcall"}) {
        try {
            Make(name, "x");
            ADD_FAILURE() << name << " did not fail";
        } catch (const zkDebugFailure& f) {
            EXPECT_NE(std::string(f.what()).find("LUA error: "), std::string::npos) << f.what();
            if (std::string(name) == "bad") {
                EXPECT_NE(std::string(f.what()).find("element failed"), std::string::npos) << f.what();
            }
        }
        // The error must leave nothing on the stack, since the next shader name uses the same
        // machine.
        EXPECT_EQ(lua_gettop(L()), 0);
    }
    // LuaError takes its message from the top of the stack, so a plain string is enough to try it
    // without a failing script.
    lua_pushstring(L(), "direct text");
    try {
        LuaError(L());
        ADD_FAILURE() << "LuaError returned";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("LUA error: direct text"), std::string::npos) << f.what();
    }
}

TEST_F(ScriptingTest, HeapIsCountedAndReturned)
{
    // Taken while no machine is open, so the count must return to exactly this value once the
    // machine is closed.
    const size_t before = engine_lua_memory_usage();
    RM().LS_Load();
    EXPECT_GT(engine_lua_memory_usage(), before);
    RM().LS_Unload();
    EXPECT_EQ(RM().LSVM, nullptr);
    EXPECT_EQ(engine_lua_memory_usage(), before);
    // With no machine the question is answered with false instead of reaching into a null state.
    EXPECT_FALSE(RM()._lua_HasShader("anything"));
}

TEST_F(ScriptingTest, ManagerClosesAMachineLeftOpen)
{
    const size_t before = engine_lua_memory_usage();
    RM().LS_Load();
    ASSERT_GT(engine_lua_memory_usage(), before);
    delete Device.m_resources;
    // The pointer has to be cleared by hand, because TearDown tests it before calling LS_Unload
    // and would otherwise use the deleted manager.
    Device.m_resources = nullptr;
    EXPECT_EQ(engine_lua_memory_usage(), before);
}

TEST_F(ScriptingTest, UserdataBytesAre16ByteAligned)
{
    // The binding library keeps 16-byte aligned records in userdata.
    RM().LS_Load();
    // None of these sizes is a multiple of 16, so the alignment cannot follow from the sizes
    // alone. The blocks stay on the stack until the end, which keeps Lua from collecting them in
    // between.
    for (size_t size : {1u, 8u, 24u, 100u}) {
        void* p = lua_newuserdata(L(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    }
    lua_settop(L(), 0);
}

TEST_F(ScriptingTest, LoadTwiceReplacesTheMachine)
{
    Script("w.s", "function normal(shader) end\n");
    RM().LS_Load();
    const size_t once = engine_lua_memory_usage();
    RM().LS_Load();
    // Equal counts show that the first machine was closed; left open, its memory would be counted
    // on top of the second one's.
    EXPECT_EQ(engine_lua_memory_usage(), once);
    EXPECT_TRUE(RM()._lua_HasShader("w"));
}

// The sample data's scripts: each renderer's folder loads, logs at load, and
// makes "editor\\selection" from its vertex and pixel shader, which the
// compiler stand-in accepts.
TEST_F(ScriptingTest, SampleScriptsMakeTheSelectionShader)
{
    for (const std::string r : {"r1", "r2"}) {
        const std::filesystem::path from = std::filesystem::path(ZK_SOURCE_DIR) / "data" / "shaders" / r;
        std::filesystem::create_directories(m_dir / "shaders" / r);
        for (const auto& entry : std::filesystem::directory_iterator(from))
            std::filesystem::copy_file(entry.path(), m_dir / "shaders" / r / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        // The sample sources are compiled directly first, with no defines and no include handler,
        // so a source error is reported with the compiler's text before any script is involved.
        for (const auto& [ext, profile] : {std::pair<const char*, const char*>{".vs", "vs_2_0"}, {".ps", "ps_2_0"}}) {
            std::ifstream in(from / (std::string("editor_selection") + ext));
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ID3DXBuffer* code = nullptr;
            ID3DXBuffer* errors = nullptr;
            EXPECT_EQ(D3DXCompileShader(text.c_str(), UINT(text.size()), nullptr, nullptr, "main", profile, 0, &code,
                                        &errors, nullptr),
                      S_OK)
                << r << ext << ": "
                << (errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize())
                           : "");
            // Either buffer may be null, depending on whether the compile succeeded and had
            // something to say.
            if (code) code->Release();
            if (errors) errors->Release();
        }

        // Selects the renderer's folder, so it has to be set before LS_Load looks for scripts.
        m_render->shaderPath = r + "\\";
        LogCapture log;
        RM().LS_Load();
        EXPECT_EQ(log.Count("[LUA] shader scripts of " + r + " loading: common.s"), 1) << r;
        EXPECT_EQ(log.Count("[LUA] shader scripts of " + r + " loading: editor_selection.s"), 1) << r;
        ASSERT_TRUE(RM()._lua_HasShader("editor\\selection")) << r;
        Shader* S = Keep(RM().Create("editor\\selection"));
        ASSERT_TRUE(S && S->E[0] && S->E[1]) << r;
        // One line for each of elements 0 and 1, since the script logs whenever it compiles an
        // element.
        EXPECT_EQ(log.Count("[LUA] editor\\selection compiled by editor_selection.s"), 2) << r;
        const SPass* P = &*S->E[0]->passes[0];
        EXPECT_EQ(RS(P, D3DRS_ZWRITEENABLE), 0) << r;
        EXPECT_EQ(RS(P, D3DRS_ZFUNC), D3DCMP_LESSEQUAL) << r;
        EXPECT_EQ(RS(P, D3DRS_SRCBLEND), D3DBLEND_SRCALPHA) << r;
        EXPECT_EQ(S->E[0]->flags.iPriority, 2u) << r;
        // The references are dropped before the unload, in the same order as in TearDown, so that
        // the second renderer starts without shaders held from the first.
        m_held.clear();
        RM().LS_Unload();
    }
}

} // namespace
