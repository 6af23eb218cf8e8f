// The Direct3D hardware layer: library, device creation, reset and the decision tables.
#include "kernel/HW.h"
#include "kernel/Device.h"
#include "kernel/ZK_IOConsole.h"
#include "platform/core/zkCore.h"
#include "platform/d3d9/d3dx9.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

CHW HW;
// Display modes as "WIDTHxHEIGHT" names, ended by an entry with a null name. Null means not built
// yet; the list is built on first need and lives until DestroyDevice.
zk_token* g_vidModeTokens = nullptr;
// Read only when a full-screen format is chosen: 32 selects the deep list, any other value the
// shallow one.
u32 psCurrentBPP = 32;
extern u32 psCurrentVidMode[2];

// The failure sites of this layer report fixed places, which the support logs are searched for.
#define HW_ASSERT(expr, text, desc, line, func)                                                                        \
    do {                                                                                                               \
        static bool ignore_ = false;                                                                                   \
        if (!(expr)) Debug.fail(text, desc, nullptr, "HW", line, func, ignore_);                                       \
    } while (0)
// The argument is usually a Direct3D call with side effects, so its result is copied once and the
// copy is used for both the test and the report.
#define HW_CHECK(hr, text, line, func)                                                                                 \
    do {                                                                                                               \
        const HRESULT hr_ = (hr);                                                                                      \
        if (FAILED(hr_)) Debug.error(hr_, text, "HW", line, func);                                                     \
    } while (0)

typedef IDirect3D9*(WINAPI* Direct3DCreate9Proc)(UINT);

// Both the pause between two reset attempts and the amount each counted pause adds to the waiting
// time.
static const u32 kResetRetryMs = 100;

// Zeroing m_caps also clears the force flags that CreateDevice and selectGPU read, so without a
// later change the hardware device type is used.
CHW::CHW() : hD3D9(nullptr), pD3D(nullptr), pDevice(nullptr), pBaseRT(nullptr), pBaseZB(nullptr)
{
    std::memset(&m_caps, 0, sizeof(m_caps));
    DevAdapter = 0;
    DevT = D3DDEVTYPE_HAL;
    std::memset(&m_presentParams, 0, sizeof(m_presentParams));
}

CHW::~CHW() {}

// Direct3DCreate9 is looked up by name at run time. The library handle has to stay open as long as
// pD3D exists, because the object's code lives in that library.
void CHW::CreateD3D()
{
    hD3D9 = LoadLibrary("d3d9.dll");
    HW_ASSERT(hD3D9, "hD3D9",
              "Can't find 'd3d9.dll'\nPlease install latest version of DirectX before running this program", 80,
              "CHW::CreateD3D");
    Direct3DCreate9Proc createD3D =
        hD3D9 ? reinterpret_cast<Direct3DCreate9Proc>(GetProcAddress(hD3D9, "Direct3DCreate9")) : nullptr;
    HW_ASSERT(createD3D, "createD3D", nullptr, 82, "CHW::CreateD3D");
    this->pD3D = createD3D ? createD3D(D3D_SDK_VERSION) : nullptr;
    HW_ASSERT(this->pD3D, "this->pD3D", "Please install DirectX 9.0c", 84, "CHW::CreateD3D");
}

// The interface goes before the library, since Release runs code inside it. Both pointers are
// nulled, so a second call does nothing.
void CHW::DestroyD3D()
{
    if (pD3D) {
        pD3D->Release();
        pD3D = nullptr;
    }
    if (hD3D9) {
        FreeLibrary(hD3D9);
        hD3D9 = nullptr;
    }
}

