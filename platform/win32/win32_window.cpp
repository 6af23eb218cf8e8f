// The window stand-in on SDL2: classes, windows, their rectangles and styles,
// the message queue and the translation of SDL's window, key and mouse events.
#include "platform/win32/win32_window.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkLog.h"
#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

// Frame sizes of the stand-in's window system (GetSystemMetrics reports them).
constexpr int kCaption = 23, kBorder = 1, kDlgFrame = 3, kSizeFrame = 4, kMenu = 20, kEdge = 2, kScroll = 17;
// The F4 key's virtual-key code: Alt+F4 asks to close.
constexpr WPARAM kKeyF4 = 0x73;

// The record behind an HWND. It derives from HWND__, so the handle is the base part of this object
// and Live casts back down. The magic number, SDL window id, visible flag and client size used
// below sit in that base part.
struct CWindow : HWND__
{
    SDL_Window* sdl = nullptr;
    WNDPROC proc = nullptr;
    std::string className;
    std::string title;
    // CreateWindowEx and the GWL_STYLE write strip WS_VISIBLE from the stored style; m_visible is
    // the authority, and reading GWL_STYLE adds the bit from it.
    DWORD style = 0, exStyle = 0;
    RECT rect = {};       // window rectangle, screen coordinates
    bool hasMenu = false; // a menu was given at creation
    HWND parent = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    // For a child window the menu argument of CreateWindowEx carries this id; other windows start
    // with 0.
    LONG_PTR id = 0;
    bool minimized = false;
};

// A registered class. The name is an owned copy, because the caller's string need not outlive the
// registration; the text pointers inside wc are nulled for the same reason.
struct SClass
{
    WNDCLASSEX wc;
    std::string name;
    ATOM atom;
};

struct SState
{
    // Recursive because locked code calls code that locks again: CreateWindowEx calls
    // Win32_InitVideo, and Pump runs Translate, which posts through Post.
    std::recursive_mutex lock;
    std::condition_variable_any posted;
    std::deque<MSG> queue;
    // Quitting is a flag with its code, not a queue entry, so PeekMessage can hold it back until
    // no matching message waits.
    bool quit = false;
    int quitCode = 0;
    std::vector<SClass> classes;
    // Atoms count up from 0xC000 and stay below 0x10000, which is how FindClass tells an atom from
    // a pointer to a name.
    ATOM nextAtom = 0xC000;
    std::vector<CWindow*> windows; // live windows; destroyed ones are kept elsewhere, never freed
    std::vector<CWindow*> destroyed;
    HWND active = nullptr;
    HWND focus = nullptr;
    int cursorCount = 0;
    Win32EventObserver observer = nullptr;
    // When set, replaces the steady clock in Now, and with it the message times, timeGetTime and
    // GetTickCount.
    DWORD (*clock)() = nullptr;
    void (*sleepHook)(DWORD) = nullptr;
    int screenWidth = 1920, screenHeight = 1080;
    // headless stays true until a driver with a real display is up; the screen size above holds
    // until then.
    bool videoTried = false, videoUp = false, headless = true;
    std::thread::id videoThread;
    POINT cursor = {0, 0};
};

SState& S()
{
    // Never destroyed: windows may be touched from static destructors.
    static SState* state = new SState;
    return *state;
}

// Turns a handle into its record, or null once the window is destroyed. It reads the magic number
// through the pointer, which works on old handles because DestroyWindow zeroes the number but
// keeps the memory. Special values such as HWND_BROADCAST or -1 are not pointers and must be
// sorted out before this call.
CWindow* Live(HWND hwnd)
{
    if (!hwnd || hwnd->m_magic != ZK_HWND_MAGIC) return nullptr;
    return static_cast<CWindow*>(hwnd);
}

// Walks the live windows, so the caller must hold the lock; Pump does so around Translate.
CWindow* BySdlId(u32 id)
{
    for (CWindow* w : S().windows)
        if (w->m_sdlWindowId == id) return w;
    return nullptr;
}

// Milliseconds cut to 32 bits, so the value wraps to 0 after about 49.7 days. Unsigned differences
// between two readings still come out right across one wrap.
DWORD Now()
{
    SState& s = S();
    if (s.clock) return s.clock();
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Appends a message stamped with the time and cursor of the posting, not of the reading. The
// waiters are woken after the lock is released, so a woken GetMessage does not block on it at
// once.
void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    SState& s = S();
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        MSG m = {hwnd, message, wParam, lParam, Now(), s.cursor};
        s.queue.push_back(m);
    }
    s.posted.notify_all();
}

// Computes how far the window rectangle reaches beyond the client area on each side. One frame
// kind counts, the sizing frame before the dialog frame before the thin border. With WS_CAPTION
// and WS_THICKFRAME the sides are 4 and the top is 4 + 23 = 27; a menu makes the top 47.
void FrameInsets(DWORD style, DWORD exStyle, BOOL menu, RECT& in)
{
    in = {0, 0, 0, 0};
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = kSizeFrame;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = kDlgFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE) frame += kEdge;
    in.left = in.top = in.right = in.bottom = frame;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both have to be compared;
    // testing for either would give a plain border a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) in.top += kCaption;
    if (menu) in.top += kMenu;
}

