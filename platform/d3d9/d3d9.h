// Direct3D 9 interfaces: the COM interfaces the engine reaches through the
// pointer that "Direct3DCreate9" returns (d3d9.so, opened by name through the
// module loader). Each interface lists its methods in the platform's vtable
// order, so objects behave like the platform's wherever the engine holds
// them; the implementation is headless (system memory, recorded draws).
#pragma once
#include "platform/d3d9/d3d9caps.h"
#include "platform/d3d9/d3d9types.h"

#define D3D_SDK_VERSION 32
#define DIRECT3D_VERSION 0x900
#define D3DCREATE_FPU_PRESERVE 0x2
#define D3DCREATE_MULTITHREADED 0x4
#define D3DCREATE_PUREDEVICE 0x10
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x20
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x40
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x80
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x100
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x200
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX 0x400
#define D3DCREATE_NOWINDOWCHANGES 0x800
#define D3DCREATE_DISABLE_PSGP_THREADING 0x2000
#define D3DCREATE_ENABLE_PRESENTSTATS 0x4000
#define D3DCREATE_DISABLE_PRINTSCREEN 0x8000
#define D3DCREATE_SCREENSAVER 0x10000000
#define D3DSPD_IUNKNOWN 0x1
#define D3DADAPTER_DEFAULT 0x0
#define D3DENUM_WHQL_LEVEL 0x2
#define D3DSGR_NO_CALIBRATION 0x0
#define D3DSGR_CALIBRATE 0x1
#define D3DCURSOR_IMMEDIATE_UPDATE 0x1
#define D3D_OK ((HRESULT)0x00000000)
#define D3DERR_WRONGTEXTUREFORMAT ((HRESULT)0x88760818)
#define D3DERR_UNSUPPORTEDCOLOROPERATION ((HRESULT)0x88760819)
#define D3DERR_UNSUPPORTEDCOLORARG ((HRESULT)0x8876081A)
#define D3DERR_UNSUPPORTEDALPHAOPERATION ((HRESULT)0x8876081B)
#define D3DERR_UNSUPPORTEDALPHAARG ((HRESULT)0x8876081C)
#define D3DERR_TOOMANYOPERATIONS ((HRESULT)0x8876081D)
#define D3DERR_CONFLICTINGTEXTUREFILTER ((HRESULT)0x8876081E)
#define D3DERR_UNSUPPORTEDFACTORVALUE ((HRESULT)0x8876081F)
#define D3DERR_CONFLICTINGRENDERSTATE ((HRESULT)0x88760821)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER ((HRESULT)0x88760822)
#define D3DERR_CONFLICTINGTEXTUREPALETTE ((HRESULT)0x88760826)
#define D3DERR_DRIVERINTERNALERROR ((HRESULT)0x88760827)
#define D3DERR_NOTFOUND ((HRESULT)0x88760866)
#define D3DERR_MOREDATA ((HRESULT)0x88760867)
#define D3DERR_DEVICELOST ((HRESULT)0x88760868)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086A)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
#define D3DERR_INVALIDDEVICE ((HRESULT)0x8876086B)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086C)
#define D3DERR_DRIVERINVALIDCALL ((HRESULT)0x8876086D)
#define D3DERR_WASSTILLDRAWING ((HRESULT)0x8876021C)
#define D3DOK_NOAUTOGEN ((HRESULT)0x0876086F)
#define D3DERR_DEVICEREMOVED ((HRESULT)0x88760870)
#define D3DERR_DEVICEHUNG ((HRESULT)0x88760874)
#define S_NOT_RESIDENT ((HRESULT)0x08760875)
#define S_RESIDENT_IN_SHARED_MEMORY ((HRESULT)0x08760876)
#define S_PRESENT_MODE_CHANGED ((HRESULT)0x08760877)
#define S_PRESENT_OCCLUDED ((HRESULT)0x08760878)
#define D3DERR_UNSUPPORTEDOVERLAY ((HRESULT)0x8876087B)
#define D3DERR_UNSUPPORTEDOVERLAYFORMAT ((HRESULT)0x8876087C)
#define D3DERR_CANNOTPROTECTCONTENT ((HRESULT)0x8876087D)
#define D3DERR_UNSUPPORTEDCRYPTO ((HRESULT)0x8876087E)
#define D3DERR_PRESENT_STATISTICS_DISJOINT ((HRESULT)0x88760884)
#define MAKE_D3DHRESULT(code) ((HRESULT)(0x88760000u | (code)))

