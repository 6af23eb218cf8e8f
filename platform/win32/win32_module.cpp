// Module loading on dlopen: see win32_module.h.
#include "platform/win32/win32_module.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include "platform/core/StandIn.h"

namespace {
const char kLayer[] = "win32";

// The executable's full path, or an empty text when the system cannot tell.
std::string ExecutablePath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

// Copies text into a caller's buffer of size characters, truncating; returns the length written.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0) return 0;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}
} // namespace

namespace win32 {
std::string ModuleFolder()
{
    const char* env = std::getenv("ZK_MODULE_DIR");
    std::string folder = (env && *env) ? std::string(env) : ExecutablePath();
    if (!(env && *env)) {
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string ModulePath(LPCSTR fileName)
{
    // Only plain file names are modules of ours: a name with a folder in it
    // would open something outside the executable's folder.
    if (!fileName || !*fileName || std::strpbrk(fileName, "/\\")) return std::string();
    std::string base(fileName);
    const size_t len = base.size();
    if (len >= 4 && strcasecmp(base.c_str() + len - 4, ".dll") == 0) base.resize(len - 4);
    if (base.empty()) return std::string();
    return ModuleFolder() + "/" + base + ".so";
}
} // namespace win32

HMODULE LoadLibrary(LPCSTR fileName)
{
    const std::string path = win32::ModulePath(fileName);
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    StandIn::Record(kLayer, "LoadLibrary %s %s", fileName ? fileName : "(null)", handle ? "ok" : "failed");
    return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryA(LPCSTR fileName)
{
    return LoadLibrary(fileName);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    void* address = (module && procName) ? dlsym(module, procName) : nullptr;
    StandIn::Record(kLayer, "GetProcAddress %s %s", procName ? procName : "(null)", address ? "ok" : "failed");
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module)
{
    // The file name is taken before the module goes, so the record says which one went.
    std::string name = "(null)";
    link_map* map = nullptr;
    if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        name = map->l_name;
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    const BOOL ok = (module && dlclose(module) == 0) ? TRUE : FALSE;
    StandIn::Record(kLayer, "FreeLibrary %s %s", name.c_str(), ok ? "ok" : "failed");
    return ok;
}

DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size)
{
    if (!module) return CopyOut(ExecutablePath(), buffer, size);
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    return CopyOut(std::string(map->l_name), buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    return GetModuleFileName(module, buffer, size);
}