// Keeps the rule that the client size is the window rectangle less its frame, never below 0. A 640
// x 480 window with caption and sizing frame gets 640 - 8 = 632 by 480 - 27 - 4 = 449. Call it
// after each change of the rectangle, or the cached size goes stale.
void UpdateClientSize(CWindow* w)
{
    RECT in;
    FrameInsets(w->style, w->exStyle, w->hasMenu, in);
    const LONG cw = (w->rect.right - w->rect.left) - in.left - in.right;
    const LONG ch = (w->rect.bottom - w->rect.top) - in.top - in.bottom;
    w->m_clientWidth = cw > 0 ? cw : 0;
    w->m_clientHeight = ch > 0 ? ch : 0;
}

// Pushes the record's style, size and place to the SDL window. SDL measures the client area, so
// the position is moved in by the frame. It uses the cached client size, so UpdateClientSize has
// to run first.
void SyncSdl(CWindow* w)
{
    if (!w->sdl) return;
    RECT in;
    FrameInsets(w->style, w->exStyle, w->hasMenu, in);
    SDL_SetWindowBordered(w->sdl, (w->style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w->sdl, (w->style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    // SDL refuses a size of 0, so an empty client area is passed as 1 x 1 while the record keeps
    // 0.
    SDL_SetWindowSize(w->sdl, w->m_clientWidth > 0 ? int(w->m_clientWidth) : 1,
                      w->m_clientHeight > 0 ? int(w->m_clientHeight) : 1);
    SDL_SetWindowPosition(w->sdl, int(w->rect.left + in.left), int(w->rect.top + in.top));
}

bool TopLevel(const CWindow* w)
{
    return !(w->style & WS_CHILD);
}

// Makes a window the active one; the one it replaces is told first.
void Activate(CWindow* w)
{
    SState& s = S();
    HWND old = s.active;
    // A window that is already active gets no second message, so the focus event SDL sends after
    // ShowWindow has activated the window adds nothing to the queue.
    if (old == w) return;
    // The state changes at once while the messages wait in the queue, so a procedure handling
    // WM_ACTIVATE already sees the new active window.
    s.active = w;
    s.focus = w;
    // The high word tells whether the window is minimized and lParam names the other window of the
    // exchange. The old one may have been destroyed meanwhile, hence the Live test.
    if (CWindow* o = Live(old)) Post(o, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, o->minimized ? 1 : 0), LPARAM(w));
    if (w) Post(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized ? 1 : 0), LPARAM(old));
}

// Leaves no window active, so lParam is 0. Nothing happens for a window that is not the active
// one, which lets ShowWindow call it for each window it hides.
void Deactivate(CWindow* w)
{
    SState& s = S();
    if (s.active != w) return;
    s.active = nullptr;
    if (s.focus == w) s.focus = nullptr;
    Post(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->minimized ? 1 : 0), 0);
}

// Changes the minimized state once. ShowWindow calls it directly and SDL reports the same change
// later as an event; the comparison makes the second call a no-op instead of posting the messages
// twice.
void Minimize(CWindow* w, bool minimized)
{
    if (w->minimized == minimized) return;
    // Set before Deactivate and Activate, because they put this flag in the high word of
    // WM_ACTIVATE.
    w->minimized = minimized;
    if (minimized) {
        Post(w, WM_SIZE, SIZE_MINIMIZED, 0);
        Deactivate(w);
    } else {
        Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->m_clientWidth, w->m_clientHeight));
        if (TopLevel(w)) Activate(w);
    }
}

