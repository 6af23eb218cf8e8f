// D3DX buffers and the comment search in compiled code.
#include "platform/d3d9/d3dx9shader.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
// Holds a zeroed, reference-counted block of bytes and searches compiled shader code for a tagged
// comment. D3DXCreateBuffer hands out the block with one reference, and the last Release frees
// object and bytes together. D3DXFindShaderComment uses no buffer: its result points into the
// caller's code and lives only as long as that code.
class CBuffer final : public ID3DXBuffer
{
public:
    explicit CBuffer(DWORD size) : m_size(size), m_data(size ? new (std::nothrow) u8[size]() : nullptr) {}
    ~CBuffer() { delete[] m_data; }
    // An empty buffer has a null pointer by design, so null means a failed allocation only when
    // the size is not zero.
    bool Valid() const { return m_size == 0 || m_data != nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (std::memcmp(&riid, &IID_ID3DXBuffer, sizeof(GUID)) == 0) {
            *ppv = static_cast<ID3DXBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because no member may be read after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_data; }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return m_size; }

private:
    std::atomic<ULONG> m_refs{1};
    DWORD m_size;
    u8* m_data;
};
} // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer)
{
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = nullptr;
    CBuffer* b = new (std::nothrow) CBuffer(NumBytes);
    if (!b || !b->Valid()) {
        // No reference has been handed out yet, so a direct delete is right; it also accepts null.
        delete b;
        return E_OUTOFMEMORY;
    }
    *ppBuffer = b;
    return S_OK;
}

HRESULT WINAPI D3DXFindShaderComment(const DWORD* pFunction, DWORD FourCC, LPCVOID* ppData, UINT* pSizeInBytes)
{
    if (ppData) *ppData = nullptr;
    if (pSizeInBytes) *pSizeInBytes = 0;
    if (!pFunction) return D3DERR_INVALIDCALL;
    const DWORD version = pFunction[0];
    if ((version & 0xFFFF0000u) != 0xFFFE0000u && (version & 0xFFFF0000u) != 0xFFFF0000u) return D3DERR_INVALIDCALL;
    // The code carries no length: walk to the end token, stepping over comments
    // whole; a walk longer than any shader means the code is bad.
    constexpr size_t kLimit = size_t(1) << 20;
    size_t i = 1;
    while (i < kLimit) {
        const DWORD token = pFunction[i];
        if (token == D3DSIO_END) return S_FALSE;
        if ((token & D3DSI_OPCODE_MASK) != D3DSIO_COMMENT) {
            ++i;
            continue;
        }
        // The size counts the DWORDs after the token, tag included: with 5, a match yields 4 * 4 =
        // 16 bytes, and a mismatch moves on by 6.
        const DWORD dwords = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
        if (dwords >= 1 && pFunction[i + 1] == FourCC) {
            if (ppData) *ppData = pFunction + i + 2;
            if (pSizeInBytes) *pSizeInBytes = UINT((dwords - 1) * sizeof(DWORD));
            return S_OK;
        }
        i += 1 + dwords;
    }
    return D3DERR_INVALIDCALL;
}
