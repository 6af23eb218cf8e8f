// The window stand-in: window classes, windows, the window procedure and the
// message queue, on SDL2. Messages the engine posts and those the window
// system produces (activation, minimising, close, keys, mouse) go into one
// queue in arrival order; PeekMessage and GetMessage pump SDL's events into
// it first, and hand out WM_QUIT only when nothing else is waiting.
// Without a display (DISPLAY and WAYLAND_DISPLAY unset) SDL runs its
// "offscreen" (or "dummy") video driver: windows exist and take messages but
// nothing is shown. Showing a window or bringing it to the foreground makes
// it the active window (WM_ACTIVATE), since a headless window system never
// reports focus. Calls are recorded under the layer "win32"; tests can make
// "win32.RegisterClassEx" and "win32.CreateWindowEx" fail (StandIn::InjectFailure).
#pragma once
#include "platform/win32/win32_types.h"

union SDL_Event;

typedef u16 ATOM;
typedef std::intptr_t LONG_PTR;
typedef UINT MMRESULT;
typedef void* HGDIOBJ;
typedef struct HMENU__* HMENU;
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#ifndef LOWORD
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b)                                                                                                 \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#endif
#define MAKEINTRESOURCE(i) ((LPCSTR)((std::uintptr_t)((WORD)(i))))
#define MAKEINTATOM(i) MAKEINTRESOURCE(i)
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