inline constexpr GUID IID_IDirect3D9 = {0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
inline constexpr GUID IID_IDirect3DDevice9 = {
    0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSwapChain9;
struct IDirect3DResource9;
struct IDirect3DSurface9;
struct IDirect3DVolume9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DStateBlock9;
struct IDirect3DQuery9;

typedef IDirect3D9* LPDIRECT3D9;
typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;
typedef IDirect3DSurface9* LPDIRECT3DSURFACE9;
typedef IDirect3DBaseTexture9* LPDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9* LPDIRECT3DCUBETEXTURE9;
typedef IDirect3DVolumeTexture9* LPDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexShader9* LPDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9* LPDIRECT3DPIXELSHADER9;
typedef IDirect3DVertexDeclaration9* LPDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DStateBlock9* LPDIRECT3DSTATEBLOCK9;
typedef IDirect3DQuery9* LPDIRECT3DQUERY9;

// The adapters of the machine and the factory of devices.
struct IDirect3D9 : public IUnknown
{
    // Registers a software rasteriser's entry point as the D3DDEVTYPE_SW device.
    virtual HRESULT RegisterSoftwareDevice(void* pInitializeFunction) = 0;
    // Number of adapters.
    virtual UINT GetAdapterCount() = 0;
    // Description, driver version and identifiers of an adapter.
    virtual HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) = 0;
    // Number of display modes of an adapter in a format.
    virtual UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
    // Display mode number Mode of an adapter in a format.
    virtual HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) = 0;
    // The adapter's current (desktop) display mode.
    virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
    // D3D_OK when a device of that type can use the back-buffer format on that display format.
    virtual HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                    D3DFORMAT BackBufferFormat, BOOL bWindowed) = 0;
    // D3D_OK when a resource of that type, usage and format is supported.
    virtual HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                      D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
    // D3D_OK when the multisample type is available; reports its quality levels.
    virtual HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                               BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                               DWORD* pQualityLevels) = 0;
    // D3D_OK when the depth format can be used with the render-target format.
    virtual HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                           D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
    // D3D_OK when the device can convert between the two formats.
    virtual HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                D3DFORMAT TargetFormat) = 0;
    // Capabilities of a device type on an adapter.
    virtual HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
    // The monitor of an adapter.
    virtual HMONITOR GetAdapterMonitor(UINT Adapter) = 0;
    // Creates a device for the window; fills the presentation parameters' zero fields.
    virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                 D3DPRESENT_PARAMETERS* pPresentationParameters,
                                 IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
};

