// The OGF model writer: the written bytes against layouts worked out by hand
// (the 44-byte header, static and skinned vertices, bone names, bone physics
// records with and without friction, nested children and the text chunks),
// the count overrides for malformed files, and bad lines reported by number
// with nothing written.
#include "tools/lib/OgfWriter.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/core/zkStream.h"
#include "tools/lib/ChunkWriter.h"
#include "visual/SkeletonX.h"

namespace {

// The tests below compare the type word with plain numbers. This ties those numbers to the skinned
// mesh's constants, so a change there stops the build.
static_assert(OGF_VERTEXFORMAT_FVF_1L == 0x12071980 && OGF_VERTEXFORMAT_FVF_2L == 0x240E3300,
              "the writer's skinned vertex types are the skinned mesh's");

using Bytes = std::vector<u8>;

// The chunks of a byte range, walked by hand: u32 id, u32 size, data.
std::map<u32, Bytes> Chunks(const Bytes& b)
{
    std::map<u32, Bytes> out;
    size_t pos = 0;
    // Fewer than 8 bytes cannot hold another header; the loop then ends, and the check after it
    // reports them as left over.
    while (pos + 8 <= b.size()) {
        u32 id, size;
        std::memcpy(&id, b.data() + pos, 4);
        std::memcpy(&size, b.data() + pos + 4, 4);
        pos += 8;
        EXPECT_LE(pos + size, b.size()) << "chunk " << id << " runs past its container";
        // EXPECT_LE only records the failure and goes on, so this break is what keeps the copy
        // below inside the range.
        if (pos + size > b.size()) break;
        EXPECT_EQ(out.count(id), 0u) << "chunk " << id << " written twice";
        out[id] = Bytes(b.begin() + pos, b.begin() + pos + size);
        pos += size;
    }
    EXPECT_EQ(pos, b.size()) << "bytes left after the last chunk";
    return out;
}

// An offset past the end fails the test and gives a zero value instead of reading outside the
// bytes. The copy through memcpy also allows offsets that are not aligned for T, which bone names
// of odd length produce.
template <class T> T Get(const Bytes& b, size_t offset)
{
    T v{};
    EXPECT_LE(offset + sizeof(T), b.size());
    if (offset + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

// An ASSERT cannot stand in a function that returns a value, so a refused description is only
// recorded as a failure. Its output is then empty, and a later c.at() on the missing chunk throws
// and ends the test.
Bytes Write(const std::string& text)
{
    CMemoryWriter w;
    std::string error;
    EXPECT_TRUE(WriteOgfDescription(text, w, error)) << error;
    return Bytes(w.pointer(), w.pointer() + w.size());
}

// The 44 bytes are version and type of one byte each, a u16 shader id, six floats of box and four
// of sphere: 4 + 24 + 16. Given bounds are written as they stand, with no vertices to back them.
TEST(OgfWriter, HeaderIs44BytesWithGivenBounds)
{
    const auto c = Chunks(Write("type skeleton\nversion 3\nshader_id 7\nbox -1 -2 -3 4 5 6\nsphere 0.5 1.5 2.5 9\n"));
    ASSERT_EQ(c.size(), 1u);
    const Bytes& h = c.at(1);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h[0], 3);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(Get<u16>(h, 2), 7);
    const float want[10] = {-1, -2, -3, 4, 5, 6, 0.5f, 1.5f, 2.5f, 9};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Get<float>(h, 4 + 4 * i), want[i]) << "float " << i;
}

// A model type may also be given as a number, which goes into the header byte unchanged even when
// no word exists for it.
TEST(OgfWriter, TypeWordsAreTheRendererTypeNumbers)
{
    const std::pair<const char*, u8> cases[] = {
        {"static", 0}, {"hierarchy", 1}, {"skeleton", 2}, {"skinned", 3}, {"200", 200}};
    for (const auto& k : cases) {
        const auto c = Chunks(Write(std::string("type ") + k.first + "\n"));
        EXPECT_EQ(c.at(1)[1], k.second) << k.first;
        EXPECT_EQ(c.at(1)[0], 4) << "default version";
    }
}

TEST(OgfWriter, BoundsComeFromVerticesAndChildren)
{
    // Own vertices span x 0..2, the child's y -4..0: the box covers both, the
    // sphere is centred in it and reaches the farthest vertex.
    const auto c = Chunks(Write("type hierarchy\n"
                                "vertex 0 0 0 0 1 0 0 0\n"
                                "vertex 2 0 0 0 1 0 0 0\n"
                                "child {\n"
                                " vertex 1 -4 0 0 1 0 0 0\n"
                                " vertex 1 0 0 0 1 0 0 0\n"
                                "}\n"));
    // The box starts at offset 4 with its low corner, then the high one; the sphere's centre
    // follows at 28 and its radius at 40.
    const Bytes& h = c.at(1);
    const float box[6] = {0, -4, 0, 2, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(Get<float>(h, 4 + 4 * i), box[i]) << "box " << i;
    EXPECT_FLOAT_EQ(Get<float>(h, 28), 1.f);
    EXPECT_FLOAT_EQ(Get<float>(h, 32), -2.f);
    EXPECT_FLOAT_EQ(Get<float>(h, 36), 0.f);
    // Farthest: the child's sphere (centre (1,-2,0), radius 2) reaches 2 from
    // the centre; own corner (0,0,0) lies sqrt(5) away.
    EXPECT_FLOAT_EQ(Get<float>(h, 40), std::sqrt(5.f));

    // A hierarchy with nothing of its own takes its child's sphere whole.
    const auto parent = Chunks(Write("type hierarchy\nchild {\n sphere 1 2 3 4\n box 0 0 0 2 4 6\n}\n"));
    EXPECT_FLOAT_EQ(Get<float>(parent.at(1), 28), 1.f);
    EXPECT_FLOAT_EQ(Get<float>(parent.at(1), 36), 3.f);
    EXPECT_FLOAT_EQ(Get<float>(parent.at(1), 40), 4.f) << "the child's sphere radius";
    EXPECT_FLOAT_EQ(Get<float>(parent.at(1), 24), 6.f) << "the child's box";

    const auto empty = Chunks(Write("type static\n"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Get<float>(empty.at(1), 4 + 4 * i), 0.f) << "an empty model's bounds are zero";
}

// A description without a "type" line may still hold geometry. Each kind of content goes into a
// chunk of its own: names in 2, vertices in 3, indices in 4.
TEST(OgfWriter, StaticVerticesAndIndices)
{
    const auto c = Chunks(Write("texture \"ground\\ground_mud\" \"models\\model\"\n"
                                "vertex 1 2 3 0 0 1 0.25 0.75\n"
                                "vertex 4 5 6 1 0 0 1 0\n"
                                "vertex 7 8 9 0 1 0 0 1\n"
                                "face 0 1 2\nface 2 1 0\n"));
    const Bytes& t = c.at(2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data())), "ground\\ground_mud");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()) + 18), "models\\model");
    // Both names end in a zero: 17 characters and the zero put the shader name at 18, and its own
    // 12 and a zero make 13 more.
    EXPECT_EQ(t.size(), 18u + 13u);

    const Bytes& v = c.at(3);
    // The type word and the vertex count take 8 bytes; each vertex is eight floats, 32 bytes, in
    // the order of the description.
    ASSERT_EQ(v.size(), 8u + 3 * 32u);
    EXPECT_EQ(Get<u32>(v, 0), 0x112u);
    EXPECT_EQ(Get<u32>(v, 4), 3u);
    const float first[8] = {1, 2, 3, 0, 0, 1, 0.25f, 0.75f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Get<float>(v, 8 + 4 * i), first[i]);
    EXPECT_EQ(Get<float>(v, 8 + 32 * 2 + 8), 9.f);

    const Bytes& ix = c.at(4);
    ASSERT_EQ(ix.size(), 4u + 6 * 2u);
    // The count is of indices, not of faces: two faces give 6. Each index is a u16, which is why
    // larger ones must be refused.
    EXPECT_EQ(Get<u32>(ix, 0), 6u);
    const u16 want[6] = {0, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Get<u16>(ix, 4 + 2 * i), want[i]);
}

