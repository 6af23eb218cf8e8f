#include "tools/lib/LightAnimWriter.h"

#include <cstdlib>
#include <sstream>

#include "platform/core/zkStream.h"

namespace {

u32 SwapRedBlue(u32 c)
{
    return (c & 0xff00ff00u) | ((c & 0x000000ffu) << 16) | ((c >> 16) & 0x000000ffu);
}

bool ParseU32(const std::string& s, u32& v)
{
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (*end || x > 0xffffffffull) return false;
    v = static_cast<u32>(x);
    return true;
}

} // namespace

bool ParseLightAnims(const std::string& text, std::vector<SLightAnimDesc>& out, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t comment = line.find(';');
        if (comment != std::string::npos) line.resize(comment);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        std::string a, b, c, extra;
        words >> a >> b >> c >> extra;
        if (kind == "anim") {
            SLightAnimDesc d;
            d.name = a;
            char* end = nullptr;
            d.fps = std::strtof(b.c_str(), &end);
            if (a.empty() || b.empty() || *end || !ParseU32(c, d.frameCount) || !extra.empty()) {
                error = "line " + std::to_string(lineNo) + ": expected 'anim NAME FPS FRAME_COUNT'";
                return false;
            }
            out.push_back(std::move(d));
        } else if (kind == "key") {
            u32 frame = 0, colour = 0;
            if (out.empty() || !ParseU32(a, frame) || !ParseU32(b, colour) || !c.empty()) {
                error = "line " + std::to_string(lineNo) + ": expected 'key FRAME COLOUR' after an 'anim' line";
                return false;
            }
            out.back().keys.emplace_back(frame, colour);
        } else {
            error = "line " + std::to_string(lineNo) + ": unknown word '" + kind + "'";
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
            F.w_u32(version == 0 ? SwapRedBlue(colour) : colour);
        }
        F.close_chunk();
        F.close_chunk();
    }
    F.close_chunk();
}
