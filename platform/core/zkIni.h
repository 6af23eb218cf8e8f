// Ini files (".ltx"): sections of "name = value" lines.
//
// Syntax: "[section]" starts a section, "[child]:parent1,parent2" starts one
// that first takes every line of its parents (which must come earlier); "name
// = value" or a bare "name" is a line; ';' starts a comment unless it is inside
// a value in double quotes (kept with its quotes; r_string_wb drops them);
// '#include "file"' reads another file at that point, its name relative to the
// including file. A name repeated in a section keeps its first place and takes
// the last value.
//
// The text is parsed once into one arena of strings; each section keeps its
// lines in file order plus an index sorted by name, so a lookup is a binary
// search and nothing is allocated while reading. A missing section or key is
// fatal (through Debug); test line_exist or section_exist for optional keys.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"

class IReader;
template <class T> struct _vector2;
template <class T> struct _vector3;
template <class T> struct _vector4;
typedef _vector2<float> Fvector2;
typedef _vector3<float> Fvector3;
typedef _vector4<float> Fvector4;

class ZKCORE_API CInifile
{
public:
    // A section or key name: a C text or an interned string.
    struct Name
    {
        LPCSTR text;
        Name(LPCSTR s) : text(s) {}
        Name(const shared_str& s) : text(s.c_str()) {}
    };
    // One line; the texts live as long as the ini (a write gives a new value text).
    struct Item
    {
        LPCSTR first;   // name
        LPCSTR second;  // value, "" when the line has none
        LPCSTR comment; // written after the value when saved; null for none
    };
    struct Sect
    {
        LPCSTR Name;
        std::vector<Item> Data; // file order
        std::vector<u32> Index; // positions in Data, sorted by name
        // The line's value, or null when the section has no such line.
        const Item* find(LPCSTR key) const;
        // True when the line exists; its value into val when asked.
        BOOL line_exist(LPCSTR key, LPCSTR* val = nullptr) const;
    };
    typedef std::vector<Sect*> Root;

    // Opens an ini file at a real path (resolved through the file system).
    // A file that is missing gives an empty ini. Unless read-only, save-at-end
    // writes it back when the ini is destroyed.
    CInifile(LPCSTR file_name, BOOL read_only = TRUE, BOOL load_at_start = TRUE, BOOL save_at_end = TRUE);
    // Parses the reader's text; includes are looked up in the folder path
    // (null: the current folder). Read-only.
    explicit CInifile(IReader* reader, LPCSTR path = nullptr);
    virtual ~CInifile();
    CInifile(const CInifile&) = delete;
    CInifile& operator=(const CInifile&) = delete;

    // Writes every section to new_name (null: the ini's own file); false on failure.
    bool save_as(LPCSTR new_name = nullptr);
    // The ini's file name ("" for one read from a reader).
    LPCSTR fname() const { return m_fileName.c_str(); }
    void set_readonly(BOOL read_only) { m_readOnly = read_only; }
    void set_save_at_end(BOOL save) { m_saveAtEnd = save; }

    // Every section, sorted by name.
    const Root& sections() const { return m_sorted; }
    // The section (fatal when missing).
    Sect& r_section(Name S);
    const Sect& r_section(Name S) const;
    BOOL section_exist(Name S) const;
    BOOL line_exist(Name S, Name L) const;
    // Lines in the section (fatal when missing).
    u32 line_count(Name S) const;
    // The index-th line in file order; FALSE when the section has fewer lines.
    BOOL r_line(Name S, int index, LPCSTR* N, LPCSTR* V) const;

    // The value as written, quotes included (fatal when missing).
    LPCSTR r_string(Name S, Name L) const;
    // The value without surrounding double quotes, interned.
    shared_str r_string_wb(Name S, Name L) const;
    float r_float(Name S, Name L) const;
    s32 r_s32(Name S, Name L) const;
    u32 r_u32(Name S, Name L) const;
    // IsBOOL of the value.
    BOOL r_bool(Name S, Name L) const;
    // Comma-separated components; missing ones are 0.
    Fvector2 r_fvector2(Name S, Name L) const;
    Fvector3 r_fvector3(Name S, Name L) const;
    Fvector4 r_fvector4(Name S, Name L) const;
    // The eight-character class code of the value: first character in the top
    // byte, blank-padded; characters beyond the eighth are ignored.
    u64 r_clsid(Name S, Name L) const;

    // Sets a line (section and line created when missing), with an optional comment.
    void w_string(Name S, Name L, LPCSTR value, LPCSTR comment = nullptr);
    void w_float(Name S, Name L, float value, LPCSTR comment = nullptr);
    void w_s32(Name S, Name L, s32 value, LPCSTR comment = nullptr);
    void w_bool(Name S, Name L, BOOL value, LPCSTR comment = nullptr);

    // True for "on", "yes", "true" and "1" (letter case ignored).
    static BOOL IsBOOL(LPCSTR text);

private:
    struct Loader;
    void load_file(LPCSTR path);
    void finish_load();
    LPCSTR store(const char* text, size_t length);
    LPCSTR store(const char* text);
    Sect* find_section(LPCSTR S) const;
    Sect& need_section(LPCSTR S) const;
    const Item& need_line(LPCSTR S, LPCSTR L) const;
    Sect& make_section(LPCSTR S);
    void r_floats(LPCSTR S, LPCSTR L, float* out, int count) const;

    std::string m_fileName;
    BOOL m_readOnly = TRUE;
    BOOL m_saveAtEnd = FALSE;
    std::vector<std::unique_ptr<Sect>> m_sections; // file order
    Root m_sorted;
    std::vector<std::unique_ptr<char[]>> m_arena;
    size_t m_arenaLeft = 0;
    char* m_arenaNext = nullptr;
};

// The system configuration (system.ltx).
extern ZKCORE_API CInifile* pSettings;
