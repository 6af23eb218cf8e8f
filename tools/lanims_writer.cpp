// lanims_writer DESCRIPTION OUTPUT: writes "lanims.zk" from a text description
// (see tools/lib/LightAnimWriter.h).
#include <cstdio>

#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"
#include "tools/lib/LightAnimWriter.h"

// Reads the description, parses it into a list of animations, serialises that into memory and
// saves it, each step running only if the one before succeeded. The output path is touched last,
// so a description that fails to parse leaves an existing file as it was.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lanims_writer DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string text;
    if (!ReadTextFile(argv[1], text)) {
        std::fprintf(stderr, "lanims_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<SLightAnimDesc> anims;
    std::string error;
    if (!ParseLightAnims(text, anims, error)) {
        std::fprintf(stderr, "lanims_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    CMemoryWriter F;
    WriteLightAnims(F, anims);
    if (!F.save_to(argv[2])) {
        std::fprintf(stderr, "lanims_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
