// The DirectInput 8 stand-in: buffered keyboard and mouse devices.
//
// A device keeps a ring of up to its buffer size of events (set through
// DIPROP_BUFFERSIZE). Events reach every acquired device of their kind from
// three sources: the window's SDL keyboard and mouse events (seen through the
// window stand-in's event observer while DirectInput exists), events a test
// pushes (dinput_control.h), and a script of timed events (a test's list, or
// the file named by ZK_INPUT_SCRIPT), released into the buffers when the
// DirectInput clock passes their time. A device that is not acquired drops
// what arrives and answers DIERR_NOTACQUIRED. Calls are recorded under the
// layer "dinput". Values and layouts are the platform's.
#pragma once
#include "platform/win32/win32_com.h"
#include "platform/win32/win32_types.h"

typedef u16 WCHAR;

#define DIRECTINPUT_VERSION 0x0800

// Result codes.
#define DI_OK ((HRESULT)0x00000000)
#define DI_NOTATTACHED ((HRESULT)0x00000001)
#define DI_BUFFEROVERFLOW ((HRESULT)0x00000001)
#define DI_PROPNOEFFECT ((HRESULT)0x00000001)
#define DI_NOEFFECT ((HRESULT)0x00000001)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047E)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154)
#define DIERR_NOTFOUND ((HRESULT)0x80070002)
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002)
#define DIERR_INVALIDPARAM ((HRESULT)0x80070057)
#define DIERR_NOINTERFACE ((HRESULT)0x80004002)
#define DIERR_GENERIC ((HRESULT)0x80004005)
#define DIERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DIERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015)
#define DIERR_INPUTLOST ((HRESULT)0x8007001E)
#define DIERR_ACQUIRED ((HRESULT)0x800700AA)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000C)
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005)
#define DIERR_NOTBUFFERED ((HRESULT)0x80040207)

// Cooperative levels.
#define DISCL_EXCLUSIVE 0x1
#define DISCL_NONEXCLUSIVE 0x2
#define DISCL_FOREGROUND 0x4
#define DISCL_BACKGROUND 0x8
#define DISCL_NOWINKEY 0x10

// Data-format flags.
#define DIDF_ABSAXIS 0x1
#define DIDF_RELAXIS 0x2
#define DIDFT_RELAXIS 0x1
#define DIDFT_ABSAXIS 0x2
#define DIDFT_AXIS 0x3
#define DIDFT_PSHBUTTON 0x4
#define DIDFT_TGLBUTTON 0x8
#define DIDFT_BUTTON 0xC
#define DIDFT_ANYINSTANCE 0xFFFF00
#define DIDFT_OPTIONAL 0x80000000u

// Property header modes.
#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1
#define DIPH_BYID 2
#define DIPH_BYUSAGE 3

// Property identifiers: on the platform these are small integers passed where a GUID
// reference goes; here they are their own integer type, with the same values.
typedef std::uintptr_t DIPROPID;
#define DIPROP_BUFFERSIZE ((DIPROPID)1)
#define DIPROP_AXISMODE ((DIPROPID)2)
#define DIPROP_GRANULARITY ((DIPROPID)3)
#define DIPROP_RANGE ((DIPROPID)4)
#define DIPROP_KEYNAME ((DIPROPID)20)
#define DIPROP_SCANCODE ((DIPROPID)23)

#define DIPROPAXISMODE_ABS 0
#define DIPROPAXISMODE_REL 1
#define DIGDD_PEEK 0x1

// Mouse data offsets (DIMOUSESTATE2 fields).
#define DIMOFS_X 0x0
#define DIMOFS_Y 0x4
#define DIMOFS_Z 0x8
#define DIMOFS_BUTTON0 0xC
#define DIMOFS_BUTTON1 0xD
#define DIMOFS_BUTTON2 0xE
#define DIMOFS_BUTTON3 0xF
#define DIMOFS_BUTTON4 0x10
#define DIMOFS_BUTTON5 0x11
#define DIMOFS_BUTTON6 0x12
#define DIMOFS_BUTTON7 0x13