// Window messages.
#define WM_NULL 0x0
#define WM_CREATE 0x1
#define WM_DESTROY 0x2
#define WM_MOVE 0x3
#define WM_SIZEWAIT 0x4
#define WM_SIZE 0x5
#define WM_ACTIVATE 0x6
#define WM_SETFOCUS 0x7
#define WM_KILLFOCUS 0x8
#define WM_SETVISIBLE 0x9
#define WM_ENABLE 0xA
#define WM_SETREDRAW 0xB
#define WM_SETTEXT 0xC
#define WM_GETTEXT 0xD
#define WM_GETTEXTLENGTH 0xE
#define WM_PAINT 0xF
#define WM_CLOSE 0x10
#define WM_QUERYENDSESSION 0x11
#define WM_QUIT 0x12
#define WM_QUERYOPEN 0x13
#define WM_ERASEBKGND 0x14
#define WM_SYSCOLORCHANGE 0x15
#define WM_ENDSESSION 0x16
#define WM_SYSTEMERROR 0x17
#define WM_SHOWWINDOW 0x18
#define WM_CTLCOLOR 0x19
#define WM_WININICHANGE 0x1A
#define WM_SETTINGCHANGE 0x1A
#define WM_DEVMODECHANGE 0x1B
#define WM_ACTIVATEAPP 0x1C
#define WM_FONTCHANGE 0x1D
#define WM_TIMECHANGE 0x1E
#define WM_CANCELMODE 0x1F
#define WM_SETCURSOR 0x20
#define WM_MOUSEACTIVATE 0x21
#define WM_CHILDACTIVATE 0x22
#define WM_QUEUESYNC 0x23
#define WM_GETMINMAXINFO 0x24
#define WM_PAINTICON 0x26
#define WM_ICONERASEBKGND 0x27
#define WM_NEXTDLGCTL 0x28
#define WM_ALTTABACTIVE 0x29
#define WM_SPOOLERSTATUS 0x2A
#define WM_DRAWITEM 0x2B
#define WM_MEASUREITEM 0x2C
#define WM_DELETEITEM 0x2D
#define WM_VKEYTOITEM 0x2E
#define WM_CHARTOITEM 0x2F
#define WM_SETFONT 0x30
#define WM_GETFONT 0x31
#define WM_SETHOTKEY 0x32
#define WM_GETHOTKEY 0x33
#define WM_FILESYSCHANGE 0x34
#define WM_ISACTIVEICON 0x35
#define WM_QUERYPARKICON 0x36
#define WM_QUERYDRAGICON 0x37
#define WM_QUERYSAVESTATE 0x38
#define WM_COMPAREITEM 0x39
#define WM_TESTING 0x3A
#define WM_GETOBJECT 0x3D
#define WM_ACTIVATESHELLWINDOW 0x3E
#define WM_COMPACTING 0x41
#define WM_COMMNOTIFY 0x44
#define WM_WINDOWPOSCHANGING 0x46
#define WM_WINDOWPOSCHANGED 0x47
#define WM_POWER 0x48
#define WM_COPYDATA 0x4A
#define WM_CANCELJOURNAL 0x4B
#define WM_KEYF1 0x4D
#define WM_NOTIFY 0x4E
#define WM_INPUTLANGCHANGEREQUEST 0x50
#define WM_INPUTLANGCHANGE 0x51
#define WM_TCARD 0x52
#define WM_HELP 0x53
#define WM_USERCHANGED 0x54
#define WM_NOTIFYFORMAT 0x55
#define WM_CONTEXTMENU 0x7B
#define WM_STYLECHANGING 0x7C
#define WM_STYLECHANGED 0x7D
#define WM_DISPLAYCHANGE 0x7E
#define WM_GETICON 0x7F
#define WM_SETICON 0x80
#define WM_NCCREATE 0x81
#define WM_NCDESTROY 0x82
#define WM_NCCALCSIZE 0x83
#define WM_NCHITTEST 0x84
#define WM_NCPAINT 0x85
#define WM_NCACTIVATE 0x86
#define WM_GETDLGCODE 0x87
#define WM_SYNCPAINT 0x88
#define WM_SYNCTASK 0x89
#define WM_NCMOUSEMOVE 0xA0
#define WM_NCLBUTTONDOWN 0xA1
#define WM_NCLBUTTONUP 0xA2
#define WM_NCLBUTTONDBLCLK 0xA3
#define WM_NCRBUTTONDOWN 0xA4
#define WM_NCRBUTTONUP 0xA5
#define WM_NCRBUTTONDBLCLK 0xA6
#define WM_NCMBUTTONDOWN 0xA7
#define WM_NCMBUTTONUP 0xA8
#define WM_NCMBUTTONDBLCLK 0xA9
#define WM_NCXBUTTONDOWN 0xAB
#define WM_NCXBUTTONUP 0xAC
#define WM_NCXBUTTONDBLCLK 0xAD
#define WM_INPUT_DEVICE_CHANGE 0xFE
#define WM_INPUT 0xFF
#define WM_KEYFIRST 0x100
#define WM_KEYDOWN 0x100
#define WM_KEYUP 0x101
#define WM_CHAR 0x102
#define WM_DEADCHAR 0x103
#define WM_SYSKEYDOWN 0x104
#define WM_SYSKEYUP 0x105
#define WM_SYSCHAR 0x106
#define WM_SYSDEADCHAR 0x107
#define WM_UNICHAR 0x109
#define WM_KEYLAST 0x109
#define WM_IME_STARTCOMPOSITION 0x10D
#define WM_IME_ENDCOMPOSITION 0x10E
#define WM_IME_COMPOSITION 0x10F
#define WM_IME_KEYLAST 0x10F
#define WM_INITDIALOG 0x110
#define WM_COMMAND 0x111
#define WM_SYSCOMMAND 0x112
#define WM_TIMER 0x113
#define WM_HSCROLL 0x114
#define WM_VSCROLL 0x115
#define WM_INITMENU 0x116
#define WM_INITMENUPOPUP 0x117
#define WM_GESTURE 0x119
#define WM_GESTURENOTIFY 0x11A
#define WM_MENUSELECT 0x11F
#define WM_MENUCHAR 0x120
#define WM_ENTERIDLE 0x121
#define WM_MENURBUTTONUP 0x122
#define WM_MENUDRAG 0x123
#define WM_MENUGETOBJECT 0x124
#define WM_UNINITMENUPOPUP 0x125
#define WM_MENUCOMMAND 0x126
#define WM_CHANGEUISTATE 0x127
#define WM_UPDATEUISTATE 0x128
#define WM_QUERYUISTATE 0x129
#define WM_LBTRACKPOINT 0x131
#define WM_CTLCOLORMSGBOX 0x132
#define WM_CTLCOLOREDIT 0x133
#define WM_CTLCOLORLISTBOX 0x134
#define WM_CTLCOLORBTN 0x135
#define WM_CTLCOLORDLG 0x136
#define WM_CTLCOLORSCROLLBAR 0x137
#define WM_CTLCOLORSTATIC 0x138
#define WM_MOUSEFIRST 0x200
#define WM_MOUSEMOVE 0x200
#define WM_LBUTTONDOWN 0x201
#define WM_LBUTTONUP 0x202
#define WM_LBUTTONDBLCLK 0x203
#define WM_RBUTTONDOWN 0x204
#define WM_RBUTTONUP 0x205
#define WM_RBUTTONDBLCLK 0x206
#define WM_MBUTTONDOWN 0x207
#define WM_MBUTTONUP 0x208
#define WM_MBUTTONDBLCLK 0x209
#define WM_MOUSEWHEEL 0x20A
#define WM_XBUTTONDOWN 0x20B
#define WM_XBUTTONUP 0x20C
#define WM_XBUTTONDBLCLK 0x20D
#define WM_MOUSEHWHEEL 0x20E
#define WM_MOUSELAST 0x20E
#define WM_PARENTNOTIFY 0x210
#define WM_ENTERMENULOOP 0x211
#define WM_EXITMENULOOP 0x212
#define WM_NEXTMENU 0x213
#define WM_SIZING 0x214
#define WM_CAPTURECHANGED 0x215
#define WM_MOVING 0x216
#define WM_POWERBROADCAST 0x218
#define WM_DEVICECHANGE 0x219
#define WM_MDICREATE 0x220
#define WM_MDIDESTROY 0x221
#define WM_MDIACTIVATE 0x222
#define WM_MDIRESTORE 0x223
#define WM_MDINEXT 0x224
#define WM_MDIMAXIMIZE 0x225
#define WM_MDITILE 0x226
#define WM_MDICASCADE 0x227
#define WM_MDIICONARRANGE 0x228
#define WM_MDIGETACTIVE 0x229
#define WM_DROPOBJECT 0x22A
#define WM_QUERYDROPOBJECT 0x22B
#define WM_BEGINDRAG 0x22C
#define WM_DRAGLOOP 0x22D
#define WM_DRAGSELECT 0x22E
#define WM_DRAGMOVE 0x22F
#define WM_MDISETMENU 0x230
#define WM_ENTERSIZEMOVE 0x231
#define WM_EXITSIZEMOVE 0x232
#define WM_DROPFILES 0x233
#define WM_MDIREFRESHMENU 0x234
#define WM_POINTERDEVICECHANGE 0x238
#define WM_POINTERDEVICEINRANGE 0x239
#define WM_POINTERDEVICEOUTOFRANGE 0x23A
#define WM_TOUCH 0x240
#define WM_NCPOINTERUPDATE 0x241
#define WM_NCPOINTERDOWN 0x242
#define WM_NCPOINTERUP 0x243
#define WM_POINTERUPDATE 0x245
#define WM_POINTERDOWN 0x246
#define WM_POINTERUP 0x247
#define WM_POINTERENTER 0x249
#define WM_POINTERLEAVE 0x24A
#define WM_POINTERACTIVATE 0x24B
#define WM_POINTERCAPTURECHANGED 0x24C
#define WM_TOUCHHITTESTING 0x24D
#define WM_POINTERWHEEL 0x24E
#define WM_POINTERHWHEEL 0x24F
#define WM_POINTERROUTEDTO 0x251
#define WM_POINTERROUTEDAWAY 0x252
#define WM_POINTERROUTEDRELEASED 0x253
#define WM_IME_SETCONTEXT 0x281
#define WM_IME_NOTIFY 0x282
#define WM_IME_CONTROL 0x283
#define WM_IME_COMPOSITIONFULL 0x284
#define WM_IME_SELECT 0x285
#define WM_IME_CHAR 0x286
#define WM_IME_REQUEST 0x288
#define WM_IME_KEYDOWN 0x290
#define WM_IME_KEYUP 0x291
#define WM_NCMOUSEHOVER 0x2A0
#define WM_MOUSEHOVER 0x2A1
#define WM_MOUSELEAVE 0x2A3
#define WM_NCMOUSELEAVE 0x2A2
#define WM_WTSSESSION_CHANGE 0x2B1
#define WM_TABLET_FIRST 0x2C0
#define WM_TABLET_LAST 0x2DF
#define WM_DPICHANGED 0x2E0
#define WM_DPICHANGED_BEFOREPARENT 0x2E2
#define WM_DPICHANGED_AFTERPARENT 0x2E3
#define WM_GETDPISCALEDSIZE 0x2E4
#define WM_CUT 0x300
#define WM_COPY 0x301
#define WM_PASTE 0x302
#define WM_CLEAR 0x303
#define WM_UNDO 0x304
#define WM_RENDERFORMAT 0x305
#define WM_RENDERALLFORMATS 0x306
#define WM_DESTROYCLIPBOARD 0x307
#define WM_DRAWCLIPBOARD 0x308
#define WM_PAINTCLIPBOARD 0x309
#define WM_VSCROLLCLIPBOARD 0x30A
#define WM_SIZECLIPBOARD 0x30B
#define WM_ASKCBFORMATNAME 0x30C
#define WM_CHANGECBCHAIN 0x30D
#define WM_HSCROLLCLIPBOARD 0x30E
#define WM_QUERYNEWPALETTE 0x30F
#define WM_PALETTEISCHANGING 0x310
#define WM_PALETTECHANGED 0x311
#define WM_HOTKEY 0x312
#define WM_PRINT 0x317
#define WM_PRINTCLIENT 0x318
#define WM_APPCOMMAND 0x319
#define WM_THEMECHANGED 0x31A
#define WM_CLIPBOARDUPDATE 0x31D
#define WM_DWMCOMPOSITIONCHANGED 0x31E
#define WM_DWMNCRENDERINGCHANGED 0x31F
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x320
#define WM_DWMWINDOWMAXIMIZEDCHANGE 0x321
#define WM_DWMSENDICONICTHUMBNAIL 0x323
#define WM_DWMSENDICONICLIVEPREVIEWBITMAP 0x326
#define WM_GETTITLEBARINFOEX 0x33F
#define WM_HANDHELDFIRST 0x358
#define WM_HANDHELDLAST 0x35F
#define WM_AFXFIRST 0x360
#define WM_AFXLAST 0x37F
#define WM_PENWINFIRST 0x380
#define WM_PENWINLAST 0x38F
#define WM_USER 0x400
#define WM_APP 0x8000

