// The shader compiler of the D3DX stand-in: a careful tokenizer, a small
// preprocessor (#include through the caller's include interface, object-like
// #define, conditionals) and a parser of the global declarations of the HLSL
// subset the engine's shaders use. It checks the profile, finds the entry
// point, places the uniforms on registers and emits the version token, the
// "CTAB" constant-table comment and the end token. Function bodies are
// skipped by bracket matching: no instructions are generated, since the
// device stand-in never runs shaders. Every count and offset is checked; what
// it cannot parse is an error "name(line): error: ..." in the error buffer.
#include "platform/d3d9/d3dx9shader.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
// Nesting depth of #include files below the main text.
constexpr int kMaxIncludeDepth = 16;
// Files opened through the include interface in one compile.
constexpr int kMaxIncludeOpens = 1024;
// Tokens of one compile after preprocessing, and macro expansion depth.
constexpr size_t kMaxTokens = 1u << 22;
// The same limit also bounds #if expressions, where each '!', parenthesis and macro body adds one
// level in EvalUnary.
constexpr int kMaxMacroDepth = 32;
// The comment size field holds at most 0x7FFF DWORDs.
constexpr size_t kMaxCommentDwords = 0x7FFF;
// Elements of one array uniform.
constexpr u32 kMaxArrayElements = 0xFFFF;

// Write stores this text in the constant table and uses sizeof on it, which counts the closing
// zero as well.
const char kCreator[] = "zelk D3DX HLSL subset compiler";

// Punctuation is one character per token, so "&&" or "<=" arrives as two tokens and the expression
// code pairs them itself. TK_END is not pushed by Lex; it is the kind of the token Peek returns
// past the end.
enum ETokenKind : u8 { TK_END, TK_IDENT, TK_NUMBER, TK_STRING, TK_PUNCT };

struct SToken
{
    ETokenKind kind = TK_END;
    bool lineStart = false; // first token of its logical line
    u16 file = 0;           // index into the compile's file names
    u32 line = 0;           // physical line, from 1
    u32 logical = 0;        // logical line (continuations joined), for directives
    size_t offset = 0;      // byte offset in its text: tells "F(" from "F ("
    // An owned copy of the characters, so a token stays valid after its include buffer is closed.
    // For TK_STRING the quotes are left out.
    std::string text;
};

// One row per supported profile. CCompiler keeps a reference to its row, so the rows must outlive
// the compiler, which the static table below provides.
struct SProfile
{
    const char* name;
    bool vertex;
    u32 major, minor;
    // Register counts of the float, integer, boolean and sampler sets; a set
    // of 0 integer or boolean registers keeps such uniforms in float registers.
    u32 floats, ints, bools, samplers;
};

// The zeros matter: ps_2_0 has no integer or boolean set here, so Allocate moves an int uniform
// there to float registers, while vs_2_0 has no samplers and a sampler uniform fails.
const SProfile kProfiles[] = {
    {"vs_1_1", true, 1, 1, 96, 0, 0, 0},      {"vs_2_0", true, 2, 0, 256, 16, 16, 0},
    {"vs_3_0", true, 3, 0, 256, 16, 16, 4},   {"ps_1_1", false, 1, 1, 8, 0, 0, 4},
    {"ps_1_2", false, 1, 2, 8, 0, 0, 4},      {"ps_1_3", false, 1, 3, 8, 0, 0, 4},
    {"ps_1_4", false, 1, 4, 8, 0, 0, 6},      {"ps_2_0", false, 2, 0, 32, 0, 0, 16},
    {"ps_3_0", false, 3, 0, 224, 16, 16, 16},
};

// The type of a declaration.
struct SType
{
    enum EBase : u8 {
        B_NONE,
        B_BOOL,
        B_INT,
        B_FLOAT,
        B_SAMPLER,
        B_TEXTURE, // textures and strings occupy no register
        B_STRING,
        B_STRUCT,
        B_VOID
    };
    EBase base = B_NONE;
    WORD paramType = D3DXPT_VOID;
    // A scalar keeps 1 x 1, a vector changes only the columns (float3 is 1 x 3) and a matrix sets
    // both (float4x3 is 4 rows, 3 columns).
    WORD rows = 1, columns = 1;
    bool matrix = false, vector = false;
};

// One global that may need registers. ParseDeclarator fills the upper part, Allocate the set,
// index and count, and Write turns the result into a constant-table record. File and line are kept
// because allocation errors are found after parsing has moved on.
struct SUniform
{
    std::string name;
    SType type;
    bool rowMajor = false;
    u32 elements = 1; // 1 for a non-array
    // When true, registerLetter and registerIndex hold the binding from the source, and Allocate
    // must either honour it or fail.
    bool explicitRegister = false;
    char registerLetter = 0;
    u32 registerIndex = 0;
    u32 line = 0;
    u16 file = 0;
    // Filled by the allocation.
    WORD set = D3DXRS_FLOAT4;
    // First register and number of registers, counted in the register set chosen above.
    u32 index = 0, count = 0;
};

class CCompileError
{
public:
    std::string text;
    bool failed = false;
};

// Compiles one source text. Run preprocesses everything into m_toks, parses the globals from it,
// places the uniforms and writes the code; each step returns false after a failure. State is not
// reset between runs, so each compile needs its own object.
class CCompiler
{
public:
    CCompiler(LPD3DXINCLUDE include, DWORD flags, const SProfile& profile)
        : m_include(include), m_flags(flags), m_profile(profile)
    {
    }

    bool Run(const char* source, size_t length, const D3DXMACRO* defines, const char* entry);
    const std::string& Errors() const { return m_errors; }
    const std::vector<DWORD>& Code() const { return m_code; }

private:
    // Diagnostics ------------------------------------------------------------
    bool Fail(u16 file, u32 line, const std::string& message)
    {
        // Only the first error is kept, since later ones are usually its consequences. Returning
        // false lets callers write "return Fail(...)".
        if (m_failed) return false;
        m_failed = true;
        char where[32];
        std::snprintf(where, sizeof(where), "(%u): error: ", line);
        // An index beyond the list falls back to entry 0, so m_files must hold at least one name
        // before anything can fail. Run adds "memory" first for that reason.
        m_errors = m_files[file < m_files.size() ? file : 0] + where + message + "\n";
        return false;
    }
    bool Fail(const SToken& at, const std::string& message) { return Fail(at.file, at.line, message); }

    // Tokenizer and preprocessor --------------------------------------------------
    bool Lex(const char* text, size_t length, u16 file, std::vector<SToken>& out);
    bool Preprocess(const char* text, size_t length, u16 file, const void* data, int depth);
    bool Directive(const std::vector<SToken>& toks, size_t& i, const void* data, int depth);
    bool Include(const std::vector<SToken>& line, const SToken& at, const void* data, int depth);
    bool Emit(const SToken& tok, int depth);
    bool Active() const;
    bool EvalIf(const std::vector<SToken>& line, const SToken& at, bool& value);
    bool EvalOr(const std::vector<SToken>& e, size_t& i, long long& v, int depth);
    bool EvalAnd(const std::vector<SToken>& e, size_t& i, long long& v, int depth);
    bool EvalCompare(const std::vector<SToken>& e, size_t& i, long long& v, int depth);
    bool EvalUnary(const std::vector<SToken>& e, size_t& i, long long& v, int depth);