// The 60 bytes are four vectors of 12 (position, normal, tangent, binormal), 8 for the texture
// coordinates and 4 for the bone id. The description gives the bone first, but the record has it
// last. The second vertex takes 65535, the highest bone id the writer accepts.
TEST(OgfWriter, OneWeightVerticesAre60Bytes)
{
    const auto c = Chunks(Write("type skinned\n"
                                "vertex1w 5 1 2 3 0 0 1 0.5 0.25\n"
                                "vertex1w 65535 4 5 6 0 1 0 0 0\n"));
    const Bytes& v = c.at(3);
    ASSERT_EQ(v.size(), 8u + 2 * 60u);
    EXPECT_EQ(Get<u32>(v, 0), 0x12071980u);
    EXPECT_EQ(Get<u32>(v, 4), 2u);
    vertBoned1W r;
    // Reading through the skinned mesh's own struct checks that writer and mesh agree on the order
    // of the fields, not just on the size.
    std::memcpy(&r, v.data() + 8, sizeof(r));
    EXPECT_EQ(r.P.x, 1.f);
    EXPECT_EQ(r.P.y, 2.f);
    EXPECT_EQ(r.P.z, 3.f);
    EXPECT_EQ(r.N.z, 1.f);
    EXPECT_EQ(r.u, 0.5f);
    EXPECT_EQ(r.v, 0.25f);
    EXPECT_EQ(r.matrix, 5u);
    EXPECT_EQ(Get<u32>(v, 8 + 60 + 56), 65535u) << "the bone id is the record's last word";
    // The tangent and binormal are unit and perpendicular to the normal.
    const Fvector3 frame[3] = {r.N, r.T, r.B};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // Each vector is multiplied with itself and with the other two: 1 on the diagonal
            // means unit length, 0 elsewhere a right angle. The description gives only the normal,
            // so the writer has to make up the other two.
            const float dot = frame[a].x * frame[b].x + frame[a].y * frame[b].y + frame[a].z * frame[b].z;
            EXPECT_NEAR(dot, a == b ? 1.f : 0.f, 1e-6f) << a << " . " << b;
        }
}

