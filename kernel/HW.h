// The Direct3D hardware layer: owns the Direct3D 9 interface and device.
//
// CreateDevice loads the system's Direct3D library, picks the adapter, the
// device type, the back-buffer and depth formats, the resolution, the refresh
// rate and the vertex-processing mode, creates the device and fits the game
// window to windowed or full-screen mode; Reset re-applies the current video
// settings; DestroyDevice releases everything in reverse. The select* helpers
// are the decision tables, kept separate so that each can be asked on its own.
// Everything here runs on the primary thread.
#pragma once
#include "kernel/HWCaps.h"
#include "platform/core/shared_str.h"
#include "platform/win32/windows.h"

class CHW
{
public:
    HMODULE hD3D9; // "d3d9.dll"
    IDirect3D9* pD3D;
    IDirect3DDevice9* pDevice;  // used by every subsystem
    IDirect3DSurface9* pBaseRT; // back buffer (render target 0)
    IDirect3DSurface9* pBaseZB; // automatic depth-stencil surface
    CHWCaps m_caps;
    u32 DevAdapter;  // adapter ordinal in use
    D3DDEVTYPE DevT; // device type in use
    D3DPRESENT_PARAMETERS m_presentParams;

    // How long Reset keeps retrying a device that refuses the requested mode before it gives up.
    u32 m_resetTimeoutMs = 30000;

    // Nulls the interface, the device and the surfaces.
    CHW();
    ~CHW();

    // Loads the Direct3D library and makes the Direct3D interface; asserts when either is missing.
    void CreateD3D();
    // Releases the interface and frees the library.
    void DestroyD3D();
    // Chooses formats, mode and vertex processing, creates the device for the window and fits the window.
    void CreateDevice(HWND window);
    // Resets the device to the current video settings; retries every 100 ms, fatal after m_resetTimeoutMs.
    void Reset(HWND window);
    // Releases the surfaces, the device, the interface and the video-mode tokens.
    void DestroyDevice();

    // A depth-stencil format that goes with the target format, or D3DFMT_UNKNOWN.
    D3DFORMAT selectDepthStencil(D3DFORMAT target);
    // The back-buffer size: the current video mode (made one the adapter lists in full screen).
    void selectResolution(u32& width, u32& height, BOOL windowed);
    // The highest refresh rate of the adapter's modes of exactly that size and format, or 0 (adapter default).
    u32 selectRefresh(u32 width, u32 height, D3DFORMAT format);
    // The vertex-processing creation flag for the adapter and the forcing switches.
    u32 selectGPU();
    // A presentation interval that honours the vertical-sync flag.
    u32 selectPresentInterval();
    // TRUE when the adapter supports the format for that resource type and usage with fTarget as adapter format.
    BOOL support(D3DFORMAT format, DWORD type, DWORD usage);
    // Gives the window the style and placement of the current mode, hides the cursor and brings it forward.
    void updateWindowProps(HWND window);

private:
    void buildVidModeTokens();
    void freeVidModeTokens();
};

extern CHW HW;
// Full-screen resolutions of the adapter ("%dx%d"), ended by a null name; built by the device set-up.
extern zk_token* g_vidModeTokens;
// Colour depth of the full-screen back buffer (32, or 16 for the 16-bit formats).
extern u32 psCurrentBPP;
