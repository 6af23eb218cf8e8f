// The system-settings and dialog stand-in: SystemParametersInfo for the
// screen saver and the accessibility keys, the splash dialog, and the wide
// to multibyte text conversion.
//
// The system settings are a state of this process (the screen saver active,
// STICKYKEYS, FILTERKEYS and TOGGLEKEYS available with their hot keys on)
// that SystemParametersInfo reads and writes; every write is recorded under
// the layer "win32", so tests see what the engine changed and restored.
// A dialog is a window of the window stand-in whose procedure forwards to
// the dialog procedure; the splash template (106) is a borderless pop-up of
// 333 x 165 dialog units, centred. It has no logo to draw, so it never appears
// on a screen, even where a display exists (shown, it stays off the screen).
#pragma once
#include "platform/win32/win32_types.h"

typedef u16 WCHAR;
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// SystemParametersInfo actions.
#define SPI_GETSCREENSAVEACTIVE 0x10
#define SPI_SETSCREENSAVEACTIVE 0x11
#define SPI_GETFILTERKEYS 0x32
#define SPI_SETFILTERKEYS 0x33
#define SPI_GETTOGGLEKEYS 0x34
#define SPI_SETTOGGLEKEYS 0x35
#define SPI_GETSTICKYKEYS 0x3A
#define SPI_SETSTICKYKEYS 0x3B
#define SPIF_UPDATEINIFILE 0x1
#define SPIF_SENDWININICHANGE 0x2
#define SPIF_SENDCHANGE 0x2

#define SKF_STICKYKEYSON 0x1
#define SKF_AVAILABLE 0x2
#define SKF_HOTKEYACTIVE 0x4
#define SKF_CONFIRMHOTKEY 0x8
#define FKF_FILTERKEYSON 0x1
#define FKF_AVAILABLE 0x2
#define FKF_HOTKEYACTIVE 0x4
#define FKF_CONFIRMHOTKEY 0x8
#define TKF_TOGGLEKEYSON 0x1
#define TKF_AVAILABLE 0x2
#define TKF_HOTKEYACTIVE 0x4
#define TKF_CONFIRMHOTKEY 0x8

// Dialog styles of the splash template.
#define DS_SETFONT 0x40
#define DS_SETFOREGROUND 0x200
#define DS_CENTER 0x800

#define CP_ACP 0
#define CP_UTF8 65001

#pragma pack(push, 4)
struct STICKYKEYS
{
    DWORD cbSize;
    DWORD dwFlags;
};
struct FILTERKEYS
{
    UINT cbSize;
    DWORD dwFlags;
    DWORD iWaitMSec;
    DWORD iDelayMSec;
    DWORD iRepeatMSec;
    DWORD iBounceMSec;
};
struct TOGGLEKEYS
{
    DWORD cbSize;
    DWORD dwFlags;
};
#pragma pack(pop)

// Reads or writes one system setting; FALSE for an unknown action, a null record or a wrong cbSize.
BOOL SystemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// Creates a modeless dialog from its template number (MAKEINTRESOURCE); null for an unknown template.
HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc);

// Converts a wide text to UTF-8 (the code page is not looked at); wideLength -1 includes the
// terminator. Returns the bytes written (or needed, when outSize is 0); 0 when the text is not
// valid UTF-16 or does not fit.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);

// Back to the default system settings (screen saver on; the three records available, hot keys on).
void Win32_ResetSystemParameters();