// Here the two u16 bone ids come first, the position follows at 4, and the weight sits at 52,
// after all four vectors. In the description the weight is the third number, right after the
// bones.
TEST(OgfWriter, TwoWeightVerticesAre64Bytes)
{
    const auto c = Chunks(Write("type skinned\nvertex2w 3 4 0.25 1 2 3 0 1 0 0.5 0.75\n"));
    const Bytes& v = c.at(3);
    ASSERT_EQ(v.size(), 8u + 64u);
    EXPECT_EQ(Get<u32>(v, 0), 0x240E3300u);
    EXPECT_EQ(Get<u32>(v, 4), 1u);
    EXPECT_EQ(Get<u16>(v, 8 + 0), 3);
    EXPECT_EQ(Get<u16>(v, 8 + 2), 4);
    EXPECT_EQ(Get<float>(v, 8 + 4), 1.f);
    EXPECT_EQ(Get<float>(v, 8 + 12), 3.f);
    EXPECT_EQ(Get<float>(v, 8 + 52), 0.25f);
    // The same bytes again through the mesh's struct, which also covers the fields with no raw
    // offset check above.
    vertBoned2W r;
    std::memcpy(&r, v.data() + 8, sizeof(r));
    EXPECT_EQ(r.matrix0, 3);
    EXPECT_EQ(r.matrix1, 4);
    EXPECT_EQ(r.P.y, 2.f);
    EXPECT_EQ(r.N.y, 1.f);
    EXPECT_EQ(r.w, 0.25f);
    EXPECT_EQ(r.u, 0.5f);
    EXPECT_EQ(r.v, 0.75f);
}

// After the bone count each bone is its name, its parent's name and 60 bytes of box: nine floats
// of rotation, three of centre, three of half-size. "Bip01" takes 6 bytes with its zero and an
// empty parent takes 1, so the first box starts at 4 + 6 + 1 = 11.
TEST(OgfWriter, BoneNamesChunk)
{
    const auto c = Chunks(Write("type skeleton\n"
                                "bone \"Bip01\" \"\"\n"
                                "obb 1 2 3 0.5 0.25 0.125 0 1 0 -1 0 0 0 0 1\n"
                                "bone spine Bip01\n"));
    const Bytes& b = c.at(13);
    ASSERT_EQ(b.size(), 4u + (6 + 1 + 60) + (6 + 6 + 60));
    EXPECT_EQ(Get<u32>(b, 0), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "Bip01") << "names are written as given";
    EXPECT_EQ(b[10], 0) << "the root's parent is empty";
    const size_t box = 11;
    const float rot[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Get<float>(b, box + 4 * i), rot[i]) << "rotation " << i;
    // The "obb" line gives centre, half-sizes, then rotation, while the record puts the rotation
    // first. The centre is therefore at 36 and the half-sizes at 48.
    EXPECT_EQ(Get<float>(b, box + 36), 1.f);
    EXPECT_EQ(Get<float>(b, box + 48), 0.5f);
    EXPECT_EQ(Get<float>(b, box + 56), 0.125f);
    const size_t second = box + 60;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[second])), "spine");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[second + 6])), "Bip01");
    // The second bone has no "obb" line, so its rotation must be the identity rather than nine
    // zeros.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Get<float>(b, second + 12 + 4 * i), identity[i]) << "default rotation " << i;
    EXPECT_EQ(c.count(16), 0u) << "no physics line, no physics chunk";
}

