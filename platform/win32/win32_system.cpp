// The system-settings and dialog stand-in.
#include "platform/win32/win32_system.h"

#include <cstring>
#include <mutex>

#include "platform/core/StandIn.h"
#include "platform/win32/win32_window.h"

namespace {

// The settings that SystemParametersInfo reads and writes, held in memory for the whole process.
// The initial values are repeated in Win32_ResetSystemParameters, so a changed default must be
// changed in both places.
struct SSystemState
{
    std::mutex lock;
    BOOL screenSaver = TRUE;
    STICKYKEYS sticky{sizeof(STICKYKEYS), SKF_AVAILABLE | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY};
    FILTERKEYS filter{sizeof(FILTERKEYS), FKF_AVAILABLE | FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY, 1000, 500, 30, 0};
    TOGGLEKEYS toggle{sizeof(TOGGLEKEYS), TKF_AVAILABLE | TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY};
};

SSystemState& SS()
{
    static SSystemState* s = new SSystemState(); // outlives static destruction
    return *s;
}

// Copies a stored record out. The caller must fill in cbSize before the call, even for a read; a
// null pointer or another size gives FALSE and leaves the caller's record untouched.
template <class T> BOOL ReadRecord(const T& from, void* to)
{
    T* out = static_cast<T*>(to);
    if (!out || out->cbSize != sizeof(T)) return FALSE;
    *out = from;
    return TRUE;
}

// Replaces the whole stored record, not just its flags. The size check also keeps the stored
// cbSize equal to sizeof(T), so later reads hand out a valid one.
template <class T> BOOL WriteRecord(T& to, const void* from)
{
    const T* in = static_cast<const T*>(from);
    if (!in || in->cbSize != sizeof(T)) return FALSE;
    to = *in;
    return TRUE;
}

// The splash template: a borderless pop-up of 333 x 165 dialog units.
constexpr int kSplashTemplate = 106;
constexpr int kSplashWidthDlu = 333;
constexpr int kSplashHeightDlu = 165;
constexpr const char* kDialogClass = "ZkDialog";

// Offers each message to the dialog procedure that CreateDialog keeps in the window's user data. A
// nonzero answer means handled and ends the matter with 0; otherwise the default runs, except for
// a close. Messages sent while the window is still being created come before the procedure is
// stored, so they take the default path.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (proc && proc(hwnd, message, wParam, lParam)) return 0;
    // A dialog's close goes to its procedure only; the default would destroy it.
    if (message == WM_CLOSE) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

} // namespace

BOOL SystemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT)
{
    SSystemState& s = SS();
    // Held for the whole call, so a record is never read half written. The mutex is not recursive:
    // nothing called from the cases below may come back into this function.
    std::lock_guard<std::mutex> g(s.lock);
    switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
        if (!pvParam) return FALSE;
        *static_cast<BOOL*>(pvParam) = s.screenSaver;
        return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
        // Any nonzero value is stored as exactly TRUE, which is what a later read returns.
        s.screenSaver = uiParam ? TRUE : FALSE;
        StandIn::Record("win32", "SystemParametersInfo SETSCREENSAVEACTIVE %u", uiParam);
        return TRUE;
    case SPI_GETSTICKYKEYS:
        return ReadRecord(s.sticky, pvParam);
    case SPI_GETFILTERKEYS:
        return ReadRecord(s.filter, pvParam);
    case SPI_GETTOGGLEKEYS:
        return ReadRecord(s.toggle, pvParam);
    case SPI_SETSTICKYKEYS:
        // A rejected record returns before the call is recorded, so the log shows only changes
        // that took effect.
        if (!WriteRecord(s.sticky, pvParam)) return FALSE;
        StandIn::Record("win32", "SystemParametersInfo SETSTICKYKEYS 0x%X", unsigned(s.sticky.dwFlags));
        return TRUE;
    case SPI_SETFILTERKEYS:
        if (!WriteRecord(s.filter, pvParam)) return FALSE;
        StandIn::Record("win32", "SystemParametersInfo SETFILTERKEYS 0x%X", unsigned(s.filter.dwFlags));
        return TRUE;
    case SPI_SETTOGGLEKEYS:
        if (!WriteRecord(s.toggle, pvParam)) return FALSE;
        StandIn::Record("win32", "SystemParametersInfo SETTOGGLEKEYS 0x%X", unsigned(s.toggle.dwFlags));
        return TRUE;
    default:
        return FALSE;
    }
}

