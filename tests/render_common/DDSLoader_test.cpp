// The renderers' DDS loader: every format it takes, mip chains, cube maps and
// volumes copied level by level, the memory it reports, and the headers and
// files it refuses with a line naming the texture.
#include "modules/render_common/DDSLoader.h"

#include "tests/render/ResourceManager_fixture.h"
#include "tools/lib/DdsWriter.h"

namespace {

using namespace rm_test;
using namespace zk_dds;

// Write places a file where the texture loader looks for it, and Load goes through the renderer's
// own entry point with the engine's name for it, backslashes included.
class DDSLoaderTest : public ResourceManagerTest
{
protected:
    // Writes textures/NAME.dds; the engine's '\\' separators become folders.
    void Write(std::string name, const std::vector<u8>& bytes)
    {
        for (char& ch : name)
            if (ch == '\\') ch = '/';
        WriteFile("textures/" + name + ".dds", std::string(bytes.begin(), bytes.end()));
    }
    IDirect3DBaseTexture9* Load(const std::string& name, u32& memory)
    {
        return m_render->texture_load_surface(name.c_str(), memory);
    }
};

// The bytes a level holds on the device for the format the file stores.
std::vector<u8> Expected(const SDdsDesc& d, const std::vector<u8>& stored, size_t offset, u32 w, u32 h)
{
    // The size is that of the stored format, so offset must count file bytes as well, not device
    // bytes.
    const u64 n = LevelBytes(d.format, w, h);
    std::vector<u8> src(stored.begin() + offset, stored.begin() + offset + n);
    // 24-bit pixels are loaded as X8R8G8B8, so three stored bytes become four with 0xFF added
    // last: an 8 x 4 level grows from 96 to 128 bytes.
    if (d.format != fmt_r8g8b8) return src;
    std::vector<u8> out;
    for (size_t i = 0; i + 2 < src.size(); i += 3)
        out.insert(out.end(), {src[i], src[i + 1], src[i + 2], 0xFF});
    return out;
}

// The level's bytes as the device holds them, rows packed.
std::vector<u8> Packed(const D3DLOCKED_RECT& R, Format f, u32 w, u32 h)
{
    const FormatInfo& fi = Info(f == fmt_r8g8b8 ? fmt_x8r8g8b8 : f);
    // Compressed levels are stored in rows of 4 x 4 blocks, rounded up: height 8 gives two rows,
    // and heights 4, 2 and 1 give one.
    const u32 rows = fi.blockBytes ? (h + 3) / 4 : h;
    // For a compressed format a height of 4 yields the bytes of one block row: DXT1 at width 8 is
    // two blocks of 8 bytes, 16 in all.
    const u32 rowBytes = u32(LevelBytes(f == fmt_r8g8b8 ? fmt_x8r8g8b8 : f, w, fi.blockBytes ? 4 : 1));
    std::vector<u8> out;
    for (u32 y = 0; y < rows; ++y) {
        // Steps by the device's pitch but copies just the pixel bytes, as a locked row may be
        // padded and the padding must not enter the comparison.
        const u8* row = static_cast<const u8*>(R.pBits) + size_t(y) * R.Pitch;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

TEST_F(DDSLoaderTest, EveryFormatLoadsAsAManagedTextureWithItsPixels)
{
    struct Case
    {
        Format format;
        D3DFORMAT device;
        // Counted in the device format. 32 pixels at four bytes are 128, also for the 24-bit file
        // that stores 96; DXT1 has two blocks of 8 bytes, DXT3 and DXT5 two of 16.
        u32 memory; // of 8 x 4 pixels
    };
    const Case cases[] = {
        {fmt_a8r8g8b8, D3DFMT_A8R8G8B8, 128},
        {fmt_x8r8g8b8, D3DFMT_X8R8G8B8, 128},
        {fmt_r8g8b8, D3DFMT_X8R8G8B8, 128},
        {fmt_r5g6b5, D3DFMT_R5G6B5, 64},
        {fmt_a1r5g5b5, D3DFMT_A1R5G5B5, 64},
        {fmt_a4r4g4b4, D3DFMT_A4R4G4B4, 64},
        {fmt_a8, D3DFMT_A8, 32},
        {fmt_l8, D3DFMT_L8, 32},
        {fmt_a8l8, D3DFMT_A8L8, 64},
        {fmt_dxt1, D3DFMT_DXT1, 16},
        {fmt_dxt3, D3DFMT_DXT3, 32},
        {fmt_dxt5, D3DFMT_DXT5, 32},
    };
    for (const Case& c : cases) {
        SDdsDesc d;
        d.format = c.format;
        d.width = 8;
        d.height = 4;
        const std::string name = std::string("fmt\\") + Info(c.format).name;
        Write(name, BuildDds(d));
        u32 memory = 0;
        IDirect3DBaseTexture9* T = Load(name, memory);
        // Fatal, because the texture is dereferenced right below.
        ASSERT_NE(T, nullptr) << name;
        EXPECT_EQ(T->GetType(), D3DRTYPE_TEXTURE);
        EXPECT_EQ(memory, c.memory) << name;
        IDirect3DTexture9* T2 = static_cast<IDirect3DTexture9*>(T);
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(T2->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Format, c.device) << name;
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED) << name;
        EXPECT_EQ(desc.Width, 8u);
        EXPECT_EQ(desc.Height, 4u);
        EXPECT_EQ(T->GetLevelCount(), 1u);
        D3DLOCKED_RECT R = {};
        ASSERT_EQ(T2->LockRect(0, &R, nullptr, 0), D3D_OK);
        // The file's pixels are turned into the device's layout and the locked rows are packed, so
        // both sides are plain byte lists of equal layout.
        EXPECT_EQ(Packed(R, c.format, 8, 4), Expected(d, DdsPixels(d), 0, 8, 4)) << name;
        T2->UnlockRect(0);
        T->Release();
    }
}

TEST_F(DDSLoaderTest, MipChainsCubesAndVolumesKeepEveryLevel)
{
    struct Case
    {
        Format format;
        u32 w, h, levels;
        bool cube;
        // Zero means not a volume; this value also selects the branch that checks the result.
        u32 depth;
        u32 memory;
    };
    // Sums run over the mip chain. 16 x 8 has 128, 32, 8, 2 and 1 pixels, 684 bytes at four each.
    // In DXT1 the 2 x 2 and 1 x 1 levels still take a whole block, so 23 blocks make 184 bytes.
    // Cubes count six faces: 6 * 21 * 4 is 504.
    const Case cases[] = {
        {fmt_a8r8g8b8, 16, 8, 5, false, 0, (128 + 32 + 8 + 2 + 1) * 4},
        {fmt_dxt1, 16, 16, 5, false, 0, (16 + 4 + 1 + 1 + 1) * 8},
        {fmt_r8g8b8, 4, 4, 3, true, 0, 6 * (16 + 4 + 1) * 4},
        {fmt_dxt5, 8, 8, 2, true, 0, 6 * (4 + 1) * 16},
        {fmt_l8, 4, 4, 3, false, 4, 64 + 8 + 1},
    };
    for (const Case& c : cases) {
        SDdsDesc d;
        d.format = c.format;
        d.width = c.w;
        d.height = c.h;
        d.levels = c.levels;
        d.cube = c.cube;
        d.depth = c.depth;
        // The cases share one name, so each load has to read the file just written, not a result
        // kept from the case before.
        Write("chain", BuildDds(d));
        u32 memory = 0;
        IDirect3DBaseTexture9* T = Load("chain", memory);
        ASSERT_NE(T, nullptr) << Info(c.format).name;
        EXPECT_EQ(memory, c.memory) << Info(c.format).name;
        EXPECT_EQ(T->GetLevelCount(), c.levels);
        const std::vector<u8> stored = DdsPixels(d);
        if (c.depth) {
            ASSERT_EQ(T->GetType(), D3DRTYPE_VOLUMETEXTURE);
            IDirect3DVolumeTexture9* V = static_cast<IDirect3DVolumeTexture9*>(T);
            // level 1 is 2 x 2 x 2 after the 64 bytes of level 0
            D3DLOCKED_BOX B = {};
            ASSERT_EQ(V->LockBox(1, &B, nullptr, 0), D3D_OK);
            const u8* p = static_cast<const u8*>(B.pBits);
            // Reads voxel (1, 1, 1). The device side steps by its own pitches; the file is packed
            // with four bytes per slice and two per row, so it is byte 7 of the level, at offset
            // 71.
            EXPECT_EQ(p[B.SlicePitch + B.RowPitch + 1], stored[64 + 4 + 2 + 1]);
            V->UnlockBox(1);
        } else if (c.cube) {
            ASSERT_EQ(T->GetType(), D3DRTYPE_CUBETEXTURE);
            IDirect3DCubeTexture9* C = static_cast<IDirect3DCubeTexture9*>(T);
            // the last level of the last face is the last bytes of the file
            const u32 last = c.levels - 1, w = LevelSize(c.w, last);
            D3DLOCKED_RECT R = {};
            ASSERT_EQ(C->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, last, &R, nullptr, 0), D3D_OK);
            const u64 n = LevelBytes(c.format, w, w);
            EXPECT_EQ(Packed(R, c.format, w, w), Expected(d, stored, stored.size() - n, w, w));
            C->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, last);
            ASSERT_EQ(C->LockRect(D3DCUBEMAP_FACE_NEGATIVE_X, 0, &R, nullptr, 0), D3D_OK);
            // -X is the second face and starts after one whole chain of +X: (16 + 4 + 1) * 3 is 63
            // bytes for the 24-bit cube, and (4 + 1) * 16 is 80 for DXT5.
            u64 face = 0;
            for (u32 l = 0; l < c.levels; ++l)
                face += LevelBytes(c.format, LevelSize(c.w, l), LevelSize(c.w, l));
            EXPECT_EQ(Packed(R, c.format, c.w, c.w), Expected(d, stored, face, c.w, c.w));
            C->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_X, 0);
        } else {
            ASSERT_EQ(T->GetType(), D3DRTYPE_TEXTURE);
            IDirect3DTexture9* T2 = static_cast<IDirect3DTexture9*>(T);
            size_t offset = 0;
            for (u32 l = 0; l < c.levels; ++l) {
                // Sides halve separately and stop at 1: 16 x 8 goes 8 x 4, 4 x 2, 2 x 1, 1 x 1.
                const u32 w = LevelSize(c.w, l), h = LevelSize(c.h, l);
                D3DLOCKED_RECT R = {};
                ASSERT_EQ(T2->LockRect(l, &R, nullptr, 0), D3D_OK);
                EXPECT_EQ(Packed(R, c.format, w, h), Expected(d, stored, offset, w, h)) << "level " << l;
                T2->UnlockRect(l);
                // Advances by stored bytes, since levels follow each other in the file without
                // gaps.
                offset += LevelBytes(c.format, w, h);
            }
        }
        T->Release();
    }
}