    // Parser --------------------------------------------------------------------------
    const SToken& Peek(size_t ahead = 0) const
    {
        // Looking past the end gives the end token instead of reading outside the vector, so the
        // parser can look ahead without a length check. The references stay valid because m_toks
        // does not grow once parsing has begun.
        const size_t i = m_pos + ahead;
        return i < m_toks.size() ? m_toks[i] : m_end;
    }
    // Comparing the first character is enough, as punctuation tokens hold exactly one.
    bool IsPunct(const SToken& t, char c) const { return t.kind == TK_PUNCT && t.text[0] == c; }
    bool Accept(char c)
    {
        // Consumes the token only on a match and reports nothing otherwise, which makes it usable
        // for optional parts; Expect is the form that fails.
        if (!IsPunct(Peek(), c)) return false;
        ++m_pos;
        return true;
    }
    bool Expect(char c)
    {
        if (Accept(c)) return true;
        return Fail(Peek(), std::string("expected '") + c + "' " + Found(Peek()));
    }
    static std::string Found(const SToken& t)
    {
        return t.kind == TK_END ? std::string("at the end of the text") : "before '" + t.text + "'";
    }
    bool ParseGlobals();
    bool ParseDeclaration();
    bool ParseType(SType& type);
    bool ParseDeclarator(const SType& type, bool isUniform, bool rowMajor, bool columnMajor, bool isConst);
    bool ParseRegister(SUniform& u);
    bool SkipBalanced(char open, char close);
    bool SkipUntilDeclaratorEnd();
    bool SkipToSemicolon();
    bool ParseArraySize(u32& elements);

    // Registers and output ---------------------------------------------------------
    bool Allocate();
    bool Write();

    // May be null; then any active #include is an error.
    LPD3DXINCLUDE m_include;
    DWORD m_flags;
    const SProfile& m_profile;
    bool m_failed = false;
    std::string m_errors;
    // Names for messages, indexed by SToken::file. Each opened include adds an entry, even when
    // the same file was opened before.
    std::vector<std::string> m_files;
    int m_opens = 0;
    // Name to replacement tokens. Bodies are stored unexpanded, so names inside them are looked up
    // when the macro is used, not when it is defined.
    std::map<std::string, std::vector<SToken>> m_macros; // object-like
    std::set<std::string> m_functionMacros;              // defined, never expanded
    // A stack used by Emit to recognise a macro that reappears in its own expansion.
    std::vector<std::string> m_expanding;                // macros being expanded
    struct SCond
    {
        // active: tokens of the current branch are kept. taken: some branch of this #if was
        // already chosen, so later ones stay off. sawElse: a further #elif or #else is an error.
        bool active, taken, sawElse;
    };
    std::vector<SCond> m_conds;
    // The preprocessed text of the main source and its includes as one list, with m_pos as the
    // parser's place in it.
    std::vector<SToken> m_toks;
    size_t m_pos = 0;
    SToken m_end;
    // Names of functions that have a body; Run looks for the entry point here.
    std::set<std::string> m_functions;
    std::set<std::string> m_structs;
    std::map<std::string, SType> m_typedefs;
    std::vector<SUniform> m_uniforms;
    std::set<std::string> m_uniformNames;
    std::map<std::string, u32> m_constInts; // static const integers that size arrays
    std::vector<DWORD> m_code;
};

bool IsIdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsIdentChar(char c)
{
    return IsIdentStart(c) || IsDigit(c);
}

// Splits a whole text into tokens before any directive is interpreted, so text inside a skipped
// #if branch must be valid at this level too. Two line counts run side by side: line for messages,
// and logical, which tells Directive where a directive ends.
bool CCompiler::Lex(const char* text, size_t length, u16 file, std::vector<SToken>& out)
{
    u32 line = 1, logical = 1;
    bool lineStart = true;
    size_t i = 0;
    // Takes the half-open byte range from..to. Clearing lineStart here means a '#' counts as a
    // directive only when no token stands before it on its line.
    auto push = [&](ETokenKind kind, size_t from, size_t to) {
        SToken t;
        t.kind = kind;
        t.lineStart = lineStart;
        t.file = file;
        t.line = line;
        t.logical = logical;
        t.offset = from;
        t.text.assign(text + from, to - from);
        out.push_back(std::move(t));
        lineStart = false;
    };
    while (i < length) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++logical;
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < length && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            // A continued line stays one logical line.
            i += text[i + 1] == '\r' && i + 2 < length && text[i + 2] == '\n' ? 3 : 2;
            // Only the physical count advances. With "#define A \" followed by "1", the 1 is
            // reported on the second line but still belongs to the directive.
            ++line;
            continue;
        }
        if (c == '/' && i + 1 < length && text[i + 1] == '/') {
            while (i < length && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < length && text[i + 1] == '*') {
            const u32 startLine = line;
            i += 2;
            for (;;) {
                // Two characters are needed for the closing mark, so the check covers i + 1. The
                // message uses the line where the comment began, not the end of the text.
                if (i + 1 >= length) return Fail(file, startLine, "unterminated comment");
                if (text[i] == '*' && text[i + 1] == '/') break;
                if (text[i] == '\n') ++line;
                ++i;
            }
            i += 2;
            // The comment's lines end no directive: keep the logical line as it was.
            continue;
        }
        if (IsIdentStart(c)) {
            const size_t from = i;
            while (i < length && IsIdentChar(text[i]))
                ++i;
            push(TK_IDENT, from, i);
            continue;
        }
        if (IsDigit(c) || (c == '.' && i + 1 < length && IsDigit(text[i + 1]))) {
            const size_t from = i;
            // A sign after 'e' belongs to a decimal exponent but not to a hexadecimal number: 1e+5
            // is one token, while 0x1E+5 is three. Suffixes such as the f of 2.0f are taken along
            // as identifier characters.
            const bool hex = c == '0' && i + 1 < length && (text[i + 1] == 'x' || text[i + 1] == 'X');
            while (i < length) {
                const char d = text[i];
                if (IsIdentChar(d) || d == '.') {
                    ++i;
                } else if ((d == '+' || d == '-') && !hex && (text[i - 1] == 'e' || text[i - 1] == 'E')) {
                    ++i;
                } else {
                    break;
                }
            }
            push(TK_NUMBER, from, i);
            continue;
        }
        if (c == '"') {
            const size_t from = ++i;
            // Strings have no escapes and may not cross a line end. A backslash is an ordinary
            // character here, which lets include paths contain it.
            while (i < length && text[i] != '"' && text[i] != '\n')
                ++i;
            if (i >= length || text[i] != '"') return Fail(file, line, "unterminated string");
            push(TK_STRING, from, i);
            ++i;
            continue;
        }
        static const char kPunct[] = "{}()[];,:.<>=+-*/%!&|^~?#'";
        // The test for zero is needed because strchr also finds the terminator of kPunct and would
        // accept a zero byte as punctuation.
        if (c != 0 && std::strchr(kPunct, c)) {
            push(TK_PUNCT, i, i + 1);
            ++i;
            continue;
        }
        char message[48];
        // The cast to u8 stops a negative char from being printed as a sign-extended 32-bit value.
        std::snprintf(message, sizeof(message), "unexpected character 0x%02X", unsigned(u8(c)));
        return Fail(file, line, message);
    }
    return true;
}

bool CCompiler::Active() const
{
    // Looking at the innermost condition is enough, because Directive makes a branch active only
    // if the enclosing one is active.
    return m_conds.empty() || m_conds.back().active;
}

// Appends one token of the text, replacing object-like macros by their bodies.
bool CCompiler::Emit(const SToken& tok, int depth)
{
    if (tok.kind == TK_IDENT) {
        const auto it = m_macros.find(tok.text);
        bool expanding = false;
        for (const std::string& m : m_expanding)
            expanding = expanding || m == tok.text;
        // A macro is not expanded again inside its own expansion.
        if (it != m_macros.end() && !expanding) {
            if (depth >= kMaxMacroDepth) return Fail(tok, "macro '" + tok.text + "' expands too deeply");
            // The body's tokens go through Emit again, so macros inside macros expand. With A
            // defined as B and B as 4, A yields 4; with A defined as A, the inner A is found in
            // m_expanding and passes through as a plain name.
            const std::vector<SToken> body = it->second;
            m_expanding.push_back(tok.text);
            for (SToken t : body) {
                // Expanded tokens take the place of the macro's use, so a parse error points at
                // the line that used it rather than at its definition.
                t.file = tok.file;
                t.line = tok.line;
                t.lineStart = false;
                if (!Emit(t, depth + 1)) return false;
            }
            m_expanding.pop_back();
            return true;
        }
    }
    // Checked for each token stored, which also limits macros that multiply: nesting depth alone
    // would not stop a body that names another macro many times.
    if (m_toks.size() >= kMaxTokens) return Fail(tok, "the text is too long");
    m_toks.push_back(tok);
    return true;
}

