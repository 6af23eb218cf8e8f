/*
 * Turns a line-based text into a library description held in memory, then writes that description
 * as nested chunks. Parsing is a small state machine: a constant or matrix line sets how many wave
 * lines must follow before another word is accepted, and blender property lines change the blender
 * added last. Names for fixed-size fields are measured while parsing, whereas the writing
 * functions report no failure and cut a name that is too long. Callers therefore parse first and
 * write only after parsing has returned true.
 */
#include "tools/lib/ShaderLibWriter.h"

#include <cstring>

#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"

namespace {

// The position in the table is the stored number, so reordering the names changes the files
// written. "square" and "3" both give 3, while "6" parses as a number but is refused by the range
// test.
bool ParseWaveFunction(const std::string& token, u32& out)
{
    static const char* const names[] = {"none", "sine", "triangle", "square", "sawtooth", "inv_sawtooth"};
    for (u32 i = 0; i < 6; ++i)
        if (token == names[i]) {
            out = i;
            return true;
        }
    return ParseU32(token, out) && out <= 5;
}

// A zero-terminated text in a field of fixed size, zero-filled after it.
void WriteField(IWriter& F, const std::string& text, size_t field)
{
    // Zeroing the whole buffer gives the padding after the text. Text as long as the field or
    // longer is cut to field - 1 bytes so that a terminator remains: a 64-byte field holds at most
    // 63 characters. The field must not exceed the 256 bytes of the buffer.
    char buf[256] = {};
    std::memcpy(buf, text.data(), text.size() < field ? text.size() : field - 1);
    F.w(buf, field);
}

void WriteWave(IWriter& F, const SWaveDesc& w)
{
    F.w_u32(w.function);
    F.w_float(w.offset);
    F.w_float(w.amplitude);
    F.w_float(w.phase);
    F.w_float(w.frequency);
}

} // namespace

u64 ShaderLibClassCode(const std::string& text)
{
    // Each step shifts in one byte and short text is padded with blanks, so "AB" gives
    // 0x4142202020202020. The unsigned cast keeps a byte above 0x7f from sign-extending over the
    // characters already packed. Characters past the eighth are ignored, which is why the parser
    // refuses longer codes.
    u64 code = 0;
    for (size_t i = 0; i < 8; ++i)
        code = (code << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : ' ');
    return code;
}

