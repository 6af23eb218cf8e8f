// The OGF model writer: description parsing, the consistency checks and the
// chunk layouts the model loaders read.
#include "tools/lib/OgfWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "tools/lib/ChunkWriter.h"

namespace {

// The skinned vertex type words (the skinned mesh's header carries the
// engine's whole skinning interface, which a writer has no use for).
constexpr u32 kVertexType1W = 0x12071980, kVertexType2W = 0x240E3300;
// The readers' fixed buffers hold this many characters (and the terminator).
constexpr size_t kNameLimit = 255, kLongNameLimit = 519;
// CheckModel compares the bone count with this, and reports the bone at index 64, the first one
// too many.
constexpr size_t kBoneLimit = 64;

std::string At(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// Bone names are compared through this, so "Spine" and "spine" count as one name. The cast to
// unsigned char is needed because tolower is undefined for negative values other than EOF, which
// plain char can hold.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads tokens[from..from+count) as floats.
bool Floats(const SDescLine& l, size_t from, size_t count, float* out)
{
    // Only a shortage of tokens fails here; surplus ones go unnoticed, so callers check the exact
    // token count themselves. On a bad value the earlier ones are already in out, which is
    // harmless only because the whole line is then refused.
    if (l.tokens.size() < from + count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!ParseFloat(l.tokens[from + i], out[i]) || !std::isfinite(out[i])) return false;
    return true;
}

// The limit is inclusive. A number that parses but exceeds it has already been stored in out, so
// out may be used only after a true result.
bool U32Max(const std::string& token, u32 limit, u32& out)
{
    return ParseU32(token, out) && out <= limit;
}

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// A vector shorter than about 1e-20 is left as it is, which avoids dividing by zero; a zero normal
// therefore gives a zero tangent and binormal in Frame.
void Normalize(float v[3])
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 1e-20f)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

// A tangent and binormal perpendicular to the normal, so that the shading
// attributes of a skinned vertex form a frame.
void Frame(const float n[3], float t[3], float b[3])
{
    float nn[3] = {n[0], n[1], n[2]};
    Normalize(nn);
    const float up[3] = {0.f, 1.f, 0.f}, side[3] = {1.f, 0.f, 0.f};
    // The helper axis must not be nearly parallel to the normal, or the cross product would shrink
    // towards zero. For normal (0, 1, 0) the test picks side, giving tangent (0, 0, 1) and
    // binormal (1, 0, 0).
    Cross(std::fabs(nn[1]) > 0.9f ? side : up, nn, t);
    Normalize(t);
    // Both inputs are unit length and perpendicular, so the result needs no normalizing.
    Cross(nn, t, b);
}

// Names are tried first, then a plain number up to 255, so a description can also state a type
// that has no name here.
bool ParseModelType(const std::string& t, u8& out)
{
    static const struct
    {
        const char* name;
        u8 type;
    } kTypes[] = {
        {"static", ogfStaticMesh}, {"hierarchy", ogfHierarchy}, {"skeleton", ogfSkeleton}, {"skinned", ogfSkinnedMesh}};
    for (const auto& k : kTypes)
        if (t == k.name) {
            out = k.type;
            return true;
        }
    u32 v;
    if (!U32Max(t, 0xff, v)) return false;
    out = u8(v);
    return true;
}

// The position in the name list is the stored value, so "cylinder" becomes 3 and the list must
// keep its order. Anything else must be a number that fits 16 bits.
bool ParseShapeKind(const std::string& t, u16& out)
{
    static const char* const kKinds[] = {"none", "box", "sphere", "cylinder"};
    for (u16 i = 0; i < 4; ++i)
        if (t == kKinds[i]) {
            out = i;
            return true;
        }
    u32 v;
    if (!U32Max(t, 0xffff, v)) return false;
    out = u16(v);
    return true;
}

bool ParseHexBytes(const SDescLine& l, size_t from, std::vector<u8>& out)
{
    for (size_t i = from; i < l.tokens.size(); ++i) {
        const std::string& t = l.tokens[i];
        // Exactly two hex digits make a byte: "0f" is taken, "f" and "0x0f" are refused. Checking
        // this first also means that stoul cannot throw.
        if (t.size() != 2 || !std::isxdigit(static_cast<unsigned char>(t[0])) ||
            !std::isxdigit(static_cast<unsigned char>(t[1])))
            return false;
        out.push_back(u8(std::stoul(t, nullptr, 16)));
    }
    return true;
}

// One line of a model; false with the message (without the line number).
bool ParseModelLine(const SDescLine& l, SOgfModel& m, std::string& why)
{
    // Needs at least one token in the line; the keyword is token 0 and its values start at token
    // 1.
    const std::string& key = l.tokens[0];
    const size_t n = l.tokens.size();
    // The token count includes the keyword, hence the one added to the wanted number of values.
    auto arity = [&](size_t want) {
        if (n == want + 1) return true;
        why = "\"" + key + "\" takes " + std::to_string(want) + " value" + (want == 1 ? "" : "s");
        return false;
    };
    auto number = [&](u32 limit, u32& out) {
        if (!arity(1)) return false;
        if (U32Max(l.tokens[1], limit, out)) return true;
        why = "bad number \"" + l.tokens[1] + "\"";
        return false;
    };
    // The optional is set only by a valid line. While it stays empty, the writer falls back on the
    // real count or type through value_or; once set, it replaces what is stated in the file but
    // not the data that follows.
    auto optNumber = [&](std::optional<u32>& out) {
        u32 v;
        if (!number(0xffffffffu, v)) return false;
        out = v;
        return true;
    };
    auto floats = [&](size_t count, float* out) {
        if (!arity(count)) return false;
        if (Floats(l, 1, count, out)) return true;
        why = "bad number in \"" + key + "\"";
        return false;
    };
    auto text = [&](size_t limit, std::string& out) {
        if (!arity(1)) return false;
        if (l.tokens[1].size() > limit) {
            why = "\"" + key + "\" text is longer than " + std::to_string(limit) + " characters";
            return false;
        }
        out = l.tokens[1];
        return true;
    };
    // The first vertex line fixes the kind for this model, and later lines must match it. A child
    // is a separate model and may use another kind.
    auto vertexKind = [&](EOgfVertexKind k) {
        if (m.vertexKind == EOgfVertexKind::none || m.vertexKind == k) {
            m.vertexKind = k;
            return true;
        }
        why = "one model holds one kind of vertex";
        return false;
    };
    // Bone properties apply to the most recent "bone" line. The pointer goes into a vector that
    // the next bone may reallocate, so it must not be kept beyond the current line.
    auto bone = [&]() -> SOgfBone* {
        if (m.bones.empty()) {
            why = "\"" + key + "\" before any bone";
            return nullptr;
        }
        return &m.bones.back();
    };
    // One property line of this sort is enough to mark the bone, and one marked bone makes
    // WriteModel write the physics chunk for the other bones too, with their default values.
    auto physics = [&]() -> SOgfBone* {
        SOgfBone* b = bone();
        if (b) b->hasPhysics = true;
        return b;
    };

    if (key == "type") {
        if (!arity(1)) return false;
        if (ParseModelType(l.tokens[1], m.type)) return true;
        why = "unknown model type \"" + l.tokens[1] + "\"";
        return false;
    }
    if (key == "version") {
        u32 v;
        if (!number(0xff, v)) return false;
        m.version = u8(v);
        return true;
    }
    if (key == "shader_id") {
        u32 v;
        if (!number(0xffff, v)) return false;
        m.shaderId = u16(v);
        return true;
    }
    if (key == "box") {
        // Parsed into a temporary so that the optional is set only when all six numbers are good;
        // a set box overrides the computed one in ComputeOgfBounds.
        std::vector<float> v(6);
        if (!floats(6, v.data())) return false;
        m.box = v;
        return true;
    }
    if (key == "sphere") {
        std::vector<float> v(4);
        if (!floats(4, v.data())) return false;
        m.sphere = v;
        return true;
    }
    if (key == "no_header") {
        if (!arity(0)) return false;
        m.header = false;
        return true;
    }
    if (key == "unchecked") {
        if (!arity(0)) return false;
        m.unchecked = true;
        return true;
    }
    if (key == "texture") {
        if (!arity(2)) return false;
        if (l.tokens[1].size() > kNameLimit || l.tokens[2].size() > kNameLimit) {
            why = "texture or shader name longer than 255 characters";
            return false;
        }
        m.hasTextures = true;
        m.textures = l.tokens[1];
        m.shader = l.tokens[2];
        return true;
    }
    if (key == "vertex" || key == "vertex1w" || key == "vertex2w") {
        const size_t bones = key == "vertex" ? 0 : key == "vertex1w" ? 1 : 2;
        // The bone columns come first and shift the rest by this amount. For "vertex2w" it is 3:
        // bones in tokens 1 and 2, weight in 3, position from 4, normal from 7, texture
        // coordinates from 10, so 11 values in all.
        const size_t extra = bones == 2 ? 3 : bones; // two bones and a weight
        if (!arity(extra + 8)) return false;
        SOgfVertex v;
        u32 b0 = 0, b1 = 0;
        if ((bones >= 1 && !U32Max(l.tokens[1], 0xffff, b0)) || (bones == 2 && !U32Max(l.tokens[2], 0xffff, b1))) {
            why = "bad bone id";
            return false;
        }
        if (bones == 2 && (!Floats(l, 3, 1, &v.w) || v.w < 0.f || v.w > 1.f)) {
            why = "the weight must be a number from 0 to 1";
            return false;
        }
        if (!Floats(l, 1 + extra, 3, v.p) || !Floats(l, 4 + extra, 3, v.n) || !Floats(l, 7 + extra, 2, v.uv)) {
            why = "bad number in \"" + key + "\"";
            return false;
        }
        // Runs after the numbers have been checked and before the vertex is stored, so a vertex of
        // a second kind never enters the list.
        if (!vertexKind(bones == 0   ? EOgfVertexKind::still
                        : bones == 1 ? EOgfVertexKind::oneWeight
                                     : EOgfVertexKind::twoWeights))
            return false;
        v.bone0 = u16(b0);
        // A one-weight vertex repeats its bone here, so CheckModel can take the larger of the two
        // ids for either skinned kind.
        v.bone1 = u16(bones == 2 ? b1 : b0);
        m.vertices.push_back(v);
        m.vertexLines.push_back(l.number);
        return true;
    }
    if (key == "face") {
        if (!arity(3)) return false;
        u16 idx[3];
        // All three indices are converted before any is stored. This keeps the index list a
        // multiple of three and in step with faceLines, which has one entry per face. Whether an
        // index is below the vertex count is left to CheckModel, because faces may come before the
        // vertices.
        for (int i = 0; i < 3; ++i) {
            u32 v;
            if (!U32Max(l.tokens[1 + i], 0xffff, v)) {
                why = "bad index \"" + l.tokens[1 + i] + "\"";
                return false;
            }
            idx[i] = u16(v);
        }
        m.indices.insert(m.indices.end(), idx, idx + 3);
        m.faceLines.push_back(l.number);
        return true;
    }
    if (key == "fvf") return number(0xffffffffu, m.fvf);
    if (key == "vertex_type") return optNumber(m.vertexType);
    if (key == "vertex_count") return optNumber(m.vertexCount);
    if (key == "index_count") return optNumber(m.indexCount);
    // Several lines add up to one list. A line without numbers is valid too: it only sets the
    // flag, and the chunk is then written with a count of 0.
    if (key == "level_visuals") {
        for (size_t i = 1; i < n; ++i) {
            u32 v;
            if (!ParseU32(l.tokens[i], v)) {
                why = "bad index \"" + l.tokens[i] + "\"";
                return false;
            }
            m.levelVisuals.push_back(v);
        }
        m.hasLevelVisuals = true;
        return true;
    }
    if (key == "level_visual_count") return optNumber(m.levelVisualCount);
    if (key == "bone") {
        if (!arity(2)) return false;
        // The bone's own name must not be empty, but the parent may be: an empty parent marks the
        // root.
        if (l.tokens[1].empty() || l.tokens[1].size() > kNameLimit || l.tokens[2].size() > kNameLimit) {
            why = "a bone name is 1 to 255 characters";
            return false;
        }
        SOgfBone b;
        b.line = l.number;
        b.name = l.tokens[1];
        b.parent = l.tokens[2];
        m.bones.push_back(b);
        return true;
    }
    if (key == "obb") {
        SOgfBone* b = bone();
        if (!b) return false;
        // Six values make 7 tokens with the keyword, and nine rotation values more make 16. In the
        // short form the rotation keeps the value the bone was created with.
        if ((n != 7 && n != 16) || !Floats(l, 1, 3, b->obbCentre) || !Floats(l, 4, 3, b->obbHalf) ||
            (n == 16 && !Floats(l, 7, 9, b->obbRotate))) {
            why = "\"obb\" takes a centre, half-sizes and optionally nine rotation values";
            return false;
        }
        return true;
    }
    if (key == "physics_version") {
        SOgfBone* b = physics();
        return b && number(0xffffffffu, b->physicsVersion);
    }
    if (key == "material") {
        SOgfBone* b = physics();
        return b && text(kNameLimit, b->material);
    }
    if (key == "shape" || key == "joint") {
        SOgfBone* b = physics();
        if (!b) return false;
        if (n != 2 && n != 3) {
            why = "\"" + key + "\" takes a kind and optionally flags";
            return false;
        }
        u32 flags = 0;
        // Shape flags are stored in 16 bits and joint flags in 32, so the accepted range depends
        // on the keyword.
        const u32 flagLimit = key == "shape" ? 0xffff : 0xffffffffu;
        if (n == 3 && !U32Max(l.tokens[2], flagLimit, flags)) {
            why = "bad flags \"" + l.tokens[2] + "\"";
            return false;
        }
        if (key == "shape") {
            if (!ParseShapeKind(l.tokens[1], b->shapeKind)) {
                why = "unknown shape kind \"" + l.tokens[1] + "\"";
                return false;
            }
            b->shapeFlags = u16(flags);
        } else {
            if (!ParseU32(l.tokens[1], b->jointKind)) {
                why = "bad joint kind \"" + l.tokens[1] + "\"";
                return false;
            }
            b->jointFlags = flags;
        }
        return true;
    }
    if (key == "shape_box") {
        SOgfBone* b = physics();
        if (!b) return false;
        if ((n != 7 && n != 16) || !Floats(l, 1, 3, b->shapeBoxCentre) || !Floats(l, 4, 3, b->shapeBoxHalf) ||
            (n == 16 && !Floats(l, 7, 9, b->shapeRotate))) {
            why = "\"shape_box\" takes a centre, half-sizes and optionally nine rotation values";
            return false;
        }
        return true;
    }
    if (key == "shape_sphere") {
        SOgfBone* b = physics();
        float v[4];
        if (!b || !floats(4, v)) return false;
        std::copy(v, v + 3, b->sphereCentre);
        b->sphereRadius = v[3];
        return true;
    }
    if (key == "shape_cylinder") {
        SOgfBone* b = physics();
        float v[8];
        if (!b || !floats(8, v)) return false;
        std::copy(v, v + 3, b->cylinderCentre);
        std::copy(v + 3, v + 6, b->cylinderDirection);
        b->cylinderHeight = v[6];
        b->cylinderRadius = v[7];
        return true;
    }
    if (key == "limits") {
        SOgfBone* b = physics();
        return b && floats(12, b->limits);
    }
    if (key == "factors" || key == "break") {
        SOgfBone* b = physics();
        float v[2];
        // The null test must come first, since both the values and the error message depend on a
        // bone being there.
        if (!b || !floats(2, v)) return false;
        (key == "factors" ? b->springFactor : b->breakForce) = v[0];
        (key == "factors" ? b->dampingFactor : b->breakTorque) = v[1];
        return true;
    }
    if (key == "friction") {
        SOgfBone* b = physics();
        return b && floats(1, &b->friction);
    }
    if (key == "bind") {
        SOgfBone* b = physics();
        float v[6];
        if (!b || !floats(6, v)) return false;
        std::copy(v, v + 3, b->bindRotation);
        std::copy(v + 3, v + 6, b->bindPosition);
        return true;
    }
    if (key == "mass") {
        SOgfBone* b = physics();
        if (!b) return false;
        if ((n != 2 && n != 5) || !Floats(l, 1, 1, &b->mass) || (n == 5 && !Floats(l, 2, 3, b->centerOfMass))) {
            why = "\"mass\" takes a mass and optionally a centre of mass";
            return false;
        }
        return true;
    }
    if (key == "bone_count") return optNumber(m.boneCount);
    if (key == "physics_records") return optNumber(m.physicsRecords);
    if (key == "user") {
        std::string line;
        // The limit is the largest 32-bit value, so the length of a line is in effect
        // unrestricted. Each "user" line adds one line of text, ended by a carriage return and a
        // line feed.
        if (!text(0xffffffffu, line)) return false;
        m.hasUserText = true;
        m.userText += line + "\r\n";
        return true;
    }
    if (key == "lod") {
        if (!text(kLongNameLimit, m.lod)) return false;
        // Unlike the other names, this one is written with w_string and not as a zero-terminated
        // string, so a line break inside it cannot be allowed.
        if (m.lod.find_first_of("\r\n") != std::string::npos) {
            why = "a model name is one line";
            return false;
        }
        m.hasLod = true;
        return true;
    }
    if (key == "motions") {
        if (!text(kLongNameLimit, m.motions)) return false;
        m.hasMotions = true;
        return true;
    }
    if (key == "raw") {
        u32 id;
        std::vector<u8> bytes;
        // The token count is tested first because tokens[1] may not exist. A chunk id without
        // bytes is accepted and gives an empty chunk.
        if (n < 2 || !ParseU32(l.tokens[1], id) || !ParseHexBytes(l, 2, bytes)) {
            why = "\"raw\" takes a chunk id and bytes in hex";
            return false;
        }
        m.rawChunks.emplace_back(id, std::move(bytes));
        return true;
    }
    why = "unknown item \"" + key + "\"";
    return false;
}

// A line reference for a model made in code (no line numbers).
std::string Where(int line, const std::string& what)
{
    return line > 0 ? At(line, what) : what;
}

// Checks one model and then its children, stopping at the first error. The skeleton is that of the
// nearest enclosing model with bones, or null. "unchecked" skips the checks of its own model only;
// the children are still visited and decide for themselves.
bool CheckModel(const SOgfModel& m, const SOgfModel* skeleton, std::string& error)
{
    if (!m.unchecked) {
        for (size_t f = 0; f < m.indices.size(); ++f)
            if (m.indices[f] >= m.vertices.size()) {
                // Three indices make a face, so index entry 7 belongs to face 2 and gets that
                // face's line. A model made in code may have no face lines; its own line is then
                // used, and Where leaves out a line number of 0.
                const int line = f / 3 < m.faceLines.size() ? m.faceLines[f / 3] : m.line;
                error = Where(line, "index " + std::to_string(m.indices[f]) + " is not below the vertex count " +
                                        std::to_string(m.vertices.size()));
                return false;
            }
        const bool skinned = m.vertexKind == EOgfVertexKind::oneWeight || m.vertexKind == EOgfVertexKind::twoWeights;
        // Bone ids can be checked only against a known skeleton; a skinned model on its own passes
        // with whatever ids it has.
        if (skinned && skeleton && !skeleton->bones.empty())
            for (size_t v = 0; v < m.vertices.size(); ++v) {
                const u16 top = std::max(m.vertices[v].bone0, m.vertices[v].bone1);
                if (top >= skeleton->bones.size()) {
                    const int line = v < m.vertexLines.size() ? m.vertexLines[v] : m.line;
                    error = Where(line, "bone " + std::to_string(top) + " is not below the skeleton's bone count " +
                                            std::to_string(skeleton->bones.size()));
                    return false;
                }
            }
        if (m.bones.size() > kBoneLimit) {
            error = Where(m.bones[kBoneLimit].line, "a skeleton holds at most 64 bones");
            return false;
        }
        std::set<std::string> names;
        // The names are all collected before the parents are looked up, so a bone may come before
        // its parent in the description.
        for (const SOgfBone& b : m.bones)
            if (!names.insert(Lower(b.name)).second) {
                error = Where(b.line, "a second bone named \"" + Lower(b.name) + "\"");
                return false;
            }
        bool root = false;
        for (const SOgfBone& b : m.bones) {
            if (b.parent.empty()) {
                if (root) {
                    error = Where(b.line, "a second root bone");
                    return false;
                }
                root = true;
            } else if (!names.count(Lower(b.parent))) {
                error = Where(b.line, "no bone is named \"" + b.parent + "\"");
                return false;
            }
        }
        // Together with the test for a second root above, this leaves exactly one root in a
        // skeleton that has bones.
        if (!m.bones.empty() && !root) {
            error = Where(m.bones.front().line, "no root bone (a bone whose parent is \"\")");
            return false;
        }
    }
    // A model with bones of its own becomes the skeleton for its children; one without passes on
    // the one it was given.
    const SOgfModel* holder = m.bones.empty() ? skeleton : &m;
    for (const SOgfModel& c : m.children)
        if (!CheckModel(c, holder, error)) return false;
    return true;
}

void WriteFloats(IWriter& w, const float* v, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        w.w_float(v[i]);
}

void WriteVertices(IWriter& w, const SOgfModel& m)
{
    // The stated count may be overridden, but the loops below still write every vertex the model
    // holds.
    const u32 count = m.vertexCount.value_or(u32(m.vertices.size()));
    switch (m.vertexKind) {
    case EOgfVertexKind::none:
        // Nothing is written here, because WriteModel has already put out the type and count when
        // the model has no vertices.
        return;
    case EOgfVertexKind::still:
        w.w_u32(m.vertexType.value_or(m.fvf));
        w.w_u32(count);
        for (const SOgfVertex& v : m.vertices) {
            WriteFloats(w, v.p, 3);
            WriteFloats(w, v.n, 3);
            WriteFloats(w, v.uv, 2);
        }
        return;
    case EOgfVertexKind::oneWeight:
    case EOgfVertexKind::twoWeights: {
        // The two layouts differ in order as well as size. Two weights: both bone ids, 12 floats,
        // the weight and the texture coordinates, 64 bytes. One weight: 12 floats, the texture
        // coordinates and a 32-bit bone id, 60 bytes.
        const bool two = m.vertexKind == EOgfVertexKind::twoWeights;
        w.w_u32(m.vertexType.value_or(two ? kVertexType2W : kVertexType1W));
        w.w_u32(count);
        for (const SOgfVertex& v : m.vertices) {
            float t[3], b[3];
            Frame(v.n, t, b);
            if (two) {
                w.w_u16(v.bone0);
                w.w_u16(v.bone1);
            }
            WriteFloats(w, v.p, 3);
            WriteFloats(w, v.n, 3);
            WriteFloats(w, t, 3);
            WriteFloats(w, b, 3);
            if (two) w.w_float(v.w);
            WriteFloats(w, v.uv, 2);
            if (!two) w.w_u32(v.bone0);
        }
        return;
    }
    }
}

// The order of the writes is the record's layout. The three shapes are all written whatever the
// kind is, which keeps the shape record at a fixed size: 4 bytes of kind and flags, 36 of
// rotation, 24 for the box, 16 for the sphere and 32 for the cylinder.
void WriteBonePhysics(IWriter& w, const SOgfBone& b)
{
    w.w_u32(b.physicsVersion);
    w.w_stringZ(b.material.c_str());
    // The shape record, 112 bytes.
    w.w_u16(b.shapeKind);
    w.w_u16(b.shapeFlags);
    WriteFloats(w, b.shapeRotate, 9);
    WriteFloats(w, b.shapeBoxCentre, 3);
    WriteFloats(w, b.shapeBoxHalf, 3);
    WriteFloats(w, b.sphereCentre, 3);
    w.w_float(b.sphereRadius);
    WriteFloats(w, b.cylinderCentre, 3);
    WriteFloats(w, b.cylinderDirection, 3);
    w.w_float(b.cylinderHeight);
    w.w_float(b.cylinderRadius);
    // The joint.
    w.w_u32(b.jointKind);
    WriteFloats(w, b.limits, 12);
    w.w_float(b.springFactor);
    w.w_float(b.dampingFactor);
    w.w_u32(b.jointFlags);
    w.w_float(b.breakForce);
    w.w_float(b.breakTorque);
    // Only the low 16 bits of the version decide whether friction is present: version 1 includes
    // it, 0 and 0x10000 do not. Writing it for those would move the fields after it by four bytes.
    if (b.physicsVersion & 0xffff) w.w_float(b.friction);
    WriteFloats(w, b.bindRotation, 3);
    WriteFloats(w, b.bindPosition, 3);
    w.w_float(b.mass);
    WriteFloats(w, b.centerOfMass, 3);
}

// Opens a chunk of any writer for the scope's life.
class ChunkScope
{
public:
    // Scopes close in reverse order of construction, so nested chunks end before the one around
    // them.
    ChunkScope(IWriter& w, u32 id) : m_w(w) { m_w.open_chunk(id); }
    ~ChunkScope() { m_w.close_chunk(); }
    // A copy would close the same chunk a second time, so copying is ruled out.
    ChunkScope(const ChunkScope&) = delete;
    ChunkScope& operator=(const ChunkScope&) = delete;

private:
    IWriter& m_w;
};

// Writes one model's chunks into whatever chunk is open and calls itself for the children. It
// performs no checks, and a part the model lacks usually gives no chunk unless a count or type was
// stated for it.
void WriteModel(IWriter& w, const SOgfModel& m)
{
    if (m.header) {
        float box[6], sphere[4];
        ComputeOgfBounds(m, box, sphere);
        ogf_header h;
        h.format_version = m.version;
        h.type = m.type;
        h.shader_id = m.shaderId;
        std::copy(box, box + 3, h.bb_min);
        std::copy(box + 3, box + 6, h.bb_max);
        std::copy(sphere, sphere + 3, h.bs_c);
        h.bs_r = sphere[3];
        // The structure goes out as its raw bytes, so its memory layout is the file layout.
        w.w_chunk(OGF_HEAD, &h, sizeof(h));
    }
    if (m.hasTextures) {
        ChunkScope c(w, OGF_TEXTURE_NAMES);
        w.w_stringZ(m.textures.c_str());
        w.w_stringZ(m.shader.c_str());
    }
    // A stated type or count is enough for a vertex chunk. Without vertices, the two header words
    // are written here and WriteVertices then adds nothing.
    if (m.vertexKind != EOgfVertexKind::none || m.vertexType || m.vertexCount) {
        ChunkScope c(w, OGF_VERTICES);
        if (m.vertexKind == EOgfVertexKind::none) {
            w.w_u32(m.vertexType.value_or(m.fvf));
            w.w_u32(m.vertexCount.value_or(0));
        }
        WriteVertices(w, m);
    }
    if (!m.indices.empty() || m.indexCount) {
        ChunkScope c(w, OGF_INDICES);
        w.w_u32(m.indexCount.value_or(u32(m.indices.size())));
        for (u16 i : m.indices)
            w.w_u16(i);
    }
    if (!m.children.empty()) {
        ChunkScope c(w, OGF_CHILD_CHUNKS);
        for (size_t k = 0; k < m.children.size(); ++k) {
            // Children are numbered from 0 in the order described. This scope ends with each pass,
            // so one child's chunk is closed before the next is opened.
            ChunkScope s(w, u32(k));
            WriteModel(w, m.children[k]);
        }
    }
    if (m.hasLevelVisuals || m.levelVisualCount) {
        ChunkScope c(w, OGF_CHILD_INDICES);
        w.w_u32(m.levelVisualCount.value_or(u32(m.levelVisuals.size())));
        for (u32 i : m.levelVisuals)
            w.w_u32(i);
    }
    if (!m.bones.empty() || m.boneCount) {
        ChunkScope c(w, OGF_S_BONE_NAMES);
        w.w_u32(m.boneCount.value_or(u32(m.bones.size())));
        for (const SOgfBone& b : m.bones) {
            w.w_stringZ(b.name.c_str());
            w.w_stringZ(b.parent.c_str());
            WriteFloats(w, b.obbRotate, 9);
            WriteFloats(w, b.obbCentre, 3);
            WriteFloats(w, b.obbHalf, 3);
        }
    }
    const bool physics = std::any_of(m.bones.begin(), m.bones.end(), [](const SOgfBone& b) { return b.hasPhysics; });
    if (physics || m.physicsRecords) {
        ChunkScope c(w, OGF_S_BONE_PHYSICS);
        // The stated number can shorten the list but not extend it: with 3 bones, 2 gives two
        // records and 5 gives three. The chunk itself stores no count.
        const size_t records = std::min<size_t>(m.bones.size(), m.physicsRecords.value_or(u32(m.bones.size())));
        for (size_t i = 0; i < records; ++i)
            WriteBonePhysics(w, m.bones[i]);
    }
    // The text is written without a terminating zero; its length is that of the chunk.
    if (m.hasUserText) w.w_chunk(OGF_S_USER_TEXT, m.userText.data(), m.userText.size());
    if (m.hasMotions) {
        ChunkScope c(w, OGF_S_MOTION_FILES);
        w.w_stringZ(m.motions.c_str());
    }
    if (m.hasLod) {
        ChunkScope c(w, OGF_S_LOD_NAME);
        w.w_string(m.lod.c_str());
    }
    // Raw chunks come last, in the order given, and their ids are not compared with those already
    // written.
    for (const auto& raw : m.rawChunks)
        w.w_chunk(raw.first, raw.second.data(), raw.second.size());
}

} // namespace