// Low word of the WM_ACTIVATE wParam.
#define WA_INACTIVE 0x0
#define WA_ACTIVE 0x1
#define WA_CLICKACTIVE 0x2

// WM_SIZE wParam.
#define SIZE_RESTORED 0x0
#define SIZE_MINIMIZED 0x1
#define SIZE_MAXIMIZED 0x2
#define SIZE_MAXSHOW 0x3
#define SIZE_MAXHIDE 0x4

// WM_SYSCOMMAND wParam; compare wParam & 0xFFF0.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_VSCROLL 0xF070
#define SC_HSCROLL 0xF080
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100
#define SC_ARRANGE 0xF110
#define SC_RESTORE 0xF120
#define SC_TASKLIST 0xF130
#define SC_SCREENSAVE 0xF140
#define SC_HOTKEY 0xF150
#define SC_DEFAULT 0xF160
#define SC_MONITORPOWER 0xF170
#define SC_CONTEXTHELP 0xF180
#define SC_SEPARATOR 0xF00F
#define SC_ICON 0xF020
#define SC_ZOOM 0xF030

// ShowWindow commands (and the values that share their numbers).
#define SW_SCROLLCHILDREN 0x1
#define SW_INVALIDATE 0x2
#define SW_ERASE 0x4
#define SW_HIDE 0x0
#define SW_SHOWNORMAL 0x1
#define SW_NORMAL 0x1
#define SW_SHOWMINIMIZED 0x2
#define SW_SHOWMAXIMIZED 0x3
#define SW_MAXIMIZE 0x3
#define SW_SHOWNOACTIVATE 0x4
#define SW_SHOW 0x5
#define SW_MINIMIZE 0x6
#define SW_SHOWMINNOACTIVE 0x7
#define SW_SHOWNA 0x8
#define SW_RESTORE 0x9
#define SW_SHOWDEFAULT 0xA
#define SW_FORCEMINIMIZE 0xB
#define SW_MAX 0xB
#define SW_NORMALNA 0xCC
#define SW_PARENTCLOSING 0x1
#define SW_OTHERZOOM 0x2
#define SW_PARENTOPENING 0x3
#define SW_OTHERUNZOOM 0x4

