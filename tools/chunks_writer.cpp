// chunks_writer DESCRIPTION OUTPUT: writes a chunked binary file from the
// generic chunk description (see tools/lib/ChunkWriter.h); fixtures and fuzz
// seeds are made this way.
#include <cstdio>

#include "tools/lib/ChunkWriter.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: chunks_writer DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string text, error;
    if (!ReadTextFile(argv[1], text)) {
        std::fprintf(stderr, "chunks_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    CChunkWriter out;
    if (!WriteChunkDescription(text, out, error) || !out.save(argv[2], error)) {
        std::fprintf(stderr, "chunks_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