// Handles the main text at depth 0 and each include one level deeper, all appending to the same
// m_toks and sharing macros. data is the include handler's pointer for this text and is passed on
// as the parent of nested includes.
bool CCompiler::Preprocess(const char* text, size_t length, u16 file, const void* data, int depth)
{
    std::vector<SToken> toks;
    if (!Lex(text, length, file, toks)) return false;
    // Conditions are counted relative to the start of this text, so an #if opened in an include
    // must be closed in that include.
    const size_t condsAtStart = m_conds.size();
    size_t i = 0;
    while (i < toks.size()) {
        const SToken& t = toks[i];
        if (t.lineStart && IsPunct(t, '#')) {
            // Directive moves i past its whole line, so the loop must not advance it again. It is
            // called in skipped branches as well, because nested conditions have to be tracked
            // there.
            if (!Directive(toks, i, data, depth)) return false;
            continue;
        }
        if (Active() && !Emit(t, 0)) return false;
        ++i;
    }
    if (m_conds.size() != condsAtStart) {
        const u32 last = toks.empty() ? 1 : toks.back().line;
        return Fail(file, last, "#if without #endif");
    }
    return true;
}

// Gathers the tokens of the directive's logical line and acts on them. Conditions are handled
// before the check for an active branch; everything after that check has effect in active text
// only.
bool CCompiler::Directive(const std::vector<SToken>& toks, size_t& i, const void* data, int depth)
{
    const SToken& hash = toks[i];
    std::vector<SToken> line;
    size_t j = i + 1;
    while (j < toks.size() && toks[j].logical == hash.logical)
        line.push_back(toks[j++]);
    i = j;
    if (line.empty()) return true; // the null directive
    const std::string& name = line[0].text;
    const bool active = Active();

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool value = false;
        // In a skipped branch the condition is not evaluated, so a malformed expression there is
        // no error. The entry is still pushed to give the matching #endif something to pop.
        if (active) {
            if (name == "if") {
                if (!EvalIf(line, hash, value)) return false;
            } else {
                if (line.size() != 2 || line[1].kind != TK_IDENT)
                    return Fail(hash, "#" + name + " needs one macro name");
                const bool defined = m_macros.count(line[1].text) || m_functionMacros.count(line[1].text);
                value = defined == (name == "ifdef");
            }
        }
        m_conds.push_back({active && value, active && value, false});
        return true;
    }
    if (name == "elif" || name == "else") {
        if (m_conds.empty()) return Fail(hash, "#" + name + " without #if");
        SCond& c = m_conds.back();
        if (c.sawElse) return Fail(hash, "#" + name + " after #else");
        // The state of the enclosing branch, read from the entry below the top. Without it, an
        // #else inside a skipped branch would switch text back on.
        const bool outer = m_conds.size() < 2 || m_conds[m_conds.size() - 2].active;
        bool value = true;
        // Once a branch was taken, a later #elif is not evaluated. For "#if 1 / #elif X" the value
        // stays true, but c.taken keeps the branch off below.
        if (name == "elif" && outer && !c.taken) {
            if (!EvalIf(line, hash, value)) return false;
        }
        if (name == "else") c.sawElse = true;
        // The old value of taken is needed here, so it is updated only afterwards. For "#if 0 /
        // #elif 1 / #else" the #elif becomes active and sets taken, and the #else then stays off.
        c.active = outer && !c.taken && value;
        c.taken = c.taken || c.active;
        return true;
    }
    if (name == "endif") {
        if (m_conds.empty()) return Fail(hash, "#endif without #if");
        m_conds.pop_back();
        return true;
    }
    if (!active) return true;

    if (name == "include") return Include(line, hash, data, depth);
    if (name == "define") {
        if (line.size() < 2 || line[1].kind != TK_IDENT) return Fail(hash, "#define needs a macro name");
        const std::string& macro = line[1].text;
        // A redefinition replaces the old one without an error. Erasing from both containers keeps
        // a name from being object-like and function-like at once.
        m_macros.erase(macro);
        m_functionMacros.erase(macro);
        // A function-like macro ("NAME(" without a space) is defined but never expanded.
        if (line.size() > 2 && IsPunct(line[2], '(') && line[2].offset == line[1].offset + macro.size()) {
            m_functionMacros.insert(macro);
            return true;
        }
        // May be empty, as for "#define FLAG": such a macro counts as defined and expands to
        // nothing.
        m_macros[macro] = std::vector<SToken>(line.begin() + 2, line.end());
        return true;
    }
    if (name == "undef") {
        if (line.size() != 2 || line[1].kind != TK_IDENT) return Fail(hash, "#undef needs one macro name");
        m_macros.erase(line[1].text);
        m_functionMacros.erase(line[1].text);
        return true;
    }
    if (name == "error") {
        std::string text;
        for (size_t k = 1; k < line.size(); ++k)
            text += (k > 1 ? " " : "") + line[k].text;
        return Fail(hash, "#error " + text);
    }
    if (name == "pragma" || name == "line") return true;
    return Fail(hash, "unknown preprocessor directive '#" + name + "'");
}

// Opens a file through the caller's interface and preprocesses it in place. Once Open has
// succeeded, each way out calls Close exactly once.
bool CCompiler::Include(const std::vector<SToken>& line, const SToken& at, const void* parent, int depth)
{
    std::string fileName;
    D3DXINCLUDE_TYPE type = D3DXINC_LOCAL;
    if (line.size() == 2 && line[1].kind == TK_STRING) {
        fileName = line[1].text;
    } else if (line.size() >= 3 && IsPunct(line[1], '<') && IsPunct(line.back(), '>')) {
        type = D3DXINC_SYSTEM;
        // The name between the angle brackets was split into tokens, so it is joined again: "lib",
        // "/", "a", ".", "h" gives "lib/a.h". Spaces between tokens are lost.
        for (size_t k = 2; k + 1 < line.size(); ++k)
            fileName += line[k].text;
    } else {
        return Fail(at, "#include expects \"file\" or <file>");
    }
    if (fileName.empty()) return Fail(at, "#include of an empty file name");
    // The depth limit ends a file that includes itself; the count of opened files below also
    // bounds wide include trees that stay shallow.
    if (depth >= kMaxIncludeDepth) return Fail(at, "#include nested too deeply ('" + fileName + "')");
    if (!m_include) return Fail(at, "cannot open include file '" + fileName + "': no include handler");
    if (++m_opens > kMaxIncludeOpens) return Fail(at, "too many #include files");
    LPCVOID data = nullptr;
    UINT bytes = 0;
    const HRESULT hr = m_include->Open(type, fileName.c_str(), parent, &data, &bytes);
    if (FAILED(hr)) return Fail(at, "cannot open include file '" + fileName + "'");
    if (!data && bytes != 0) {
        m_include->Close(data);
        return Fail(at, "include file '" + fileName + "' came without its text");
    }
    // SToken::file has 16 bits, so the list must not grow past what it can index.
    if (m_files.size() >= 0xFFFF) {
        m_include->Close(data);
        return Fail(at, "too many #include files");
    }
    m_files.push_back(fileName);
    const u16 file = u16(m_files.size() - 1);
    // Like the main text, an included text ends at its size or at a zero byte.
    const char* text = static_cast<const char*>(data);
    const bool ok = Preprocess(text, text ? strnlen(text, bytes) : 0, file, data, depth + 1);
    // Closing is possible now because the tokens hold copies of their text and the macros made
    // from them do too.
    m_include->Close(data);
    return ok;
}

