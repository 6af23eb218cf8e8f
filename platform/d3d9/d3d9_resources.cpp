// The device children of the stand-in: surfaces, textures, buffers, shaders,
// declarations, state blocks and queries. All of them live in system memory.
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_texels.h"
#include <chrono>
#include <cstring>

namespace zkd3d {

// Device children -----------------------------------------------------------------------

template <class I> TDeviceChild<I>::TDeviceChild(CDevice* device, ULONG refs) : TObject<I>(refs), m_device(device)
{
    // A child made with no public reference, such as a texture level, takes none on the device.
    // One made with refs 1 takes it here.
    if (refs) m_device->AddRef();
}

template <class I> HRESULT TDeviceChild<I>::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice) return Refuse(__func__);
    // The reference is taken for the caller, who has to release the device it receives.
    m_device->AddRef();
    *ppDevice = m_device;
    return D3D_OK;
}

template <class I> void TDeviceChild<I>::OnPublicOne()
{
    // Pairs with OnPublicZero: the device reference taken here is the one given back there, so the
    // two must stay balanced.
    m_device->AddRef();
}
template <class I> void TDeviceChild<I>::OnPublicZero()
{
    m_device->Release();
}

template <class I>
TResource<I>::TResource(CDevice* device, ULONG refs, D3DRESOURCETYPE type, D3DPOOL pool)
    : TDeviceChild<I>(device, refs), m_type(type), m_pool(pool)
{
    // The matching -1 is in the destructor. Both test m_pool, so it must not change during the
    // object's life or the device's count drifts.
    if (m_pool == D3DPOOL_DEFAULT) this->m_device->NoteDefaultPool(1);
}

template <class I> TResource<I>::~TResource()
{
    if (m_pool == D3DPOOL_DEFAULT) this->m_device->NoteDefaultPool(-1);
}

// Surfaces ---------------------------------------------------------------------------

CSurface::CSurface(CDevice* device, ULONG refs, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                   IUnknown* container, IHoldable* holdContainer, bool implicit)
    // A level counts as part of its texture, the swap chain's surfaces as part of the device.
    : TResource(device, refs, D3DRTYPE_SURFACE, container || implicit ? D3DPOOL_SCRATCH : pool), m_container(container),
      m_holdContainer(holdContainer)
{
    // The description keeps the pool that was asked for, while the base class may have been given
    // D3DPOOL_SCRATCH instead. GetDesc therefore reports the real pool even for levels that are
    // not counted.
    m_desc = {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, w, h};
    m_pitch = FormatPitch(format, w);
    // The bits start zeroed. Their size is pitch times FormatRows, not times the height, because a
    // block format stores one row for four lines of texels.
    m_bits.assign(size_t(m_pitch) * FormatRows(format, h), 0);
}

ULONG CSurface::AddRef()
{
    // A level shares its texture's public count: a reference on either keeps the whole texture
    // alive. AddRef and Release must forward alike or the two counts go out of step.
    return m_container ? m_container->AddRef() : TResource::AddRef();
}
ULONG CSurface::Release()
{
    return m_container ? m_container->Release() : TResource::Release();
}

void CSurface::HoldRef()
{
    // Holds are the internal counterpart of AddRef and follow their own container pointer,
    // m_holdContainer. UnholdRef must take the same branch, so that pointer has to stay fixed.
    if (m_holdContainer)
        m_holdContainer->HoldRef();
    else
        Hold();
}

void CSurface::UnholdRef()
{
    if (m_holdContainer)
        m_holdContainer->UnholdRef();
    else
        Unhold();
}

HRESULT CSurface::GetContainer(REFIID, void** ppContainer)
{
    // The stand-in answers with the container whatever interface is asked for.
    if (!ppContainer) return Refuse(__func__);
    // A surface with no container answers with the device. The reference is taken on whatever is
    // returned, and the caller releases it.
    IUnknown* c = m_container ? m_container : static_cast<IUnknown*>(m_device);
    c->AddRef();
    *ppContainer = c;
    return D3D_OK;
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* pDesc)
{
    if (!pDesc) return Refuse(__func__);
    *pDesc = m_desc;
    return D3D_OK;
}

