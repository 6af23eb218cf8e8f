// The file system: aliases, path joining with letter-case lookup, whole-file
// readers, block readers, file writers and file lists.
#include "platform/core/zkFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/shared_str.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"

// Maps folder aliases and loosely spelled names onto real paths, then reads, writes and lists
// files through them. _initialize fills the alias table; after it, the alias overloads of exist,
// r_open and w_open join through update_path and hand the result to their path overloads. Given
// paths pass through normalize and fix_case, so a wrong separator or letter case still finds what
// is on the disk. One lock guards the aliases and file records, another the registry of open
// readers and writers, which their constructors enter and their destructors leave.
ZKCORE_API zk_FS FS;

namespace {

constexpr size_t kMaxPath = sizeof(string_path) - 1;

// '\\' becomes '/', and runs of separators collapse into one.
std::string normalize(const char* s)
{
    std::string out;
    if (!s) return out;
    out.reserve(std::strlen(s));
    for (const char* p = s; *p; ++p) {
        // The separator is translated before the check for a repeat, so a mixed run such as \/
        // collapses to one '/' as well.
        const char c = *p == '\\' ? '/' : *p;
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

// An empty string stays empty: adding '/' to it would turn a relative path into one from the root.
std::string as_folder(std::string s)
{
    if (!s.empty() && s.back() != '/') s.push_back('/');
    return s;
}

// The slash is kept, so folder and name join by plain concatenation: "/a/b.ltx" gives "/a/". The
// result is never empty, which lets _initialize look at its first character.
std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool stat_path(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

// Creates every missing folder of a path that ends in a file name.
bool make_folders(const std::string& file_path)
{
    // Starting at 1 leaves a leading '/' alone. For "a/b/c.txt" this makes "a" and then "a/b"; a
    // path ending in '/' gets its last folder too, which get_log_folder relies on.
    for (size_t i = 1; i < file_path.size(); ++i) {
        if (file_path[i] != '/') continue;
        const std::string part = file_path.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The letter case of each existing component is taken from the disk; from the
// first component that matches nothing, the rest is kept as given.
std::string fix_case(const std::string& path)
{
    if (path.empty()) return path;
    struct stat st;
    // A path that exists as spelled costs one stat and no folder scan.
    if (stat_path(path, st)) return path;
    std::string out;
    size_t i = 0;
    if (path[0] == '/') {
        out = "/";
        i = 1;
    }
    while (i < path.size()) {
        size_t next = path.find('/', i);
        const bool last = next == std::string::npos;
        if (last) next = path.size();
        const std::string comp = path.substr(i, next - i);
        std::string candidate = out + comp;
        // The exact spelling is tried first, so where two names differ only in case the given one
        // wins.
        if (!comp.empty() && !stat_path(candidate, st)) {
            bool found = false;
            // out is empty only at the first component of a relative path, whose folder is the
            // current one.
            if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
                        candidate = out + e->d_name;
                        found = true;
                        break;
                    }
                }
                ::closedir(d);
            }
            // Nothing below a missing component can exist either. With only /data on the disk,
            // /Data/New/x.ltx becomes /data/New/x.ltx, so a writer creates the new part under the
            // existing folder.
            if (!found) return out + path.substr(i);
        }
        out = candidate;
        if (!last) out.push_back('/');
        i = next + 1;
    }
    return out;
}

// Open files by reader or writer, for the open-file dump. It outlives the
// file system so that a reader closed after exit still finds it.
struct OpenFiles
{
    std::mutex lock;
    // Keyed by object address; a path opened twice has two entries, one for each object.
    std::multimap<const void*, std::string> files;
};
OpenFiles& open_files_registry()
{
    static OpenFiles* files = new OpenFiles;
    return *files;
}
void register_open(const void* key, const std::string& name)
{
    OpenFiles& r = open_files_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.files.emplace(key, name);
}
void unregister_open(const void* key)
{
    OpenFiles& r = open_files_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.files.erase(key);
}

// A whole file in memory that tells the registry when it goes.
class CFileReader final : public CTempReader
{
public:
    CFileReader(std::vector<u8>&& bytes, const std::string& name) : CTempReader(std::move(bytes))
    {
        // The destructor must erase with the same pointer value, so both pass this of this class
        // and not a pointer to a base.
        register_open(this, name);
    }
    ~CFileReader() override { unregister_open(this); }
};

// Owns the FILE handle. A failure sets m_ok to false and nothing sets it back, so a caller can
// write without checking and ask valid at the end.
class CFileWriter final : public IWriter
{
public:
    CFileWriter(FILE* f, const std::string& name) : m_file(f) { register_open(this, name); }
    ~CFileWriter() override
    {
        // Null after close_file, which has closed the handle already; closing it twice would be
        // undefined.
        if (m_file) std::fclose(m_file);
        unregister_open(this);
    }
    void w(const void* data, size_t count) override
    {
        if (!count) return;
        if (std::fwrite(data, 1, count, m_file) != count) m_ok = false;
        m_pos += count;
        // The end moves only when a write passes it: ten bytes, seek(4) and three more bytes leave
        // m_pos at 7 and m_end at 10.
        m_end = std::max(m_end, m_pos);
    }
    void seek(size_t pos) override
    {
        // A position past the end is clamped, so seeking leaves no gap: with m_end 10, seek(20)
        // goes to 10.
        pos = std::min(pos, m_end);
        if (std::fseek(m_file, long(pos), SEEK_SET) != 0) m_ok = false;
        m_pos = pos;
    }
    size_t tell() const override { return m_pos; }
    void flush() override
    {
        if (std::fflush(m_file) != 0) m_ok = false;
    }
    bool valid() const override { return m_ok; }
    bool close_file()
    {
        // fclose writes out what is still buffered, so it can be the first to fail. It stands
        // before m_ok so that it runs even after an earlier error. Afterwards the object may only
        // be destroyed.
        const bool ok = std::fclose(m_file) == 0 && m_ok;
        m_file = nullptr;
        return ok;
    }

private:
    FILE* m_file;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_ok = true;
};

bool read_whole(const std::string& path, std::vector<u8>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st;
    // The open handle is asked, not the path, so size and content belong to the same file. On
    // Linux a folder can be opened for reading; it is turned away here.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    out.resize(size_t(st.st_size));
    const size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    // A file that shrank after fstat gives fewer bytes than its size, and the vector is cut to
    // what arrived. An empty file is a success with an empty vector.
    out.resize(got);
    return true;
}

std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool mask_match(const char* name, const std::vector<std::string>& masks)
{
    if (masks.empty()) return true;
    for (const std::string& m : masks)
        if (::fnmatch(m.c_str(), name, FNM_CASEFOLD) == 0) return true;
    return false;
}

std::string default_app_data_root()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (xdg && xdg[0] == '/') return as_folder(normalize(xdg)) + "zelk/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return as_folder(normalize(home)) + ".local/share/zelk/";
    return "./zelk/";
}

std::string executable_folder()
{
    char buf[4096];
    // readlink does not terminate its result, so one byte is kept back for the zero.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    buf[n] = 0;
    return folder_of(buf);
}

} // namespace

// ---------------------------------------------------------------- FS_Path

FS_Path::FS_Path(const std::string& root, const std::string& add) : m_Root(root), m_Add(add)
{
    rebuild();
}

void FS_Path::_set(LPCSTR add)
{
    m_Add = normalize(add);
    rebuild();
}

void FS_Path::_set_root(LPCSTR root)
{
    m_Root = normalize(root);
    rebuild();
}

// Must follow each change of root or addition, since path() returns the joined copy. Pointers that
// path() gave out earlier may no longer hold.
void FS_Path::rebuild()
{
    std::string add = m_Add;
    // A leading '/' would double the separator at the join: "/data" with "/levels" gives
    // "/data/levels/".
    while (!add.empty() && add.front() == '/')
        add.erase(0, 1);
    m_Path = as_folder(as_folder(m_Root) + add);
    if (m_Path.empty()) m_Path = "./";
}

// ---------------------------------------------------------------- zk_FS

struct zk_FS::impl
{
    mutable std::recursive_mutex lock;
    // Owns the FS_Path objects. A pointer from get_path lasts until its alias is set again or the
    // table is cleared.
    std::map<std::string, FS_Path*> aliases;
    // Keyed by real path. The name in a record points into its key, which a map leaves in place
    // when other entries are added.
    std::map<std::string, std::unique_ptr<file>> files;
    std::vector<std::unique_ptr<file>> retired;

