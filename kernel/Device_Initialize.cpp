// The game window, its window procedure and the forcing switches of the command line.
#include "kernel/Device.h"
#include "kernel/HW.h"

#include <cstring>

// The window cannot be closed by its frame: quitting goes through the kernel events.
static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    // Leaving by break rather than return lets DefWindowProc see the activation too; its default
    // handling gives an activated window the keyboard focus.
    case WM_ACTIVATE:
        Device.OnWM_Activate(wParam, lParam);
        break;
    case WM_CLOSE:
        return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) { // the low four bits are the system's own
        // A caption drag arrives as 0xF012; masked it is 0xF010, SC_MOVE, and is swallowed here
        // before DefWindowProc can act on it.
        case SC_MOVE:
        case SC_SIZE:
        case SC_MAXIMIZE:
        case SC_MONITORPOWER:
            return 1;
        default:
            break;
        }
        break;
    // A nonzero result ends cursor handling, so DefWindowProc does not put the class arrow back on
    // each mouse move.
    case WM_SETCURSOR:
        return 1;
    default:
        break;
    }
    return DefWindowProc(hWnd, uMsg, wParam, lParam);
}

void CRenderDevice::Initialize()
{
    Log("Initializing Engine...");
    if (!m_globalTimer.Paused()) m_globalTimer.Start();
    m_continualTimer.Start();

    // A handle that is already set is kept, and no class is registered.
    if (!m_hWnd) {
        HINSTANCE instance = nullptr; // the executable's own instance
        WNDCLASS wndClass = {};
        wndClass.style = 0;
        wndClass.lpfnWndProc = WndProc;
        wndClass.hInstance = instance;
        wndClass.hIcon = LoadIcon(instance, MAKEINTRESOURCE(111));
        wndClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wndClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wndClass.lpszMenuName = nullptr;
        wndClass.lpszClassName = "_ZELK_";
        RegisterClass(&wndClass);

        RECT rc = {0, 0, 640, 480};
        m_windowStyle = WS_CAPTION;
        // Grows the 640x480 client area by the caption and borders; left and top may turn
        // negative, hence the differences passed as width and height.
        AdjustWindowRect(&rc, m_windowStyle, FALSE);
        m_hWnd = CreateWindowEx(0, "_ZELK_", "V.E.S.P.E.R.: Ashen Fields", m_windowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, instance, nullptr);
    }

    // Read back from the window, since the system may add style bits and the handle may predate
    // this call.
    m_windowStyle = u32(GetWindowLong(m_hWnd, GWL_STYLE));
    GetWindowRect(m_hWnd, &m_windowBounds);
    GetClientRect(m_hWnd, &m_windowClient);

    // Plain substring search, so the switches may stand anywhere and combine freely. PreCache
    // later reads m_forceRef.
    HW.m_caps.m_forceSoftware = std::strstr(Core.Params, "-gpu_sw") ? 1 : 0;
    HW.m_caps.m_forceNonPure = std::strstr(Core.Params, "-gpu_nopure") ? 1 : 0;
    HW.m_caps.m_forceRef = std::strstr(Core.Params, "-gpu_ref") ? 1 : 0;
    HW.m_caps.m_forceRGB = std::strstr(Core.Params, "-gpu_rgb") ? 1 : 0;
}