HRESULT CSurface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD)
{
    // A surface takes one lock at a time. Every refusal comes before m_locked and m_version
    // change, so a refused call leaves the surface as it was.
    if (!pLockedRect || m_locked) return Refuse(__func__);
    RECT r = {0, 0, LONG(m_desc.Width), LONG(m_desc.Height)};
    if (pRect) {
        r = *pRect;
        // A given rectangle is refused rather than clipped when it is empty, inverted or reaches
        // outside the surface.
        if (r.left < 0 || r.top < 0 || r.right > LONG(m_desc.Width) || r.bottom > LONG(m_desc.Height) ||
            r.left >= r.right || r.top >= r.bottom)
            return Refuse(__func__);
    }
    size_t offset;
    if (const UINT block = FormatBlockBytes(m_desc.Format)) {
        // Blocks are 4 by 4 texels, so a lock must start on a block corner. With 8-byte blocks,
        // left 8 and top 4 give an offset of one pitch plus 2 * 8 = 16 bytes. Only the origin is
        // tested, since only it enters the offset.
        if ((r.left & 3) || (r.top & 3)) return Refuse(__func__);
        offset = size_t(r.top / 4) * m_pitch + size_t(r.left / 4) * block;
    } else {
        const UINT bpp = FormatBytesPerPixel(m_desc.Format);
        // A format whose pixel size is reported as 0 and that has no blocks is stepped at 4 bytes
        // a pixel.
        offset = size_t(r.top) * m_pitch + size_t(r.left) * (bpp ? bpp : 4);
    }
    m_locked = true;
    // Raised here and again at unlock. Texels decoded while the lock is open are then out of date
    // once the writer finishes, and the next Texels call decodes them anew.
    ++m_version;
    pLockedRect->Pitch = INT(m_pitch);
    pLockedRect->pBits = m_bits.data() + offset;
    return D3D_OK;
}

HRESULT CSurface::UnlockRect()
{
    if (!m_locked) return Refuse(__func__);
    m_locked = false;
    ++m_version;
    return D3D_OK;
}

const u32* CSurface::Texels()
{
    // The decoded copy is reused while the version stands still. A failed decode is remembered
    // too, as an empty vector, so an unreadable format is not tried again until the contents
    // change.
    if (m_texelsVersion == m_version) return m_texels.empty() ? nullptr : m_texels.data();
    m_texelsVersion = m_version;
    // One u32 per texel, rows packed without padding. The pointer handed out is good only until a
    // later call decodes again, as that may move or clear the vector.
    m_texels.resize(size_t(m_desc.Width) * m_desc.Height);
    if (!DecodeImage(m_desc.Format, m_desc.Width, m_desc.Height, m_bits.data(), m_pitch, m_texels.data()))
        m_texels.clear();
    return m_texels.empty() ? nullptr : m_texels.data();
}

static bool ClipRect(RECT& r, UINT w, UINT h)
{
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > LONG(w)) r.right = LONG(w);
    if (r.bottom > LONG(h)) r.bottom = LONG(h);
    // The rectangle is cut in place, and false means nothing is left. On a 64 by 64 surface, left
    // -8 and right 16 become 0 and 16, while left 70 and right 80 leave left 70 past right 64 and
    // give false.
    return r.left < r.right && r.top < r.bottom;
}