// #if and #elif: integers, defined(NAME), macros with integer bodies, ! && ||
// and the comparisons; an unknown name is 0.
bool CCompiler::EvalIf(const std::vector<SToken>& line, const SToken& at, bool& value)
{
    // Works on the raw tokens after the directive's name. They were not passed through Emit,
    // because that would replace the name inside defined(NAME) before it could be tested.
    std::vector<SToken> e(line.begin() + 1, line.end());
    size_t i = 0;
    long long v = 0;
    // All tokens must be used up, so "#if 1 2" is an error. The general message is added only if
    // nothing was reported before it.
    if (e.empty() || !EvalOr(e, i, v, 0) || i != e.size()) {
        if (!m_failed) Fail(at, "bad #" + line[0].text + " expression");
        return false;
    }
    value = v != 0;
    return true;
}

// The lowest level of the expression parser: Or calls And, And calls Compare, Compare calls Unary,
// so && binds tighter than ||. i moves past what was read, and false means the expression is
// malformed, not that its value is 0.
bool CCompiler::EvalOr(const std::vector<SToken>& e, size_t& i, long long& v, int depth)
{
    if (!EvalAnd(e, i, v, depth)) return false;
    while (i + 1 < e.size() && IsPunct(e[i], '|') && IsPunct(e[i + 1], '|')) {
        i += 2;
        long long r = 0;
        // The right side is parsed even when v already decides the result, since i has to move
        // past it. An error there therefore counts in "1 || (" too.
        if (!EvalAnd(e, i, r, depth)) return false;
        v = (v || r) ? 1 : 0;
    }
    return true;
}

bool CCompiler::EvalAnd(const std::vector<SToken>& e, size_t& i, long long& v, int depth)
{
    if (!EvalCompare(e, i, v, depth)) return false;
    while (i + 1 < e.size() && IsPunct(e[i], '&') && IsPunct(e[i + 1], '&')) {
        i += 2;
        long long r = 0;
        if (!EvalCompare(e, i, r, depth)) return false;
        v = (v && r) ? 1 : 0;
    }
    return true;
}

// Comparisons group from left to right and give 0 or 1: 3 > 2 > 1 becomes 1 > 1, which is 0.
bool CCompiler::EvalCompare(const std::vector<SToken>& e, size_t& i, long long& v, int depth)
{
    if (!EvalUnary(e, i, v, depth)) return false;
    while (i < e.size() && e[i].kind == TK_PUNCT) {
        const char a = e[i].text[0];
        const bool eq = i + 1 < e.size() && IsPunct(e[i + 1], '=');
        if (!((a == '=' && eq) || (a == '!' && eq) || a == '<' || a == '>')) break;
        // "==", "!=", "<=" and ">=" take two tokens, a plain '<' or '>' one. A lone '=' or '!' has
        // already left the loop and is then refused as unread input by the caller.
        i += eq ? 2 : 1;
        long long r = 0;
        if (!EvalUnary(e, i, r, depth)) return false;
        if (a == '=')
            v = v == r;
        else if (a == '!')
            v = v != r;
        else if (a == '<')
            v = eq ? v <= r : v < r;
        else
            v = eq ? v >= r : v > r;
    }
    return true;
}

bool CCompiler::EvalUnary(const std::vector<SToken>& e, size_t& i, long long& v, int depth)
{
    // Every kind of nesting passes through here, so this one test limits the recursion for
    // parentheses, '!' and macros that refer to themselves.
    if (depth > kMaxMacroDepth || i >= e.size()) return false;
    const SToken& t = e[i];
    if (IsPunct(t, '!')) {
        ++i;
        if (!EvalUnary(e, i, v, depth + 1)) return false;
        v = !v;
        return true;
    }
    if (IsPunct(t, '(')) {
        ++i;
        if (!EvalOr(e, i, v, depth + 1) || i >= e.size() || !IsPunct(e[i], ')')) return false;
        ++i;
        return true;
    }
    if (t.kind == TK_NUMBER) {
        char* end = nullptr;
        // Base 0 accepts 10, 0x0A and 012 alike, all 10. After any u and l suffixes the token must
        // end, which turns away values such as 1.5.
        v = std::strtoll(t.text.c_str(), &end, 0);
        while (end && (*end == 'u' || *end == 'U' || *end == 'l' || *end == 'L'))
            ++end;
        ++i;
        return end && *end == 0;
    }
    if (t.kind == TK_IDENT && t.text == "defined") {
        ++i;
        const bool paren = i < e.size() && IsPunct(e[i], '(');
        if (paren) ++i;
        if (i >= e.size() || e[i].kind != TK_IDENT) return false;
        // Both containers are asked, so function-like macros count as defined although they are
        // not expanded.
        v = m_macros.count(e[i].text) || m_functionMacros.count(e[i].text) ? 1 : 0;
        ++i;
        if (paren) {
            if (i >= e.size() || !IsPunct(e[i], ')')) return false;
            ++i;
        }
        return true;
    }
    if (t.kind == TK_IDENT) {
        ++i;
        const auto it = m_macros.find(t.text);
        if (it == m_macros.end()) {
            v = 0;
            return true;
        }
        // The body is evaluated as an expression of its own and must be used up completely. A
        // macro with an empty body has no value here and makes the expression malformed.
        const std::vector<SToken> body = it->second;
        if (body.empty()) return false;
        size_t k = 0;
        return EvalOr(body, k, v, depth + 1) && k == body.size();
    }
    return false;
}

// Parser ----------------------------------------------------------------------------------

bool CCompiler::SkipBalanced(char open, char close)
{
    // Starts at the opening bracket and stops just after its partner. Only the given pair is
    // counted, so for '{' a stray ')' inside is passed over. The starting token is kept so that a
    // missing partner is reported where the bracket was opened.
    const SToken& start = Peek();
    if (!Expect(open)) return false;
    int level = 1;
    while (level > 0) {
        const SToken& t = Peek();
        if (t.kind == TK_END) return Fail(start, std::string("'") + open + "' without its '" + close + "'");
        if (IsPunct(t, open))
            ++level;
        else if (IsPunct(t, close))
            --level;
        ++m_pos;
    }
    return true;
}

// Skips an initializer up to the ',' or ';' that ends the declarator.
bool CCompiler::SkipUntilDeclaratorEnd()
{
    // Leaves the ',' or ';' unread, because ParseDeclaration decides by it whether another
    // declarator follows. Bracketed groups are skipped whole, so the commas in "{1, 2}" or
    // "float3(1, 2, 3)" do not end the initializer.
    for (;;) {
        const SToken& t = Peek();
        if (t.kind == TK_END) return Fail(t, "expected ';' at the end of the text");
        if (IsPunct(t, ',') || IsPunct(t, ';')) return true;
        if (IsPunct(t, '{')) {
            if (!SkipBalanced('{', '}')) return false;
        } else if (IsPunct(t, '(')) {
            if (!SkipBalanced('(', ')')) return false;
        } else if (IsPunct(t, '}') || IsPunct(t, ')')) {
            return Fail(t, "unexpected '" + t.text + "'");
        } else {
            ++m_pos;
        }
    }
}