// Fills the box as minimum then maximum, and the sphere as centre then radius. Explicit values in
// the model win over computed ones, separately for box and sphere.
void ComputeOgfBounds(const SOgfModel& m, float box[6], float sphere[4])
{
    bool any = false;
    float lo[3], hi[3];
    auto grow = [&](const float* a, const float* b) {
        for (int i = 0; i < 3; ++i) {
            // The first point or box sets the limits outright, since lo and hi hold nothing
            // meaningful before it.
            lo[i] = any ? std::min(lo[i], a[i]) : a[i];
            hi[i] = any ? std::max(hi[i], b[i]) : b[i];
        }
        any = true;
    };
    for (const SOgfVertex& v : m.vertices)
        grow(v.p, v.p);
    std::vector<std::pair<std::vector<float>, std::vector<float>>> kids;
    for (const SOgfModel& c : m.children) {
        std::vector<float> cb(6), cs(4);
        // Children come first because their boxes widen this one; their spheres are kept for the
        // radius below.
        ComputeOgfBounds(c, cb.data(), cs.data());
        grow(cb.data(), cb.data() + 3);
        kids.emplace_back(std::move(cb), std::move(cs));
    }
    if (m.box) {
        std::copy(m.box->begin(), m.box->end(), box);
    } else if (any) {
        std::copy(lo, lo + 3, box);
        std::copy(hi, hi + 3, box + 3);
    } else {
        std::fill(box, box + 6, 0.f);
    }
    if (m.sphere) {
        std::copy(m.sphere->begin(), m.sphere->end(), sphere);
        return;
    }
    // The centre is the middle of the box, even when that box was given explicitly. For a box from
    // (0, 0, 0) to (2, 4, 4) it is (1, 2, 2), and a vertex at a corner gives a radius of 3.
    float c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = (box[i] + box[3 + i]) * 0.5f;
    float r = 0.f;
    auto dist = [&](const float* p) {
        const float d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    };
    for (const SOgfVertex& v : m.vertices)
        r = std::max(r, dist(v.p));
    // A child counts up to the far side of its sphere: with its centre 2 away and a radius of 1,
    // it needs a radius of 3 here.
    for (const auto& k : kids)
        r = std::max(r, dist(k.second.data()) + k.second[3]);
    std::copy(c, c + 3, sphere);
    sphere[3] = r;
}