void CSurface::Fill(const RECT& rect, D3DCOLOR color)
{
    RECT r = rect;
    if (!ClipRect(r, m_desc.Width, m_desc.Height)) return;
    const UINT bpp = FormatBytesPerPixel(m_desc.Format);
    u32 value = color;
    // Each channel keeps its top bits and is shifted into place. 0xFFFF8000 gives red 0xF800,
    // green 0x0400 and blue 0, so 0xFC00 is stored.
    if (m_desc.Format == D3DFMT_R5G6B5)
        value = ((color >> 8) & 0xF800) | ((color >> 5) & 0x07E0) | ((color >> 3) & 0x001F);
    else if (m_desc.Format == D3DFMT_X1R5G5B5 || m_desc.Format == D3DFMT_A1R5G5B5)
        value = ((color >> 16) & 0x8000) | ((color >> 9) & 0x7C00) | ((color >> 6) & 0x03E0) | ((color >> 3) & 0x1F);
    else if (bpp != 4)
        return; // other formats keep their contents: nothing is converted
    // Raised only once the fill is sure to write, so a rectangle clipped to nothing or a skipped
    // format does not force a new decode.
    ++m_version;
    for (LONG y = r.top; y < r.bottom; ++y) {
        u8* row = m_bits.data() + size_t(y) * m_pitch;
        for (LONG x = r.left; x < r.right; ++x)
            std::memcpy(row + size_t(x) * bpp, &value, bpp);
    }
}

void CSurface::FillDepth(const RECT& rect, float z, DWORD stencil, bool depth, bool stencilToo)
{
    // Works on a clipped copy, like Fill. The pixel size alone picks the layout: 2 bytes hold only
    // depth, 4 bytes hold depth and stencil, and other sizes are left alone.
    RECT r = rect;
    if (!ClipRect(r, m_desc.Width, m_desc.Height)) return;
    const UINT bpp = FormatBytesPerPixel(m_desc.Format);
    for (LONG y = r.top; y < r.bottom; ++y) {
        u8* row = m_bits.data() + size_t(y) * m_pitch;
        for (LONG x = r.left; x < r.right; ++x) {
            u8* p = row + size_t(x) * bpp;
            if (bpp == 2) {
                if (depth) {
                    // Rounds to the nearest of 65536 steps: z 0.5 gives 32767.5 + 0.5 = 32768. The
                    // caller must keep z within 0 to 1, or the conversion leaves the range of u16.
                    const u16 v = u16(double(z) * 65535.0 + 0.5);
                    std::memcpy(p, &v, 2);
                }
            } else if (bpp == 4) {
                u32 v;
                // The old value is read first so that clearing depth alone keeps the stencil byte,
                // and clearing stencil alone keeps the depth.
                std::memcpy(&v, p, 4);
                // Depth fills the upper 24 bits and stencil the lower 8, so z 1.0 becomes
                // 0xFFFFFF00 plus the old stencil. The sum needs double: as a float, 16777215 +
                // 0.5 rounds to 16777216, and the shift would push it out to 0.
                if (depth) v = (v & 0xFF) | (u32(double(z) * 16777215.0 + 0.5) << 8);
                if (stencilToo) v = (v & ~0xFFu) | (stencil & 0xFF);
                std::memcpy(p, &v, 4);
            }
        }
    }
}

// Volumes -----------------------------------------------------------------------------

CVolume::CVolume(CDevice* device, UINT w, UINT h, UINT d, D3DFORMAT format, D3DPOOL pool, IUnknown* container)
    : TObject(0), m_device(device), m_container(container)
{
    m_desc = {format, D3DRTYPE_VOLUME, 0, pool, w, h, d};
    m_rowPitch = FormatPitch(format, w);
    // One slice is a complete 2D image of the volume, so the slice pitch counts stored rows, not
    // texel lines. Slices follow each other without a gap.
    m_slicePitch = m_rowPitch * FormatRows(format, h);
    m_bits.assign(size_t(m_slicePitch) * d, 0);
}

HRESULT CVolume::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice) return Refuse(__func__);
    m_device->AddRef();
    *ppDevice = m_device;
    return D3D_OK;
}

HRESULT CVolume::GetContainer(REFIID, void** ppContainer)
{
    if (!ppContainer) return Refuse(__func__);
    m_container->AddRef();
    *ppContainer = m_container;
    return D3D_OK;
}

HRESULT CVolume::GetDesc(D3DVOLUME_DESC* pDesc)
{
    if (!pDesc) return Refuse(__func__);
    *pDesc = m_desc;
    return D3D_OK;
}

