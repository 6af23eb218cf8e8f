// The DirectInput stand-in: devices, their buffers, the event sources and the key table.
#include "platform/dinput/dinput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/core/StandIn.h"
#include "platform/core/zkLog.h"
#include "platform/dinput/dinput_control.h"
#include "platform/win32/win32_window.h"

// Feeds keyboard and mouse input to DirectInput-style objects from three sources: SDL window
// events, a timed script and direct pushes. All three go through DInput_Push, which offers an
// event to each live device of its kind; an acquired device updates its state and, if buffered,
// its queue. Script events are released only when an acquired device is read. One LayerState,
// guarded by one recursive lock, holds the device list, the script and the clock. A device needs
// SetDataFormat before Acquire, and Acquire before any read.
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// The formats carry no object list: the stand-in knows both layouts by their data size.
const DIDATAFORMAT c_dfDIKeyboard = {24, 16, DIDF_RELAXIS, 256, 0, nullptr};
// SetDataFormat looks at dwDataSize alone, so this size is what tells a mouse format from the
// 256-byte keyboard one.
const DIDATAFORMAT c_dfDIMouse2 = {24, 16, DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 0, nullptr};

namespace {

bool SameGuid(const GUID& a, const GUID& b)
{
    // A byte compare is exact here because the fields of a GUID fill its 16 bytes without padding.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Names of the scan codes that have a key.
struct KeyName
{
    DWORD code;
    const char* name;
};
// DInput_KeyName searches this from the top, so the first entry for a code wins. Keep the names
// plain ASCII: GetProperty widens them byte by byte.
const KeyName kKeyNames[] = {
    {DIK_ESCAPE, "Esc"},
    {DIK_1, "1"},
    {DIK_2, "2"},
    {DIK_3, "3"},
    {DIK_4, "4"},
    {DIK_5, "5"},
    {DIK_6, "6"},
    {DIK_7, "7"},
    {DIK_8, "8"},
    {DIK_9, "9"},
    {DIK_0, "0"},
    {DIK_MINUS, "-"},
    {DIK_EQUALS, "="},
    {DIK_BACK, "Backspace"},
    {DIK_TAB, "Tab"},
    {DIK_Q, "Q"},
    {DIK_W, "W"},
    {DIK_E, "E"},
    {DIK_R, "R"},
    {DIK_T, "T"},
    {DIK_Y, "Y"},
    {DIK_U, "U"},
    {DIK_I, "I"},
    {DIK_O, "O"},
    {DIK_P, "P"},
    {DIK_LBRACKET, "["},
    {DIK_RBRACKET, "]"},
    {DIK_RETURN, "Enter"},
    {DIK_LCONTROL, "Ctrl"},
    {DIK_A, "A"},
    {DIK_S, "S"},
    {DIK_D, "D"},
    {DIK_F, "F"},
    {DIK_G, "G"},
    {DIK_H, "H"},
    {DIK_J, "J"},
    {DIK_K, "K"},
    {DIK_L, "L"},
    {DIK_SEMICOLON, ";"},
    {DIK_APOSTROPHE, "'"},
    {DIK_GRAVE, "`"},
    {DIK_LSHIFT, "Shift"},
    {DIK_BACKSLASH, "\\"},
    {DIK_Z, "Z"},
    {DIK_X, "X"},
    {DIK_C, "C"},
    {DIK_V, "V"},
    {DIK_B, "B"},
    {DIK_N, "N"},
    {DIK_M, "M"},
    {DIK_COMMA, ","},
    {DIK_PERIOD, "."},
    {DIK_SLASH, "/"},
    {DIK_RSHIFT, "Right Shift"},
    {DIK_MULTIPLY, "Num *"},
    {DIK_LMENU, "Alt"},
    {DIK_SPACE, "Space"},
    {DIK_CAPITAL, "Caps Lock"},
    {DIK_F1, "F1"},
    {DIK_F2, "F2"},
    {DIK_F3, "F3"},
    {DIK_F4, "F4"},
    {DIK_F5, "F5"},
    {DIK_F6, "F6"},
    {DIK_F7, "F7"},
    {DIK_F8, "F8"},
    {DIK_F9, "F9"},
    {DIK_F10, "F10"},
    {DIK_NUMLOCK, "Num Lock"},
    {DIK_SCROLL, "Scroll Lock"},
    {DIK_NUMPAD7, "Num 7"},
    {DIK_NUMPAD8, "Num 8"},
    {DIK_NUMPAD9, "Num 9"},
    {DIK_SUBTRACT, "Num -"},
    {DIK_NUMPAD4, "Num 4"},
    {DIK_NUMPAD5, "Num 5"},
    {DIK_NUMPAD6, "Num 6"},
    {DIK_ADD, "Num +"},
    {DIK_NUMPAD1, "Num 1"},
    {DIK_NUMPAD2, "Num 2"},
    {DIK_NUMPAD3, "Num 3"},
    {DIK_NUMPAD0, "Num 0"},
    {DIK_DECIMAL, "Num Del"},
    {DIK_OEM_102, "<"},
    {DIK_F11, "F11"},
    {DIK_F12, "F12"},
    {DIK_F13, "F13"},
    {DIK_F14, "F14"},
    {DIK_F15, "F15"},
    {DIK_NUMPADENTER, "Num Enter"},
    {DIK_RCONTROL, "Right Ctrl"},
    {DIK_DIVIDE, "Num /"},
    {DIK_SYSRQ, "Prnt Scrn"},
    {DIK_RMENU, "Right Alt"},
    {DIK_PAUSE, "Pause"},
    {DIK_HOME, "Home"},
    {DIK_UP, "Up"},
    {DIK_PRIOR, "Page Up"},
    {DIK_LEFT, "Left"},
    {DIK_RIGHT, "Right"},
    {DIK_END, "End"},
    {DIK_DOWN, "Down"},
    {DIK_NEXT, "Page Down"},
    {DIK_INSERT, "Insert"},
    {DIK_DELETE, "Delete"},
    {DIK_LWIN, "Left Windows"},
    {DIK_RWIN, "Right Windows"},
    {DIK_APPS, "Application"},
};

// SDL scan codes (USB usage numbers) of the keys that have a scan code here.
struct SdlKey
{
    int sdl;
    DWORD dik;
};
// SDL scan codes name physical key positions, so the keyboard layout does not change the mapping.
// ObserveSdl drops a key that has no entry here.
const SdlKey kSdlKeys[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {SDL_SCANCODE_1, DIK_1},
    {SDL_SCANCODE_2, DIK_2},
    {SDL_SCANCODE_3, DIK_3},
    {SDL_SCANCODE_4, DIK_4},
    {SDL_SCANCODE_5, DIK_5},
    {SDL_SCANCODE_6, DIK_6},
    {SDL_SCANCODE_7, DIK_7},
    {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9},
    {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK},
    {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_Q, DIK_Q},
    {SDL_SCANCODE_W, DIK_W},
    {SDL_SCANCODE_E, DIK_E},
    {SDL_SCANCODE_R, DIK_R},
    {SDL_SCANCODE_T, DIK_T},
    {SDL_SCANCODE_Y, DIK_Y},
    {SDL_SCANCODE_U, DIK_U},
    {SDL_SCANCODE_I, DIK_I},
    {SDL_SCANCODE_O, DIK_O},
    {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
    {SDL_SCANCODE_RETURN, DIK_RETURN},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
    {SDL_SCANCODE_A, DIK_A},
    {SDL_SCANCODE_S, DIK_S},
    {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_F, DIK_F},
    {SDL_SCANCODE_G, DIK_G},
    {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_J, DIK_J},
    {SDL_SCANCODE_K, DIK_K},
    {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    {SDL_SCANCODE_Z, DIK_Z},
    {SDL_SCANCODE_X, DIK_X},
    {SDL_SCANCODE_C, DIK_C},
    {SDL_SCANCODE_V, DIK_V},
    {SDL_SCANCODE_B, DIK_B},
    {SDL_SCANCODE_N, DIK_N},
    {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_COMMA, DIK_COMMA},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD},
    {SDL_SCANCODE_SLASH, DIK_SLASH},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
    {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_SPACE, DIK_SPACE},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1},
    {SDL_SCANCODE_F2, DIK_F2},
    {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4},
    {SDL_SCANCODE_F5, DIK_F5},
    {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7},
    {SDL_SCANCODE_F8, DIK_F8},
    {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
    {SDL_SCANCODE_F11, DIK_F11},
    {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_RALT, DIK_RMENU},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_HOME, DIK_HOME},
    {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
    {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT},
    {SDL_SCANCODE_END, DIK_END},
    {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_INSERT, DIK_INSERT},
    {SDL_SCANCODE_DELETE, DIK_DELETE},
    {SDL_SCANCODE_LGUI, DIK_LWIN},
    {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_APPLICATION, DIK_APPS},
};

// Declared early because LayerState lists devices while the device's methods need State().
class CDevice;

// Everything the layer shares between its objects; one lock guards it.
struct LayerState
{
    // Recursive because locked methods call locked functions: GetDeviceData holds it through
    // DInput_PumpScript and DInput_Push, which each take it again. A plain mutex would deadlock
    // there.
    std::recursive_mutex lock;
    // Plain pointers that hold no reference; a device takes itself out in its last Release.
    std::vector<CDevice*> devices;
    // Sorted by time. Played events stay in it, and only the positions in scriptNext move on.
    std::vector<DInputScriptEvent> script;
    // Indexed by DInputDeviceKind, so the two kinds must have the values 0 and 1.
    size_t scriptNext[2] = {0, 0}; // next script event of each device kind
    DWORD scriptStart = 0;         // the script's time 0 on the clock, once started
    bool scriptStarted = false;    // the script's clock starts at the first read after it is set
    // Null means timeGetTime.
    DWORD (*clock)() = nullptr;
    // Number of live CDirectInput objects; the first installs the SDL observer and the last
    // removes it.
    int directInputs = 0;
    // Keeps ZK_INPUT_SCRIPT from being loaded more than once in a process; DInput_Reset does not
    // clear it.
    bool envScriptTried = false;
    // The observer that ours replaced. ObserveSdl passes each event on to it, and it is put back
    // at the end.
    Win32EventObserver previousObserver = nullptr;
    bool observing = false;
};

LayerState& State()
{
    static LayerState* state = new LayerState(); // outlives static destruction
    return *state;
}

DWORD Now()
{
    LayerState& s = State();
    // Event stamps and script timing both come from here, so a replaced clock moves them together.
    return s.clock ? s.clock() : timeGetTime();
}

// The COM basics both objects share: no other interfaces, and a count of
// references kept under the layer's lock (each object's Release decides what
// going away means for it).
template <class TInterface> class CLayerObject : public TInterface
{
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        // The out pointer is cleared even on refusal, so the caller is not left with a stale one.
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        return ++m_refs;
    }

protected:
    // The creator's own reference, so a new object needs no AddRef.
    ULONG m_refs = 1;
};

// One keyboard or mouse. Deliver is the only way in; events leave as a queue through GetDeviceData
// and as a snapshot through GetDeviceState. The data format and buffer size can change only while
// the device is not acquired.
class CDevice final : public CLayerObject<IDirectInputDevice8A>
{
public:
    explicit CDevice(DInputDeviceKind kind) : m_kind(kind) {}

    ULONG Release() override
    {
        LayerState& s = State();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        const ULONG left = --m_refs;
        if (left == 0) {
            // Must come before the delete, or the next DInput_Push would call into a freed device.
            // The lock may stay held across the delete because it belongs to LayerState, not to
            // the device.
            s.devices.erase(std::remove(s.devices.begin(), s.devices.end(), this), s.devices.end());
            StandIn::Record("dinput", "Release %s", Name());
            delete this;
        }
        return left;
    }
    HRESULT Unacquire() override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        StandIn::Record("dinput", "Unacquire %s", Name());
        // Not an error: a second Unacquire changes nothing.
        if (!m_acquired) return DI_NOEFFECT;
        m_acquired = false;
        // Unread events are dropped, so the next Acquire starts with an empty queue.
        m_buffer.clear();
        m_overflow = false;
        return DI_OK;
    }
    HRESULT Acquire() override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        // Without a format the device cannot be acquired, which is why SetDataFormat must come
        // first.
        if (!m_format) return DIERR_INVALIDPARAM;
        if (m_acquired) return DI_NOEFFECT;
        // A foreground device follows its window's activation.
        const bool background = (m_coop & DISCL_FOREGROUND) && m_window && GetForegroundWindow() != m_window;
        // The window test applies only with the foreground flag and a window set. A refusal leaves
        // the device unacquired, so the caller can simply try again later.
        if (background || StandIn::ShouldFail("dinput.Acquire")) {
            StandIn::Record("dinput", "Acquire %s refused", Name());
            return DIERR_OTHERAPPHASPRIO;
        }
        StandIn::Record("dinput", "Acquire %s", Name());
        m_acquired = true;
        return DI_OK;
    }
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        if (!format) return DIERR_INVALIDPARAM;
        // The size of the block that GetDeviceState will copy for this kind of device.
        const DWORD expected = m_kind == DInputKeyboard ? 256 : DWORD(sizeof(DIMOUSESTATE2));
        if (m_acquired) return DIERR_ACQUIRED;
        if (format->dwDataSize != expected) return DIERR_INVALIDPARAM;
        StandIn::Record("dinput", "SetDataFormat %s %u", Name(), unsigned(format->dwDataSize));
        m_format = true;
        return DI_OK;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        StandIn::Record("dinput", "SetCooperativeLevel %s 0x%X", Name(), unsigned(flags));
        // Two separate failure points, so that a caller's handling of E_NOTIMPL can be exercised
        // apart from the plain refusal.
        if (StandIn::ShouldFail("dinput.SetCooperativeLevel.notimpl")) return E_NOTIMPL;
        if (StandIn::ShouldFail("dinput.SetCooperativeLevel")) return DIERR_INVALIDPARAM;
        // Exactly one flag of each pair must be set. With both share flags set, share equals
        // neither single flag and the call is refused; with none set, it is 0 and is refused too.
        const DWORD share = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        if ((share != DISCL_EXCLUSIVE && share != DISCL_NONEXCLUSIVE) ||
            (focus != DISCL_FOREGROUND && focus != DISCL_BACKGROUND))
            return DIERR_INVALIDPARAM;
        // Stored only after the checks, so a refused call keeps the earlier window and flags.
        m_window = window;
        m_coop = flags;
        return DI_OK;
    }
    HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property != DIPROP_BUFFERSIZE) return DIERR_UNSUPPORTED;
        // The full size must be confirmed before the header is read as a DIPROPDWORD below.
        if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
        if (m_acquired) return DIERR_ACQUIRED;
        const DWORD size = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        StandIn::Record("dinput", "SetProperty %s BUFFERSIZE %u", Name(), unsigned(size));
        // Leaving the acquired state empties the queue, so a new size never meets older entries.
        // Zero turns buffering off.
        m_bufferSize = size;
        return DI_OK;
    }
    HRESULT GetProperty(DIPROPID property, DIPROPHEADER* header) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (property == DIPROP_BUFFERSIZE) {
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_bufferSize;
            return DI_OK;
        }
        if (property == DIPROP_KEYNAME) {
            // For a key name the header is the front of a DIPROPSTRING, and dwObj carries the scan
            // code to look up.
            if (m_kind != DInputKeyboard || header->dwSize != sizeof(DIPROPSTRING) || header->dwHow != DIPH_BYOFFSET)
                return DIERR_INVALIDPARAM;
            const char* name = DInput_KeyName(header->dwObj);
            if (!name) return DIERR_OBJECTNOTFOUND;
            DIPROPSTRING* out = reinterpret_cast<DIPROPSTRING*>(header);
            size_t i = 0;
            // Stops one short of the array to leave room for the terminator, so a longer name
            // would be cut. The cast through unsigned char prevents sign extension.
            for (; name[i] && i + 1 < sizeof(out->wsz) / sizeof(out->wsz[0]); ++i)
                out->wsz[i] = WCHAR(static_cast<unsigned char>(name[i]));
            out->wsz[i] = 0;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }
    // On input, count is the room in data; on success it becomes the number of events taken.
    // Reading also drives the script, so due events can appear during this very call.
    HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        if (!count || objectSize != sizeof(DIDEVICEOBJECTDATA)) return DIERR_INVALIDPARAM;
        if (!m_acquired) {
            *count = 0;
            return DIERR_NOTACQUIRED;
        }
        // Script events are released by a reader that can take them, not lost to one that cannot.
        DInput_PumpScript(m_kind);
        if (StandIn::ShouldFail("dinput.GetDeviceData")) {
            // As when another program took the device: input is lost until acquired again.
            m_acquired = false;
            m_buffer.clear();
            *count = 0;
            return DIERR_INPUTLOST;
        }
        if (m_bufferSize == 0) {
            *count = 0;
            // An unbuffered device still tracks its state, so GetDeviceState works where this call
            // is refused.
            return DIERR_NOTBUFFERED;
        }
        // With room for 10 and 3 events queued, n is 3; with room for 2, the third stays for the
        // next call.
        const size_t n = std::min<size_t>(*count, m_buffer.size());
        // A null data pointer copies nothing, but without DIGDD_PEEK the events are still removed,
        // which lets a caller flush the queue.
        for (size_t i = 0; i < n; ++i)
            if (data) data[i] = m_buffer[i];
        if (!(flags & DIGDD_PEEK)) m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(n));
        *count = DWORD(n);
        // The overflow is reported once and then forgotten. The events copied above are valid in
        // that case too.
        const bool overflow = m_overflow;
        m_overflow = false;
        return overflow ? DI_BUFFEROVERFLOW : DI_OK;
    }
    HRESULT GetDeviceState(DWORD size, void* state) override
    {
        std::lock_guard<std::recursive_mutex> g(State().lock);
        if (!state) return DIERR_INVALIDPARAM;
        if (!m_acquired) return DIERR_NOTACQUIRED;
        // Scripted events that are due must be applied before the copy, or the snapshot would lag
        // one read behind.
        DInput_PumpScript(m_kind);
        if (m_kind == DInputKeyboard) {
            if (size != 256) return DIERR_INVALIDPARAM;
            std::memcpy(state, m_keys, 256);
        } else {
            if (size != sizeof(DIMOUSESTATE2)) return DIERR_INVALIDPARAM;
            std::memcpy(state, &m_mouse, sizeof(m_mouse));
            // Axes are movement since the last read, while buttons persist. Moves of 5 and -2 read
            // as 3, and the next read gives 0 if nothing moved.
            m_mouse.lX = m_mouse.lY = m_mouse.lZ = 0;
        }
        return DI_OK;
    }

    // One event from any source; only an acquired device keeps it.
    void Deliver(DWORD offset, DWORD data, DWORD time)
    {
        // Input that arrives while the device is not acquired is dropped, not kept for later.
        if (!m_acquired) return;
        if (m_kind == DInputKeyboard) {
            // The buffer keeps any offset it is given, so readers can be checked against bad ones.
            if (offset < 256) m_keys[offset] = BYTE(data & 0x80);
        } else if (offset == DIMOFS_X) {
            // A negative movement arrives wrapped in a DWORD: 0xFFFFFFFD turns back into -3 here.
            m_mouse.lX += LONG(data);
        } else if (offset == DIMOFS_Y) {
            m_mouse.lY += LONG(data);
        } else if (offset == DIMOFS_Z) {
            m_mouse.lZ += LONG(data);
        } else if (offset >= DIMOFS_BUTTON0 && offset <= DIMOFS_BUTTON7) {
            m_mouse.rgbButtons[offset - DIMOFS_BUTTON0] = BYTE(data & 0x80);
        } else {
            // Unlike the keyboard branch, an unknown mouse offset reaches neither the state nor
            // the queue.
            return;
        }
        // When full, the newest event is dropped and the older ones stay: with size 2, a third
        // unread event only sets the overflow flag. The state was updated above, so the snapshot
        // stays right. Size 0 ends here every time, without an overflow.
        if (m_buffer.size() >= m_bufferSize) {
            m_overflow = m_bufferSize != 0;
            return;
        }
        // The number grows only for queued events, so a dropped one leaves no gap in the sequence.
        m_buffer.push_back({offset, data, time, ++m_sequence, 0});
    }

    DInputDeviceKind Kind() const { return m_kind; }
    const char* Name() const { return m_kind == DInputKeyboard ? "keyboard" : "mouse"; }

