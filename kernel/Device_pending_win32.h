// Stand-ins for the window calls until the window stand-in's implementation is in the tree.
#pragma once
#if !__has_include("platform/win32/win32_window.cpp")
#include <atomic>
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-variable"
// A counter, not a clock: the first call returns 1 and each further call one more. Being atomic,
// it gives concurrent callers different values.
inline DWORD zk_pending_time()
{
    static std::atomic<DWORD> t{0};
    return ++t;
}
// These macros discard their arguments unevaluated, so output structures passed to them are not
// filled.
#define AdjustWindowRect(...) TRUE
// The null handle leaves m_hWnd unset, so Initialize would enter its window branch again on
// another call.
#define CreateWindowEx(...) HWND(nullptr)
#define DefWindowProc(...) LRESULT(0)
#define DispatchMessage(...) LRESULT(0)
#define GetClientRect(...) TRUE
#define GetStockObject(...) nullptr
#define GetSystemMetrics(...) 0
#define GetWindowLong(...) LONG(0)
#define GetWindowRect(...) TRUE
#define LoadCursor(...) HCURSOR(nullptr)
#define LoadIcon(...) HICON(nullptr)
#define MessageBox(...) IDOK
// Reports an empty queue every time.
#define PeekMessage(...) FALSE
#define RegisterClass(...) ATOM(0)
#define SetForegroundWindow(...) TRUE
#define SetWindowLong(...) LONG(0)
#define SetWindowPos(...) TRUE
#define ShowCursor(...) 0
#define Sleep(...) ((void)0)
#define TranslateMessage(...) TRUE
#define timeGetTime() zk_pending_time()
#endif