bool ParseOgfDescription(const std::string& text, SOgfModel& out, std::string& error)
{
    std::vector<SDescLine> lines;
    if (!ParseDescription(text, lines, error)) return false;
    SOgfModel root;
    // The models being described, outermost first; a child is pushed onto
    // its parent's list before it is entered, so only the innermost grows.
    std::vector<SOgfModel*> open{&root};
    for (const SDescLine& l : lines) {
        SOgfModel& m = *open.back();
        if (l.tokens[0] == "child") {
            if (l.tokens.size() != 2 || l.tokens[1] != "{") {
                error = At(l.number, "\"child\" is followed by \"{\"");
                return false;
            }
            m.children.emplace_back();
            m.children.back().line = l.number;
            open.push_back(&m.children.back());
            continue;
        }
        if (l.tokens[0] == "}") {
            // With only the root open there is no child to close; popping it would leave the list
            // empty and the next line without a model.
            if (l.tokens.size() != 1 || open.size() == 1) {
                error = At(l.number, "\"}\" closes no child");
                return false;
            }
            open.pop_back();
            continue;
        }
        std::string why;
        if (!ParseModelLine(l, m, why)) {
            error = At(l.number, why);
            return false;
        }
    }
    if (open.size() > 1) {
        error = At(open.back()->line, "child not closed by \"}\"");
        return false;
    }
    // The check waits for the whole description, because faces may precede vertices and a child
    // may precede the bones of its parent. The result is moved to out only afterwards, so out is
    // unchanged on failure.
    if (!CheckOgfModel(root, error)) return false;
    out = std::move(root);
    return true;
}

// Starts without an outer skeleton. Models built in code should pass through here before they are
// written, as WriteOgfModel does not check them.
bool CheckOgfModel(const SOgfModel& model, std::string& error)
{
    return CheckModel(model, nullptr, error);
}

void WriteOgfModel(IWriter& w, const SOgfModel& model)
{
    WriteModel(w, model);
}

// Parsing and checking finish before the first write, so a bad description leaves the writer
// untouched.
bool WriteOgfDescription(const std::string& text, IWriter& w, std::string& error)
{
    SOgfModel model;
    if (!ParseOgfDescription(text, model, error)) return false;
    WriteOgfModel(w, model);
    return true;
}

// The image is built in memory first, so a description error returns before the path is used.
bool SaveOgfDescription(const std::string& text, const char* path, std::string& error)
{
    CChunkWriter w;
    if (!WriteOgfDescription(text, w, error)) return false;
    return w.save(path, error);
}
