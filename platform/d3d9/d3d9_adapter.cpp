// The Direct3D object of the stand-in, its configuration by tests, the format
// tables and the object memory that is never reused.
#include "platform/core/StandIn.h"
#include "platform/d3d9/d3d9_device.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zkd3d {
namespace {

// One rule that makes device creation fail. Rules are kept in the order they were added, and
// TakeCreationRefusal uses the first one that fits the creation flags.
struct SRefusal
{
    // Each of these bits must be present in the creation flags for the rule to apply. With 0 the
    // rule fits any creation.
    DWORD flags;
    HRESULT hr;
    // A positive count is the number of creations still to refuse. A negative one never runs out,
    // and 0 is kept out by ZkD3D_RefuseCreation.
    int count;
};

// Everything a test can set, behind one lock.
struct SConfig
{
    std::mutex lock;
    std::vector<ZkD3DAdapter> adapters;
    std::vector<SRefusal> refusals;
    // The failure code works together with the count below it: the code is handed out only while
    // the count is not 0. A negative count means every reset fails until it is changed.
    HRESULT resetFailure = S_OK;
    int resetFailures = 0;
    bool strictReset = true;
    // This switch and the next are atomic because they are read without taking the lock, on paths
    // that run for each recorded state call or draw.
    std::atomic<bool> recordStates{true};
    std::atomic<bool> rasterize{true};
    SCounters counters;
    ZkD3DDraw lastDraw = {};
    // The vertex bytes belong to lastDraw and are replaced together with it under the lock. They
    // have their own getter because their size varies.
    std::vector<u8> lastVertices;
    bool hasDraw = false;
    // Living devices in the order they were noted. The pointers are plain ones and hold no
    // reference, so a device has to be taken out through NoteDevice before it goes away.
    std::vector<CDevice*> devices;
    std::atomic<int> liveObjects{0};
    // Counts state calls, including those no longer written, so it can pass kStateRecordLimit. It
    // goes back to 0 only in ZkD3D_Restore.
    std::atomic<u32> stateRecords{0};
    std::atomic<u32> refusedCalls{0};
};

// Gives the one shared configuration, built on first use. C++ runs the initializer of a local
// static once even when several threads arrive together. Nothing called from that initializer may
// call Config() again, as it would re-enter the unfinished initialization.
SConfig& Config()
{
    // Never destroyed: objects may be released by static destructors of other libraries.
    static SConfig* config = [] {
        SConfig* c = new SConfig;
        c->adapters.resize(1);
        ZkD3D_DefaultAdapter(&c->adapters[0]);
        return c;
    }();
    return *config;
}

// Beyond this many recorded state calls a long run stops recording them.
constexpr u32 kStateRecordLimit = 200000;
// Refused calls named in the call log.
constexpr u32 kRefusalRecordLimit = 10000;

} // namespace

// Formats one call and writes it to the call log. Only state calls obey the recordStates switch
// and the limit; other calls are logged regardless of both.
void RecordCall(bool isState, const char* format, ...)
{
    SConfig& c = Config();
    if (isState) {
        if (!c.recordStates) return;
        // The increment is atomic, so a single caller sees the value 200000 and writes the closing
        // note in place of its own call. Calls 1 to 199999 are logged normally, and later ones
        // leave at the next test.
        if (++c.stateRecords == kStateRecordLimit) {
            StandIn::Record("d3d9", "state recording stopped after %u calls", kStateRecordLimit);
            return;
        }
        if (c.stateRecords > kStateRecordLimit) return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to 511 characters and a terminator, so a long call is shortened and
    // does not overrun the buffer.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes through "%s" because a percent sign inside it would otherwise be read
    // as a new format directive.
    StandIn::Record("d3d9", "%s", text);
}

// Returns a copy made under the lock, so the caller can keep using its list while a test replaces
// the configured one.
std::vector<ZkD3DAdapter> ConfiguredAdapters()
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    return c.adapters;
}

// Looks for a rule that fits the flags and uses up one of its counts. S_OK means that no rule
// stands in the way of the creation.
HRESULT TakeCreationRefusal(DWORD flags)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    for (size_t i = 0; i < c.refusals.size(); ++i) {
        SRefusal& r = c.refusals[i];
        // The rule needs all its bits, and extra bits in the call do not matter. A rule with bits
        // 0x50 fits flags 0x52 but not 0x42.
        if ((flags & r.flags) != r.flags) continue;
        // The code is copied first because erasing the rule on the next line leaves the reference
        // r invalid.
        const HRESULT hr = r.hr;
        // A rule with count 2 drops to 1 on the first refusal and to 0 on the second, when it is
        // erased. A negative count skips the decrement and stays in place.
        if (r.count > 0 && --r.count == 0) c.refusals.erase(c.refusals.begin() + long(i));
        return hr;
    }
    return S_OK;
}

// Tells a reset whether it must fail, and with which code. Each call uses up one failure, so it
// should be asked once per reset attempt.
HRESULT TakeResetFailure()
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.resetFailures == 0) return S_OK;
    // Only positive counts go down. A negative one is left alone and keeps failing resets until
    // ZkD3D_FailResets or ZkD3D_Restore changes it.
    if (c.resetFailures > 0) --c.resetFailures;
    return c.resetFailure;
}

bool RasterizeOn()
{
    return Config().rasterize;
}

// Reads the environment at each call, so a change made while the program runs is seen.
bool TransformDrawsOn()
{
    const char* value = std::getenv("ZK_D3D_TRANSFORM");
    // Only the exact text "1" switches this on. An unset variable, an empty value, "10" or "true"
    // all leave it off.
    return value && value[0] == '1' && value[1] == 0;
}

