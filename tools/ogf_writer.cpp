// ogf_writer DESCRIPTION OUTPUT: writes an OGF model file from a text
// description (see tools/lib/OgfWriter.h); a bad line is reported by number
// and no file is written then.
#include <cstdio>

#include "tools/lib/ChunkWriter.h"
#include "tools/lib/OgfWriter.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ogf_writer DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string text;
    if (!ReadTextFile(argv[1], text)) {
        std::fprintf(stderr, "ogf_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string error;
    if (!SaveOgfDescription(text, argv[2], error)) {
        std::fprintf(stderr, "ogf_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
