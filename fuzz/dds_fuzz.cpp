// The renderers' DDS reader over arbitrary bytes: the header must be checked
// against the file before a texture is made, and every level copied from
// inside the file.
//
// An input that begins with "#dds" is a description for the DDS writer (the
// seeds are such descriptions, see Describe), so that mutations start from
// well-formed files; any other input is taken as the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "kernel/HW.h"
#include "modules/render_common/DDSLoader.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/d3d9/d3d9_control.h"
#include "fuzz/driver/headless_device.h"
#include "tools/lib/DdsWriter.h"

namespace {

// "#dds W H FORMAT [mips N] [cube] [depth D] [put OFFSET VALUE]... [cut BYTES]": a
// written file, then u32 values put at byte offsets and bytes cut from the end.
bool Describe(const std::string& text, std::vector<u8>& out)
{
    std::istringstream in(text);
    std::string tag, format, word;
    SDdsDesc d;
    if (!(in >> tag >> d.width >> d.height >> format)) return false;
    d.format = DdsFormatByName(format);
    if (d.format == zk_dds::fmt_unknown || !d.width || !d.height || d.width > 256 || d.height > 256) return false;
    std::vector<std::pair<u32, u32>> puts;
    u32 cut = 0;
    while (in >> word) {
        u32 a = 0, b = 0;
        if (word == "cube")
            d.cube = true;
        else if (word == "mips" && in >> a)
            d.levels = a > 0 && a < 12 ? a : 1;
        else if (word == "depth" && in >> a)
            d.depth = a < 64 ? a : 0;
        else if (word == "put" && in >> a >> b)
            puts.push_back({a, b});
        else if (word == "cut" && in >> a)
            cut = a;
        else
            return false;
    }
    out = BuildDds(d);
    for (const auto& p : puts)
        if (p.first + 4 <= out.size()) std::memcpy(out.data() + p.first, &p.second, 4);
    out.resize(cut < out.size() ? out.size() - cut : 0);
    return true;
}

void Load(const void* data, size_t size)
{
    zk_render::DDSImage img;
    const char* why = "";
    if (!zk_render::DDSParse(data, size, img, why)) return;
    // Keep each run small: the header's sizes alone may not exceed what a fuzz input can hold.
    if (img.bytes > (16u << 20)) return;
    u32 memory = 0;
    IDirect3DBaseTexture9* T = zk_render::DDSCreate(HW.pDevice, img, memory, why);
    if (T) T->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static IDirect3DDevice9* device = [] {
        Debug.set_test_mode(true);
        IDirect3DDevice9* d = fuzz_support::MakeHeadlessDevice("dds_fuzz");
        HW.pDevice = d;
        return d;
    }();
    (void)device;
    if (++runs % 1024 == 0) CloseLog();

    static const char kTag[] = "#dds";
    if (size >= sizeof(kTag) - 1 && 0 == std::memcmp(data, kTag, sizeof(kTag) - 1)) {
        std::vector<u8> bytes;
        if (Describe(std::string(reinterpret_cast<const char*>(data), size), bytes)) Load(bytes.data(), bytes.size());
        return 0;
    }
    Load(data, size);
    return 0;
}