HRESULT CVolume::LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD)
{
    // As with surfaces, one lock at a time, and a refusal changes nothing.
    if (!pLockedVolume || m_locked) return Refuse(__func__);
    // D3DBOX lists Left, Top, Right, Bottom, Front, Back, so this is the whole volume. Its members
    // are unsigned, which is why the check below needs no test for negative values.
    D3DBOX b = {0, 0, m_desc.Width, m_desc.Height, 0, m_desc.Depth};
    if (pBox) {
        b = *pBox;
        if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > m_desc.Width ||
            b.Bottom > m_desc.Height || b.Back > m_desc.Depth)
            return Refuse(__func__);
    }
    const UINT bpp = FormatBytesPerPixel(m_desc.Format);
    // With no bytes per pixel, as for block formats, the offset below cannot reach a column or row
    // inside a slice. Such volumes can be locked only from left 0 and top 0, though from any
    // slice.
    if (!bpp && (b.Left || b.Top)) return Refuse(__func__);
    m_locked = true;
    pLockedVolume->RowPitch = INT(m_rowPitch);
    pLockedVolume->SlicePitch = INT(m_slicePitch);
    pLockedVolume->pBits =
        m_bits.data() + size_t(b.Front) * m_slicePitch + size_t(b.Top) * m_rowPitch + size_t(b.Left) * bpp;
    return D3D_OK;
}

HRESULT CVolume::UnlockBox()
{
    if (!m_locked) return Refuse(__func__);
    m_locked = false;
    return D3D_OK;
}

// Textures ----------------------------------------------------------------------------

template <class I>
TTexture<I>::TTexture(CDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, D3DFORMAT format, UINT levels)
    : TResource<I>(device, 1, type, pool), m_usage(usage), m_format(format), m_levels(levels)
{
}

static UINT Half(UINT v, UINT level)
{
    // Halves a mip size once per level and stops at 1. A 256 by 64 texture at level 7 is 2 by 1,
    // since 64 >> 7 would be 0.
    v >>= level;
    return v ? v : 1;
}

CTexture::CTexture(CDevice* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TTexture(device, D3DRTYPE_TEXTURE, pool, usage, format, levels)
{
    // The level count must already be settled, as 0 would make no surfaces at all. Levels start
    // with no public reference and name this texture as both containers, so their references and
    // holds land on it. They keep only the two usage bits for targets.
    for (UINT i = 0; i < levels; ++i)
        m_surfaces.push_back(new CSurface(device, 0, Half(w, i), Half(h, i), format,
                                          usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), pool, this, this));
}

CTexture::~CTexture()
{
    for (CSurface* s : m_surfaces)
        s->DestroyLevel();
}

HRESULT CTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc)
{
    if (Level >= m_levels || !pDesc) return Refuse(__func__);
    *pDesc = m_surfaces[Level]->Desc();
    // The level stores a reduced usage, so the texture's full usage is put back into the caller's
    // copy.
    pDesc->Usage = m_usage;
    return D3D_OK;
}

HRESULT CTexture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** pp)
{
    if (!pp) return Refuse(__func__);
    *pp = nullptr;
    if (Level >= m_levels) return Refuse(__func__);
    m_surfaces[Level]->AddRef();
    *pp = m_surfaces[Level];
    return D3D_OK;
}

