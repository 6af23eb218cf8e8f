// Inside the Direct3D 9 stand-in: the Direct3D object (adapters, checks,
// device creation) and the device (states, resources, scenes, loss, reset,
// presentation). The device keeps every state it is given, clears its
// system-memory targets, records draws with their arguments and vertices,
// rasterizes pre-transformed draws made without shaders (d3d9_raster.h) and,
// in a visible window, shows the back buffer on Present.
#pragma once
#include "platform/d3d9/d3d9_objects.h"
#include "platform/d3d9/d3d9_raster.h"
#include <mutex>

namespace zkd3d {

// Sampler and texture slots: 0-15, then D3DDMAPSAMPLER, then the four vertex samplers.
constexpr UINT kSamplerSlots = 21;
// Stages count fixed-function blending and samplers count texture slots, so a stage index that is
// valid for m_samp, such as 12, would run past the end of m_tss.
constexpr UINT kStages = 8;
// D3DTEXTURESTAGESTATETYPE values index the table directly. The highest, D3DTSS_CONSTANT, is 32,
// so 33 entries are needed.
constexpr UINT kStageStates = 33;
// Sized the same way: the highest sampler state, D3DSAMP_DMAPOFFSET, is 13. Numbering starts at 1,
// so entry 0 has no state of its own.
constexpr UINT kSamplerStates = 14;
// Render state numbers are sparse, and the highest defined one is 209. A flat table of 256 lets
// the state number be the index, at the cost of some unused entries.
constexpr UINT kRenderStates = 256;
// World matrices start at 256, so D3DTS_WORLDMATRIX(255) is 511, the last index that fits. View,
// projection and texture matrices sit in the lower half.
constexpr UINT kTransforms = 512;
constexpr UINT kStreams = 16;
// Counts of registers, not of floats. A write of n registers from s fits only when s + n is at
// most the count: for vertex floats, 6 from 250 ends at register 255, while 7 would overrun.
constexpr UINT kVSConstF = 256, kPSConstF = 224, kConstIB = 16;
constexpr UINT kClipPlanes = 8;
// The same number as D3D_MAX_SIMULTANEOUS_RENDERTARGETS, so valid target indices are 0 to 3.
constexpr UINT kRenderTargets = 4;
// Sampler or texture stage number to slot; kSamplerSlots when invalid.
UINT SamplerSlot(DWORD sampler);

// One vertex stream binding. Vertex i starts at offset + i * stride, so offset 64 and stride 24
// put vertex 2 at byte 112.
struct SStream
{
    CVertexBuffer* buffer = nullptr;
    // A frequency of 1 is the plain, non-instanced setting, so a stream that was never touched
    // advances one vertex at a time.
    UINT offset = 0, stride = 0, freq = 1;
};

class CDirect3D9 final : public TObject<IDirect3D9>
{
public:
    explicit CDirect3D9(std::vector<ZkD3DAdapter> adapters);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* pInitializeFunction) override;
    UINT STDMETHODCALLTYPE GetAdapterCount() override;
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                   D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    // The count belongs to one format: the Mode index given to EnumAdapterModes must be below the
    // count obtained with the same adapter and format.
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                               D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    // Display and back buffer formats are separate arguments because they may differ, for instance
    // an X8R8G8B8 display with an A8R8G8B8 back buffer.
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                              D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                                         BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                                         DWORD* pQualityLevels) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                     D3DFORMAT RenderTargetFormat,
                                                     D3DFORMAT DepthStencilFormat) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                          D3DFORMAT TargetFormat) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override;
    // The parameters are not const because fields left at zero are filled in for the caller.
    // CompletePresent has to run before ValidatePresent, which expects those fields to be filled
    // already.
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                           D3DPRESENT_PARAMETERS* pPresentationParameters,
                                           IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // Null for an index out of range, so callers must test the result: with two adapters, 1 gives
    // the second and 2 gives null. A negative number converted to UINT becomes huge and fails the
    // same test. The pointer leads into m_adapters and lives no longer than this object.
    const ZkD3DAdapter* Adapter(UINT i) const { return i < m_adapters.size() ? &m_adapters[i] : nullptr; }
    // D3D_OK when the presentation parameters can be used on the adapter (zero fields already filled).
    HRESULT ValidatePresent(UINT adapter, D3DDEVTYPE type, const D3DPRESENT_PARAMETERS& pp) const;
    // Fills the fields that zero means "choose for me" in, like the platform does.
    void CompletePresent(UINT adapter, D3DPRESENT_PARAMETERS& pp) const;
    bool DeviceTypeAvailable(UINT adapter, D3DDEVTYPE type) const;