bool CCompiler::SkipToSemicolon()
{
    // Unlike SkipUntilDeclaratorEnd this one consumes the ';'. Skipping braces whole keeps the
    // semicolons between the members of a structure from ending the search early.
    for (;;) {
        const SToken& t = Peek();
        if (t.kind == TK_END) return Fail(t, "expected ';' at the end of the text");
        if (Accept(';')) return true;
        if (IsPunct(t, '{')) {
            if (!SkipBalanced('{', '}')) return false;
        } else if (IsPunct(t, '(')) {
            if (!SkipBalanced('(', ')')) return false;
        } else {
            ++m_pos;
        }
    }
}

// The top loop of the parser: each pass consumes one stray ';', one technique block or one
// declaration, or fails, so it comes to an end.
bool CCompiler::ParseGlobals()
{
    while (Peek().kind != TK_END) {
        const SToken& t = Peek();
        if (Accept(';')) continue;
        if (t.kind == TK_IDENT && (t.text == "technique" || t.text == "technique9" || t.text == "pass")) {
            ++m_pos;
            // The name and the annotation in angle brackets are both optional; the body is
            // required and skipped unread.
            if (Peek().kind == TK_IDENT) ++m_pos;
            if (IsPunct(Peek(), '<') && !SkipBalanced('<', '>')) return false;
            if (!SkipBalanced('{', '}')) return false;
            continue;
        }
        if (t.kind == TK_IDENT && (t.text == "cbuffer" || t.text == "tbuffer" || t.text == "namespace"))
            return Fail(t, "'" + t.text + "' is not supported by this profile");
        if (t.kind != TK_IDENT) return Fail(t, "unexpected '" + t.text + "' at global scope");
        if (!ParseDeclaration()) return false;
    }
    return true;
}

// Reads one type at the current place and advances past it only when it is recognised. Built-in
// object types are tried first, then vector and matrix, then scalar names with dimensions, then
// typedefs and structures, so a user's name cannot replace a built-in one.
bool CCompiler::ParseType(SType& type)
{
    const SToken& t = Peek();
    if (t.kind != TK_IDENT) return Fail(t, "expected a type " + Found(t));
    const std::string& n = t.text;
    type = SType();
    auto scalar = [](const std::string& s, SType::EBase& base) {
        if (s == "bool")
            base = SType::B_BOOL;
        else if (s == "int" || s == "uint" || s == "dword")
            base = SType::B_INT;
        else if (s == "float" || s == "half" || s == "double")
            base = SType::B_FLOAT;
        else
            return false;
        return true;
    };
    auto paramType = [](SType::EBase base) -> WORD {
        return base == SType::B_BOOL ? D3DXPT_BOOL : base == SType::B_INT ? D3DXPT_INT : D3DXPT_FLOAT;
    };
    struct SNamed
    {
        const char* name;
        SType::EBase base;
        WORD paramType;
    };
    static const SNamed kObjects[] = {
        {"sampler", SType::B_SAMPLER, D3DXPT_SAMPLER},
        {"sampler1D", SType::B_SAMPLER, D3DXPT_SAMPLER1D},
        {"sampler2D", SType::B_SAMPLER, D3DXPT_SAMPLER2D},
        {"sampler3D", SType::B_SAMPLER, D3DXPT_SAMPLER3D},
        {"samplerCUBE", SType::B_SAMPLER, D3DXPT_SAMPLERCUBE},
        {"texture", SType::B_TEXTURE, D3DXPT_TEXTURE},
        {"texture1D", SType::B_TEXTURE, D3DXPT_TEXTURE1D},
        {"texture2D", SType::B_TEXTURE, D3DXPT_TEXTURE2D},
        {"texture3D", SType::B_TEXTURE, D3DXPT_TEXTURE3D},
        {"textureCUBE", SType::B_TEXTURE, D3DXPT_TEXTURECUBE},
        {"string", SType::B_STRING, D3DXPT_STRING},
        {"void", SType::B_VOID, D3DXPT_VOID},
    };
    for (const SNamed& o : kObjects) {
        if (n == o.name) {
            type.base = o.base;
            type.paramType = o.paramType;
            ++m_pos;
            return true;
        }
    }
    if (n == "vector" || n == "matrix") {
        const bool isMatrix = n == "matrix";
        ++m_pos;
        // The plain words stand for float4 and float4x4; the part in angle brackets, if present,
        // replaces these defaults.
        type.base = SType::B_FLOAT;
        type.rows = isMatrix ? 4 : 1;
        type.columns = 4;
        if (Accept('<')) {
            const SToken& s = Peek();
            if (s.kind != TK_IDENT || !scalar(s.text, type.base)) return Fail(s, "expected a scalar type " + Found(s));
            ++m_pos;
            WORD dims[2] = {1, 1};
            for (int d = 0; d < (isMatrix ? 2 : 1); ++d) {
                if (!Expect(',')) return false;
                const SToken& k = Peek();
                // One digit from 1 to 4 is the whole token allowed, so the conversion below needs
                // no overflow check.
                if (k.kind != TK_NUMBER || k.text.size() != 1 || k.text[0] < '1' || k.text[0] > '4')
                    return Fail(k, "expected a dimension 1 to 4 " + Found(k));
                dims[d] = WORD(k.text[0] - '0');
                ++m_pos;
            }
            if (!Expect('>')) return false;
            if (isMatrix) {
                type.rows = dims[0];
                type.columns = dims[1];
            } else {
                type.columns = dims[0];
            }
        }
        type.paramType = paramType(type.base);
        type.matrix = isMatrix;
        type.vector = !isMatrix;
        return true;
    }
    // float, float3, float4x4 and the like.
    size_t k = 0;
    // Splits the name at its first digit: "float4x3" gives "float" and "4x3", hence 4 rows and 3
    // columns. A name such as "Light2" also splits, but "Light" is no scalar and the search goes
    // on with the full name.
    while (k < n.size() && !IsDigit(n[k]))
        ++k;
    SType::EBase base = SType::B_NONE;
    if (scalar(n.substr(0, k), base)) {
        const std::string dims = n.substr(k);
        type.base = base;
        type.paramType = paramType(base);
        auto dim = [](char c) { return c >= '1' && c <= '4'; };
        if (dims.empty()) {
            ++m_pos;
            return true;
        }
        if (dims.size() == 1 && dim(dims[0])) {
            type.vector = true;
            type.columns = WORD(dims[0] - '0');
            ++m_pos;
            return true;
        }
        if (dims.size() == 3 && dim(dims[0]) && dims[1] == 'x' && dim(dims[2])) {
            type.matrix = true;
            type.rows = WORD(dims[0] - '0');
            type.columns = WORD(dims[2] - '0');
            ++m_pos;
            return true;
        }
    }
    const auto alias = m_typedefs.find(n);
    if (alias != m_typedefs.end()) {
        // Copies the complete type, so an alias for float4x4 keeps its dimensions and an alias of
        // an alias needs no further lookup.
        type = alias->second;
        ++m_pos;
        return true;
    }
    if (m_structs.count(n)) {
        type.base = SType::B_STRUCT;
        ++m_pos;
        return true;
    }
    return Fail(t, "unknown type '" + n + "'");
}

// Multiplies all dimensions into one count: [2][3] gives 6. elements must be 1 on entry, and it
// stays 1 when there is no bracket.
bool CCompiler::ParseArraySize(u32& elements)
{
    while (IsPunct(Peek(), '[')) {
        ++m_pos;
        const SToken& n = Peek();
        bool known = false;
        unsigned long long v = 0;
        if (n.kind == TK_NUMBER) {
            char* end = nullptr;
            v = std::strtoull(n.text.c_str(), &end, 0);
            known = end && *end == 0;
        } else if (n.kind == TK_IDENT) {
            const auto it = m_constInts.find(n.text);
            known = it != m_constInts.end();
            if (known) v = it->second;
        }
        // A name works only if ParseDeclarator recorded it as a static const integer earlier in
        // the text. Zero is refused, so each array has at least one element.
        if (!known || v == 0 || v > kMaxArrayElements)
            return Fail(n, "array size must be a whole number from 1 to 65535 " + Found(n));
        ++m_pos;
        if (!Expect(']')) return false;
        // Both factors are at most 65535, so the 64-bit product is exact and the test comes before
        // the value is narrowed.
        if (u64(elements) * v > kMaxArrayElements) return Fail(n, "array too large");
        elements = u32(elements * v);
    }
    return true;
}