HRESULT CTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags)
{
    if (Level >= m_levels) return Refuse(__func__);
    return m_surfaces[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CTexture::UnlockRect(UINT Level)
{
    if (Level >= m_levels) return Refuse(__func__);
    return m_surfaces[Level]->UnlockRect();
}

CCubeTexture::CCubeTexture(CDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TTexture(device, D3DRTYPE_CUBETEXTURE, pool, usage, format, levels)
{
    // Surfaces are stored face by face, with all levels of a face together. Face relies on this
    // order.
    for (UINT f = 0; f < 6; ++f)
        for (UINT i = 0; i < levels; ++i)
            m_surfaces.push_back(new CSurface(device, 0, Half(edge, i), Half(edge, i), format,
                                              usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), pool, this,
                                              this));
}

CCubeTexture::~CCubeTexture()
{
    for (CSurface* s : m_surfaces)
        s->DestroyLevel();
}

CSurface* CCubeTexture::Face(D3DCUBEMAP_FACES face, UINT level) const
{
    // The cast to unsigned makes one comparison reject negative faces too. With 3 levels, face 2
    // at level 1 is entry 2 * 3 + 1 = 7.
    if (UINT(face) >= 6 || level >= m_levels) return nullptr;
    return m_surfaces[UINT(face) * m_levels + level];
}

HRESULT CCubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc)
{
    // The six faces are made with the same sizes and format, so the first one describes the level
    // for all.
    CSurface* s = Face(D3DCUBEMAP_FACE_POSITIVE_X, Level);
    if (!s || !pDesc) return Refuse(__func__);
    *pDesc = s->Desc();
    pDesc->Usage = m_usage;
    return D3D_OK;
}

HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** pp)
{
    if (!pp) return Refuse(__func__);
    *pp = nullptr;
    CSurface* s = Face(FaceType, Level);
    if (!s) return Refuse(__func__);
    s->AddRef();
    *pp = s;
    return D3D_OK;
}

HRESULT CCubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                               DWORD Flags)
{
    CSurface* s = Face(FaceType, Level);
    return s ? s->LockRect(pLockedRect, pRect, Flags) : Refuse(__func__);
}

HRESULT CCubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level)
{
    CSurface* s = Face(FaceType, Level);
    return s ? s->UnlockRect() : Refuse(__func__);
}

CVolumeTexture::CVolumeTexture(CDevice* device, UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool)
    : TTexture(device, D3DRTYPE_VOLUMETEXTURE, pool, usage, format, levels)
{
    // All three dimensions shrink separately, each stopping at 1: 16 by 16 by 4 at level 3 is 2 by
    // 2 by 1.
    for (UINT i = 0; i < levels; ++i)
        m_volumes.push_back(new CVolume(device, Half(w, i), Half(h, i), Half(d, i), format, pool, this));
}

CVolumeTexture::~CVolumeTexture()
{
    for (CVolume* v : m_volumes)
        v->DestroyLevel();
}

HRESULT CVolumeTexture::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc)
{
    if (Level >= m_levels) return Refuse(__func__);
    // A null pDesc is refused by the volume itself.
    return m_volumes[Level]->GetDesc(pDesc);
}

HRESULT CVolumeTexture::GetVolumeLevel(UINT Level, IDirect3DVolume9** pp)
{
    if (!pp) return Refuse(__func__);
    *pp = nullptr;
    if (Level >= m_levels) return Refuse(__func__);
    // The reference for the returned volume is taken on the texture, which owns it and must
    // outlive the caller's use of it.
    AddRef();
    *pp = m_volumes[Level];
    return D3D_OK;
}

HRESULT CVolumeTexture::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags)
{
    if (Level >= m_levels) return Refuse(__func__);
    return m_volumes[Level]->LockBox(pLockedVolume, pBox, Flags);
}

HRESULT CVolumeTexture::UnlockBox(UINT Level)
{
    if (Level >= m_levels) return Refuse(__func__);
    return m_volumes[Level]->UnlockBox();
}

// Buffers ------------------------------------------------------------------------------

template <class I, class DESC>
TBuffer<I, DESC>::TBuffer(CDevice* device, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool,
                          D3DRESOURCETYPE type)
    : TResource<I>(device, 1, type, pool), m_bytes(length, 0), m_usage(usage), m_format(format), m_fvf(fvf)
{
}

