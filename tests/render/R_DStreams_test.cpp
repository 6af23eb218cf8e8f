// The dynamic vertex and index streams and the quad index buffer over the
// Direct3D stand-in: creation, the ring's lock positions, flags and wraps,
// caller errors, failed creation, the device-reset pair and the quad indices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/HW.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/win32/win32_window.h"
#include "tests/support/TestWindow.h"
#include "render/R_Backend.h"
#include "render/R_DStreams.h"

namespace {

// The window is a function-local static, so the first call makes it and later calls share it;
// nothing in these tests destroys it.
HWND TestWindow()
{
    static HWND window = test_support::MakeTestWindow("dstreams_test", 640, 480);
    return window;
}

class StreamTest : public ::testing::Test
{
protected:
    // Leftover injected failures are cleared before the device is created, so one set by an
    // earlier test cannot hit this CreateDevice. A failed ASSERT here skips the test body, but
    // gtest still runs TearDown.
    void SetUp() override
    {
        Debug.set_test_mode(true);
        ZkD3D_Restore();
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(TestWindow());
        ASSERT_EQ(
            m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, TestWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
            D3D_OK);
        // The streams create their buffers through the global HW.pDevice, so it has to point at
        // this test's device before any Create. The previous value goes back in TearDown.
        m_savedDevice = HW.pDevice;
        HW.pDevice = m_device;
        // Cleared a second time so that the device creation is not in the list: tests read the
        // recorded calls from index 0.
        StandIn::ClearCalls();
    }

    // The order matters: the streams give up their buffers first, then the device and the Direct3D
    // object are released, and only then are live objects counted. A buffer that a test made
    // itself and did not release is counted here as a leak.
    void TearDown() override
    {
        m_vs.Destroy();
        m_is.Destroy();
        HW.pDevice = m_savedDevice;
        // Both pointers can still be null when SetUp stopped at one of its assertions.
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        EXPECT_EQ(ZkD3D_RefusedCalls(), 0u) << "the Direct3D stand-in refused a call";
        EXPECT_EQ(ZkD3D_LiveObjects(), 0u) << "a buffer or the device was leaked";
        ZkD3D_Restore();
        StandIn::ClearFailures();
    }

