// The device of the stand-in: states, bindings, scenes, clears, draws, loss
// and reset. States are plain arrays; a recording state block takes the
// setters instead of the device, as on the platform.
#include "platform/d3d9/d3d9_device.h"
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_screenshot.h"
#include <cmath>
#include <cstring>

namespace zkd3d {

// Render states with a float value sit in the same DWORD arrays as the integer ones, so the bits
// are copied, not converted: 1.0f is stored as 0x3F800000, not as 1. The memcpy does this without
// breaking the aliasing rules.
static inline DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Packs the sparse sampler numbers into one dense range for m_samp and m_textures: 0 to 15 stay as
// they are, D3DDMAPSAMPLER becomes 16 and the four vertex samplers become 17 to 20, so
// D3DVERTEXTEXTURESAMPLER2 is slot 19. Other numbers give kSamplerSlots, which callers must test
// before indexing. ApplyValue and ApplyObject hold the inverse mapping, so a change here has to be
// made there too.
UINT SamplerSlot(DWORD sampler)
{
    if (sampler < 16) return sampler;
    if (sampler == D3DDMAPSAMPLER) return 16;
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
        return 17 + (sampler - D3DVERTEXTEXTURESAMPLER0);
    return kSamplerSlots;
}

// The state numbers the platform defines; the others are refused.
static bool ValidRenderState(UINT state)
{
    // Bytes are wide enough because the largest number listed is 209. The setter, the getter and
    // CaptureInto share this test; if CaptureInto took in a number missing here, applying the
    // block would count a refused call.
    static const u8 kValid[] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,
                                35,  36,  37,  38,  48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130,
                                131, 132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151,
                                152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171,
                                172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189,
                                190, 191, 192, 193, 194, 195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
                                209};
    for (u8 v : kValid)
        if (v == state) return true;
    return false;
}

// The accepted numbers have gaps: 0, 12 to 21, 25 and 29 to 31 are refused, although they may lie
// inside the array bound that callers check separately. CaptureInto uses the same test, so a
// captured block holds nothing that SetTextureStageState would turn down.
static bool ValidStageState(UINT type)
{
    return (type >= D3DTSS_COLOROP && type <= D3DTSS_TEXCOORDINDEX) || (type >= D3DTSS_BUMPENVLSCALE && type <= 24) ||
           (type >= 26 && type <= 28) || type == 32;
}

// Sampler state numbers start at 1, so entry 0 of each m_samp row is never set or read through the
// interface.
static bool ValidSamplerState(UINT type)
{
    return type >= 1 && type <= 13;
}

// Turns a primitive count into the number of vertices a draw walks: two triangles take 6 as a list
// but 4 as a strip or fan. An unknown type gives 0, which CheckDraw treats as a reason to refuse.
static UINT VerticesOf(D3DPRIMITIVETYPE type, UINT count)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

// Locks for the guard's lifetime, and only when the device was created with
// D3DCREATE_MULTITHREADED; otherwise m_lock stays null and both ends do nothing. Guards nest on
// one thread, as when MultiplyTransform calls SetTransform or ApplyValue calls a setter from a
// guarded path, so the device's lock must admit its owner again.
SDeviceGuard::SDeviceGuard(const CDevice* device) : m_lock(device->m_multithreaded ? &device->m_lock : nullptr)
{
    if (m_lock) m_lock->lock();
}

SDeviceGuard::~SDeviceGuard()
{
    if (m_lock) m_lock->unlock();
}

// Starting value of the transforms in DefaultStates, and what ReadMatrix returns for an index out
// of range, so that it can hand out a reference in that case as well.
static const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// The order in the body matters. The capabilities must be read before DefaultStates, which takes
// the largest point size from them, and m_pp must be set before CreateSwapChain, which takes sizes
// and formats from it. The device is announced through NoteDevice last, when it is complete.
CDevice::CDevice(CDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                 const D3DPRESENT_PARAMETERS& pp)
    : TObject(1), m_d3d(d3d), m_adapterIndex(adapter), m_adapter(*d3d->Adapter(adapter)), m_pp(pp),
      m_multithreaded((flags & D3DCREATE_MULTITHREADED) != 0)
{
    // The device keeps its Direct3D object alive for its whole life, since the Create methods and
    // Reset call into it; the matching Release is the destructor's last step.
    m_d3d->AddRef();
    d3d->GetDeviceCaps(adapter, type, &m_caps);
    m_creation = {adapter, type, focus, flags};
    m_softwareVP = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    for (UINT i = 0; i < 256; ++i) {
        // Multiplying by 257 spreads 8 bits evenly over 16, giving an identity ramp that reaches
        // both ends: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
        const WORD v = WORD(i * 257);
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = v;
    }
    CreateSwapChain();
    DefaultStates();
    NoteDevice(this, true);
}

// Takes the device out of the register first, then has the last present written while the surfaces
// still exist, then drops bindings before the swap chain. The Direct3D object goes last because
// the device was created from it.
CDevice::~CDevice()
{
    NoteDevice(this, false);
    RecordCall(false, "device destroyed");
    WriteLastPresent();
    // A state block begun but not ended still belongs to the device. The member is cleared before
    // the Release so that nothing run by the release finds a block that is going away.
    if (m_recording) {
        CStateBlock* block = m_recording;
        m_recording = nullptr;
        block->Release();
    }
    UnbindAll();
    ReleaseSwapChain();
    m_d3d->Release();
}

