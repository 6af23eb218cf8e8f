// Ini files: the one-pass parser, lookups and the writer.
#include "platform/core/zkIni.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <unordered_map>

#include "core/_vector2.h"
#include "core/_vector3.h"
#include "core/_vector4.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

// Loads ini text into sections of name and value lines, answers typed lookups and writes the lines
// back. A Loader parses the outermost text and, through include, nested files into the same
// sections, copying the strings into an arena. finish_load must follow: it settles repeated names
// and builds the sorted indexes that find and find_section search. The r_ methods go through
// need_section or need_line, where a missing name is fatal. w_string and make_section insert in
// sorted order, so writes and lookups can alternate.
ZKCORE_API CInifile* pSettings = nullptr;

namespace {
constexpr size_t kArenaBlock = 64 * 1024;
// Includes nest at most this deep; deeper ones are a loop or a mistake.
constexpr int kMaxIncludeDepth = 16;
// The UTF-8 byte-order mark some editors put before the first line.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

inline bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text up to the first ';' that is not inside double quotes.
std::string_view strip_comment(std::string_view s)
{
    const void* semi = std::memchr(s.data(), ';', s.size());
    if (!semi) return s;
    const size_t at = size_t(static_cast<const char*>(semi) - s.data());
    // Most lines have no quote before their comment: two vector scans decide.
    if (!std::memchr(s.data(), '"', at)) return s.substr(0, at);
    // In a = "x;y" ; note the first ';' is quoted, so the walk goes on and cuts at the second.
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ';' && !quoted)
            return s.substr(0, i);
    }
    // Each ';' stood inside quotes, or a quote was never closed; the line is kept whole.
    return s;
}

// One name for one file however it is reached ("a/../b.ltx", a link).
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist; the text itself then serves as the name.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// ---------------------------------------------------------------- Sect

const CInifile::Item* CInifile::Sect::find(LPCSTR key) const
{
    if (!key) return nullptr;
    // Index holds positions in Data, in strcmp order of the names, while Data keeps the file's
    // order. Letter case counts, unlike in file names.
    const auto it = std::lower_bound(Index.begin(), Index.end(), key,
                                     [this](u32 i, LPCSTR k) { return std::strcmp(Data[i].first, k) < 0; });
    if (it == Index.end() || std::strcmp(Data[*it].first, key) != 0) return nullptr;
    return &Data[*it];
}

BOOL CInifile::Sect::line_exist(LPCSTR key, LPCSTR* val) const
{
    const Item* item = find(key);
    if (item && val) *val = item->second;
    return item != nullptr;
}

// ---------------------------------------------------------------- loading

struct CInifile::Loader
{
    CInifile& ini;
    // Finds sections during parsing, when the sorted list is not built yet. The keys view names in
    // the arena, which stay in place.
    std::unordered_map<std::string_view, Sect*> byName;

    explicit Loader(CInifile& i) : ini(i)
    {
        for (const auto& s : ini.m_sections)
            byName.emplace(s->Name, s.get());
    }

    Sect* section(std::string_view name)
    {
        const auto it = byName.find(name);
        // A header seen before reopens its section, and the lines after it are appended.
        if (it != byName.end()) return it->second;
        auto sect = std::make_unique<Sect>();
        sect->Name = ini.store(name.data(), name.size());
        Sect* raw = sect.get();
        ini.m_sections.push_back(std::move(sect));
        // The key must view the stored copy: the name passed in points into the file's text, which
        // goes when that file's reader is closed.
        byName.emplace(std::string_view(raw->Name, name.size()), raw);
        return raw;
    }

    // The files being read, outermost first (real paths): an include of one
    // of them would read it again inside itself, without end but for the depth.
    std::vector<std::string> reading;