// Window styles.
#define WS_ACTIVECAPTION 0x1
#define WS_OVERLAPPED 0x0
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000
#define WS_MINIMIZE 0x20000000
#define WS_VISIBLE 0x10000000
#define WS_DISABLED 0x8000000
#define WS_CLIPSIBLINGS 0x4000000
#define WS_CLIPCHILDREN 0x2000000
#define WS_MAXIMIZE 0x1000000
#define WS_BORDER 0x800000
#define WS_DLGFRAME 0x400000
#define WS_VSCROLL 0x200000
#define WS_HSCROLL 0x100000
#define WS_SYSMENU 0x80000
#define WS_THICKFRAME 0x40000
#define WS_GROUP 0x20000
#define WS_TABSTOP 0x10000
#define WS_MINIMIZEBOX 0x20000
#define WS_MAXIMIZEBOX 0x10000
#define WS_CAPTION 0xC00000
#define WS_TILED 0x0
#define WS_ICONIC 0x20000000
#define WS_SIZEBOX 0x40000
#define WS_OVERLAPPEDWINDOW 0xCF0000
#define WS_POPUPWINDOW 0x80880000u
#define WS_CHILDWINDOW 0x40000000
#define WS_TILEDWINDOW 0xCF0000

// Extended window styles.
#define WS_EX_DLGMODALFRAME 0x1
#define WS_EX_DRAGDETECT 0x2
#define WS_EX_NOPARENTNOTIFY 0x4
#define WS_EX_TOPMOST 0x8
#define WS_EX_ACCEPTFILES 0x10
#define WS_EX_TRANSPARENT 0x20
#define WS_EX_MDICHILD 0x40
#define WS_EX_TOOLWINDOW 0x80
#define WS_EX_WINDOWEDGE 0x100
#define WS_EX_CLIENTEDGE 0x200
#define WS_EX_CONTEXTHELP 0x400
#define WS_EX_RIGHT 0x1000
#define WS_EX_LEFT 0x0
#define WS_EX_RTLREADING 0x2000
#define WS_EX_LTRREADING 0x0
#define WS_EX_LEFTSCROLLBAR 0x4000
#define WS_EX_RIGHTSCROLLBAR 0x0
#define WS_EX_CONTROLPARENT 0x10000
#define WS_EX_STATICEDGE 0x20000
#define WS_EX_APPWINDOW 0x40000
#define WS_EX_LAYERED 0x80000
#define WS_EX_NOINHERITLAYOUT 0x100000
#define WS_EX_NOREDIRECTIONBITMAP 0x200000
#define WS_EX_LAYOUTRTL 0x400000
#define WS_EX_COMPOSITED 0x2000000
#define WS_EX_NOACTIVATE 0x8000000
#define WS_EX_OVERLAPPEDWINDOW 0x300
#define WS_EX_PALETTEWINDOW 0x188