// The rendering device: states, resources, scenes and presentation.
struct IDirect3DDevice9 : public IUnknown
{
    // D3D_OK, D3DERR_DEVICELOST (cannot be reset yet) or D3DERR_DEVICENOTRESET (reset it now).
    virtual HRESULT TestCooperativeLevel() = 0;
    // Estimated texture memory in bytes.
    virtual UINT GetAvailableTextureMem() = 0;
    // Drops the managed resources' device copies.
    virtual HRESULT EvictManagedResources() = 0;
    // The Direct3D object that made the device (AddRef'd).
    virtual HRESULT GetDirect3D(IDirect3D9** ppD3D9) = 0;
    // The device's capabilities.
    virtual HRESULT GetDeviceCaps(D3DCAPS9* pCaps) = 0;
    // Display mode of a swap chain.
    virtual HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) = 0;
    // Adapter, type, window and flags the device was made with.
    virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) = 0;
    // Cursor image and hot spot.
    virtual HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) = 0;
    // Cursor position.
    virtual void SetCursorPosition(int X, int Y, DWORD Flags) = 0;
    // Shows or hides the device cursor; returns the previous state.
    virtual BOOL ShowCursor(BOOL bShow) = 0;
    // A further swap chain.
    virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                              IDirect3DSwapChain9** pSwapChain) = 0;
    // Swap chain number iSwapChain.
    virtual HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) = 0;
    // Number of implicit swap chains.
    virtual UINT GetNumberOfSwapChains() = 0;
    // Recreates the swap chain with new parameters; default-pool resources must be released first.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
    // Shows the back buffer in the window.
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion) = 0;
    // A back buffer of a swap chain (AddRef'd).
    virtual HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                  IDirect3DSurface9** ppBackBuffer) = 0;
    // Vertical blank and scan line.
    virtual HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) = 0;
    // Allows dialog boxes over a full-screen device.
    virtual HRESULT SetDialogBoxMode(BOOL bEnableDialogs) = 0;
    // Sets the gamma ramp of a swap chain.
    virtual void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) = 0;
    // Reads the gamma ramp of a swap chain.
    virtual void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) = 0;
    // A 2D texture; Levels 0 makes the whole chain.
    virtual HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) = 0;
    // A volume texture.
    virtual HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                        D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                        HANDLE* pSharedHandle) = 0;
    // A cube texture.
    virtual HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) = 0;
    // A vertex buffer of Length bytes.
    virtual HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) = 0;
    // An index buffer of Length bytes.
    virtual HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) = 0;
    // A colour render-target surface.
    virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                       DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                       HANDLE* pSharedHandle) = 0;
    // A depth-stencil surface.
    virtual HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                              D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard,
                                              IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) = 0;
    // Copies a rectangle of a system-memory surface into a default-pool surface.
    virtual HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                  IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) = 0;
    // Copies a system-memory texture into a default-pool texture.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                  IDirect3DBaseTexture9* pDestinationTexture) = 0;
    // Copies a render target into a system-memory surface.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) = 0;
    // Copies the front buffer into a system-memory surface.
    virtual HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) = 0;
    // Copies (and scales) a rectangle between surfaces.
    virtual HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                D3DTEXTUREFILTERTYPE Filter) = 0;
    // Fills a rectangle of a surface with a colour.
    virtual HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) = 0;
    // A plain surface that is not a render target.
    virtual HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) = 0;
    // Binds a colour target; slot 0 cannot be null.
    virtual HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
    // The colour target of a slot (AddRef'd); D3DERR_NOTFOUND when empty.
    virtual HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) = 0;
    // Binds the depth-stencil surface (null unbinds).
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
    // The depth-stencil surface (AddRef'd); D3DERR_NOTFOUND when none.
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;
    // Opens a scene; scenes do not nest.
    virtual HRESULT BeginScene() = 0;
    // Closes the open scene.
    virtual HRESULT EndScene() = 0;
    // Clears the targets (D3DCLEAR_ flags) in the given rectangles, or all of them with Count 0.
    virtual HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) = 0;
    // Sets a fixed-function transform.
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
    // Reads a fixed-function transform.
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) = 0;
    // Multiplies a transform by a matrix (matrix on the left).
    virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) = 0;
    // Sets the viewport.
    virtual HRESULT SetViewport(const D3DVIEWPORT9* pViewport) = 0;
    // Reads the viewport.
    virtual HRESULT GetViewport(D3DVIEWPORT9* pViewport) = 0;
    // Sets the fixed-function material.
    virtual HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) = 0;
    // Reads the fixed-function material.
    virtual HRESULT GetMaterial(D3DMATERIAL9* pMaterial) = 0;
    // Sets a fixed-function light.
    virtual HRESULT SetLight(DWORD Index, const D3DLIGHT9*) = 0;
    // Reads a fixed-function light.
    virtual HRESULT GetLight(DWORD Index, D3DLIGHT9*) = 0;
    // Switches a light on or off.
    virtual HRESULT LightEnable(DWORD Index, BOOL Enable) = 0;
    // Whether a light is on.
    virtual HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) = 0;
    // Sets user clip plane Index (four floats).
    virtual HRESULT SetClipPlane(DWORD Index, const float* pPlane) = 0;
    // Reads user clip plane Index.
    virtual HRESULT GetClipPlane(DWORD Index, float* pPlane) = 0;
    // Sets a render state.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    // Reads a render state.
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) = 0;
    // A state block holding the current values of the states of that type.
    virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) = 0;
    // Starts recording the states set from now on.
    virtual HRESULT BeginStateBlock() = 0;
    // Stops recording; returns the recorded block.
    virtual HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) = 0;
    // Sets the clip status.
    virtual HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) = 0;
    // Reads the clip status.
    virtual HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) = 0;
    // The texture of a stage (AddRef'd, or null).
    virtual HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) = 0;
    // Binds a texture to a stage (0-15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0-3).
    virtual HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
    // Reads a texture-stage state.
    virtual HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) = 0;
    // Sets a texture-stage state.
    virtual HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) = 0;
    // Reads a sampler state.
    virtual HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) = 0;
    // Sets a sampler state.
    virtual HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
    // Whether the current states can be drawn in one pass.
    virtual HRESULT ValidateDevice(DWORD* pNumPasses) = 0;
    // Sets a palette.
    virtual HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) = 0;
    // Reads a palette.
    virtual HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) = 0;
    // Selects the texture palette.
    virtual HRESULT SetCurrentTexturePalette(UINT PaletteNumber) = 0;
    // The selected texture palette.
    virtual HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) = 0;
    // Sets the scissor rectangle.
    virtual HRESULT SetScissorRect(const RECT* pRect) = 0;
    // Reads the scissor rectangle.
    virtual HRESULT GetScissorRect(RECT* pRect) = 0;
    // Switches software vertex processing of a mixed device.
    virtual HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) = 0;
    // Whether software vertex processing is on.
    virtual BOOL GetSoftwareVertexProcessing() = 0;
    // Sets the N-patch segment count.
    virtual HRESULT SetNPatchMode(float nSegments) = 0;
    // The N-patch segment count.
    virtual float GetNPatchMode() = 0;
    // Draws from the bound streams.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) = 0;
    // Draws from the bound streams and index buffer.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                         UINT startIndex, UINT primCount) = 0;
    // Draws vertices from memory; unbinds stream 0.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                    const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
    // Draws indexed vertices from memory; unbinds stream 0 and the indices.
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                           UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                           const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
    // Runs vertex processing into a buffer.
    virtual HRESULT ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                    IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl,
                                    DWORD Flags) = 0;
    // A vertex declaration from elements ended by D3DDECL_END().
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                            IDirect3DVertexDeclaration9** ppDecl) = 0;
    // Binds a vertex declaration.
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) = 0;
    // The bound vertex declaration (AddRef'd, or null).
    virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) = 0;
    // Sets the fixed-function vertex format.
    virtual HRESULT SetFVF(DWORD FVF) = 0;
    // The fixed-function vertex format.
    virtual HRESULT GetFVF(DWORD* pFVF) = 0;
    // A vertex shader from its token stream.
    virtual HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) = 0;
    // Binds a vertex shader (null: fixed function).
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
    // The bound vertex shader (AddRef'd, or null).
    virtual HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) = 0;
    // Sets float4 vertex shader constants.
    virtual HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
    // Reads float4 vertex shader constants.
    virtual HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;
    // Sets int4 vertex shader constants.
    virtual HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
    // Reads int4 vertex shader constants.
    virtual HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
    // Sets boolean vertex shader constants.
    virtual HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
    // Reads boolean vertex shader constants.
    virtual HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
    // Binds a vertex buffer to a stream.
    virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                    UINT Stride) = 0;
    // The buffer of a stream (AddRef'd, or null), its offset and stride.
    virtual HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                    UINT* pStride) = 0;
    // Sets a stream's instancing frequency.
    virtual HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) = 0;
    // Reads a stream's instancing frequency.
    virtual HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) = 0;
    // Binds the index buffer.
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
    // The bound index buffer (AddRef'd, or null).
    virtual HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) = 0;
    // A pixel shader from its token stream.
    virtual HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) = 0;
    // Binds a pixel shader (null: fixed function).
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
    // The bound pixel shader (AddRef'd, or null).
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) = 0;
    // Sets float4 pixel shader constants.
    virtual HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
    // Reads float4 pixel shader constants.
    virtual HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;
    // Sets int4 pixel shader constants.
    virtual HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
    // Reads int4 pixel shader constants.
    virtual HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
    // Sets boolean pixel shader constants.
    virtual HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
    // Reads boolean pixel shader constants.
    virtual HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
    // Draws a rectangular patch.
    virtual HRESULT DrawRectPatch(UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) = 0;
    // Draws a triangular patch.
    virtual HRESULT DrawTriPatch(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) = 0;
    // Frees a cached patch.
    virtual HRESULT DeletePatch(UINT Handle) = 0;
    // A query of that type; with a null result pointer only tells whether the type is supported.
    virtual HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) = 0;
};

