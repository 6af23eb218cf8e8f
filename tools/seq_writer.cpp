// seq_writer OUTPUT [cycled] RATE FRAME...: writes a ".seq" image sequence: the
// frame rate in frames per second and one texture name per frame.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/lib/DdsWriter.h"

int main(int argc, char** argv)
{
    int i = 2;
    const bool cycled = argc > 2 && !std::strcmp(argv[2], "cycled");
    if (cycled) ++i;
    if (argc < i + 2) {
        std::fprintf(stderr, "usage: seq_writer OUTPUT [cycled] RATE FRAME...\n");
        return 2;
    }
    const std::string rate = argv[i++];
    std::vector<std::string> frames(argv + i, argv + argc);
    const std::string text = BuildSeq(cycled, rate, frames);
    std::ofstream out(argv[1], std::ios::binary);
    if (!(out << text)) {
        std::fprintf(stderr, "seq_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
