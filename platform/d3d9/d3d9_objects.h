// Inside the Direct3D 9 stand-in: the object classes behind the interfaces.
//
// Counting: every object has a public count (AddRef/Release, what the
// platform reports) and internal holds (bindings on the device, state blocks,
// the device's own back buffer and depth surface). An object goes away when
// both are zero. A resource holds a public reference on its device while its
// own public count is above zero, so a device outlives everything the engine
// still holds. Surfaces of a texture share their container's count.
// Freed objects are wiped and their memory is never handed out again in the
// run, so a stale pointer never aliases a newer object.
#pragma once
#include "platform/d3d9/d3d9_control.h"
#include <atomic>
#include <map>
#include <vector>

namespace zkd3d {

class CDirect3D9;
class CDevice;

// Records one call when state recording is on (state setters) or always (the rest).
void RecordCall(bool isState, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The adapters configured for new Direct3D objects.
std::vector<ZkD3DAdapter> ConfiguredAdapters();
// Consumes one configured creation refusal matching the flags; S_OK when none.
HRESULT TakeCreationRefusal(DWORD flags);
// Consumes one configured reset failure; S_OK when none.
HRESULT TakeResetFailure();
bool StrictReset();
// Whether draws reach the pixels (ZkD3D_Rasterize).
bool RasterizeOn();
// Whether fixed-function draws of untransformed vertices are placed by the
// world, view and projection transforms and rasterized too: ZK_D3D_TRANSFORM=1
// in the environment (the sample run's pictures of the models; off otherwise,
// so the recorded draws alone stay the stand-in's contract for them).
bool TransformDrawsOn();
// Whether draws keep their vertices: for the rasterizer or the record; not when both are off.
bool KeepDrawVertices();
// The counters behind ZkD3D_GetCounters; devices may count from several threads.
struct SCounters
{
    std::atomic<u32> devicesCreated{0}, resets{0}, presents{0}, scenes{0}, clears{0}, draws{0}, stateChanges{0},
        rasterized{0};
};
SCounters& Counters();
// Keeps the last draw and the bytes of its vertices (swapped in: the caller
// gets the previous buffer back to fill next time).
void NoteLastDraw(const ZkD3DDraw& draw, std::vector<u8>& vertices);
// Counts a call refused for bad arguments or state, records "refused <method>"
// and returns D3DERR_INVALIDCALL for the caller to hand back.
HRESULT Refuse(const char* method);
void NoteDevice(CDevice* device, bool alive);

// Bytes per pixel (block formats: 0) and block size in bytes (others: 0).
UINT FormatBytesPerPixel(D3DFORMAT f);
UINT FormatBlockBytes(D3DFORMAT f);
// Row pitch and row count of a w x h surface of the format.
UINT FormatPitch(D3DFORMAT f, UINT w);
UINT FormatRows(D3DFORMAT f, UINT h);
bool IsDepthFormat(D3DFORMAT f);
bool HasStencil(D3DFORMAT f);

class CSurface;
// Client size of a window of the window stand-in; false when it is not one.
bool WindowClientSize(HWND hwnd, LONG* width, LONG* height);
// Shows the surface in the window when the window is visible on a real display.
void PresentToWindow(HWND hwnd, CSurface* backBuffer);

// Memory of the interface objects: never reused within the run.
void* ObjectAlloc(size_t size);
void ObjectFree(void* p, size_t size);
void CountObject(int delta);

// Public count plus internal holds; the derived class decides what its last
// public release means (OnPublicZero) and what reviving means (OnPublicOne).
template <class I> class TObject : public I
{
public:
    static void* operator new(size_t size) { return ObjectAlloc(size); }
    static void operator delete(void* p, size_t size) { ObjectFree(p, size); }

    TObject(ULONG refs) : m_refs(refs) { CountObject(1); }
    virtual ~TObject() { CountObject(-1); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        const ULONG r = ++m_refs;
        if (r == 1) OnPublicOne();
        return r;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (m_refs == 0) {
            RecordCall(false, "Release of an object without references %p", static_cast<void*>(this));
            Refuse("Release");
            return 0;
        }
        const ULONG r = --m_refs;
        if (r == 0) {
            OnPublicZero();
            DestroyIfUnused();
        }
        return r;
    }
    // An internal reference: keeps the object alive without showing in its count.
    void Hold() { ++m_holds; }
    void Unhold()
    {
        if (m_holds && --m_holds == 0) DestroyIfUnused();
    }
    ULONG PublicRefs() const { return m_refs; }

protected:
    virtual void OnPublicOne() {}
    virtual void OnPublicZero() {}
    void DestroyIfUnused()
    {
        if (m_refs == 0 && m_holds == 0) delete this;
    }

    std::atomic<ULONG> m_refs;
    std::atomic<ULONG> m_holds{0};
};

// Holds an internal reference to an object of any of the stand-in's classes.
struct IHoldable
{
    virtual void HoldRef() = 0;
    virtual void UnholdRef() = 0;
};

// What every device child shares: the device back-pointer and its reference.
template <class I> class TDeviceChild : public TObject<I>, public IHoldable
{
public:
    TDeviceChild(CDevice* device, ULONG refs);
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice);
    void HoldRef() override { this->Hold(); }
    void UnholdRef() override { this->Unhold(); }
    CDevice* Device() const { return m_device; }

protected:
    void OnPublicOne() override;
    void OnPublicZero() override;
    CDevice* m_device;
};

// The private-data and priority part every resource shares.
template <class I> class TResource : public TDeviceChild<I>
{
public:
    TResource(CDevice* device, ULONG refs, D3DRESOURCETYPE type, D3DPOOL pool);
    ~TResource() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        return TDeviceChild<I>::GetDevice(ppDevice);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override
    {
        const DWORD old = m_priority;
        m_priority = p;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override { return m_priority; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return m_type; }
    D3DPOOL Pool() const { return m_pool; }

protected:
    D3DRESOURCETYPE m_type;
    D3DPOOL m_pool;
    DWORD m_priority = 0;
};

// Pixels in system memory; a level of a texture (container set) shares the
// container's count, a stand-alone surface counts for itself.
class CSurface final : public TResource<IDirect3DSurface9>
{
public:
    CSurface(CDevice* device, ULONG refs, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool,
             IUnknown* container, IHoldable* holdContainer, bool implicit = false);
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    void HoldRef() override;
    void UnholdRef() override;
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return Refuse(__func__); }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return Refuse(__func__); }