HRESULT CDevice::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    // One interface id is answered, compared byte by byte; another id nulls the output and gives
    // E_NOINTERFACE. A successful query adds a reference that the caller has to release.
    if (std::memcmp(&riid, &IID_IDirect3DDevice9, sizeof(GUID)) == 0) {
        AddRef();
        *ppv = static_cast<IDirect3DDevice9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Builds the surfaces that m_pp describes and binds them as target 0 and depth surface. It
// overwrites m_backBuffer, m_rt[0], m_autoDepth and m_ds without releasing old values, so
// ReleaseSwapChain must have run before it on a device that already has them.
void CDevice::CreateSwapChain()
{
    m_backBuffer = new CSurface(this, 0, m_pp.BackBufferWidth, m_pp.BackBufferHeight, m_pp.BackBufferFormat,
                                D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, nullptr, nullptr, true);
    m_backBuffer->Hold();
    m_rt[0] = m_backBuffer;
    // A second hold, because the surface is now kept in two places. Binding another target 0 gives
    // up the one that belongs to m_rt[0], while the one that belongs to m_backBuffer keeps the
    // surface alive for GetBackBuffer and Present.
    m_backBuffer->Hold();
    // Without the automatic depth surface m_ds stays null, and Clear then refuses the depth and
    // stencil flags until SetDepthStencilSurface binds one.
    if (m_pp.EnableAutoDepthStencil) {
        m_autoDepth = new CSurface(this, 0, m_pp.BackBufferWidth, m_pp.BackBufferHeight, m_pp.AutoDepthStencilFormat,
                                   D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, nullptr, nullptr, true);
        m_autoDepth->Hold();
        m_ds = m_autoDepth;
        m_autoDepth->Hold();
    }
    // Viewport and scissor cover the whole back buffer with a depth range of 0 to 1, the same
    // reset that SetRenderTarget does for index 0.
    m_viewport = {0, 0, m_pp.BackBufferWidth, m_pp.BackBufferHeight, 0.f, 1.f};
    m_scissor = {0, 0, LONG(m_pp.BackBufferWidth), LONG(m_pp.BackBufferHeight)};
}

// Undoes CreateSwapChain, and also lets go of targets and depth surfaces the application bound
// itself, which UnbindAll leaves alone. Bindings go first and the device's own holds second, so
// the back buffer outlives its slot in m_rt. Null members are skipped, so a second call does
// nothing.
void CDevice::ReleaseSwapChain()
{
    for (CSurface*& rt : m_rt)
        if (rt) {
            // Here and below the member is nulled before the surface is let go, so code reached
            // from the release cannot see a pointer to a surface being destroyed.
            CSurface* s = rt;
            rt = nullptr;
            s->UnholdRef();
        }
    if (m_ds) {
        CSurface* s = m_ds;
        m_ds = nullptr;
        s->UnholdRef();
    }
    if (m_backBuffer) {
        CSurface* s = m_backBuffer;
        m_backBuffer = nullptr;
        s->Unhold();
    }
    if (m_autoDepth) {
        CSurface* s = m_autoDepth;
        m_autoDepth = nullptr;
        s->Unhold();
    }
}

// The platform's documented defaults.
void CDevice::DefaultStates()
{
    // Zero is the starting value of each render state not named below; the lines that follow set
    // those that start at something else. The function reads m_pp and m_caps, so both must be
    // current. The constructor and a successful Reset both come through here, which is why a reset
    // loses the application's states.
    std::memset(m_rs, 0, sizeof(m_rs));
    // The one default that depends on the presentation parameters: depth testing starts on only if
    // the device made its own depth surface.
    m_rs[D3DRS_ZENABLE] = m_pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    m_rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    m_rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    m_rs[D3DRS_ZWRITEENABLE] = TRUE;
    m_rs[D3DRS_LASTPIXEL] = TRUE;
    m_rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    m_rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    m_rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    m_rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    m_rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float states go through FloatBits; assigning 1.f directly would convert it to the integer 1,
    // which read back as a float is almost zero.
    m_rs[D3DRS_FOGEND] = FloatBits(1.f);
    m_rs[D3DRS_FOGDENSITY] = FloatBits(1.f);
    m_rs[D3DRS_STENCILFAIL] = m_rs[D3DRS_STENCILZFAIL] = m_rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    m_rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    m_rs[D3DRS_STENCILMASK] = m_rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    m_rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    m_rs[D3DRS_CLIPPING] = TRUE;
    m_rs[D3DRS_LIGHTING] = TRUE;
    m_rs[D3DRS_COLORVERTEX] = TRUE;
    m_rs[D3DRS_LOCALVIEWER] = TRUE;
    m_rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    m_rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    m_rs[D3DRS_POINTSIZE] = FloatBits(1.f);
    m_rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.f);
    m_rs[D3DRS_POINTSCALE_A] = FloatBits(1.f);
    m_rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    m_rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    // Taken from the adapter's capabilities, so a test that changes MaxPointSize changes this
    // default too.
    m_rs[D3DRS_POINTSIZE_MAX] = FloatBits(m_caps.MaxPointSize);
    // The low four bits enable red, green, blue and alpha, so writes to each of the four targets
    // start with no channel masked.
    m_rs[D3DRS_COLORWRITEENABLE] = m_rs[D3DRS_COLORWRITEENABLE1] = m_rs[D3DRS_COLORWRITEENABLE2] =
        m_rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    m_rs[D3DRS_BLENDOP] = m_rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    m_rs[D3DRS_POSITIONDEGREE] = 3;
    m_rs[D3DRS_NORMALDEGREE] = 1;
    m_rs[D3DRS_MINTESSELLATIONLEVEL] = m_rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.f);
    m_rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.f);
    m_rs[D3DRS_CCW_STENCILFAIL] = m_rs[D3DRS_CCW_STENCILZFAIL] = m_rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    m_rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    m_rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    m_rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    m_rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;

    std::memset(m_tss, 0, sizeof(m_tss));
    for (UINT s = 0; s < kStages; ++s) {
        // Stage 0 starts by multiplying the texture with the current colour and the later stages
        // start disabled, so the texture pipeline ends after one stage until the application turns
        // on more.
        m_tss[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        m_tss[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        m_tss[s][D3DTSS_COLORARG1] = m_tss[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        m_tss[s][D3DTSS_COLORARG2] = m_tss[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        m_tss[s][D3DTSS_COLORARG0] = m_tss[s][D3DTSS_ALPHAARG0] = m_tss[s][D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Each stage starts with the texture coordinate set of its own number: stage 3 reads set
        // 3.
        m_tss[s][D3DTSS_TEXCOORDINDEX] = s;
    }
    std::memset(m_samp, 0, sizeof(m_samp));
    for (UINT s = 0; s < kSamplerSlots; ++s) {
        m_samp[s][D3DSAMP_ADDRESSU] = m_samp[s][D3DSAMP_ADDRESSV] = m_samp[s][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        m_samp[s][D3DSAMP_MAGFILTER] = m_samp[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        m_samp[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        m_samp[s][D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (D3DMATRIX& m : m_xf)
        m = kIdentity;
    // With no vertex format and no declaration in force, CurrentLayout describes format 0 until
    // SetFVF or SetVertexDeclaration is called.
    m_fvf = 0;
    m_declCurrent = false;
    std::memset(m_clip, 0, sizeof(m_clip));
    // The register files of both shader kinds are cleared as well, so constants have to be
    // uploaded again after a Reset.
    std::memset(m_vsF, 0, sizeof(m_vsF));
    std::memset(m_vsI, 0, sizeof(m_vsI));
    std::memset(m_vsB, 0, sizeof(m_vsB));
    std::memset(m_psF, 0, sizeof(m_psF));
    std::memset(m_psI, 0, sizeof(m_psI));
    std::memset(m_psB, 0, sizeof(m_psB));
}

bool CDevice::CheckHoldable(IUnknown* object) const
{
    IHoldable* h = dynamic_cast<IHoldable*>(object);
    return h != nullptr;
}

// Changes a binding and its hold together. A non-null value must implement IHoldable, since the
// cast is not tested. Binding what is already bound returns at once, leaving the counts alone.
template <class T> void CDevice::Rebind(T*& slot, T* value)
{
    if (value == slot) return;
    // The new object is held before the old one is let go, and the slot is updated in between. In
    // the other order the release could destroy something the new object still depends on, or run
    // while the slot points at a dead object.
    if (value) dynamic_cast<IHoldable*>(static_cast<IUnknown*>(value))->HoldRef();
    T* old = slot;
    slot = value;
    if (old) dynamic_cast<IHoldable*>(static_cast<IUnknown*>(old))->UnholdRef();
}

// Drops textures, shaders, declaration, streams and indices. Render targets and the depth surface
// are left to ReleaseSwapChain, so the destructor and Reset call the two in turn.
void CDevice::UnbindAll()
{
    for (IDirect3DBaseTexture9*& t : m_textures)
        Rebind(t, static_cast<IDirect3DBaseTexture9*>(nullptr));
    Rebind(m_vs, static_cast<CVertexShader*>(nullptr));
    Rebind(m_ps, static_cast<CPixelShader*>(nullptr));
    Rebind(m_decl, static_cast<CVertexDeclaration*>(nullptr));
    for (SStream& s : m_streams)
        Rebind(s.buffer, static_cast<CVertexBuffer*>(nullptr));
    Rebind(m_indices, static_cast<CIndexBuffer*>(nullptr));
}

// Loss and reset ----------------------------------------------------------------------

void CDevice::Lose(u32 lostPolls)
{
    const SDeviceGuard guard(this);
    // With no polls to wait through, the device goes straight to the state in which a Reset is
    // accepted. With 2, TestCooperativeLevel answers D3DERR_DEVICELOST twice and
    // D3DERR_DEVICENOTRESET from the third call on.
    m_lost = lostPolls ? LOST_WAIT : LOST_NOTRESET;
    m_lostPolls = lostPolls;
    RecordCall(false, "device lost %u", lostPolls);
}

// Besides reporting, this call moves time forward: it is the only thing here that counts a lost
// device down towards being resettable, so an application that never polls cannot reset.
HRESULT CDevice::TestCooperativeLevel()
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (m_lost == LOST_WAIT) {
        hr = D3DERR_DEVICELOST;
        // The result was chosen before the countdown, so the poll that reaches zero still says
        // lost and the change shows on the next call.
        if (m_lostPolls && --m_lostPolls == 0) m_lost = LOST_NOTRESET;
    } else if (m_lost == LOST_NOTRESET)
        hr = D3DERR_DEVICENOTRESET;
    RecordCall(false, "TestCooperativeLevel -> 0x%08X", u32(hr));
    return hr;
}

// Works in three stages: complete and check a copy of the parameters, look for reasons to fail,
// then rebuild the swap chain and states. Nothing on the device but m_lost changes until all
// checks have passed, so a failed call keeps the old surfaces and bindings.
HRESULT CDevice::Reset(D3DPRESENT_PARAMETERS* pp)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    D3DPRESENT_PARAMETERS filled = {};
    int external = 0;
    if (!pp)
        hr = Refuse(__func__);
    else if (m_lost == LOST_WAIT)
        hr = D3DERR_DEVICELOST;
    else {
        // Work goes on in a copy, and the caller's structure is written only on success. A missing
        // window is taken from the parameters in force before CompletePresent and ValidatePresent
        // see the copy.
        filled = *pp;
        if (!filled.hDeviceWindow) filled.hDeviceWindow = m_pp.hDeviceWindow;
        m_d3d->CompletePresent(m_adapterIndex, filled);
        hr = m_d3d->ValidatePresent(m_adapterIndex, m_creation.DeviceType, filled);
        // The engine must let go of the back buffer, the depth surface and the
        // default pool first, or the platform refuses.
        if (SUCCEEDED(hr) && StrictReset()) {
            // Adds up what the application still holds: one living default-pool texture and one
            // unreleased pointer from GetBackBuffer make 2, and anything but 0 refuses the reset.
            // The device's own holds are not meant to count, so PublicRefs is asked instead of a
            // total.
            external = m_defaultPoolResources;
            if (m_backBuffer) external += int(m_backBuffer->PublicRefs());
            if (m_autoDepth) external += int(m_autoDepth->PublicRefs());
            if (external) hr = Refuse(__func__);
        }
        // The two ways a test forces a failure are asked last. A call already refused for its
        // arguments or for living resources therefore leaves a queued failure from
        // ZkD3D_FailResets for the next valid call.
        if (SUCCEEDED(hr) && StandIn::ShouldFail("d3d9.Reset")) hr = D3DERR_NOTAVAILABLE;
        if (SUCCEEDED(hr)) hr = TakeResetFailure();
    }
    if (SUCCEEDED(hr)) {
        // A recording in progress is thrown away. Were it left in place, the setters called after
        // the reset would still go to the block and not to the device.
        if (m_recording) {
            CStateBlock* block = m_recording;
            m_recording = nullptr;
            block->Release();
        }
        // The order is fixed: bindings and old surfaces go while the members still describe them,
        // then m_pp changes, and then CreateSwapChain and DefaultStates read the new m_pp.
        UnbindAll();
        ReleaseSwapChain();
        m_pp = filled;
        *pp = filled;
        CreateSwapChain();
        DefaultStates();
        // A scene open at the time of the reset is forgotten, so the application must call
        // BeginScene again before it draws.
        m_inScene = false;
        m_lost = LOST_NONE;
        ++Counters().resets;
    } else if (m_lost != LOST_WAIT) {
        // A failed reset leaves the device needing one, as on the platform.
        m_lost = LOST_NOTRESET;
    }
    // The line shows the completed parameters after a success, because they were copied back to
    // the caller above, and the caller's own values after a failure. Each field is guarded because
    // a null pointer also ends up here.
    RecordCall(false, "Reset %ux%u %u %s %u 0x%X -> 0x%08X", pp ? pp->BackBufferWidth : 0,
               pp ? pp->BackBufferHeight : 0, pp ? UINT(pp->BackBufferFormat) : 0u,
               pp && pp->Windowed ? "windowed" : "fullscreen", pp ? pp->FullScreen_RefreshRateInHz : 0,
               pp ? pp->PresentationInterval : 0, u32(hr));
    if (external) RecordCall(false, "Reset refused: %d default-pool resources or surface references alive", external);
    return hr;
}

// Device information ------------------------------------------------------------------

UINT CDevice::GetAvailableTextureMem()
{
    const SDeviceGuard guard(this);
    // The product is formed in 32 bits, so the adapter's figure has to stay below 4096: 256 gives
    // 268435456 bytes.
    return m_adapter.textureMemoryMB * 1024u * 1024u;
}

HRESULT CDevice::EvictManagedResources()
{
    const SDeviceGuard guard(this);
    RecordCall(false, "EvictManagedResources");
    return D3D_OK;
}

HRESULT CDevice::GetDirect3D(IDirect3D9** ppD3D9)
{
    const SDeviceGuard guard(this);
    if (!ppD3D9) return Refuse(__func__);
    m_d3d->AddRef();
    *ppD3D9 = m_d3d;
    return D3D_OK;
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* pCaps)
{
    const SDeviceGuard guard(this);
    if (!pCaps) return Refuse(__func__);
    *pCaps = m_caps;
    return D3D_OK;
}

HRESULT CDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    const SDeviceGuard guard(this);
    if (iSwapChain != 0 || !pMode) return Refuse(__func__);
    // A window runs in the desktop's mode; a full-screen device reports the mode it set for
    // itself. There a refresh rate of 0, meaning the default, is given as 60, and A8R8G8B8 is
    // given as X8R8G8B8, since a display mode has no alpha.
    if (m_pp.Windowed)
        *pMode = m_adapter.desktop;
    else
        *pMode = {m_pp.BackBufferWidth, m_pp.BackBufferHeight,
                  m_pp.FullScreen_RefreshRateInHz ? m_pp.FullScreen_RefreshRateInHz : 60,
                  m_pp.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : m_pp.BackBufferFormat};
    return D3D_OK;
}

HRESULT CDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters)
{
    const SDeviceGuard guard(this);
    if (!pParameters) return Refuse(__func__);
    *pParameters = m_creation;
    return D3D_OK;
}

// Only the presence of a bitmap is checked; the hot spot and the picture are not kept.
HRESULT CDevice::SetCursorProperties(UINT, UINT, IDirect3DSurface9* bitmap)
{
    const SDeviceGuard guard(this);
    return bitmap ? D3D_OK : Refuse(__func__);
}

void CDevice::SetCursorPosition(int, int, DWORD) {}

BOOL CDevice::ShowCursor(BOOL bShow)
{
    const SDeviceGuard guard(this);
    // The return value is the previous visibility, as callers use it to restore the cursor later.
    const BOOL old = m_cursorShown;
    m_cursorShown = bShow;
    return old;
}

// Additional swap chains are reported as not available rather than refused, so asking does not
// raise ZkD3D_RefusedCalls. The output is nulled so the caller is not left with an old pointer.
HRESULT CDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** pSwapChain)
{
    const SDeviceGuard guard(this);
    if (pSwapChain) *pSwapChain = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT CDevice::GetSwapChain(UINT, IDirect3DSwapChain9** pSwapChain)
{
    const SDeviceGuard guard(this);
    if (pSwapChain) *pSwapChain = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Shows the back buffer in the override window, else in the device's, and passes it to the
// screenshot code. Both lost states answer D3DERR_DEVICELOST; the application learns from
// TestCooperativeLevel when to reset. The source and destination rectangles are ignored.
HRESULT CDevice::Present(const RECT*, const RECT*, HWND hDestWindowOverride, const RGNDATA*)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (m_lost != LOST_NONE)
        hr = D3DERR_DEVICELOST;
    else if (StandIn::ShouldFail("d3d9.Present"))
        hr = D3DERR_DEVICELOST;
    else {
        // Counted only for presents that succeed, so failed ones do not show in the counter,
        // though they are in the recorded calls.
        ++Counters().presents;
        PresentToWindow(hDestWindowOverride ? hDestWindowOverride : m_pp.hDeviceWindow, m_backBuffer);
        if (m_backBuffer) NotePresent(*m_backBuffer);
    }
    RecordCall(false, "Present -> 0x%08X", u32(hr));
    return hr;
}

// There is one swap chain with one back buffer, so only index 0 of each is accepted. The caller
// gets a reference, and under strict resets it has to be released before Reset can succeed.
HRESULT CDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp)
{
    const SDeviceGuard guard(this);
    if (!pp) return Refuse(__func__);
    *pp = nullptr;
    if (iSwapChain != 0 || iBackBuffer != 0 || !m_backBuffer) return Refuse(__func__);
    m_backBuffer->AddRef();
    *pp = m_backBuffer;
    return D3D_OK;
}

HRESULT CDevice::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus)
{
    const SDeviceGuard guard(this);
    if (iSwapChain != 0 || !pRasterStatus) return Refuse(__func__);
    *pRasterStatus = {FALSE, 0};
    return D3D_OK;
}

void CDevice::SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp)
{
    const SDeviceGuard guard(this);
    // Recorded before the checks: the method returns nothing, so for bad arguments this line is
    // the only trace of the call.
    RecordCall(false, "SetGammaRamp %u 0x%X", iSwapChain, Flags);
    if (iSwapChain != 0 || !pRamp) return;
    m_gamma = *pRamp;
}

void CDevice::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp)
{
    const SDeviceGuard guard(this);
    if (iSwapChain != 0 || !pRamp) return;
    *pRamp = m_gamma;
}

// Resource creation -------------------------------------------------------------------

static UINT FullChain(UINT w, UINT h, UINT d = 1)
{
    // Counts the levels down to one texel from the largest dimension: 256x64 gives 9 (256, 128,
    // and so on to 1). The Create methods call this before they check the sizes, and a size of 0
    // harmlessly gives 1.
    UINT n = 1, m = w > h ? w : h;
    if (d > m) m = d;
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

// Shared by the creators that take a pool. Dynamic usage is turned down for the managed pool
// alone; with system memory or scratch it passes, whereas render targets and depth usage need the
// default pool.
static bool PoolUsageValid(D3DPOOL pool, DWORD usage)
{
    if (pool > D3DPOOL_SCRATCH) return false;
    // Render targets, depth surfaces and dynamic resources live in the default pool only.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return false;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return false;
    return true;
}

// The other Create methods for textures, buffers and surfaces follow this order: null the output,
// refuse bad arguments, ask whether the format is supported, give a test the chance to inject a
// failure, create, record. Bad arguments count as refused calls; an injected failure returns
// D3DERR_OUTOFVIDEOMEMORY and does not.
HRESULT CDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                               IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppTexture) *ppTexture = nullptr;
    const UINT full = FullChain(Width, Height);
    if (!ppTexture || pSharedHandle || Width == 0 || Height == 0 || Width > m_caps.MaxTextureWidth ||
        Height > m_caps.MaxTextureHeight || Levels > full || !PoolUsageValid(Pool, Usage))
        hr = Refuse(__func__);
    else if (FAILED(m_d3d->CheckDeviceFormat(m_adapterIndex, m_creation.DeviceType, m_adapter.desktop.Format,
                                             Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_TEXTURE,
                                             Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateTexture"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else {
        // A level count of 0 asks for the whole chain, so 256x256 gets 9 levels. With automatic
        // mipmaps just the top level is made, whatever number was asked for.
        const UINT levels = (Usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : (Levels ? Levels : full);
        *ppTexture = new CTexture(this, Width, Height, levels, Usage, Format, Pool);
    }
    // Reads the output after the fact, which works on failure because it was nulled at the top;
    // failed creations are therefore recorded with a null pointer.
    RecordCall(false, "CreateTexture %ux%u %u 0x%X %u %u -> %p", Width, Height, Levels, Usage, Format, Pool,
               ppTexture ? static_cast<void*>(*ppTexture) : nullptr);
    return hr;
}

HRESULT CDevice::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                     D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppVolumeTexture) *ppVolumeTexture = nullptr;
    // The depth takes part in the chain length: 16x16x64 has 7 levels, where 16x16 alone would
    // have 5.
    const UINT full = FullChain(Width, Height, Depth);
    // A volume can be neither a render target nor a depth surface, so these usages are refused
    // here and the format query below passes no usage at all.
    if (!ppVolumeTexture || pSharedHandle || !Width || !Height || !Depth || Width > m_caps.MaxVolumeExtent ||
        Height > m_caps.MaxVolumeExtent || Depth > m_caps.MaxVolumeExtent || Levels > full ||
        (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || !PoolUsageValid(Pool, Usage))
        hr = Refuse(__func__);
    else if (FAILED(m_d3d->CheckDeviceFormat(m_adapterIndex, m_creation.DeviceType, m_adapter.desktop.Format, 0,
                                             D3DRTYPE_VOLUMETEXTURE, Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateVolumeTexture"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppVolumeTexture = new CVolumeTexture(this, Width, Height, Depth, Levels ? Levels : full, Usage, Format, Pool);
    RecordCall(false, "CreateVolumeTexture %ux%ux%u %u 0x%X %u %u -> %p", Width, Height, Depth, Levels, Usage, Format,
               Pool, ppVolumeTexture ? static_cast<void*>(*ppVolumeTexture) : nullptr);
    return hr;
}

HRESULT CDevice::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                   IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppCubeTexture) *ppCubeTexture = nullptr;
    const UINT full = FullChain(EdgeLength, EdgeLength);
    // The faces are square, so one edge is checked, against the limit for texture width, and the
    // chain length follows from it alone.
    if (!ppCubeTexture || pSharedHandle || !EdgeLength || EdgeLength > m_caps.MaxTextureWidth || Levels > full ||
        !PoolUsageValid(Pool, Usage))
        hr = Refuse(__func__);
    else if (FAILED(m_d3d->CheckDeviceFormat(m_adapterIndex, m_creation.DeviceType, m_adapter.desktop.Format,
                                             Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL),
                                             D3DRTYPE_CUBETEXTURE, Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateCubeTexture"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else {
        const UINT levels = (Usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : (Levels ? Levels : full);
        *ppCubeTexture = new CCubeTexture(this, EdgeLength, levels, Usage, Format, Pool);
    }
    RecordCall(false, "CreateCubeTexture %u %u 0x%X %u %u -> %p", EdgeLength, Levels, Usage, Format, Pool,
               ppCubeTexture ? static_cast<void*>(*ppCubeTexture) : nullptr);
    return hr;
}

HRESULT CDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                    IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppVertexBuffer) *ppVertexBuffer = nullptr;
    // One buffer may take up to 256 MiB (268435456 bytes) and may not be empty. The vertex format
    // is passed on without being checked against the length.
    if (!ppVertexBuffer || pSharedHandle || Length == 0 || Length > (256u << 20) ||
        (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || !PoolUsageValid(Pool, Usage))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateVertexBuffer"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppVertexBuffer = new CVertexBuffer(this, Length, Usage, D3DFMT_VERTEXDATA, FVF, Pool, D3DRTYPE_VERTEXBUFFER);
    RecordCall(false, "CreateVertexBuffer %u 0x%X 0x%X %u -> %p", Length, Usage, FVF, Pool,
               ppVertexBuffer ? static_cast<void*>(*ppVertexBuffer) : nullptr);
    return hr;
}

HRESULT CDevice::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                   IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppIndexBuffer) *ppIndexBuffer = nullptr;
    // The format must be one of the two index formats, because DrawIndexedPrimitive treats
    // whatever is not D3DFMT_INDEX32 as 16-bit.
    if (!ppIndexBuffer || pSharedHandle || Length == 0 || Length > (256u << 20) ||
        (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) ||
        (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || !PoolUsageValid(Pool, Usage))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateIndexBuffer"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppIndexBuffer = new CIndexBuffer(this, Length, Usage, Format, 0, Pool, D3DRTYPE_INDEXBUFFER);
    RecordCall(false, "CreateIndexBuffer %u 0x%X %u %u -> %p", Length, Usage, Format, Pool,
               ppIndexBuffer ? static_cast<void*>(*ppIndexBuffer) : nullptr);
    return hr;
}

HRESULT CDevice::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD,
                                    BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppSurface) *ppSurface = nullptr;
    // The size limit of 16384 is fixed here and does not follow the adapter's texture limits.
    // Multisampling is refused, the unnamed quality argument is ignored, and Lockable is written
    // to the record without changing the surface.
    if (!ppSurface || pSharedHandle || !Width || !Height || Width > 16384 || Height > 16384 ||
        MultiSample != D3DMULTISAMPLE_NONE)
        hr = Refuse(__func__);
    else if (FAILED(m_d3d->CheckDeviceFormat(m_adapterIndex, m_creation.DeviceType, m_adapter.desktop.Format,
                                             D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateRenderTarget"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppSurface =
            new CSurface(this, 1, Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, nullptr, nullptr);
    RecordCall(false, "CreateRenderTarget %ux%u %u %d -> %p", Width, Height, Format, Lockable,
               ppSurface ? static_cast<void*>(*ppSurface) : nullptr);
    return hr;
}

HRESULT CDevice::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                           DWORD, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppSurface) *ppSurface = nullptr;
    // The same limits as for a render target. Discard is recorded but does not change how the
    // surface is made.
    if (!ppSurface || pSharedHandle || !Width || !Height || Width > 16384 || Height > 16384 ||
        MultiSample != D3DMULTISAMPLE_NONE)
        hr = Refuse(__func__);
    else if (FAILED(m_d3d->CheckDeviceFormat(m_adapterIndex, m_creation.DeviceType, m_adapter.desktop.Format,
                                             D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateDepthStencilSurface"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppSurface =
            new CSurface(this, 1, Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, nullptr, nullptr);
    RecordCall(false, "CreateDepthStencilSurface %ux%u %u %d -> %p", Width, Height, Format, Discard,
               ppSurface ? static_cast<void*>(*ppSurface) : nullptr);
    return hr;
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                             IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    if (ppSurface) *ppSurface = nullptr;
    if (!ppSurface || pSharedHandle || !Width || !Height || Width > 16384 || Height > 16384 ||
        Pool == D3DPOOL_MANAGED || Pool > D3DPOOL_SCRATCH ||
        (!FormatBytesPerPixel(Format) && !FormatBlockBytes(Format)))
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.CreateOffscreenPlainSurface"))
        hr = D3DERR_OUTOFVIDEOMEMORY;
    else
        *ppSurface = new CSurface(this, 1, Width, Height, Format, 0, Pool, nullptr, nullptr);
    RecordCall(false, "CreateOffscreenPlainSurface %ux%u %u %u -> %p", Width, Height, Format, Pool,
               ppSurface ? static_cast<void*>(*ppSurface) : nullptr);
    return hr;
}

// A copy that failed for bad arguments counts as a refused call of the method.
static HRESULT CountRefusal(HRESULT hr, const char* method)
{
    // Kept apart from CopySurface so that StretchRect can look at a failed copy and accept it
    // before it is counted as a refusal.
    return hr == D3DERR_INVALIDCALL ? Refuse(method) : hr;
}

// Copies between surfaces of one format; sizes must match (no scaling is done).
static HRESULT CopySurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, LONG dx, LONG dy)
{
    // A null pointer or a surface from elsewhere fails the cast and is reported like a format
    // mismatch. The function returns the error without counting it; the callers decide that.
    CSurface* s = dynamic_cast<CSurface*>(src);
    CSurface* d = dynamic_cast<CSurface*>(dst);
    if (!s || !d || s->Desc().Format != d->Desc().Format) return D3DERR_INVALIDCALL;
    const UINT bpp = FormatBytesPerPixel(s->Desc().Format);
    // Formats without a size per pixel cannot be addressed by column as below, so they are turned
    // down.
    if (!bpp) return D3DERR_INVALIDCALL;
    RECT r = srcRect ? *srcRect : RECT{0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)};
    // The rectangle excludes its right and bottom edges and must lie inside the source with at
    // least one pixel. Nothing is clipped: a rectangle that sticks out by one pixel fails the
    // whole copy.
    if (r.left < 0 || r.top < 0 || r.right > LONG(s->Desc().Width) || r.bottom > LONG(s->Desc().Height) ||
        r.left >= r.right || r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    // The piece must fit in the destination as well: 64 pixels placed at x 200 of a 256-wide
    // surface would end at 264 and are refused. The checks come before the loop, so a failed copy
    // has written nothing.
    if (dx < 0 || dy < 0 || dx + w > LONG(d->Desc().Width) || dy + h > LONG(d->Desc().Height))
        return D3DERR_INVALIDCALL;
    // Goes row by row because the two surfaces may have different pitches, and the bytes between
    // the end of a row and the pitch are left alone.
    for (LONG y = 0; y < h; ++y)
        std::memcpy(d->Bits() + size_t(dy + y) * d->Pitch() + size_t(dx) * bpp,
                    s->ReadBits() + size_t(r.top + y) * s->Pitch() + size_t(r.left) * bpp, size_t(w) * bpp);
    return D3D_OK;
}

HRESULT CDevice::UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                               const POINT* dstPoint)
{
    const SDeviceGuard guard(this);
    return CountRefusal(CopySurface(src, srcRect, dst, dstPoint ? dstPoint->x : 0, dstPoint ? dstPoint->y : 0),
                        __func__);
}

HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst)
{
    const SDeviceGuard guard(this);
    CTexture* s = dynamic_cast<CTexture*>(src);
    CTexture* d = dynamic_cast<CTexture*>(dst);
    // Textures that are not plain 2D ones, such as cubes and volumes, are accepted without copying
    // pixels; only a null pointer is refused.
    if (!s || !d) return src && dst ? D3D_OK : Refuse(__func__);
    // Level i goes to level i for as many levels as both have. Each source level has to fit in its
    // partner, so a larger source fails at level 0. Levels copied before a failure keep their new
    // contents.
    for (UINT i = 0; i < s->GetLevelCount() && i < d->GetLevelCount(); ++i) {
        const HRESULT hr = CopySurface(s->Level(i), nullptr, d->Level(i), 0, 0);
        if (FAILED(hr)) return CountRefusal(hr, __func__);
    }
    return D3D_OK;
}

HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst)
{
    const SDeviceGuard guard(this);
    // The whole surface is copied to the top left corner, so the destination needs the same format
    // and at least the same size.
    return CountRefusal(CopySurface(rt, nullptr, dst, 0, 0), __func__);
}

HRESULT CDevice::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* dst)
{
    const SDeviceGuard guard(this);
    if (iSwapChain != 0) return Refuse(__func__);
    // No separate front buffer exists: the caller gets the present contents of the back buffer,
    // including what was drawn since the last Present.
    return CountRefusal(CopySurface(m_backBuffer, nullptr, dst, 0, 0), __func__);
}