// selectGPU returns either the software flag or the hardware flag, so the last answer is reached
// only for a value with neither.
static LPCSTR vertexProcessorName(u32 gpu)
{
    if (gpu & D3DCREATE_SOFTWARE_VERTEXPROCESSING) return "* Vertex Processor: SOFTWARE";
    if (gpu & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        return (gpu & D3DCREATE_PUREDEVICE) ? "* Vertex Processor: PURE HARDWARE" : "* Vertex Processor: HARDWARE";
    return "* Vertex Processor: MIXED";
}

// Works in a fixed order, because each choice feeds the next: adapter and device type, back buffer
// format, depth format, resolution, refresh rate, vertex processing, then the device itself. The
// helpers read DevAdapter, DevT and m_caps.fTarget from the object, so these must be settled
// before the helpers are called.
void CHW::CreateDevice(HWND m_hWnd)
{
    CreateD3D();
    const BOOL bWindowed = !psDeviceFlags.is(rsFullscreen);

    DevAdapter = D3DADAPTER_DEFAULT;
    DevT = m_caps.m_forceRef ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;

    // Comes after the m_forceRef choice and so overrides it. The software device type needs a
    // rasterizer registered with Direct3D before a device can be created; three library names are
    // tried in turn, and a missing entry point or a refused registration is fatal.
    if (m_caps.m_forceRGB) {
        DevT = D3DDEVTYPE_SW;
        HMODULE rast = LoadLibrary("rgb9rast.dll");
        if (!rast) rast = LoadLibrary("rgb9rast_2.dll");
        if (!rast) rast = LoadLibrary("rgb9rast_1.dll");
        void* swInfo = rast ? reinterpret_cast<void*>(GetProcAddress(rast, "D3D9GetSWInfo")) : nullptr;
        if (!swInfo || FAILED(pD3D->RegisterSoftwareDevice(swInfo)))
            Debug.fatal("HW", 200, "CHW::CreateDevice", "Please install DirectX 9.0 RGB Rasterizer");
        Msg("* DirectX 9.0 RGB Rasterizer used");
    }

    // A performance-analysis adapter only works with the reference device type.
    for (UINT a = 0; a < pD3D->GetAdapterCount(); ++a) {
        D3DADAPTER_IDENTIFIER9 id;
        pD3D->GetAdapterIdentifier(a, 0, &id);
        if (0 == std::strcmp(id.Description, "NVIDIA NVPerfHUD")) {
            // Replaces whatever device type the force flags selected above.
            DevAdapter = a;
            DevT = D3DDEVTYPE_REF;
            break;
        }
    }

    D3DADAPTER_IDENTIFIER9 adapterID;
    HW_CHECK(pD3D->GetAdapterIdentifier(DevAdapter, 0, &adapterID),
             "pD3D->GetAdapterIdentifier(DevAdapter,0,&adapterID)", 223, "CHW::CreateDevice");
    Msg("* GPU [vendor:%X]-[device:%X]: %s", adapterID.VendorId, adapterID.DeviceId, adapterID.Description);
    // The driver version packs four 16-bit numbers into 64 bits. A high half of 0x0006000E and a
    // low half of 0x000A1234 print as 6.14.10.4660.
    const u32 drvHigh = u32(u64(adapterID.DriverVersion.QuadPart) >> 32);
    const u32 drvLow = u32(u64(adapterID.DriverVersion.QuadPart) & 0xffffffffu);
    Msg("* GPU driver: %d.%d.%d.%d", int(drvHigh >> 16), int(drvHigh & 0xffff), int(drvLow >> 16),
        int(drvLow & 0xffff));
    m_caps.m_vendorId = adapterID.VendorId;
    m_caps.m_deviceId = adapterID.DeviceId;

    D3DDISPLAYMODE mWindowed;
    HW_CHECK(pD3D->GetAdapterDisplayMode(DevAdapter, &mWindowed), "pD3D->GetAdapterDisplayMode(DevAdapter, &mWindowed)",
             237, "CHW::CreateDevice");

    // A reference into m_caps, not a local: the format chosen here is read later by Reset, support
    // and buildVidModeTokens.
    D3DFORMAT& fTarget = m_caps.fTarget;
    if (bWindowed) {
        // A window shares the desktop, so its back buffer takes the desktop's current format
        // instead of one from the lists below.
        fTarget = mWindowed.Format;
        HW_CHECK(pD3D->CheckDeviceType(DevAdapter, DevT, fTarget, fTarget, TRUE),
                 "pD3D->CheckDeviceType (DevAdapter,DevT,fTarget,fTarget,TRUE)", 245, "CHW::CreateDevice");
    } else {
        static const D3DFORMAT deep[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R8G8B8};
        static const D3DFORMAT shallow[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X4R4G4B4};
        const D3DFORMAT* list = (32 == psCurrentBPP) ? deep : shallow;
        fTarget = D3DFMT_UNKNOWN;
        // The lists are in order of preference; the first format the device accepts for
        // full-screen display wins.
        for (int i = 0; i < 3; ++i) {
            if (SUCCEEDED(pD3D->CheckDeviceType(DevAdapter, DevT, list[i], list[i], FALSE))) {
                fTarget = list[i];
                break;
            }
        }
    }
    m_caps.m_depthFormat = selectDepthStencil(fTarget);
    if (D3DFMT_UNKNOWN == fTarget) {
        Msg("! No suitable format for backbuffer found, forcing default.");
        FlushLog();
        if (bWindowed) fTarget = mWindowed.Format;
        m_caps.m_depthFormat = selectDepthStencil(fTarget);
    }

    D3DPRESENT_PARAMETERS& P = m_presentParams;
    // This structure outlives the call. Reset changes only size, windowed state, interval, swap
    // effect and refresh rate, and takes the remaining fields as they are filled in here.
    std::memset(&P, 0, sizeof(P));
    selectResolution(P.BackBufferWidth, P.BackBufferHeight, bWindowed);
    P.BackBufferFormat = fTarget;
    P.BackBufferCount = 1;
    P.MultiSampleType = D3DMULTISAMPLE_NONE;
    P.MultiSampleQuality = 0;
    P.SwapEffect = bWindowed ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    P.hDeviceWindow = m_hWnd;
    P.Windowed = bWindowed;
    P.EnableAutoDepthStencil = TRUE;
    P.AutoDepthStencilFormat = m_caps.m_depthFormat;
    P.Flags = 0;
    // Direct3D requires a rate of 0 for a windowed device. The full-screen search matches the
    // exact size, so it has to follow selectResolution, which writes the width and height.
    P.FullScreen_RefreshRateInHz = bWindowed ? 0 : selectRefresh(P.BackBufferWidth, P.BackBufferHeight, fTarget);
    P.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;

    const u32 GPU = selectGPU();
    // The multithreaded device is tried first, and a failure of any kind leads to one more try
    // without that flag. R then holds the second result, which the checks below judge.
    HRESULT R = pD3D->CreateDevice(DevAdapter, DevT, m_hWnd, GPU | D3DCREATE_MULTITHREADED, &P, &pDevice);
    if (FAILED(R)) {
        Msg("* Multi-threaded: OFF");
        R = pD3D->CreateDevice(DevAdapter, DevT, m_hWnd, GPU, &P, &pDevice);
    } else {
        Msg("* Multi-threaded: ON");
    }
    if (D3DERR_DEVICELOST == R) {
        // The process cannot go on without a device: say so and end with a failure code.
        LPCSTR text = "Failed to initialize graphics hardware.\nPlease try to restart the game.";
        Msg("%s", text);
        FlushLog();
        MessageBox(nullptr, text, "Error!", MB_OK | MB_ICONERROR);
        Debug.fatal("HW", 346, "CHW::CreateDevice", "%s", text);
        return;
    }
    HW_CHECK(R, "R", 352, "CHW::CreateDevice");
    if (FAILED(R)) return;

    // Release returns the remaining count, so adding a reference and dropping it again reads the
    // count without changing it.
    pDevice->AddRef();
    Log("* CREATE: DeviceREF:", u32(pDevice->Release()));
    Msg("%s", vertexProcessorName(GPU));

    // Both getters add a reference to the surface they return. The references are held until
    // DestroyDevice or the next Reset drops them.
    HW_CHECK(pDevice->GetRenderTarget(0, &pBaseRT), "pDevice->GetRenderTarget (0,&pBaseRT)", 375, "CHW::CreateDevice");
    HW_CHECK(pDevice->GetDepthStencilSurface(&pBaseZB), "pDevice->GetDepthStencilSurface (&pBaseZB)", 376,
             "CHW::CreateDevice");

    Msg("*     Texture memory: %d M", int(pDevice->GetAvailableTextureMem() / (1024 * 1024)));
    // The level comes as a whole number such as 900, which is printed as 9.0.
    Msg("*          DDI-level: %2.1f", float(D3DXGetDriverLevel(pDevice)) * 0.01f);

    updateWindowProps(m_hWnd);
    if (!g_vidModeTokens) buildVidModeTokens();
}

// Releases in reverse order of creation: the surfaces, the device, then the Direct3D object with
// its library. Each pointer is tested and nulled, so the call also suits a device that was only
// partly created. The logged counts show whether other holders remain before the last release
// here.
void CHW::DestroyDevice()
{
    if (pBaseZB) {
        pBaseZB->AddRef();
        Log("refCount:pBaseZB", u32(pBaseZB->Release()));
        pBaseZB->Release();
        pBaseZB = nullptr;
    }
    if (pBaseRT) {
        pBaseRT->AddRef();
        Log("refCount:pBaseRT", u32(pBaseRT->Release()));
        pBaseRT->Release();
        pBaseRT = nullptr;
    }
    if (pDevice) {
        pDevice->AddRef();
        Log("DeviceREF:", u32(pDevice->Release()));
        pDevice->Release();
        pDevice = nullptr;
    }
    DestroyD3D();
    freeVidModeTokens();
}

// Applies the current window mode and resolution to the existing device. The adapter, device type
// and formats stay as CreateDevice chose them; pDevice must exist.
void CHW::Reset(HWND hwnd)
{
    // Direct3D refuses to reset a device while references to its default render target or depth
    // surface are held, so both go first and are fetched again after success.
    if (pBaseZB) {
        pBaseZB->Release();
        pBaseZB = nullptr;
    }
    if (pBaseRT) {
        pBaseRT->Release();
        pBaseRT = nullptr;
    }

    const BOOL bWindowed = !psDeviceFlags.is(rsFullscreen);
    D3DPRESENT_PARAMETERS& P = m_presentParams;
    selectResolution(P.BackBufferWidth, P.BackBufferHeight, bWindowed);
    P.Windowed = bWindowed;
    P.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    P.SwapEffect = bWindowed ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    P.FullScreen_RefreshRateInHz = bWindowed ? 0 : selectRefresh(P.BackBufferWidth, P.BackBufferHeight, m_caps.fTarget);

    // A mode the device never accepts must not hold the primary thread forever. Only the time in
    // which the device could be reset counts: while it is lost (the player is away from a
    // full-screen game) the wait has no end.
    u32 waited = 0;
    // With a limit of 250, a device that is not lost but keeps refusing is tried at counted waits
    // of 0, 100, 200 and 300, and the fourth failure is fatal. Only the pauses are counted, not
    // the time spent inside Reset.
    for (;;) {
        const HRESULT R = pDevice->Reset(&P);
        if (SUCCEEDED(R)) break;
        Msg("! ERROR: [%dx%d]: %s", P.BackBufferWidth, P.BackBufferHeight, Debug.error2string(R));
        const bool lost = R == D3DERR_DEVICELOST;
        if (!lost && waited >= m_resetTimeoutMs) {
            Debug.fatal("HW", 55, "CHW::Reset", "Can't reset the Direct3D device to [%dx%d] in %d ms: %s",
                        P.BackBufferWidth, P.BackBufferHeight, waited, Debug.error2string(R));
            return;
        }
        Sleep(kResetRetryMs);
        if (!lost) waited += kResetRetryMs;
    }

    HW_CHECK(pDevice->GetRenderTarget(0, &pBaseRT), "pDevice->GetRenderTarget (0,&pBaseRT)", 59, "CHW::Reset");
    HW_CHECK(pDevice->GetDepthStencilSurface(&pBaseZB), "pDevice->GetDepthStencilSurface (&pBaseZB)", 60, "CHW::Reset");
    updateWindowProps(hwnd);
}

// With rsR2 set the answer is fixed and the device is not asked. Otherwise a format must pass two
// tests: it can be a depth surface on this adapter, and it can be paired with fTarget as the
// render target. D3DFMT_UNKNOWN means none passed.
D3DFORMAT CHW::selectDepthStencil(D3DFORMAT fTarget)
{
    if (psDeviceFlags.is(rsR2)) return D3DFMT_D24S8;
    static const D3DFORMAT fDS_Try[] = {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32,
                                        D3DFMT_D24X8, D3DFMT_D16,     D3DFMT_D15S1};
    for (D3DFORMAT f : fDS_Try) {
        if (FAILED(pD3D->CheckDeviceFormat(DevAdapter, DevT, fTarget, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)))
            continue;
        if (FAILED(pD3D->CheckDepthStencilMatch(DevAdapter, DevT, fTarget, fTarget, f))) continue;
        return f;
    }
    return D3DFMT_UNKNOWN;
}

// A window may have any size, but a full-screen size must be in the mode list. If 1000x700 is not
// listed and the first entry is 640x480, the console command "vid_mode 640x480" is run. Without a
// console or a list entry the current size is handed on unchanged.
void CHW::selectResolution(u32& dwWidth, u32& dwHeight, BOOL bWindowed)
{
    if (!g_vidModeTokens) buildVidModeTokens();
    if (!bWindowed) {
        char buff[64];
        std::snprintf(buff, sizeof(buff), "%dx%d", int(psCurrentVidMode[0]), int(psCurrentVidMode[1]));
        bool listed = false;
        for (const zk_token* t = g_vidModeTokens; t && t->name; ++t)
            if (0 == strcasecmp(t->name, buff)) {
                listed = true;
                break;
            }
        if (!listed && g_vidModeTokens && g_vidModeTokens[0].name) {
            char line[96];
            std::snprintf(line, sizeof(line), "vid_mode %s", g_vidModeTokens[0].name);
            if (Console) Console->Execute(line);
        }
    }
    // Read after the console command, not before, so that a size the command has changed is the
    // one returned.
    dwWidth = psCurrentVidMode[0];
    dwHeight = psCurrentVidMode[1];
}

// Finds the highest rate listed for exactly this size: 60, 75 and 85 give 85.
// D3DPRESENT_RATE_DEFAULT is 0, so it loses to every real rate and remains the answer when no mode
// matches. With rsRefresh60hz set the list is not searched.
u32 CHW::selectRefresh(u32 dwWidth, u32 dwHeight, D3DFORMAT fmt)
{
    if (psDeviceFlags.is(rsRefresh60hz)) return D3DPRESENT_RATE_DEFAULT;
    const UINT count = pD3D->GetAdapterModeCount(DevAdapter, fmt);
    u32 selected = D3DPRESENT_RATE_DEFAULT;
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE m;
        pD3D->EnumAdapterModes(DevAdapter, fmt, i, &m);
        if (m.Width == dwWidth && m.Height == dwHeight && m.RefreshRate > selected) selected = m.RefreshRate;
    }
    return selected;
}