// ": register(c4)" or ": register(vs, c4)"; a form for the other kind of shader is ignored.
bool CCompiler::ParseRegister(SUniform& u)
{
    // Entered with "register" as the next token. The arguments are collected up to ')' and then
    // judged by their number: one token is the register, three are target, comma and register.
    const SToken& at = Peek();
    ++m_pos; // "register"
    if (!Expect('(')) return false;
    std::vector<SToken> args;
    while (!IsPunct(Peek(), ')')) {
        if (Peek().kind == TK_END || IsPunct(Peek(), ';')) return Fail(at, "register(...) without its ')'");
        args.push_back(Peek());
        ++m_pos;
    }
    ++m_pos;
    const SToken* reg = nullptr;
    if (args.size() == 1) {
        reg = &args[0];
    } else if (args.size() == 3 && IsPunct(args[1], ',') && args[0].kind == TK_IDENT) {
        const std::string& target = args[0].text;
        const char* kind = m_profile.vertex ? "vs" : "ps";
        // Either the general kind or the exact profile matches: compiling for vs_2_0 accepts "vs"
        // and "vs_2_0", while "ps" and "vs_3_0" are passed over. Such a uniform keeps
        // explicitRegister false and is placed automatically.
        const bool mine = target == kind || target == m_profile.name;
        const bool known =
            target == "vs" || target == "ps" || target.compare(0, 3, "vs_") == 0 || target.compare(0, 3, "ps_") == 0;
        if (!known) return Fail(args[0], "unknown target '" + target + "' in register(...)");
        if (!mine) return true;
        reg = &args[2];
    } else {
        return Fail(at, "bad register(...) binding");
    }
    const std::string& r = reg->text;
    // At most five digits follow the letter, so index cannot overflow in the loop; the largest,
    // 99999, is then caught by the test against 0xFFFF.
    if (reg->kind != TK_IDENT || r.size() < 2 || r.size() > 6) return Fail(*reg, "bad register '" + r + "'");
    const char letter = r[0];
    if (letter != 'c' && letter != 'i' && letter != 'b' && letter != 's') return Fail(*reg, "bad register '" + r + "'");
    u32 index = 0;
    for (size_t k = 1; k < r.size(); ++k) {
        if (!IsDigit(r[k])) return Fail(*reg, "bad register '" + r + "'");
        index = index * 10 + u32(r[k] - '0');
    }
    if (index > 0xFFFF) return Fail(*reg, "bad register '" + r + "'");
    u.explicitRegister = true;
    u.registerLetter = letter;
    u.registerIndex = index;
    return true;
}

// Reads one name with its optional array size, semantics or register, annotation and initializer,
// in that order, and stops before the ',' or ';'. Only uniforms that need registers are recorded.
bool CCompiler::ParseDeclarator(const SType& type, bool isUniform, bool rowMajor, bool columnMajor, bool isConst)
{
    const SToken& nameTok = Peek();
    if (nameTok.kind != TK_IDENT) return Fail(nameTok, "expected a name " + Found(nameTok));
    ++m_pos;
    SUniform u;
    u.name = nameTok.text;
    u.type = type;
    u.line = nameTok.line;
    u.file = nameTok.file;
    // An explicit qualifier wins over the compile flag, and without either a matrix is
    // column-major.
    u.rowMajor = rowMajor || (!columnMajor && (m_flags & D3DXSHADER_PACKMATRIX_ROWMAJOR));
    if (!ParseArraySize(u.elements)) return false;
    while (Accept(':')) {
        const SToken& s = Peek();
        if (s.kind != TK_IDENT) return Fail(s, "expected a semantic or register " + Found(s));
        if (s.text == "register") {
            if (!ParseRegister(u)) return false;
        } else {
            ++m_pos; // a semantic: nothing for a uniform
        }
    }
    if (IsPunct(Peek(), '<') && !SkipBalanced('<', '>')) return false;
    if (Accept('=')) {
        // "static const int N = 4;" may size the arrays that follow.
        const SToken& value = Peek();
        // The lookahead makes sure the number is the whole initializer: "N = 4;" is recorded, "N =
        // 4 * 2;" is not, and using that N as an array size then fails instead of giving 4.
        if (!isUniform && isConst && type.base == SType::B_INT && !type.vector && !type.matrix && u.elements == 1 &&
            value.kind == TK_NUMBER && (IsPunct(Peek(1), ';') || IsPunct(Peek(1), ','))) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(value.text.c_str(), &end, 0);
            if (end && *end == 0 && v <= kMaxArrayElements) m_constInts[u.name] = u32(v);
        }
        if (!SkipUntilDeclaratorEnd()) return false;
    }
    // Static globals belong to the shader and are not set from outside, so they take no place in
    // the table.
    if (!isUniform) return true;
    if (type.base == SType::B_VOID) return Fail(nameTok, "'" + u.name + "' cannot be void");
    if (type.base == SType::B_STRUCT)
        return Fail(nameTok, "uniform '" + u.name + "' of a structure type is not supported");
    if (type.base == SType::B_TEXTURE || type.base == SType::B_STRING) return true; // no register
    if (!m_uniformNames.insert(u.name).second) return Fail(nameTok, "redefinition of '" + u.name + "'");
    m_uniforms.push_back(u);
    return true;
}

// Handles one global statement: qualifiers first, then a typedef, a structure, a function or a
// list of variables. A global counts as a uniform unless it is static, whether or not the word
// uniform is written.
bool CCompiler::ParseDeclaration()
{
    bool isStatic = false, isConst = false, rowMajor = false, columnMajor = false;
    for (;;) {
        const SToken& t = Peek();
        if (t.kind != TK_IDENT) break;
        const std::string& w = t.text;
        if (w == "static")
            isStatic = true;
        else if (w == "const")
            isConst = true;
        else if (w == "row_major")
            rowMajor = true;
        else if (w == "column_major")
            columnMajor = true;
        else if (w != "uniform" && w != "extern" && w != "const" && w != "volatile" && w != "shared" && w != "inline" &&
                 w != "precise")
            break;
        ++m_pos;
    }
    if (rowMajor && columnMajor) return Fail(Peek(), "both row_major and column_major");
    const SToken& first = Peek();
    if (first.kind == TK_IDENT && first.text == "typedef") {
        ++m_pos;
        // "typedef type name;" becomes an alias; other typedefs are skipped.
        const size_t save = m_pos;
        SType aliased;
        const bool wasFailed = m_failed;
        if (Peek().kind == TK_IDENT && Peek().text != "struct") {
            const std::string saveErrors = m_errors;
            // Only "typedef type name;" matches in full. ParseType may already have reported an
            // unknown type, so error state and position are put back before the statement is
            // skipped.
            if (ParseType(aliased) && Peek().kind == TK_IDENT && IsPunct(Peek(1), ';')) {
                m_typedefs[Peek().text] = aliased;
                m_pos += 2;
                return true;
            }
            // Not a simple alias: forget the attempt.
            m_failed = wasFailed;
            m_errors = saveErrors;
        }
        m_pos = save;
        return SkipToSemicolon();
    }
    if (first.kind == TK_IDENT && first.text == "struct") {
        ++m_pos;
        if (Peek().kind == TK_IDENT) {
            // Registered before the body is skipped, so that later declarations can use the name
            // as a type. The members themselves are not recorded.
            m_structs.insert(Peek().text);
            ++m_pos;
        }
        if (IsPunct(Peek(), '{') && !SkipBalanced('{', '}')) return false;
        // Without the ';' variables follow the structure directly, as in "static struct S { ... }
        // a, b;". They pass through the same declarator code, which refuses them when they are not
        // static.
        if (Accept(';')) return true;
        SType type;
        type.base = SType::B_STRUCT;
        for (;;) {
            if (!ParseDeclarator(type, !isStatic, rowMajor, columnMajor, isConst)) return false;
            if (Accept(';')) return true;
            if (!Accept(',')) return Fail(Peek(), "expected ';' " + Found(Peek()));
        }
    }
    SType type;
    if (!ParseType(type)) return false;
    // A name followed by '(' is what separates a function from a variable, as both begin with a
    // type.
    if (Peek().kind == TK_IDENT && IsPunct(Peek(1), '(')) {
        const std::string name = Peek().text;
        m_pos += 1;
        if (!SkipBalanced('(', ')')) return false;
        while (Accept(':')) {
            if (Peek().kind != TK_IDENT) return Fail(Peek(), "expected a semantic " + Found(Peek()));
            ++m_pos;
        }
        if (Accept(';')) return true; // a prototype
        if (!IsPunct(Peek(), '{')) return Fail(Peek(), "expected a function body " + Found(Peek()));
        if (!SkipBalanced('{', '}')) return false;
        // Reached only after a body, so a prototype alone does not satisfy the search for the
        // entry point.
        m_functions.insert(name); // overloads share the name
        return true;
    }
    for (;;) {
        if (!ParseDeclarator(type, !isStatic, rowMajor, columnMajor, isConst)) return false;
        if (Accept(';')) return true;
        if (!Accept(',')) return Fail(Peek(), "expected ';' " + Found(Peek()));
    }
}