    ~impl() { clear(); }
    void clear()
    {
        for (auto& a : aliases)
            delete a.second;
        aliases.clear();
        files.clear();
        retired.clear();
    }
    FS_Path* find(const char* alias) const
    {
        if (!alias) return nullptr;
        const auto it = aliases.find(alias);
        return it == aliases.end() ? nullptr : it->second;
    }
    FS_Path* set(const std::string& alias, const std::string& root, const std::string& add)
    {
        FS_Path*& slot = aliases[alias];
        // The old object goes before the new one is built, so root and add must not refer to
        // strings inside it; the callers pass copies.
        delete slot;
        slot = new FS_Path(root, add);
        return slot;
    }
};

zk_FS::zk_FS() : m(new impl) {}

// The state stays allocated: code that runs during static destruction (a log
// file closing, a reader freed late) may still ask for an alias.
zk_FS::~zk_FS()
{
    m->clear();
}

void zk_FS::_initialize(LPCSTR fs_config)
{
    std::lock_guard<std::recursive_mutex> g(m->lock);
    // A second call starts afresh, and pointers that get_path and exist gave out before it become
    // invalid here.
    m->clear();
    const std::string config = fs_config && fs_config[0] ? normalize(fs_config) : executable_folder() + "fs.ltx";
    const std::string real = fix_case(config);
    std::string base = folder_of(real);
    // Made absolute, so a later change of the current folder does not move the aliases. In
    // /opt/game, "cfg/" becomes "/opt/game/cfg/" and "./" becomes "/opt/game/".
    if (base[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd))) base = as_folder(cwd) + (base == "./" ? std::string() : base);
    }

    // Lines first, resolved afterwards, so an alias may name one defined below it.
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<u8> bytes;
    if (!read_whole(real, bytes)) {
        Msg("! Can't open file system configuration '%s'", real.c_str());
    } else {
        // A UTF-8 byte-order mark before the first line is no part of it.
        const bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
        IReader r(bytes.data(), bytes.size(), bom ? 3 : 0);
        std::string line;
        while (!r.eof()) {
            r.r_string(line);
            const size_t semi = line.find(';');
            if (semi != std::string::npos) line.resize(semi);
            line = trim(line);
            if (line.empty() || line[0] == '[') continue;
            const size_t eq = line.find('=');
            const std::string name = trim(line.substr(0, eq == std::string::npos ? line.size() : eq));
            const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
            // The shortest alias has one character between its two '$'. Without the length test a
            // lone '$' would pass as both ends.
            if (name.size() < 3 || name.front() != '$' || name.back() != '$' || eq == std::string::npos) {
                Msg("! fs: bad alias line '%s' in '%s'", line.c_str(), real.c_str());
                continue;
            }
            lines.emplace_back(name, value);
        }
    }

    // Resolve each alias through the ones it names, refusing cycles.
    std::map<std::string, std::string> raw;
    // A name given twice keeps its last value; its second turn in the resolving loop finds it
    // settled and returns at once.
    for (const auto& l : lines)
        raw[l.first] = l.second;
    std::map<std::string, int> state; // 1 resolving, 2 done, 3 failed
    struct Resolver
    {
        zk_FS::impl* m;
        std::map<std::string, std::string>& raw;
        std::map<std::string, int>& state;
        const std::string& base;
        bool run(const std::string& name, int depth)
        {
            // The reference holds through the recursion, because a map does not move its entries
            // when others are added.
            int& s = state[name];
            if (s == 2) return true;
            if (s == 3) return false;
            // Meeting a name still at 1 means a cycle: with $a$ = $b$ and $b$ = $a$, resolving $a$
            // enters $b$, which asks for $a$ again, and both end as 3. The depth limit stops
            // overlong chains too.
            if (s == 1 || depth > 32) {
                Msg("! fs: alias '%s' is defined through itself", name.c_str());
                s = 3;
                return false;
            }
            const auto it = raw.find(name);
            if (it == raw.end()) {
                // A name the configuration lacks may still be in the table, as the default
                // "$app_data_root$" is.
                s = m->find(name.c_str()) ? 2 : 3;
                return s == 2;
            }
            s = 1;
            const std::string value = normalize(it->second.c_str());
            if (!value.empty() && value[0] == '$') {
                const size_t close = value.find('$', 1);
                // "$game_data$config/" splits into the parent "$game_data$" and the rest
                // "config/".
                const std::string parent = close == std::string::npos ? value : value.substr(0, close + 1);
                std::string rest = close == std::string::npos ? std::string() : trim(value.substr(close + 1));
                if (close == std::string::npos || !run(parent, depth + 1)) {
                    Msg("! fs: alias '%s' names the unknown alias '%s'", name.c_str(), parent.c_str());
                    state[name] = 3;
                    return false;
                }
                // run has resolved the parent by now. Its path is copied as it stands, so
                // re-pointing the parent later does not move this alias.
                m->set(name, m->find(parent.c_str())->path(), rest);
            } else {
                const std::string folder = value.empty() || value == "." || value == "./" ? std::string() : value;
                const std::string root = !folder.empty() && folder[0] == '/' ? folder : base + folder;
                m->set(name, fix_case(as_folder(root)), std::string());
            }
            state[name] = 2;
            return true;
        }
    } resolver{m, raw, state, base};

    // "$app_data_root$" has its default unless the configuration sets it.
    if (!raw.count("$app_data_root$")) m->set("$app_data_root$", default_app_data_root(), std::string());
    for (const auto& l : lines)
        resolver.run(l.first, 0);
}