// Header fields at their file offsets (after the four magic bytes).
const size_t kHeaderSize = 4, kFlags = 8, kHeight = 12, kWidth = 16, kDepth = 24, kMips = 28, kPfSize = 76,
             kPfFlags = 80, kFourCC = 84, kBits = 88, kRMask = 92, kCaps2 = 112;

// Overwrites one 32-bit header field in host byte order, which on this platform is the file's
// little-endian order. There is no bounds check: the four bytes at that offset must already exist,
// so edits that shrink the file do not combine with it.
void Put(std::vector<u8>& b, size_t at, u32 v)
{
    std::memcpy(b.data() + at, &v, 4);
}

TEST_F(DDSLoaderTest, BadFilesAreRefusedWithALineNamingThem)
{
    // The sound starting point for the edits: 8 x 8 with two levels. The cube and volume
    // descriptions are copies that differ in one field.
    SDdsDesc base;
    base.width = 8;
    base.height = 8;
    base.levels = 2;
    SDdsDesc cube = base;
    cube.cube = true;
    SDdsDesc volume = base;
    volume.depth = 2;
    struct Case
    {
        const char* what;
        const SDdsDesc* desc;
        // Applied to the bytes of a well-formed file, so the refusal comes from the edit.
        std::function<void(std::vector<u8>&)> edit;
        const char* reason;
    };
    // Several cases sit right at a limit: 127 bytes is one short of magic plus header, and 8 x 8
    // allows four levels (8, 4, 2, 1), so five is too many. 0x7C00 sets five of the six face bits
    // and leaves out -Z.
    const Case cases[] = {
        {"empty", &base, [](std::vector<u8>& b) { b.clear(); }, "file shorter than a DDS header"},
        {"short header", &base, [](std::vector<u8>& b) { b.resize(127); }, "file shorter than a DDS header"},
        {"magic", &base, [](std::vector<u8>& b) { b[0] = 'X'; }, "not a DDS file"},
        {"header size", &base, [](std::vector<u8>& b) { Put(b, kHeaderSize, 123); }, "not a DDS file"},
        {"format size", &base, [](std::vector<u8>& b) { Put(b, kPfSize, 24); }, "not a DDS file"},
        {"no width", &base, [](std::vector<u8>& b) { Put(b, kWidth, 0); }, "bad size"},
        {"huge height", &base, [](std::vector<u8>& b) { Put(b, kHeight, 16385); }, "bad size"},
        {"odd masks", &base, [](std::vector<u8>& b) { Put(b, kRMask, 0xFF); }, "unknown pixel format"},
        {"48 bits", &base, [](std::vector<u8>& b) { Put(b, kBits, 48); }, "unknown pixel format"},
        {"DXT2", &base,
         [](std::vector<u8>& b) {
             // The flag makes the format come from the four-character code, which spells DXT2 with
             // its first letter in the lowest byte.
             Put(b, kPfFlags, DDPF_FOURCC);
             Put(b, kFourCC, 0x32545844);
         },
         "unknown pixel format"},
        {"too many mips", &base, [](std::vector<u8>& b) { Put(b, kMips, 5); }, "more mip levels than the size allows"},
        {"one byte short", &base, [](std::vector<u8>& b) { b.pop_back(); }, "file shorter than its header says"},
        {"all data gone", &base, [](std::vector<u8>& b) { b.resize(128); }, "file shorter than its header says"},
        {"five faces", &cube, [](std::vector<u8>& b) { Put(b, kCaps2, DDSCAPS2_CUBEMAP | 0x7C00); },
         "cube map without all six faces"},
        {"flat cube", &cube, [](std::vector<u8>& b) { Put(b, kHeight, 4); }, "cube map faces are not square"},
        {"cube and volume", &cube,
         [](std::vector<u8>& b) { Put(b, kCaps2, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES | DDSCAPS2_VOLUME); },
         "both a cube map and a volume"},
        {"no depth", &volume, [](std::vector<u8>& b) { Put(b, kDepth, 0); }, "bad volume depth"},
        {"depth flag off", &volume, [](std::vector<u8>& b) { Put(b, kFlags, DDSD_CAPS | DDSD_WIDTH); },
         "bad volume depth"},
        {"deep volume", &volume, [](std::vector<u8>& b) { Put(b, kDepth, 2049); }, "bad volume depth"},
        {"short volume", &volume, [](std::vector<u8>& b) { b.erase(b.end() - 8, b.end()); },
         "file shorter than its header says"},
    };
    for (const Case& c : cases) {
        std::vector<u8> bytes = BuildDds(*c.desc);
        c.edit(bytes);
        Write("bad", bytes);
        // Created anew for each case, after the file is written, so the count below covers this
        // one load.
        LogCapture log;
        // Starts non-zero so that the zero expected after a failed load must have been written by
        // the loader.
        u32 memory = 77;
        EXPECT_EQ(Load("bad", memory), nullptr) << c.what;
        EXPECT_EQ(memory, 0u) << c.what;
        // The full reason is matched, so a file refused by some other check than the intended one
        // fails the test.
        EXPECT_EQ(log.Count(std::string("! Can't load texture 'bad': ") + c.reason), 1) << c.what;
    }
}

TEST_F(DDSLoaderTest, MissingFileAndRefusedTextureAreReported)
{
    LogCapture log;
    u32 memory = 5;
    EXPECT_EQ(Load("ui\\nothing", memory), nullptr);
    EXPECT_EQ(memory, 0u);
    // A file that is absent gets "find" in its line, one that cannot be used gets "load". The name
    // is logged with the engine's backslash.
    EXPECT_EQ(log.Count("! Can't find texture 'ui\\nothing'"), 1);

    // A default description gives a file the loader accepts, so the refusal below comes from the
    // device.
    SDdsDesc d;
    Write("refused", BuildDds(d));
    // Has to be set before the load, because it makes the device's CreateTexture call fail.
    StandIn::InjectFailure("d3d9.CreateTexture");
    EXPECT_EQ(Load("refused", memory), nullptr);
    EXPECT_EQ(log.Count("! Can't load texture 'refused': the device refused the texture"), 1);
}

} // namespace