// Registers -------------------------------------------------------------------------------

bool CCompiler::Allocate()
{
    // Places the uniforms in three passes: choose set and size, then reserve the explicit
    // bindings, then fit in the rest. The three arrays are indexed by the D3DXRS_ values (boolean
    // 0, integer 1, float 2, sampler 3), so their order must not change.
    const u32 limits[4] = {m_profile.bools, m_profile.ints, m_profile.floats, m_profile.samplers};
    static const char kLetter[4] = {'b', 'i', 'c', 's'};
    static const char* const kSetName[4] = {"boolean", "integer", "float", "sampler"};
    std::vector<bool> used[4];
    for (int s = 0; s < 4; ++s)
        used[s].assign(limits[s], false);

    for (SUniform& u : m_uniforms) {
        const SType& t = u.type;
        u32 perElement = 1;
        if (t.base == SType::B_SAMPLER) {
            u.set = D3DXRS_SAMPLER;
        } else {
            // A matrix needs one register per row or per column depending on its packing: float4x3
            // takes 4 when row-major and 3 when column-major. An array of two such column-major
            // matrices takes 6.
            perElement = t.matrix ? (u.rowMajor ? t.rows : t.columns) : 1;
            u.set = t.base == SType::B_BOOL ? D3DXRS_BOOL : t.base == SType::B_INT ? D3DXRS_INT4 : D3DXRS_FLOAT4;
            // Profiles without integer or boolean registers keep those in float registers.
            if (limits[u.set] == 0 && u.set != D3DXRS_FLOAT4) u.set = D3DXRS_FLOAT4;
            // A binding to a c register moves an integer or boolean uniform into the float set,
            // even where the profile has registers of its own for it.
            if (u.explicitRegister && u.registerLetter == 'c') u.set = D3DXRS_FLOAT4;
        }
        u.count = perElement * u.elements;
        // Checked after the set is final. An int bound to i0 under ps_2_0 has been moved to the
        // float set by now and fails here, since the letter for that set is 'c'.
        if (u.explicitRegister && u.registerLetter != kLetter[u.set]) {
            return Fail(u.file, u.line,
                        std::string("register ") + u.registerLetter + std::to_string(u.registerIndex) +
                            " does not suit '" + u.name + "'");
        }
        if (limits[u.set] == 0) {
            return Fail(u.file, u.line,
                        std::string(m_profile.name) + " has no " + kSetName[u.set] + " registers for '" + u.name + "'");
        }
    }
    // Explicit bindings first, so that the others fill around them.
    for (SUniform& u : m_uniforms) {
        if (!u.explicitRegister) continue;
        std::vector<bool>& file = used[u.set];
        // The whole range must fit, not just its start: eight registers from c250 would reach 258
        // and pass the 256 of vs_2_0.
        if (u64(u.registerIndex) + u.count > file.size()) {
            return Fail(u.file, u.line,
                        "'" + u.name + "' at " + u.registerLetter + std::to_string(u.registerIndex) + " passes the " +
                            std::to_string(file.size()) + " " + kSetName[u.set] + " registers of " + m_profile.name);
        }
        for (u32 r = u.registerIndex; r < u.registerIndex + u.count; ++r) {
            if (file[r]) return Fail(u.file, u.line, "'" + u.name + "' overlaps the registers of another uniform");
            file[r] = true;
        }
        u.index = u.registerIndex;
    }
    for (SUniform& u : m_uniforms) {
        if (u.explicitRegister) continue;
        std::vector<bool>& file = used[u.set];
        bool placed = false;
        // First fit in declaration order. If c2 is taken, a float4x4 tries 0, meets c2, goes on
        // from 3 and gets c3 to c6; a float4 declared after it still finds c0. Reordering
        // declarations can therefore change the registers.
        for (u32 start = 0; !placed && u64(start) + u.count <= file.size(); ++start) {
            u32 r = start;
            while (r < start + u.count && !file[r])
                ++r;
            if (r < start + u.count) {
                start = r; // the loop steps past the used register
                continue;
            }
            for (r = start; r < start + u.count; ++r)
                file[r] = true;
            u.index = start;
            placed = true;
        }
        if (!placed) {
            return Fail(u.file, u.line,
                        "'" + u.name + "' does not fit in the " + std::to_string(file.size()) + " " + kSetName[u.set] +
                            " registers of " + m_profile.name);
        }
    }
    return true;
}