template <class I, class DESC>
HRESULT TBuffer<I, DESC>::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags)
{
    // Recorded with the states (switched off with them) because ring-buffer writers lock many times a frame.
    RecordCall(true, "Lock %p %u %u 0x%X", static_cast<void*>(this), OffsetToLock, SizeToLock, unsigned(Flags));
    if (!ppbData) return Refuse(__func__);
    *ppbData = nullptr;
    // Size 0 means up to the end: offset 40 in a 100-byte buffer gives 60. An offset past the end
    // subtracts 0 so that the size cannot wrap, and the next line refuses it.
    const u64 size = SizeToLock ? SizeToLock : m_bytes.size() - (OffsetToLock < m_bytes.size() ? OffsetToLock : 0);
    // The sum is taken in 64 bits because two large UINT values could wrap around and pass. A
    // buffer of length 0 refuses every lock.
    if (OffsetToLock >= m_bytes.size() || u64(OffsetToLock) + size > m_bytes.size()) return Refuse(__func__);
    // Locks are counted, not flagged, so a buffer may be locked several times at once, and each
    // needs its own Unlock.
    ++m_locks;
    *ppbData = m_bytes.data() + OffsetToLock;
    return D3D_OK;
}

template <class I, class DESC> HRESULT TBuffer<I, DESC>::Unlock()
{
    if (!m_locks) return Refuse(__func__);
    --m_locks;
    return D3D_OK;
}

template <> HRESULT TBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>::GetDesc(D3DVERTEXBUFFER_DESC* pDesc)
{
    if (!pDesc) return Refuse(__func__);
    *pDesc = {m_format, m_type, m_usage, m_pool, UINT(m_bytes.size()), m_fvf};
    return D3D_OK;
}

template <> HRESULT TBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>::GetDesc(D3DINDEXBUFFER_DESC* pDesc)
{
    if (!pDesc) return Refuse(__func__);
    *pDesc = {m_format, m_type, m_usage, m_pool, UINT(m_bytes.size())};
    return D3D_OK;
}

// Shaders and declarations -----------------------------------------------------------------

template <class I> HRESULT TShader<I>::GetFunction(void* pData, UINT* pSizeOfData)
{
    if (!pSizeOfData) return Refuse(__func__);
    const UINT bytes = UINT(m_tokens.size() * sizeof(DWORD));
    // Callers ask twice: first with no buffer to learn the size in bytes, then with one at least
    // that large. On success the size is set to the bytes copied.
    if (!pData) {
        *pSizeOfData = bytes;
        return D3D_OK;
    }
    if (*pSizeOfData < bytes) return Refuse(__func__);
    std::memcpy(pData, m_tokens.data(), bytes);
    *pSizeOfData = bytes;
    return D3D_OK;
}

CVertexDeclaration::CVertexDeclaration(CDevice* device, const D3DVERTEXELEMENT9* elements, UINT count)
    : TDeviceChild(device, 1), m_elements(elements, elements + count)
{
    // The count passed in must leave out the end marker, as it is added here. The stored list
    // therefore holds count + 1 elements.
    m_elements.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
}

HRESULT CVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements)
{
    if (!pNumElements) return Refuse(__func__);
    const UINT n = UINT(m_elements.size());
    if (pElement) {
        // The count includes the end marker. A smaller nonzero capacity is refused, while 0 skips
        // the check, so the caller's array must then have room for all n elements.
        if (*pNumElements && *pNumElements < n) return Refuse(__func__);
        std::memcpy(pElement, m_elements.data(), n * sizeof(D3DVERTEXELEMENT9));
    }
    *pNumElements = n;
    return D3D_OK;
}

// State blocks ---------------------------------------------------------------------------

CStateBlock::CStateBlock(CDevice* device) : TDeviceChild(device, 1) {}

CStateBlock::~CStateBlock()
{
    // Gives back the hold that SetObject or Capture took on each object. Null entries stand for an
    // empty binding and hold nothing.
    for (auto& o : m_objects)
        if (o.second) o.second->UnholdRef();
}

void CStateBlock::SetObject(u64 key, IHoldable* object)
{
    // The new object is held before the old one is let go. When both are the same, the reverse
    // order could drop its last hold and leave a dead pointer.
    if (object) object->HoldRef();
    auto it = m_objects.find(key);
    if (it != m_objects.end()) {
        if (it->second) it->second->UnholdRef();
        it->second = object;
    } else
        m_objects.emplace(key, object);
}

