// Writes the shader library "shaders.zk" from a small text description, so
// that the sample data and the tests build their libraries with the same code.
//
// The library is a chunked file: chunk 0 the animated colour constants (name,
// four waveforms), chunk 1 the animated texture matrices (name, mode, flags,
// five waveforms), chunk 2 the blenders as nested chunks 0, 1, 2, ... each
// holding a 176-byte header and the property stream. Chunks 0 and 1 are
// written only when they have entries, chunk 2 only when it has blenders.
//
// Description lines (read as every writer's descriptions are, see ChunkWriter.h):
//   magic TEXT                     raw bytes at the very start of the file
//   constant NAME                  a colour constant; four "wave" lines follow (R, G, B, A)
//   matrix NAME MODE FLAGS         a texture matrix; five "wave" lines follow
//                                  (scale U, scale V, rotate, scroll U, scroll V)
//   wave FUNC OFFSET AMP PHASE FREQ   FUNC: none|sine|triangle|square|sawtooth|inv_sawtooth or 0..5
//   blender NAME CLASS             a blender; CLASS is its class code (up to 8 characters)
// and, after a "blender" line, lines that change it:
//   chunk ID                       its nested chunk id (default: one past the previous blender's)
//   version N | computer TEXT | time SECONDS
//   priority VALUE MIN MAX | strict 0|1 | texture NAME | xform NAME
//   marker CAPTION | integer CAPTION V MIN MAX | bool CAPTION V
//   ptexture CAPTION NAME | pmatrix CAPTION NAME
//                                  properties written after the base ones
// Names are refused when they do not fit their fields: blender name 127
// characters, computer 31, texture and transform names 63, constant and
// matrix names 255.
#pragma once
#include <string>
#include <vector>

#include "platform/core/zkTypes.h"

class IWriter;

// A waveform as stored: function, then offset, amplitude, phase, frequency.
struct SWaveDesc
{
    u32 function = 0;
    float offset = 0, amplitude = 0, phase = 0, frequency = 0;
};

struct SConstantDesc
{
    std::string name;
    SWaveDesc waves[4]; // red, green, blue, alpha
};

struct SMatrixDesc
{
    std::string name;
    u32 mode = 0;
    u32 flags = 0;      // bit 0 scale, bit 1 rotate, bit 2 scroll
    SWaveDesc waves[5]; // scale U, scale V, rotate, scroll U, scroll V
};

// One property of the stream after the base ones.
struct SPropertyDesc
{
    u32 id = 0; // 0 marker, 1 matrix, 3 texture, 4 integer, 6 bool
    std::string caption;
    u32 values[3] = {}; // integer: value, minimum, maximum; bool: value
    std::string text;   // texture and matrix names
};

struct SBlenderDesc
{
    u32 chunk = 0; // nested chunk id within chunk 2
    u64 classCode = 0;
    std::string name;
    std::string computer;
    u32 time = 0;
    u16 version = 0;
    u32 priority[3] = {1, 0, 3};
    u32 strict = 0;
    std::string texture = "$base0";
    std::string xform = "$null";
    std::vector<SPropertyDesc> extra;
};

struct SShaderLibDesc
{
    std::string magic;
    std::vector<SConstantDesc> constants;
    std::vector<SMatrixDesc> matrices;
    std::vector<SBlenderDesc> blenders;
};

// Field sizes of the blender header and of the base properties' names.
constexpr size_t ShaderLibHeaderSize = 176;
constexpr size_t ShaderLibNameField = 128;
constexpr size_t ShaderLibComputerField = 32;
constexpr size_t ShaderLibPropertyNameField = 64;

// The class code of up to eight characters, blank-padded, first character in the top byte.
u64 ShaderLibClassCode(const std::string& text);

// Parses a description; false with "line N: ..." in error for a bad line.
bool ParseShaderLib(const std::string& text, SShaderLibDesc& out, std::string& error);

// Writes one blender: the 176-byte header and the property stream.
void WriteBlender(IWriter& F, const SBlenderDesc& b);

// Writes a whole library image.
void WriteShaderLib(IWriter& F, const SShaderLibDesc& lib);
