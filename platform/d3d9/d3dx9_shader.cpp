// D3DX buffers, the comment search in compiled code and the shader compiler's
// entry point.
#include "platform/d3d9/d3dx9shader.h"

#include <atomic>
#include <cstring>
#include <new>

namespace
{
class CBuffer final : public ID3DXBuffer
{
  public:
    explicit CBuffer(DWORD size) : m_size(size), m_data(size ? new (std::nothrow) u8[size]() : nullptr) {}
    ~CBuffer() { delete[] m_data; }
    bool Valid() const { return m_size == 0 || m_data != nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (std::memcmp(&riid, &IID_ID3DXBuffer, sizeof(GUID)) == 0)
        {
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
    if (!b || !b->Valid())
    {
        delete b;
        return E_OUTOFMEMORY;
    }
    *ppBuffer = b;
    return S_OK;
}

HRESULT WINAPI D3DXFindShaderComment(const DWORD*, DWORD, LPCVOID* ppData, UINT* pSizeInBytes)
{
    if (ppData) *ppData = nullptr;
    if (pSizeInBytes) *pSizeInBytes = 0;
    return E_NOTIMPL;
}

HRESULT WINAPI D3DXCompileShader(LPCSTR, UINT, const D3DXMACRO*, LPD3DXINCLUDE, LPCSTR, LPCSTR, DWORD,
                                 LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE*)
{
    if (ppShader) *ppShader = nullptr;
    if (ppErrorMsgs) *ppErrorMsgs = nullptr;
    return E_NOTIMPL;
}
