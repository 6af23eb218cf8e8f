// PNG files of surfaces through libpng's simplified writer, and the
// screenshots of a run named by ZK_D3D_SCREENSHOTS.
#include "platform/d3d9/d3d9_screenshot.h"
#include "platform/core/zkLog.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_texels.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <png.h>
#include <string>

namespace zkd3d {

// Decodes any readable format and writes its colour as RGB.
static bool WritePNG(D3DFORMAT format, UINT w, UINT h, const u8* bits, UINT pitch, const char* path, const char** why)
{
    if (!path || !*path) {
        *why = "no file name";
        return false;
    }
    // Refused before anything is allocated. Each failure sets why to a fixed text that needs no
    // freeing, and success leaves it as it was.
    if (!w || !h) {
        *why = "empty surface";
        return false;
    }
    std::vector<u32> argb(size_t(w) * h);
    if (!DecodeImage(format, w, h, bits, pitch, argb.data())) {
        *why = "pixel format not readable";
        return false;
    }
    std::vector<u8> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        // The decoded texel is 0xAARRGGBB: 0xFF204060 is stored as the bytes 20, 40, 60. Alpha is
        // dropped, so transparent pixels keep their colour.
        rgb[3 * i] = u8(argb[i] >> 16);
        rgb[3 * i + 1] = u8(argb[i] >> 8);
        rgb[3 * i + 2] = u8(argb[i]);
    }
    png_image image;
    // libpng requires the structure to be zeroed and the version set before its first use.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    // The stride is counted in components, which are single bytes here, so a row is w * 3. A
    // positive stride means the first row is the top one.
    const bool ok = png_image_write_to_file(&image, path, 0, rgb.data(), png_int_32(w * 3), nullptr) != 0;
    png_image_free(&image);
    if (!ok) *why = "file not written";
    return ok;
}

bool SaveSurfacePNG(const CSurface& surface, const char* path, const char** why)
{
    const D3DSURFACE_DESC& d = surface.Desc();
    return WritePNG(d.Format, d.Width, d.Height, surface.ReadBits(), surface.Pitch(), path, why);
}

namespace {

// The run's screenshot settings and the kept last present, behind one lock.
struct SKeeper
{
    std::mutex lock;
    bool parsed = false;
    // Stays set once the exit handler is registered, through later changes of the setting.
    bool atExit = false;
    std::string text;   // the setting read
    std::string folder; // empty: no screenshots // empty: no screenshots
    std::vector<u32> numbers;
    bool last = false;
    u32 presents = 0;
    bool lastPending = false; // a present was kept and not yet written
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0, height = 0, pitch = 0;
    std::vector<u8> bytes;
};

SKeeper& Keeper()
{
    // Never destroyed: the exit handler and late device releases still use it.
    static SKeeper* keeper = new SKeeper;
    // The function-local static is built once, even if two threads come here first together.
    // Callers take its lock before touching the fields.
    return *keeper;
}

std::string PathOf(const SKeeper& k, const char* name)
{
    return k.folder + "/" + name;
}

// Writes the kept present; failures go to stderr (this may run at exit, after the log is gone).
void WriteLastLocked(SKeeper& k)
{
    if (!k.lastPending) return;
    // Cleared before writing, so a failed file is reported once and not tried again at exit.
    k.lastPending = false;
    const std::string path = PathOf(k, "present_last.png");
    const char* why = "";
    if (!WritePNG(k.format, k.width, k.height, k.bytes.data(), k.pitch, path.c_str(), &why))
        std::fprintf(stderr, "! d3d9: screenshot %s not saved: %s\n", path.c_str(), why);
}

void WriteLastAtExit()
{
    // Does nothing when WriteLastPresent has already written the kept image.
    SKeeper& k = Keeper();
    std::lock_guard<std::mutex> g(k.lock);
    WriteLastLocked(k);
}

// Reads "folder[:item,item...]" with items a present number (from 1) or "last".
void ParseLocked(SKeeper& k, const char* env)
{
    // An image still waiting belongs to the old setting, so it is written before the folder is
    // replaced.
    WriteLastLocked(k);
    // Set even if the text turns out to be faulty. The messages then appear once and not at every
    // present, and the empty folder keeps screenshots off.
    k.parsed = true;
    k.text = env;
    k.folder.clear();
    k.numbers.clear();
    k.last = false;
    k.presents = 0;
    if (!*env) return;
    const std::string text = env;
    // Split at the last colon, so that "C:/shots:1,last" gives the folder "C:/shots" and the list
    // "1,last". Without a colon, the list is "last".
    const size_t colon = text.rfind(':');
    std::string folder = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string list = colon == std::string::npos ? "last" : text.substr(colon + 1);
    if (folder.empty()) {
        Msg("! ZK_D3D_SCREENSHOTS names no folder: '%s'", env);
        return;
    }
    size_t start = 0;
    // Runs up to and including the end of the list, so an empty last item is seen as well. Empty
    // items, as in "1,,last", are passed over silently.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        char* rest = nullptr;
        const unsigned long n = item.empty() ? 0 : std::strtoul(item.c_str(), &rest, 10);
        if (item == "last")
            k.last = true;
        else if (!item.empty() && item[0] >= '0' && item[0] <= '9' && rest && !*rest && n >= 1 && n <= 0xFFFFFFFFul)
            k.numbers.push_back(u32(n));
        else if (!item.empty())
            Msg("! ZK_D3D_SCREENSHOTS: '%s' is neither a present number (from 1) nor 'last'", item.c_str());
        start = end + 1;
    }
    if (k.numbers.empty() && !k.last) {
        Msg("! ZK_D3D_SCREENSHOTS names no present to keep: '%s'", env);
        return;
    }
    std::error_code ec;
    // A folder that is already there is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        Msg("! ZK_D3D_SCREENSHOTS: folder '%s' not made: %s", folder.c_str(), ec.message().c_str());
        return;
    }
    // Set last, when all checks have passed, because a folder that is not empty is what switches
    // NotePresent on.
    k.folder = folder;
    if (k.last && !k.atExit) {
        k.atExit = true;
        std::atexit(WriteLastAtExit);
    }
}

} // namespace