void CStateBlock::SetVector(u64 key, const float* v)
{
    m_vectors[key].assign(v, v + 4);
}

HRESULT CStateBlock::Capture()
{
    // Only keys already in the block are read again, and none are added, so the block covers the
    // same states as before.
    for (auto& v : m_values)
        v.second = m_device->ReadValue(v.first);
    for (auto& o : m_objects) {
        IHoldable* now = m_device->ReadObject(o.first);
        // Same order as in SetObject: hold the current object first, as it may be the one already
        // stored.
        if (now) now->HoldRef();
        if (o.second) o.second->UnholdRef();
        o.second = now;
    }
    for (auto& m : m_matrices)
        m.second = m_device->ReadMatrix(m.first);
    for (auto& v : m_vectors)
        if (const float* now = m_device->ReadVector(v.first)) v.second.assign(now, now + 4);
    return D3D_OK;
}

HRESULT CStateBlock::Apply()
{
    RecordCall(false, "StateBlock Apply %p", static_cast<void*>(this));
    // The block is only read here, so it can be applied again and again. An object stored as null
    // is applied too, which passes the empty binding on.
    for (const auto& v : m_values)
        m_device->ApplyValue(v.first, v.second);
    for (const auto& o : m_objects)
        m_device->ApplyObject(o.first, o.second);
    for (const auto& m : m_matrices)
        m_device->ApplyMatrix(m.first, m.second);
    for (const auto& v : m_vectors)
        m_device->ApplyVector(v.first, v.second.data());
    return D3D_OK;
}

// Queries ----------------------------------------------------------------------------------

bool CQuery::Supported(const ZkD3DAdapter& adapter, D3DQUERYTYPE type)
{
    switch (type) {
    case D3DQUERYTYPE_VCACHE:
        // The one query type whose support depends on the adapter's settings.
        return adapter.vcacheQuery != FALSE;
    case D3DQUERYTYPE_EVENT:
    case D3DQUERYTYPE_OCCLUSION:
    case D3DQUERYTYPE_TIMESTAMP:
    case D3DQUERYTYPE_TIMESTAMPDISJOINT:
    case D3DQUERYTYPE_TIMESTAMPFREQ:
        return true;
    default:
        return false;
    }
}

CQuery::CQuery(CDevice* device, D3DQUERYTYPE type) : TDeviceChild(device, 1), m_type(type) {}

DWORD CQuery::GetDataSize()
{
    // These sizes must agree with what GetData copies for each type, because its only size check
    // uses them.
    switch (m_type) {
    case D3DQUERYTYPE_VCACHE:
        return sizeof(D3DDEVINFO_VCACHE);
    case D3DQUERYTYPE_EVENT:
    case D3DQUERYTYPE_TIMESTAMPDISJOINT:
        return sizeof(BOOL);
    case D3DQUERYTYPE_OCCLUSION:
        return sizeof(DWORD);
    case D3DQUERYTYPE_TIMESTAMP:
    case D3DQUERYTYPE_TIMESTAMPFREQ:
        return sizeof(u64);
    default:
        return 0;
    }
}

HRESULT CQuery::Issue(DWORD dwIssueFlags)
{
    RecordCall(false, "Query Issue %u 0x%X", UINT(m_type), dwIssueFlags);
    if (dwIssueFlags & D3DISSUE_BEGIN) {
        // Only these two types span an interval and accept a begin. For the others the call ends
        // here, even if the end flag was set too.
        if (m_type != D3DQUERYTYPE_OCCLUSION && m_type != D3DQUERYTYPE_TIMESTAMPDISJOINT) return Refuse(__func__);
        m_drawsAtBegin = m_device->DrawCount();
    }
    if (dwIssueFlags & D3DISSUE_END) {
        // Draws between begin and end: 120 at the begin and 125 at the end leave 5.
        m_drawsInside = m_device->DrawCount() - m_drawsAtBegin;
        m_issued = true;
    }
    return D3D_OK;
}