// A swap chain (the device's implicit one is reached through the device).
struct IDirect3DSwapChain9 : public IUnknown
{
    // Shows the back buffer.
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion, DWORD dwFlags) = 0;
    // Copies the front buffer into a surface.
    virtual HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) = 0;
    // A back buffer (AddRef'd).
    virtual HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) = 0;
    // Vertical blank and scan line.
    virtual HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) = 0;
    // The display mode.
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) = 0;
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // The presentation parameters.
    virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
};

// What every device resource shares.
struct IDirect3DResource9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Attaches application data under a GUID.
    virtual HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) = 0;
    // Reads application data attached under a GUID.
    virtual HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) = 0;
    // Drops application data attached under a GUID.
    virtual HRESULT FreePrivateData(REFGUID refguid) = 0;
    // Sets the eviction priority of a managed resource; returns the previous one.
    virtual DWORD SetPriority(DWORD PriorityNew) = 0;
    // The eviction priority.
    virtual DWORD GetPriority() = 0;
    // Loads a managed resource to the device now.
    virtual void PreLoad() = 0;
    // The resource type.
    virtual D3DRESOURCETYPE GetType() = 0;
};

// A 2D surface: a back buffer, a depth buffer, a render target or a texture level.
struct IDirect3DSurface9 : public IDirect3DResource9
{
    // The texture or device that holds the surface.
    virtual HRESULT GetContainer(REFIID riid, void** ppContainer) = 0;
    // Format, type, usage, pool and size.
    virtual HRESULT GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // Maps a rectangle (null: all) for the CPU.
    virtual HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    // Ends the mapping.
    virtual HRESULT UnlockRect() = 0;
    // A GDI device context on the surface.
    virtual HRESULT GetDC(HDC* phdc) = 0;
    // Gives the device context back.
    virtual HRESULT ReleaseDC(HDC hdc) = 0;
};