// One bone's physics record: every field at the offset worked out by hand,
// with the friction word present only for a version whose low 16 bits are set.
TEST(OgfWriter, PhysicsRecordWithAndWithoutFriction)
{
    // 0x10000 is not zero, but its low 16 bits are, so it has no friction word; 0x10002 has low
    // bits of 2 and does.
    struct Case
    {
        const char* version;
        bool friction;
    } cases[] = {{"1", true}, {"0", false}, {"0x10000", false}, {"0x10002", true}};
    for (const Case& k : cases) {
        // The numbers differ within each line, so a swapped or shifted field shows up as a wrong
        // value. The friction line is there for every version, so its absence from the record is
        // the version's doing.
        const std::string text = std::string("type skeleton\nbone root \"\"\n") + "physics_version " + k.version +
                                 "\nmaterial \"metal\"\n"
                                 "shape cylinder 1\n"
                                 "shape_box 1 2 3 4 5 6 9 8 7 6 5 4 3 2 1\n"
                                 "shape_sphere 7 8 9 10\n"
                                 "shape_cylinder 11 12 13 14 15 16 17 18\n"
                                 "joint 4 1\n"
                                 "limits 1 2 3 4 5 6 7 8 9 10 11 12\n"
                                 "factors 0.5 0.25\n"
                                 "break 100 200\n"
                                 "friction 0.75\n"
                                 "bind 0.1 0.2 0.3 1 2 3\n"
                                 "mass 12 4 5 6\n";
        const auto c = Chunks(Write(text));
        const Bytes& r = c.at(16);
        const size_t shape = 4 + 6; // version, "metal"
        // The 112 bytes of shape are kind and flags (4), box (60), sphere (16) and cylinder (32).
        // Then come joint type, twelve limits, five words up to the break torque, friction if
        // present, bind rotation, bind position, mass and centre of mass.
        ASSERT_EQ(r.size(), shape + 112 + 4 + 48 + 20 + (k.friction ? 4 : 0) + 12 + 12 + 4 + 12) << k.version;
        // The version is read by the tools' own number parser, since the cases write it in decimal
        // and in hex.
        u32 version;
        ParseU32(k.version, version);
        EXPECT_EQ(Get<u32>(r, 0), version);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[4])), "metal");
        EXPECT_EQ(Get<u16>(r, shape + 0), 3);
        EXPECT_EQ(Get<u16>(r, shape + 2), 1);
        // "shape_box" takes centre, half-sizes and rotation, but the record starts with the
        // rotation: the 9 to 1 at the end of the line land at offsets 4 to 36.
        EXPECT_EQ(Get<float>(r, shape + 4), 9.f) << "box rotation first";
        EXPECT_EQ(Get<float>(r, shape + 36), 1.f) << "box rotation last";
        EXPECT_EQ(Get<float>(r, shape + 40), 1.f) << "box centre";
        EXPECT_EQ(Get<float>(r, shape + 52), 4.f) << "box half-sizes";
        EXPECT_EQ(Get<float>(r, shape + 64), 7.f) << "sphere centre";
        EXPECT_EQ(Get<float>(r, shape + 76), 10.f) << "sphere radius";
        EXPECT_EQ(Get<float>(r, shape + 80), 11.f) << "cylinder centre";
        EXPECT_EQ(Get<float>(r, shape + 92), 14.f) << "cylinder direction";
        EXPECT_EQ(Get<float>(r, shape + 104), 17.f) << "cylinder height";
        EXPECT_EQ(Get<float>(r, shape + 108), 18.f) << "cylinder radius";
        const size_t joint = shape + 112;
        EXPECT_EQ(Get<u32>(r, joint), 4u);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(Get<float>(r, joint + 4 + 4 * i), float(i + 1)) << "limit " << i;
        EXPECT_EQ(Get<float>(r, joint + 52), 0.5f) << "spring";
        EXPECT_EQ(Get<float>(r, joint + 56), 0.25f) << "damping";
        // The second number of the "joint" line is not stored beside the first: it comes after the
        // limits, the spring and the damping.
        EXPECT_EQ(Get<u32>(r, joint + 60), 1u) << "joint flags";
        EXPECT_EQ(Get<float>(r, joint + 64), 100.f) << "break force";
        EXPECT_EQ(Get<float>(r, joint + 68), 200.f) << "break torque";
        // From here on the offsets depend on friction: with it, the bind pose, the mass and the
        // centre of mass all move on by 4 bytes.
        size_t at = joint + 72;
        if (k.friction) {
            EXPECT_EQ(Get<float>(r, at), 0.75f) << "friction";
            at += 4;
        }
        EXPECT_EQ(Get<float>(r, at), 0.1f) << "bind rotation x, " << k.version;
        EXPECT_EQ(Get<float>(r, at + 8), 0.3f) << "bind rotation z";
        EXPECT_EQ(Get<float>(r, at + 12), 1.f) << "bind position x";
        EXPECT_EQ(Get<float>(r, at + 20), 3.f) << "bind position z";
        EXPECT_EQ(Get<float>(r, at + 24), 12.f) << "mass";
        EXPECT_EQ(Get<float>(r, at + 28), 4.f) << "centre of mass x";
        EXPECT_EQ(Get<float>(r, at + 36), 6.f) << "centre of mass z";
    }
}

