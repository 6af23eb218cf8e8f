// Textures: the sources a name chooses ("$null", "$user$", ".seq" over a plain
// texture), sequence frames on a fake clock, the frame-rate rules, the checks
// before a video frame is copied, and the fatal end of a video texture while
// no decoder exists.
#include "render/SH_Texture.h"

#include "render/AviPlayerCustom.h"
#include "render/zkTheora_Stream.h"
#include "tests/render/ResourceManager_fixture.h"
#include "tools/lib/DdsWriter.h"

namespace {

using namespace rm_test;

// Adds to the resource manager fixture a writer for one-colour DDS files and two readers of the
// device's stages. The tests can so compare what a CTexture believes it holds with what the device
// really has bound.
class TextureTest : public ResourceManagerTest
{
protected:
    void TearDown() override
    {
        // The clock belongs to the global Device and outlives the test. Left at a late time, it
        // would shift the sequence frames that the next test sees.
        Device.m_timeContinualMs = 0;
        ResourceManagerTest::TearDown();
    }

    // Writes textures/NAME.dds: a size x size A8R8G8B8 image of one colour.
    void WriteDds(const std::string& name, u32 size, u32 colour)
    {
        SDdsDesc d;
        d.width = d.height = size;
        d.pattern = "solid";
        d.solid = colour;
        const std::vector<u8> bytes = BuildDds(d);
        // The bytes go over as a range, so the zeros inside a DDS header do not cut the string
        // short.
        WriteFile("textures/" + name + ".dds", std::string(bytes.begin(), bytes.end()));
    }

    // The texture bound to the stage.
    IDirect3DBaseTexture9* Bound(u32 stage)
    {
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(m_device->GetTexture(stage, &t), D3D_OK);
        // GetTexture adds a reference for its caller. It is given back at once, so the pointer
        // returned is borrowed and lasts only while the CTexture or the stage still holds the
        // surface.
        if (t) t->Release();
        return t;
    }

    // Width of level 0 of a bound 2D texture (0 for none).
    u32 BoundWidth(u32 stage)
    {
        IDirect3DBaseTexture9* t = Bound(stage);
        if (!t) return 0;
        // Zeroed first, so that a failing GetLevelDesc gives a width of 0 and not a random one.
        D3DSURFACE_DESC d = {};
        // The cast relies on a 2D texture being bound. A cube or volume texture on the stage would
        // make it invalid.
        static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
        return d.Width;
    }
};

TEST_F(TextureTest, NullNameIsLoadedWithoutSurfaceAndBindsNull)
{
    for (const char* name : {"$null", "$NULL"}) {
        CTexture T;
        T.set_name(name);
        // No Load is called here: bind does the loading itself, and "$null" then counts as loaded
        // although it has no surface.
        T.bind(0);
        EXPECT_TRUE(T.flags.bLoaded) << name;
        EXPECT_EQ(T.pSurface, nullptr) << name;
        EXPECT_EQ(Bound(0), nullptr) << name;
        EXPECT_EQ(T.flags.MemoryUsage, 0u);
    }
}

TEST_F(TextureTest, PreloadTakesTheBumpNameAndMaterialOfItsDescription)
{
    static const char ltx[] = "[specification]\n"
                              "ground\\mud = bump_mode[use:ground\\mud_bump], material[2.5]\n";
    // The size leaves out the literal's closing zero, which is not part of the ini text.
    IReader reader(ltx, sizeof(ltx) - 1);
    const CInifile ini(&reader);
    Device.m_resources->m_textures_description.LoadLTX(ini);
    CTexture described, plain;
    described.set_name("ground\\mud");
    plain.set_name("ground\\rock");
    // Preload needs no texture file, as neither name has one here. It looks the name up in the
    // manager's descriptions, and a name without a line gets an empty bump name and material 1.
    described.Preload();
    plain.Preload();
    EXPECT_STREQ(*described.m_bumpmap, "ground\\mud_bump");
    EXPECT_FLOAT_EQ(described.m_material, 2.5f);
    EXPECT_EQ(plain.m_bumpmap.size(), 0u);
    EXPECT_FLOAT_EQ(plain.m_material, 1.f);
    Device.m_resources->m_textures_description.Clear();
}

TEST_F(TextureTest, UserNameBindsTheSurfaceSet)
{
    WriteDds("$user$rt", 4, 0xFF000000); // a file of the name is never read
    CTexture T;
    T.set_name("$user$rt");
    T.Load();
    EXPECT_TRUE(T.isUser());
    EXPECT_EQ(T.pSurface, nullptr);
    IDirect3DTexture9* S = nullptr;
    // The surface is 8 wide while the file is 4 wide, so the width of 8 below shows which of the
    // two is in use.
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &S, nullptr), D3D_OK);
    T.surface_set(S);
    // surface_set keeps a reference of its own, so the test can drop the one from CreateTexture
    // and still compare against S.
    S->Release();
    T.bind(2);
    EXPECT_EQ(Bound(2), S);
    EXPECT_EQ(T.get_Width(), 8u);
    // surface_get hands out a counted reference, which the caller has to release.
    IDirect3DBaseTexture9* got = T.surface_get();
    EXPECT_EQ(got, S);
    got->Release();
    // a second load keeps the surface
    T.Load();
    EXPECT_EQ(T.pSurface, S);
}