HRESULT CDevice::StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                             D3DTEXTUREFILTERTYPE Filter)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "StretchRect %p %p %u", static_cast<void*>(src), static_cast<void*>(dst), Filter);
    if (!src || !dst) return Refuse(__func__);
    // Only the corner of the destination rectangle matters for the copy; its size has already
    // served its purpose in the comparison with the source rectangle.
    const LONG dx = dstRect ? dstRect->left : 0, dy = dstRect ? dstRect->top : 0;
    // Same-size copies move the pixels; a scaled copy is accepted without pixels.
    if (srcRect && dstRect &&
        (srcRect->right - srcRect->left != dstRect->right - dstRect->left ||
         srcRect->bottom - srcRect->top != dstRect->bottom - dstRect->top))
        return D3D_OK;
    const HRESULT hr = CopySurface(src, srcRect, dst, dx, dy);
    if (hr == D3DERR_INVALIDCALL && dynamic_cast<CSurface*>(src) && dynamic_cast<CSurface*>(dst)) return D3D_OK;
    return CountRefusal(hr, __func__);
}

HRESULT CDevice::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color)
{
    const SDeviceGuard guard(this);
    CSurface* s = dynamic_cast<CSurface*>(pSurface);
    // Surfaces outside the default pool are refused, and so are null pointers and foreign objects,
    // for which the cast gives null.
    if (!s || s->Desc().Pool != D3DPOOL_DEFAULT) return Refuse(__func__);
    s->Fill(pRect ? *pRect : RECT{0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)}, color);
    return D3D_OK;
}