// True while rasterizing or state recording is on. Both flags are read without the lock, so the
// answer holds only for that moment.
bool KeepDrawVertices()
{
    const SConfig& c = Config();
    return c.rasterize || c.recordStates;
}

bool StrictReset()
{
    return Config().strictReset;
}
SCounters& Counters()
{
    return Config().counters;
}

// The common exit for a bad call: it counts the refusal, may name it in the log and returns
// D3DERR_INVALIDCALL, so callers can write "return Refuse(__func__)". Paths that return the error
// directly are not counted.
HRESULT Refuse(const char* method)
{
    // Counted always; named in the call log up to a limit, so that a run that
    // repeats a bad call does not grow the log without end.
    const u32 n = ++Config().refusedCalls;
    // The atomic increment gives each caller its own n, so exactly 10000 refusals are named. The
    // last of them also writes the closing note below.
    if (n <= kRefusalRecordLimit) StandIn::Record("d3d9", "refused %s", method);
    if (n == kRefusalRecordLimit) StandIn::Record("d3d9", "refused calls no longer named after %u", n);
    return D3DERR_INVALIDCALL;
}

// Stores a draw and its vertices as one step under the lock, so that the getters do not see a new
// draw beside old vertices.
void NoteLastDraw(const ZkD3DDraw& draw, std::vector<u8>& vertices)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    c.lastDraw = draw;
    // Swapping avoids copying the vertex bytes. The caller gets the previous draw's buffer back,
    // with its old contents, and must clear or overwrite it before filling it again.
    c.lastVertices.swap(vertices);
    c.hasDraw = true;
}

// Adds a device to the list of living ones or takes it out. Taking out a device that is not listed
// does nothing.
void NoteDevice(CDevice* device, bool alive)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    if (alive) {
        c.devices.push_back(device);
        return;
    }
    for (size_t i = 0; i < c.devices.size(); ++i)
        if (c.devices[i] == device) {
            // Erasing keeps the order of the rest, which ZkD3D_CurrentDevice needs to find the
            // newest living device at the back.
            c.devices.erase(c.devices.begin() + long(i));
            break;
        }
}

// Gives raw memory for an object. When memory runs out the process is aborted, so callers need no
// null check.
void* ObjectAlloc(size_t size)
{
    void* p = std::malloc(size);
    if (!p) std::abort();
    return p;
}

// Retires an object's memory without handing it back to the heap, so no later allocation can get
// the same address. The price is that memory use grows with each object released. The pointer must
// not be null, and size must not exceed the block.
void ObjectFree(void* p, size_t size)
{
    // Wiped (a call through a stale pointer fails at once) and kept: never reused.
    static std::mutex lock;
    // The list itself is allocated and never deleted, so objects released by static destructors at
    // exit can still be added to it.
    static std::vector<void*>* graveyard = new std::vector<void*>;
    // The wipe comes before the lock because it touches only this object's block; the lock guards
    // the shared list alone.
    std::memset(p, 0, size);
    std::lock_guard<std::mutex> g(lock);
    graveyard->push_back(p);
}

void CountObject(int delta)
{
    Config().liveObjects += delta;
}

// Format sizes ---------------------------------------------------------------

UINT FormatBytesPerPixel(D3DFORMAT f)
{
    // 0 means that the format has no whole number of bytes per pixel, as with the DXT formats, or
    // is not listed. FormatPitch then falls back on another rule, and CheckDeviceFormatConversion
    // refuses the conversion.
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_G16R16:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_A2W10V10U10:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D32F_LOCKABLE:
    case D3DFMT_D24FS8:
    case D3DFMT_D32_LOCKABLE:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_INDEX32:
    case D3DFMT_MULTI2_ARGB8:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_D16:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case D3DFMT_INDEX16:
    case D3DFMT_UYVY:
    case D3DFMT_YUY2:
    case D3DFMT_G8R8_G8B8:
    case D3DFMT_R8G8_B8G8:
    case D3DFMT_CxV8U8:
        return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
    case D3DFMT_S8_LOCKABLE:
        return 1;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_Q16W16V16U16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

// Bytes in one block of 4 by 4 pixels. A result of 0 also serves as the answer "not block
// compressed" for FormatPitch and FormatRows.
UINT FormatBlockBytes(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_DXT1:
        return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return 16;
    default:
        return 0;
    }
}

// Bytes from one row to the next, where a row of a DXT format is a row of blocks. No alignment
// padding is added for other formats.
UINT FormatPitch(D3DFORMAT f, UINT w)
{
    // The width is rounded up to whole blocks: a DXT1 surface 5 pixels wide has (5 + 3) / 4 = 2
    // blocks, or 16 bytes. Even a mip level 1 pixel wide takes a full block of 8 bytes.
    if (const UINT block = FormatBlockBytes(f)) return ((w + 3) / 4) * block;
    const UINT bpp = FormatBytesPerPixel(f);
    // A format of unknown size is counted as 4 bytes per pixel, so its pitch is not 0 for a
    // non-zero width.
    return w * (bpp ? bpp : 4);
}

// The number of rows to go with FormatPitch; their product is the size of the image. A DXT image 6
// pixels high has (6 + 3) / 4 = 2 rows of blocks.
UINT FormatRows(D3DFORMAT f, UINT h)
{
    return FormatBlockBytes(f) ? (h + 3) / 4 : h;
}