    // Parses one text; folder is where its includes are found. A UTF-8
    // byte-order mark before the first line is skipped; lines end at LF, CR LF or CR.
    void parse(const char* text, size_t size, const std::string& folder, int depth)
    {
        // Each text starts outside any section, so the first lines of an included file do not fall
        // into the includer's section. The includer carries on in its own afterwards.
        Sect* current = nullptr;
        const char* p = text;
        const char* end = text + size;
        if (size >= kBom.size() && std::string_view(text, kBom.size()) == kBom) p += kBom.size();
        while (p < end) {
            // Two vector scans: the next LF, then a CR before it.
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf) lf = end;
            const char* eol = static_cast<const char*>(std::memchr(p, '\r', size_t(lf - p)));
            const char* next;
            if (!eol) {
                eol = lf;
                next = lf < end ? lf + 1 : end;
            } else {
                // In "a=1\r\n" the CR is at 3 and the LF at 4, so reading goes on at 5. In "a\rb"
                // the CR stands alone and reading goes on at 2.
                next = eol + 1 == lf && lf < end ? lf + 1 : eol + 1; // CR LF, or a CR alone
            }
            std::string_view line = trim(std::string_view(p, size_t(eol - p)));
            p = next;
            if (line.empty() || line[0] == ';') continue;

            if (line[0] == '#') {
                include(line, folder, depth);
                continue;
            }
            if (line[0] == '[') {
                // A bad header gives null, so the lines after it are reported and dropped instead
                // of landing in the section before it.
                current = header(strip_comment(line));
                continue;
            }
            line = trim(strip_comment(line));
            if (line.empty()) continue;
            if (!current) {
                Msg("! ini: line outside any section ignored: '%.*s'", int(std::min<size_t>(line.size(), 64)),
                    line.data());
                continue;
            }
            const size_t eq = line.find('=');
            // Without '=' substr takes the whole line as the name, and the value becomes an empty
            // string, not null. Only the first '=' splits: "a = b = c" has the value "b = c".
            const std::string_view name = trim(line.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
            if (name.empty()) {
                Msg("! ini: line without a name ignored in [%s]", current->Name);
                continue;
            }
            Item item;
            item.first = ini.store(name.data(), name.size());
            item.second = ini.store(value.data(), value.size());
            item.comment = nullptr;
            current->Data.push_back(item);
        }
    }

    Sect* header(std::string_view line)
    {
        const size_t close = line.find(']');
        if (close == std::string_view::npos) {
            Msg("! ini: section header without ']' ignored: '%.*s'", int(std::min<size_t>(line.size(), 64)),
                line.data());
            return nullptr;
        }
        const std::string_view name = trim(line.substr(1, close - 1));
        if (name.empty()) {
            Msg("! ini: section without a name ignored");
            return nullptr;
        }
        Sect* sect = section(name);
        std::string_view rest = trim(line.substr(close + 1));
        if (!rest.empty() && rest[0] == ':') {
            rest.remove_prefix(1);
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                const std::string_view parent = trim(rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                if (parent.empty()) continue;
                // Only sections already met are in byName, so a parent has to be defined before
                // its heirs. A section naming itself is refused, as the copy would read the vector
                // it appends to.
                const auto it = byName.find(parent);
                if (it == byName.end() || it->second == sect) {
                    const std::string pname(parent);
                    FATAL("Can't find parent section [%s] of section [%s]", pname.c_str(), sect->Name);
                }
                const Sect* from = it->second;
                // Copies the parent's lines as they stand now; lines added to it later are not
                // inherited. finish_load lets the last value win, so lines after this header
                // override the parents, and a later parent overrides an earlier one. With x = 1 in
                // [a] and x = 2 below [b]:a, x in [b] is 2.
                const size_t n = from->Data.size();
                for (size_t i = 0; i < n; ++i)
                    sect->Data.push_back(from->Data[i]);
            }
        }
        return sect;
    }

