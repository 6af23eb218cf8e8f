/*
 * Turns the line-based description into a list of animations and writes that list as nested
 * chunks. Parsing keeps no state besides the output list: a key line belongs to the last animation
 * in it, so the order of lines matters. Writing takes the list as it stands and does not compare
 * key frames with the frame count.
 */
#include "tools/lib/LightAnimWriter.h"

#include "core/_color.h"
#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"

bool ParseLightAnims(const std::string& text, std::vector<SLightAnimDesc>& out, std::string& error)
{
    std::vector<SDescLine> lines;
    if (!ParseDescription(text, lines, error)) return false;
    for (const SDescLine& line : lines) {
        const std::vector<std::string>& t = line.tokens;
        const std::string where = "line " + std::to_string(line.number) + ": ";
        if (t[0] == "anim") {
            SLightAnimDesc d;
            if (t.size() != 4 || !ParseFloat(t[2], d.fps) || !ParseU32(t[3], d.frameCount)) {
                error = where + "expected 'anim NAME FPS FRAME_COUNT'";
                return false;
            }
            d.name = t[1];
            out.push_back(std::move(d));
        } else if (t[0] == "key") {
            u32 frame = 0, colour = 0;
            // Without the emptiness test, a leading key line would reach back() on an empty list,
            // which is undefined.
            if (out.empty() || t.size() != 3 || !ParseU32(t[1], frame) || !ParseU32(t[2], colour)) {
                error = where + "expected 'key FRAME COLOUR' after an 'anim' line";
                return false;
            }
            out.back().keys.emplace_back(frame, colour);
        } else {
            error = where + "unknown word '" + t[0] + "'";
            return false;
        }
    }
    return true;
}

void WriteLightAnims(IWriter& F, const std::vector<SLightAnimDesc>& anims, u16 version)
{
    if (version != 0) {
        F.open_chunk(0);
        F.w_u16(version);
        F.close_chunk();
    }
    F.open_chunk(1);
    u32 id = 0;
    for (const SLightAnimDesc& d : anims) {
        // Ids follow list order from 0, so reordering the list renumbers the animations.
        F.open_chunk(id++);
        F.open_chunk(1);
        F.w_stringZ(d.name.c_str());
        F.w_float(d.fps);
        F.w_u32(d.frameCount);
        F.close_chunk();
        F.open_chunk(2);
        F.w_u32(static_cast<u32>(d.keys.size()));
        for (const auto& [frame, colour] : d.keys) {
            F.w_u32(frame);
            // For version 0, 0xFF112233 is stored as 0xFF332211.
            F.w_u32(version == 0 ? color_swap_rb(colour) : colour);
        }
        F.close_chunk();
        F.close_chunk();
    }
    F.close_chunk();
}