bool ParseShaderLib(const std::string& text, SShaderLibDesc& out, std::string& error)
{
    std::vector<SDescLine> lines;
    if (!ParseDescription(text, lines, error)) return false;
    // Old contents go only once the text has split into lines. A later bad line leaves the entries
    // parsed so far in out, so out is meaningful only when the result is true.
    out = SShaderLibDesc();
    // Waves still owed to the last constant or matrix line, and where they go.
    SWaveDesc* waves = nullptr;
    size_t wavesLeft = 0, wavesTotal = 0;
    u32 nextChunk = 0;
    for (const SDescLine& line : lines) {
        const std::vector<std::string>& t = line.tokens;
        const std::string& op = t[0];
        const size_t n = t.size();
        // Returns false after setting the message, so that a check can report and leave in one
        // statement.
        auto bad = [&](const std::string& what) {
            error = "line " + std::to_string(line.number) + ": " + what;
            return false;
        };
        // Sets the error itself when the text is too long, so callers just return false.
        auto fits = [&](const std::string& s, size_t limit, const char* what) {
            if (s.size() <= limit) return true;
            return bad(std::string(what) + " longer than " + std::to_string(limit) + " characters");
        };
        if (op == "wave") {
            if (!wavesLeft) return bad("'wave' without a constant or matrix that needs one");
            // Counts up as the debt falls: for a matrix, wavesTotal is 5, so wavesLeft of 5 gives
            // index 0 and wavesLeft of 1 gives index 4.
            SWaveDesc& w = waves[wavesTotal - wavesLeft];
            if (n != 6 || !ParseWaveFunction(t[1], w.function) || !ParseFloat(t[2], w.offset) ||
                !ParseFloat(t[3], w.amplitude) || !ParseFloat(t[4], w.phase) || !ParseFloat(t[5], w.frequency))
                return bad("expected 'wave FUNC OFFSET AMPLITUDE PHASE FREQUENCY'");
            --wavesLeft;
            continue;
        }
        // Besides catching a short list, this keeps the waves pointer valid: it points into the
        // last vector element, and no further constant or matrix can be added, moving the
        // elements, while waves are still owed.
        if (wavesLeft) return bad(std::to_string(wavesLeft) + " more 'wave' lines expected");
        if (op == "magic") {
            if (n != 2 || !out.magic.empty()) return bad("expected one 'magic TEXT'");
            out.magic = t[1];
        } else if (op == "constant") {
            if (n != 2 || t[1].empty()) return bad("expected 'constant NAME'");
            if (!fits(t[1], 255, "constant name")) return false;
            out.constants.emplace_back();
            out.constants.back().name = t[1];
            waves = out.constants.back().waves;
            wavesLeft = wavesTotal = 4;
        } else if (op == "matrix") {
            SMatrixDesc m;
            if (n != 4 || t[1].empty() || !ParseU32(t[2], m.mode) || !ParseU32(t[3], m.flags))
                return bad("expected 'matrix NAME MODE FLAGS'");
            if (!fits(t[1], 255, "matrix name")) return false;
            m.name = t[1];
            out.matrices.push_back(m);
            // Taken from the stored copy after push_back, since the local m ends with this branch
            // and waves written there would be lost.
            waves = out.matrices.back().waves;
            wavesLeft = wavesTotal = 5;
        } else if (op == "blender") {
            if (n != 3 || t[1].empty() || t[2].empty()) return bad("expected 'blender NAME CLASS'");
            if (!fits(t[1], ShaderLibNameField - 1, "blender name") || !fits(t[2], 8, "class code")) return false;
            SBlenderDesc b;
            // Numbering continues from the previous blender's final id: if the first blender is
            // given "chunk 5", the next one gets 6.
            b.chunk = nextChunk++;
            b.name = t[1];
            b.classCode = ShaderLibClassCode(t[2]);
            out.blenders.push_back(b);
        } else {
            // The remaining words all change a blender, so before the first one they are reported
            // as unknown.
            if (out.blenders.empty()) return bad("unknown word '" + op + "'");
            SBlenderDesc& b = out.blenders.back();
            u32 v = 0;
            if (op == "chunk") {
                if (n != 2 || !ParseU32(t[1], b.chunk)) return bad("expected 'chunk ID'");
                nextChunk = b.chunk + 1;
            } else if (op == "version") {
                // Parsed as 32 bits and range-checked before narrowing, so 65536 is refused
                // instead of becoming 0.
                if (n != 2 || !ParseU32(t[1], v) || v > 0xffff) return bad("expected 'version N' (0..65535)");
                b.version = u16(v);
            } else if (op == "computer") {
                if (n != 2) return bad("expected 'computer TEXT'");
                if (!fits(t[1], ShaderLibComputerField - 1, "computer name")) return false;
                b.computer = t[1];
            } else if (op == "time") {
                if (n != 2 || !ParseU32(t[1], b.time)) return bad("expected 'time SECONDS'");
            } else if (op == "priority") {
                if (n != 4 || !ParseU32(t[1], b.priority[0]) || !ParseU32(t[2], b.priority[1]) ||
                    !ParseU32(t[3], b.priority[2]))
                    return bad("expected 'priority VALUE MIN MAX'");
            } else if (op == "strict") {
                if (n != 2 || !ParseU32(t[1], b.strict)) return bad("expected 'strict 0|1'");
            } else if (op == "texture" || op == "xform") {
                if (n != 2) return bad("expected '" + op + " NAME'");
                if (!fits(t[1], ShaderLibPropertyNameField - 1, "name")) return false;
                (op == "texture" ? b.texture : b.xform) = t[1];
            } else if (op == "marker") {
                if (n != 2) return bad("expected 'marker CAPTION'");
                b.extra.push_back({0, t[1], {}, {}});
            } else if (op == "integer") {
                // The caption is read before the token count is checked, hence the guard for a
                // line holding only the word.
                SPropertyDesc p{4, n > 1 ? t[1] : "", {}, {}};
                if (n != 5 || !ParseU32(t[2], p.values[0]) || !ParseU32(t[3], p.values[1]) ||
                    !ParseU32(t[4], p.values[2]))
                    return bad("expected 'integer CAPTION VALUE MIN MAX'");
                b.extra.push_back(p);
            } else if (op == "bool") {
                SPropertyDesc p{6, n > 1 ? t[1] : "", {}, {}};
                if (n != 3 || !ParseU32(t[2], p.values[0])) return bad("expected 'bool CAPTION VALUE'");
                b.extra.push_back(p);
            } else if (op == "ptexture" || op == "pmatrix") {
                if (n != 3) return bad("expected '" + op + " CAPTION NAME'");
                if (!fits(t[2], ShaderLibPropertyNameField - 1, "name")) return false;
                b.extra.push_back({op == "ptexture" ? 3u : 1u, t[1], {}, t[2]});
            } else {
                return bad("unknown word '" + op + "'");
            }
        }
    }
    // The check in the loop runs only when another line follows, so a list cut short by the end of
    // the text is caught here. A matrix with three waves reports 2 more.
    if (wavesLeft) {
        error = "end: " + std::to_string(wavesLeft) + " more 'wave' lines expected";
        return false;
    }
    return true;
}