    // The "Lock" lines recorded since the last ClearCalls, without the buffer pointer.
    static std::vector<std::string> Locks()
    {
        std::vector<std::string> out;
        for (const std::string& c : StandIn::Calls("d3d9")) {
            if (c.rfind("Lock ", 0) != 0) continue;
            unsigned offset = 0, size = 0, flags = 0;
            void* p = nullptr;
            // All four fields must parse, otherwise the line is dropped. A recorded lock at offset
            // 28 of 112 bytes with D3DLOCK_NOOVERWRITE comes out as "28 112 nooverwrite", which is
            // the form the step tables use.
            if (std::sscanf(c.c_str(), "Lock %p %u %u 0x%X", &p, &offset, &size, &flags) == 4)
                out.push_back(std::to_string(offset) + " " + std::to_string(size) + " " + FlagName(flags));
        }
        return out;
    }
    // The whole value is compared, not single bits, so a discard combined with another flag does
    // not come out as "discard" and fails the comparison with the expected string.
    static std::string FlagName(unsigned flags)
    {
        if (flags == D3DLOCK_DISCARD) return "discard";
        if (flags == D3DLOCK_NOOVERWRITE) return "nooverwrite";
        return "0x" + std::to_string(flags);
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DDevice9* m_savedDevice = nullptr;
    // gtest builds a new fixture object for each test, so a stream's position and discard count
    // never carry over from one test to the next.
    _VertexStream m_vs;
    _IndexStream m_is;
};

TEST_F(StreamTest, CreateEvictsThenMakesDynamicWriteOnlyDefaultPoolBuffers)
{
    LogCaptureScope log;
    m_vs.Create();
    m_is.Create();
    const std::vector<std::string> calls = StandIn::Calls("d3d9");
    // Two calls per stream, and the eviction has to come before the creation of each buffer.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "EvictManagedResources");
    // 1572864 is 0x180000 bytes, the 1536K of the log line. 0x208 is D3DUSAGE_DYNAMIC (0x200) with
    // D3DUSAGE_WRITEONLY (0x8), then FVF 0 and pool 0, which is D3DPOOL_DEFAULT. Only the text
    // before " ->" is compared.
    EXPECT_EQ(calls[1].substr(0, calls[1].find(" ->")), "CreateVertexBuffer 1572864 0x208 0x0 0");
    EXPECT_EQ(calls[2], "EvictManagedResources");
    // Same usage and pool as the vertex buffer; 524288 bytes are 512K and 101 is D3DFMT_INDEX16.
    EXPECT_EQ(calls[3].substr(0, calls[3].find(" ->")), "CreateIndexBuffer 524288 0x208 101 0");
    EXPECT_TRUE(log.Contains("* DVB created: 1536K"));
    EXPECT_TRUE(log.Contains("* DIB created: 512K"));
    EXPECT_NE(m_vs.Buffer(), nullptr);
    EXPECT_NE(m_is.Buffer(), nullptr);
    EXPECT_EQ(m_vs.mSize, 0x180000u);
    EXPECT_EQ(m_is.mSize, 0x80000u);
    EXPECT_EQ(m_vs.mWritePos, 0u);
    EXPECT_EQ(m_vs.DiscardID(), 0u);

    // Creating again replaces the buffers without leaking them.
    const u32 live = ZkD3D_LiveObjects();
    // Create runs here on streams that already hold a buffer. The live count can only stay equal
    // if each old buffer is released as its replacement is made.
    m_vs.Create();
    m_is.Create();
    EXPECT_EQ(ZkD3D_LiveObjects(), live);
}

// One step of a sequence of vertex locks: lock count x stride, unlock `written`.
struct VertexStep
{
    const char* what;
    bool flush; // frame start before the lock
    // count and stride give the size of the lock; written is the number of vertices handed to
    // Unlock and may be smaller than count.
    u32 count, stride, written;
    u32 first;        // expected first vertex
    const char* lock; // expected "offset size flags"
    u32 discards;     // expected DiscardID afterwards
    u32 posAfter;     // expected mWritePos after the unlock
};

// An append starts at vertex floor(position / stride) + 1, which keeps the offset a multiple of
// the new stride and behind the old data. From position 140 with stride 28 that is 5 + 1 = 6, so
// offset 168. If that vertex plus count reaches the capacity in vertices, the lock goes to 0 with
// a discard instead: 10 + 98293 = 98303 still appends, 11 + 98293 = 98304 wraps. The steps share
// one stream, so each row depends on the rows before it.
TEST_F(StreamTest, VertexLocksAppendOneSlotOnAndWrapWithADiscard)
{
    constexpr u32 cap16 = 0x180000 / 16; // 98304 slots of 16 bytes
    const VertexStep steps[] = {
        {"first lock after Create starts at vertex 1", false, 4, 28, 4, 1, "28 112 nooverwrite", 0, 140},
        {"behind the written block, one slot on", false, 4, 28, 4, 6, "168 112 nooverwrite", 0, 280},
        {"another stride: floor(280/20)+1", false, 3, 20, 1, 15, "300 60 nooverwrite", 0, 320},
        {"fewer written than locked", false, 2, 28, 2, 12, "336 56 nooverwrite", 0, 392},
        {"frame start discards at 0", true, 4, 28, 4, 0, "0 112 discard", 1, 112},
        {"after a wrap appends again", false, 1, 16, 1, 8, "128 16 nooverwrite", 1, 144},
        {"start + count one below capacity appends", false, cap16 - 11, 16, 0, 10, "160 1572688 nooverwrite", 1, 160},
        {"start + count equal to capacity wraps", false, cap16 - 11, 16, 0, 0, "0 1572688 discard", 2, 0},
        {"a lock of the whole buffer wraps", false, cap16, 16, cap16, 0, "0 1572864 discard", 3, 0x180000},
        {"a full stream wraps", false, 1, 16, 1, 0, "0 16 discard", 4, 16},
    };
    m_vs.Create();
    StandIn::ClearCalls();
    for (const VertexStep& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.flush) m_vs.Flush();
        // Cleared after the optional Flush, so the list checked below holds just what this one
        // Lock did.
        StandIn::ClearCalls();
        // No step expects 12345, so a Lock that leaves the output untouched fails the comparison.
        u32 first = 12345;
        void* p = m_vs.Lock(s.count, s.stride, first);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(first, s.first);
        EXPECT_EQ(Locks(), std::vector<std::string>{s.lock});
        EXPECT_EQ(m_vs.DiscardID(), s.discards);
        // The position moves by what was written, not by what was locked. The third step locks 3
        // vertices of 20 bytes at offset 300 but writes one, so it ends at 320 and not at 360.
        m_vs.Unlock(s.written, s.stride);
        EXPECT_EQ(m_vs.mWritePos, s.posAfter);
    }
}

// Bytes land where the first vertex says: a write through the pointer is read back at first * stride.
TEST_F(StreamTest, TheLockedPointerIsTheBufferAtTheFirstVertex)
{
    m_vs.Create();
    u32 first = 0;
    // The first pass gets vertex 1 (byte 24) and leaves the position at 72; the second gets 72 /
    // 24 + 1 = 4 (byte 96). The second pass therefore catches a pointer that ignores the offset,
    // and the marker value differs per pass.
    for (int i = 0; i < 2; ++i) {
        u8* p = static_cast<u8*>(m_vs.Lock(2, 24, first));
        ASSERT_NE(p, nullptr);
        p[0] = u8(0xA0 + i);
        m_vs.Unlock(2, 24);
        u8* all = nullptr;
        // Offset 0 and size 0 lock the whole buffer, so the byte is looked up from the buffer's
        // start, independently of the pointer the stream returned.
        ASSERT_EQ(m_vs.Buffer()->Lock(0, 0, reinterpret_cast<void**>(&all), 0), D3D_OK);
        EXPECT_EQ(all[first * 24], u8(0xA0 + i));
        m_vs.Buffer()->Unlock();
    }
}

// Like VertexStep but without a stride, because an index is 2 bytes. first and posAfter count
// indices, while the numbers in lock are bytes: position 6 means offset 12.
struct IndexStep
{
    const char* what;
    bool flush;
    u32 count, written;
    u32 first;
    const char* lock;
    u32 discards;
    u32 posAfter;
};

// Unlike the vertex stream there is no slot left free, as the index size never changes: the next
// lock starts exactly at the write position. At position 21 a lock of 262122 indices ends at byte
// 524286 and appends, while 262123 indices would end at 524288, the full size, and wrap. A lock
// that exactly fills the rest of the buffer therefore already discards.
TEST_F(StreamTest, IndexLocksAppendWithoutGapsAndWrapAtTheExactEnd)
{
    constexpr u32 capacity = 0x80000 / 2; // 262144 indices
    const IndexStep steps[] = {
        {"first lock after Create at 0, no discard", false, 6, 6, 0, "0 12 nooverwrite", 0, 6},
        {"directly behind", false, 12, 12, 6, "12 24 nooverwrite", 0, 18},
        {"fewer written than locked", false, 12, 3, 18, "36 24 nooverwrite", 0, 21},
        {"2*(pos+count) one below the size appends", false, capacity - 22, 0, 21, "42 524244 nooverwrite", 0, 21},
        {"2*(pos+count) equal to the size wraps", false, capacity - 21, 5, 0, "0 524246 discard", 1, 5},
        {"frame start discards at 0", true, 3, 3, 0, "0 6 discard", 2, 3},
        {"the whole buffer wraps", false, capacity, capacity, 0, "0 524288 discard", 3, capacity},
    };
    m_is.Create();
    for (const IndexStep& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.flush) m_is.Flush();
        StandIn::ClearCalls();
        u32 first = 12345;
        u16* p = m_is.Lock(s.count, first);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(first, s.first);
        EXPECT_EQ(Locks(), std::vector<std::string>{s.lock});
        EXPECT_EQ(m_is.DiscardID(), s.discards);
        m_is.Unlock(s.written);
        EXPECT_EQ(m_is.mWritePos, s.posAfter);
    }
}