    // Fills a rectangle (clipped) with a colour, or a depth and stencil value.
    void Fill(const RECT& r, D3DCOLOR color);
    void FillDepth(const RECT& r, float z, DWORD stencil, bool depth, bool stencilToo);
    const D3DSURFACE_DESC& Desc() const { return m_desc; }
    // The pixels for writing: counts as a change of the contents.
    u8* Bits()
    {
        ++m_version;
        return m_bits.data();
    }
    // The pixels for reading.
    const u8* ReadBits() const { return m_bits.data(); }
    UINT Pitch() const { return m_pitch; }
    // The pixels as Width x Height A8R8G8B8 words, decoded again after each
    // change; null for a format that cannot be decoded.
    const u32* Texels();
    // Destroys a level surface together with its container.
    void DestroyLevel() { delete this; }

private:
    D3DSURFACE_DESC m_desc;
    UINT m_pitch;
    std::vector<u8> m_bits;
    IUnknown* m_container; // texture (shares the count) or null
    IHoldable* m_holdContainer;
    bool m_locked = false;
    u64 m_version = 1; // bumped by every write access
    u64 m_texelsVersion = 0;
    std::vector<u32> m_texels;
};

// One volume of a volume texture.
class CVolume final : public TObject<IDirect3DVolume9>
{
public:
    CVolume(CDevice* device, UINT w, UINT h, UINT d, D3DFORMAT format, D3DPOOL pool, IUnknown* container);
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container->Release(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox() override;
    void DestroyLevel() { delete this; }

private:
    CDevice* m_device;
    D3DVOLUME_DESC m_desc;
    UINT m_rowPitch, m_slicePitch;
    std::vector<u8> m_bits;
    IUnknown* m_container;
    bool m_locked = false;
};

// The shared part of the three texture kinds: the level chain's bookkeeping.
template <class I> class TTexture : public TResource<I>
{
public:
    TTexture(CDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, D3DFORMAT format, UINT levels);
    DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override
    {
        const DWORD old = m_lod;
        if (this->m_pool == D3DPOOL_MANAGED) m_lod = lod < m_levels ? lod : m_levels - 1;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetLOD() override { return m_lod; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_levels; }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override
    {
        if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP)) return Refuse(__func__);
        m_filter = f;
        return D3D_OK;
    }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return m_filter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
    DWORD Usage() const { return m_usage; }
    D3DFORMAT Format() const { return m_format; }

protected:
    DWORD m_usage;
    D3DFORMAT m_format;
    UINT m_levels;
    DWORD m_lod = 0;
    D3DTEXTUREFILTERTYPE m_filter = D3DTEXF_LINEAR;
};