void zk_FS::_destroy()
{
    std::lock_guard<std::recursive_mutex> g(m->lock);
    m->clear();
}

bool zk_FS::path_exist(LPCSTR alias) const
{
    std::lock_guard<std::recursive_mutex> g(m->lock);
    return m->find(alias) != nullptr;
}

FS_Path* zk_FS::get_path(LPCSTR alias)
{
    std::lock_guard<std::recursive_mutex> g(m->lock);
    return m->find(alias);
}

FS_Path* zk_FS::append_path(LPCSTR alias, LPCSTR root, LPCSTR add)
{
    if (!alias || !root) return nullptr;
    std::lock_guard<std::recursive_mutex> g(m->lock);
    std::string r;
    if (root[0] == '$') {
        const FS_Path* parent = m->find(root);
        if (!parent) return nullptr;
        // Copied out of the parent, so alias and root may even be the same name, whose old object
        // set deletes.
        r = parent->path();
    } else {
        r = as_folder(normalize(root));
    }
    return m->set(alias, r, normalize(add));
}

LPCSTR zk_FS::update_path(string_path& dest, LPCSTR alias, LPCSTR name)
{
    std::string joined;
    if (alias && alias[0]) {
        std::string folder;
        {
            std::lock_guard<std::recursive_mutex> g(m->lock);
            const FS_Path* p = m->find(alias);
            if (!p) FATAL("Unknown path alias '%s' (file '%s')", alias, name ? name : "");
            // Copied, so the lock is free again before fix_case goes to the disk.
            folder = p->path();
        }
        std::string n = normalize(name);
        while (!n.empty() && n.front() == '/')
            n.erase(0, 1);
        joined = folder + n;
    } else {
        joined = normalize(name);
    }
    // name has been copied into joined and dest is written last, so name may point into dest
    // itself.
    joined = fix_case(joined);
    if (joined.size() > kMaxPath) {
        Msg("! fs: path too long (%zu characters): '%.64s...'", joined.size(), joined.c_str());
        dest[0] = 0;
        return dest;
    }
    std::memcpy(dest, joined.c_str(), joined.size() + 1);
    return dest;
}