// A 3D slice set: a volume texture level.
struct IDirect3DVolume9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Attaches application data under a GUID.
    virtual HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) = 0;
    // Reads application data attached under a GUID.
    virtual HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) = 0;
    // Drops application data attached under a GUID.
    virtual HRESULT FreePrivateData(REFGUID refguid) = 0;
    // The volume texture that holds it.
    virtual HRESULT GetContainer(REFIID riid, void** ppContainer) = 0;
    // Format, type, usage, pool and size.
    virtual HRESULT GetDesc(D3DVOLUME_DESC* pDesc) = 0;
    // Maps a box (null: all) for the CPU.
    virtual HRESULT LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) = 0;
    // Ends the mapping.
    virtual HRESULT UnlockBox() = 0;
};

// What every texture shares: a chain of mip levels.
struct IDirect3DBaseTexture9 : public IDirect3DResource9
{
    // Sets the most detailed level used by a managed texture; returns the previous one.
    virtual DWORD SetLOD(DWORD LODNew) = 0;
    // The most detailed level used.
    virtual DWORD GetLOD() = 0;
    // Number of levels.
    virtual DWORD GetLevelCount() = 0;
    // Filter of automatic mip-map generation.
    virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
    // The automatic mip-map filter.
    virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
    // Rebuilds the lower levels of an automatic mip-map texture.
    virtual void GenerateMipSubLevels() = 0;
};