bool IsDepthFormat(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D32:
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D16:
    case D3DFMT_D32F_LOCKABLE:
    case D3DFMT_D24FS8:
    case D3DFMT_D32_LOCKABLE:
    case D3DFMT_S8_LOCKABLE:
        return true;
    default:
        // These two are four-character codes and not members of the D3DFORMAT enumeration, so they
        // are compared by value here and not listed as cases.
        return f == D3DFORMAT(MAKEFOURCC('D', 'F', '2', '4')) || f == D3DFORMAT(MAKEFOURCC('D', 'F', '1', '6'));
    }
}

bool HasStencil(D3DFORMAT f)
{
    // Each format named here is also accepted by IsDepthFormat, and the two lists have to stay in
    // step when a depth format is added.
    return f == D3DFMT_D24S8 || f == D3DFMT_D24X4S4 || f == D3DFMT_D15S1 || f == D3DFMT_D24FS8 ||
           f == D3DFMT_S8_LOCKABLE;
}

// The Direct3D object ----------------------------------------------------------

CDirect3D9::CDirect3D9(std::vector<ZkD3DAdapter> adapters) : TObject(1), m_adapters(std::move(adapters)) {}

// Compares all 16 bytes of the two identifiers.
static bool SameGuid(REFIID a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

HRESULT CDirect3D9::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (SameGuid(riid, IID_IDirect3D9)) {
        // The pointer handed out carries its own reference, which the caller has to release.
        AddRef();
        *ppv = static_cast<IDirect3D9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CDirect3D9::RegisterSoftwareDevice(void* pInitializeFunction)
{
    RecordCall(false, "RegisterSoftwareDevice %p", pInitializeFunction);
    if (!pInitializeFunction) return Refuse(__func__);
    // The pointer is only remembered, not called here. Once it is set, DeviceTypeAvailable accepts
    // D3DDEVTYPE_SW on each adapter of this object.
    m_softwareDevice = pInitializeFunction;
    return D3D_OK;
}

UINT CDirect3D9::GetAdapterCount()
{
    return UINT(m_adapters.size());
}

HRESULT CDirect3D9::GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier)
{
    RecordCall(false, "GetAdapterIdentifier %u 0x%X", Adapter, Flags);
    // The parameter hides the method of the same name, so the lookup needs "this->". A null result
    // means that there is no such adapter.
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a || !pIdentifier) return Refuse(__func__);
    // Clearing the whole structure first leaves no old bytes from the caller in fields that are
    // not set below.
    std::memset(pIdentifier, 0, sizeof(*pIdentifier));
    std::memcpy(pIdentifier->Driver, a->driver, sizeof(pIdentifier->Driver));
    std::memcpy(pIdentifier->Description, a->description, sizeof(pIdentifier->Description));
    std::memcpy(pIdentifier->DeviceName, a->deviceName, sizeof(pIdentifier->DeviceName));
    // The three texts are copied at full array size from a record that a test may have filled to
    // the last byte. Writing a zero at the end of each makes sure that they terminate.
    pIdentifier->Driver[sizeof(pIdentifier->Driver) - 1] = 0;
    pIdentifier->Description[sizeof(pIdentifier->Description) - 1] = 0;
    pIdentifier->DeviceName[sizeof(pIdentifier->DeviceName) - 1] = 0;
    pIdentifier->DriverVersion.QuadPart = s64(a->driverVersion);
    pIdentifier->VendorId = a->vendorId;
    pIdentifier->DeviceId = a->deviceId;
    pIdentifier->SubSysId = a->subSysId;
    pIdentifier->Revision = a->revision;
    // The ordinal is added to the first part, so adapters of one object differ: adapter 0 gives
    // 0x5a4b0000 and adapter 1 gives 0x5a4b0001.
    pIdentifier->DeviceIdentifier = {0x5a4b0000u + Adapter, 0xd3d9, 0x0009, {'z', 'k', 'd', '3', 'd', '9', 0, 0}};
    pIdentifier->WHQLLevel = 1;
    return D3D_OK;
}

// Counts the modes with exactly this format. EnumAdapterModes uses the same filter, so each index
// below this count finds a mode; a change to one has to be made in both.
UINT CDirect3D9::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format)
{
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a) return 0;
    UINT n = 0;
    // modeCount comes from a record that a test can supply, so the second condition keeps the loop
    // inside the array of 96 modes.
    for (u32 i = 0; i < a->modeCount && i < 96; ++i)
        if (a->modes[i].Format == Format) ++n;
    return n;
}

HRESULT CDirect3D9::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode)
{
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a || !pMode) return Refuse(__func__);
    UINT n = 0;
    for (u32 i = 0; i < a->modeCount && i < 96; ++i) {
        if (a->modes[i].Format != Format) continue;
        // Mode is an index among the matching modes, not into the whole table. The default adapter
        // lists 16 modes in X8R8G8B8 before those in R5G6B5, so R5G6B5 mode 0 is table entry 16,
        // which is 640 by 480.
        if (n++ == Mode) {
            *pMode = a->modes[i];
            return D3D_OK;
        }
    }
    // Running past the last mode is how a caller may find the end of the list, so it is not
    // counted through Refuse.
    return D3DERR_INVALIDCALL;
}

// Reports the configured desktop mode. It does not follow the mode of any full-screen device.
HRESULT CDirect3D9::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode)
{
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a || !pMode) return Refuse(__func__);
    *pMode = a->desktop;
    return D3D_OK;
}