const zk_FS::file* zk_FS::exist(LPCSTR path)
{
    if (!path || !path[0]) return nullptr;
    const std::string real = fix_case(normalize(path));
    struct stat st;
    if (!stat_path(real, st) || !S_ISREG(st.st_mode)) return nullptr;
    std::lock_guard<std::recursive_mutex> g(m->lock);
    auto it = m->files.find(real);
    if (it == m->files.end()) it = m->files.emplace(real, nullptr).first;
    const file now{it->first.c_str(), size_t(st.st_size), s64(st.st_mtime)};
    // A record once handed out never changes (another thread may read it); a
    // changed file gets a new one and the old stays valid until _destroy.
    if (!it->second || it->second->size != now.size || it->second->modif != now.modif) {
        if (it->second) m->retired.push_back(std::move(it->second));
        it->second = std::make_unique<file>(now);
    }
    return it->second.get();
}

const zk_FS::file* zk_FS::exist(LPCSTR alias, LPCSTR name)
{
    string_path fn;
    return exist(fn, alias, name);
}

const zk_FS::file* zk_FS::exist(string_path& fn, LPCSTR alias, LPCSTR name)
{
    update_path(fn, alias, name);
    return exist(fn);
}

const zk_FS::file* zk_FS::exist(string_path& fn, LPCSTR alias, LPCSTR name, LPCSTR ext)
{
    std::string n = name ? name : "";
    if (ext) n += ext;
    return exist(fn, alias, n.c_str());
}