// Window class styles.
#define CS_VREDRAW 0x1
#define CS_HREDRAW 0x2
#define CS_KEYCVTWINDOW 0x4
#define CS_DBLCLKS 0x8
#define CS_OWNDC 0x20
#define CS_CLASSDC 0x40
#define CS_PARENTDC 0x80
#define CS_NOKEYCVT 0x100
#define CS_NOCLOSE 0x200
#define CS_SAVEBITS 0x800
#define CS_BYTEALIGNCLIENT 0x1000
#define CS_BYTEALIGNWINDOW 0x2000
#define CS_GLOBALCLASS 0x4000
#define CS_IME 0x10000
#define CS_DROPSHADOW 0x20000

// SetWindowPos flags.
#define SWP_NOSIZE 0x1
#define SWP_NOMOVE 0x2
#define SWP_NOZORDER 0x4
#define SWP_NOREDRAW 0x8
#define SWP_NOACTIVATE 0x10
#define SWP_FRAMECHANGED 0x20
#define SWP_SHOWWINDOW 0x40
#define SWP_HIDEWINDOW 0x80
#define SWP_NOCOPYBITS 0x100
#define SWP_NOOWNERZORDER 0x200
#define SWP_DRAWFRAME 0x20
#define SWP_NOREPOSITION 0x200
#define SWP_NOSENDCHANGING 0x400
#define SWP_DEFERERASE 0x2000
#define SWP_ASYNCWINDOWPOS 0x4000
#define SWP_NOCLIENTSIZE 0x800
#define SWP_NOCLIENTMOVE 0x1000
#define SWP_STATECHANGED 0x8000