TEST(OgfWriter, PhysicsDefaultsForBonesWithoutLines)
{
    // The first bone has a physics line, so both get records; the second's
    // are the defaults: version 1, "default", identity rotations, factors 1.
    const auto c = Chunks(Write("type skeleton\nbone a \"\"\nmass 2\nbone b a\n"));
    const Bytes& r = c.at(16);
    // One default record is 240 bytes: the 8 are "default" with its zero, and the 24 hold the
    // friction word too, because version 1 has one.
    const size_t one = 4 + 8 + 112 + 4 + 48 + 24 + 12 + 12 + 4 + 12;
    ASSERT_EQ(r.size(), 2 * one);
    // The mass is found from the record's end: 4 bytes of its own and 12 of centre of mass make
    // 16.
    EXPECT_EQ(Get<float>(r, one - 16), 2.f) << "first bone's mass";
    EXPECT_EQ(Get<u32>(r, one), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[one + 4])), "default");
    const size_t shape = one + 12;
    // These are the first, second and fifth floats of the box rotation, enough to tell an identity
    // from zeros or ones throughout.
    EXPECT_EQ(Get<float>(r, shape + 4), 1.f);
    EXPECT_EQ(Get<float>(r, shape + 8), 0.f);
    EXPECT_EQ(Get<float>(r, shape + 20), 1.f);
    const size_t joint = shape + 112;
    EXPECT_EQ(Get<float>(r, joint + 4), 0.f);
    EXPECT_EQ(Get<float>(r, joint + 12), 1.f) << "limit factors default to 1";
    EXPECT_EQ(Get<float>(r, joint + 52), 1.f) << "spring";
    EXPECT_EQ(Get<float>(r, one * 2 - 16), 1.f) << "default mass";
}

// Chunk 9 holds one chunk per child, numbered from 0 in the order described, and each of those is
// a whole model with its own header. That is why Chunks is applied again at every level.
TEST(OgfWriter, ChildrenAndLevelVisuals)
{
    const auto c = Chunks(Write("type hierarchy\n"
                                "child {\n type static\n vertex 0 0 0 0 1 0 0 0\n}\n"
                                "child {\n type skinned\n child {\n  type 9\n }\n}\n"
                                "level_visuals 4 0x10 7\n"));
    const auto kids = Chunks(c.at(9));
    ASSERT_EQ(kids.size(), 2u);
    const auto first = Chunks(kids.at(0));
    EXPECT_EQ(first.at(1)[1], 0);
    EXPECT_EQ(first.count(3), 1u);
    const auto second = Chunks(kids.at(1));
    EXPECT_EQ(second.at(1)[1], 3);
    EXPECT_EQ(Chunks(Chunks(second.at(9)).at(0)).at(1)[1], 9) << "children nest";
    const Bytes& lv = c.at(10);
    // A count word and three ids of 4 bytes each; 0x10 in the text comes back as 16.
    ASSERT_EQ(lv.size(), 16u);
    EXPECT_EQ(Get<u32>(lv, 0), 3u);
    EXPECT_EQ(Get<u32>(lv, 4), 4u);
    EXPECT_EQ(Get<u32>(lv, 8), 16u);
    EXPECT_EQ(Get<u32>(lv, 12), 7u);
}

// The three texts end in different ways: every "user" line and the "lod" name get CR LF, the
// "motions" text a single zero byte. A reader of these chunks has to use the matching call.
TEST(OgfWriter, TextChunks)
{
    const auto c = Chunks(Write("type skeleton\n"
                                "user \"[section]\"\nuser \"key = value\"\n"
                                "lod \"models\\box_lod\"\n"
                                "motions \"walk,run\"\n"
                                "raw 0x77 de ad\n"));
    const Bytes& u = c.at(17);
    EXPECT_EQ(std::string(u.begin(), u.end()), "[section]\r\nkey = value\r\n");
    const Bytes& l = c.at(23);
    EXPECT_EQ(std::string(l.begin(), l.end()), "models\\box_lod\r\n");
    const Bytes& m = c.at(19);
    EXPECT_EQ(std::string(m.begin(), m.end()), std::string("walk,run") + '\0');
    EXPECT_EQ(c.at(0x77), (Bytes{0xde, 0xad}));
}

// The overrides that make malformed files: counts that lie, a foreign
// vertex type, a missing header, an index past the vertices.
TEST(OgfWriter, OverridesForMalformedFiles)
{
    // Each count is replaced in the file only, while the data stays as described. Index and level
    // visual counts given without any data still make their chunks, which then hold nothing but
    // the 4-byte count.
    auto c = Chunks(Write("type skeleton\nvertex_count 9\nvertex_type 0x12345678\nindex_count 3\n"
                          "bone_count 70\nlevel_visual_count 5\nbone a \"\"\nmass 1\nbone b a\nphysics_records 1\n"
                          "vertex1w 0 0 0 0 0 1 0 0 0\n"));
    EXPECT_EQ(Get<u32>(c.at(3), 0), 0x12345678u);
    EXPECT_EQ(Get<u32>(c.at(3), 4), 9u);
    EXPECT_EQ(c.at(3).size(), 8u + 60u) << "the vertices themselves stay as described";
    EXPECT_EQ(Get<u32>(c.at(4), 0), 3u);
    EXPECT_EQ(c.at(4).size(), 4u);
    EXPECT_EQ(Get<u32>(c.at(13), 0), 70u);
    // The sum is one full 240-byte record, although two bones are described: "physics_records"
    // cuts the records themselves, unlike the count overrides.
    EXPECT_EQ(c.at(16).size(), 4u + 8 + 112 + 4 + 48 + 24 + 12 + 12 + 4 + 12) << "one record of two";
    EXPECT_EQ(Get<u32>(c.at(10), 0), 5u);
    EXPECT_EQ(c.at(10).size(), 4u);

    c = Chunks(Write("no_header\ntexture a b\n"));
    EXPECT_EQ(c.count(1), 0u);
    EXPECT_EQ(c.count(2), 1u);

    c = Chunks(Write("unchecked\nvertex 0 0 0 0 1 0 0 0\nface 0 1 2\n"));
    // Offset 8 is the third index, after the count and two indices of 2 bytes. It is 2 in a model
    // with a single vertex.
    EXPECT_EQ(Get<u16>(c.at(4), 8), 2) << "unchecked lets an index pass the vertices";

    // This tree breaks two rules at once: a parent that does not exist and a second root.
    c = Chunks(Write("type skeleton\nunchecked\nbone a missing\nbone b \"\"\nbone c \"\"\n"));
    EXPECT_EQ(Get<u32>(c.at(13), 0), 3u) << "unchecked lets a bad bone tree through";
}