private:
    DInputDeviceKind m_kind;
    bool m_acquired = false;
    // Set by the first accepted SetDataFormat and never cleared, so reacquiring needs no new
    // format.
    bool m_format = false;
    bool m_overflow = false;
    DWORD m_coop = 0;
    // Only compared with the foreground window; the device does not own it.
    HWND m_window = nullptr;
    DWORD m_bufferSize = 0;
    DWORD m_sequence = 0;
    // Oldest event first, never more than m_bufferSize entries.
    std::deque<DIDEVICEOBJECTDATA> m_buffer;
    // Indexed by scan code; a byte is 0x80 while the key is down and 0 otherwise.
    BYTE m_keys[256] = {};
    DIMOUSESTATE2 m_mouse = {};
};

// What the window's SDL queue says about the keyboard and mouse.
void ObserveSdl(const SDL_Event& event)
{
    LayerState& s = State();
    Win32EventObserver previous = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        // Copied under the lock but called after it is released, so the other observer does not
        // run while this layer is locked.
        previous = s.previousObserver;
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // A held key makes SDL repeat the key-down; only real changes are passed on.
            if (event.key.repeat) break;
            for (const SdlKey& k : kSdlKeys)
                if (k.sdl == int(event.key.keysym.scancode)) {
                    DInput_Push(DInputKeyboard, k.dik, event.type == SDL_KEYDOWN ? 0x80 : 0);
                    break;
                }
            break;
        }
        case SDL_MOUSEMOTION:
            // An axis that did not move makes no event, so a purely horizontal move takes one
            // place in the queue, not two.
            if (event.motion.xrel) DInput_Push(DInputMouse, DIMOFS_X, DWORD(event.motion.xrel));
            if (event.motion.yrel) DInput_Push(DInputMouse, DIMOFS_Y, DWORD(event.motion.yrel));
            break;
        case SDL_MOUSEWHEEL:
            // One wheel notch counts as 120: two notches towards the user give -240, carried
            // wrapped in the DWORD.
            if (event.wheel.y) DInput_Push(DInputMouse, DIMOFS_Z, DWORD(event.wheel.y * 120));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // SDL numbers left, middle, right, X1, X2; the platform left, right, middle, 4, 5.
            static const int kButton[] = {-1, 0, 2, 1, 3, 4};
            // SDL counts buttons from 1, so index 0 is a filler. SDL's right button, 3, maps to 1
            // and becomes DIMOFS_BUTTON0 + 1. Buttons from 6 up are ignored.
            const int b = event.button.button < 6 ? kButton[event.button.button] : -1;
            if (b >= 0)
                DInput_Push(DInputMouse, DWORD(DIMOFS_BUTTON0 + b), event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0);
            break;
        }
        default:
            break;
        }
    }
    if (previous) previous(event);
}