    void include(std::string_view line, const std::string& folder, int depth)
    {
        constexpr std::string_view kw = "#include";
        if (line.substr(0, kw.size()) != kw) {
            Msg("! ini: unknown directive ignored: '%.*s'", int(std::min<size_t>(line.size(), 64)), line.data());
            return;
        }
        std::string_view rest = trim(line.substr(kw.size()));
        const size_t q1 = rest.find('"');
        // npos is carried over when there is no first quote, so the next test covers a missing
        // quote, a single one and an empty name.
        const size_t q2 = q1 == std::string_view::npos ? q1 : rest.find('"', q1 + 1);
        if (q2 == std::string_view::npos || q2 == q1 + 1) {
            Msg("! ini: bad include line: '%.*s'", int(std::min<size_t>(line.size(), 64)), line.data());
            return;
        }
        // The outermost text has depth 0, so an include at depth 15 still opens its file and one
        // at depth 16 does not.
        if (depth >= kMaxIncludeDepth) {
            Msg("! ini: includes nested deeper than %d, '%.*s' ignored", kMaxIncludeDepth,
                int(std::min<size_t>(line.size(), 64)), line.data());
            return;
        }
        const std::string name = folder + std::string(rest.substr(q1 + 1, q2 - q1 - 1));
        const std::string real = FS.real_path(name.c_str());
        const std::string key = canonical(real);
        // Only files still being read count. One included twice in sequence is read twice, and
        // finish_load merges the repeated lines.
        if (std::find(reading.begin(), reading.end(), key) != reading.end()) {
            Msg("! ini: '%s' includes itself (the file is being read), include ignored", real.c_str());
            return;
        }
        IReader* r = FS.r_open(name.c_str());
        if (!r) {
            Msg("! ini: can't open include file '%s'", name.c_str());
            return;
        }
        reading.push_back(key);
        parse(static_cast<const char*>(r->data()), r->length(), folder_of(real), depth + 1);
        reading.pop_back();
        // The text can go now, because the names and values have been copied into the arena.
        FS.r_close(r);
    }

    // Reads a whole file as the outermost text.
    void parse_file(LPCSTR path)
    {
        IReader* r = FS.r_open(path);
        // A file that cannot be opened is passed over without a message, and the object simply
        // gets no lines from it.
        if (!r) return;
        const std::string real = FS.real_path(path);
        reading.push_back(canonical(real));
        parse(static_cast<const char*>(r->data()), r->length(), folder_of(real), 0);
        reading.pop_back();
        FS.r_close(r);
    }
};

CInifile::CInifile(LPCSTR file_name, BOOL read_only, BOOL load_at_start, BOOL save_at_end)
    : m_fileName(file_name ? file_name : ""), m_readOnly(read_only), m_saveAtEnd(save_at_end)
{
    if (load_at_start && !m_fileName.empty()) load_file(m_fileName.c_str());
    finish_load();
}

// path is the folder for includes, not a file. The reader stays with the caller, who has to close
// it. The object is read-only and has no file name, so the destructor writes nothing.
CInifile::CInifile(IReader* reader, LPCSTR path) : m_readOnly(TRUE), m_saveAtEnd(FALSE)
{
    if (reader) {
        std::string folder = path ? path : "";
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder.push_back('/');
        Loader loader(*this);
        loader.parse(static_cast<const char*>(reader->pointer()), reader->elapsed(), folder, 0);
    }
    finish_load();
}

CInifile::~CInifile()
{
    if (!m_readOnly && m_saveAtEnd && !m_fileName.empty() && !save_as())
        Msg("! ini: can't save '%s'", m_fileName.c_str());
}

// Adds sections and lines without sorting them; finish_load has to run before the next lookup.
void CInifile::load_file(LPCSTR path)
{
    Loader loader(*this);
    loader.parse_file(path);
}

namespace {
// A name's first eight bytes, big-endian, so most comparisons of a sort are one
// integer compare; the rest of the name decides only between equal prefixes.
struct SortKey
{
    u64 prefix;
    u32 index;
};

u64 name_prefix(const char* s)
{
    u64 v = 0;
    int i = 0;
    // The cast makes bytes above 127 compare as strcmp does, which takes characters as unsigned.
    for (; i < 8 && s[i]; ++i)
        v = (v << 8) | u8(s[i]);
    // Short names are filled with zeros on the right, so "ab" gives 0x6162000000000000 and sorts
    // before "abc". The name needs at least one character, as a shift by 64 would be undefined;
    // parse drops lines whose name is empty.
    return v << (8 * (8 - i));
}

// Same order as strcmp on the names; equal names by file position.
bool key_before(const SortKey& a, const SortKey& b, const std::vector<CInifile::Item>& data)
{
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // A non-zero last byte means the name has eight characters or more, so +8 is inside it or on
    // its terminator. With a zero there, equal prefixes mean equal names.
    if (a.prefix & 0xff) {
        const int c = std::strcmp(data[a.index].first + 8, data[b.index].first + 8);
        if (c) return c < 0;
    }
    // std::sort is not stable, so the position breaks ties. finish_load needs the first and last
    // line of a repeated name at the two ends of its run.
    return a.index < b.index;
}

bool same_name(const SortKey& a, const SortKey& b, const std::vector<CInifile::Item>& data)
{
    if (a.prefix != b.prefix) return false;
    return !(a.prefix & 0xff) || !std::strcmp(data[a.index].first + 8, data[b.index].first + 8);
}
} // namespace