// A zero count, or more than the stream holds (also when count x stride passes 32 bits), fails
// the stream's assertion and leaves the stream where it was.
TEST_F(StreamTest, ZeroOrOversizedLocksFailTheAssertionAndMoveNothing)
{
    struct Case
    {
        u32 count, stride;
    };
    // 0x180000 / 28 + 1 is 56174 vertices, or 1572872 bytes, 8 more than the buffer holds. In 32
    // bits 0x80000000 * 2 would become 0 and 0x40000001 * 4 would become 4, and both would pass a
    // size check, so the product has to be formed in a wider type. The last pair shows that a zero
    // stride is refused as well.
    const Case vcases[] = {{0, 28}, {0x180000 / 28 + 1, 28}, {0x80000000u, 2}, {0x40000001u, 4}, {4, 0}};
    // The stride is not used for indices. 262145 indices are one too many, and 0x80000000 doubled
    // is 0 in 32 bits.
    const Case icases[] = {{0, 0}, {0x80000 / 2 + 1, 0}, {0x80000000u, 0}};
    m_vs.Create();
    m_is.Create();
    u32 first = 0;
    for (const Case& c : vcases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.stride));
        try {
            m_vs.Lock(c.count, c.stride, first);
            ADD_FAILURE() << "no assertion";
        } catch (const zkDebugFailure& f) {
            // The message carries the text of the asserted expression and the function's name, so
            // rewording the condition in the stream, even its spacing, changes what this test
            // finds.
            EXPECT_NE(std::string(f.what()).find("(bytes_need<=mSize) && vl_Count"), std::string::npos) << f.what();
            EXPECT_NE(std::string(f.what()).find("_VertexStream::Lock"), std::string::npos) << f.what();
        }
        // Checked after each case, because the assertion has to fire before the stream changes its
        // position or discard count.
        EXPECT_EQ(m_vs.mWritePos, 0u);
        EXPECT_EQ(m_vs.DiscardID(), 0u);
    }
    for (const Case& c : icases) {
        SCOPED_TRACE(std::to_string(c.count));
        try {
            m_is.Lock(c.count, first);
            ADD_FAILURE() << "no assertion";
        } catch (const zkDebugFailure& f) {
            EXPECT_NE(std::string(f.what()).find("(2*Count<=mSize) && Count"), std::string::npos) << f.what();
            EXPECT_NE(std::string(f.what()).find("_IndexStream::Lock"), std::string::npos) << f.what();
        }
        EXPECT_EQ(m_is.mWritePos, 0u);
        EXPECT_EQ(m_is.DiscardID(), 0u);
    }
}