// Special window handles.
#define HWND_DESKTOP ((HWND)(INT_PTR)(0))
#define HWND_BROADCAST ((HWND)(INT_PTR)(65535))
#define HWND_TOP ((HWND)(INT_PTR)(0))
#define HWND_BOTTOM ((HWND)(INT_PTR)(1))
#define HWND_TOPMOST ((HWND)(INT_PTR)(-1))
#define HWND_NOTOPMOST ((HWND)(INT_PTR)(-2))
#define HWND_MESSAGE ((HWND)(INT_PTR)(-3))

// Window-long indices.
#define GWL_EXSTYLE ((int)(-20))
#define GWL_STYLE ((int)(-16))
#define GWL_ID ((int)(-12))
#define GWL_USERDATA ((int)(-21))
#define GWL_HWNDPARENT ((int)(-8))
#define GWL_HINSTANCE ((int)(-6))
#define GWL_WNDPROC ((int)(-4))
#define GWLP_USERDATA ((int)(-21))
#define GWLP_ID ((int)(-12))
#define GWLP_HWNDPARENT ((int)(-8))
#define GWLP_HINSTANCE ((int)(-6))
#define GWLP_WNDPROC ((int)(-4))

// PeekMessage flags.
#define PM_NOREMOVE 0x0
#define PM_REMOVE 0x1
#define PM_NOYIELD 0x2
#define PM_QS_INPUT 0x1C070000
#define PM_QS_POSTMESSAGE 0x980000
#define PM_QS_PAINT 0x200000
#define PM_QS_SENDMESSAGE 0x400000

#define CW_USEDEFAULT ((int)0x80000000)
#define WHEEL_DELTA 120
#define WHEEL_PAGESCROLL 0xFFFFFFFFu

// Dialog and message-box results.
#define IDOK 0x1
#define IDCANCEL 0x2
#define IDABORT 0x3
#define IDRETRY 0x4
#define IDIGNORE 0x5
#define IDYES 0x6
#define IDNO 0x7
#define IDCLOSE 0x8
#define IDHELP 0x9
#define IDTRYAGAIN 0xA
#define IDCONTINUE 0xB
#define IDTIMEOUT 0x7D00

// Message-box flags.
#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_CANCELTRYCONTINUE 0x6
#define MB_TYPEMASK 0xF
#define MB_ICONHAND 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONASTERISK 0x40
#define MB_USERICON 0x80
#define MB_ICONMASK 0xF0
#define MB_ICONINFORMATION 0x40
#define MB_ICONSTOP 0x10
#define MB_ICONWARNING 0x30
#define MB_ICONERROR 0x10
#define MB_DEFBUTTON1 0x0
#define MB_DEFBUTTON2 0x100
#define MB_DEFBUTTON3 0x200
#define MB_DEFBUTTON4 0x300
#define MB_DEFMASK 0xF00
#define MB_APPLMODAL 0x0
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_MODEMASK 0x3000
#define MB_HELP 0x4000
#define MB_NOFOCUS 0x8000
#define MB_MISCMASK 0xC000
#define MB_SETFOREGROUND 0x10000
#define MB_DEFAULT_DESKTOP_ONLY 0x20000
#define MB_SERVICE_NOTIFICATION 0x40000
#define MB_TOPMOST 0x40000
#define MB_RIGHT 0x80000
#define MB_RTLREADING 0x100000