private:
    const ZkD3DFormatSupport* FindFormat(UINT adapter, D3DFORMAT f) const;
    // The position in the vector is the adapter number callers pass. Adapter() hands out addresses
    // of the elements, so adding or removing any later would leave those pointers dangling.
    std::vector<ZkD3DAdapter> m_adapters;
    void* m_softwareDevice = nullptr;
};

// Serialises the device's calls when it was made with D3DCREATE_MULTITHREADED.
class SDeviceGuard
{
public:
    // Takes a const device so that const methods can be guarded too. That works because the
    // device's mutex is mutable and this class is a friend.
    explicit SDeviceGuard(const CDevice* device);
    // Unlocking in the destructor covers each return path of a guarded method, so early error
    // returns need no unlock of their own.
    ~SDeviceGuard();
    // A copied guard would unlock the same mutex a second time, which is undefined when the thread
    // no longer owns it.
    SDeviceGuard(const SDeviceGuard&) = delete;
    SDeviceGuard& operator=(const SDeviceGuard&) = delete;

private:
    // A pointer rather than a reference, so that a guard can exist without a mutex for a device
    // made without the multithreaded flag.
    std::recursive_mutex* m_lock;
};

// The class has two callers: the application, through the Direct3D interface, and the resources
// and state blocks, through the plain methods below it. Both work on the same private state, so a
// change to how a state is stored has to suit the setter, the getter and the state block access
// together.
class CDevice final : public TObject<IDirect3DDevice9>
{
    // The guard needs the private m_lock and m_multithreaded.
    friend class SDeviceGuard;

public:
    // The presentation parameters are const here, so nothing can be written back to the caller.
    // Fields left at zero must have been completed before construction.
    CDevice(CDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& pp);
    ~CDevice() override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // An application polls this after a loss. D3DERR_DEVICELOST means keep waiting, and
    // D3DERR_DEVICENOTRESET means Reset may now be tried.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
    // By COM rules the returned interface carries a reference that the caller must release.
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override;
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9**) override;
    // With a fixed count of one, 0 is the only swap chain index a caller can derive from it.
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 1; }
    // Direct3D 9 requires the application to release its D3DPOOL_DEFAULT resources first, and
    // m_defaultPoolResources is the running count of those. The parameters can be written as well
    // as read, as in CreateDevice.
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                      const RGNDATA* pDirtyRegion) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    // Succeeds for either value and changes no state.
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3D_OK; }
    void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    // In Direct3D 9, Levels of zero asks for the whole mip chain: 256 by 64 gives nine levels,
    // since the larger side halves from 256 down to 1.
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                  D3DFORMAT Format, D3DPOOL Pool,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture,
                                                  HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                 D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                 BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                        BOOL Discard, IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                            IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                            IDirect3DBaseTexture9* pDestinationTexture) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                          D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override;
    // In Direct3D 9, setting target 0 also resets the viewport to the whole of the new target, so
    // a caller who wants a smaller viewport has to set it afterwards.
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    // Scenes do not nest: the state is the single flag m_inScene, and CheckDraw refuses draws made
    // while no scene is open.
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                    DWORD Stencil) override;
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9*) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9*) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD, const D3DLIGHT9*) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD, D3DLIGHT9*) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    // Opens a recording that EndStateBlock closes and returns as a block. There is one m_recording
    // pointer, so one recording at a time can be open.
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
    // Accepts the entries without keeping them, so there is nothing for GetPaletteEntries to
    // return.
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3D_OK; }
    // Fails for each palette number and leaves the caller's array unwritten, so the result must be
    // checked before the array is read.
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT n) override;
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* n) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return m_softwareVP; }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
    float STDMETHODCALLTYPE GetNPatchMode() override { return m_npatch; }
    // A draw is checked by CheckDraw, has its vertices placed in m_gather and is completed by
    // FinishDraw. The count is of primitives, and the vertices needed depend on the type: two
    // triangles take 6 vertices as a list but 4 as a strip.
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override;
    // BaseVertexIndex is signed and is added to each index read: index 5 with base 100 fetches
    // vertex 105. MinVertexIndex is counted before that addition.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT BaseVertexIndex, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT startIndex, UINT primCount) override;
    // The vertices come from the caller's memory instead of a bound stream. Under Direct3D 9 rules
    // stream 0 is no longer set after such a draw, so a caller must bind it again before the next
    // DrawPrimitive.
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                              const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    // The index format is an argument because no index buffer is involved that could supply it.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                     UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                                     D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                                     UINT VertexStreamZeroStride) override;
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*,
                                              DWORD) override;
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                      IDirect3DVertexDeclaration9** ppDecl) override;
    // Competes with SetFVF: whichever was called last describes the vertices. m_declCurrent
    // records the order, and CurrentLayout goes by it.
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    // The count is in registers of four floats, so a count of 3 reads 12 floats from the caller.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                       UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                       UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                       UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                       UINT Vector4iCount) override;
    // Unlike the float and integer calls, the count is of single BOOLs, because a boolean register
    // holds one value.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                       UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                       UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override;
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                              UINT* pOffsetInBytes, UINT* pStride) override;
    // The setting is more than a number: for instancing, its top bits mark the stream as indexed
    // or instance data and the rest hold the count or divider.
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                      UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                      UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                      UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                      UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                      UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override;
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override;
    // Reports success for any handle, since no patch is stored that could be deleted.
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return D3D_OK; }
    // In Direct3D 9 a null ppQuery is a valid call that asks only whether the query type is
    // supported.
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // What the resources and the control functions ask of the device.
    const ZkD3DAdapter& AdapterDesc() const { return m_adapter; }
    const D3DCAPS9& Caps() const { return m_caps; }
    // Takes a signed change, positive when a default-pool resource appears and negative when it
    // goes. The two must balance, or the count stays off for the rest of the device's life. The
    // counter is atomic, so the addition itself needs no guard.
    void NoteDefaultPool(int delta) { m_defaultPoolResources += delta; }
    // The length of the waiting phase is given in polls, not in time, so a loss plays out the same
    // way however fast the application runs.
    void Lose(u32 lostPolls);
    // True in both loss phases, so it stays true after the polls run out, until m_lost returns to
    // LOST_NONE.
    bool IsLost() const { return m_lost != LOST_NONE; }
    u32 DrawCount() const { return m_draws; }
    // A reference to the device's own parameters, not a snapshot. Copy them if the old values are
    // needed across a Reset.
    const D3DPRESENT_PARAMETERS& PresentParams() const { return m_pp; }
    // Hands out the pointer without adding a reference, unlike GetBackBuffer. It is null when
    // there is no back buffer, and should not be kept past a release of the swap chain.
    CSurface* BackBuffer() const { return m_backBuffer; }
    // Copies the device's state into a block, or a block's state onto the device.
    void CaptureInto(CStateBlock& block, bool all);
    // A 64-bit key names one state, and the state's kind picks the method: value, object, matrix
    // or vector. A key must go to the Apply or Read method of its own kind.
    void ApplyValue(u64 key, DWORD value);
    void ApplyObject(u64 key, IHoldable* object);
    void ApplyMatrix(u64 key, const D3DMATRIX& m);
    // The pointer carries no length, so the caller must supply as many elements as the state named
    // by the key takes.
    void ApplyVector(u64 key, const float* v);
    DWORD ReadValue(u64 key) const;
    IHoldable* ReadObject(u64 key) const;
    // Refers to storage, not to a copy: a state block that wants to keep the matrix must copy it
    // before the state is set again.
    const D3DMATRIX& ReadMatrix(u64 key) const;
    const float* ReadVector(u64 key) const;