// The force flags for software and RGB win before the device is asked. A pure device gives up most
// state queries, so m_forceNonPure keeps plain hardware processing even where a pure device is
// offered. Without hardware transform and lighting the answer is software.
u32 CHW::selectGPU()
{
    if (m_caps.m_forceSoftware || m_caps.m_forceRGB) return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    D3DCAPS9 caps;
    pD3D->GetDeviceCaps(DevAdapter, DevT, &caps);
    if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
        if (m_caps.m_forceNonPure) return D3DCREATE_HARDWARE_VERTEXPROCESSING;
        if (caps.DevCaps & D3DDEVCAPS_PUREDEVICE) return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
        return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    }
    return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

u32 CHW::selectPresentInterval()
{
    D3DCAPS9 caps;
    pD3D->GetDeviceCaps(DevAdapter, DevT, &caps);
    // The flag decides before the capability bits; without it, immediate presentation is preferred
    // to waiting for one refresh.
    if (psDeviceFlags.is(rsVSync)) return D3DPRESENT_INTERVAL_DEFAULT;
    if (caps.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE) return D3DPRESENT_INTERVAL_IMMEDIATE;
    if (caps.PresentationIntervals & D3DPRESENT_INTERVAL_ONE) return D3DPRESENT_INTERVAL_ONE;
    return D3DPRESENT_INTERVAL_DEFAULT;
}