// System metrics.
#define SM_CXSCREEN 0x0
#define SM_CYSCREEN 0x1
#define SM_CXVSCROLL 0x2
#define SM_CYHSCROLL 0x3
#define SM_CYCAPTION 0x4
#define SM_CXBORDER 0x5
#define SM_CYBORDER 0x6
#define SM_CXDLGFRAME 0x7
#define SM_CYDLGFRAME 0x8
#define SM_CXFIXEDFRAME 0x7
#define SM_CYFIXEDFRAME 0x8
#define SM_CXFRAME 0x20
#define SM_CYFRAME 0x21
#define SM_CXSIZEFRAME 0x20
#define SM_CYSIZEFRAME 0x21
#define SM_CXFULLSCREEN 0x10
#define SM_CYFULLSCREEN 0x11
#define SM_CXMAXIMIZED 0x3D
#define SM_CYMAXIMIZED 0x3E
#define SM_CXVIRTUALSCREEN 0x4E
#define SM_CYVIRTUALSCREEN 0x4F
#define SM_CMONITORS 0x50

// Records with pointers keep their natural alignment on 64-bit.
struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSA
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
typedef WNDCLASSA WNDCLASS;

struct WNDCLASSEXA
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
typedef WNDCLASSEXA WNDCLASSEX;

// The part of a window that other stand-ins read (d3d9 presents into it).
#define ZK_HWND_MAGIC 0x5A4B574Eu
struct HWND__
{
    u32 m_magic;       // ZK_HWND_MAGIC while the window exists
    u32 m_sdlWindowId; // 0 without an SDL window
    LONG m_clientWidth;
    LONG m_clientHeight;
    BOOL m_visible;
};
// Reads the shared part of a window; false when it is not a live window.
inline bool Win32_ReadWindow(HWND hwnd, u32* sdlWindowId, LONG* clientWidth, LONG* clientHeight, BOOL* visible)
{
    if (!hwnd || hwnd->m_magic != ZK_HWND_MAGIC) return false;
    if (sdlWindowId) *sdlWindowId = hwnd->m_sdlWindowId;
    if (clientWidth) *clientWidth = hwnd->m_clientWidth;
    if (clientHeight) *clientHeight = hwnd->m_clientHeight;
    if (visible) *visible = hwnd->m_visible;
    return true;
}

// Window classes and windows ---------------------------------------------------

// Registers a window class; 0 when the name is taken or invalid.
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// Registers a class from the older record (no small icon).
ATOM RegisterClass(const WNDCLASS* wc);
// Removes a class that no window uses.
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
// Creates a window of a registered class; width and height are of the window rectangle.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// CreateWindowEx without an extended style.
inline HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Sends WM_DESTROY, closes the window; its handle stays invalid for the rest of the run.
BOOL DestroyWindow(HWND hwnd);
// True for a window that exists.
BOOL IsWindow(HWND hwnd);
// Grows a client rectangle to the window rectangle of that style.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// The same with an extended style (WS_EX_CLIENTEDGE, WS_EX_DLGMODALFRAME count).
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
// Moves, sizes, orders, shows or hides a window (SWP_ flags).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Places and sizes the window rectangle without changing the order or activation.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Shows, hides, minimises or restores; returns whether it was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// Nothing to paint in the stand-in; TRUE for a live window.
BOOL UpdateWindow(HWND hwnd);
// Client rectangle (0, 0, width, height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Window rectangle in screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// Sets a window long (GWL_STYLE, GWL_EXSTYLE, GWL_USERDATA, GWL_ID); the previous value.
LONG SetWindowLong(HWND hwnd, int index, LONG value);
// Reads a window long; 0 for an unknown index or window.
LONG GetWindowLong(HWND hwnd, int index);
// Sets a pointer-sized window long (GWLP_WNDPROC, GWLP_USERDATA, ...); the previous value.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
// Reads a pointer-sized window long.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
// Makes the window the active one (WM_ACTIVATE to it and to the one it replaces).
BOOL SetForegroundWindow(HWND hwnd);
// The active window, or null.
HWND GetForegroundWindow();
// The active window, or null.
HWND GetActiveWindow();
// Gives the keyboard focus to a window; returns the one that had it.
HWND SetFocus(HWND hwnd);
// Sets the caption.
BOOL SetWindowText(HWND hwnd, LPCSTR text);
// Screen size, frame and caption sizes (SM_ values).
int GetSystemMetrics(int index);
// Converts client coordinates to screen coordinates.
BOOL ClientToScreen(HWND hwnd, POINT* point);
// Converts screen coordinates to client coordinates.
BOOL ScreenToClient(HWND hwnd, POINT* point);