TEST_F(TextureTest, PlainTextureLoadsOnFirstBindAndUnloadsToLoadAgain)
{
    WriteDds("wall", 16, 0xFF00FF00);
    CTexture T;
    T.set_name("wall");
    EXPECT_FALSE(T.flags.bLoaded);
    T.bind(1);
    EXPECT_TRUE(T.flags.bLoaded);
    ASSERT_NE(T.pSurface, nullptr);
    EXPECT_EQ(Bound(1), T.pSurface);
    // One level of 16 x 16 texels at 4 bytes each, 1024 bytes.
    EXPECT_EQ(T.flags.MemoryUsage, 16u * 16 * 4);
    EXPECT_EQ(T.get_Width(), 16u);
    EXPECT_EQ(T.get_Height(), 16u);
    // Unload clears the loaded flag together with the surface. The next bind depends on that flag
    // to read the file again.
    T.Unload();
    EXPECT_FALSE(T.flags.bLoaded);
    EXPECT_EQ(T.pSurface, nullptr);
    T.bind(1);
    ASSERT_NE(T.pSurface, nullptr);
    EXPECT_EQ(Bound(1), T.pSurface);
}

TEST_F(TextureTest, MissingTextureBindsNullWithALine)
{
    LogCapture log;
    CTexture T;
    T.set_name("nowhere\\gone");
    T.bind(0);
    // The flag tells that loading was tried, not that it found something, so code that needs a
    // surface must test pSurface as well.
    EXPECT_TRUE(T.flags.bLoaded);
    EXPECT_EQ(T.pSurface, nullptr);
    EXPECT_EQ(Bound(0), nullptr);
    EXPECT_TRUE(log.Has("! Can't find texture 'nowhere\\gone'"));
}

TEST_F(TextureTest, SequenceIsPreferredOverPlainTextureAndLeavesOutBadFrames)
{
    // Each file has its own width, 8 for the plain texture and 1 and 2 for the frames, so the
    // bound width tells which one was taken.
    WriteDds("anim", 8, 0xFFFFFFFF);
    WriteDds("f0", 1, 0xFF000001);
    WriteDds("f1", 2, 0xFF000002);
    // Of the four lines, the blank one and the one without a file are dropped, and the frames that
    // remain move up: f1 becomes frame 1, not frame 3.
    WriteFile("textures/anim.seq", BuildSeq(false, "10", {"f0", "  ", "missing", "f1"}));
    CTexture T;
    T.set_name("anim");
    T.bind(0);
    ASSERT_EQ(T.seqDATA.size(), 2u);
    // 10 frames a second give 1000 / 10 = 100 ms a frame.
    EXPECT_EQ(T.m_play_time, 100u);
    // Memory is the sum over the frames: 1 x 1 x 4 bytes and 2 x 2 x 4 bytes.
    EXPECT_EQ(T.flags.MemoryUsage, 4u + 16u);
    EXPECT_EQ(BoundWidth(0), 1u);
    // 150 / 100 is 1, so the next bind must switch to the second frame, which is 2 wide.
    Device.m_timeContinualMs = 150;
    T.bind(0);
    EXPECT_EQ(BoundWidth(0), 2u);
    T.Unload();
    EXPECT_TRUE(T.seqDATA.empty());
    EXPECT_EQ(T.pSurface, nullptr);
}