// Keyboard scan codes.
#define DIK_ESCAPE 0x01
#define DIK_1 0x02
#define DIK_2 0x03
#define DIK_3 0x04
#define DIK_4 0x05
#define DIK_5 0x06
#define DIK_6 0x07
#define DIK_7 0x08
#define DIK_8 0x09
#define DIK_9 0x0A
#define DIK_0 0x0B
#define DIK_MINUS 0x0C
#define DIK_EQUALS 0x0D
#define DIK_BACK 0x0E
#define DIK_TAB 0x0F
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_E 0x12
#define DIK_R 0x13
#define DIK_T 0x14
#define DIK_Y 0x15
#define DIK_U 0x16
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_LBRACKET 0x1A
#define DIK_RBRACKET 0x1B
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_S 0x1F
#define DIK_D 0x20
#define DIK_F 0x21
#define DIK_G 0x22
#define DIK_H 0x23
#define DIK_J 0x24
#define DIK_K 0x25
#define DIK_L 0x26
#define DIK_SEMICOLON 0x27
#define DIK_APOSTROPHE 0x28
#define DIK_GRAVE 0x29
#define DIK_LSHIFT 0x2A
#define DIK_BACKSLASH 0x2B
#define DIK_Z 0x2C
#define DIK_X 0x2D
#define DIK_C 0x2E
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_M 0x32
#define DIK_COMMA 0x33
#define DIK_PERIOD 0x34
#define DIK_SLASH 0x35
#define DIK_RSHIFT 0x36
#define DIK_MULTIPLY 0x37
#define DIK_LMENU 0x38
#define DIK_SPACE 0x39
#define DIK_CAPITAL 0x3A
#define DIK_F1 0x3B
#define DIK_F2 0x3C
#define DIK_F3 0x3D
#define DIK_F4 0x3E
#define DIK_F5 0x3F
#define DIK_F6 0x40
#define DIK_F7 0x41
#define DIK_F8 0x42
#define DIK_F9 0x43
#define DIK_F10 0x44
#define DIK_NUMLOCK 0x45
#define DIK_SCROLL 0x46
#define DIK_NUMPAD7 0x47
#define DIK_NUMPAD8 0x48
#define DIK_NUMPAD9 0x49
#define DIK_SUBTRACT 0x4A
#define DIK_NUMPAD4 0x4B
#define DIK_NUMPAD5 0x4C
#define DIK_NUMPAD6 0x4D
#define DIK_ADD 0x4E
#define DIK_NUMPAD1 0x4F
#define DIK_NUMPAD2 0x50
#define DIK_NUMPAD3 0x51
#define DIK_NUMPAD0 0x52
#define DIK_DECIMAL 0x53
#define DIK_OEM_102 0x56
#define DIK_F11 0x57
#define DIK_F12 0x58
#define DIK_F13 0x64
#define DIK_F14 0x65
#define DIK_F15 0x66
#define DIK_KANA 0x70
#define DIK_ABNT_C1 0x73
#define DIK_CONVERT 0x79
#define DIK_NOCONVERT 0x7B
#define DIK_YEN 0x7D
#define DIK_ABNT_C2 0x7E
#define DIK_NUMPADEQUALS 0x8D
#define DIK_PREVTRACK 0x90
#define DIK_CIRCUMFLEX 0x90
#define DIK_AT 0x91
#define DIK_COLON 0x92
#define DIK_UNDERLINE 0x93
#define DIK_KANJI 0x94
#define DIK_STOP 0x95
#define DIK_AX 0x96
#define DIK_UNLABELED 0x97
#define DIK_NEXTTRACK 0x99
#define DIK_NUMPADENTER 0x9C
#define DIK_RCONTROL 0x9D
#define DIK_MUTE 0xA0
#define DIK_CALCULATOR 0xA1
#define DIK_PLAYPAUSE 0xA2
#define DIK_MEDIASTOP 0xA4
#define DIK_VOLUMEDOWN 0xAE
#define DIK_VOLUMEUP 0xB0
#define DIK_WEBHOME 0xB2
#define DIK_NUMPADCOMMA 0xB3
#define DIK_DIVIDE 0xB5
#define DIK_SYSRQ 0xB7
#define DIK_RMENU 0xB8
#define DIK_PAUSE 0xC5
#define DIK_HOME 0xC7
#define DIK_UP 0xC8
#define DIK_PRIOR 0xC9
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_END 0xCF
#define DIK_DOWN 0xD0
#define DIK_NEXT 0xD1
#define DIK_INSERT 0xD2
#define DIK_DELETE 0xD3
#define DIK_LWIN 0xDB
#define DIK_RWIN 0xDC
#define DIK_APPS 0xDD
#define DIK_POWER 0xDE
#define DIK_SLEEP 0xDF
#define DIK_WAKE 0xE3
#define DIK_WEBSEARCH 0xE5
#define DIK_WEBFAVORITES 0xE6
#define DIK_WEBREFRESH 0xE7
#define DIK_WEBSTOP 0xE8
#define DIK_WEBFORWARD 0xE9
#define DIK_WEBBACK 0xEA
#define DIK_MYCOMPUTER 0xEB
#define DIK_MAIL 0xEC
#define DIK_MEDIASELECT 0xED
#define DIK_BACKSPACE DIK_BACK
#define DIK_NUMPADSTAR DIK_MULTIPLY
#define DIK_LALT DIK_LMENU
#define DIK_CAPSLOCK DIK_CAPITAL
#define DIK_NUMPADMINUS DIK_SUBTRACT
#define DIK_NUMPADPLUS DIK_ADD
#define DIK_NUMPADPERIOD DIK_DECIMAL
#define DIK_NUMPADSLASH DIK_DIVIDE
#define DIK_RALT DIK_RMENU
#define DIK_UPARROW DIK_UP
#define DIK_PGUP DIK_PRIOR
#define DIK_LEFTARROW DIK_LEFT
#define DIK_RIGHTARROW DIK_RIGHT
#define DIK_DOWNARROW DIK_DOWN
#define DIK_PGDN DIK_NEXT