// Decides which device types an adapter offers. The checks and CreateDevice all ask here, so their
// answers agree.
bool CDirect3D9::DeviceTypeAvailable(UINT adapter, D3DDEVTYPE type) const
{
    const ZkD3DAdapter* a = Adapter(adapter);
    if (!a) return false;
    switch (type) {
    case D3DDEVTYPE_HAL:
        return true;
    case D3DDEVTYPE_REF:
    case D3DDEVTYPE_NULLREF:
        return a->hasRefDevice != FALSE;
    case D3DDEVTYPE_SW:
        return m_softwareDevice != nullptr;
    default:
        return false;
    }
}

// Display formats are those the adapter has modes in; a back buffer matches
// its display format, or adds alpha to it.
static bool IsDisplayFormat(const ZkD3DAdapter& a, D3DFORMAT f)
{
    // The desktop format counts even when the adapter's mode list has no entry in it.
    if (a.desktop.Format == f) return true;
    for (u32 i = 0; i < a.modeCount && i < 96; ++i)
        if (a.modes[i].Format == f) return true;
    return false;
}

static bool BackBufferMatches(D3DFORMAT display, D3DFORMAT back)
{
    // The rule works in one direction: an X8R8G8B8 display takes an A8R8G8B8 back buffer, but an
    // A8R8G8B8 display does not take an X8R8G8B8 one.
    return back == display || (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8) ||
           (display == D3DFMT_X1R5G5B5 && back == D3DFMT_A1R5G5B5);
}

HRESULT CDirect3D9::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                    D3DFORMAT BackBufferFormat, BOOL bWindowed)
{
    RecordCall(false, "CheckDeviceType %u %u %u %u %d", Adapter, DevType, AdapterFormat, BackBufferFormat, bWindowed);
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a) return D3DERR_INVALIDCALL;
    if (!DeviceTypeAvailable(Adapter, DevType)) return D3DERR_NOTAVAILABLE;
    // A window shares the desktop, so its display format must be that of the desktop. Full screen
    // may use any format that the adapter has modes in.
    if (bWindowed && AdapterFormat != a->desktop.Format) return D3DERR_NOTAVAILABLE;
    if (!IsDisplayFormat(*a, AdapterFormat)) return D3DERR_NOTAVAILABLE;
    // In a window an unknown back buffer format is acceptable because CompletePresent replaces it
    // with the desktop format.
    if (BackBufferFormat == D3DFMT_UNKNOWN && bWindowed) return D3D_OK;
    return BackBufferMatches(AdapterFormat, BackBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Finds the adapter's table entry for a format, or null when it has none. The pointer leads into
// m_adapters, so it belongs to this object and must not outlive it.
const ZkD3DFormatSupport* CDirect3D9::FindFormat(UINT adapter, D3DFORMAT f) const
{
    const ZkD3DAdapter* a = Adapter(adapter);
    if (!a) return nullptr;
    for (u32 i = 0; i < a->formatCount && i < 64; ++i)
        if (a->formats[i].format == f) return &a->formats[i];
    return nullptr;
}

// Usage bits that only describe how a resource is used, never refused.
static const DWORD kFreeUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                                D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES | D3DUSAGE_DYNAMIC;

HRESULT CDirect3D9::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                      D3DRESOURCETYPE RType, D3DFORMAT CheckFormat)
{
    RecordCall(false, "CheckDeviceFormat %u %u %u 0x%X %u %u", Adapter, DeviceType, AdapterFormat, Usage, RType,
               CheckFormat);
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a) return D3DERR_INVALIDCALL;
    if (!DeviceTypeAvailable(Adapter, DeviceType)) return D3DERR_NOTAVAILABLE;
    if (!IsDisplayFormat(*a, AdapterFormat)) return D3DERR_NOTAVAILABLE;
    const ZkD3DFormatSupport* f = FindFormat(Adapter, CheckFormat);
    // The resource type is a bit number in resourceTypes. It is checked against 32 first because
    // shifting a 32-bit value by 32 or more is undefined.
    if (!f || RType >= 32 || !(f->resourceTypes & (1u << RType))) return D3DERR_NOTAVAILABLE;
    // Automatic mipmaps are taken out of the required bits because a format without them is still
    // usable; the last test reports that case separately.
    const DWORD asked = Usage & ~kFreeUsage & ~DWORD(D3DUSAGE_AUTOGENMIPMAP);
    // Every remaining bit must be offered by the format. With the default table, asking for
    // A4R4G4B4 as a render target fails here.
    if ((asked & f->usage) != asked) return D3DERR_NOTAVAILABLE;
    // D3DOK_NOAUTOGEN is a success code, so SUCCEEDED holds but a comparison with D3D_OK does not.
    // On the default adapter, R32F with D3DUSAGE_AUTOGENMIPMAP gives this answer.
    if ((Usage & D3DUSAGE_AUTOGENMIPMAP) && !(f->usage & D3DUSAGE_AUTOGENMIPMAP)) return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

