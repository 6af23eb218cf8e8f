// The window stand-in: headless windows, rectangle arithmetic, the message
// queue's order and WM_QUIT, the window procedure, and the window system's
// activation, minimising, close and keys turned into messages.
#include "platform/core/StandIn.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_window.h"
#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// Checks the window layer by making windows whose procedures add what they receive to g_seen, then
// comparing that record, or the messages taken from the queue, with the expected order. Sent
// messages reach a procedure at once, while posted ones wait until they are taken and dispatched.
// Tests often drain the queue after making windows so that they count just what follows. The
// queue, window classes, cursor count and clock outlast a test, so the fixture clears messages and
// records first, and afterwards destroys its windows and restores the clock.
struct SSeen
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Global because a window procedure is a plain function with no pointer to the fixture.
std::vector<SSeen> g_seen;

// Records before the default handling runs, so a message comes ahead of those that its handling
// sends in turn.
LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_seen.push_back({h, m, w, l});
    return DefWindowProc(h, m, w, l);
}

// Swallows the close message, as the engine's window does.
LRESULT CALLBACK KeepOpenProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Recorded first, so a test can still see the close that is swallowed next.
    g_seen.push_back({h, m, w, l});
    if (m == WM_CLOSE) return 0;
    return DefWindowProc(h, m, w, l);
}

void Register(LPCSTR name, WNDPROC proc)
{
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The result is ignored because SetUp runs for each test, and from the second one on the class
    // already exists.
    RegisterClassEx(&wc);
}

class Win32Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Register("win32_test", RecordingProc);
        Register("win32_keep", KeepOpenProc);
        DrainAll();
        Win32_ResetMessages();
        StandIn::ClearCalls();
        g_seen.clear();
    }
    void TearDown() override
    {
        // Tests may have destroyed some windows themselves, and a failed creation leaves a null
        // entry; IsWindow skips both.
        for (HWND w : m_windows)
            if (IsWindow(w)) DestroyWindow(w);
        DrainAll();
        Win32_ResetMessages();
        // Null restores the real clock, and likewise the real sleep below, so a test that stops
        // halfway leaves no fake behind.
        Win32_SetTimeSource(nullptr);
        Win32_SetSleepHook(nullptr);
    }
    HWND Make(DWORD style = WS_CAPTION, LPCSTR cls = "win32_test", int w = 640, int h = 480)
    {
        HWND hwnd = CreateWindowEx(0, cls, "test", style, CW_USEDEFAULT, CW_USEDEFAULT, w, h, nullptr, nullptr, nullptr,
                                   nullptr);
        // The handle is stored even when creation failed, so a test that expects null removes the
        // entry again.
        m_windows.push_back(hwnd);
        return hwnd;
    }
    static void DrainAll()
    {
        MSG m;
        // Takes messages out without dispatching them, so no window procedure runs for them. The
        // loop ends on an empty queue or once it has taken a WM_QUIT.
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) {
        }
    }
    // Takes every waiting message (without dispatching) in order.
    static std::vector<MSG> Take(HWND hwnd = nullptr)
    {
        std::vector<MSG> out;
        MSG m;
        // A null window takes messages of every window and of the thread itself; a handle limits
        // the loop to that window.
        while (PeekMessage(&m, hwnd, 0, 0, PM_REMOVE)) {
            out.push_back(m);
            if (m.message == WM_QUIT) break;
        }
        return out;
    }
    std::vector<HWND> m_windows;
};