#pragma pack(push, 4)
// One buffered event: the key or axis offset, its data, time and order.
struct DIDEVICEOBJECTDATA
{
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    u32 uAppData; // pointer-sized on the platform's 32-bit build
};
typedef DIDEVICEOBJECTDATA* LPDIDEVICEOBJECTDATA;

struct DIPROPHEADER
{
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};
struct DIPROPDWORD
{
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPSTRING
{
    DIPROPHEADER diph;
    WCHAR wsz[260];
};
struct DIPROPRANGE
{
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};
struct DIMOUSESTATE2
{
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[8];
};
#pragma pack(pop)
// Records with pointers keep their natural alignment on this 64-bit build (the platform's 64-bit
// layout), so the pointer fields are never misaligned.
struct DIOBJECTDATAFORMAT
{
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};
struct DIDATAFORMAT
{
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT* rgodf;
};
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

// The standard device classes and formats.
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const GUID IID_IDirectInput8A;
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse2;

// One keyboard or mouse, in the platform's method order for what the engine calls.
struct IDirectInputDevice8A : public IUnknown
{
    // Stops the device's input; DI_NOEFFECT when it was not acquired.
    virtual HRESULT Unacquire() = 0;
    // Starts the device's input; DI_NOEFFECT when it is acquired already.
    virtual HRESULT Acquire() = 0;
    // Sets the data format: c_dfDIKeyboard for a keyboard, c_dfDIMouse2 for a mouse.
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    // Sets how the device is shared (DISCL_ flags) with the window.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Sets DIPROP_BUFFERSIZE (a DIPROPDWORD of the device).
    virtual HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) = 0;
    // Reads DIPROP_BUFFERSIZE (DIPROPDWORD) or DIPROP_KEYNAME (DIPROPSTRING by offset).
    virtual HRESULT GetProperty(DIPROPID property, DIPROPHEADER* header) = 0;
    // Takes up to *count buffered events (DIGDD_PEEK leaves them); *count = events given.
    virtual HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) = 0;
    // The current state: 256 key bytes, or a DIMOUSESTATE2.
    virtual HRESULT GetDeviceState(DWORD size, void* state) = 0;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;

// DirectInput itself: makes the system keyboard and mouse devices.
struct IDirectInput8A : public IUnknown
{
    // Makes a device of the class GUID_SysKeyboard or GUID_SysMouse.
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) = 0;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;

// Creates DirectInput for version 0x0800 and the interface IID_IDirectInput8A.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, void** out, IUnknown* outer);