// One bad line: reported by its number, nothing written.
TEST(OgfWriter, BadLinesAreReportedByNumber)
{
    std::string many = "type skeleton\n";
    for (int i = 0; i < 65; ++i)
        many += "bone b" + std::to_string(i) + " " + (i ? "b0" : "\"\"") + "\n";
    // One character more than the longest name allowed.
    const std::string longName(256, 'x');
    // Some rules reach across lines. Bone names are compared without regard to case, so "a"
    // repeats "A". A child's vertices are checked against the bones of the skeleton around it, and
    // the error names the vertex's line inside the child. Two bones that are each other's parent
    // leave no root. The 520-character texts are one over their limit.
    const struct
    {
        std::string text;
        const char* start; // expected start of the error
    } cases[] = {
        {"type static\nfrobnicate 1\n", "line 2: unknown item"},
        {"type wobbly\n", "line 1: unknown model type"},
        {"version 256\n", "line 1: bad number"},
        {"shader_id 0x10000\n", "line 1: bad number"},
        {"box 1 2 3\n", "line 1: \"box\" takes 6 values"},
        {"sphere 1 2 3 nan\n", "line 1: bad number"},
        {"vertex 0 0 0 0 1 0 0\n", "line 1: \"vertex\" takes 8 values"},
        {"vertex 0 0 0 0 1 0 0 0\n\nvertex1w 0 0 0 0 0 1 0 0 0\n", "line 3: one model holds one kind of vertex"},
        {"vertex2w 0 1 1.5 0 0 0 0 1 0 0 0\n", "line 1: the weight must be"},
        {"vertex1w 65536 0 0 0 0 1 0 0 0\n", "line 1: bad bone id"},
        {"vertex 0 0 0 0 1 0 0 0\nface 0 0 1\n", "line 2: index 1 is not below the vertex count 1"},
        {"face 0 0 70000\n", "line 1: bad index"},
        {"obb 0 0 0 1 1 1\n", "line 1: \"obb\" before any bone"},
        {"type skeleton\nbone a \"\"\nbone b c\n", "line 3: no bone is named \"c\""},
        {"type skeleton\nbone a \"\"\nbone b \"\"\n", "line 3: a second root bone"},
        {"type skeleton\nbone a b\nbone b a\n", "line 2: no root bone"},
        {"type skeleton\nbone A \"\"\nbone a A\n", "line 3: a second bone named \"a\""},
        {many, "line 66: a skeleton holds at most 64 bones"},
        {"type skeleton\nbone " + longName + " \"\"\n", "line 2: a bone name is 1 to 255 characters"},
        {"texture " + longName + " s\n", "line 1: texture or shader name longer than 255"},
        {"lod \"" + std::string(520, 'l') + "\"\n", "line 1: \"lod\" text is longer than 519"},
        {"motions \"" + std::string(520, 'm') + "\"\n", "line 1: \"motions\" text is longer than 519"},
        {"type skeleton\nbone a \"\"\nchild {\n type skinned\n vertex1w 1 0 0 0 0 1 0 0 0\n}\n",
         "line 5: bone 1 is not below the skeleton's bone count 1"},
        {"type skeleton\nbone a \"\"\nbone b a\nchild {\n vertex2w 0 2 0.5 0 0 0 0 1 0 0 0\n}\n",
         "line 5: bone 2 is not below"},
        {"child {\n", "line 1: child not closed"},
        {"}\n", "line 1: \"}\" closes no child"},
        {"child\n", "line 1: \"child\" is followed by \"{\""},
        {"raw 5 xyz\n", "line 1: \"raw\" takes a chunk id"},
        {"shape box\n", "line 1: \"shape\" before any bone"},
        {"type skeleton\nbone a \"\"\nshape blob\n", "line 3: unknown shape kind"},
        {"type skeleton\nbone a \"\"\nmass 1 2\n", "line 3: \"mass\" takes a mass"},
        {"texture \"unterminated\n", "line 1: unterminated quote"},
    };
    for (const auto& k : cases) {
        CMemoryWriter w;
        std::string error;
        EXPECT_FALSE(WriteOgfDescription(k.text, w, error)) << k.text;
        // Only the start of the message is compared, so its tail may change without breaking a
        // case.
        EXPECT_EQ(error.rfind(k.start, 0), 0u) << "got \"" << error << "\" for\n" << k.text;
        // Many of the cases have good lines before the bad one, so the writer must be done with
        // its checks before the first byte goes out.
        EXPECT_EQ(w.size(), 0u) << "nothing written for\n" << k.text;
    }
}