// Targets and scenes ------------------------------------------------------------------

HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* pRenderTarget)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetRenderTarget %u %p", index, static_cast<void*>(pRenderTarget));
    // Both limits are needed: the capabilities come from the test's adapter and may promise more
    // targets than m_rt has room for.
    if (index >= m_caps.NumSimultaneousRTs || index >= kRenderTargets) return Refuse(__func__);
    CSurface* s = nullptr;
    // A null surface unbinds a target, but not target 0. This is what allows the code below to use
    // s without a test when the index is 0.
    if (pRenderTarget) {
        s = dynamic_cast<CSurface*>(pRenderTarget);
        if (!s || !(s->Desc().Usage & D3DUSAGE_RENDERTARGET)) return Refuse(__func__);
    } else if (index == 0)
        return Refuse(__func__);
    Rebind(m_rt[index], s);
    // Binding target 0 resets the viewport and scissor to the whole target.
    if (index == 0) {
        m_viewport = {0, 0, s->Desc().Width, s->Desc().Height, 0.f, 1.f};
        m_scissor = {0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)};
    }
    return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** pp)
{
    const SDeviceGuard guard(this);
    if (!pp || index >= kRenderTargets) return Refuse(__func__);
    *pp = m_rt[index];
    // An empty slot is a normal answer and not counted as a refused call, unlike a null output or
    // an index out of range.
    if (!*pp) return D3DERR_NOTFOUND;
    (*pp)->AddRef();
    return D3D_OK;
}

HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetDepthStencilSurface %p", static_cast<void*>(pNewZStencil));
    CSurface* s = nullptr;
    // Null is allowed and leaves the device without a depth surface. Other surfaces must have been
    // created with depth usage, since Clear writes into the bound one as depth.
    if (pNewZStencil) {
        s = dynamic_cast<CSurface*>(pNewZStencil);
        if (!s || !(s->Desc().Usage & D3DUSAGE_DEPTHSTENCIL)) return Refuse(__func__);
    }
    Rebind(m_ds, s);
    return D3D_OK;
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** pp)
{
    const SDeviceGuard guard(this);
    if (!pp) return Refuse(__func__);
    *pp = m_ds;
    if (!*pp) return D3DERR_NOTFOUND;
    (*pp)->AddRef();
    return D3D_OK;
}

HRESULT CDevice::BeginScene()
{
    const SDeviceGuard guard(this);
    // Scenes do not nest: a second BeginScene is refused and the open scene stays open. An
    // injected failure also counts as a refused call here, unlike in the Create methods, and
    // leaves the scene closed, so the draws that follow are refused too.
    HRESULT hr = D3D_OK;
    if (m_inScene)
        hr = Refuse(__func__);
    else if (StandIn::ShouldFail("d3d9.BeginScene"))
        hr = Refuse(__func__);
    else {
        m_inScene = true;
        ++Counters().scenes;
    }
    RecordCall(false, "BeginScene -> 0x%08X", u32(hr));
    return hr;
}

HRESULT CDevice::EndScene()
{
    const SDeviceGuard guard(this);
    // The result is taken from m_inScene before it is cleared; an EndScene without a scene is
    // refused and changes nothing.
    const HRESULT hr = m_inScene ? D3D_OK : Refuse(__func__);
    m_inScene = false;
    RecordCall(false, "EndScene -> 0x%08X", u32(hr));
    return hr;
}

HRESULT CDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "Clear %u 0x%X 0x%08X %g %u", Count, Flags, Color, double(Z), Stencil);
    // All refusals come before the counter and the first write, so a bad call leaves every surface
    // as it was. At least one of the three clear flags must be set, and a rectangle count needs an
    // array.
    if ((Count && !pRects) || !(Flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return Refuse(__func__);
    // The platform refuses to clear a depth or stencil buffer that is not there.
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_ds) return Refuse(__func__);
    // Reads the bound depth surface, which the check before this one guarantees for the stencil
    // flag. A format without stencil bits, such as D24X8, is refused.
    if ((Flags & D3DCLEAR_STENCIL) && !HasStencil(m_ds->Desc().Format)) return Refuse(__func__);
    if (Z < 0.f || Z > 1.f) return Refuse(__func__);
    ++Counters().clears;
    // The area that may be cleared starts as the viewport, turned into edges, and is then cut down
    // by the scissor rectangle when that test is on.
    RECT view = {LONG(m_viewport.X), LONG(m_viewport.Y), LONG(m_viewport.X + m_viewport.Width),
                 LONG(m_viewport.Y + m_viewport.Height)};
    // As on the platform, an enabled scissor test limits the clear too.
    if (m_rs[D3DRS_SCISSORTESTENABLE]) {
        if (m_scissor.left > view.left) view.left = m_scissor.left;
        if (m_scissor.top > view.top) view.top = m_scissor.top;
        if (m_scissor.right < view.right) view.right = m_scissor.right;
        if (m_scissor.bottom < view.bottom) view.bottom = m_scissor.bottom;
    }
    // Without rectangles the loop runs once over the whole area.
    const DWORD n = Count ? Count : 1;
    for (DWORD i = 0; i < n; ++i) {
        RECT r = view;
        if (Count) {
            // Intersects the rectangle with the permitted area: columns 600 to 700 under a
            // 640-wide viewport become 600 to 640. A rectangle wholly outside comes out with its
            // left edge beyond its right and is passed on in that form, so Fill and FillDepth must
            // take it as empty.
            r.left = pRects[i].x1 > view.left ? pRects[i].x1 : view.left;
            r.top = pRects[i].y1 > view.top ? pRects[i].y1 : view.top;
            r.right = pRects[i].x2 < view.right ? pRects[i].x2 : view.right;
            r.bottom = pRects[i].y2 < view.bottom ? pRects[i].y2 : view.bottom;
        }
        // Colour goes to each bound target, while depth and stencil share one surface and one
        // call, in which two flags say which of them is written.
        if (Flags & D3DCLEAR_TARGET)
            for (CSurface* rt : m_rt)
                if (rt) rt->Fill(r, Color);
        if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
            m_ds->FillDepth(r, Z, Stencil, (Flags & D3DCLEAR_ZBUFFER) != 0, (Flags & D3DCLEAR_STENCIL) != 0);
    }
    return D3D_OK;
}

// Transforms, viewport and fixed-function lighting ------------------------------------------

HRESULT CDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix)
{
    const SDeviceGuard guard(this);
    if (UINT(State) >= kTransforms || !pMatrix) return Refuse(__func__);
    RecordCall(true, "SetTransform %u", UINT(State));
    ++Counters().stateChanges;
    // While a state block is being recorded the matrix goes into the block and the device keeps
    // its old one, so GetTransform does not show it until the block is applied.
    if (m_recording)
        m_recording->SetMatrix(StateKey(SK_TRANSFORM, State), *pMatrix);
    else
        m_xf[State] = *pMatrix;
    return D3D_OK;
}

HRESULT CDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix)
{
    const SDeviceGuard guard(this);
    if (UINT(State) >= kTransforms || !pMatrix) return Refuse(__func__);
    *pMatrix = m_xf[State];
    return D3D_OK;
}

HRESULT CDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix)
{
    const SDeviceGuard guard(this);
    if (UINT(State) >= kTransforms || !pMatrix) return Refuse(__func__);
    D3DMATRIX r;
    // The given matrix stands on the left of the current one, so with row vectors it acts first: a
    // translation multiplied onto a scale is itself scaled. The sum is built in r because the
    // current matrix is still being read.
    const D3DMATRIX& a = *pMatrix;
    const D3DMATRIX& b = m_xf[State];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    // Going through SetTransform gets the result recorded, counted and, during a recording, sent
    // to the block. The left-over factor is still the device's own matrix, not one recorded
    // earlier.
    return SetTransform(State, &r);
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* pViewport)
{
    const SDeviceGuard guard(this);
    if (!pViewport) return Refuse(__func__);
    RecordCall(true, "SetViewport %u %u %u %u %g %g", pViewport->X, pViewport->Y, pViewport->Width, pViewport->Height,
               double(pViewport->MinZ), double(pViewport->MaxZ));
    // The viewport must lie inside target 0. The sums are 64-bit because in 32 bits an X of
    // 0xFFFFFFFF and a width of 2 would wrap to 1 and pass.
    const CSurface* rt = m_rt[0];
    if (rt && (u64(pViewport->X) + pViewport->Width > rt->Desc().Width ||
               u64(pViewport->Y) + pViewport->Height > rt->Desc().Height))
        return Refuse(__func__);
    m_viewport = *pViewport;
    return D3D_OK;
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* pViewport)
{
    const SDeviceGuard guard(this);
    if (!pViewport) return Refuse(__func__);
    *pViewport = m_viewport;
    return D3D_OK;
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* m)
{
    const SDeviceGuard guard(this);
    // The material is checked for null and not kept, which is why GetMaterial has nothing to
    // return and refuses. Lights are treated in the same way, apart from their on and off
    // switches.
    return m ? D3D_OK : Refuse(__func__);
}
HRESULT CDevice::GetMaterial(D3DMATERIAL9*)
{
    const SDeviceGuard guard(this);
    return Refuse(__func__);
}
HRESULT CDevice::SetLight(DWORD, const D3DLIGHT9* l)
{
    const SDeviceGuard guard(this);
    return l ? D3D_OK : Refuse(__func__);
}
HRESULT CDevice::GetLight(DWORD, D3DLIGHT9*)
{
    const SDeviceGuard guard(this);
    return Refuse(__func__);
}