private:
    // A loss moves forward through these: LOST_WAIT until the polls are used up, then
    // LOST_NOTRESET, then back to LOST_NONE on a successful reset.
    enum ELoss {
        LOST_NONE,
        LOST_WAIT,    // D3DERR_DEVICELOST while polls remain
        LOST_NOTRESET // D3DERR_DEVICENOTRESET until a reset succeeds
    };
    // Has no arguments or result, so m_pp must hold the wanted parameters beforehand. Surfaces of
    // an earlier swap chain have to be released first, or their pointers would be overwritten.
    void CreateSwapChain();
    void ReleaseSwapChain();
    // Zeroing the tables would not do, because many Direct3D defaults are not zero: D3DRS_ZFUNC,
    // for one, starts as D3DCMP_LESSEQUAL, which is 4.
    void DefaultStates();
    // Objects can be bound in the targets, depth surface, textures, streams, indices, shaders and
    // declaration. A new kind of binding has to be considered here as well.
    void UnbindAll();
    // Refuses a draw outside a scene or of no vertices; D3D_OK when it may go on.
    HRESULT CheckDraw(const char* what, D3DPRIMITIVETYPE type, UINT count);
    // Counts, rasterizes and keeps the draw whose vertices m_gather holds, vertexStride bytes apart.
    HRESULT FinishDraw(D3DPRIMITIVETYPE type, UINT count, UINT stride, UINT vertexStride);
    // The vertex format in use: the declaration set last, else the FVF.
    SVertexLayout CurrentLayout() const;
    // The slot is a reference to the pointer so that it can be replaced in place. Slot and value
    // may be the same object, in which case dropping the old reference before taking the new one
    // could destroy it.
    template <class T> void Rebind(T*& slot, T* value);
    bool CheckHoldable(IUnknown* object) const;

    // A plain pointer, so the Direct3D object has to outlive the device's use of it.
    CDirect3D9* m_d3d;
    UINT m_adapterIndex;
    // A copy, so AdapterDesc does not depend on the vector inside the Direct3D object.
    ZkD3DAdapter m_adapter;
    D3DCAPS9 m_caps;
    D3DDEVICE_CREATION_PARAMETERS m_creation;
    D3DPRESENT_PARAMETERS m_pp;
    // Kept apart from m_rt[0], because the application may draw to another target while Present
    // still needs this surface.
    CSurface* m_backBuffer = nullptr;
    // Likewise separate from m_ds, which the application can replace. Null when the device has no
    // automatic depth surface.
    CSurface* m_autoDepth = nullptr;
    CSurface* m_rt[kRenderTargets] = {};
    CSurface* m_ds = nullptr;
    D3DGAMMARAMP m_gamma;
    ELoss m_lost = LOST_NONE;
    // Has a meaning only while m_lost is LOST_WAIT.
    u32 m_lostPolls = 0;
    bool m_inScene = false;
    // Null when no recording is open, so the pointer also serves as the flag for it.
    CStateBlock* m_recording = nullptr;
    std::atomic<int> m_defaultPoolResources{0};
    std::atomic<u32> m_draws{0};
    // Recursive so that a guarded method can call another on the same thread without deadlock, and
    // mutable so that const methods can lock it.
    mutable std::recursive_mutex m_lock;
    // Has no initialiser here, so the constructor must set it before the first guard is made.
    bool m_multithreaded;
    BOOL m_cursorShown = FALSE;
    BOOL m_softwareVP = FALSE;
    float m_npatch = 0.f;
    UINT m_palette = 0;
    D3DCLIPSTATUS9 m_clipStatus = {};
    // On and off flags for lights 0 to 7. Direct3D lets an application use larger light numbers,
    // so an index needs a range check before it reaches this array.
    BOOL m_lights[8] = {};

    // The settable state.
    DWORD m_rs[kRenderStates];
    // Indexed by stage, then by state type. The types start at 1, so column 0 stays unused.
    DWORD m_tss[kStages][kStageStates];
    // The first index is a slot from SamplerSlot, not the raw sampler number: D3DDMAPSAMPLER is
    // 256 and maps to 16, and D3DVERTEXTEXTURESAMPLER0 to 3 are 257 to 260 and map to 17 to 20.
    // Used raw, those numbers would fall far outside the table.
    DWORD m_samp[kSamplerSlots][kSamplerStates];
    DWORD m_fvf = 0;
    D3DMATRIX m_xf[kTransforms];
    D3DVIEWPORT9 m_viewport;
    // Holds edges, whereas the viewport holds a corner and a size. The viewport X 100, Y 50, Width
    // 200, Height 100 covers the same area as the rectangle 100, 50, 300, 150.
    RECT m_scissor;
    float m_clip[kClipPlanes][4];
    float m_vsF[kVSConstF][4];
    int m_vsI[kConstIB][4];
    BOOL m_vsB[kConstIB];
    float m_psF[kPSConstF][4];
    int m_psI[kConstIB][4];
    BOOL m_psB[kConstIB];
    // Uses the same slots as m_samp. The base interface type lets flat, cube and volume textures
    // share one array.
    IDirect3DBaseTexture9* m_textures[kSamplerSlots] = {};
    // Null selects the fixed-function path. The built-in rasterizer needs both this and m_ps to be
    // null.
    CVertexShader* m_vs = nullptr;
    CPixelShader* m_ps = nullptr;
    CVertexDeclaration* m_decl = nullptr;
    SStream m_streams[kStreams];
    CIndexBuffer* m_indices = nullptr;
    bool m_declCurrent = false; // SetVertexDeclaration came after SetFVF
    // A member rather than a local, so its memory can be reused from draw to draw. The contents
    // belong to the current draw only.
    std::vector<u8> m_gather;   // the vertices of the draw being made
    // Test this before reading m_gather: when it is false, the vector may hold nothing useful for
    // the current draw, whatever its size.
    bool m_gatherKept = false;  // m_gather holds them (not too many)
};

// The device behind an interface pointer given back to the stand-in.
inline CDevice* AsDevice(IDirect3DDevice9* d)
{
    // An unchecked downcast: the pointer must come from a CDevice, and any other implementation of
    // the interface gives undefined behaviour. Null stays null, so callers that may receive it
    // must test the result.
    return static_cast<CDevice*>(d);
}

} // namespace zkd3d