// SDL names letter keys by their lower-case character, while virtual-key codes are the capitals:
// 'w' (0x77) becomes 'W' (0x57). Digits and the control characters listed have the same value in
// both. Other keys give 0, and their message is still posted with wParam 0.
WPARAM KeyCode(const SDL_Keysym& k)
{
    const SDL_Keycode c = k.sym;
    if (c >= 'a' && c <= 'z') return WPARAM(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\t' || c == '\b' || c == 0x1B) return WPARAM(c);
    if (c == SDLK_F4) return kKeyF4;
    return 0;
}

// Turns one SDL event into a state change and posted messages; the procedures run later, when the
// program dispatches them. Pump holds the lock around it. Events of a window no longer in the list
// are dropped.
void Translate(const SDL_Event& e)
{
    SState& s = S();
    switch (e.type) {
    case SDL_WINDOWEVENT: {
        CWindow* w = BySdlId(e.window.windowID);
        if (!w) return;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (TopLevel(w)) Activate(w);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Deactivate(w);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            Minimize(w, true);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            Minimize(w, false);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Post(w, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_MOVED: {
            RECT in;
            // SDL reports where the client area is, so the frame is subtracted to get the window
            // corner. With sides of 4 and a top of 27, a client area at 104, 127 puts the window
            // at 100, 100. The width and height are saved first because a move must not alter
            // them.
            FrameInsets(w->style, w->exStyle, w->hasMenu, in);
            const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
            w->rect.left = e.window.data1 - in.left;
            w->rect.top = e.window.data2 - in.top;
            w->rect.right = w->rect.left + width;
            w->rect.bottom = w->rect.top + height;
            Post(w, WM_MOVE, 0, MAKELPARAM(e.window.data1, e.window.data2));
            break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            RECT in;
            // data1 and data2 are the client size, so the frame is added to get the outer
            // rectangle, and UpdateClientSize then derives the same client size back. SDL sends
            // this event for resizes by the user and by the program alike.
            FrameInsets(w->style, w->exStyle, w->hasMenu, in);
            w->rect.right = w->rect.left + e.window.data1 + in.left + in.right;
            w->rect.bottom = w->rect.top + e.window.data2 + in.top + in.bottom;
            UpdateClientSize(w);
            Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->m_clientWidth, w->m_clientHeight));
            break;
        }
        default:
            break;
        }
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        CWindow* w = BySdlId(e.key.windowID);
        // A key event that matches no window goes to the window with the focus, and is dropped if
        // there is none.
        if (!w) w = Live(s.focus);
        if (!w) return;
        const bool down = e.type == SDL_KEYDOWN;
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        // Builds the key data of lParam: repeat count 1 in the low word, SDL's own scancode in
        // bits 16 to 23, Alt in bit 29. A release sets bits 30 and 31, an automatic repeat only
        // bit 30. Releasing A without Alt (SDL scancode 4) gives 0xC0040001.
        LPARAM lp = LPARAM(1 | (DWORD(e.key.keysym.scancode & 0xFF) << 16));
        if (alt) lp |= LPARAM(1) << 29;
        if (!down)
            lp |= LPARAM(3) << 30;
        else if (e.key.repeat)
            lp |= LPARAM(1) << 30;
        // With Alt held, or for F10, the key goes out as a system key message, which is what
        // DefWindowProc examines for Alt+F4.
        const bool sys = alt || e.key.keysym.sym == SDLK_F10;
        Post(w, down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP), KeyCode(e.key.keysym), lp);
        break;
    }
    case SDL_MOUSEMOTION: {
        CWindow* w = BySdlId(e.motion.windowID);
        if (!w) return;
        // Kept because Post stamps it on later messages and the wheel case below uses it as its
        // position.
        s.cursor = {e.motion.x, e.motion.y};
        Post(w, WM_MOUSEMOVE, 0, MAKELPARAM(e.motion.x, e.motion.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        CWindow* w = BySdlId(e.button.windowID);
        if (!w) return;
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT m;
        // Buttons other than these three leave through the last branch without a message, so m is
        // always set when it is posted.
        if (e.button.button == SDL_BUTTON_LEFT)
            m = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            m = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            m = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else
            return;
        Post(w, m, 0, MAKELPARAM(e.button.x, e.button.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        CWindow* w = BySdlId(e.wheel.windowID);
        if (!w) return;
        // Each wheel step counts as WHEEL_DELTA (120) in the high word. One step towards the user
        // is -120, which a reader gets back by taking the high word 0xFF88 as a signed 16-bit
        // value.
        Post(w, WM_MOUSEWHEEL, MAKEWPARAM(0, e.wheel.y * WHEEL_DELTA), MAKELPARAM(s.cursor.x, s.cursor.y));
        break;
    }
    default:
        break;
    }
}

// Turns the waiting SDL events into messages (only on the thread that runs the video).
void Pump()
{
    SState& s = S();
    // SDL delivers events to the thread that started the video. On another thread this returns at
    // once, and that thread sees just what is already queued.
    if (!s.videoUp || std::this_thread::get_id() != s.videoThread) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // The observer gets the raw event before it is translated and before this function takes
        // the lock.
        if (s.observer) s.observer(e);
        std::lock_guard<std::recursive_mutex> g(s.lock);
        Translate(e);
    }
}

// Decides whether a queued message fits the caller's filter. A null hwnd accepts messages of any
// window, -1 just those without a window, and another handle exactly that window, not its
// children. A range of 0 to 0 means no range.
bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (hwnd == HWND(INT_PTR(-1))) {
        if (m.hwnd) return false;
    } else if (hwnd && m.hwnd != hwnd)
        return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return m.message >= filterMin && m.message <= filterMax;
}

// Takes the oldest message that matches; those skipped keep their place. Without PM_REMOVE the
// message stays and the next call finds it again. The iterator is invalid after the erase, so the
// function returns straight away.
bool TakeQueued(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT flags)
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
        *msg = *it;
        if (flags & PM_REMOVE) s.queue.erase(it);
        return true;
    }
    return false;
}

// Finds a class by atom or by name, ignoring letter case. The result points into the class vector
// and is good only until a class is added or removed, so callers hold the lock while using it.
SClass* FindClass(LPCSTR name)
{
    SState& s = S();
    if (!name) return nullptr;
    if (std::uintptr_t(name) < 0x10000) {
        for (SClass& c : s.classes)
            if (c.atom == ATOM(std::uintptr_t(name))) return &c;
        return nullptr;
    }
    for (SClass& c : s.classes)
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

} // namespace

// Video ----------------------------------------------------------------------------------

BOOL Win32_InitVideo()
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // One attempt per process: later calls return the first result, even a failure.
    if (s.videoTried) return s.videoUp;
    s.videoTried = true;
    // Signals stay the process's own; SDL would turn Ctrl+C into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    const bool hasDisplay = (display && *display) || (wayland && *wayland);
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    // Without a display the drivers that need none are tried in turn. If SDL_VIDEODRIVER names a
    // driver, the choice is left to SDL in the branch below.
    if (!hasDisplay && !chosen) {
        for (const char* driver : {"offscreen", "dummy"}) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
                s.videoUp = true;
                break;
            }
        }
    } else if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
        s.videoUp = true;
    } else {
        // A display that cannot be opened: run headless rather than fail.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        s.videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    }
    if (s.videoUp) {
        // Pump and ShowCursor compare against this thread before they touch SDL, so the first
        // caller of this function decides which thread handles the events.
        s.videoThread = std::this_thread::get_id();
        const char* driver = SDL_GetCurrentVideoDriver();
        // Judged by the driver that is running, not by the environment, so a dummy driver chosen
        // by hand counts as headless too and leaves the screen size alone.
        s.headless = !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
        if (!s.headless) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
                s.screenWidth = mode.w;
                s.screenHeight = mode.h;
            }
        }
    }
    StandIn::Record("win32", "video %s",
                    s.videoUp ? (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "?") : "none");
    return s.videoUp;
}