HRESULT CDirect3D9::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT, BOOL,
                                               D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels)
{
    if (!this->Adapter(Adapter) || !DeviceTypeAvailable(Adapter, DeviceType)) return D3DERR_INVALIDCALL;
    // The rasterizer samples each pixel once, so only single sampling is honest.
    if (pQualityLevels) *pQualityLevels = MultiSampleType == D3DMULTISAMPLE_NONE ? 1 : 0;
    return MultiSampleType == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CDirect3D9::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                           D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat)
{
    RecordCall(false, "CheckDepthStencilMatch %u %u %u %u %u", Adapter, DeviceType, AdapterFormat, RenderTargetFormat,
               DepthStencilFormat);
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a) return D3DERR_INVALIDCALL;
    if (!DeviceTypeAvailable(Adapter, DeviceType)) return D3DERR_NOTAVAILABLE;
    const ZkD3DFormatSupport* d = FindFormat(Adapter, DepthStencilFormat);
    // Depth and colour formats are judged separately, with no comparison of their bit depths: on
    // the default adapter D16 goes with A8R8G8B8 as well as D24S8 does.
    if (!d || !(d->usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_NOTAVAILABLE;
    const ZkD3DFormatSupport* rt = FindFormat(Adapter, RenderTargetFormat);
    const bool rtOk = (rt && (rt->usage & D3DUSAGE_RENDERTARGET)) || IsDisplayFormat(*a, RenderTargetFormat);
    return rtOk ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CDirect3D9::CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                D3DFORMAT TargetFormat)
{
    if (!this->Adapter(Adapter) || !DeviceTypeAvailable(Adapter, DeviceType)) return D3DERR_INVALIDCALL;
    // FormatBytesPerPixel gives 0 for DXT formats, so a conversion to or from them is reported as
    // not available.
    return FormatBytesPerPixel(SourceFormat) && FormatBytesPerPixel(TargetFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CDirect3D9::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps)
{
    RecordCall(false, "GetDeviceCaps %u %u", Adapter, DeviceType);
    const ZkD3DAdapter* a = this->Adapter(Adapter);
    if (!a || !pCaps) return Refuse(__func__);
    if (!DeviceTypeAvailable(Adapter, DeviceType)) return D3DERR_NOTAVAILABLE;
    *pCaps = a->caps;
    // One caps record serves each device type and may have been copied between adapters, so the
    // type and ordinals are set from the call. A second adapter copied from the default would
    // otherwise report ordinal 0.
    pCaps->DeviceType = DeviceType;
    pCaps->AdapterOrdinal = Adapter;
    pCaps->MasterAdapterOrdinal = Adapter;
    return D3D_OK;
}

HMONITOR CDirect3D9::GetAdapterMonitor(UINT Adapter)
{
    // The handle is made from the ordinal and does not name a real monitor. Adding 1 keeps adapter
    // 0 from looking like a null handle.
    return this->Adapter(Adapter) ? reinterpret_cast<HMONITOR>(uintptr_t(Adapter) + 1) : nullptr;
}

// Fills in what the caller left open, in place. It has to run before ValidatePresent, which
// refuses a zero size and, with the copy swap effect, a zero back buffer count.
void CDirect3D9::CompletePresent(UINT adapter, D3DPRESENT_PARAMETERS& pp) const
{
    const ZkD3DAdapter* a = Adapter(adapter);
    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    // Full screen gets only the back buffer count. Its size and format must name a real mode, so
    // nothing is guessed for them.
    if (!pp.Windowed) return;
    if (pp.BackBufferFormat == D3DFMT_UNKNOWN && a) pp.BackBufferFormat = a->desktop.Format;
    // A zero size takes the client area of the window, like the platform.
    if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
        LONG w = 0, h = 0;
        if (pp.hDeviceWindow) WindowClientSize(pp.hDeviceWindow, &w, &h);
        // Each side is filled on its own: a request of 0 by 600 in a window of 800 by 450 becomes
        // 800 by 600. Without a window, or with an empty client area, the side becomes 1, which
        // ValidatePresent accepts.
        if (pp.BackBufferWidth == 0) pp.BackBufferWidth = w > 0 ? UINT(w) : 1;
        if (pp.BackBufferHeight == 0) pp.BackBufferHeight = h > 0 ? UINT(h) : 1;
    }
}

// Checks completed parameters without changing them. Windowed parameters are compared with the
// desktop format, full-screen ones with the mode list.
HRESULT CDirect3D9::ValidatePresent(UINT adapter, D3DDEVTYPE type, const D3DPRESENT_PARAMETERS& pp) const
{
    const ZkD3DAdapter* a = Adapter(adapter);
    if (!a) return D3DERR_INVALIDCALL;
    // The upper limit comes before the copy rule below, which allows exactly one back buffer.
    if (pp.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return D3DERR_INVALIDCALL;
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    if (pp.SwapEffect == D3DSWAPEFFECT_COPY && pp.BackBufferCount != 1) return D3DERR_INVALIDCALL;
    // This agrees with CheckDeviceMultiSampleType, which offers single sampling alone.
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0 || pp.BackBufferWidth > 16384 ||
        pp.BackBufferHeight > 16384)
        return D3DERR_INVALIDCALL;
    if (pp.EnableAutoDepthStencil) {
        const ZkD3DFormatSupport* d = FindFormat(adapter, pp.AutoDepthStencilFormat);
        if (!d || !(d->usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    }
    const UINT intervals = pp.PresentationInterval;
    // The default interval is 0 and has no bit to look for in the caps, so it is let through
    // before the test.
    if (intervals != D3DPRESENT_INTERVAL_DEFAULT && !(a->caps.PresentationIntervals & intervals))
        return D3DERR_INVALIDCALL;
    if (pp.Windowed) {
        // A window cannot choose the refresh rate of the desktop, so the field must be left at 0.
        if (pp.FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
        return BackBufferMatches(a->desktop.Format, pp.BackBufferFormat) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // Full screen: the size, format and rate must be one of the adapter's modes.
    (void)type;
    for (u32 i = 0; i < a->modeCount && i < 96; ++i) {
        const D3DDISPLAYMODE& m = a->modes[i];
        if (m.Width != pp.BackBufferWidth || m.Height != pp.BackBufferHeight) continue;
        if (!BackBufferMatches(m.Format, pp.BackBufferFormat)) continue;
        // A rate of 0 accepts any mode of the right size and format. On the default adapter 1280
        // by 720 in A8R8G8B8 passes at 0 or 60, through the X8R8G8B8 mode, and fails at 75.
        if (pp.FullScreen_RefreshRateInHz != 0 && pp.FullScreen_RefreshRateInHz != m.RefreshRate) continue;
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

// Runs the checks as one chain in which the first failure sets hr, so that success and failure
// both reach the log line at the end. The order matters: later conditions use pp and
// m_adapters[Adapter], which the first one has checked.
HRESULT CDirect3D9::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                 D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppReturnedDeviceInterface)
{
    HRESULT hr = D3D_OK;
    // Keeps only the three vertex-processing bits. If two are set, or none, the value equals none
    // of the single flags and the creation fails below.
    const DWORD vp = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MIXED_VERTEXPROCESSING);
    // The output is cleared before any check, so a failed creation does not leave an old pointer
    // with the caller.
    if (ppReturnedDeviceInterface) *ppReturnedDeviceInterface = nullptr;
    if (!pp || !ppReturnedDeviceInterface || !this->Adapter(Adapter)) hr = Refuse(__func__);
    // Exactly one vertex-processing mode; a pure device needs hardware processing.
    else if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
             vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        hr = D3DERR_INVALIDCALL;
    else if ((BehaviorFlags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING)
        hr = D3DERR_INVALIDCALL;
    else if (!DeviceTypeAvailable(Adapter, DeviceType))
        hr = D3DERR_NOTAVAILABLE;
    else if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
             !(m_adapters[Adapter].caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        hr = D3DERR_INVALIDCALL;
    else if ((BehaviorFlags & D3DCREATE_PUREDEVICE) && !(m_adapters[Adapter].caps.DevCaps & D3DDEVCAPS_PUREDEVICE))
        hr = D3DERR_INVALIDCALL;
    else if (!hFocusWindow && !pp->hDeviceWindow)
        hr = D3DERR_INVALIDCALL;
    else if (StandIn::ShouldFail("d3d9.CreateDevice"))
        hr = D3DERR_NOTAVAILABLE;
    else if ((hr = TakeCreationRefusal(BehaviorFlags)) == S_OK) {
        // The work is done on a copy, so the caller's parameters stay as they were when validation
        // fails.
        D3DPRESENT_PARAMETERS filled = *pp;
        // The device window is settled before CompletePresent, which takes a missing size from it.
        if (!filled.hDeviceWindow) filled.hDeviceWindow = hFocusWindow;
        CompletePresent(Adapter, filled);
        hr = ValidatePresent(Adapter, DeviceType, filled);
        if (SUCCEEDED(hr)) {
            *pp = filled;
            CDevice* device = new CDevice(this, Adapter, DeviceType, hFocusWindow, BehaviorFlags, filled);
            *ppReturnedDeviceInterface = device;
            ++Counters().devicesCreated;
        }
    }
    // Logged after the parameters are written back, so a success shows the completed size. pp can
    // still be null here, hence the guards.
    RecordCall(false, "CreateDevice %u %u 0x%X %ux%u %u %s -> 0x%08X", Adapter, DeviceType, BehaviorFlags,
               pp ? pp->BackBufferWidth : 0, pp ? pp->BackBufferHeight : 0, pp ? UINT(pp->BackBufferFormat) : 0u,
               pp && pp->Windowed ? "windowed" : "fullscreen", u32(hr));
    return hr;
}

} // namespace zkd3d

using namespace zkd3d;

// The control functions ---------------------------------------------------------

static void AddMode(ZkD3DAdapter& a, UINT w, UINT h, UINT hz, D3DFORMAT f)
{
    // Modes past the 96th are dropped silently. The default adapter uses 32 of them: 16 sizes in
    // two formats.
    if (a.modeCount < 96) a.modes[a.modeCount++] = {w, h, hz, f};
}

static void AddFormat(ZkD3DAdapter& a, D3DFORMAT f, DWORD usage, DWORD types)
{
    // Formats past the 64th are dropped silently. The default table fills 30 entries. FindFormat
    // stops at the first match, so a second entry for the same format would have no effect.
    if (a.formatCount < 64) a.formats[a.formatCount++] = {f, usage, types};
}

// Overwrites the whole record with the default adapter. Config() calls this while it is still
// being built, and ZkD3D_Restore calls it with the lock held, so it must not use Config(), the
// lock or RecordCall.
ZKD3D_API void ZkD3D_DefaultAdapter(ZkD3DAdapter* out)
{
    if (!out) return;
    ZkD3DAdapter& a = *out;
    // The zero fill sets modeCount and formatCount to 0, from which AddMode and AddFormat append.
    // Caps fields not named below stay 0.
    std::memset(&a, 0, sizeof(a));
    std::snprintf(a.description, sizeof(a.description), "ZK Headless Shader Model 3 Adapter");
    std::snprintf(a.driver, sizeof(a.driver), "d3d9.so");
    std::snprintf(a.deviceName, sizeof(a.deviceName), "\\\\.\\DISPLAY1");
    a.vendorId = 0x5A4B;
    a.deviceId = 0x0300;
    // Four parts of 16 bits, highest first, which together read as version 6.14.10.9000.
    a.driverVersion = (u64(6) << 48) | (u64(14) << 32) | (u64(10) << 16) | u64(9000);
    a.desktop = {1920, 1080, 60, D3DFMT_X8R8G8B8};
    static const UINT sizes[][2] = {{640, 480},  {800, 600},   {1024, 768},  {1152, 864}, {1280, 720}, {1280, 768},
                                    {1280, 800}, {1280, 960},  {1280, 1024}, {1360, 768}, {1366, 768}, {1440, 900},
                                    {1600, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}};
    // The format is the outer loop, so the modes of one format stand together, in the order of the
    // size table.
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (const auto& s : sizes)
            AddMode(a, s[0], s[1], 60, f);

    // One bit per resource type, numbered by the D3DRTYPE value, which is how CheckDeviceFormat
    // tests them.
    const DWORD S = 1u << D3DRTYPE_SURFACE, T = 1u << D3DRTYPE_TEXTURE, C = 1u << D3DRTYPE_CUBETEXTURE,
                V = 1u << D3DRTYPE_VOLUMETEXTURE;
    const DWORD tex = D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_WRAPANDMIP | D3DUSAGE_AUTOGENMIPMAP;
    const DWORD rt = D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING;
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8})
        AddFormat(a, f, tex | rt | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE, S | T | C | V);
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5})
        AddFormat(a, f, tex | rt, S | T | C | V);
    AddFormat(a, D3DFMT_A4R4G4B4, tex, S | T | C | V);
    // These formats leave out volume textures, so CheckDeviceFormat refuses them for
    // D3DRTYPE_VOLUMETEXTURE.
    for (D3DFORMAT f : {D3DFMT_A2R10G10B10, D3DFMT_G16R16, D3DFMT_A16B16G16R16})
        AddFormat(a, f, tex | rt, S | T | C);
    for (D3DFORMAT f : {D3DFMT_A8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_L16, D3DFMT_Q8W8V8U8, D3DFMT_V16U16})
        AddFormat(a, f, tex, S | T | C | V);
    AddFormat(a, D3DFMT_V8U8, tex | D3DUSAGE_QUERY_LEGACYBUMPMAP, S | T | C | V);
    for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
        AddFormat(a, f, tex, S | T | C | V);
    for (D3DFORMAT f : {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F})
        AddFormat(a, f, tex | rt, S | T | C | V);
    // The full float formats are built without the tex bits, so they offer neither filtering nor
    // automatic mipmaps, but they can be read as vertex textures.
    for (D3DFORMAT f : {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F})
        AddFormat(a, f, rt | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_WRAPANDMIP, S | T | C | V);
    // These are the only entries with the depth-stencil usage, so on this adapter ValidatePresent
    // accepts no other format for the automatic depth buffer.
    for (D3DFORMAT f : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16})
        AddFormat(a, f, D3DUSAGE_DEPTHSTENCIL, S | T);

    D3DCAPS9& c = a.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps = D3DCAPS_READ_SCANLINE;
    c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP;
    c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_LINEAR_TO_SRGB_PRESENTATION |
              D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    // ValidatePresent tests requested intervals against these bits, so removing one makes device
    // creation with that interval fail.
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                              D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
    c.CursorCaps = D3DCURSORCAPS_COLOR | D3DCURSORCAPS_LOWRES;
    // CreateDevice depends on two of these bits: without D3DDEVCAPS_HWTRANSFORMANDLIGHT only
    // software vertex processing is accepted, and without D3DDEVCAPS_PUREDEVICE pure devices are
    // refused.
    c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_TEXTURENONLOCALVIDMEM |
                D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
                D3DDEVCAPS_CANBLTSYSTONONLOCAL | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    c.PrimitiveMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPPLANESCALEDPOINTS | D3DPMISCCAPS_CLIPTLVERTS |
        D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
        D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA | D3DPMISCCAPS_SEPARATEALPHABLEND |
        D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING | D3DPMISCCAPS_FOGVERTEXCLAMPED;
    c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                   D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                   D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                   D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    // Conditional non-power-of-two support: POW2 together with NONPOW2CONDITIONAL.
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                    D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP |
                    D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP |
                    D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_CUBEMAP_POW2 | D3DPTEXTURECAPS_VOLUMEMAP_POW2;
    const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.TextureFilterCaps = c.CubeTextureFilterCaps = filters;
    // Volume textures get the same filters except the anisotropic ones.
    c.VolumeTextureFilterCaps = filters & ~DWORD(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
    c.TextureAddressCaps = c.VolumeTextureAddressCaps = 0x3F;
    c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG |
                 D3DLINECAPS_ANTIALIAS;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxVolumeExtent = 512;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = 16;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = c.GuardBandTop = -1e8f;
    c.GuardBandRight = c.GuardBandBottom = 1e8f;
    c.StencilCaps = 0x1FF;
    c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c.TextureOpCaps = 0x3FFFFFF;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 8;
    c.MaxVertexBlendMatrices = 4;
    c.MaxVertexBlendMatrixIndex = 8;
    c.MaxPointSize = 8192.f;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(3, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(3, 0);
    c.PixelShader1xMaxValue = 65504.f;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                 D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    c.NumberOfAdaptersInGroup = 1;
    c.DeclTypes = 0x3FF;
    c.NumSimultaneousRTs = 4;
    c.StretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
    c.PS20Caps = {0x1F, 24, 32, 4, 512};
    c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = 65535;
    c.MaxVertexShader30InstructionSlots = 32768;
    c.MaxPixelShader30InstructionSlots = 32768;

    // Makes DeviceTypeAvailable accept the REF and NULLREF types on this adapter.
    a.hasRefDevice = TRUE;
    a.textureMemoryMB = 512;
    a.vcacheQuery = TRUE;
    a.vcacheOptMethod = 1;
    a.vcacheSize = 24;
}

// Replaces the adapter list for Direct3D objects created later. Existing ones keep the copy they
// were given.
ZKD3D_API void ZkD3D_SetAdapters(const ZkD3DAdapter* adapters, u32 count)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    // A null pointer counts as an empty list whatever the count says; new objects then report no
    // adapters.
    c.adapters.assign(adapters, adapters + (adapters ? count : 0));
}

// Brings the settings, counters and last draw back to their starting state. The device list and
// the live object count stay, because they follow objects that may still exist.
ZKD3D_API void ZkD3D_Restore()
{
    SConfig& c = Config();
    {
        std::lock_guard<std::mutex> g(c.lock);
        // The resize handles a list that a test left empty or long, and the next line then
        // rewrites the remaining entry in full.
        c.adapters.resize(1);
        ZkD3D_DefaultAdapter(&c.adapters[0]);
        c.refusals.clear();
        c.resetFailures = 0;
        c.resetFailure = S_OK;
        c.strictReset = true;
        for (std::atomic<u32>* n :
             {&c.counters.devicesCreated, &c.counters.resets, &c.counters.presents, &c.counters.scenes,
              &c.counters.clears, &c.counters.draws, &c.counters.stateChanges, &c.counters.rasterized})
            *n = 0;
        // Clearing the flag is enough to hide the old lastDraw, as ZkD3D_GetLastDraw checks it
        // first.
        c.hasDraw = false;
        std::vector<u8>().swap(c.lastVertices); // its memory goes too
    }
    c.recordStates = true;
    c.rasterize = true;
    // Starting again from 0 also resumes state recording if it had stopped at its limit.
    c.stateRecords = 0;
    c.refusedCalls = 0;
}

ZKD3D_API void ZkD3D_CauseDeviceLoss(u32 lostPolls)
{
    SConfig& c = Config();
    // The list is copied so that the lock is free while Lose runs. std::mutex is not recursive, so
    // a call from there back into a function that takes the lock would otherwise block.
    std::vector<CDevice*> devices;
    {
        std::lock_guard<std::mutex> g(c.lock);
        devices = c.devices;
    }
    for (CDevice* d : devices)
        d->Lose(lostPolls);
}

ZKD3D_API void ZkD3D_RefuseCreation(DWORD flags, HRESULT hr, int count)
{
    // A stored count of 0 would behave like a negative one in TakeCreationRefusal and refuse
    // without end, so it is dropped here.
    if (count == 0) return;
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    c.refusals.push_back({flags, hr, count});
}

// Replaces any earlier setting and does not add to it. A count of 0 ends the failures, and a
// negative one makes them last.
ZKD3D_API void ZkD3D_FailResets(HRESULT hr, int count)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    c.resetFailure = hr;
    c.resetFailures = count;
}

ZKD3D_API void ZkD3D_SetStrictReset(BOOL strict)
{
    Config().strictReset = strict != FALSE;
}
ZKD3D_API void ZkD3D_RecordStates(BOOL on)
{
    Config().recordStates = on != FALSE;
}
ZKD3D_API void ZkD3D_Rasterize(BOOL on)
{
    Config().rasterize = on != FALSE;
}
ZKD3D_API u32 ZkD3D_LiveObjects()
{
    return u32(Config().liveObjects.load());
}

// Returns the most recently noted device that still lives, or null. No reference is added, so the
// caller must not release it on the strength of this call.
ZKD3D_API IDirect3DDevice9* ZkD3D_CurrentDevice()
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    return c.devices.empty() ? nullptr : c.devices.back();
}