TEST_F(Win32Window, CreatesWindowsWithoutADisplay)
{
    ASSERT_TRUE(Win32_InitVideo());
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With a display set, the answer depends on the machine, so headless mode is checked just when
    // both variables are missing or empty.
    if (!(display && *display) && !(wayland && *wayland)) {
        EXPECT_TRUE(Win32_IsHeadless());
    }
    RECT r = {0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRect(&r, WS_CAPTION, FALSE));
    // AdjustWindowRect turned the wanted client area into the outer size, with left and top now
    // negative. The window made from it must give back a client area of 640 by 480.
    HWND w = Make(WS_CAPTION, "win32_test", r.right - r.left, r.bottom - r.top);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    RECT client;
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(GetWindowLong(w, GWL_STYLE), LONG(WS_CAPTION)) << "not visible until shown";
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front().message, UINT(WM_NCCREATE));
    EXPECT_EQ(g_seen.back().message, UINT(WM_CREATE));
    EXPECT_EQ(CreateWindowEx(0, "no_such_class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Win32Window, WindowRectangleArithmetic)
{
    // Expected values are built from the reported metrics, so the table holds whatever sizes they
    // have.
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    const int dlg = GetSystemMetrics(SM_CXDLGFRAME);
    const int frame = GetSystemMetrics(SM_CXFRAME);
    const int border = GetSystemMetrics(SM_CXBORDER);
    struct
    {
        DWORD style, exStyle;
        BOOL menu;
        // Were the dialog frame 3 and the caption 20, WS_CAPTION would give {-3, -23, 643, 483};
        // the client edge adds 2 on each side, for {-5, -25, 645, 485}.
        RECT expected;
    } const cases[] = {
        {WS_CAPTION, 0, FALSE, {-dlg, -dlg - caption, 640 + dlg, 480 + dlg}},
        {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 0, FALSE, {-dlg, -dlg - caption, 640 + dlg, 480 + dlg}},
        {WS_OVERLAPPEDWINDOW, 0, FALSE, {-frame, -frame - caption, 640 + frame, 480 + frame}},
        {WS_POPUP | WS_VISIBLE, 0, FALSE, {0, 0, 640, 480}},
        {WS_POPUP | WS_BORDER, 0, FALSE, {-border, -border, 640 + border, 480 + border}},
        {WS_DLGFRAME, 0, FALSE, {-dlg, -dlg, 640 + dlg, 480 + dlg}}, // a frame without its border has no caption
        {WS_CAPTION, WS_EX_CLIENTEDGE, FALSE, {-dlg - 2, -dlg - 2 - caption, 642 + dlg, 482 + dlg}},
    };
    for (const auto& c : cases) {
        RECT r = {0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_EQ(r.left, c.expected.left) << std::hex << c.style;
        EXPECT_EQ(r.top, c.expected.top) << std::hex << c.style;
        EXPECT_EQ(r.right, c.expected.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom, c.expected.bottom) << std::hex << c.style;
    }
    // A menu takes its height above the client area, so its top must be the smaller, more negative
    // number.
    RECT withMenu = {0, 0, 10, 10}, without = {0, 0, 10, 10};
    AdjustWindowRect(&withMenu, WS_CAPTION, TRUE);
    AdjustWindowRect(&without, WS_CAPTION, FALSE);
    EXPECT_LT(withMenu.top, without.top);
}

TEST_F(Win32Window, PlacementAndStyleChanges)
{
    HWND w = Make();
    // Centred as a full-screen-to-window switch places it: negative positions are kept.
    RECT r = {-100, -50, 1100, 850};
    // A plain popup has no frame, so the rectangle stays as it is: -100 to 1100 is 1200 wide and
    // -50 to 850 is 900 high, the client size checked below.
    AdjustWindowRect(&r, WS_POPUP, FALSE);
    SetWindowLong(w, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
    ASSERT_TRUE(SetWindowPos(w, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_SHOWWINDOW | SWP_NOCOPYBITS | SWP_DRAWFRAME));
    RECT got, client;
    GetWindowRect(w, &got);
    GetClientRect(w, &client);
    EXPECT_EQ(got.left, -100);
    EXPECT_EQ(got.top, -50);
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 900);
    EXPECT_EQ(DWORD(GetWindowLong(w, GWL_STYLE)), DWORD(WS_POPUP | WS_VISIBLE));
    SetWindowLong(w, GWL_USERDATA, 42);
    EXPECT_EQ(GetWindowLong(w, GWL_USERDATA), 42);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) > 0, true);
}

TEST_F(Win32Window, QueueKeepsPostingOrderAndFilters)
{
    HWND a = Make(), b = Make();
    // Drops what making the windows queued, so the four posts below are all that waits.
    DrainAll();
    PostMessage(a, WM_USER + 1, 1, 10);
    PostMessage(b, WM_USER + 2, 2, 20);
    PostMessage(nullptr, WM_USER + 3, 3, 30);
    PostMessage(a, WM_APP, 4, 40);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1)) << "looking leaves the message in place";
    ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    // Both ends of the range are WM_APP, so the search passes over the older WM_USER + 1 and takes
    // the fourth post.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM(4));
    ASSERT_TRUE(PeekMessage(&m, HWND(INT_PTR(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3)) << "(HWND)-1 takes thread messages only";
    EXPECT_EQ(m.hwnd, nullptr);
    // Three of the four posts have been taken by filters; the first one, which was looked at but
    // not removed, must still be there.
    const std::vector<MSG> rest = Take();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].hwnd, a);
    EXPECT_EQ(rest[0].lParam, LPARAM(10));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessage(HWND(&m), WM_USER, 0, 0)) << "not a window";
}