// Creates devices and, by its own lifetime, keeps the SDL observer installed. It keeps no list of
// its devices; they can outlive it, but then receive no more SDL events.
class CDirectInput final : public CLayerObject<IDirectInput8A>
{
public:
    ULONG Release() override
    {
        LayerState& s = State();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        const ULONG left = --m_refs;
        if (left == 0) {
            StandIn::Record("dinput", "Release DirectInput");
            // The count must drop on each final Release, so it stands first in the condition. Only
            // the last object restores the earlier observer.
            if (--s.directInputs == 0 && s.observing) {
                Win32_SetEventObserver(s.previousObserver);
                s.previousObserver = nullptr;
                s.observing = false;
            }
            delete this;
        }
        return left;
    }
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) override
    {
        LayerState& s = State();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        if (!device) return DIERR_INVALIDPARAM;
        *device = nullptr;
        // Aggregation is not supported. The result was cleared first, so each later failure leaves
        // the caller with null.
        if (outer) return DIERR_INVALIDPARAM;
        DInputDeviceKind kind;
        if (SameGuid(guid, GUID_SysKeyboard))
            kind = DInputKeyboard;
        else if (SameGuid(guid, GUID_SysMouse))
            kind = DInputMouse;
        else
            return DIERR_DEVICENOTREG;
        if (StandIn::ShouldFail(kind == DInputKeyboard ? "dinput.CreateDevice.keyboard" : "dinput.CreateDevice.mouse"))
            return DIERR_GENERIC;
        CDevice* d = new CDevice(kind);
        // The list takes no reference: the single one from construction belongs to the caller.
        s.devices.push_back(d);
        StandIn::Record("dinput", "CreateDevice %s", d->Name());
        *device = d;
        return DI_OK;
    }
};