// Asks about the format in combination with the chosen back buffer format, so the answer has
// meaning only after CreateDevice has set m_caps.fTarget.
BOOL CHW::support(D3DFORMAT fmt, DWORD type, DWORD usage)
{
    const HRESULT hr = pD3D->CheckDeviceFormat(DevAdapter, DevT, m_caps.fTarget, usage, D3DRESOURCETYPE(type), fmt);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

// Reads the size from m_presentParams, so it runs after the device has been created or reset with
// the new values.
void CHW::updateWindowProps(HWND m_hWnd)
{
    const BOOL bWindowed = !psDeviceFlags.is(rsFullscreen);
    u32 dwWindowStyle = 0;
    if (bWindowed) {
        dwWindowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        SetWindowLong(m_hWnd, GWL_STYLE, LONG(dwWindowStyle));

        const LONG w = LONG(m_presentParams.BackBufferWidth);
        const LONG h = LONG(m_presentParams.BackBufferHeight);
        RECT m_rcWindowBounds;
        if (strstr(Core.Params, "-center_screen")) {
            // Signed: a window larger than the desktop gets a negative origin, not a huge one.
            const LONG dw = GetSystemMetrics(SM_CXSCREEN);
            const LONG dh = GetSystemMetrics(SM_CYSCREEN);
            // On a 1920 wide desktop a 1024 wide window gets left 448 and right 1472, which are
            // 1024 apart.
            m_rcWindowBounds.left = (dw - w) / 2;
            m_rcWindowBounds.top = (dh - h) / 2;
            m_rcWindowBounds.right = (dw + w) / 2;
            m_rcWindowBounds.bottom = (dh + h) / 2;
        } else {
            m_rcWindowBounds.left = 0;
            m_rcWindowBounds.top = 0;
            m_rcWindowBounds.right = w;
            m_rcWindowBounds.bottom = h;
        }
        // The back buffer size is the client area. This call grows the rectangle by the caption
        // and borders, so in the uncentred case its left and top become negative and the client
        // area still starts at 0, 0.
        AdjustWindowRect(&m_rcWindowBounds, dwWindowStyle, FALSE);
        // SWP_FRAMECHANGED makes Windows recompute the frame for the style set above; without it
        // the old frame metrics could remain in use.
        SetWindowPos(m_hWnd, HWND_TOP, m_rcWindowBounds.left, m_rcWindowBounds.top,
                     m_rcWindowBounds.right - m_rcWindowBounds.left, m_rcWindowBounds.bottom - m_rcWindowBounds.top,
                     SWP_SHOWWINDOW | SWP_NOCOPYBITS | SWP_FRAMECHANGED);
    } else {
        dwWindowStyle = WS_POPUP | WS_VISIBLE;
        SetWindowLong(m_hWnd, GWL_STYLE, LONG(dwWindowStyle));
    }
    ShowCursor(FALSE);
    SetForegroundWindow(m_hWnd);
}

// Lists the sizes available in the chosen back buffer format. Without a Direct3D object it leaves
// the list null, so a later call can still build it.
void CHW::buildVidModeTokens()
{
    if (!pD3D) return;
    const UINT count = pD3D->GetAdapterModeCount(DevAdapter, m_caps.fTarget);
    // One slot per mode plus the terminator; duplicates leave slots unused.
    g_vidModeTokens = static_cast<zk_token*>(Memory.mem_alloc(sizeof(zk_token) * (count + 1)));
    u32 used = 0;
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE m;
        if (FAILED(pD3D->EnumAdapterModes(DevAdapter, m_caps.fTarget, i, &m))) continue;
        char name[64];
        std::snprintf(name, sizeof(name), "%dx%d", int(m.Width), int(m.Height));
        bool dup = false;
        // The adapter reports a size once per refresh rate, while the list holds sizes only, so
        // repeats are dropped and the first occurrence sets the order.
        for (u32 k = 0; k < used; ++k)
            if (0 == strcasecmp(g_vidModeTokens[k].name, name)) {
                dup = true;
                break;
            }
        if (dup) continue;
        // The name buffer is local to this step, so the list owns a copy, which freeVidModeTokens
        // releases.
        g_vidModeTokens[used].name = zk_strdup(name);
        g_vidModeTokens[used].id = int(used);
        ++used;
    }
    // The null name is what stops the loops in selectResolution and freeVidModeTokens. It is
    // written even when no mode was found, which gives a valid empty list.
    g_vidModeTokens[used].name = nullptr;
    g_vidModeTokens[used].id = -1;
}

// Names are freed before the array that holds them. Nulling the pointer lets the next device build
// a fresh list.
void CHW::freeVidModeTokens()
{
    if (!g_vidModeTokens) return;
    for (zk_token* t = g_vidModeTokens; t->name; ++t)
        Memory.mem_free(const_cast<char*>(t->name));
    Memory.mem_free(g_vidModeTokens);
    g_vidModeTokens = nullptr;
}