TEST_F(Win32Window, QuitComesAfterWaitingMessages)
{
    HWND a = Make();
    DrainAll();
    PostMessage(a, WM_USER, 0, 0);
    // Posted between two ordinary messages, yet it has to come out after both: quitting waits
    // until the queue has no other message.
    PostQuitMessage(3);
    PostMessage(a, WM_USER + 1, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "a filter for WM_QUIT finds it";
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER));
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    // GetMessage returns FALSE for WM_QUIT, which is what ends a message loop; the exit code 3
    // arrives in wParam.
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(3));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is handed out once";
}

TEST_F(Win32Window, DispatchAndTranslate)
{
    HWND w = Make();
    DrainAll();
    g_seen.clear();
    MSG key = {w, WM_KEYDOWN, 'A', 1, 0, {0, 0}};
    // Translation posts a WM_CHAR and does not call the procedure, so g_seen has the key alone and
    // the character is found in the queue. It is a small 'a' because Shift is not down.
    EXPECT_TRUE(TranslateMessage(&key));
    DispatchMessage(&key);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, UINT(WM_KEYDOWN));
    EXPECT_EQ(g_seen[0].wParam, WPARAM('A'));
    const std::vector<MSG> after = Take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].message, UINT(WM_CHAR));
    EXPECT_EQ(after[0].wParam, WPARAM('a'));
    MSG other = {w, WM_MOUSEMOVE, 0, 0, 0, {0, 0}};
    EXPECT_FALSE(TranslateMessage(&other));
    MSG thread = {nullptr, WM_USER, 0, 0, 0, {0, 0}};
    // A thread message has no window and so no procedure to call; the result is 0.
    EXPECT_EQ(DispatchMessage(&thread), 0);
    EXPECT_EQ(SendMessage(w, WM_USER + 5, 7, 8), 0);
    EXPECT_EQ(g_seen.back().message, UINT(WM_USER + 5));
}

TEST_F(Win32Window, ShowingActivatesAndHidingDeactivates)
{
    HWND a = Make(), b = Make();
    DrainAll();
    ShowWindow(a, SW_SHOWNORMAL);
    std::vector<MSG> m = Take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, UINT(WM_ACTIVATE));
    EXPECT_EQ(m[0].hwnd, a);
    EXPECT_EQ(m[0].wParam, WPARAM(WA_ACTIVE));
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_TRUE(GetWindowLong(a, GWL_STYLE) & WS_VISIBLE);

    // Activation moves between windows: the old one is told of its loss before the new one is told
    // of its gain.
    ShowWindow(b, SW_SHOW);
    m = Take();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].hwnd, a);
    EXPECT_EQ(m[0].wParam, WPARAM(WA_INACTIVE));
    EXPECT_EQ(m[1].hwnd, b);
    EXPECT_EQ(m[1].wParam, WPARAM(WA_ACTIVE));

    SetForegroundWindow(b);
    EXPECT_TRUE(Take().empty()) << "already in front";
    ShowWindow(b, SW_MINIMIZE);
    m = Take();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].message, UINT(WM_SIZE));
    EXPECT_EQ(m[0].wParam, WPARAM(SIZE_MINIMIZED));
    EXPECT_EQ(m[1].message, UINT(WM_ACTIVATE));
    // The high word of wParam says that the window is minimised, so the value is 0x10000 and not
    // plain WA_INACTIVE.
    EXPECT_EQ(m[1].wParam, MAKEWPARAM(WA_INACTIVE, 1));
    ShowWindow(b, SW_RESTORE);
    m = Take();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].wParam, WPARAM(SIZE_RESTORED));
    EXPECT_EQ(m[1].wParam, WPARAM(WA_ACTIVE));
    ShowWindow(b, SW_HIDE);
    m = Take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].wParam, WPARAM(WA_INACTIVE));
}