void NotePresent(const CSurface& backBuffer)
{
    SKeeper& k = Keeper();
    std::lock_guard<std::mutex> g(k.lock);
    // Read again when it changed (tests set it in a running process); the count starts over then.
    const char* env = std::getenv("ZK_D3D_SCREENSHOTS");
    if (!env) env = "";
    if (!k.parsed || k.text != env) ParseLocked(k, env);
    if (k.folder.empty()) return;
    // Counted before the comparison, so the first present is number 1.
    const u32 number = ++k.presents;
    for (u32 n : k.numbers)
        if (n == number) {
            char name[32];
            // Pads to four digits: present 12 becomes present_0012.png. Longer numbers are written
            // in full and still fit the 32 bytes.
            std::snprintf(name, sizeof(name), "present_%04u.png", number);
            const std::string path = PathOf(k, name);
            const char* why = "";
            if (!SaveSurfacePNG(backBuffer, path.c_str(), &why))
                Msg("! d3d9: screenshot %s not saved: %s", path.c_str(), why);
            // A number listed twice still gives one file.
            break;
        }
    if (k.last) {
        // Copied now: the next frame draws over the back buffer before any device goes away.
        const D3DSURFACE_DESC& d = backBuffer.Desc();
        k.format = d.Format;
        k.width = d.Width;
        k.height = d.Height;
        k.pitch = backBuffer.Pitch();
        // Stored rows, not the height, so the copy covers exactly the surface's bits in block
        // formats too.
        const size_t size = size_t(k.pitch) * FormatRows(d.Format, d.Height);
        k.bytes.assign(backBuffer.ReadBits(), backBuffer.ReadBits() + size);
        // Each present replaces the copy before it, so only the newest is written at the end.
        k.lastPending = true;
    }
}

void WriteLastPresent()
{
    SKeeper& k = Keeper();
    std::lock_guard<std::mutex> g(k.lock);
    // After this call nothing is pending, until a later present is kept.
    WriteLastLocked(k);
}

} // namespace zkd3d

using namespace zkd3d;

ZKD3D_API BOOL ZkD3D_SaveBackBuffer(const char* path)
{
    IDirect3DDevice9* device = ZkD3D_CurrentDevice();
    if (!device) return FALSE;
    // Taken before the back buffer is looked up and kept until the file is written.
    const SDeviceGuard guard(AsDevice(device));
    const CSurface* back = AsDevice(device)->BackBuffer();
    const char* why = "";
    // The lookup is tested first, so why stays empty when there is no back buffer, and the message
    // names that reason itself.
    if (!back || !SaveSurfacePNG(*back, path, &why)) {
        Msg("! d3d9: back buffer not saved as '%s': %s", path ? path : "", back ? why : "no back buffer");
        return FALSE;
    }
    return TRUE;
}

ZKD3D_API BOOL ZkD3D_SaveSurface(IDirect3DSurface9* surface, const char* path)
{
    // A null pointer, or a surface that is not a CSurface, returns FALSE without a message.
    const CSurface* s = surface ? dynamic_cast<CSurface*>(surface) : nullptr;
    if (!s) return FALSE;
    const SDeviceGuard guard(s->Device());
    const char* why = "";
    if (!SaveSurfacePNG(*s, path, &why)) {
        Msg("! d3d9: surface not saved as '%s': %s", path ? path : "", why);
        return FALSE;
    }
    return TRUE;
}