class CTexture final : public TTexture<IDirect3DTexture9>
{
public:
    CTexture(CDevice* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~CTexture() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                       DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }
    CSurface* Level(UINT i) const { return i < m_surfaces.size() ? m_surfaces[i] : nullptr; }

private:
    std::vector<CSurface*> m_surfaces;
};

class CCubeTexture final : public TTexture<IDirect3DCubeTexture9>
{
public:
    CCubeTexture(CDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~CCubeTexture() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                                IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                       const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

private:
    CSurface* Face(D3DCUBEMAP_FACES face, UINT level) const;
    std::vector<CSurface*> m_surfaces; // face-major: face * levels + level
};

class CVolumeTexture final : public TTexture<IDirect3DVolumeTexture9>
{
public:
    CVolumeTexture(CDevice* device, UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~CVolumeTexture() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
    HRESULT STDMETHODCALLTYPE LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox,
                                      DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX*) override { return D3D_OK; }

private:
    std::vector<CVolume*> m_volumes;
};

// Vertex or index bytes in system memory.
template <class I, class DESC> class TBuffer final : public TResource<I>
{
public:
    TBuffer(CDevice* device, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool, D3DRESOURCETYPE type);
    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetDesc(DESC* pDesc) override;
    const u8* Data() const { return m_bytes.data(); }
    UINT Length() const { return UINT(m_bytes.size()); }
    D3DFORMAT Format() const { return m_format; }

private:
    std::vector<u8> m_bytes;
    DWORD m_usage;
    D3DFORMAT m_format;
    DWORD m_fvf;
    UINT m_locks = 0;
};
typedef TBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> CVertexBuffer;
typedef TBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> CIndexBuffer;

// A shader's tokens, kept as given.
template <class I> class TShader final : public TDeviceChild<I>
{
public:
    TShader(CDevice* device, const DWORD* tokens, UINT count)
        : TDeviceChild<I>(device, 1), m_tokens(tokens, tokens + count)
    {
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        return TDeviceChild<I>::GetDevice(ppDevice);
    }
    HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override;
    const std::vector<DWORD>& Tokens() const { return m_tokens; }

private:
    std::vector<DWORD> m_tokens;
};
typedef TShader<IDirect3DVertexShader9> CVertexShader;
typedef TShader<IDirect3DPixelShader9> CPixelShader;

class CVertexDeclaration final : public TDeviceChild<IDirect3DVertexDeclaration9>
{
public:
    CVertexDeclaration(CDevice* device, const D3DVERTEXELEMENT9* elements, UINT count);
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        return TDeviceChild::GetDevice(ppDevice);
    }
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }

private:
    std::vector<D3DVERTEXELEMENT9> m_elements; // with the end marker
};

// The settable state of a device, and the sparse form a state block keeps.
enum EStateKind : u32 {
    SK_RENDER,
    SK_STAGE,
    SK_SAMPLER,
    SK_FVF,
    SK_TEXTURE,
    SK_VSHADER,
    SK_PSHADER,
    SK_DECL,
    SK_TRANSFORM,
    SK_VSCONST,
    SK_PSCONST,
};
constexpr u64 StateKey(EStateKind kind, u32 index)
{
    return (u64(kind) << 32) | index;
}

class CStateBlock final : public TDeviceChild<IDirect3DStateBlock9>
{
public:
    CStateBlock(CDevice* device);
    ~CStateBlock() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        return TDeviceChild::GetDevice(ppDevice);
    }
    HRESULT STDMETHODCALLTYPE Capture() override;
    HRESULT STDMETHODCALLTYPE Apply() override;

    // Records a scalar state, an object binding, a matrix or a constant register.
    void SetValue(u64 key, DWORD value) { m_values[key] = value; }
    void SetObject(u64 key, IHoldable* object);
    void SetMatrix(u64 key, const D3DMATRIX& m) { m_matrices[key] = m; }
    void SetVector(u64 key, const float* v);

private:
    std::map<u64, DWORD> m_values;
    std::map<u64, IHoldable*> m_objects;
    std::map<u64, D3DMATRIX> m_matrices;
    std::map<u64, std::vector<float>> m_vectors;
};

class CQuery final : public TDeviceChild<IDirect3DQuery9>
{
public:
    CQuery(CDevice* device, D3DQUERYTYPE type);
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        return TDeviceChild::GetDevice(ppDevice);
    }
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return m_type; }
    DWORD STDMETHODCALLTYPE GetDataSize() override;
    HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) override;
    HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;

    static bool Supported(const ZkD3DAdapter& adapter, D3DQUERYTYPE type);

private:
    D3DQUERYTYPE m_type;
    bool m_issued = false;
    u32 m_drawsAtBegin = 0;
    u32 m_drawsInside = 0;
};

} // namespace zkd3d