BOOL Win32_IsHeadless()
{
    // The flag means something only after the video has been tried, since it starts out true.
    Win32_InitVideo();
    return S().headless;
}

// Classes --------------------------------------------------------------------------------

ATOM RegisterClassEx(const WNDCLASSEX* wc)
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // The order of the tests matters: the pointers are checked before they are read, and a name
    // that is really an atom is refused before FindClass could look it up. A name already
    // registered, in whatever letter case, also fails.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || StandIn::ShouldFail("win32.RegisterClassEx") ||
        std::uintptr_t(wc->lpszClassName) < 0x10000 || FindClass(wc->lpszClassName)) {
        // The name is printed only when it is a real pointer; an atom has no text to read.
        StandIn::Record("win32", "RegisterClassEx %s -> 0",
                        wc && wc->lpszClassName && std::uintptr_t(wc->lpszClassName) >= 0x10000 ? wc->lpszClassName
                                                                                                : "?");
        return 0;
    }
    SClass c;
    c.wc = *wc;
    c.name = wc->lpszClassName;
    c.wc.lpszClassName = nullptr;
    c.wc.lpszMenuName = nullptr;
    c.atom = s.nextAtom++;
    s.classes.push_back(c);
    StandIn::Record("win32", "RegisterClassEx %s 0x%X", c.name.c_str(), wc->style);
    return c.atom;
}

// Widens the old record with its size and a null small icon, so both calls share one set of
// checks.
ATOM RegisterClass(const WNDCLASS* wc)
{
    if (!wc) return 0;
    WNDCLASSEX ex = {sizeof(WNDCLASSEX), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                     wc->cbWndExtra,     wc->hInstance,    wc->hIcon,         wc->hCursor,
                     wc->hbrBackground,  wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassEx(&ex);
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE)
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    SClass* c = FindClass(className);
    if (!c) return FALSE;
    // A class stays registered while a live window uses it, and the caller gets FALSE.
    for (CWindow* w : s.windows)
        if (strcasecmp(w->className.c_str(), c->name.c_str()) == 0) return FALSE;
    // Recorded before the erase, because c points into the vector that is about to shift.
    StandIn::Record("win32", "UnregisterClass %s", c->name.c_str());
    s.classes.erase(s.classes.begin() + (c - s.classes.data()));
    return TRUE;
}

