// Steering of the Direct3D 9 stand-in, for tests (they link d3d9 directly).
// A test describes the adapters (modes, formats, capabilities), causes device
// loss, refuses device creation or resets, and reads counters and the last
// draw. Every call made on the stand-in is also recorded under the layer
// "d3d9" of the core recorder (StandIn::Calls("d3d9")), one line per call:
// the method name, its arguments, and for creation, reset, presentation and
// the cooperative-level test "-> 0x%08X" with the result. A vertex or index
// buffer's Lock is recorded as "Lock <buffer> <offset> <size> 0x<flags>" and,
// like the state setters, only while state recording is on.
//
// Failure keys for StandIn::InjectFailure: "d3d9.Direct3DCreate9" (returns
// null), "d3d9.CreateDevice", "d3d9.Reset", "d3d9.Present", "d3d9.BeginScene",
// "d3d9.CreateTexture", "d3d9.CreateCubeTexture", "d3d9.CreateVolumeTexture",
// "d3d9.CreateVertexBuffer", "d3d9.CreateIndexBuffer", "d3d9.CreateRenderTarget",
// "d3d9.CreateDepthStencilSurface", "d3d9.CreateOffscreenPlainSurface",
// "d3d9.CreateVertexShader", "d3d9.CreatePixelShader",
// "d3d9.CreateVertexDeclaration", "d3d9.CreateQuery", "d3d9.CreateStateBlock".
//
// Pixels: Clear fills the viewport (or its rectangles) of every bound target,
// within the scissor rectangle when the scissor test is on. Draws with no
// vertex and no pixel shader whose vertex format (the FVF, or the
// declaration when it was set last) is pre-transformed are rasterized into
// render target 0 by the rules in d3d9_raster.h; every draw is also recorded
// as before. With ZK_D3D_TRANSFORM=1 in the environment (read at each draw),
// fixed-function draws of untransformed vertices (XYZ, or a float3 POSITION)
// are rasterized too, placed by the world, view and projection transforms
// and the viewport (RasterizeModel in d3d9_raster.h); without it they are
// only recorded. A draw whose counts reach past its vertex or index buffer (or,
// from memory with indices, past the vertices it names) is refused.
//
// Screenshots: with ZK_D3D_SCREENSHOTS="folder:1,5,last" in the environment
// the stand-in saves the back buffer of the presents named (counted from 1
// over the process) as folder/present_0001.png, folder/present_0005.png, and
// the last present as folder/present_last.png, written when a device is
// destroyed and at process exit. The last ':' ends the folder, which is made
// when missing; "folder" alone keeps the last present; a bad item is named in
// a "! " log line and skipped. The files are 8-bit RGB. The value is read at
// each present: a changed one (tests) starts the count again.
#pragma once
#include "platform/d3d9/d3d9.h"

#define ZKD3D_API extern "C" __attribute__((visibility("default")))

// One format the adapter supports: the usages (D3DUSAGE_ bits, the query bits
// included) and the resource types (bit 1 << D3DRTYPE_x) it is valid for.
struct ZkD3DFormatSupport
{
    D3DFORMAT format;
    DWORD usage;
    DWORD resourceTypes;
};

// Everything an adapter reports. Plain data: copy the default, change fields.
struct ZkD3DAdapter
{
    char description[512];
    char driver[512];
    char deviceName[32];
    u32 vendorId, deviceId, subSysId, revision;
    u64 driverVersion;      // four 16-bit parts, most significant first
    D3DDISPLAYMODE desktop; // the current display mode (windowed devices use its format)
    u32 modeCount;
    D3DDISPLAYMODE modes[96]; // full-screen modes, any formats, in enumeration order
    u32 formatCount;
    ZkD3DFormatSupport formats[64]; // textures, render targets and depth formats
    D3DCAPS9 caps;                  // of the hardware device; the reference device reports the same with D3DDEVTYPE_REF
    BOOL hasRefDevice;              // a reference device exists
    u32 textureMemoryMB;            // GetAvailableTextureMem
    BOOL vcacheQuery;               // D3DQUERYTYPE_VCACHE is available
    DWORD vcacheOptMethod, vcacheSize;
};

// Counters of the device calls since the last ZkD3D_Restore.
struct ZkD3DCounters
{
    u32 devicesCreated, resets, presents, scenes, clears, draws, stateChanges;
    u32 rasterized; // draws the rasterizer took, whether or not they covered a pixel (see "Pixels" above)
};