TEST_F(Win32Window, WindowSystemEventsBecomeMessages)
{
    HWND w = Make();
    DrainAll();
    u32 id = 0;
    // The id ties SDL's events to this window. An id of 0 means there is no SDL window to address,
    // so the test is skipped.
    ASSERT_TRUE(Win32_ReadWindow(w, &id, nullptr, nullptr, nullptr));
    if (!id) GTEST_SKIP() << "SDL made no window here";
    // Static so that the lambda needs no capture and can be passed as a plain function; reset
    // below because it would keep its count if the test is repeated.
    static int observed;
    observed = 0;
    Win32_SetEventObserver([](const SDL_Event&) { ++observed; });

    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    // SDL copies the event into its queue, so the same structure can be changed and pushed again.
    SDL_PushEvent(&e);
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    SDL_Event k = {};
    k.type = SDL_KEYDOWN;
    k.key.windowID = id;
    k.key.keysym.sym = SDLK_F4;
    k.key.keysym.scancode = SDL_SCANCODE_F4;
    k.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&k);
    // The scan code is still that of F4, so the 'Q' expected below has to come from the key
    // symbol.
    k.type = SDL_KEYUP;
    k.key.keysym.sym = SDLK_q;
    k.key.keysym.mod = 0;
    SDL_PushEvent(&k);

    std::vector<MSG> m;
    MSG one;
    // Looking for messages also makes the layer collect SDL's waiting events, which is when the
    // observer runs.
    while (PeekMessage(&one, w, 0, 0, PM_REMOVE))
        m.push_back(one);
    Win32_SetEventObserver(nullptr);
    // Five events were pushed; SDL may add some of its own, so the count is a lower bound.
    EXPECT_GE(observed, 5);
    std::vector<UINT> messages;
    // Other messages may lie between these, so the order is compared for the four kinds that
    // matter here.
    for (const MSG& x : m)
        if (x.message == WM_ACTIVATE || x.message == WM_CLOSE || x.message == WM_SYSKEYDOWN || x.message == WM_KEYUP)
            messages.push_back(x.message);
    const std::vector<UINT> expected = {WM_ACTIVATE, WM_ACTIVATE, WM_CLOSE, WM_SYSKEYDOWN, WM_KEYUP};
    EXPECT_EQ(messages, expected);
    for (const MSG& x : m) {
        if (x.message == WM_SYSKEYDOWN) {
            EXPECT_TRUE(x.lParam & (LPARAM(1) << 29)) << "Alt is in the context bit";
            DispatchMessage(&x); // Alt+F4: the default handling asks for a close
        }
        if (x.message == WM_KEYUP) {
            EXPECT_EQ(x.wParam, WPARAM('Q'));
        }
    }
    // Default handling of Alt+F4 posts the close command instead of calling the procedure, so it
    // is found in the queue.
    const std::vector<MSG> after = Take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].message, UINT(WM_SYSCOMMAND));
    EXPECT_EQ(after[0].wParam, WPARAM(SC_CLOSE));
}

TEST_F(Win32Window, CloseDestroysUnlessTheProcedureSwallowsIt)
{
    HWND keep = Make(WS_CAPTION, "win32_keep"), plain = Make();
    DrainAll();
    Win32_SimulateClose(keep);
    Win32_SimulateClose(plain);
    MSG m;
    // The simulated closes are acted on when dispatched: default handling destroys one window,
    // while the other's procedure returns early.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&m);
    EXPECT_TRUE(IsWindow(keep));
    EXPECT_FALSE(IsWindow(plain));
    bool destroyed = false;
    for (const SSeen& s : g_seen)
        destroyed |= s.hwnd == plain && s.message == WM_DESTROY;
    EXPECT_TRUE(destroyed);
    // The system menu's close goes the same way.
    g_seen.clear();
    // A sent command is handled on the spot: the first record is the command itself and the second
    // the close that its default handling sends.
    SendMessage(keep, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].message, UINT(WM_CLOSE));
    EXPECT_TRUE(IsWindow(keep));
}

TEST_F(Win32Window, SimulatedActivationAndMinimising)
{
    HWND w = Make();
    DrainAll();
    Win32_SimulateActivate(w, TRUE);
    // Simulating activation of a window already in front still posts a message, unlike
    // SetForegroundWindow in the earlier test.
    Win32_SimulateActivate(w, TRUE);
    Win32_SimulateMinimize(w, TRUE);
    Win32_SimulateMinimize(w, FALSE);
    Win32_SimulateActivate(w, FALSE);
    const std::vector<MSG> m = Take();
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const MSG& x : m)
        got.push_back({x.message, x.wParam});
    // Five calls give seven messages, as minimising and restoring give two each. Here the
    // deactivation comes before the size message; ShowWindow with SW_MINIMIZE has them the other
    // way round.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_ACTIVATE, WA_ACTIVE},  {WM_ACTIVATE, WA_ACTIVE}, {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1)},
        {WM_SIZE, SIZE_MINIMIZED}, {WM_SIZE, SIZE_RESTORED}, {WM_ACTIVATE, WA_ACTIVE},
        {WM_ACTIVATE, WA_INACTIVE}};
    EXPECT_EQ(got, expected);
}