ZKD3D_API void ZkD3D_GetCounters(ZkD3DCounters* out)
{
    if (!out) return;
    // The counters are read one after another without the lock, so while other threads draw, the
    // values may not belong to the same moment.
    const SCounters& c = Config().counters;
    *out = {c.devicesCreated, c.resets, c.presents, c.scenes, c.clears, c.draws, c.stateChanges, c.rasterized};
}

ZKD3D_API u32 ZkD3D_RefusedCalls()
{
    return Config().refusedCalls.load();
}

// Copies the last noted draw. When there is none, the result is FALSE and the output is left
// untouched.
ZKD3D_API BOOL ZkD3D_GetLastDraw(ZkD3DDraw* out)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.hasDraw || !out) return FALSE;
    *out = c.lastDraw;
    return TRUE;
}

// Copies as many bytes as fit but returns the full size, so a first call with a null pointer tells
// how much room is needed. With 96 bytes stored and a capacity of 64, it copies 64 and returns 96.
ZKD3D_API UINT ZkD3D_GetLastDrawVertices(void* out, UINT capacity)
{
    SConfig& c = Config();
    std::lock_guard<std::mutex> g(c.lock);
    const UINT total = UINT(c.lastVertices.size());
    const UINT n = capacity < total ? capacity : total;
    if (out && n) std::memcpy(out, c.lastVertices.data(), n); // no copy from an empty (null) buffer
    return total;
}

// C linkage and default visibility keep the plain name exported, so that a program can link to it
// or look it up at run time.
extern "C" __attribute__((visibility("default"))) IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion)
{
    // The failure switch is asked only when the version matches, so a call with a wrong version
    // does not reach it.
    if (SDKVersion != D3D_SDK_VERSION || StandIn::ShouldFail("d3d9.Direct3DCreate9")) {
        RecordCall(false, "Direct3DCreate9 %u -> null", SDKVersion);
        return nullptr;
    }
    RecordCall(false, "Direct3DCreate9 %u", SDKVersion);
    return new CDirect3D9(ConfiguredAdapters());
}