// Reads a number: decimal, or hexadecimal when written "0x" (a leading 0 is not octal: "010" is 10),
// with an optional sign; false when anything else follows or it does not fit a long.
bool ParseNumber(const std::string& text, long& value)
{
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
    int base = 10;
    // Needs a character after the 0, so a lone "0" stays decimal.
    if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // Catches text with no digits at all: empty, a sign alone, or "0x" alone.
    if (at >= text.size()) return false;
    unsigned long long magnitude = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // "0x1F" goes 0, 1, then 1 * 16 + 15 = 31.
        magnitude = magnitude * unsigned(base) + unsigned(digit);
        // Tested after each digit, so the value cannot overflow 64 bits however long the text is.
        if (magnitude > 0x7FFFFFFFFFFFull) return false; // far beyond any field's range
    }
    value = negative ? -long(magnitude) : long(magnitude);
    return true;
}

// Reads four words: a time in milliseconds, "key" or "mouse", what changes, and its value.
// Examples are "1500 key 0x1E down", "1600 mouse x -5" and "1700 mouse button0 up". On false, ev
// may be partly filled and must not be used.
bool ParseLine(const std::string& raw, DInputScriptEvent& ev)
{
    std::istringstream in(raw);
    std::string time, device, what, value, extra;
    in >> time >> device >> what >> value;
    // A fifth word rejects the line. Missing words stay empty and fail the checks below.
    if (in >> extra) return false;
    long t = 0;
    if (!ParseNumber(time, t) || t < 0 || t > 0x7FFFFFFF) return false;
    ev.time = u32(t);
    if (device == "key") {
        long code = 0;
        if (!ParseNumber(what, code) || code < 0 || code > 255) return false;
        if (value != "down" && value != "up") return false;
        ev.kind = DInputKeyboard;
        ev.offset = DWORD(code);
        ev.data = value == "down" ? 0x80 : 0;
        return true;
    }
    if (device != "mouse") return false;
    ev.kind = DInputMouse;
    if (what == "x" || what == "y" || what == "z") {
        long delta = 0;
        if (!ParseNumber(value, delta) || delta < -0x7FFFFFFFL || delta > 0x7FFFFFFFL) return false;
        ev.offset = what == "x" ? DIMOFS_X : what == "y" ? DIMOFS_Y : DIMOFS_Z;
        // Wrapped for transport: "-5" becomes 0xFFFFFFFB, and Deliver casts it back to -5.
        ev.data = DWORD(s32(delta));
        return true;
    }
    // Exactly one digit from 0 to 7 after "button", which keeps the offset within the eight
    // buttons that Deliver accepts.
    if (what.size() == 7 && what.compare(0, 6, "button") == 0 && what[6] >= '0' && what[6] <= '7') {
        if (value != "down" && value != "up") return false;
        ev.offset = DWORD(DIMOFS_BUTTON0 + (what[6] - '0'));
        ev.data = value == "down" ? 0x80 : 0;
        return true;
    }
    return false;
}

} // namespace

