// The file system: every engine path is an alias ("$game_config$", "$level$",
// ...) plus a name below it.
//
// The aliases come from the file-system configuration (an ltx file of
// "$alias$ = folder" lines; a folder is relative to that file's folder, or
// another alias followed by a sub-folder: "$game_config$ = $game_data$config\").
// update_path joins an alias and a name into a real path; names use '\\' or
// '/' and are matched without regard to case, as the data was written for a
// file system that ignores case. Readers get the whole file in memory
// (r_open) or a block-wise seekable stream (rs_open); writers create missing
// folders, so "$app_data_root$" appears on first write.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/core/zkStream.h"
#include "platform/core/zkTypes.h"

// A full path buffer; every joined path fits in it or is refused.
typedef char string_path[520];

// What a file list holds.
enum FS_List : u32 {
    FS_ListFiles = 1 << 0,   // files
    FS_ListFolders = 1 << 1, // folders (names end with '\\')
    FS_ClampExt = 1 << 2,    // file names without their extension
    FS_RootOnly = 1 << 3,    // the folder itself, no sub-folders
};

// One entry of a detailed file list.
struct ZKCORE_API FS_File
{
    std::string name; // relative to the listed folder, '\\' separated
    size_t size = 0;
    s64 time_write = 0; // seconds since the epoch
    bool folder = false;
    bool operator<(const FS_File& o) const { return name < o.name; }
};
typedef std::set<FS_File> FS_FileSet;
// A plain file list: heap names (core allocator), sorted.
typedef std::vector<char*> FS_FileList;

// One alias: a root folder and an addition below it; the full folder is both.
class ZKCORE_API FS_Path
{
public:
    FS_Path(const std::string& root, const std::string& add);
    // Replaces the addition ("$level$" is re-pointed at each level's folder).
    void _set(LPCSTR add);
    // Replaces the root.
    void _set_root(LPCSTR root);
    // The full folder, '/' separated, ending with '/'.
    LPCSTR path() const { return m_Path.c_str(); }
    LPCSTR root() const { return m_Root.c_str(); }
    LPCSTR add() const { return m_Add.c_str(); }

    std::string m_Path;

private:
    void rebuild();
    std::string m_Root;
    std::string m_Add;
};

class ZKCORE_API zk_FS
{
public:
    // What exist() reports about a file.
    struct file
    {
        LPCSTR name; // the real path
        size_t size;
        s64 modif; // seconds since the epoch
    };

    zk_FS();
    ~zk_FS();
    zk_FS(const zk_FS&) = delete;
    zk_FS& operator=(const zk_FS&) = delete;

    // Reads the aliases from the configuration file (null: "fs.ltx" in the
    // executable's folder); "$app_data_root$" defaults to $XDG_DATA_HOME/zelk
    // (~/.local/share/zelk) unless the file sets it. A missing or bad file is
    // logged and leaves only the defaults.
    void _initialize(LPCSTR fs_config);
    // Forgets every alias and file record.
    void _destroy();

    // True when the alias is known.
    bool path_exist(LPCSTR alias) const;
    // The alias, or null when it is unknown.
    FS_Path* get_path(LPCSTR alias);
    // Adds or replaces an alias: the folder root (another alias's name, or a
    // real folder) with add below it; returns it, or null for an unknown root alias.
    FS_Path* append_path(LPCSTR alias, LPCSTR root, LPCSTR add);

    // dest = the alias's folder + name ('\\' turned to '/', letter case fixed
    // to what exists on disk). A null or empty alias takes name as a path. An
    // unknown alias is fatal; a result longer than 519 characters is refused
    // with a "! " line and dest is empty. Returns dest.
    LPCSTR update_path(string_path& dest, LPCSTR alias, LPCSTR name);

    // The record of the file at a path, or null. A record never changes and
    // stays valid until _destroy; ask again to see a file's new size.
    const file* exist(LPCSTR path);
    // The record of the file name under the alias, or null.
    const file* exist(LPCSTR alias, LPCSTR name);
    // As above, the joined path left in fn.
    const file* exist(string_path& fn, LPCSTR alias, LPCSTR name);
    // As above for name followed by ext.
    const file* exist(string_path& fn, LPCSTR alias, LPCSTR name, LPCSTR ext);

    // The whole file at a path in memory, or null.
    IReader* r_open(LPCSTR path);
    // The whole file of name under the alias (null alias: name is a path), or null.
    IReader* r_open(LPCSTR alias, LPCSTR name);
    // The file as a seekable block-wise stream, or null.
    CStreamReader* rs_open(LPCSTR alias, LPCSTR name);
    // A writer to a new file at a path (folders created), or null.
    IWriter* w_open(LPCSTR path);
    // A writer to name under the alias, or null.
    IWriter* w_open(LPCSTR alias, LPCSTR name);
    // Closes and nulls a reader.
    void r_close(IReader*& reader);
    void r_close(CStreamReader*& reader);
    // Flushes, closes and nulls a writer.
    void w_close(IWriter*& writer);

    // Names below the alias's folder (relative, '\\' separated, sorted), or
    // null when the folder does not exist. Close with file_list_close.
    FS_FileList* file_list_open(LPCSTR alias, u32 flags = FS_ListFiles);
    // As above for a folder below the alias.
    FS_FileList* file_list_open(LPCSTR alias, LPCSTR folder, u32 flags = FS_ListFiles);
    // Frees a list and nulls it.
    void file_list_close(FS_FileList*& list);
    // Adds the entries below a folder (an alias, "alias + sub-folder" through
    // update_path first, or a real path) whose names match one of the
    // comma-separated masks ("*.ltx,*.ini"; null or "" matches all, case
    // ignored) to dest; returns how many were added.
    size_t file_list(FS_FileSet& dest, LPCSTR folder, u32 flags = FS_ListFiles, LPCSTR mask = nullptr);

    // The folder for the core's log file: "$logs$" when the configuration has
    // it, else "$app_data_root$"; created here. False when neither is known.
    bool get_log_folder(string_path& dest);
    // The real path of a path whose letter case may differ from the disk's
    // (the part that exists is fixed, the rest kept as given).
    std::string real_path(LPCSTR path) const;
    // The names of files the file system has open now (readers and writers).
    void open_files(std::vector<std::string>& out) const;

private:
    struct impl;
    impl* m;
};

extern ZKCORE_API zk_FS FS;