TEST_F(TextureTest, SequenceFramesFollowTheClock)
{
    struct Case
    {
        bool cycled;
        std::vector<u32> frames; // at 0, 100, 200 ... ms
    };
    // A cycled run of four frames has a period of eight steps, forwards and then backwards. Step 5
    // shows frame 7 - 5 = 2, and the end frames come twice in a row. Without cycling step 5 is 5
    // mod 4 = 1.
    const Case cases[] = {
        {true, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
        {false, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
    };
    // Frame i is 1 << i texels wide (1, 2, 4, 8), so the width read from the stage names the
    // frame.
    for (u32 i = 0; i < 4; ++i)
        WriteDds("s" + std::to_string(i), 1u << i, 0xFF000000 | i);
    for (const Case& c : cases) {
        WriteFile("textures/clip.seq", BuildSeq(c.cycled, "10", {"s0", "s1", "s2", "s3"}));
        CTexture T;
        T.set_name("clip");
        T.Load();
        ASSERT_EQ(T.seqDATA.size(), 4u);
        EXPECT_EQ(bool(T.flags.seqCycles), c.cycled);
        for (u32 step = 0; step < c.frames.size(); ++step) {
            // The extra 50 ms puts each reading in the middle of its 100 ms frame, away from the
            // edges.
            Device.m_timeContinualMs = step * 100 + 50;
            T.bind(3);
            EXPECT_EQ(BoundWidth(3), 1u << c.frames[step]) << "cycled " << c.cycled << " step " << step;
        }
    }
}

TEST_F(TextureTest, OneFrameSequenceStillBindsThroughTheSequence)
{
    WriteDds("only", 4, 0xFF000000);
    WriteFile("textures/one.seq", BuildSeq(true, "25", {"only"}));
    CTexture T;
    T.set_name("one");
    T.Load();
    ASSERT_EQ(T.seqDATA.size(), 1u);
    // 25 frames a second make 40 ms a frame, so 39 and 40 lie on both sides of the first change.
    // With one frame the index must stay 0 on the way forwards and backwards.
    for (u32 t : {0u, 39u, 40u, 1000u, 123457u}) {
        Device.m_timeContinualMs = t;
        T.bind(0);
        EXPECT_EQ(T.pSurface, T.seqDATA[0]);
        EXPECT_EQ(Bound(0), T.seqDATA[0]);
    }
}

TEST_F(TextureTest, FrameRateLineMustBeAPositiveInteger)
{
    WriteDds("fr", 4, 0xFF000000);
    struct Case
    {
        const char* rate;
        u32 frames;  // frames loaded
        u32 frameMs; // play time when loaded
    };
    // Text that is not a whole positive number loads no frames. " 3 " is trimmed and gives 1000 /
    // 3 = 333 ms. At 1001 the division would give 0, so the time is held at 1 ms. 4294967296 is 2
    // to the power 32, which must not wrap round to a rate of 0.
    const Case cases[] = {
        {"0", 0, 0},    {"-5", 0, 0},    {"abc", 0, 0},  {"", 0, 0},     {"2.5", 0, 0},        {"10fps", 0, 0},
        {"1", 1, 1000}, {" 3 ", 1, 333}, {"1000", 1, 1}, {"1001", 1, 1}, {"4294967296", 1, 1},
    };
    for (const Case& c : cases) {
        WriteFile("textures/rate.seq", BuildSeq(false, c.rate, {"fr"}));
        LogCapture log;
        CTexture T;
        T.set_name("rate");
        Device.m_timeContinualMs = 777;
        T.bind(0); // never divides by zero
        EXPECT_EQ(T.seqDATA.size(), c.frames) << "'" << c.rate << "'";
        // The log line and the frames exclude each other: a refused rate is reported, and an
        // accepted one stays silent.
        EXPECT_EQ(log.Has("! Sequence "), c.frames == 0) << "'" << c.rate << "'";
        if (c.frames)
            EXPECT_EQ(T.m_play_time, c.frameMs) << "'" << c.rate << "'";
        else
            EXPECT_EQ(Bound(0), nullptr) << "'" << c.rate << "'";
    }
}

TEST_F(TextureTest, CycledWordIgnoresLetterCase)
{
    WriteDds("c0", 1, 0xFF000000);
    WriteDds("c1", 2, 0xFF000000);
    // Written by hand to get the mixed case and the spaces around the word. Rate 5 gives 1000 / 5
    // = 200 ms.
    WriteFile("textures/cy.seq", "  CyClEd \n5\nc0\nc1\n");
    CTexture T;
    T.set_name("cy");
    T.Load();
    EXPECT_TRUE(T.flags.seqCycles);
    EXPECT_EQ(T.m_play_time, 200u);
    EXPECT_EQ(T.seqDATA.size(), 2u);
}

TEST(TextureSequenceFrame, ForwardsThenBackwards)
{
    struct Case
    {
        u32 t, ms, n;
        bool cycled;
        u32 frame;
    };
    // At 400 ms a cycled run of four is at step 4 of 8 and shows 7 - 4 = 3 again. The largest u32
    // with three frames is step 3 of 6, so frame 5 - 3 = 2, and uncycled it is a multiple of 3, so
    // frame 0. A frame time of 0 must not divide by zero and answers as 1 ms does: 12345 mod 2 =
    // 1.
    const Case cases[] = {
        {0, 100, 4, true, 0},          {399, 100, 4, true, 3}, {400, 100, 4, true, 3},  {700, 100, 4, true, 0},
        {800, 100, 4, true, 0},        {900, 100, 4, true, 1}, {400, 100, 4, false, 0}, {0xFFFFFFFFu, 1, 3, true, 2},
        {0xFFFFFFFFu, 1, 3, false, 0}, {5, 1, 1, true, 0},     {12345, 0, 2, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zk_texture::SequenceFrame(c.t, c.ms, c.n, c.cycled), c.frame)
            << c.t << " " << c.ms << " " << c.n << " " << c.cycled;
}

TEST(TextureFrameFits, PitchAndSizeMustMatch)
{
    struct Case
    {
        u32 surfaceW, surfaceH;
        int pitch;
        u32 w, h;
        bool fits;
    };
    // The pitch must be exactly four bytes for each texel of the frame's width, 320 x 4 = 1280, so
    // 1284 is refused. The frame may be lower than the surface, as 240 in 256, but not higher. A
    // width of 0 with pitch 0 would pass the multiplication and is still refused, as is a negative
    // pitch.
    const Case cases[] = {
        {320, 240, 1280, 320, 240, true},  {512, 256, 2048, 512, 240, true},   {320, 240, 1284, 320, 240, false},
        {320, 240, 1280, 320, 241, false}, {320, 240, 1280, 321, 240, false},  {256, 256, 1024, 320, 240, false},
        {320, 240, 0, 0, 240, false},      {320, 240, -1280, 320, 240, false},
    };
    for (const Case& c : cases) {
        D3DSURFACE_DESC d = {};
        d.Width = c.surfaceW;
        d.Height = c.surfaceH;
        EXPECT_EQ(zk_texture::FrameFits(d, c.pitch, c.w, c.h), c.fits)
            << c.surfaceW << "x" << c.surfaceH << " pitch " << c.pitch << " frame " << c.w << "x" << c.h;
    }
}

TEST_F(TextureTest, VideoTexturesEndInTheFatalErrorWithoutADecoder)
{
    for (const char* ext : {".ogm", ".avi"}) {
        WriteFile(std::string("textures/movie") + ext, "not a video");
        CTexture T;
        T.set_name("movie");
        // Caught by hand because both the kind and the text of the failure are checked, not just
        // its type.
        try {
            T.Load();
            ADD_FAILURE() << ext << " loaded";
        } catch (const zkDebugFailure& e) {
            EXPECT_EQ(e.kind(), zkDebugFailure::fail_fatal);
            EXPECT_NE(std::string(e.what()).find("Can't open video stream"), std::string::npos) << e.what();
        }
        // The throw leaves Load halfway, and T is still destroyed at the end of the round, so both
        // player pointers must be null and not half set.
        EXPECT_EQ(T.pAVI, nullptr);
        EXPECT_EQ(T.pTheora, nullptr);
        // Removed so that the .avi round does not find the .ogm file of the round before.
        std::filesystem::remove(m_dir / (std::string("textures/movie") + ext));
    }
}

TEST_F(TextureTest, VideoControlIsIgnoredWithoutTheora)
{
    CTexture T;
    T.set_name("$null");
    T.video_Play(TRUE, 5);
    T.video_Pause(TRUE);
    T.video_Stop();
    EXPECT_FALSE(T.video_IsPlaying());
    T.video_Sync(42);
    // video_Sync stores the time it is given even when there is no stream to pass it to.
    EXPECT_EQ(T.m_play_time, 42u);
}

} // namespace

namespace {

// The sample data's textures, built by the writers into the build's game data.
class SampleTextureTest : public TextureTest
{
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        // FS is global and the base set-up comes first, so it is closed and opened again to make
        // texture names resolve in the sample data.
        FS._destroy();
        FS._initialize(ZK_GAMEDATA_DIR "/fs.ltx");
    }
};

TEST_F(SampleTextureTest, LoadingScreenPictureHoldsItsPattern)
{
    CTexture T;
    T.set_name("ui\\ui_load");
    T.bind(0);
    ASSERT_NE(T.pSurface, nullptr);
    EXPECT_EQ(T.get_Width(), 1024u);
    EXPECT_EQ(T.get_Height(), 1024u);
    EXPECT_EQ(T.flags.MemoryUsage, 1024u * 1024 * 4);
    D3DLOCKED_RECT R = {};
    IDirect3DTexture9* T2 = static_cast<IDirect3DTexture9*>(T.pSurface);
    ASSERT_EQ(T2->LockRect(0, &R, nullptr, 0), D3D_OK);
    // The points run along the falling diagonal, so x and y change together and swapped or flipped
    // axes show up. 255 and 256 test both sides of a 256 texel edge.
    for (u32 xy : {0u, 1u, 255u, 256u, 700u, 1023u}) {
        const u32 x = xy, y = 1023 - xy;
        u32 v = 0;
        // Rows are Pitch bytes apart, which may be more than 1024 x 4, so y is multiplied by the
        // pitch and only x by the texel size.
        std::memcpy(&v, static_cast<const u8*>(R.pBits) + size_t(y) * R.Pitch + x * 4, 4);
        EXPECT_EQ(v, DdsPatternColor(x, y, 0, 0)) << x << "," << y;
    }
    T2->UnlockRect(0);
}

TEST_F(SampleTextureTest, FlashSequenceHasFourCycledFrames)
{
    CTexture T;
    T.set_name("fx\\fx_flash");
    T.Load();
    EXPECT_EQ(T.seqDATA.size(), 4u);
    EXPECT_TRUE(T.flags.seqCycles);
    // 125 ms a frame is a rate of 8, as 1000 / 8 = 125.
    EXPECT_EQ(T.m_play_time, 125u);
}

} // namespace