HRESULT CDevice::LightEnable(DWORD Index, BOOL Enable)
{
    const SDeviceGuard guard(this);
    // Eight switches are kept, and they can be read back with GetLightEnable; no light needs to
    // have been set for an index before it is enabled.
    if (Index >= 8) return Refuse(__func__);
    m_lights[Index] = Enable;
    return D3D_OK;
}

HRESULT CDevice::GetLightEnable(DWORD Index, BOOL* pEnable)
{
    const SDeviceGuard guard(this);
    if (Index >= 8 || !pEnable) return Refuse(__func__);
    *pEnable = m_lights[Index];
    return D3D_OK;
}

HRESULT CDevice::SetClipPlane(DWORD Index, const float* pPlane)
{
    const SDeviceGuard guard(this);
    // Setting is limited by the adapter's capability as well as by the array, while GetClipPlane
    // checks just the array, so a plane beyond the capability reads as zeros.
    if (Index >= kClipPlanes || Index >= m_caps.MaxUserClipPlanes || !pPlane) return Refuse(__func__);
    std::memcpy(m_clip[Index], pPlane, sizeof(m_clip[Index]));
    return D3D_OK;
}

HRESULT CDevice::GetClipPlane(DWORD Index, float* pPlane)
{
    const SDeviceGuard guard(this);
    if (Index >= kClipPlanes || !pPlane) return Refuse(__func__);
    std::memcpy(pPlane, m_clip[Index], sizeof(m_clip[Index]));
    return D3D_OK;
}

// States ----------------------------------------------------------------------------

HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value)
{
    const SDeviceGuard guard(this);
    // Recorded before the checks, so a refused state still appears in the trace, followed by its
    // refusal. This differs from SetTransform, which records accepted calls only.
    RecordCall(true, "SetRenderState %u %u", UINT(State), Value);
    if (UINT(State) >= kRenderStates || !ValidRenderState(State)) return Refuse(__func__);
    ++Counters().stateChanges;
    // During a recording the value goes to the block and m_rs stays as it is, so drawing and
    // GetRenderState continue with the old value. The call is counted as a state change either
    // way.
    if (m_recording)
        m_recording->SetValue(StateKey(SK_RENDER, State), Value);
    else
        m_rs[State] = Value;
    return D3D_OK;
}

HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue)
{
    const SDeviceGuard guard(this);
    if (UINT(State) >= kRenderStates || !ValidRenderState(State) || !pValue) return Refuse(__func__);
    *pValue = m_rs[State];
    return D3D_OK;
}

HRESULT CDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetTextureStageState %u %u %u", Stage, UINT(Type), Value);
    if (Stage >= kStages || UINT(Type) >= kStageStates || !ValidStageState(Type)) return Refuse(__func__);
    ++Counters().stateChanges;
    // Stage and type are folded into one index, stage times kStageStates plus type. ReadValue and
    // ApplyValue take it apart with division and remainder, so a type must stay below kStageStates
    // or it would spill into the next stage.
    if (m_recording)
        m_recording->SetValue(StateKey(SK_STAGE, Stage * kStageStates + Type), Value);
    else
        m_tss[Stage][Type] = Value;
    return D3D_OK;
}

HRESULT CDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue)
{
    const SDeviceGuard guard(this);
    if (Stage >= kStages || UINT(Type) >= kStageStates || !ValidStageState(Type) || !pValue)
        return Refuse(__func__);
    *pValue = m_tss[Stage][Type];
    return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetSamplerState %u %u %u", Sampler, UINT(Type), Value);
    // The slot, not the caller's sampler number, indexes the array and goes into the key;
    // ApplyValue turns it back into a sampler number.
    const UINT slot = SamplerSlot(Sampler);
    if (slot >= kSamplerSlots || UINT(Type) >= kSamplerStates || !ValidSamplerState(Type)) return Refuse(__func__);
    ++Counters().stateChanges;
    if (m_recording)
        m_recording->SetValue(StateKey(SK_SAMPLER, slot * kSamplerStates + Type), Value);
    else
        m_samp[slot][Type] = Value;
    return D3D_OK;
}

HRESULT CDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue)
{
    const SDeviceGuard guard(this);
    const UINT slot = SamplerSlot(Sampler);
    if (slot >= kSamplerSlots || UINT(Type) >= kSamplerStates || !ValidSamplerState(Type) || !pValue)
        return Refuse(__func__);
    *pValue = m_samp[slot][Type];
    return D3D_OK;
}

HRESULT CDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetTexture %u %p", Stage, static_cast<void*>(pTexture));
    const UINT slot = SamplerSlot(Stage);
    // Null is a valid texture and clears the slot. In a recording it is stored as a null object,
    // and applying the block then unbinds the texture.
    if (slot >= kSamplerSlots || (pTexture && !CheckHoldable(pTexture))) return Refuse(__func__);
    if (m_recording)
        m_recording->SetObject(StateKey(SK_TEXTURE, slot), dynamic_cast<IHoldable*>(pTexture));
    else
        Rebind(m_textures[slot], pTexture);
    return D3D_OK;
}

HRESULT CDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture)
{
    const SDeviceGuard guard(this);
    const UINT slot = SamplerSlot(Stage);
    if (slot >= kSamplerSlots || !ppTexture) return Refuse(__func__);
    *ppTexture = m_textures[slot];
    // The caller receives its own reference; an empty slot gives null and D3D_OK.
    if (*ppTexture) (*ppTexture)->AddRef();
    return D3D_OK;
}

HRESULT CDevice::CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB)
{
    const SDeviceGuard guard(this);
    if (!ppSB) return Refuse(__func__);
    *ppSB = nullptr;
    // Refused while another block is being recorded. The output has been nulled by now, so a
    // refusal or an injected failure leaves the caller with null.
    if (Type < D3DSBT_ALL || Type > D3DSBT_VERTEXSTATE || m_recording) return Refuse(__func__);
    if (StandIn::ShouldFail("d3d9.CreateStateBlock")) return D3DERR_OUTOFVIDEOMEMORY;
    // Every kind captures the whole state here; a wider block applies the same values back.
    CStateBlock* block = new CStateBlock(this);
    CaptureInto(*block, true);
    *ppSB = block;
    RecordCall(false, "CreateStateBlock %u -> %p", UINT(Type), static_cast<void*>(block));
    return D3D_OK;
}

HRESULT CDevice::BeginStateBlock()
{
    const SDeviceGuard guard(this);
    // From here to EndStateBlock the setters that test m_recording write to the block: render,
    // stage and sampler states, textures, transforms, the vertex format, declaration, shaders and
    // float constants. Streams, indices, viewport, scissor, clip planes and integer or boolean
    // constants still go straight to the device.
    if (m_recording) return Refuse(__func__);
    m_recording = new CStateBlock(this);
    RecordCall(false, "BeginStateBlock");
    return D3D_OK;
}

HRESULT CDevice::EndStateBlock(IDirect3DStateBlock9** ppSB)
{
    const SDeviceGuard guard(this);
    if (!ppSB || !m_recording) return Refuse(__func__);
    *ppSB = m_recording;
    // The device gives its reference to the caller, so no AddRef is needed. Clearing the member is
    // what makes the setters reach the device again.
    m_recording = nullptr;
    RecordCall(false, "EndStateBlock -> %p", static_cast<void*>(*ppSB));
    return D3D_OK;
}

void CDevice::CaptureInto(CStateBlock& block, bool)
{
    // Only the states the platform defines: applying the block sets each one back.
    for (UINT i = 0; i < kRenderStates; ++i)
        if (ValidRenderState(i)) block.SetValue(StateKey(SK_RENDER, i), m_rs[i]);
    // The loops visit each number in the arrays and skip those the setters would refuse, using the
    // same tests and the same key layout as the setters.
    for (UINT s = 0; s < kStages; ++s)
        for (UINT t = 0; t < kStageStates; ++t)
            if (ValidStageState(t)) block.SetValue(StateKey(SK_STAGE, s * kStageStates + t), m_tss[s][t]);
    for (UINT s = 0; s < kSamplerSlots; ++s)
        for (UINT t = 0; t < kSamplerStates; ++t)
            if (ValidSamplerState(t)) block.SetValue(StateKey(SK_SAMPLER, s * kSamplerStates + t), m_samp[s][t]);
    block.SetValue(StateKey(SK_FVF, 0), m_fvf);
    for (UINT s = 0; s < kSamplerSlots; ++s)
        block.SetObject(StateKey(SK_TEXTURE, s), dynamic_cast<IHoldable*>(m_textures[s]));
    // Objects are captured even when null, so that applying the block also unbinds what was bound
    // in the meantime.
    block.SetObject(StateKey(SK_VSHADER, 0), m_vs);
    block.SetObject(StateKey(SK_PSHADER, 0), m_ps);
    block.SetObject(StateKey(SK_DECL, 0), m_decl);
    for (UINT i = 0; i < kTransforms; ++i)
        block.SetMatrix(StateKey(SK_TRANSFORM, i), m_xf[i]);
    // Float constants are stored one register to a key. Integer and boolean constants are not
    // captured, nor are streams, indices, viewport and scissor, so a block does not bring those
    // back.
    for (UINT i = 0; i < kVSConstF; ++i)
        block.SetVector(StateKey(SK_VSCONST, i), m_vsF[i]);
    for (UINT i = 0; i < kPSConstF; ++i)
        block.SetVector(StateKey(SK_PSCONST, i), m_psF[i]);
}

// A key carries the kind in its upper 32 bits and an index in the lower ones. The index goes into
// the arrays unchecked, so keys must be built by StateKey from numbers that have passed the
// setters' checks. An unknown kind reads as 0.
DWORD CDevice::ReadValue(u64 key) const
{
    const u32 index = u32(key);
    switch (EStateKind(key >> 32)) {
    case SK_RENDER:
        return m_rs[index];
    case SK_STAGE:
        return m_tss[index / kStageStates][index % kStageStates];
    case SK_SAMPLER:
        return m_samp[index / kSamplerStates][index % kSamplerStates];
    case SK_FVF:
        return m_fvf;
    default:
        return 0;
    }
}

// Applies through the public setters, so the value is checked, recorded and counted like a call of
// the application, and it lands in the block being recorded if there is one.
void CDevice::ApplyValue(u64 key, DWORD value)
{
    const u32 index = u32(key);
    switch (EStateKind(key >> 32)) {
    case SK_RENDER:
        SetRenderState(D3DRENDERSTATETYPE(index), value);
        break;
    case SK_STAGE:
        SetTextureStageState(index / kStageStates, D3DTEXTURESTAGESTATETYPE(index % kStageStates), value);
        break;
    case SK_SAMPLER: {
        const UINT slot = index / kSamplerStates;
        // Reverses SamplerSlot, since the setter expects the platform's number: slot 5 stays 5, 16
        // becomes D3DDMAPSAMPLER and 19 becomes D3DVERTEXTEXTURESAMPLER2.
        const DWORD sampler = slot < 16 ? slot : slot == 16 ? D3DDMAPSAMPLER : D3DVERTEXTEXTURESAMPLER0 + (slot - 17);
        SetSamplerState(sampler, D3DSAMPLERSTATETYPE(index % kSamplerStates), value);
        break;
    }
    case SK_FVF:
        SetFVF(value);
        break;
    default:
        break;
    }
}

// Returns the bound object without adding a hold, so a caller that keeps the pointer has to take
// one itself. Null means nothing is bound, or that the key does not name an object.
IHoldable* CDevice::ReadObject(u64 key) const
{
    const u32 index = u32(key);
    switch (EStateKind(key >> 32)) {
    case SK_TEXTURE:
        return index < kSamplerSlots ? dynamic_cast<IHoldable*>(m_textures[index]) : nullptr;
    case SK_VSHADER:
        return m_vs;
    case SK_PSHADER:
        return m_ps;
    case SK_DECL:
        return m_decl;
    default:
        return nullptr;
    }
}

