// The dynamic vertex and index streams.
#include "render/R_DStreams.h"

#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"

namespace {
constexpr u32 kVertexStreamBytes = 0x180000; // 1536 K
constexpr u32 kIndexStreamBytes = 0x80000;   // 512 K, 262,144 indices

template <class T> void ReleaseCom(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

// The device's managed resources go first, so the default-pool buffer finds room.
void EvictManaged()
{
    if (HW.pDevice) HW.pDevice->EvictManagedResources();
}
} // namespace

// Vertex stream ----------------------------------------------------------------------

void _VertexStream::_clear()
{
    pVB = nullptr;
    mSize = 0;
    mWritePos = 0;
    mDiscards = 0;
}

void _VertexStream::Create()
{
    ReleaseCom(pVB); // a second Create must not leak the buffer it replaces
    EvictManaged();
    mSize = kVertexStreamBytes;
    const HRESULT hr = HW.pDevice ? HW.pDevice->CreateVertexBuffer(mSize, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                                                   D3DPOOL_DEFAULT, &pVB, nullptr)
                                  : D3DERR_INVALIDCALL;
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(hr,
                        "HW.pDevice->CreateVertexBuffer( mSize, D3DUSAGE_WRITEONLY|D3DUSAGE_DYNAMIC, 0, "
                        "D3DPOOL_DEFAULT, &pVB, NULL)",
                        __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    ZK_ASSERT_SITE(pVB, Debug.fail("pVB", __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));
    mWritePos = 0;
    mDiscards = 0;
    Msg("* DVB created: %dK", int(mSize / 1024));
}

void _VertexStream::Destroy()
{
    ReleaseCom(pVB);
    _clear();
}

void _VertexStream::reset_begin()
{
    pVB_prev = pVB;
    Destroy();
}

void* _VertexStream::Lock(u32 vl_Count, u32 stride, u32& vOffset)
{
    vOffset = 0;
    // 64 bits: a huge count times the stride must not wrap around to a small lock.
    const u64 bytes_need = u64(vl_Count) * stride;
    ZK_ASSERT_SITE(
        (bytes_need <= mSize) && vl_Count && stride,
        Debug.fail("(bytes_need<=mSize) && vl_Count", __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));
    // An ignored caller error or a missing buffer: nothing to write into, and the position stays.
    if (!pVB || !vl_Count || !stride || bytes_need > mSize) return nullptr;

    // One slot past the floor, also on an exact multiple: keeps any stride aligned.
    const u32 start = mWritePos / stride + 1;
    const u32 capacity = mSize / stride;
    u32 pos;
    DWORD flags;
    bool wrap;
    if (u64(start) + vl_Count < capacity) {
        pos = start * stride;
        flags = D3DLOCK_NOOVERWRITE;
        wrap = false;
    } else {
        pos = 0;
        flags = D3DLOCK_DISCARD;
        wrap = true;
    }

    void* data = nullptr;
    if (FAILED(pVB->Lock(pos, u32(bytes_need), &data, flags)) || !data) return nullptr;
    mWritePos = pos;
    if (wrap) ++mDiscards;
    vOffset = wrap ? 0 : start;
    return data;
}

void _VertexStream::Unlock(u32 count, u32 stride)
{
    if (!pVB) return;
    // Capped at the size: an over-long count then only forces the next lock to wrap.
    const u64 pos = u64(mWritePos) + u64(count) * stride;
    mWritePos = pos < mSize ? u32(pos) : mSize;
    pVB->Unlock();
}

// Index stream -----------------------------------------------------------------------

void _IndexStream::_clear()
{
    pIB = nullptr;
    mSize = 0;
    mWritePos = 0;
    mDiscards = 0;
}

void _IndexStream::Create()
{
    ReleaseCom(pIB); // a second Create must not leak the buffer it replaces
    EvictManaged();
    mSize = kIndexStreamBytes;
    const HRESULT hr = HW.pDevice ? HW.pDevice->CreateIndexBuffer(mSize, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                                  D3DFMT_INDEX16, D3DPOOL_DEFAULT, &pIB, nullptr)
                                  : D3DERR_INVALIDCALL;
    {
        static bool ignore = false;
        if (!ignore && FAILED(hr))
            Debug.error(hr,
                        "HW.pDevice->CreateIndexBuffer( mSize, D3DUSAGE_WRITEONLY|D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, "
                        "D3DPOOL_DEFAULT, &pIB, NULL)",
                        __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore);
    }
    ZK_ASSERT_SITE(pIB, Debug.fail("pIB", __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));
    mWritePos = 0;
    mDiscards = 0;
    Msg("* DIB created: %dK", int(mSize / 1024));
}

void _IndexStream::Destroy()
{
    ReleaseCom(pIB);
    _clear();
}

void _IndexStream::reset_begin()
{
    pIB_prev = pIB;
    Destroy();
}

u16* _IndexStream::Lock(u32 Count, u32& vOffset)
{
    vOffset = 0;
    const u64 bytes_need = u64(Count) * 2;
    ZK_ASSERT_SITE((bytes_need <= mSize) && Count,
                   Debug.fail("(2*Count<=mSize) && Count", __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));
    if (!pIB || !Count || bytes_need > mSize) return nullptr;

    // Indices all have one size, so no slot is skipped. The frame start puts a byte count here, which wraps too.
    const bool wrap = 2 * (u64(mWritePos) + Count) >= mSize;
    const u32 pos = wrap ? 0 : mWritePos;
    void* data = nullptr;
    if (FAILED(pIB->Lock(pos * 2, u32(bytes_need), &data, wrap ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE)) || !data)
        return nullptr;
    if (wrap) ++mDiscards;
    mWritePos = pos;
    vOffset = pos;
    return static_cast<u16*>(data);
}

void _IndexStream::Unlock(u32 count)
{
    if (!pIB) return;
    const u64 pos = u64(mWritePos) + count;
    mWritePos = pos < mSize ? u32(pos) : mSize;
    pIB->Unlock();
}
