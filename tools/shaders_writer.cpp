// shaders_writer DESCRIPTION OUTPUT: writes the shader library "shaders.zk"
// from a text description (see tools/lib/ShaderLibWriter.h).
#include <cstdio>

#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"
#include "tools/lib/ShaderLibWriter.h"

// Exits with 2 for wrong usage and 1 when reading, parsing or saving fails.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: shaders_writer DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string text;
    if (!ReadTextFile(argv[1], text)) {
        std::fprintf(stderr, "shaders_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    SShaderLibDesc lib;
    std::string error;
    if (!ParseShaderLib(text, lib, error)) {
        std::fprintf(stderr, "shaders_writer: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The library is built in memory after parsing has succeeded, so a bad description never
    // reaches the output path.
    CMemoryWriter F;
    WriteShaderLib(F, lib);
    if (!F.save_to(argv[2])) {
        std::fprintf(stderr, "shaders_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