void CInifile::finish_load()
{
    std::vector<SortKey> keys;
    for (const auto& s : m_sections) {
        Sect& sect = *s;
        const u32 n = u32(sect.Data.size());
        keys.resize(n);
        for (u32 i = 0; i < n; ++i)
            keys[i] = SortKey{name_prefix(sect.Data[i].first), i};
        std::sort(keys.begin(), keys.end(),
                  [&sect](const SortKey& a, const SortKey& b) { return key_before(a, b, sect.Data); });
        bool repeated = false;
        for (u32 i = 1; i < n && !repeated; ++i)
            repeated = same_name(keys[i - 1], keys[i], sect.Data);
        sect.Index.resize(n);
        if (!repeated) {
            for (u32 i = 0; i < n; ++i)
                sect.Index[i] = keys[i].index;
            continue;
        }
        // A repeated name keeps the first line's place with the last line's value.
        std::vector<bool> keep(n, true);
        for (u32 i = 0; i < n;) {
            u32 j = i + 1;
            while (j < n && same_name(keys[i], keys[j], sect.Data))
                ++j;
            if (j - i > 1) {
                // With a=1, b=2, a=3 the sorted positions are 0, 2, 1. Entry 0 takes the value 3,
                // entry 2 is dropped, and Data becomes a=3, b=2.
                sect.Data[keys[i].index] = sect.Data[keys[j - 1].index];
                for (u32 k = i + 1; k < j; ++k)
                    keep[keys[k].index] = false;
            }
            i = j;
        }
        // Maps old positions to new ones, since dropping an entry shifts those behind it: in a, a,
        // b the b moves from 2 to 1.
        std::vector<u32> moved(n, 0);
        std::vector<Item> data;
        data.reserve(n);
        for (u32 i = 0; i < n; ++i)
            if (keep[i]) {
                moved[i] = u32(data.size());
                data.push_back(sect.Data[i]);
            }
        sect.Data.swap(data);
        sect.Index.clear();
        for (u32 i = 0; i < n; ++i)
            if (keep[keys[i].index]) sect.Index.push_back(moved[keys[i].index]);
    }
    // m_sections keeps the order of reading for save_as; this is the view by name. The pointers
    // hold because each section is its own allocation.
    m_sorted.clear();
    m_sorted.reserve(m_sections.size());
    for (const auto& s : m_sections)
        m_sorted.push_back(s.get());
    std::sort(m_sorted.begin(), m_sorted.end(),
              [](const Sect* a, const Sect* b) { return std::strcmp(a->Name, b->Name) < 0; });
}

// Copies the text and adds a terminator. The pointer returned lasts as long as the arena: blocks
// are added, but texts in them are not moved or overwritten.
LPCSTR CInifile::store(const char* text, size_t length)
{
    // When a text does not fit, the rest of the old block is given up. A text of 100000 bytes gets
    // a block of 100001, with nothing left over.
    if (length + 1 > m_arenaLeft) {
        const size_t block = std::max(kArenaBlock, length + 1);
        m_arena.emplace_back(new char[block]);
        m_arenaNext = m_arena.back().get();
        m_arenaLeft = block;
    }
    char* out = m_arenaNext;
    if (length) std::memcpy(out, text, length);
    out[length] = 0;
    m_arenaNext += length + 1;
    m_arenaLeft -= length + 1;
    return out;
}

LPCSTR CInifile::store(const char* text)
{
    return store(text ? text : "", text ? std::strlen(text) : 0);
}

// ---------------------------------------------------------------- lookups