// The cast keeps a null object null, and the setters take that as an order to unbind. As with
// ApplyValue, the calls are recorded and obey a recording in progress.
void CDevice::ApplyObject(u64 key, IHoldable* object)
{
    const u32 index = u32(key);
    switch (EStateKind(key >> 32)) {
    case SK_TEXTURE: {
        const DWORD stage = index < 16 ? index : index == 16 ? D3DDMAPSAMPLER : D3DVERTEXTEXTURESAMPLER0 + (index - 17);
        SetTexture(stage, dynamic_cast<IDirect3DBaseTexture9*>(object));
        break;
    }
    case SK_VSHADER:
        SetVertexShader(dynamic_cast<CVertexShader*>(object));
        break;
    case SK_PSHADER:
        SetPixelShader(dynamic_cast<CPixelShader*>(object));
        break;
    case SK_DECL:
        SetVertexDeclaration(dynamic_cast<CVertexDeclaration*>(object));
        break;
    default:
        break;
    }
}

// The reference points into the live array, so it shows later changes; copy the matrix to keep its
// value.
const D3DMATRIX& CDevice::ReadMatrix(u64 key) const
{
    const u32 index = u32(key);
    return index < kTransforms ? m_xf[index] : kIdentity;
}

void CDevice::ApplyMatrix(u64 key, const D3DMATRIX& m)
{
    SetTransform(D3DTRANSFORMSTATETYPE(u32(key)), &m);
}

const float* CDevice::ReadVector(u64 key) const
{
    const u32 index = u32(key);
    // A kind other than SK_VSCONST is read as a pixel shader constant. The result points at four
    // floats in the live register file, or is null when the index is out of range.
    if (EStateKind(key >> 32) == SK_VSCONST) return index < kVSConstF ? m_vsF[index] : nullptr;
    return index < kPSConstF ? m_psF[index] : nullptr;
}

void CDevice::ApplyVector(u64 key, const float* v)
{
    // One register at a time, matching the way the float constants are captured and recorded.
    if (EStateKind(key >> 32) == SK_VSCONST)
        SetVertexShaderConstantF(u32(key), v, 1);
    else
        SetPixelShaderConstantF(u32(key), v, 1);
}

HRESULT CDevice::SetClipStatus(const D3DCLIPSTATUS9* pClipStatus)
{
    const SDeviceGuard guard(this);
    if (!pClipStatus) return Refuse(__func__);
    m_clipStatus = *pClipStatus;
    return D3D_OK;
}

HRESULT CDevice::GetClipStatus(D3DCLIPSTATUS9* pClipStatus)
{
    const SDeviceGuard guard(this);
    if (!pClipStatus) return Refuse(__func__);
    *pClipStatus = m_clipStatus;
    return D3D_OK;
}

HRESULT CDevice::ValidateDevice(DWORD* pNumPasses)
{
    const SDeviceGuard guard(this);
    if (!pNumPasses) return Refuse(__func__);
    *pNumPasses = 1;
    return D3D_OK;
}

HRESULT CDevice::SetCurrentTexturePalette(UINT n)
{
    const SDeviceGuard guard(this);
    // The number is stored just to be read back; no range is enforced.
    m_palette = n;
    return D3D_OK;
}

HRESULT CDevice::GetCurrentTexturePalette(UINT* n)
{
    const SDeviceGuard guard(this);
    if (!n) return Refuse(__func__);
    *n = m_palette;
    return D3D_OK;
}

HRESULT CDevice::SetScissorRect(const RECT* pRect)
{
    const SDeviceGuard guard(this);
    if (!pRect) return Refuse(__func__);
    RecordCall(true, "SetScissorRect %d %d %d %d", pRect->left, pRect->top, pRect->right, pRect->bottom);
    // Kept as given, even if it reaches outside the target. Clear and FinishDraw intersect it with
    // the viewport when they use it, and it has no effect while the scissor test is off.
    m_scissor = *pRect;
    return D3D_OK;
}

HRESULT CDevice::GetScissorRect(RECT* pRect)
{
    const SDeviceGuard guard(this);
    if (!pRect) return Refuse(__func__);
    *pRect = m_scissor;
    return D3D_OK;
}

HRESULT CDevice::SetSoftwareVertexProcessing(BOOL bSoftware)
{
    const SDeviceGuard guard(this);
    // Switching is allowed on devices created for mixed vertex processing alone; on others the
    // mode was fixed by the creation flags.
    if (!(m_creation.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING)) return Refuse(__func__);
    m_softwareVP = bSoftware;
    return D3D_OK;
}

HRESULT CDevice::SetNPatchMode(float nSegments)
{
    const SDeviceGuard guard(this);
    m_npatch = nSegments;
    return D3D_OK;
}

// Draws ------------------------------------------------------------------------------

// A draw keeps at most this many bytes of vertices (and rasterizes only those it keeps).
constexpr size_t kKeptVertexBytes = 16u << 20;

// The check the four draw calls share: a scene must be open, the type known, and the count within
// the adapter's limit. It takes the method name as an argument because __func__ would name this
// helper in the list of refusals. The callers rely on it for a vertex count above zero.
HRESULT CDevice::CheckDraw(const char* what, D3DPRIMITIVETYPE type, UINT count)
{
    const UINT vertices = VerticesOf(type, count);
    if (!m_inScene || !vertices || count > m_caps.MaxPrimitiveCount) {
        RecordCall(false, "%s %u %u refused", what, UINT(type), count);
        return Refuse(what);
    }
    return D3D_OK;
}

// SetFVF and SetVertexDeclaration compete, and the later call wins through m_declCurrent. After
// SetFVF the old declaration stays bound and GetVertexDeclaration still returns it, but it no
// longer describes the vertices.
SVertexLayout CDevice::CurrentLayout() const
{
    if (m_declCurrent && m_decl) return LayoutOfElements(m_decl->Elements().data(), UINT(m_decl->Elements().size()));
    return LayoutOfFVF(m_fvf);
}

// The common end of the draw calls: counts the draw, keeps its description and rasterizes it if
// possible. The caller must have set m_gatherKept and, if true, filled m_gather in drawing order.
// stride is what the stream says and goes into the record; vertexStride is the distance between
// vertices in m_gather, which differs when the stream's stride is 0.
HRESULT CDevice::FinishDraw(D3DPRIMITIVETYPE type, UINT count, UINT stride, UINT vertexStride)
{
    ++m_draws;
    ++Counters().draws;
    const UINT vertices = VerticesOf(type, count);
    ZkD3DDraw draw = {};
    draw.type = type;
    draw.primitiveCount = count;
    draw.vertexCount = vertices;
    draw.fvf = m_fvf;
    draw.stride = stride;
    // Without this, a draw that kept nothing would be stored with the vertices of an earlier one.
    if (!m_gatherKept) m_gather.clear();
    // The description has room for 256 bytes: four vertices of 32 bytes fit whole, while of ten
    // (320 bytes) the last two are cut off.
    draw.bytes = UINT(m_gather.size() < sizeof(draw.vertices) ? m_gather.size() : sizeof(draw.vertices));
    if (draw.bytes) std::memcpy(draw.vertices, m_gather.data(), draw.bytes);
    // Only draws without shaders can be rasterized, and only from gathered vertices, so a draw
    // above the 16 MiB limit leaves no pixels.
    if (m_gatherKept && !m_vs && !m_ps && RasterizeOn()) {
        const SVertexLayout layout = CurrentLayout();
        // Untransformed vertices are drawn only when the environment switch allows it;
        // pre-transformed ones need no switch. Layouts that are neither skip the block and are
        // just recorded.
        const bool model = layout.model && TransformDrawsOn();
        if (layout.transformed || model) {
            SRasterState state;
            state.target = m_rt[0];
            state.rs = m_rs;
            // The rasterizer is given the states of stage 0 and sampler 0, so textures in later
            // stages do not reach it.
            state.stage = m_tss[0];
            state.sampler = m_samp[0];
            if (m_textures[0]) {
                const CTexture* t = dynamic_cast<CTexture*>(m_textures[0]);
                // Level 0 is the only level passed on. A cube or volume texture has no such 2D
                // level; it is announced through otherTexture, so the rasterizer can tell it from
                // no texture at all.
                state.texture = t ? t->Level(0) : nullptr;
                state.otherTexture = !t;
            }
            RECT& c = state.clip;
            // The clip rectangle is the overlap of viewport, scissor (when on) and target. With a
            // viewport of 0 to 640 and a scissor of 100 to 800, the columns drawn are 100 to 640.
            c = {LONG(m_viewport.X), LONG(m_viewport.Y), LONG(m_viewport.X + m_viewport.Width),
                 LONG(m_viewport.Y + m_viewport.Height)};
            if (m_rs[D3DRS_SCISSORTESTENABLE]) {
                c.left = c.left > m_scissor.left ? c.left : m_scissor.left;
                c.top = c.top > m_scissor.top ? c.top : m_scissor.top;
                c.right = c.right < m_scissor.right ? c.right : m_scissor.right;
                c.bottom = c.bottom < m_scissor.bottom ? c.bottom : m_scissor.bottom;
            }
            // The viewport or scissor can reach past the target, so the last cut keeps the pixels
            // inside its memory. This is also what makes an unlimited SetScissorRect acceptable.
            if (state.target) {
                const D3DSURFACE_DESC& d = state.target->Desc();
                if (c.left < 0) c.left = 0;
                if (c.top < 0) c.top = 0;
                if (c.right > LONG(d.Width)) c.right = LONG(d.Width);
                if (c.bottom > LONG(d.Height)) c.bottom = LONG(d.Height);
            }
            // The model path gets the three transforms and the viewport to place the vertices; the
            // other path takes positions as they stand. Either may turn the draw down, in which
            // case it stays recorded but is not counted as rasterized.
            const bool taken =
                model ? RasterizeModel(state, layout, m_xf[D3DTS_WORLD], m_xf[D3DTS_VIEW], m_xf[D3DTS_PROJECTION],
                                       m_viewport, type, count, m_gather.data(), vertices, vertexStride)
                      : Rasterize(state, layout, type, count, m_gather.data(), vertices, vertexStride);
            if (taken) ++Counters().rasterized;
        }
    }
    NoteLastDraw(draw, m_gather);
    return D3D_OK;
}

// Bytes one vertex of the stream spans: the format's size, else the stride.
static u64 VertexSpan(const SVertexLayout& layout, UINT stride)
{
    // The bounds checks use this for the last vertex, because a buffer may end right after its
    // data without the padding that the stride would add.
    return layout.size ? layout.size : stride;
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT StartVertex, UINT PrimitiveCount)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "DrawPrimitive %u %u %u", UINT(type), StartVertex, PrimitiveCount);
    if (!m_streams[0].buffer) return Refuse(__func__);
    if (const HRESULT hr = CheckDraw("DrawPrimitive", type, PrimitiveCount); FAILED(hr)) return hr;
    const SStream& s = m_streams[0];
    const UINT n = VerticesOf(type, PrimitiveCount);
    const u64 span = VertexSpan(CurrentLayout(), s.stride);
    // Finds the end of the last vertex's data: from vertex 4, three vertices with stride 32 and
    // format size 24 need (4 + 3 - 1) * 32 + 24 = 216 bytes, plus the stream offset. The sum is
    // 64-bit so that a huge StartVertex cannot wrap, and n is at least 1 after CheckDraw.
    const u64 need = s.offset + (u64(StartVertex) + n - 1) * s.stride + span;
    if (need > s.buffer->Length()) {
        RecordCall(false, "DrawPrimitive needs %llu bytes of a %u-byte vertex buffer",
                   static_cast<unsigned long long>(need), s.buffer->Length());
        return Refuse(__func__);
    }
    // With a stride of 0 the same vertex is read n times, and the gathered copies are then packed
    // by the size of the format.
    const u64 each = s.stride ? s.stride : span;
    m_gatherKept = KeepDrawVertices() && u64(n) * each <= kKeptVertexBytes;
    if (m_gatherKept) {
        // Filled with zeros first because the last vertex may be shorter than the stride. In a
        // 216-byte buffer the vertex at 192 has 24 of its 32 bytes; those are copied and the other
        // 8 stay zero.
        m_gather.assign(size_t(n * each), 0);
        const u8* data = s.buffer->Data();
        for (UINT i = 0; i < n; ++i) {
            const u64 from = s.offset + (u64(StartVertex) + i) * s.stride;
            const u64 bytes = from + each <= s.buffer->Length() ? each : s.buffer->Length() - from;
            if (bytes) std::memcpy(m_gather.data() + size_t(i * each), data + from, size_t(bytes));
        }
    }
    return FinishDraw(type, PrimitiveCount, s.stride, UINT(each));
}

HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                      UINT startIndex, UINT primCount)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "DrawIndexedPrimitive %u %d %u %u %u %u", UINT(type), BaseVertexIndex, MinVertexIndex,
               NumVertices, startIndex, primCount);
    if (!m_indices || !m_streams[0].buffer) return Refuse(__func__);
    const UINT indexBytes = m_indices->Format() == D3DFMT_INDEX32 ? 4 : 2;
    // Checks the index buffer before its memory is touched: 6 indices from position 10 need 16
    // entries, which is 32 bytes at 16 bits. MinVertexIndex and NumVertices are recorded but not
    // used for checking, since the real indices are read below.
    if ((u64(startIndex) + VerticesOf(type, primCount)) * indexBytes > m_indices->Length()) return Refuse(__func__);
    if (const HRESULT hr = CheckDraw("DrawIndexedPrimitive", type, primCount); FAILED(hr)) return hr;
    const SStream& s = m_streams[0];
    const UINT n = VerticesOf(type, primCount);
    const u64 span = VertexSpan(CurrentLayout(), s.stride);
    const u64 each = s.stride ? s.stride : span;
    const u8* indices = m_indices->Data() + size_t(startIndex) * indexBytes;
    m_gatherKept = KeepDrawVertices() && u64(n) * each <= kKeptVertexBytes;
    // The lowest and highest index in one pass that vectorises; the walk below then only gathers, or names the
    // first index out of bounds.
    u32 lo = 0xFFFFFFFFu, hi = 0;
    // The argument serves just to choose the index type; its value is not used. The lambda reads n
    // indices from startIndex on and leaves the extremes in lo and hi.
    const auto range = [&](auto none) {
        using T = decltype(none);
        // The largest value of the type, 0xFFFF for 16-bit indices, so the first index read
        // replaces it.
        T low = T(~T(0)), high = 0; // in the index's own width, so 16-bit lanes stay 16-bit
        for (UINT i = 0; i < n; ++i) {
            T index;
            // Copied rather than read through a cast pointer, which keeps the access valid for
            // whatever type and alignment the bytes have.
            std::memcpy(&index, indices + sizeof(T) * size_t(i), sizeof(T));
            low = index < low ? index : low;
            high = index > high ? index : high;
        }
        lo = low;
        hi = high;
    };
    if (indexBytes == 4)
        range(u32());
    else
        range(u16());
    // Testing the two extremes covers all indices between them. With a base of -10 and indices 12
    // to 20 the vertices are 2 to 10, and at stride 32 and size 24 the buffer needs 10 * 32 + 24 =
    // 344 bytes. The lower test comes first so that the upper one never converts a negative number
    // to unsigned.
    const bool inBounds = n == 0 || (s64(BaseVertexIndex) + lo >= 0 &&
                                     s.offset + u64(s64(BaseVertexIndex) + hi) * s.stride + span <= s.buffer->Length());
    // The fast way out when no vertices are wanted: the walk would find nothing wrong and gather
    // nothing.
    if (inBounds && !m_gatherKept) return FinishDraw(type, primCount, s.stride, UINT(each));
    if (m_gatherKept) m_gather.assign(size_t(n * each), 0);
    const u8* data = s.buffer->Data();
    // Reached when vertices are gathered or when some index is out of bounds. In the second case
    // the walk is certain to stop at the first bad index, and the draw is neither counted nor
    // stored.
    for (UINT i = 0; i < n; ++i) {
        u32 index;
        if (indexBytes == 4)
            std::memcpy(&index, indices + 4 * size_t(i), 4);
        else {
            u16 small;
            std::memcpy(&small, indices + 2 * size_t(i), 2);
            index = small;
        }
        // Signed and 64-bit because the base may be negative. A negative vertex makes the offset
        // below meaningless, so its sign is tested before the offset is looked at.
        const s64 vertex = s64(BaseVertexIndex) + index;
        const u64 from = s.offset + u64(vertex) * s.stride;
        if (vertex < 0 || from + span > s.buffer->Length()) {
            RecordCall(false, "DrawIndexedPrimitive index %u of %u reaches vertex %lld, beyond the vertex buffer", i, n,
                       static_cast<long long>(vertex));
            return Refuse(__func__);
        }
        if (m_gatherKept) {
            // As in DrawPrimitive, the last vertex of the buffer may be shorter than the stride,
            // and its missing bytes stay zero.
            const u64 bytes = from + each <= s.buffer->Length() ? each : s.buffer->Length() - from;
            if (bytes) std::memcpy(m_gather.data() + size_t(i * each), data + from, size_t(bytes));
        }
    }
    return FinishDraw(type, primCount, s.stride, UINT(each));
}

HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT PrimitiveCount, const void* data, UINT stride)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "DrawPrimitiveUP %u %u %u 0x%X", UINT(type), PrimitiveCount, stride, m_fvf);
    if (!data || stride == 0) return Refuse(__func__);
    // Drawing from memory leaves stream 0 unbound, as on the platform.
    Rebind(m_streams[0].buffer, static_cast<CVertexBuffer*>(nullptr));
    // Offset and stride go with the buffer, so GetStreamSource reports an empty stream. This
    // happens before CheckDraw, so a draw refused for want of a scene has unbound the stream as
    // well.
    m_streams[0].offset = m_streams[0].stride = 0;
    if (const HRESULT hr = CheckDraw("DrawPrimitiveUP", type, PrimitiveCount); FAILED(hr)) return hr;
    // The size of the caller's memory cannot be checked; it must hold the vertex count times the
    // stride, and with vertices kept that many bytes are read.
    const u64 bytes = u64(VerticesOf(type, PrimitiveCount)) * stride;
    m_gatherKept = KeepDrawVertices() && bytes <= kKeptVertexBytes;
    if (m_gatherKept) m_gather.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + bytes);
    return FinishDraw(type, PrimitiveCount, stride, stride);
}

HRESULT CDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT MinVertexIndex, UINT NumVertices,
                                        UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                        const void* data, UINT stride)
{
    const SDeviceGuard guard(this);
    RecordCall(false, "DrawIndexedPrimitiveUP %u %u %u %u %u %u", UINT(type), MinVertexIndex, NumVertices,
               PrimitiveCount, IndexDataFormat, stride);
    if (!pIndexData || !data || stride == 0 || (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32))
        return Refuse(__func__);
    Rebind(m_streams[0].buffer, static_cast<CVertexBuffer*>(nullptr));
    // Both the vertex stream and the index buffer are unbound, so an application that goes back to
    // buffers must set the two again, even after a refused scene or count.
    Rebind(m_indices, static_cast<CIndexBuffer*>(nullptr));
    m_streams[0].offset = m_streams[0].stride = 0;
    if (const HRESULT hr = CheckDraw("DrawIndexedPrimitiveUP", type, PrimitiveCount); FAILED(hr)) return hr;
    const UINT n = VerticesOf(type, PrimitiveCount);
    const u8* indices = static_cast<const u8*>(pIndexData);
    m_gatherKept = KeepDrawVertices() && u64(n) * stride <= kKeptVertexBytes;
    if (m_gatherKept) m_gather.assign(size_t(u64(n) * stride), 0);
    // The walk is made even when no vertices are kept, so a bad index is refused in benchmarks
    // too. With MinVertexIndex 4 and NumVertices 8 the indices 4 to 11 pass; they count from the
    // start of the data, not from MinVertexIndex. The record prints the end of the range, 12, as
    // the excluded bound.
    for (UINT i = 0; i < n; ++i) {
        u32 index;
        if (IndexDataFormat == D3DFMT_INDEX32)
            std::memcpy(&index, indices + 4 * size_t(i), 4);
        else {
            u16 small;
            std::memcpy(&small, indices + 2 * size_t(i), 2);
            index = small;
        }
        // Only the vertices the call names are known to be there.
        if (index < MinVertexIndex || u64(index) >= u64(MinVertexIndex) + NumVertices) {
            RecordCall(false, "DrawIndexedPrimitiveUP index %u of %u is %u, outside vertices %u..%u", i, n, index,
                       MinVertexIndex, MinVertexIndex + NumVertices);
            return Refuse(__func__);
        }
        if (m_gatherKept)
            std::memcpy(m_gather.data() + size_t(i) * stride, static_cast<const u8*>(data) + size_t(index) * stride,
                        stride);
    }
    return FinishDraw(type, PrimitiveCount, stride, stride);
}

HRESULT CDevice::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9* dst, IDirect3DVertexDeclaration9*, DWORD)
{
    const SDeviceGuard guard(this);
    // Accepted when there is a destination buffer, but no vertices are processed and the buffer
    // keeps its contents.
    return dst ? D3D_OK : Refuse(__func__);
}

HRESULT CDevice::DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*)
{
    const SDeviceGuard guard(this);
    // Curved patches are not drawn; both patch calls count as refused.
    return Refuse(__func__);
}
HRESULT CDevice::DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*)
{
    const SDeviceGuard guard(this);
    return Refuse(__func__);
}

// Vertex input and shaders --------------------------------------------------------------

HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** ppDecl)
{
    const SDeviceGuard guard(this);
    if (!ppDecl || !elements) return Refuse(__func__);
    *ppDecl = nullptr;
    UINT n = 0;
    // Looks for the end marker, whose stream is 0xFF, and checks each element on the way. The
    // bound lets the marker sit right after the last permitted element; a longer list stops with n
    // one above the limit and is refused below instead of being read further.
    while (n <= MAXD3DDECLLENGTH && elements[n].Stream != 0xFF) {
        const D3DVERTEXELEMENT9& e = elements[n];
        // UNUSED only marks the end.
        if (e.Type >= D3DDECLTYPE_UNUSED || e.Stream >= kStreams || e.Method > MAXD3DDECLMETHOD ||
            e.Usage > MAXD3DDECLUSAGE || e.UsageIndex > MAXD3DDECLUSAGEINDEX)
            return Refuse(__func__);
        ++n;
    }
    // The marker needs the right type as well as the right stream. The count n excludes it, and
    // that is the count handed to the new declaration.
    if (n > MAXD3DDECLLENGTH || elements[n].Type != D3DDECLTYPE_UNUSED) return Refuse(__func__);
    if (StandIn::ShouldFail("d3d9.CreateVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
    *ppDecl = new CVertexDeclaration(this, elements, n);
    RecordCall(false, "CreateVertexDeclaration %u -> %p", n, static_cast<void*>(*ppDecl));
    return D3D_OK;
}

HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetVertexDeclaration %p", static_cast<void*>(pDecl));
    CVertexDeclaration* d = pDecl ? dynamic_cast<CVertexDeclaration*>(pDecl) : nullptr;
    if (pDecl && !d) return Refuse(__func__);
    if (m_recording)
        m_recording->SetObject(StateKey(SK_DECL, 0), d);
    else {
        Rebind(m_decl, d);
        // A null declaration hands the vertex description back to the vertex format, whose value
        // was kept in m_fvf all along.
        m_declCurrent = d != nullptr;
    }
    return D3D_OK;
}

// Hands out a held object (or null when none is held) with a reference for the caller.
template <class I, class T> static HRESULT HandOut(I** out, T* held)
{
    if (!out) return Refuse(__func__);
    *out = held;
    if (held) held->AddRef();
    return D3D_OK;
}

HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl)
{
    const SDeviceGuard guard(this);
    return HandOut(ppDecl, m_decl);
}