TEST_F(Win32Window, DestroyedHandlesStayInvalidAndDropTheirMessages)
{
    std::set<HWND> seen;
    for (int i = 0; i < 20; ++i) {
        HWND w = Make();
        // insert reports false for a value already in the set, so a handle used twice among the
        // twenty fails here.
        EXPECT_TRUE(seen.insert(w).second);
        // Posted while the window still exists; destroying it must drop the message, which the
        // loop at the end confirms.
        PostMessage(w, WM_USER, 0, 0);
        DestroyWindow(w);
        EXPECT_FALSE(IsWindow(w));
        EXPECT_FALSE(DestroyWindow(w));
    }
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
        EXPECT_NE(m.message, UINT(WM_USER));
}

TEST_F(Win32Window, ClassesAreRegisteredOnce)
{
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "WIN32_TEST";
    // SetUp registered "win32_test", so this spelling in capitals has to be refused as a
    // duplicate.
    EXPECT_EQ(RegisterClassEx(&wc), 0) << "names are compared without case";
    wc.lpszClassName = "win32_other";
    const ATOM atom = RegisterClassEx(&wc);
    EXPECT_NE(atom, 0);
    // The atom from registration stands in for the class name.
    HWND w = CreateWindowEx(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClass("win32_other", nullptr)) << "a window still uses it";
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClass("win32_other", nullptr));
    StandIn::InjectFailure("win32.CreateWindowEx");
    EXPECT_EQ(Make(), nullptr);
    // Make stored the null handle of the failed creation; it is taken off the list again.
    m_windows.pop_back();
}

TEST_F(Win32Window, CursorCountTimeAndSleep)
{
    // ShowCursor returns the new count: from 0, two hides give -1 and -2, and one show brings it
    // back to -1.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    static DWORD fake;
    fake = 1000;
    Win32_SetTimeSource([] { return fake; });
    // Sleeping moves the fake clock instead of waiting, so 1000 + 33 is exactly 1033 on both
    // clocks read below.
    Win32_SetSleepHook([](DWORD ms) { fake += ms; });
    EXPECT_EQ(timeGetTime(), 1000u);
    Sleep(33);
    EXPECT_EQ(timeGetTime(), 1033u);
    EXPECT_EQ(GetTickCount(), 1033u);
    Win32_SetTimeSource(nullptr);
    Win32_SetSleepHook(nullptr);
    const DWORD t0 = timeGetTime();
    Sleep(2);
    // Now on the real clock. A sleep of 2 may show as 1 with whole-millisecond readings, so 1 is
    // enough.
    EXPECT_GE(timeGetTime() - t0, 1u);
}

TEST_F(Win32Window, MessageBoxLogsAndAnswers)
{
    EXPECT_EQ(MessageBox(nullptr, "Failed to initialize graphics hardware.", "Error!", MB_OK | MB_ICONERROR), IDOK);
    bool logged = false;
    // The log line holds the title, the text and the flags in hex; MB_OK is 0, so 0x10 is the
    // error icon alone.
    for (const std::string& c : StandIn::Calls("win32"))
        logged |= c == "MessageBox \"Error!\" \"Failed to initialize graphics hardware.\" 0x10";
    EXPECT_TRUE(logged);
}

} // namespace

namespace {

INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE tells the dialog code that the message was not handled here.
    return FALSE;
}

TEST_F(Win32Window, TheSplashDialogNeverReachesTheScreen)
{
    ASSERT_TRUE(Win32_InitVideo());
    // An ordinary window gets a surface on the screen (the offscreen driver's, without a display).
    HWND plain = Make(WS_POPUP, "win32_test", 499, 268);
    u32 plainId = 0;
    ASSERT_TRUE(Win32_ReadWindow(plain, &plainId, nullptr, nullptr, nullptr));
    ASSERT_NE(plainId, 0u);
    // The splash has no logo to draw: made top-most and shown, it still has no surface.
    HWND splash = CreateDialog(nullptr, MAKEINTRESOURCE(106), nullptr, QuietDialogProc);
    ASSERT_NE(splash, nullptr);
    // The two "no move, no size" flags make the four zeros ignored, so the splash keeps the size
    // it was created with.
    SetWindowPos(splash, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    u32 splashId = 1;
    LONG width = 0, height = 0;
    BOOL visible = FALSE;
    ASSERT_TRUE(Win32_ReadWindow(splash, &splashId, &width, &height, &visible));
    EXPECT_EQ(splashId, 0u);
    EXPECT_EQ(visible, TRUE); // shown, as far as the engine can tell
    EXPECT_EQ(width, 499);
    EXPECT_EQ(height, 268);
    EXPECT_TRUE(DestroyWindow(splash));
}

} // namespace
