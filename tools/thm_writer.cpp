// thm_writer DESCRIPTION OUTPUT: writes a ".thm" texture parameter file from
// its text description (see tools/lib/ThmWriter.h).
#include <cstdio>

#include "tools/lib/ChunkWriter.h"
#include "tools/lib/ThmWriter.h"

// Returns 2 for wrong usage and 1 for a failure. Parse errors are prefixed with the description's
// path, save errors with the output's.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: thm_writer DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string text, error;
    if (!ReadTextFile(argv[1], text)) {
        std::fprintf(stderr, "thm_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    SThmDesc d;
    CChunkWriter out;
    if (!ParseThmDescription(text, d, error)) {
        std::fprintf(stderr, "thm_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Reached only with a fully parsed description, so a bad line leaves the output path
    // untouched.
    WriteThm(d, out);
    if (!out.save(argv[2], error)) {
        std::fprintf(stderr, "thm_writer: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    return 0;
}
