// dds_writer OUTPUT WIDTH HEIGHT FORMAT [mips N] [cube] [depth D] [solid ARGB] [data FILE]:
// writes a DDS texture (see tools/lib/DdsWriter.h); without solid or data the
// pixels are the "xor" pattern.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/lib/DdsWriter.h"

namespace {

// Turns the command line into an SDdsDesc, has BuildDds make the whole file in memory, and writes
// it out. main reads the four fixed arguments first, then the options from left to right, so a
// repeated option overrides the earlier one. The output is opened only after the arguments have
// passed, which leaves an existing file alone when they are wrong. Bad arguments exit with 2, file
// errors with 1.
bool Number(const char* text, u32& out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    // strtoul gives no error on an empty string, so text[0] is tested apart from *end. Base 0
    // reads "0x10" as 16 and "010" as 8.
    if (!text[0] || *end || v > 0xFFFFFFFFul) return false;
    out = u32(v);
    return true;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: dds_writer OUTPUT WIDTH HEIGHT FORMAT [mips N] [cube] [depth D] [solid ARGB] [data FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) return Usage();
    SDdsDesc d;
    d.format = DdsFormatByName(argv[4]);
    if (!Number(argv[2], d.width) || !Number(argv[3], d.height) || !d.width || !d.height ||
        d.format == zk_dds::fmt_unknown)
        return Usage();
    for (int i = 5; i < argc; ++i) {
        // An option with a value matches only when another argument follows; a trailing "mips"
        // drops through to Usage.
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "cube")) {
            d.cube = true;
        } else if (!std::strcmp(argv[i], "mips") && more) {
            if (!Number(argv[++i], d.levels) || !d.levels) return Usage();
        } else if (!std::strcmp(argv[i], "depth") && more) {
            if (!Number(argv[++i], d.depth) || !d.depth) return Usage();
        } else if (!std::strcmp(argv[i], "solid") && more) {
            if (!Number(argv[++i], d.solid)) return Usage();
            d.pattern = "solid";
        } else if (!std::strcmp(argv[i], "data") && more) {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "dds_writer: cannot read %s\n", argv[i]);
                return 1;
            }
            d.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            return Usage();
        }
    }
    const std::vector<u8> bytes = BuildDds(d);
    std::ofstream out(argv[1], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) {
        std::fprintf(stderr, "dds_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