// A 2D texture.
struct IDirect3DTexture9 : public IDirect3DBaseTexture9
{
    // Description of a level.
    virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    // The surface of a level (AddRef'd).
    virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
    // Maps a rectangle of a level.
    virtual HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    // Ends the mapping of a level.
    virtual HRESULT UnlockRect(UINT Level) = 0;
    // Marks a rectangle for the next update.
    virtual HRESULT AddDirtyRect(const RECT* pDirtyRect) = 0;
};

// A cube texture: six faces of mip chains.
struct IDirect3DCubeTexture9 : public IDirect3DBaseTexture9
{
    // Description of a level.
    virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    // The surface of a face's level (AddRef'd).
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) = 0;
    // Maps a rectangle of a face's level.
    virtual HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                             DWORD Flags) = 0;
    // Ends the mapping of a face's level.
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
    // Marks a rectangle of a face for the next update.
    virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) = 0;
};

// A volume texture.
struct IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9
{
    // Description of a level.
    virtual HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) = 0;
    // The volume of a level (AddRef'd).
    virtual HRESULT GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) = 0;
    // Maps a box of a level.
    virtual HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) = 0;
    // Ends the mapping of a level.
    virtual HRESULT UnlockBox(UINT Level) = 0;
    // Marks a box for the next update.
    virtual HRESULT AddDirtyBox(const D3DBOX* pDirtyBox) = 0;
};

// Vertex data.
struct IDirect3DVertexBuffer9 : public IDirect3DResource9
{
    // Maps SizeToLock bytes from OffsetToLock (0 and 0: all).
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    // Ends the mapping.
    virtual HRESULT Unlock() = 0;
    // Format, usage, pool, size and vertex format.
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;
};

// Index data (16- or 32-bit).
struct IDirect3DIndexBuffer9 : public IDirect3DResource9
{
    // Maps SizeToLock bytes from OffsetToLock (0 and 0: all).
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    // Ends the mapping.
    virtual HRESULT Unlock() = 0;
    // Format, usage, pool and size.
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) = 0;
};

// A vertex shader's token stream.
struct IDirect3DVertexShader9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Copies the token stream; with a null buffer reports its size in bytes.
    virtual HRESULT GetFunction(void*, UINT* pSizeOfData) = 0;
};

// A pixel shader's token stream.
struct IDirect3DPixelShader9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Copies the token stream; with a null buffer reports its size in bytes.
    virtual HRESULT GetFunction(void*, UINT* pSizeOfData) = 0;
};

// A vertex layout.
struct IDirect3DVertexDeclaration9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Copies the elements with the end marker; with a null buffer reports their count.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) = 0;
};

// A set of device states to capture and apply.
struct IDirect3DStateBlock9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Takes the device's current values of the states in the block.
    virtual HRESULT Capture() = 0;
    // Sets the block's values on the device.
    virtual HRESULT Apply() = 0;
};

// An asynchronous question to the device.
struct IDirect3DQuery9 : public IUnknown
{
    // The device (AddRef'd).
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // The query type.
    virtual D3DQUERYTYPE GetType() = 0;
    // Size of the result in bytes.
    virtual DWORD GetDataSize() = 0;
    // Marks the beginning or end (D3DISSUE_) of the question.
    virtual HRESULT Issue(DWORD dwIssueFlags) = 0;
    // S_OK with the result, S_FALSE while it is not ready.
    virtual HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;
};

// The entry point that d3d9.so exports; the engine finds it by name.
typedef IDirect3D9*(WINAPI* PFN_Direct3DCreate9)(UINT SDKVersion);
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion);