IReader* zk_FS::r_open(LPCSTR path)
{
    if (!path || !path[0]) return nullptr;
    const std::string real = fix_case(normalize(path));
    std::vector<u8> bytes;
    if (!read_whole(real, bytes)) return nullptr;
    return new CFileReader(std::move(bytes), real);
}

IReader* zk_FS::r_open(LPCSTR alias, LPCSTR name)
{
    string_path fn;
    update_path(fn, alias, name);
    return r_open(fn);
}

CStreamReader* zk_FS::rs_open(LPCSTR alias, LPCSTR name)
{
    string_path fn;
    update_path(fn, alias, name);
    if (!fn[0]) return nullptr;
    CStreamReader* r = new CStreamReader(fn);
    if (!r->is_open()) {
        delete r;
        return nullptr;
    }
    return r;
}

IWriter* zk_FS::w_open(LPCSTR path)
{
    if (!path || !path[0]) return nullptr;
    // An existing file or folder in another letter case is reused, so no second one appears beside
    // it.
    const std::string real = fix_case(normalize(path));
    if (!make_folders(real)) {
        Msg("! fs: can't create the folders of '%s'", real.c_str());
        return nullptr;
    }
    FILE* f = std::fopen(real.c_str(), "wb");
    if (!f) {
        Msg("! fs: can't open '%s' for writing", real.c_str());
        return nullptr;
    }
    return new CFileWriter(f, real);
}

IWriter* zk_FS::w_open(LPCSTR alias, LPCSTR name)
{
    string_path fn;
    update_path(fn, alias, name);
    return w_open(fn);
}

void zk_FS::r_close(IReader*& reader)
{
    delete reader;
    reader = nullptr;
}

void zk_FS::r_close(CStreamReader*& reader)
{
    delete reader;
    reader = nullptr;
}

void zk_FS::w_close(IWriter*& writer)
{
    if (!writer) return;
    // A file writer is closed explicitly because its destructor has no way to report that the last
    // buffered bytes failed to reach the disk.
    if (auto* f = dynamic_cast<CFileWriter*>(writer)) {
        if (!f->close_file()) Msg("! fs: a file could not be written completely");
    } else {
        writer->flush();
    }
    delete writer;
    writer = nullptr;
}

namespace {
void list_folder(const std::string& root, const std::string& rel, u32 flags, const std::vector<std::string>& masks,
                 FS_FileSet& out, int depth)
{
    // A link loop or an absurd tree stops here rather than exhausting the stack.
    if (depth > 64) return;
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) return;
    // Names are gathered and the folder closed before going deeper, so a deep tree does not keep a
    // handle open for each level.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        struct stat st;
        const std::string full = root + rel + n;
        if (!stat_path(full, st)) continue;
        std::string shown = rel + n;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        if (S_ISDIR(st.st_mode)) {
            if ((flags & FS_ListFolders) && mask_match(n.c_str(), masks)) {
                FS_File f;
                f.name = shown + "\\";
                f.folder = true;
                f.time_write = s64(st.st_mtime);
                out.insert(f);
            }
            // The masks choose what is listed, not where to look: a sub-folder is entered even
            // when its own name matches none.
            if (!(flags & FS_RootOnly)) list_folder(root, rel + n + "/", flags, masks, out, depth + 1);
        } else if (S_ISREG(st.st_mode) && (flags & FS_ListFiles) && mask_match(n.c_str(), masks)) {
            FS_File f;
            if (flags & FS_ClampExt) {
                const size_t dot = shown.rfind('.');
                const size_t sep = shown.rfind('\\');
                // Only a dot in the last component counts: "v1.2\readme" stays whole, while
                // "v1.2\a.txt" becomes "v1.2\a".
                if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) shown.resize(dot);
            }
            f.name = shown;
            f.size = size_t(st.st_size);
            f.time_write = s64(st.st_mtime);
            // The set compares names alone, so with FS_ClampExt a.ltx and a.ini become one entry,
            // and the first one met stays.
            out.insert(f);
        }
    }
}