// Window procedure and messages ----------------------------------------------------

// The default handling: close destroys, system commands close, minimise and restore.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls a window procedure (0 for none).
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Takes (PM_REMOVE) or looks at the first waiting message in the filter; FALSE when none.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message; 0 for WM_QUIT, -1 for an invalid window, else non-zero.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Posts WM_CHAR (WM_SYSCHAR) for a key message that makes a character.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of the message's window; 0 for thread messages.
LRESULT DispatchMessage(const MSG* msg);
// Asks for WM_QUIT with the exit code once the queue is empty.
void PostQuitMessage(int exitCode);
// Queues a message for a window (null: for the thread).
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message without a window (the stand-in has one queue).
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Cursor, time and message boxes -----------------------------------------------------

// Adds 1 (show) or -1 to the display count; the cursor shows while it is >= 0. Returns the count.
int ShowCursor(BOOL show);
// A handle for a cursor resource (nothing is loaded).
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
// A handle for an icon resource (nothing is loaded).
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
// Sets the cursor image; returns the one given.
HCURSOR SetCursor(HCURSOR cursor);
// The last cursor position seen (client coordinates of the window it moved in).
BOOL GetCursorPos(POINT* point);
// Records a cursor position (the pointer is not warped).
BOOL SetCursorPos(int x, int y);
// A stock brush, pen or font handle (the stand-in draws nothing with it).
HGDIOBJ GetStockObject(int index);
// Suspends the thread (0: yields).
void Sleep(DWORD milliseconds);
// Milliseconds of the multimedia timer (monotonic, or the test clock).
DWORD timeGetTime();
// Milliseconds of the same clock.
DWORD GetTickCount();
// Timer resolution requests: accepted, the clock is always exact to the millisecond.
MMRESULT timeBeginPeriod(UINT period);
// Ends a resolution request.
MMRESULT timeEndPeriod(UINT period);
// Logs the box ("! " line) and answers IDOK; nothing blocks.
int MessageBox(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);

// Steering for tests and the other stand-ins ----------------------------------------------

// Receives the SDL events the queue pumps (the input stand-in reads keys and mouse here).
typedef void (*Win32EventObserver)(const SDL_Event& event);
// Sees every SDL event the queue pumps, before it becomes a message; returns the previous observer.
Win32EventObserver Win32_SetEventObserver(Win32EventObserver observer);
// Posts WM_ACTIVATE as the window system would on activation or deactivation.
void Win32_SimulateActivate(HWND hwnd, BOOL active);
// Posts what minimising (WM_ACTIVATE inactive and minimised, WM_SIZE) or restoring posts.
void Win32_SimulateMinimize(HWND hwnd, BOOL minimized);
// Posts WM_CLOSE as the close box would.
void Win32_SimulateClose(HWND hwnd);
// Takes the window off the screen for good: it keeps its messages, size and shown state, but has
// no SDL window (0 in Win32_ReadWindow), so showing it shows nothing.
void Win32_DropScreenWindow(HWND hwnd);
// Replaces the clock of timeGetTime and GetTickCount (null: the monotonic clock).
void Win32_SetTimeSource(DWORD (*clock)());
// Replaces what Sleep does (null: really sleep), e.g. to advance a fake clock.
void Win32_SetSleepHook(void (*hook)(DWORD milliseconds));
// Sets the screen size that GetSystemMetrics reports without a display (default 1920 x 1080).
void Win32_SetScreenSize(int width, int height);
// Empties the queue, forgets a pending quit and resets the cursor count.
void Win32_ResetMessages();
// True when no display is used (offscreen or dummy video, or none).
BOOL Win32_IsHeadless();
// Makes sure SDL's video is up (headless when there is no display); FALSE when SDL cannot run at all.
BOOL Win32_InitVideo();