// Windows --------------------------------------------------------------------------------

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle)
{
    // The reverse of UpdateClientSize: it grows a wanted client rectangle to the window rectangle.
    // With caption and sizing frame, 0, 0, 640, 480 becomes -4, -27, 644, 484. The style given
    // here must be the one the window is created with, or the client area comes out at another
    // size.
    if (!rect) return FALSE;
    RECT in;
    FrameInsets(style, exStyle, menu, in);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// Builds the record under the lock, then sends the creation messages without it. The result is
// null for an unknown class, a parent that is not live, a forced failure or a procedure that
// answers -1 to WM_CREATE. Without video the window still works as a record with no SDL window.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID)
{
    SState& s = S();
    CWindow* w = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        SClass* c = FindClass(className);
        if (!c || StandIn::ShouldFail("win32.CreateWindowEx") || (parent && !Live(parent))) {
            StandIn::Record("win32", "CreateWindowEx %s -> null",
                            className && std::uintptr_t(className) >= 0x10000 ? className : "?");
            return nullptr;
        }
        Win32_InitVideo();
        w = new CWindow;
        w->m_magic = ZK_HWND_MAGIC;
        w->m_sdlWindowId = 0;
        w->m_visible = FALSE;
        w->proc = c->wc.lpfnWndProc;
        w->className = c->name;
        w->title = windowName ? windowName : "";
        w->style = style & ~DWORD(WS_VISIBLE);
        w->exStyle = exStyle;
        // A child's menu argument is its id, so it must not add the height of a menu to the frame.
        w->hasMenu = menu != nullptr && !(style & WS_CHILD);
        w->parent = parent;
        w->instance = instance;
        if (style & WS_CHILD) w->id = LONG_PTR(menu);
        // Default placement cascades from the top-left corner of the screen; default size is 640 x 480.
        const bool defaultPos = x == CW_USEDEFAULT;
        // Only x and width are compared with CW_USEDEFAULT; y and height are then ignored. A
        // default place is 32, 32.
        const bool defaultSize = width == CW_USEDEFAULT;
        const LONG left = defaultPos ? 32 : x, top = defaultPos ? 32 : y;
        const LONG cx = defaultSize ? 640 : width, cy = defaultSize ? 480 : height;
        w->rect = {left, top, left + (cx > 0 ? cx : 0), top + (cy > 0 ? cy : 0)};
        UpdateClientSize(w);
        if (s.videoUp) {
            // Created hidden; ShowWindow at the end makes it appear, after the procedure has
            // handled WM_CREATE.
            Uint32 flags = SDL_WINDOW_HIDDEN;
            if ((w->style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
            if (w->style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
            RECT in;
            FrameInsets(w->style, w->exStyle, w->hasMenu, in);
            w->sdl = SDL_CreateWindow(w->title.c_str(), int(w->rect.left + in.left), int(w->rect.top + in.top),
                                      w->m_clientWidth > 0 ? int(w->m_clientWidth) : 1,
                                      w->m_clientHeight > 0 ? int(w->m_clientHeight) : 1, flags);
            // If SDL could not make the window, the id stays 0 and the record goes on without one.
            if (w->sdl) w->m_sdlWindowId = SDL_GetWindowID(w->sdl);
        }
        // In the list before the first message is sent, so the procedure can already use the
        // handle with the other functions.
        s.windows.push_back(w);
        StandIn::Record("win32", "CreateWindowEx %s \"%s\" 0x%X 0x%X %d %d %d %d", w->className.c_str(),
                        w->title.c_str(), style, exStyle, int(w->rect.left), int(w->rect.top),
                        int(w->rect.right - w->rect.left), int(w->rect.bottom - w->rect.top));
    }
    // Both messages carry lParam 0, so a procedure receives no creation record, and the last
    // argument of the call is not passed on. The answer to WM_NCCREATE is not looked at.
    SendMessage(w, WM_NCCREATE, 0, 0);
    if (SendMessage(w, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(w);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(w, SW_SHOW);
    return w;
}

BOOL DestroyWindow(HWND hwnd)
{
    CWindow* w = Live(hwnd);
    if (!w) return FALSE;
    SState& s = S();
    StandIn::Record("win32", "DestroyWindow %s", w->className.c_str());
    // Active window and focus are cleared without a WM_ACTIVATE.
    if (s.active == w) s.active = nullptr;
    if (s.focus == w) s.focus = nullptr;
    // Sent while the handle is still live, so the procedure can read its user data and rectangle
    // for the last time.
    SendMessage(w, WM_DESTROY, 0, 0);
    SendMessage(w, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    w->sdl = nullptr;
    // From here on Live answers null for this handle.
    w->m_magic = 0;
    w->m_sdlWindowId = 0;
    w->m_visible = FALSE;
    s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), w), s.windows.end());
    // The memory is kept so that a handle the program still holds can be tested for its magic
    // number.
    s.destroyed.push_back(w);
    // Messages still waiting for the window go too, so the message loop does not fetch any for a
    // dead handle.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [w](const MSG& m) { return m.hwnd == w; }),
                  s.queue.end());
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    return Live(hwnd) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    CWindow* w = Live(hwnd);
    if (!w) return FALSE;
    StandIn::Record("win32", "SetWindowPos %d %d %d %d 0x%X", x, y, cx, cy, flags);
    // Saved to find out below whether the client area really changed; a pure move posts no
    // WM_SIZE.
    const LONG oldW = w->m_clientWidth, oldH = w->m_clientHeight;
    if (!(flags & SWP_NOMOVE)) {
        const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        // The right and bottom edges are shifted as well, since the rectangle stores edges rather
        // than a size.
        w->rect = {x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
        w->rect.right = w->rect.left + (cx > 0 ? cx : 0);
        w->rect.bottom = w->rect.top + (cy > 0 ? cy : 0);
    }
    // Runs even with SWP_NOMOVE and SWP_NOSIZE, because this is where a style set by
    // SetWindowLongPtr takes effect. Removing caption and sizing frame from a 640 x 480 window
    // turns its client area from 632 x 449 into 640 x 480, and WM_SIZE follows.
    UpdateClientSize(w);
    SyncSdl(w);
    // Of the stacking order only topmost and not topmost are carried out; other values of
    // insertAfter have no effect.
    if (w->sdl && !(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
        SDL_SetWindowAlwaysOnTop(w->sdl, insertAfter == HWND_TOPMOST ? SDL_TRUE : SDL_FALSE);
    if (w->m_clientWidth != oldW || w->m_clientHeight != oldH)
        Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->m_clientWidth, w->m_clientHeight));
    if (flags & SWP_SHOWWINDOW) ShowWindow(w, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(w, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL ShowWindow(HWND hwnd, int command)
{
    CWindow* w = Live(hwnd);
    if (!w) return FALSE;
    StandIn::Record("win32", "ShowWindow %s %d", w->className.c_str(), command);
    // The return value tells whether the window was visible before, not whether the call
    // succeeded.
    const BOOL was = w->m_visible;
    switch (command) {
    case SW_HIDE:
        w->m_visible = FALSE;
        w->style &= ~DWORD(WS_VISIBLE);
        if (w->sdl) SDL_HideWindow(w->sdl);
        Deactivate(w);
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        // A minimized window still counts as visible.
        w->m_visible = TRUE;
        w->style |= WS_VISIBLE;
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            SDL_MinimizeWindow(w->sdl);
        }
        // Brings the record up to date now, even without an SDL window.
        Minimize(w, true);
        break;
    // Shows the window without touching the active window or the focus.
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        w->m_visible = TRUE;
        w->style |= WS_VISIBLE;
        if (w->sdl) SDL_ShowWindow(w->sdl);
        break;
    default: // shown, restored or maximised, and activated
        w->m_visible = TRUE;
        w->style |= WS_VISIBLE;
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            // Maximising is left to SDL: the rectangle changes when its size event arrives, and
            // stays as it is without an SDL window.
            if (command == SW_SHOWMAXIMIZED)
                SDL_MaximizeWindow(w->sdl);
            else if (w->minimized)
                SDL_RestoreWindow(w->sdl);
        }
        // Has to follow the block above, which reads the minimized flag to choose the restore;
        // this call clears it.
        Minimize(w, false);
        // Needed for a window that was not minimized, where Minimize returns early; after a real
        // restore it finds the window active and does nothing.
        if (TopLevel(w)) Activate(w);
        break;
    }
    return was;
}

BOOL UpdateWindow(HWND hwnd)
{
    // Sends no WM_PAINT; the answer only tells whether the handle is live.
    return Live(hwnd) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    CWindow* w = Live(hwnd);
    if (!w || !rect) return FALSE;
    *rect = {0, 0, w->m_clientWidth, w->m_clientHeight};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    CWindow* w = Live(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    CWindow* w = Live(hwnd);
    if (!w) return 0;
    LONG_PTR old = 0;
    switch (index) {
    case GWL_STYLE:
        // Passing through LONG keeps the 32-bit sign, so a style with the top bit set, such as
        // WS_POPUP, comes back negative as a LONG would.
        old = LONG_PTR(LONG(w->style | (w->m_visible ? WS_VISIBLE : 0)));
        // The frame follows only after SetWindowPos with SWP_FRAMECHANGED, as on the platform.
        w->style = DWORD(value) & ~DWORD(WS_VISIBLE);
        StandIn::Record("win32", "SetWindowLong GWL_STYLE 0x%X", DWORD(value));
        // The visible bit shows or hides the window directly, without activating it and without a
        // message.
        if ((DWORD(value) & WS_VISIBLE) && !w->m_visible) {
            w->m_visible = TRUE;
            if (w->sdl) SDL_ShowWindow(w->sdl);
        } else if (!(DWORD(value) & WS_VISIBLE) && w->m_visible) {
            w->m_visible = FALSE;
            if (w->sdl) SDL_HideWindow(w->sdl);
        }
        break;
    case GWL_EXSTYLE:
        old = LONG_PTR(LONG(w->exStyle));
        w->exStyle = DWORD(value);
        break;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        // A null procedure is ignored, so the window keeps the one it has; the old one is returned
        // either way.
        if (value) w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        break;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        break;
    // The parent can be read through GetWindowLongPtr but not set here. A 0 can also be the old
    // value, so it does not by itself mean failure.
    default:
        return 0;
    }
    return old;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    CWindow* w = Live(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_STYLE:
        return LONG_PTR(LONG(w->style | (w->m_visible ? WS_VISIBLE : 0)));
    case GWL_EXSTYLE:
        return LONG_PTR(LONG(w->exStyle));
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID:
        return w->id;
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent);
    default:
        return 0;
    }
}

LONG SetWindowLong(HWND hwnd, int index, LONG value)
{
    // Cuts the old value to 32 bits. Where pointers are wider, procedures and user data pointers
    // have to go through SetWindowLongPtr.
    return LONG(SetWindowLongPtr(hwnd, index, LONG_PTR(value)));
}
LONG GetWindowLong(HWND hwnd, int index)
{
    return LONG(GetWindowLongPtr(hwnd, index));
}

BOOL SetForegroundWindow(HWND hwnd)
{
    CWindow* w = Live(hwnd);
    if (!w) return FALSE;
    StandIn::Record("win32", "SetForegroundWindow %s", w->className.c_str());
    if (w->sdl) SDL_RaiseWindow(w->sdl);
    // A child, hidden or minimized window is not made active, though the call still returns TRUE.
    if (TopLevel(w) && w->m_visible && !w->minimized) Activate(w);
    return TRUE;
}

HWND GetForegroundWindow()
{
    return Live(S().active);
}
HWND GetActiveWindow()
{
    return Live(S().active);
}

HWND SetFocus(HWND hwnd)
{
    SState& s = S();
    HWND old = s.focus;
    // A dead handle leaves the focus unchanged, while null clears it. No focus messages are
    // posted.
    if (hwnd && !Live(hwnd)) return nullptr;
    s.focus = hwnd;
    return Live(old);
}

BOOL SetWindowText(HWND hwnd, LPCSTR text)
{
    CWindow* w = Live(hwnd);
    if (!w) return FALSE;
    w->title = text ? text : "";
    if (w->sdl) SDL_SetWindowTitle(w->sdl, w->title.c_str());
    return TRUE;
}

int GetSystemMetrics(int index)
{
    // Starts the video first, so that the screen size of a real display is known before it is
    // reported.
    Win32_InitVideo();
    const SState& s = S();
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN:
        return s.screenWidth;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return s.screenHeight;
    // The screen less one caption: 1080 - 23 = 1057 with the default size.
    case SM_CYFULLSCREEN:
        return s.screenHeight - kCaption;
    // A maximized window hangs its sizing frame over each edge of the screen: 1920 + 2 * 4 = 1928.
    case SM_CXMAXIMIZED:
        return s.screenWidth + 2 * kSizeFrame;
    case SM_CYMAXIMIZED:
        return s.screenHeight + 2 * kSizeFrame;
    case SM_CYCAPTION:
        return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDlgFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kSizeFrame;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return kScroll;
    case SM_CMONITORS:
        return 1;
    default:
        return 0;
    }
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    CWindow* w = Live(hwnd);
    if (!w || !point) return FALSE;
    // The rectangle is in screen coordinates even for a child, so no parent enters the sum. With a
    // window at 100, 100, sides of 4 and a top of 27, the client point 0, 0 becomes 104, 127;
    // ScreenToClient takes the same amounts off again.
    RECT in;
    FrameInsets(w->style, w->exStyle, w->hasMenu, in);
    point->x += w->rect.left + in.left;
    point->y += w->rect.top + in.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point)
{
    CWindow* w = Live(hwnd);
    if (!w || !point) return FALSE;
    RECT in;
    FrameInsets(w->style, w->exStyle, w->hasMenu, in);
    point->x -= w->rect.left + in.left;
    point->y -= w->rect.top + in.top;
    return TRUE;
}

// Window procedure and messages ----------------------------------------------------

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWindow* w = Live(hwnd);
    if (!w) return 0;
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        // A window that does not handle WM_CLOSE is destroyed by it; a procedure prevents this by
        // not passing the message on.
        DestroyWindow(w);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved on the platform, so they are masked
        // off before the comparison.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent through the window's own procedure, which can then refuse to close.
            SendMessage(w, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(w, SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(w, SW_RESTORE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(w, SW_SHOWMAXIMIZED);
            return 0;
        default:
            return 0;
        }
    case WM_SYSKEYDOWN:
        // Alt+F4 asks the window to close through the system command.
        if (wParam == kKeyF4 && (lParam & (LPARAM(1) << 29))) Post(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    // Answers that the background is erased, though nothing is painted here.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETCURSOR:
        return FALSE;
    default:
        return 0;
    }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Looks in the queue first and asks SDL only when nothing there matches, so posted messages are
// not overtaken by fresh input.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) return FALSE;
    if (TakeQueued(msg, hwnd, filterMin, filterMax, removeFlags)) return TRUE;
    Pump();
    if (TakeQueued(msg, hwnd, filterMin, filterMax, removeFlags)) return TRUE;
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // WM_QUIT is made up from the flag once no matching message is left, whichever window the
    // caller asked for, but only if the range admits it. It is returned again until a call with
    // PM_REMOVE clears the flag.
    const bool quitInRange = (filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax);
    if (s.quit && quitInRange) {
        *msg = {nullptr, WM_QUIT, WPARAM(s.quitCode), 0, Now(), s.cursor};
        if (removeFlags & PM_REMOVE) s.quit = false;
        return TRUE;
    }
    return FALSE;
}

// Returns 0 for WM_QUIT, 1 for another message and -1 for a null msg or a dead window. Since -1
// counts as true in a plain while condition, a loop that can lose its window has to test for it.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) return -1;
    for (;;) {
        // Tested on each round, so the wait ends if the window is destroyed meanwhile.
        if (hwnd && hwnd != HWND(INT_PTR(-1)) && !Live(hwnd)) return -1;
        if (PeekMessage(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message != WM_QUIT;
        SState& s = S();
        std::unique_lock<std::recursive_mutex> g(s.lock);
        // New SDL events do not signal this condition, so the wait is cut into 5 ms slices with a
        // Pump in between. The wait releases one level of the recursive lock, so a caller must not
        // hold the lock already, or other threads could not post.
        s.posted.wait_for(g, std::chrono::milliseconds(5));
    }
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    const WPARAM k = msg->wParam;
    if (!((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == ' ' || k == '\r' || k == '\t' || k == '\b' ||
          k == 0x1B))
        return FALSE;
    WPARAM c = k;
    // Key codes of letters are capitals, so without Shift or Caps Lock 0x41 becomes 0x61. The
    // modifiers are those of this moment, not of the key press. Digits stay digits.
    if (k >= 'A' && k <= 'Z' && !(SDL_GetModState() & (KMOD_SHIFT | KMOD_CAPS))) c = k - 'A' + 'a';
    // Goes to the end of the queue, so the character is read after messages that were already
    // waiting.
    Post(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, msg->lParam);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg) return 0;
    CWindow* w = Live(msg->hwnd);
    // Messages without a window end here with 0; a program has to handle them in its loop.
    if (!w || !w->proc) return 0;
    return w->proc(w, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode)
{
    SState& s = S();
    StandIn::Record("win32", "PostQuitMessage %d", exitCode);
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        // Calls repeated before the quit is read merge into one, with the last exit code.
        s.quit = true;
        s.quitCode = exitCode;
    }
    s.posted.notify_all();
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tested before Live, because HWND_BROADCAST is a marker and not a pointer that may be read.
    if (hwnd == HWND_BROADCAST) {
        std::vector<CWindow*> all;
        {
            std::lock_guard<std::recursive_mutex> g(S().lock);
            // The list is copied so the posting runs without holding the lock across all windows.
            all = S().windows;
        }
        for (CWindow* w : all)
            Post(w, message, wParam, lParam);
        return TRUE;
    }
    // A null handle is allowed and queues a message without a window, the kind a filter of -1
    // selects.
    if (hwnd && !Live(hwnd)) return FALSE;
    Post(hwnd, message, wParam, lParam);
    return TRUE;
}

BOOL PostThreadMessage(DWORD, UINT message, WPARAM wParam, LPARAM lParam)
{
    // There is one queue for the whole process, so the thread id is ignored.
    Post(nullptr, message, wParam, lParam);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Calls the procedure directly on the calling thread, past the queue and without taking the
    // lock, so it may run while older posted messages still wait.
    CWindow* w = Live(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(w, message, wParam, lParam);
}

// Cursor, time and message boxes -----------------------------------------------------

int ShowCursor(BOOL show)
{
    SState& s = S();
    int count;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        // A counter, not a switch: the cursor shows while it is 0 or more. Two hides give -2, and
        // two shows are needed to bring it back.
        count = (s.cursorCount += show ? 1 : -1);
    }
    StandIn::Record("win32", "ShowCursor %d -> %d", show ? 1 : 0, count);
    // Off the video thread only the count changes.
    if (s.videoUp && std::this_thread::get_id() == s.videoThread) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return count;
}

// Handles of the stock cursors, icons and objects: distinct non-null values.
HCURSOR LoadCursor(HINSTANCE, LPCSTR name)
{
    // The name is used as a number and not read. The added bit keeps the handle non-null and apart
    // from the icons: IDC_ARROW, 0x7F00, gives 0x17F00.
    return reinterpret_cast<HCURSOR>(std::uintptr_t(name) | 0x10000);
}
HICON LoadIcon(HINSTANCE, LPCSTR name)
{
    return reinterpret_cast<HICON>(std::uintptr_t(name) | 0x20000);
}
HCURSOR SetCursor(HCURSOR cursor)
{
    return cursor;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point) return FALSE;
    *point = S().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    S().cursor = {x, y};
    return TRUE;
}

HGDIOBJ GetStockObject(int index)
{
    // Only 0 to 19 are accepted. Index 0 is valid, and the added bits keep its handle from looking
    // like the null of a failure.
    if (index < 0 || index > 19) return nullptr;
    return reinterpret_cast<HGDIOBJ>(std::uintptr_t(index) | 0x30000);
}

void Sleep(DWORD milliseconds)
{
    // A hook replaces the real wait entirely, so with Win32_SetTimeSource a test can let time pass
    // without waiting.
    if (void (*hook)(DWORD) = S().sleepHook) {
        hook(milliseconds);
        return;
    }
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD timeGetTime()
{
    return Now();
}
DWORD GetTickCount()
{
    return Now();
}
MMRESULT timeBeginPeriod(UINT)
{
    // Reports success; the clock behind Now has no resolution to set.
    return 0;
}
MMRESULT timeEndPeriod(UINT)
{
    return 0;
}

int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    // Does not wait for anyone: the text goes to the record and the log, and the answer follows
    // from the buttons alone. Yes is chosen where offered, otherwise Cancel, then Abort, then OK.
    // The mask drops the icon and default-button bits of type.
    StandIn::Record("win32", "MessageBox \"%s\" \"%s\" 0x%X", caption ? caption : "", text ? text : "", type);
    Msg("! [%s] %s", caption ? caption : "", text ? text : "");
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE:
        return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

// Steering -------------------------------------------------------------------------

Win32EventObserver Win32_SetEventObserver(Win32EventObserver observer)
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // The former observer is returned so that the caller can put it back.
    Win32EventObserver old = s.observer;
    s.observer = observer;
    return old;
}

void Win32_SimulateActivate(HWND hwnd, BOOL active)
{
    CWindow* w = Live(hwnd);
    if (!w) return;
    SState& s = S();
    StandIn::Record("win32", "simulated %s", active ? "activation" : "deactivation");
    // Unlike Activate, it posts even when the state is already the wanted one, and a window that
    // loses its active place this way is not told.
    if (active) {
        s.active = w;
        s.focus = w;
    } else if (s.active == w)
        s.active = nullptr;
    Post(w, WM_ACTIVATE, MAKEWPARAM(active ? WA_ACTIVE : WA_INACTIVE, w->minimized ? 1 : 0), 0);
}

void Win32_SimulateMinimize(HWND hwnd, BOOL minimized)
{
    CWindow* w = Live(hwnd);
    if (!w) return;
    StandIn::Record("win32", "simulated %s", minimized ? "minimize" : "restore");
    SState& s = S();
    // There is no test for a change, so repeated calls post again, and the SDL window is left as
    // it is. When minimizing, WM_ACTIVATE comes before WM_SIZE, the reverse of the order in
    // Minimize.
    w->minimized = minimized != FALSE;
    if (minimized) {
        if (s.active == w) s.active = nullptr;
        Post(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
        Post(w, WM_SIZE, SIZE_MINIMIZED, 0);
    } else {
        Post(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->m_clientWidth, w->m_clientHeight));
        s.active = w;
        Post(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    }
}

void Win32_DropScreenWindow(HWND hwnd)
{
    CWindow* w = Live(hwnd);
    if (!w) return;
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Only the SDL window goes; the handle stays live and keeps its rectangle and messages. The
    // functions that use sdl test it for null, and with the id at 0 late events of the old window
    // no longer find this one.
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    w->sdl = nullptr;
    w->m_sdlWindowId = 0;
}

void Win32_SimulateClose(HWND hwnd)
{
    if (!Live(hwnd)) return;
    StandIn::Record("win32", "simulated close");
    Post(hwnd, WM_CLOSE, 0, 0);
}

void Win32_SetTimeSource(DWORD (*clock)())
{
    // Null brings back the steady clock.
    S().clock = clock;
}
void Win32_SetSleepHook(void (*hook)(DWORD))
{
    S().sleepHook = hook;
}

void Win32_SetScreenSize(int width, int height)
{
    SState& s = S();
    // Sizes of 0 or less leave that side unchanged. On a real display the first video start
    // overwrites the values, so the call has to come after it.
    if (width > 0) s.screenWidth = width;
    if (height > 0) s.screenHeight = height;
}

void Win32_ResetMessages()
{
    SState& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Drops waiting messages, a pending quit and the cursor count. Windows, classes, the active
    // window and the hooks stay as they are.
    s.queue.clear();
    s.quit = false;
    s.quitCode = 0;
    s.cursorCount = 0;
}