// The code: version token, the "CTAB" comment and the end token.
bool CCompiler::Write()
{
    // Lays the table out as header, constant records, type records and then strings, with all
    // offsets counted from the start of the header. The fixed part is reserved as zeros first, so
    // the strings can be appended while the records are filled in.
    const size_t n = m_uniforms.size();
    const size_t headerBytes = sizeof(D3DXSHADER_CONSTANTTABLE);
    const size_t infoBytes = n * sizeof(D3DXSHADER_CONSTANTINFO);
    const size_t typeBytes = n * sizeof(D3DXSHADER_TYPEINFO);
    std::vector<u8> table(headerBytes + infoBytes + typeBytes, 0);
    // Returns the offset of the stored string. Appending may move the vector's memory, so records
    // are built in local variables and copied in through a fresh table.data() afterwards.
    auto addString = [&table](const std::string& s) {
        const size_t at = table.size();
        table.insert(table.end(), s.begin(), s.end());
        table.push_back(0);
        return DWORD(at);
    };
    // Bound the table before the strings go in: the comment has at most 0x7FFF DWORDs.
    size_t stringBytes = sizeof(kCreator) + std::strlen(m_profile.name) + 1;
    for (const SUniform& u : m_uniforms)
        stringBytes += u.name.size() + 1;
    // Rounds the bytes up to whole DWORDs and adds one for the "CTAB" mark, which counts towards
    // the comment's length too.
    if ((table.size() + stringBytes + 3) / 4 + 1 > kMaxCommentDwords)
        return Fail(0, 1, "the constant table is too large");

    D3DXSHADER_CONSTANTTABLE header = {};
    header.Size = DWORD(headerBytes);
    header.Creator = addString(kCreator);
    header.Version = m_profile.vertex ? D3DVS_VERSION(m_profile.major, m_profile.minor)
                                      : D3DPS_VERSION(m_profile.major, m_profile.minor);
    header.Constants = DWORD(n);
    header.ConstantInfo = DWORD(headerBytes);
    header.Flags = m_flags;
    header.Target = addString(m_profile.name);
    for (size_t i = 0; i < n; ++i) {
        const SUniform& u = m_uniforms[i];
        D3DXSHADER_CONSTANTINFO info = {};
        info.Name = addString(u.name);
        info.RegisterSet = u.set;
        info.RegisterIndex = WORD(u.index);
        info.RegisterCount = WORD(u.count);
        // The type record of uniform i lies at a fixed place behind all the constant records, so
        // it is known before anything is written there.
        info.TypeInfo = DWORD(headerBytes + infoBytes + i * sizeof(D3DXSHADER_TYPEINFO));
        info.DefaultValue = 0;
        D3DXSHADER_TYPEINFO type = {};
        const SType& t = u.type;
        if (t.base == SType::B_SAMPLER)
            type.Class = D3DXPC_OBJECT;
        else if (t.matrix)
            type.Class = WORD(u.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS);
        else if (t.vector)
            type.Class = D3DXPC_VECTOR;
        else
            type.Class = D3DXPC_SCALAR;
        type.Type = t.paramType;
        type.Rows = t.rows;
        type.Columns = t.columns;
        type.Elements = WORD(u.elements);
        std::memcpy(table.data() + headerBytes + i * sizeof(info), &info, sizeof(info));
        std::memcpy(table.data() + info.TypeInfo, &type, sizeof(type));
    }
    // The header goes in last because its Creator and Target offsets are known only once those
    // strings are stored.
    std::memcpy(table.data(), &header, sizeof(header));
    while (table.size() % 4)
        table.push_back(0);

    // The table was padded to a multiple of four, so the division is exact; the extra one is the
    // "CTAB" word pushed below.
    const size_t commentDwords = 1 + table.size() / 4;
    m_code.clear();
    m_code.push_back(header.Version);
    m_code.push_back(D3DSHADER_COMMENT(DWORD(commentDwords)));
    m_code.push_back(MAKEFOURCC('C', 'T', 'A', 'B'));
    const size_t at = m_code.size();
    m_code.resize(at + table.size() / 4);
    std::memcpy(m_code.data() + at, table.data(), table.size());
    m_code.push_back(D3DSIO_END);
    return true;
}

// Runs the whole compile in order: caller's macros, preprocessing, parsing, entry point check,
// allocation, output. Code() is meaningful only if this returns true; otherwise Errors() has the
// message.
bool CCompiler::Run(const char* source, size_t length, const D3DXMACRO* defines, const char* entry)
{
    m_files.push_back("memory");
    m_end.kind = TK_END;
    if (defines) {
        // The list ends at an entry with a null name. A null definition makes an empty macro, and
        // a repeated name keeps the last body.
        for (size_t k = 0; defines[k].Name; ++k) {
            const char* name = defines[k].Name;
            const size_t nameLength = std::strlen(name);
            if (nameLength == 0 || !IsIdentStart(name[0]))
                return Fail(0, 1, "bad macro name '" + std::string(name) + "'");
            for (size_t c = 0; c < nameLength; ++c)
                if (!IsIdentChar(name[c])) return Fail(0, 1, "bad macro name '" + std::string(name) + "'");
            std::vector<SToken> body;
            const char* text = defines[k].Definition ? defines[k].Definition : "";
            if (!Lex(text, std::strlen(text), 0, body)) return false;
            // Stored as object-like macros before the source is read, so the source can test,
            // redefine or #undef them.
            m_macros[name] = std::move(body);
        }
    }
    if (!Preprocess(source, length, 0, nullptr, 0)) return false;
    if (!m_toks.empty()) {
        // The end token borrows the position of the last real token, so "at the end of the text"
        // errors name a useful file and line.
        m_end.file = m_toks.back().file;
        m_end.line = m_toks.back().line;
    } else {
        m_end.line = 1;
    }
    if (!ParseGlobals()) return false;
    if (!m_functions.count(entry)) return Fail(0, 1, "entrypoint not found: '" + std::string(entry) + "'");
    if (!Allocate()) return false;
    return Write();
}

// Copies bytes into a new buffer that the caller owns and must release; on failure *out stays null
// unless D3DXCreateBuffer sets it.
HRESULT MakeBuffer(const void* data, size_t bytes, LPD3DXBUFFER* out)
{
    *out = nullptr;
    // The buffer interface counts in 32 bits, so a larger size is refused before the cast would
    // cut it down.
    if (bytes > 0xFFFFFFFFu) return E_OUTOFMEMORY;
    const HRESULT hr = D3DXCreateBuffer(DWORD(bytes), out);
    if (FAILED(hr)) return hr;
    if (bytes) std::memcpy((*out)->GetBufferPointer(), data, bytes);
    return S_OK;
}

// Answers for calls whose arguments are unusable, before any source is read. They return
// D3DERR_INVALIDCALL, which sets them apart from errors in the shader text, reported with E_FAIL.
HRESULT RefuseCompile(const char* message, LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs) {
        const std::string text = std::string("memory(1): error: ") + message + "\n";
        // The closing zero is copied as well, so the caller can read the buffer as a C string.
        MakeBuffer(text.c_str(), text.size() + 1, ppErrorMsgs);
    }
    return D3DERR_INVALIDCALL;
}
} // namespace

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                 LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                 LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable)
{
    // Outputs are cleared before the first check, so after an early return the caller does not
    // find old pointers in them.
    if (ppShader) *ppShader = nullptr;
    if (ppErrorMsgs) *ppErrorMsgs = nullptr;
    if (ppConstantTable) *ppConstantTable = nullptr;
    if (!pSrcData && SrcDataLen) return RefuseCompile("no source text", ppErrorMsgs);
    if (!pFunctionName || !pProfile) return RefuseCompile("no entry point or profile", ppErrorMsgs);
    if (!ppShader) return RefuseCompile("no place for the code", ppErrorMsgs);
    if ((Flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) && (Flags & D3DXSHADER_PACKMATRIX_COLUMNMAJOR))
        return RefuseCompile("both row-major and column-major matrix packing", ppErrorMsgs);

    const SProfile* profile = nullptr;
    for (const SProfile& p : kProfiles)
        if (std::strcmp(p.name, pProfile) == 0) profile = &p;

    // The compiler needs some profile to refer to, so an unknown name gets the first row; Run is
    // not called in that case and only the message is made.
    CCompiler compiler(pInclude, Flags, profile ? *profile : kProfiles[0]);
    bool ok = false;
    std::string errors;
    if (!profile) {
        errors = "memory(1): error: unknown profile '" + std::string(pProfile) + "'\n";
    } else {
        // The text ends at its length or at a zero byte, whichever comes first.
        const char* text = pSrcData ? pSrcData : "";
        const size_t length = pSrcData ? strnlen(pSrcData, SrcDataLen) : 0;
        ok = compiler.Run(text, length, pDefines, pFunctionName);
        errors = compiler.Errors();
    }
    if (!ok) {
        // The error buffer is made only on failure and only if asked for. A failure to create it
        // is ignored, so the result is still E_FAIL.
        if (ppErrorMsgs) MakeBuffer(errors.c_str(), errors.size() + 1, ppErrorMsgs);
        return E_FAIL;
    }
    const std::vector<DWORD>& code = compiler.Code();
    // The size is given in bytes, while the code is a vector of DWORDs.
    return MakeBuffer(code.data(), code.size() * sizeof(DWORD), ppShader);
}