// The other side of the 65-bone case above: exactly 64 pass. Here each bone hangs from the one
// before it, so the longest possible chain is accepted as well.
TEST(OgfWriter, SixtyFourBonesAreTheLimit)
{
    std::string text = "type skeleton\n";
    for (int i = 0; i < 64; ++i)
        text += "bone b" + std::to_string(i) + " " + (i ? "b" + std::to_string(i - 1) : "\"\"") + "\n";
    const auto c = Chunks(Write(text));
    EXPECT_EQ(Get<u32>(c.at(13), 0), 64u);
}

// The engine's own chunk reader finds what the writer wrote, nested
// children included.
TEST(OgfWriter, ReadBackByTheChunkReader)
{
    CMemoryWriter w;
    std::string error;
    ASSERT_TRUE(WriteOgfDescription("type skeleton\nbone root \"\"\nmass 3\nlod \"lod\"\n"
                                    "child {\n type skinned\n vertex1w 0 1 2 3 0 1 0 0 0\n}\n"
                                    "child {\n type skinned\n shader_id 5\n}\n",
                                    w, error))
        << error;
    IReader file(w.pointer(), w.size());
    ogf_header h;
    ASSERT_TRUE(file.r_chunk_safe(OGF_HEAD, &h, sizeof(h)));
    EXPECT_EQ(h.type, MT_SKELETON);
    // No "version" line is given, so the writer's default has to be the version the engine's
    // header names.
    EXPECT_EQ(h.format_version, zkOGF_FormatVersion);
    EXPECT_GT(file.find_chunk(OGF_S_BONE_PHYSICS), 0u);
    // find_chunk also moves the reader to the chunk's data, which the r_string below relies on; it
    // returns the name without its line end.
    ASSERT_GT(file.find_chunk(OGF_S_LOD_NAME), 0u);
    std::string lod;
    file.r_string(lod);
    EXPECT_EQ(lod, "lod");
    IReader* kids = file.open_chunk(OGF_CHILD_CHUNKS);
    ASSERT_NE(kids, nullptr);
    for (u32 k = 0; k < 2; ++k) {
        IReader* child = kids->open_chunk(k);
        ASSERT_NE(child, nullptr) << k;
        ASSERT_TRUE(child->r_chunk_safe(OGF_HEAD, &h, sizeof(h)));
        EXPECT_EQ(h.type, MT_SKINNED_MESH);
        EXPECT_EQ(h.shader_id, k == 1 ? 5 : 0);
        // The second child has no vertices and so no vertex chunk at all, not an empty one;
        // find_chunk gives 0 for it.
        EXPECT_EQ(child->find_chunk(OGF_VERTICES) > 0, k == 0);
        child->close();
    }
    // Asking for a child past the last gives null, so a reader can count up from 0 until it gets
    // one.
    EXPECT_EQ(kids->open_chunk(2), nullptr);
    kids->close();
}

// The same checks work on a model that never was text. There is no line to name then, so the error
// comes without the "line N:" in front.
TEST(OgfWriter, ChecksCoverModelsMadeInCode)
{
    SOgfModel m;
    m.type = ogfSkeleton;
    SOgfBone b;
    b.name = "a";
    b.parent = "nobody";
    m.bones.push_back(b);
    std::string error;
    EXPECT_FALSE(CheckOgfModel(m, error));
    EXPECT_EQ(error, "no bone is named \"nobody\"");
    // An empty parent makes the bone the root, and with that the same model passes.
    m.bones[0].parent.clear();
    EXPECT_TRUE(CheckOgfModel(m, error)) << error;
}

TEST(OgfWriter, SavesOnlyWhatParses)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "ogf_writer_test" / "meshes";
    // Files left by an earlier run would spoil the check that bad.ogf does not exist. It also
    // means the save has to create both folders itself.
    std::filesystem::remove_all(dir.parent_path());
    const std::string good = (dir / "good.ogf").string(), bad = (dir / "bad.ogf").string();
    std::string error;
    ASSERT_TRUE(SaveOgfDescription("type static\nvertex 0 0 0 0 1 0 0 0\n", good.c_str(), error)) << error;
    // The header chunk is 8 + 44 bytes, the vertex chunk 8 + 8 + 32 for its one vertex: 100 in
    // all. Without faces or a texture there are no other chunks.
    EXPECT_EQ(std::filesystem::file_size(good), 8u + 44u + 8u + 8u + 32u);
    EXPECT_FALSE(SaveOgfDescription("type static\nbogus\n", bad.c_str(), error));
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(bad));
    std::filesystem::remove_all(dir.parent_path());
}