// The header fields add up to ShaderLibHeaderSize: 8 + 128 + 32 + 4 + 2 + 2 = 176 bytes, the last
// two being zero padding. A change to any field must keep that sum.
void WriteBlender(IWriter& F, const SBlenderDesc& b)
{
    F.w_u64(b.classCode);
    WriteField(F, b.name, ShaderLibNameField);
    WriteField(F, b.computer, ShaderLibComputerField);
    F.w_u32(b.time);
    F.w_u16(b.version);
    F.w_u16(0);

    // The base properties come in a fixed order, each as an id, a caption and then a value whose
    // size depends on the id. No length is stored, so a wrong size would shift everything after
    // it.
    F.w_u32(0);
    F.w_stringZ("General");
    F.w_u32(4);
    F.w_stringZ("Priority");
    for (u32 v : b.priority)
        F.w_u32(v);
    F.w_u32(6);
    F.w_stringZ("Strict sorting");
    F.w_u32(b.strict);
    F.w_u32(0);
    F.w_stringZ("Base Texture");
    F.w_u32(3);
    F.w_stringZ("Name");
    WriteField(F, b.texture, ShaderLibPropertyNameField);
    F.w_u32(1);
    F.w_stringZ("Transform");
    WriteField(F, b.xform, ShaderLibPropertyNameField);

    // The value written must match the id: three u32 for 4, one for 6, a 64-byte name for 1 and 3.
    // Markers, with id 0, end after their caption.
    for (const SPropertyDesc& p : b.extra) {
        F.w_u32(p.id);
        F.w_stringZ(p.caption.c_str());
        switch (p.id) {
        case 4:
            for (u32 v : p.values)
                F.w_u32(v);
            break;
        case 6:
            F.w_u32(p.values[0]);
            break;
        case 1:
        case 3:
            WriteField(F, p.text, ShaderLibPropertyNameField);
            break;
        default:
            break;
        }
    }
}

void WriteShaderLib(IWriter& F, const SShaderLibDesc& lib)
{
    // Written without a length or terminator, ahead of the first chunk.
    if (!lib.magic.empty()) F.w(lib.magic.data(), lib.magic.size());
    if (!lib.constants.empty()) {
        F.open_chunk(0);
        for (const SConstantDesc& c : lib.constants) {
            F.w_stringZ(c.name.c_str());
            for (const SWaveDesc& w : c.waves)
                WriteWave(F, w);
        }
        F.close_chunk();
    }
    if (!lib.matrices.empty()) {
        F.open_chunk(1);
        for (const SMatrixDesc& m : lib.matrices) {
            F.w_stringZ(m.name.c_str());
            F.w_u32(m.mode);
            F.w_u32(m.flags);
            for (const SWaveDesc& w : m.waves)
                WriteWave(F, w);
        }
        F.close_chunk();
    }
    if (!lib.blenders.empty()) {
        F.open_chunk(2);
        for (const SBlenderDesc& b : lib.blenders) {
            // Opened while chunk 2 is still open, which nests each blender inside it; each must be
            // closed before the next is opened.
            F.open_chunk(b.chunk);
            WriteBlender(F, b);
            F.close_chunk();
        }
        F.close_chunk();
    }
}