std::vector<std::string> split_masks(LPCSTR mask)
{
    std::vector<std::string> masks;
    if (!mask) return masks;
    std::string cur;
    for (const char* p = mask;; ++p) {
        // The terminating zero closes the last mask as a comma would. "*.ltx, ,*.ini" gives two
        // masks, as the blank one is dropped.
        if (*p == ',' || !*p) {
            cur = trim(cur);
            if (!cur.empty()) masks.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur.push_back(*p);
        }
    }
    return masks;
}
} // namespace

FS_FileList* zk_FS::file_list_open(LPCSTR alias, u32 flags)
{
    return file_list_open(alias, nullptr, flags);
}

FS_FileList* zk_FS::file_list_open(LPCSTR alias, LPCSTR folder, u32 flags)
{
    string_path fn;
    update_path(fn, alias, folder ? folder : "");
    if (!fn[0] || !is_dir(fn)) return nullptr;
    FS_FileSet set;
    list_folder(as_folder(fn), std::string(), flags, {}, set, 0);
    auto* list = new FS_FileList;
    list->reserve(set.size());
    // The set is already in name order, so the list needs no sort. Each name is an allocation of
    // its own, released by file_list_close.
    for (const FS_File& f : set)
        list->push_back(zk_strdup(f.name.c_str()));
    return list;
}

void zk_FS::file_list_close(FS_FileList*& list)
{
    if (!list) return;
    for (char* s : *list)
        Memory.mem_free(s);
    delete list;
    list = nullptr;
}

size_t zk_FS::file_list(FS_FileSet& dest, LPCSTR folder, u32 flags, LPCSTR mask)
{
    if (!folder) return 0;
    string_path fn;
    if (folder[0] == '$') {
        // "$alias$" or "$alias$sub\folder".
        const char* close = std::strchr(folder + 1, '$');
        if (!close) return 0;
        // The length takes in the closing '$': in "$logs$old" close is at 5, so the alias is the
        // six characters "$logs$" and the name is "old".
        const std::string alias(folder, size_t(close - folder) + 1);
        update_path(fn, alias.c_str(), close + 1);
    } else {
        update_path(fn, nullptr, folder);
    }
    if (!fn[0] || !is_dir(fn)) return 0;
    // dest may hold entries already; a name found again is not counted.
    const size_t before = dest.size();
    list_folder(as_folder(fn), std::string(), flags, split_masks(mask), dest, 0);
    return dest.size() - before;
}

bool zk_FS::get_log_folder(string_path& dest)
{
    dest[0] = 0;
    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> g(m->lock);
        const FS_Path* p = m->find("$logs$");
        if (!p) p = m->find("$app_data_root$");
        if (!p) return false;
        folder = p->path();
    }
    // dest is still empty when the folder is too long or cannot be made.
    if (folder.size() > kMaxPath || !make_folders(folder)) return false;
    std::memcpy(dest, folder.c_str(), folder.size() + 1);
    return true;
}

// Takes no lock, as it reads no shared state. Unlike update_path, it sets no length limit.
std::string zk_FS::real_path(LPCSTR path) const
{
    return fix_case(normalize(path));
}

// Uses the registry's lock, not the file system's. Names come in order of object address, not
// alphabetically.
void zk_FS::open_files(std::vector<std::string>& out) const
{
    OpenFiles& r = open_files_registry();
    std::lock_guard<std::mutex> g(r.lock);
    out.clear();
    for (const auto& f : r.files)
        out.push_back(f.second);
}