HRESULT CDevice::SetFVF(DWORD FVF)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetFVF 0x%X", FVF);
    ++Counters().stateChanges;
    if (m_recording)
        m_recording->SetValue(StateKey(SK_FVF, 0), FVF);
    else {
        m_fvf = FVF;
        // The declaration stays bound and held, but draws from now on are described by the vertex
        // format.
        m_declCurrent = false;
    }
    return D3D_OK;
}

HRESULT CDevice::GetFVF(DWORD* pFVF)
{
    const SDeviceGuard guard(this);
    if (!pFVF) return Refuse(__func__);
    *pFVF = m_fvf;
    return D3D_OK;
}

// Counts the tokens of a shader up to and with the end token; 0 when the stream is bad.
static UINT ShaderLength(const DWORD* tokens, DWORD versionPrefix, DWORD maxVersion)
{
    // The first token holds the shader kind in its upper half and the version in its lower half.
    // The kind must be the expected one, and the version no higher than the adapter's: with a
    // limit of 0x0300, version 2.0 (0x0200) passes.
    const DWORD version = tokens[0];
    if ((version & 0xFFFF0000u) != versionPrefix || (version & 0xFFFF) > (maxVersion & 0xFFFF)) return 0;
    // The caller gives no length, so the search for the end token stops after about a million
    // tokens, and such code counts as bad.
    const UINT limit = 1u << 20;
    UINT i = 1;
    while (i < limit) {
        const DWORD t = tokens[i];
        if (t == D3DSIO_END) return i + 1;
        // A comment is stepped over as a whole, since its contents could look like an end token.
        // Its length stands in the token: 0x0003FFFE announces three more, so the position moves
        // on by 4. Other tokens are passed one at a time, without looking at operands.
        if ((t & D3DSI_OPCODE_MASK) == D3DSIO_COMMENT)
            i += 1 + ((t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
        else
            ++i;
    }
    return 0;
}

HRESULT CDevice::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader)
{
    const SDeviceGuard guard(this);
    if (!ppShader || !pFunction) return Refuse(__func__);
    *ppShader = nullptr;
    // The prefix marks a vertex shader, so pixel shader code passed by mistake gives a length of 0
    // and is refused; CreatePixelShader does the opposite with its own prefix. The length includes
    // the end token.
    const UINT n = ShaderLength(pFunction, 0xFFFE0000u, m_caps.VertexShaderVersion);
    if (!n) return Refuse(__func__);
    if (StandIn::ShouldFail("d3d9.CreateVertexShader")) return D3DERR_OUTOFVIDEOMEMORY;
    *ppShader = new CVertexShader(this, pFunction, n);
    RecordCall(false, "CreateVertexShader 0x%08X %u -> %p", pFunction[0], n, static_cast<void*>(*ppShader));
    return D3D_OK;
}

HRESULT CDevice::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader)
{
    const SDeviceGuard guard(this);
    if (!ppShader || !pFunction) return Refuse(__func__);
    *ppShader = nullptr;
    const UINT n = ShaderLength(pFunction, 0xFFFF0000u, m_caps.PixelShaderVersion);
    if (!n) return Refuse(__func__);
    if (StandIn::ShouldFail("d3d9.CreatePixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
    *ppShader = new CPixelShader(this, pFunction, n);
    RecordCall(false, "CreatePixelShader 0x%08X %u -> %p", pFunction[0], n, static_cast<void*>(*ppShader));
    return D3D_OK;
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* pShader)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetVertexShader %p", static_cast<void*>(pShader));
    CVertexShader* s = pShader ? dynamic_cast<CVertexShader*>(pShader) : nullptr;
    if (pShader && !s) return Refuse(__func__);
    if (m_recording)
        m_recording->SetObject(StateKey(SK_VSHADER, 0), s);
    else
        Rebind(m_vs, s);
    return D3D_OK;
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** ppShader)
{
    const SDeviceGuard guard(this);
    return HandOut(ppShader, m_vs);
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* pShader)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetPixelShader %p", static_cast<void*>(pShader));
    CPixelShader* s = pShader ? dynamic_cast<CPixelShader*>(pShader) : nullptr;
    if (pShader && !s) return Refuse(__func__);
    if (m_recording)
        m_recording->SetObject(StateKey(SK_PSHADER, 0), s);
    else
        Rebind(m_ps, s);
    return D3D_OK;
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** ppShader)
{
    const SDeviceGuard guard(this);
    return HandOut(ppShader, m_ps);
}

// Writes or reads count registers of a register file, bounds checked.
template <class T, size_t W>
static HRESULT PutRegisters(T (*file)[W], UINT fileSize, UINT start, UINT count, const T* in)
{
    // Start and count are in registers, not values: with W of 4, two float registers are 32 bytes.
    // The sum is 64-bit, so a start near the top of the range cannot wrap around and pass.
    if (!in || u64(start) + count > fileSize) return Refuse(__func__);
    std::memcpy(file[start], in, sizeof(T) * W * count);
    return D3D_OK;
}

template <class T, size_t W>
static HRESULT TakeRegisters(const T (*file)[W], UINT fileSize, UINT start, UINT count, T* out)
{
    if (!out || u64(start) + count > fileSize) return Refuse(__func__);
    std::memcpy(out, file[start], sizeof(T) * W * count);
    return D3D_OK;
}

static HRESULT PutBools(BOOL* file, UINT fileSize, UINT start, UINT count, const BOOL* in)
{
    // Boolean registers hold one value each, so the array is flat and has no width to multiply by.
    if (!in || u64(start) + count > fileSize) return Refuse(__func__);
    std::memcpy(file + start, in, sizeof(BOOL) * count);
    return D3D_OK;
}

static HRESULT TakeBools(const BOOL* file, UINT fileSize, UINT start, UINT count, BOOL* out)
{
    if (!out || u64(start) + count > fileSize) return Refuse(__func__);
    std::memcpy(out, file + start, sizeof(BOOL) * count);
    return D3D_OK;
}

// Float constants go into the state block being recorded, when there is one, else into the register file.
static HRESULT PutFloatConstants(CStateBlock* recording, EStateKind kind, float (*file)[4], UINT fileSize, UINT start,
                                 UINT count, const float* data)
{
    // A block stores one register to a key, so the range is split: start 10 and count 3 fill
    // registers 10, 11 and 12 from data, data + 4 and data + 8. This path makes no bounds check,
    // so both callers check pointer and range before they call.
    if (recording) {
        for (UINT i = 0; i < count; ++i)
            recording->SetVector(StateKey(kind, start + i), data + 4 * i);
        return D3D_OK;
    }
    return PutRegisters(file, fileSize, start, count, data);
}

HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetVertexShaderConstantF %u %u", start, count);
    // Limited by the adapter's number of constants and by the size of the register file, whichever
    // is smaller. The checks must stand here because a recording bypasses those in PutRegisters.
    if (!data || u64(start) + count > m_caps.MaxVertexShaderConst || u64(start) + count > kVSConstF)
        return Refuse(__func__);
    return PutFloatConstants(m_recording, SK_VSCONST, m_vsF, kVSConstF, start, count, data);
}

HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeRegisters<float, 4>(m_vsF, kVSConstF, start, count, data);
}

HRESULT CDevice::SetVertexShaderConstantI(UINT start, const int* data, UINT count)
{
    const SDeviceGuard guard(this);
    // Written to the device even while a state block is being recorded, as are the boolean
    // constants; only float constants are diverted.
    return PutRegisters(m_vsI, kConstIB, start, count, data);
}

HRESULT CDevice::GetVertexShaderConstantI(UINT start, int* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeRegisters<int, 4>(m_vsI, kConstIB, start, count, data);
}

HRESULT CDevice::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    const SDeviceGuard guard(this);
    return PutBools(m_vsB, kConstIB, start, count, data);
}

HRESULT CDevice::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeBools(m_vsB, kConstIB, start, count, data);
}

HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetPixelShaderConstantF %u %u", start, count);
    if (!data || u64(start) + count > kPSConstF) return Refuse(__func__);
    return PutFloatConstants(m_recording, SK_PSCONST, m_psF, kPSConstF, start, count, data);
}

HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeRegisters<float, 4>(m_psF, kPSConstF, start, count, data);
}

HRESULT CDevice::SetPixelShaderConstantI(UINT start, const int* data, UINT count)
{
    const SDeviceGuard guard(this);
    return PutRegisters(m_psI, kConstIB, start, count, data);
}

HRESULT CDevice::GetPixelShaderConstantI(UINT start, int* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeRegisters<int, 4>(m_psI, kConstIB, start, count, data);
}

HRESULT CDevice::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count)
{
    const SDeviceGuard guard(this);
    return PutBools(m_psB, kConstIB, start, count, data);
}

HRESULT CDevice::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count)
{
    const SDeviceGuard guard(this);
    return TakeBools(m_psB, kConstIB, start, count, data);
}

HRESULT CDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                 UINT Stride)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetStreamSource %u %p %u %u", StreamNumber, static_cast<void*>(pStreamData), OffsetInBytes,
               Stride);
    if (StreamNumber >= kStreams) return Refuse(__func__);
    CVertexBuffer* vb = pStreamData ? dynamic_cast<CVertexBuffer*>(pStreamData) : nullptr;
    // An offset equal to the buffer's length is accepted here; a draw from it is refused later,
    // when its last vertex does not fit.
    if (pStreamData && (!vb || OffsetInBytes > vb->Length())) return Refuse(__func__);
    // A null buffer unbinds the stream, but the offset and stride given are stored all the same
    // and can be read back. The draw calls take their vertices from stream 0 alone; higher streams
    // are just kept.
    Rebind(m_streams[StreamNumber].buffer, vb);
    m_streams[StreamNumber].offset = OffsetInBytes;
    m_streams[StreamNumber].stride = Stride;
    return D3D_OK;
}

HRESULT CDevice::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** pp, UINT* pOffset, UINT* pStride)
{
    const SDeviceGuard guard(this);
    if (StreamNumber >= kStreams || !pp || !pOffset || !pStride) return Refuse(__func__);
    *pp = m_streams[StreamNumber].buffer;
    if (*pp) (*pp)->AddRef();
    *pOffset = m_streams[StreamNumber].offset;
    *pStride = m_streams[StreamNumber].stride;
    return D3D_OK;
}

HRESULT CDevice::SetStreamSourceFreq(UINT StreamNumber, UINT Setting)
{
    const SDeviceGuard guard(this);
    if (StreamNumber >= kStreams) return Refuse(__func__);
    // Stored for GetStreamSourceFreq; the draw calls do not read it, so an instanced draw is
    // gathered as a single instance.
    m_streams[StreamNumber].freq = Setting;
    return D3D_OK;
}

HRESULT CDevice::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting)
{
    const SDeviceGuard guard(this);
    if (StreamNumber >= kStreams || !pSetting) return Refuse(__func__);
    *pSetting = m_streams[StreamNumber].freq;
    return D3D_OK;
}

HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* pIndexData)
{
    const SDeviceGuard guard(this);
    RecordCall(true, "SetIndices %p", static_cast<void*>(pIndexData));
    CIndexBuffer* ib = pIndexData ? dynamic_cast<CIndexBuffer*>(pIndexData) : nullptr;
    // The index width is not looked at here; DrawIndexedPrimitive reads it from the bound buffer
    // at each draw.
    if (pIndexData && !ib) return Refuse(__func__);
    Rebind(m_indices, ib);
    return D3D_OK;
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** pp)
{
    const SDeviceGuard guard(this);
    return HandOut(pp, m_indices);
}

HRESULT CDevice::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery)
{
    const SDeviceGuard guard(this);
    HRESULT hr = D3D_OK;
    // A null output asks whether the type is supported, so it is no error: the call answers D3D_OK
    // or D3DERR_NOTAVAILABLE and creates nothing. Support is checked first and depends on the
    // adapter the test described. An unavailable type is not counted as a refused call.
    if (!CQuery::Supported(m_adapter, Type))
        hr = D3DERR_NOTAVAILABLE;
    else if (ppQuery) {
        *ppQuery = nullptr;
        if (StandIn::ShouldFail("d3d9.CreateQuery"))
            hr = D3DERR_NOTAVAILABLE;
        else
            *ppQuery = new CQuery(this, Type);
    }
    RecordCall(false, "CreateQuery %u -> 0x%08X", UINT(Type), u32(hr));
    return hr;
}

} // namespace zkd3d