CInifile::Sect* CInifile::find_section(LPCSTR S) const
{
    if (!S) return nullptr;
    const auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), S,
                                     [](const Sect* s, LPCSTR n) { return std::strcmp(s->Name, n) < 0; });
    if (it == m_sorted.end() || std::strcmp((*it)->Name, S) != 0) return nullptr;
    return *it;
}

CInifile::Sect& CInifile::need_section(LPCSTR S) const
{
    Sect* s = find_section(S);
    if (!s) FATAL("Can't open section '%s' in '%s'", S ? S : "(null)", m_fileName.c_str());
    return *s;
}

const CInifile::Item& CInifile::need_line(LPCSTR S, LPCSTR L) const
{
    const Item* item = need_section(S).find(L);
    if (!item) FATAL("Can't find variable '%s' in [%s] of '%s'", L ? L : "(null)", S, m_fileName.c_str());
    return *item;
}

CInifile::Sect& CInifile::r_section(Name S)
{
    return need_section(S.text);
}

const CInifile::Sect& CInifile::r_section(Name S) const
{
    return need_section(S.text);
}

BOOL CInifile::section_exist(Name S) const
{
    return find_section(S.text) != nullptr;
}

BOOL CInifile::line_exist(Name S, Name L) const
{
    const Sect* s = find_section(S.text);
    return s && s->find(L.text);
}

u32 CInifile::line_count(Name S) const
{
    return u32(need_section(S.text).Data.size());
}

BOOL CInifile::r_line(Name S, int index, LPCSTR* N, LPCSTR* V) const
{
    const Sect& s = need_section(S.text);
    if (index < 0 || size_t(index) >= s.Data.size()) return FALSE;
    if (N) *N = s.Data[size_t(index)].first;
    if (V) *V = s.Data[size_t(index)].second;
    return TRUE;
}

LPCSTR CInifile::r_string(Name S, Name L) const
{
    return need_line(S.text, L.text).second;
}

shared_str CInifile::r_string_wb(Name S, Name L) const
{
    std::string_view v = need_line(S.text, L.text).second;
    // At least two characters are needed, so a lone quote is not taken for both ends.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return shared_str(std::string(v));
}

float CInifile::r_float(Name S, Name L) const
{
    // Text that is not a number gives 0, and anything after a number is ignored: "1.5m" is 1.5.
    return std::strtof(r_string(S, L), nullptr);
}

s32 CInifile::r_s32(Name S, Name L) const
{
    const long long v = std::strtoll(r_string(S, L), nullptr, 10);
    // Parsed in a wider type, so a value out of range stops at the limit: "3000000000" gives
    // 2147483647.
    return s32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

u32 CInifile::r_u32(Name S, Name L) const
{
    const char* text = r_string(S, L);
    const long long v = std::strtoll(text, nullptr, 10);
    return u32(std::clamp<long long>(v, 0, UINT32_MAX));
}

BOOL CInifile::r_bool(Name S, Name L) const
{
    return IsBOOL(r_string(S, L));
}

void CInifile::r_floats(LPCSTR S, LPCSTR L, float* out, int count) const
{
    const char* p = need_line(S, L).second;
    for (int i = 0; i < count; ++i) {
        char* next = nullptr;
        out[i] = *p ? std::strtof(p, &next) : 0.f;
        // At the end of the text next is still null, and text that is no number leaves it at p.
        // Either way this value and the rest become 0, so out is always filled: "1, 2.5" read for
        // three gives 1, 2.5, 0.
        if (!next || next == p) {
            out[i] = 0.f;
            for (int k = i + 1; k < count; ++k)
                out[k] = 0.f;
            return;
        }
        p = next;
        // A run of blanks and commas counts as one separator, so a left-out value moves the later
        // ones forward: "1,,3" gives 1, 3.
        while (*p && (blank(*p) || *p == ','))
            ++p;
    }
}

Fvector2 CInifile::r_fvector2(Name S, Name L) const
{
    float v[2];
    r_floats(S.text, L.text, v, 2);
    Fvector2 r;
    r.x = v[0];
    r.y = v[1];
    return r;
}

Fvector3 CInifile::r_fvector3(Name S, Name L) const
{
    float v[3];
    r_floats(S.text, L.text, v, 3);
    Fvector3 r;
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    return r;
}

Fvector4 CInifile::r_fvector4(Name S, Name L) const
{
    float v[4];
    r_floats(S.text, L.text, v, 4);
    Fvector4 r;
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    r.w = v[3];
    return r;
}

u64 CInifile::r_clsid(Name S, Name L) const
{
    const char* text = r_string(S, L);
    u64 code = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        if (!text[i]) ended = true;
        const u8 c = ended ? u8(' ') : u8(text[i]);
        // The first character ends up in the top byte: "ABCDEFGH" gives 0x4142434445464748.
        // Characters after the eighth are ignored.
        code = (code << 8) | c;
    }
    return code;
}