void DInput_Push(DInputDeviceKind kind, DWORD offset, DWORD data, DWORD time)
{
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Each live device of the kind gets its own copy. With no acquired device the event is lost.
    for (CDevice* d : s.devices)
        if (d->Kind() == kind) d->Deliver(offset, data, time);
}

void DInput_Push(DInputDeviceKind kind, DWORD offset, DWORD data)
{
    DInput_Push(kind, offset, data, Now());
}

void DInput_SetScript(const std::vector<DInputScriptEvent>& events)
{
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.script = events;
    // The sort must be stable: events with the same time keep the order in which they were
    // written, such as a modifier before its key.
    std::stable_sort(s.script.begin(), s.script.end(),
                     [](const DInputScriptEvent& a, const DInputScriptEvent& b) { return a.time < b.time; });
    s.scriptNext[0] = s.scriptNext[1] = 0;
    s.scriptStart = 0;
    // The new script's time 0 is taken at the next read, not here.
    s.scriptStarted = false;
}

// Appends to out without clearing it. A bad line is logged and skipped and makes the result false,
// but the good lines before and after it are still added.
bool DInput_ParseScript(const char* text, std::vector<DInputScriptEvent>& out)
{
    bool ok = true;
    std::istringstream in(text ? text : "");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A comment runs from the first # or ; to the end of the line, also after an event.
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos) line.erase(comment);
        // The \r matters for files with Windows line ends, where an empty line still holds one.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        DInputScriptEvent ev{};
        if (!ParseLine(line, ev)) {
            Msg("! input script: line %d not understood: %.80s", number, line.c_str());
            ok = false;
            continue;
        }
        out.push_back(ev);
    }
    return ok;
}