// The device refuses the buffer: the error names the call, and later locks answer null, unmoved.
TEST_F(StreamTest, AFailedCreationReportsTheCallAndLocksThenAnswerNull)
{
    StandIn::InjectFailure("d3d9.CreateVertexBuffer");
    StandIn::InjectFailure("d3d9.CreateIndexBuffer");
    try {
        m_vs.Create();
        ADD_FAILURE() << "no error";
    } catch (const zkDebugFailure& f) {
        // The message quotes the creation call as it is written in the stream, spaces included, so
        // reformatting that call means updating this string too.
        EXPECT_NE(std::string(f.what()).find("HW.pDevice->CreateVertexBuffer( mSize, "
                                             "D3DUSAGE_WRITEONLY|D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &pVB, NULL)"),
                  std::string::npos)
            << f.what();
    }
    try {
        m_is.Create();
        ADD_FAILURE() << "no error";
    } catch (const zkDebugFailure& f) {
        EXPECT_NE(std::string(f.what()).find("HW.pDevice->CreateIndexBuffer( mSize, "
                                             "D3DUSAGE_WRITEONLY|D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, D3DPOOL_DEFAULT, "
                                             "&pIB, NULL)"),
                  std::string::npos)
            << f.what();
    }
    ASSERT_EQ(m_vs.Buffer(), nullptr);
    ASSERT_EQ(m_is.Buffer(), nullptr);
    // 99 is neither the expected answer nor a likely position: it shows that Lock sets the output
    // to 0 even when it returns null.
    u32 first = 99;
    EXPECT_EQ(m_vs.Lock(4, 28, first), nullptr);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(m_is.Lock(6, first), nullptr);
    // A caller may pair Unlock with a Lock that returned null; with no buffer the position must
    // not advance.
    m_vs.Unlock(4, 28);
    m_is.Unlock(6);
    EXPECT_EQ(m_vs.mWritePos, 0u);
    EXPECT_EQ(m_is.mWritePos, 0u);
    EXPECT_EQ(m_vs.DiscardID(), 0u);
    EXPECT_EQ(m_is.DiscardID(), 0u);
}