HRESULT CQuery::GetData(void* pData, DWORD dwSize, DWORD)
{
    if (m_device->IsLost()) return D3DERR_DEVICELOST;
    // No result exists before the first end. After that, it is ready at once, so callers that poll
    // do not wait.
    if (!m_issued) return Refuse(__func__);
    // Without a buffer this only asks whether the result is ready.
    if (!pData || !dwSize) return S_OK;
    const DWORD size = GetDataSize();
    if (dwSize < size) return Refuse(__func__);
    switch (m_type) {
    case D3DQUERYTYPE_VCACHE: {
        const ZkD3DAdapter& a = m_device->AdapterDesc();
        const D3DDEVINFO_VCACHE v = {MAKEFOURCC('C', 'A', 'C', 'H'), a.vcacheOptMethod, a.vcacheSize, 0};
        std::memcpy(pData, &v, sizeof(v));
        break;
    }
    case D3DQUERYTYPE_EVENT: {
        const BOOL done = TRUE;
        std::memcpy(pData, &done, sizeof(done));
        break;
    }
    case D3DQUERYTYPE_TIMESTAMPDISJOINT: {
        const BOOL disjoint = FALSE;
        std::memcpy(pData, &disjoint, sizeof(disjoint));
        break;
    }
    case D3DQUERYTYPE_OCCLUSION: {
        // Depth is not modelled: anything drawn inside counts as the whole target visible.
        const D3DPRESENT_PARAMETERS& pp = m_device->PresentParams();
        // With a 1920 by 1080 back buffer, one draw or more gives 2073600, and none gives 0.
        const DWORD pixels = m_drawsInside ? pp.BackBufferWidth * pp.BackBufferHeight : 0;
        std::memcpy(pData, &pixels, sizeof(pixels));
        break;
    }
    case D3DQUERYTYPE_TIMESTAMP: {
        // The steady clock never runs backwards, so later readings are not smaller. The unit is
        // the nanosecond, to match the frequency below: a difference of 16000000 is 16 ms.
        const u64 ns = u64(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        std::memcpy(pData, &ns, sizeof(ns));
        break;
    }
    case D3DQUERYTYPE_TIMESTAMPFREQ: {
        // Ticks per second of the timestamps above. If their unit changes, this must change with
        // it.
        const u64 freq = 1000000000ull;
        std::memcpy(pData, &freq, sizeof(freq));
        break;
    }
    default:
        return Refuse(__func__);
    }
    return S_OK;
}

// The template bodies live in this source file, so each interface used elsewhere must be
// instantiated here. A new kind of child without its line would fail to link.
template class TDeviceChild<IDirect3DSurface9>;
template class TDeviceChild<IDirect3DTexture9>;
template class TDeviceChild<IDirect3DCubeTexture9>;
template class TDeviceChild<IDirect3DVolumeTexture9>;
template class TDeviceChild<IDirect3DVertexBuffer9>;
template class TDeviceChild<IDirect3DIndexBuffer9>;
template class TDeviceChild<IDirect3DVertexShader9>;
template class TDeviceChild<IDirect3DPixelShader9>;
template class TDeviceChild<IDirect3DVertexDeclaration9>;
template class TDeviceChild<IDirect3DStateBlock9>;
template class TDeviceChild<IDirect3DQuery9>;
template class TResource<IDirect3DSurface9>;
template class TResource<IDirect3DTexture9>;
template class TResource<IDirect3DCubeTexture9>;
template class TResource<IDirect3DVolumeTexture9>;
template class TResource<IDirect3DVertexBuffer9>;
template class TResource<IDirect3DIndexBuffer9>;
// The GetDesc specializations have to stand before these lines, since a member cannot be
// specialized after it has been instantiated.
template class TBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class TBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;
template class TShader<IDirect3DVertexShader9>;
template class TShader<IDirect3DPixelShader9>;

} // namespace zkd3d