bool DInput_LoadScript(const char* path)
{
    std::ifstream file(path ? path : "", std::ios::binary);
    // An unreadable file leaves the current script in place.
    if (!file) {
        Msg("! input script: cannot read [%s]", path ? path : "");
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::vector<DInputScriptEvent> events;
    // The result is ignored on purpose of loading: a script with bad lines still plays its good
    // ones, and the bad ones have been logged.
    DInput_ParseScript(text.str().c_str(), events);
    DInput_SetScript(events);
    Msg("* input script [%s]: %u events", path, unsigned(events.size()));
    return true;
}

size_t DInput_ScriptEventsLeft()
{
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    size_t pending = 0;
    // Each kind is counted from its own position, since one device may have read further than the
    // other. Keyboard events already played are not counted again while the mouse position lags
    // behind.
    for (int kind = 0; kind < 2; ++kind)
        for (size_t i = s.scriptNext[kind]; i < s.script.size(); ++i)
            pending += s.script[i].kind == kind;
    return pending;
}

void DInput_PumpScript(DInputDeviceKind kind)
{
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // An empty script does not start the clock, so a script set later still begins at its own
    // first read.
    if (s.script.empty()) return;
    // Time 0 is the first read, so a slow start-up does not bunch up the first events.
    if (!s.scriptStarted) {
        s.scriptStarted = true;
        s.scriptStart = Now();
    }
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    const DWORD elapsed = Now() - s.scriptStart;
    // One due time per read: a press and a release scripted apart never reach the reader
    // together, however late the read comes (a late Alt+F4 would otherwise never be held).
    size_t& next = s.scriptNext[kind];
    bool released = false;
    u32 releasedTime = 0;
    for (; next < s.script.size(); ++next) {
        const DInputScriptEvent& ev = s.script[next];
        // Events of the other kind are passed over here; that kind's own position still points to
        // them.
        if (ev.kind != kind) continue;
        // With events at 100, 100 and 150 and a read at 400, both events at 100 go out and 150
        // waits for the next read. The break leaves next on the waiting event.
        if (ev.time > elapsed || (released && ev.time != releasedTime)) break;
        released = true;
        releasedTime = ev.time;
        // Stamped with the scheduled time, not the time of the read, so a late read keeps the
        // script's spacing.
        DInput_Push(ev.kind, ev.offset, ev.data, s.scriptStart + ev.time);
    }
}

// Null returns to timeGetTime. Change the clock before a script starts: scriptStart is not
// converted, so elapsed time would mix two clocks.
void DInput_SetClock(DWORD (*clock)())
{
    std::lock_guard<std::recursive_mutex> g(State().lock);
    State().clock = clock;
}

DWORD DInput_Now()
{
    return Now();
}

// Clears the script and the clock only. Devices, their queues and the SDL observer stay as they
// are.
void DInput_Reset()
{
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.script.clear();
    s.scriptNext[0] = s.scriptNext[1] = 0;
    s.scriptStart = 0;
    s.scriptStarted = false;
    s.clock = nullptr;
}

const char* DInput_KeyName(DWORD scanCode)
{
    for (const KeyName& k : kKeyNames)
        if (k.code == scanCode) return k.name;
    // Null tells GetProperty to answer DIERR_OBJECTNOTFOUND.
    return nullptr;
}

// Counts devices that have not had their last Release, acquired or not.
int DInput_LiveDevices()
{
    std::lock_guard<std::recursive_mutex> g(State().lock);
    return int(State().devices.size());
}

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, void** out, IUnknown* outer)
{
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_INVALIDPARAM;
    // Only the exact version is accepted; older and newer callers get different errors.
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (!SameGuid(iid, IID_IDirectInput8A)) return DIERR_NOINTERFACE;
    if (StandIn::ShouldFail("dinput.DirectInput8Create")) return DIERR_GENERIC;
    LayerState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    StandIn::Record("dinput", "DirectInput8Create 0x%X", unsigned(version));
    // Only the first live object installs the observer. Installing it again would save ObserveSdl
    // as its own predecessor, and each event would then call itself without end.
    if (s.directInputs++ == 0 && !s.observing) {
        s.previousObserver = Win32_SetEventObserver(ObserveSdl);
        s.observing = true;
    }
    if (!s.envScriptTried) {
        // Set before loading, so a missing file is not tried again. A failed load does not make
        // the creation fail.
        s.envScriptTried = true;
        if (const char* path = std::getenv("ZK_INPUT_SCRIPT"); path && *path) DInput_LoadScript(path);
    }
    *out = new CDirectInput();
    return DI_OK;
}