// The fuzz seeds are descriptions (their "#ogf" first line is a comment to
// the writer); each must stay one the writer takes.
TEST(OgfWriter, FuzzSeedsAreDescriptions)
{
    const std::filesystem::path dir = std::filesystem::path(ZK_SOURCE_DIR) / "fuzz" / "seeds" / "ogf_model";
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string text;
        ASSERT_TRUE(ReadTextFile(e.path().string().c_str(), text)) << e.path();
        // The first line has to start the file, with nothing before it, not even a blank line.
        EXPECT_EQ(text.rfind("#ogf", 0), 0u) << e.path();
        CMemoryWriter w;
        std::string error;
        EXPECT_TRUE(WriteOgfDescription(text, w, error)) << e.path() << ": " << error;
        ++count;
    }
    // Without this an empty folder would pass, as the loop would have nothing to check.
    EXPECT_GE(count, 5u);
}

// The sample models in the built game data are the writer's output for the
// descriptions, with the kinds the sample run expects.
TEST(OgfWriter, SampleModelsAreBuilt)
{
    // The child and bone counts repeat what the sample descriptions hold, so a change there has to
    // be made here too.
    const struct
    {
        const char* name;
        u8 type;
        size_t children;
        size_t bones;
    } cases[] = {{"box", ogfStaticMesh, 0, 0}, {"pair", ogfHierarchy, 2, 0}, {"figure", ogfSkeleton, 2, 6}};
    for (const auto& k : cases) {
        std::string text, file;
        const std::string desc = std::string(ZK_SOURCE_DIR) + "/data/meshes/" + k.name + ".ogf.txt";
        const std::string built = std::string(ZK_GAMEDATA_DIR) + "/meshes/" + k.name + ".ogf";
        ASSERT_TRUE(ReadTextFile(desc.c_str(), text)) << desc;
        ASSERT_TRUE(ReadTextFile(built.c_str(), file)) << built;
        SOgfModel m;
        std::string error;
        ASSERT_TRUE(ParseOgfDescription(text, m, error)) << error;
        EXPECT_EQ(m.type, k.type) << k.name;
        EXPECT_EQ(m.children.size(), k.children) << k.name;
        EXPECT_EQ(m.bones.size(), k.bones) << k.name;
        CMemoryWriter w;
        WriteOgfModel(w, m);
        // The built file is compared byte for byte with what the writer makes now. After a change
        // to the writer or to a description, the game data must be built again before this passes.
        EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(w.pointer()), w.size())) << k.name;
    }
}

// The sample skeleton: a one-weight and a two-weight part, every bone used,
// chunk 16 for all six bones with no bone ignored, every part textured.
TEST(OgfWriter, SampleSkeletonParts)
{
    std::string text;
    ASSERT_TRUE(ReadTextFile((std::string(ZK_SOURCE_DIR) + "/data/meshes/figure.ogf.txt").c_str(), text));
    SOgfModel m;
    std::string error;
    ASSERT_TRUE(ParseOgfDescription(text, m, error)) << error;
    ASSERT_EQ(m.children.size(), 2u);
    EXPECT_EQ(m.children[0].vertexKind, EOgfVertexKind::oneWeight);
    EXPECT_EQ(m.children[1].vertexKind, EOgfVertexKind::twoWeights);
    // Collects the bones that vertices refer to, each once however many vertices share it.
    std::set<u16> used;
    for (const SOgfModel& c : m.children) {
        EXPECT_EQ(c.type, ogfSkinnedMesh);
        EXPECT_TRUE(c.hasTextures);
        EXPECT_EQ(c.shader, "models\\model");
        // Three indices make a face, so a remainder would mean a broken triangle.
        EXPECT_EQ(c.indices.size() % 3, 0u);
        EXPECT_LE(c.vertices.size(), 64u) << "small models";
        for (const SOgfVertex& v : c.vertices) {
            used.insert(v.bone0);
            // A second bone with zero weight is named but moves nothing, so it does not count as
            // used.
            if (v.w > 0.f) used.insert(v.bone1);
        }
    }
    EXPECT_EQ(used.size(), 6u) << "every bone moves some vertex";
    for (const SOgfBone& b : m.bones) {
        EXPECT_TRUE(b.hasPhysics) << b.name;
        // Bit 0 of the shape flags marks a bone's shape as ignored; it has to be clear on each
        // bone.
        EXPECT_EQ(b.shapeFlags & 1, 0) << b.name << " is not ignored";
        // The box needs a size along all three axes; a single zero would make it flat.
        for (int i = 0; i < 3; ++i)
            EXPECT_GT(b.obbHalf[i], 0.f) << b.name;
    }
}

} // namespace