void Win32_ResetSystemParameters()
{
    SSystemState& s = SS();
    std::lock_guard<std::mutex> g(s.lock);
    s.screenSaver = TRUE;
    s.sticky = {sizeof(STICKYKEYS), SKF_AVAILABLE | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY};
    s.filter = {sizeof(FILTERKEYS), FKF_AVAILABLE | FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY, 1000, 500, 30, 0};
    s.toggle = {sizeof(TOGGLEKEYS), TKF_AVAILABLE | TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY};
}

// Builds the one known dialog by hand as a centred pop-up window, then stores its procedure and
// sends it WM_INITDIALOG. The procedure may be null; the window then gets default handling, with
// WM_CLOSE still swallowed.
HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc)
{
    // The template name carries a number in the pointer itself, so it is compared as an integer
    // and never read as text.
    const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(templateName);
    if (id != kSplashTemplate) {
        StandIn::Record("win32", "CreateDialog ? -> null");
        return nullptr;
    }
    // The class is registered once per process, with the instance of the first call. A failed
    // registration leaves the flag false, so the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEX wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DialogWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kDialogClass;
        registered = RegisterClassEx(&wc) != 0;
        if (!registered) return nullptr;
    }
    // Dialog units of the template's 8-point font: 6 / 4 pixels across, 13 / 8 down.
    const int width = kSplashWidthDlu * 6 / 4;
    // Multiplying before dividing keeps the precision: 333 * 6 / 4 is 499 and 165 * 13 / 8 is 268,
    // both rounded down.
    const int height = kSplashHeightDlu * 13 / 8;
    // On a 1920 x 1080 screen the window's corner lands at 710, 406.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND hwnd = CreateWindowEx(0, kDialogClass, "", WS_POPUP, x, y, width, height, parent, nullptr, instance, nullptr);
    if (!hwnd) return nullptr;
    // The template's only control is the logo bitmap, which we do not have: a shown splash would be
    // a blank top-most box over the desktop, so it exists for its messages only.
    Win32_DropScreenWindow(hwnd);
    // Must follow the creation, which supplies the handle, and precede WM_INITDIALOG, so that
    // messages the procedure sends to its own window already reach it.
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(proc));
    StandIn::Record("win32", "CreateDialog %u", unsigned(id));
    // Called directly, before the caller has the returned handle; the procedure's answer is
    // ignored.
    if (proc) proc(hwnd, WM_INITDIALOG, 0, 0);
    return hwnd;
}

// Converts UTF-16 to UTF-8 whatever code page is asked for. With outSize 0 it only counts the
// bytes needed; otherwise it writes them and returns the count. Malformed input fails the whole
// call with 0 instead of being replaced, which is why usedDefault is always FALSE.
int WideCharToMultiByte(UINT, DWORD, const WCHAR* wide, int wideLength, char* out, int outSize, LPCSTR,
                        BOOL* usedDefault)
{
    if (usedDefault) *usedDefault = FALSE;
    if (!wide || outSize < 0 || (outSize > 0 && !out)) return 0;
    size_t length = 0;
    if (wideLength < 0) {
        while (wide[length])
            ++length;
        ++length; // the terminator is converted too
    } else {
        // An explicit length is taken as it is: no terminator is added unless the counted units
        // include one.
        length = size_t(wideLength);
    }
    int written = 0;
    for (size_t i = 0; i < length; ++i) {
        u32 c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bounds test comes first, so a high surrogate at the very end is refused without
            // reading past the input.
            if (i + 1 >= length || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return 0;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (u32(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate is consumed with its high half above, so one met here stands alone.
            return 0;
        }
        char bytes[4];
        int n;
        if (c < 0x80) {
            bytes[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = char(0xC0 | (c >> 6));
            bytes[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            // Six bits go into each trailing byte: 0x20AC becomes E2 82 AC.
            bytes[0] = char(0xE0 | (c >> 12));
            bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = char(0xF0 | (c >> 18));
            bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = char(0x80 | (c & 0x3F));
            n = 4;
        }
        if (outSize > 0) {
            // A character is written whole or not at all, but those before it are already in the
            // buffer when the call fails.
            if (written + n > outSize) return 0;
            std::memcpy(out + written, bytes, size_t(n));
        }
        written += n;
    }
    return written;
}