BOOL CInifile::IsBOOL(LPCSTR text)
{
    if (!text) return FALSE;
    return !strcasecmp(text, "on") || !strcasecmp(text, "yes") || !strcasecmp(text, "true") || !strcmp(text, "1");
}

// ---------------------------------------------------------------- writing

CInifile::Sect& CInifile::make_section(LPCSTR S)
{
    if (Sect* s = find_section(S)) return *s;
    auto sect = std::make_unique<Sect>();
    sect->Name = store(S);
    Sect* raw = sect.get();
    m_sections.push_back(std::move(sect));
    // Inserted at its sorted place, so find_section sees it at once, while its place at the end of
    // m_sections makes it the last one saved.
    const auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), raw->Name,
                                     [](const Sect* s, LPCSTR n) { return std::strcmp(s->Name, n) < 0; });
    m_sorted.insert(at, raw);
    return *raw;
}

void CInifile::w_string(Name S, Name L, LPCSTR value, LPCSTR comment)
{
    // parse drops lines and headers without a name, so an empty one could not be read back.
    if (!S.text || !S.text[0] || !L.text || !L.text[0]) return;
    Sect& s = make_section(S.text);
    // Stored as a copy, so the caller's buffer may go, as it does in w_float and w_s32. Text that
    // a new value replaces still takes up room in the arena.
    LPCSTR v = store(value);
    LPCSTR c = comment && comment[0] ? store(comment) : nullptr;
    if (const Item* found = s.find(L.text)) {
        Item& item = s.Data[size_t(found - s.Data.data())];
        item.second = v;
        item.comment = c;
        return;
    }
    s.Data.push_back(Item{store(L.text), v, c});
    // The new line goes last in Data, so existing positions hold and Index needs only one
    // insertion.
    const u32 pos = u32(s.Data.size() - 1);
    const auto at = std::lower_bound(s.Index.begin(), s.Index.end(), L.text,
                                     [&s](u32 i, LPCSTR k) { return std::strcmp(s.Data[i].first, k) < 0; });
    s.Index.insert(at, pos);
}

void CInifile::w_float(Name S, Name L, float value, LPCSTR comment)
{
    char text[64];
    // Six decimals: 0.1 becomes "0.100000", and a value below half a millionth becomes zero. The
    // buffer holds even the largest float, which has 39 digits before the point.
    std::snprintf(text, sizeof(text), "%f", double(value));
    w_string(S, L, text, comment);
}

void CInifile::w_s32(Name S, Name L, s32 value, LPCSTR comment)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    w_string(S, L, text, comment);
}

void CInifile::w_bool(Name S, Name L, BOOL value, LPCSTR comment)
{
    w_string(S, L, value ? "on" : "off", comment);
}

bool CInifile::save_as(LPCSTR new_name)
{
    const char* name = new_name ? new_name : m_fileName.c_str();
    if (!name || !name[0]) return false;
    IWriter* w = FS.w_open(name);
    if (!w) return false;
    // Inherited and included lines are written out as ordinary ones; parent lists and #include
    // directives do not come back.
    for (const auto& s : m_sections) {
        w->w_printf("[%s]\r\n", s->Name);
        for (const Item& item : s->Data) {
            // An empty value is written as the bare name, which parse reads back as an empty
            // value.
            if (item.second[0])
                w->w_printf("%s = %s", item.first, item.second);
            else
                w->w_printf("%s", item.first);
            if (item.comment) w->w_printf(" ; %s", item.comment);
            w->w_string("");
        }
        w->w_string("");
    }
    // Asked before w_close, which deletes the writer.
    const bool ok = w->valid();
    FS.w_close(w);
    return ok;
}