TEST_F(StreamTest, ResetBeginKeepsTheOldBufferAsIdentityAndResetEndMakesANewOne)
{
    m_vs.Create();
    m_is.Create();
    u32 first = 0;
    m_vs.Lock(4, 28, first);
    m_vs.Unlock(4, 28);
    // The flush and the second lock give the vertex stream a discard count of 1 and a position of
    // 112. Without them the check for zeros after reset_begin would prove less.
    m_vs.Flush();
    m_vs.Lock(4, 28, first);
    m_vs.Unlock(4, 28);
    m_is.Lock(6, first);
    m_is.Unlock(6);
    // After reset_begin these pointers refer to released buffers. They serve for comparison only
    // and must not be dereferenced.
    IDirect3DVertexBuffer9* oldVB = m_vs.Buffer();
    IDirect3DIndexBuffer9* oldIB = m_is.Buffer();
    const u32 live = ZkD3D_LiveObjects();

    m_is.reset_begin();
    m_vs.reset_begin();
    EXPECT_EQ(ZkD3D_LiveObjects(), live - 2) << "both buffers released";
    EXPECT_EQ(m_vs.pVB_prev, oldVB);
    EXPECT_EQ(m_is.pIB_prev, oldIB);
    EXPECT_EQ(m_vs.Buffer(), nullptr);
    EXPECT_EQ(m_is.Buffer(), nullptr);
    EXPECT_EQ(m_vs.mSize + m_vs.mWritePos + m_vs.mDiscards, 0u);
    EXPECT_EQ(m_is.mSize + m_is.mWritePos + m_is.mDiscards, 0u);

    LogCaptureScope log;
    m_vs.reset_end();
    m_is.reset_end();
    EXPECT_TRUE(log.Contains("* DVB created: 1536K"));
    EXPECT_TRUE(log.Contains("* DIB created: 512K"));
    EXPECT_NE(m_vs.Buffer(), nullptr);
    EXPECT_NE(m_is.Buffer(), nullptr);
    EXPECT_EQ(m_vs.mSize, 0x180000u);
    EXPECT_EQ(m_vs.DiscardID(), 0u);
    EXPECT_EQ(m_is.mWritePos, 0u);
    // The old address outlives reset_end so that geometry made on the old buffer can still be
    // recognised and moved to the new one.
    EXPECT_EQ(m_vs.pVB_prev, oldVB) << "kept until the next reset";
    StandIn::ClearCalls();
    EXPECT_NE(m_vs.Lock(4, 28, first), nullptr) << "locks work on the new buffer";
    // The new buffer starts as after Create: vertex 1, byte offset 28, no discard.
    EXPECT_EQ(first, 1u);
    m_vs.Unlock(4, 28);
    EXPECT_EQ(Locks(), std::vector<std::string>{"28 112 nooverwrite"});
}