// The last draw (any kind): its primitive, counts, vertex format, stride and
// the first (up to 256) bytes of its vertices as ZkD3D_GetLastDrawVertices
// gives them.
struct ZkD3DDraw
{
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    UINT vertexCount;
    DWORD fvf;
    UINT stride;
    UINT bytes;
    u8 vertices[256];
};

// Fills out with the default adapter: a shader model 3 device with 256 vertex
// shader constants, eight texture stages, conditional non-power-of-two
// textures, stencil, modes 640x480 .. 1920x1080 at 60 Hz in X8R8G8B8 and
// R5G6B5, depth formats D24S8, D24X8 and D16, a 1920x1080 X8R8G8B8 desktop.
ZKD3D_API void ZkD3D_DefaultAdapter(ZkD3DAdapter* out);
// Replaces the adapters of every Direct3D object made from now on (count 0: none).
ZKD3D_API void ZkD3D_SetAdapters(const ZkD3DAdapter* adapters, u32 count);
// Back to one default adapter; clears device loss, refusals, counters and settings.
ZKD3D_API void ZkD3D_Restore();
// Loses every existing device: TestCooperativeLevel reports D3DERR_DEVICELOST
// for lostPolls calls, then D3DERR_DEVICENOTRESET until a Reset succeeds.
ZKD3D_API void ZkD3D_CauseDeviceLoss(u32 lostPolls);
// The next count CreateDevice calls whose flags hold all of the given bits (0:
// any call) fail with hr; count < 0: every such call until ZkD3D_Restore.
ZKD3D_API void ZkD3D_RefuseCreation(DWORD flags, HRESULT hr, int count);
// The next count Reset calls fail with hr (the device then needs a reset).
ZKD3D_API void ZkD3D_FailResets(HRESULT hr, int count);
// With strict resets on (default), Reset fails with D3DERR_INVALIDCALL while
// default-pool resources or references to the back buffer or depth surface live.
ZKD3D_API void ZkD3D_SetStrictReset(BOOL strict);
// Whether state setters (render, sampler and stage states, transforms, shader
// constants) are recorded; on by default.
ZKD3D_API void ZkD3D_RecordStates(BOOL on);
// Whether draws reach the pixels (on by default; ZkD3D_Restore turns it on):
// benchmarks of the calls alone switch the rasterizer off. Clears still fill.
// With both the rasterizer and state recording off, draws keep no vertices.
ZKD3D_API void ZkD3D_Rasterize(BOOL on);
// Number of interface objects alive (Direct3D objects, devices, resources).
ZKD3D_API u32 ZkD3D_LiveObjects();
// The most recently created device that still exists, or null (no reference added).
ZKD3D_API IDirect3DDevice9* ZkD3D_CurrentDevice();
// Copies the counters.
ZKD3D_API void ZkD3D_GetCounters(ZkD3DCounters* out);
// Number of calls refused since the last ZkD3D_Restore for bad arguments or
// state (invalid enumeration values, null outputs, bad shader code, calls out
// of order such as EndStateBlock without BeginStateBlock); each is also
// recorded as "refused <method>" (the first 10000). A well-behaved engine run
// keeps it at 0.
ZKD3D_API u32 ZkD3D_RefusedCalls();
// Copies the last draw; FALSE when nothing was drawn yet.
ZKD3D_API BOOL ZkD3D_GetLastDraw(ZkD3DDraw* out);
// The bytes of the vertices the last draw used, in drawing order: for a draw
// without indices the range it drew (StartVertex on), for an indexed one the
// vertex of each index in index order (a quad of six indices gives six
// vertices). Each vertex takes the stream's stride (from memory: the given
// stride; a stream stride of 0: the vertex format's size). Copies at most
// capacity bytes into out (null: none) and returns the whole size; 0 when the
// last draw kept none (more than 16 MiB of vertices keeps none).
ZKD3D_API UINT ZkD3D_GetLastDrawVertices(void* out, UINT capacity);
// Writes the back buffer of the current device (ZkD3D_CurrentDevice) as an
// 8-bit RGB PNG file; FALSE (and a "! " log line) when there is no device,
// the format cannot be read or the file cannot be written.
ZKD3D_API BOOL ZkD3D_SaveBackBuffer(const char* path);
// The same for any surface of the stand-in (a render-target texture's level).
ZKD3D_API BOOL ZkD3D_SaveSurface(IDirect3DSurface9* surface, const char* path);