struct QuadCase
{
    BOOL software;
    DWORD usage;
};

// Inherits the device and the leak check of StreamTest, so the quad buffer has to be released
// before the test ends.
class QuadIBTest : public StreamTest, public ::testing::WithParamInterface<QuadCase>
{
};

TEST_P(QuadIBTest, HoldsFourThousandNinetySixQuadsInStripOrder)
{
    // The capability bit is global. It is put back right after CreateQuadIB and before the first
    // ASSERT, since a failed ASSERT leaves the function and would leave the bit changed for other
    // tests.
    const u32 savedSoftware = HW.m_caps.m_vertexBits.software;
    HW.m_caps.m_vertexBits.software = GetParam().software ? 1 : 0;
    CBackend backend;
    backend.CreateQuadIB();
    HW.m_caps.m_vertexBits.software = savedSoftware;
    ASSERT_NE(backend.QuadIB, nullptr);
    D3DINDEXBUFFER_DESC desc = {};
    ASSERT_EQ(backend.QuadIB->GetDesc(&desc), D3D_OK);
    // 4096 quads * 6 indices * 2 bytes = 49152.
    EXPECT_EQ(desc.Size, 49152u);
    EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, GetParam().usage);

    u16* I = nullptr;
    ASSERT_EQ(backend.QuadIB->Lock(0, 0, reinterpret_cast<void**>(&I), 0), D3D_OK);
    const std::vector<u16> q0(I, I + 6), q4095(I + 4095 * 6, I + 4096 * 6);
    EXPECT_EQ(q0, (std::vector<u16>{0, 1, 2, 3, 2, 1}));
    // The last quad starts at vertex 4 * 4095 = 16380 and ends at 16383, well within 16 bits.
    EXPECT_EQ(q4095, (std::vector<u16>{16380, 16381, 16382, 16383, 16382, 16381}));
    for (u32 q = 0; q < 4096; ++q) {
        const u16 v = u16(4 * q);
        // Each quad is two triangles sharing the edge between v + 1 and v + 2. Quad 1 has v = 4
        // and gives 4, 5, 6 and 7, 6, 5.
        const u16 want[6] = {v, u16(v + 1), u16(v + 2), u16(v + 3), u16(v + 2), u16(v + 1)};
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(I[q * 6 + k], want[k]) << "quad " << q << " index " << k;
    }
    backend.QuadIB->Unlock();
    backend.QuadIB->Release();
    backend.QuadIB = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Usage, QuadIBTest,
                         ::testing::Values(QuadCase{FALSE, D3DUSAGE_WRITEONLY},
                                           QuadCase{TRUE, D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING}));

// The stand-in records a buffer lock's offset, size and flags only while state recording is on.
TEST_F(StreamTest, StandInRecordsBufferLocksWithStateRecording)
{
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateIndexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                          &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    StandIn::ClearCalls();
    ASSERT_EQ(ib->Lock(8, 16, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    ib->Unlock();
    ZkD3D_RecordStates(FALSE);
    // This lock happens with recording off and must leave no line, so the list below holds only
    // the first one. Locks() depends on recording being on.
    ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    ib->Unlock();
    ZkD3D_RecordStates(TRUE);
    EXPECT_EQ(Locks(), std::vector<std::string>{"8 16 nooverwrite"});
    ib->Release();
}

} // namespace
