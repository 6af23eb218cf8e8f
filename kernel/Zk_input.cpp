// The input object: reading the devices, delivering the events, the receiver stack.
#include "kernel/Zk_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "platform/core/zkCore.h"
#include "platform/dinput/dinput.h"
#include "platform/win32/windows.h"

// The constructor does not set this pointer. State queries accept null here and report nothing
// held, while capture and release need the object to exist.
CInput* pInput = nullptr;
bool g_inputExclusive = true;
float psMouseSens = 0.12f;
Flags32 psMouseInvert = {0};

namespace {

// The receiver that stays at the bottom of every stack.
IInputReceiver g_defaultReceiver;
// Alt+F4 ends the game once per process.
bool g_altF4Done = false;

// DirectInput key codes, used directly as indices into m_keyState; right Alt is left Alt's code
// plus 128.
enum : int {
    kKeyF4 = 62,
    kKeyLAlt = 56,
    kKeyRAlt = 184,
};

// The receiver-facing state of the input object; a receiver used without one sees nothing held.
CInput* Input()
{
    return pInput;
}

} // namespace

// ---- IInputReceiver ------------------------------------------------------------------------

void IInputReceiver::IR_Capture()
{
    VERIFY(pInput);
    pInput->iCapture(this);
}

void IInputReceiver::IR_Release()
{
    VERIFY(pInput);
    pInput->iRelease(this);
}

// Ends whatever the receiver still believes is held by sending it a release for each key and
// button marked down in the input object's tables. The tables themselves are left alone, so this
// has to run before ClearStates; afterwards it would find nothing to release.
void IInputReceiver::IR_OnDeactivate()
{
    for (int key = 0; key < CInput::COUNT_KB_BUTTONS; ++key)
        if (IR_GetKeyState(key)) IR_OnKeyboardRelease(key);
    for (int button = 0; button < CInput::COUNT_MOUSE_BUTTONS; ++button)
        if (IR_GetBtnState(button)) IR_OnMouseRelease(button);
    // The first argument names the axis by its DirectInput offset: 0 is x, 4 is y, as in
    // MouseUpdate.
    IR_OnMouseStop(0, 0);
    IR_OnMouseStop(4, 0);
}

BOOL IInputReceiver::IR_GetKeyState(int key)
{
    return Input() ? Input()->iGetAsyncKeyState(key) : FALSE;
}

BOOL IInputReceiver::IR_GetBtnState(int button)
{
    return Input() ? Input()->iGetAsyncBtnState(button) : FALSE;
}

void IInputReceiver::IR_GetLastMouseDelta(Ivector2& delta)
{
    if (Input())
        Input()->iGetLastMouseDelta(delta);
    else
        delta.set(0, 0);
}

void IInputReceiver::IR_GetMousePosScreen(Ivector2& p)
{
    POINT pt{0, 0};
    GetCursorPos(&pt);
    p.set(pt.x, pt.y);
}

void IInputReceiver::IR_GetMousePosReal(HWND window, Ivector2& p)
{
    POINT pt{0, 0};
    GetCursorPos(&pt);
    // Without a window the point stays in screen coordinates.
    if (window) ScreenToClient(window, &pt);
    p.set(pt.x, pt.y);
}

void IInputReceiver::IR_GetMousePosReal(Ivector2& p)
{
    IR_GetMousePosReal(Device.m_hWnd, p);
}

// Maps the client area to -1..1 on both axes, with -1 at the left and top. In a window 800 wide, x
// = 200 gives 200 * 2 / 800 - 1 = -0.5. A zero size counts as 1 to avoid dividing by zero, and a
// cursor outside the window gives values beyond the range.
void IInputReceiver::IR_GetMousePosIndependent(Fvector2& p)
{
    Ivector2 real;
    IR_GetMousePosReal(real);
    const float w = Device.m_width ? float(Device.m_width) : 1.f;
    const float h = Device.m_height ? float(Device.m_height) : 1.f;
    p.set(float(real.x) * 2.f / w - 1.f, float(real.y) * 2.f / h - 1.f);
}

void IInputReceiver::IR_GetMousePosIndependentCrop(Fvector2& p)
{
    IR_GetMousePosIndependent(p);
    p.x = std::clamp(p.x, -1.f, 1.f);
    p.y = std::clamp(p.y, -1.f, 1.f);
}

// ---- CInput --------------------------------------------------------------------------------

CInput::CInput(BOOL exclusive, int devices)
    : m_pDI(nullptr), m_pMouse(nullptr), m_pKeyboard(nullptr), m_mouseStopDelay(25), m_curTime(0)
{
    Log("Starting INPUT device...");
    g_inputExclusive = exclusive != FALSE;
    ClearStates();

    // Runs while both device pointers are still null, so iCapture polls nothing here. From then on
    // the stack has a bottom entry to fall back to when other receivers release.
    iCapture(&g_defaultReceiver);

    void* di = nullptr;
    R_CHK(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &di, nullptr));
    m_pDI = static_cast<IDirectInput8A*>(di);

    // Foreground access means that the system takes the devices away when the window loses the
    // foreground, which is why ReadBuffer and OnAppActivate acquire them again. Nothing is
    // acquired here: the first read fails as not acquired and ReadBuffer then does it.
    const u32 share = exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE;
    if (m_pDI && (devices & DEVICE_KEYBOARD))
        CreateInputDevice(&m_pKeyboard, &GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_FOREGROUND | share, MOUSE_BUFFER);
    if (m_pDI && (devices & DEVICE_MOUSE))
        CreateInputDevice(&m_pMouse, &GUID_SysMouse, &c_dfDIMouse2, DISCL_FOREGROUND | share | DISCL_NOWINKEY,
                          MOUSE_BUFFER);

    // The core debug layer of this build shows no dialogs, so there is no dialog
    // callback to switch the input's exclusivity around.

    Device.seq_app_activate.Add(this, 0x22222222);
    Device.seq_app_deactivate.Add(this, 0x22222222);
    Device.seq_frame.Add(this, 0x33333333);
}

CInput::~CInput()
{
    // Leaves the registries first, so that no frame or activation callback can reach a device that
    // is already released.
    Device.seq_frame.Remove(this);
    Device.seq_app_deactivate.Remove(this);
    Device.seq_app_activate.Remove(this);
    if (m_pMouse) {
        m_pMouse->Unacquire();
        m_pMouse->Release();
        m_pMouse = nullptr;
    }
    if (m_pKeyboard) {
        m_pKeyboard->Unacquire();
        m_pKeyboard->Release();
        m_pKeyboard = nullptr;
    }
    if (m_pDI) {
        // The count after this release is what the platform's log line shows.
        Log("Input: ", u32(m_pDI->Release()));
        m_pDI = nullptr;
    }
    m_receivers.clear();
}

// Creates and configures a device, leaving it unacquired. If creation fails, *device stays null
// and the other methods skip that device. A failure in a later step is only reported: the device
// is kept, and the result returned is that of the buffer size step.
HRESULT CInput::CreateInputDevice(IDirectInputDevice8A** device, const void* guid, const void* format, u32 level,
                                  u32 bufferSize)
{
    *device = nullptr;
    HRESULT hr = m_pDI->CreateDevice(*static_cast<const GUID*>(guid), device, nullptr);
    if (FAILED(hr) || !*device) {
        Debug.error(hr, "_hr", "Zk_input", 117, "CInput::CreateInputDevice");
        *device = nullptr;
        return hr;
    }
    hr = (*device)->SetDataFormat(static_cast<const DIDATAFORMAT*>(format));
    if (FAILED(hr)) Debug.error(hr, "_hr", "Zk_input", 117, "CInput::CreateInputDevice");
    hr = (*device)->SetCooperativeLevel(Device.m_hWnd, level);
    if (hr == E_NOTIMPL)
        Log("! INPUT: Can't set coop level. Emulation???");
    else if (FAILED(hr))
        Debug.error(hr, "_hr", "Zk_input", 117, "CInput::CreateInputDevice");

    // A device starts with a buffer size of zero, and GetDeviceData works only with a buffer, so
    // this has to be set before the first read.
    DIPROPDWORD prop{};
    prop.diph.dwSize = sizeof(DIPROPDWORD);
    prop.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    prop.diph.dwObj = 0;
    prop.diph.dwHow = DIPH_DEVICE;
    prop.dwData = bufferSize;
    hr = (*device)->SetProperty(DIPROP_BUFFERSIZE, &prop.diph);
    if (FAILED(hr)) Debug.error(hr, "_hr", "Zk_input", 117, "CInput::CreateInputDevice");
    return hr;
}

// Forgets held keys and buttons without telling any receiver, and drops pending mouse stops along
// with the time stamps.
void CInput::ClearStates()
{
    std::memset(m_mouseState, 0, sizeof(m_mouseState));
    std::memset(m_keyState, 0, sizeof(m_keyState));
    std::memset(m_mouseTimeStamp, 0, sizeof(m_mouseTimeStamp));
    std::memset(m_mouseTimeSave, 0, sizeof(m_mouseTimeSave));
    std::memset(m_mouseDelta, 0, sizeof(m_mouseDelta));
}

// Takes up to MOUSE_BUFFER waiting events; out must have room for that many. Returns their number,
// or -1 when the device can't be read. The difference between 0 and -1 matters: MouseUpdate takes
// 0 as a mouse at rest and may send stops, but does nothing on -1.
int CInput::ReadBuffer(IDirectInputDevice8A* device, void* out)
{
    DIDEVICEOBJECTDATA* data = static_cast<DIDEVICEOBJECTDATA*>(out);
    DWORD count = MOUSE_BUFFER;
    HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &count, 0);
    if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        if (FAILED(device->Acquire())) return -1;
        // The count is both input and output, so the failed call may have changed it.
        count = MOUSE_BUFFER;
        hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &count, 0);
        if (FAILED(hr)) return -1;
    }
    if (FAILED(hr)) return -1;
    // The device never hands out more than asked; the clamp keeps the loops inside the array regardless.
    return int(std::min<DWORD>(count, MOUSE_BUFFER));
}

// Delivers the buffered presses and releases in order, then a hold for every key that is down. A
// key pressed in this batch and not released therefore gets its press and its first hold in the
// same call.
void CInput::KeyUpdate()
{
    DIDEVICEOBJECTDATA data[MOUSE_BUFFER];
    const int count = ReadBuffer(m_pKeyboard, data);
    if (count < 0) return;

    for (int i = 0; i < count; ++i) {
        const DWORD key = data[i].dwOfs;
        // An offset past the key table is not a key of this keyboard.
        if (key >= DWORD(COUNT_KB_BUTTONS)) continue;
        // The high bit of the data means pressed, so the table holds 128 or 0. It is written
        // before the handler runs, so a handler that asks for the key sees the new state.
        m_keyState[key] = int(data[i].dwData & 0x80);
        // Looked up again for each event because a handler may capture or release input and so
        // change the top.
        if (IInputReceiver* top = CurrentIR()) {
            if (m_keyState[key])
                top->IR_OnKeyboardPress(int(key));
            else
                top->IR_OnKeyboardRelease(int(key));
        }
    }
    for (int key = 0; key < COUNT_KB_BUTTONS; ++key)
        if (m_keyState[key])
            if (IInputReceiver* top = CurrentIR()) top->IR_OnKeyboardHold(key);

    // The keys stay down over many frames; the flag keeps the two events from being queued again
    // on each. The lock is held across both so that they go in together.
    if (!g_altF4Done && m_keyState[kKeyF4] && (m_keyState[kKeyLAlt] || m_keyState[kKeyRAlt])) {
        g_altF4Done = true;
        Engine.m_events.EventsLock.Enter();
        Engine.m_events.Defer("KERNEL:disconnect");
        Engine.m_events.Defer("KERNEL:quit");
        Engine.m_events.EventsLock.Leave();
    }
}

void CInput::MouseUpdate()
{
    DIDEVICEOBJECTDATA data[MOUSE_BUFFER];
    const int count = ReadBuffer(m_pMouse, data);
    if (count < 0) return;

    int before[COUNT_MOUSE_BUTTONS];
    // The state before this batch: a button gets a hold only if it was down here and is down after
    // the batch, so a fresh press is not also a hold.
    std::memcpy(before, m_mouseState, sizeof(before));
    std::memset(m_mouseDelta, 0, sizeof(m_mouseDelta));

    for (int i = 0; i < count; ++i) {
        const DIDEVICEOBJECTDATA& ev = data[i];
        const bool pressed = (ev.dwData & 0x80) != 0;
        IInputReceiver* top = CurrentIR();
        switch (ev.dwOfs) {
        case DIMOFS_X:
            // Movement is relative and summed over the batch: 3, 4 and -2 give one move of 5. The
            // data field is unsigned, so the cast is what restores negative steps.
            m_mouseDelta[0] += int(s32(ev.dwData));
            m_mouseTimeStamp[0] = ev.dwTimeStamp;
            break;
        case DIMOFS_Y:
            m_mouseDelta[1] += int(s32(ev.dwData));
            m_mouseTimeStamp[1] = ev.dwTimeStamp;
            break;
        case DIMOFS_Z:
            m_mouseDelta[2] += int(s32(ev.dwData));
            m_mouseTimeStamp[2] = ev.dwTimeStamp;
            break;
        case DIMOFS_BUTTON0:
        case DIMOFS_BUTTON1:
        case DIMOFS_BUTTON2: {
            // Button offsets are consecutive bytes, so the difference is the button's index.
            const int button = int(ev.dwOfs - DIMOFS_BUTTON0);
            m_mouseState[button] = pressed ? 1 : 0;
            if (top) {
                if (pressed)
                    top->IR_OnMousePress(button);
                else
                    top->IR_OnMouseRelease(button);
            }
            break;
        }
        case DIMOFS_BUTTON3:
        case DIMOFS_BUTTON4:
        case DIMOFS_BUTTON5:
        case DIMOFS_BUTTON6:
        case DIMOFS_BUTTON7: {
            // Extra buttons arrive as key codes: the fourth button is KEY_MOUSE_EXTRA + 3. They
            // are not recorded in either state table.
            const int key = KEY_MOUSE_EXTRA + int(ev.dwOfs - DIMOFS_BUTTON0);
            if (top) {
                if (pressed)
                    top->IR_OnKeyboardPress(key);
                else
                    top->IR_OnKeyboardRelease(key);
            }
            break;
        }
        default:
            break;
        }
    }

    for (int button = 0; button < COUNT_MOUSE_BUTTONS; ++button)
        if (m_mouseState[button] && before[button])
            if (IInputReceiver* top = CurrentIR()) top->IR_OnMouseHold(button);

    IInputReceiver* top = CurrentIR();
    // Move and wheel go out once per batch, after its button events; steps that cancel out send no
    // move.
    if (count > 0) {
        if (top && (m_mouseDelta[0] || m_mouseDelta[1])) top->IR_OnMouseMove(m_mouseDelta[0], m_mouseDelta[1]);
        if (top && m_mouseDelta[2]) top->IR_OnMouseWheel(m_mouseDelta[2]);
        return;
    }
    // A non-zero stamp means the axis has moved and its stop is still owed. With the delay of 25,
    // a last event at 1000 brings the stop on the first empty poll at 1025 or later; zeroing the
    // stamp makes it a single stop.
    if (m_mouseTimeStamp[1] && m_curTime - m_mouseTimeStamp[1] >= m_mouseStopDelay) {
        m_mouseTimeStamp[1] = 0;
        if (top) top->IR_OnMouseStop(4, 0);
    }
    if (m_mouseTimeStamp[0] && m_curTime - m_mouseTimeStamp[0] >= m_mouseStopDelay) {
        m_mouseTimeStamp[0] = 0;
        if (top) top->IR_OnMouseStop(0, 0);
    }
}

void CInput::OnFrame()
{
    if (Device.Statistic) Device.Statistic->m_input.Begin();
    // Taken before the mouse is polled, since MouseUpdate measures the stop delay against it.
    m_curTime = Device.TimerAsync_MMT();
    if (m_pKeyboard) KeyUpdate();
    if (m_pMouse) MouseUpdate();
    if (Device.Statistic) Device.Statistic->m_input.End();
}

IInputReceiver* CInput::CurrentIR()
{
    return m_receivers.empty() ? nullptr : m_receivers.back();
}

// Polls first, so events already waiting go to the old receiver, which is then deactivated before
// the new one is pushed and activated. Clearing the stamps spares the new receiver a stop for
// movement it never saw. Key states are kept, so a key still down sends holds to the new receiver.
void CInput::iCapture(IInputReceiver* receiver)
{
    VERIFY(receiver);
    if (m_pMouse) MouseUpdate();
    if (m_pKeyboard) KeyUpdate();
    if (IInputReceiver* top = CurrentIR()) top->IR_OnDeactivate();
    m_receivers.push_back(receiver);
    receiver->IR_OnActivate();
    std::memset(m_mouseTimeStamp, 0, sizeof(m_mouseTimeStamp));
    std::memset(m_mouseTimeSave, 0, sizeof(m_mouseTimeSave));
    std::memset(m_mouseDelta, 0, sizeof(m_mouseDelta));
}

// Releasing the top deactivates it and activates the one below. A receiver further down is removed
// without any call, since it was deactivated when another was captured above it; one that is not
// on the stack is ignored.
void CInput::iRelease(IInputReceiver* receiver)
{
    if (!receiver || m_receivers.empty()) return;
    if (receiver == m_receivers.back()) {
        receiver->IR_OnDeactivate();
        m_receivers.pop_back();
        // Releasing the last receiver leaves no top to activate.
        if (IInputReceiver* top = CurrentIR()) top->IR_OnActivate();
        return;
    }
    for (auto it = m_receivers.rbegin(); it != m_receivers.rend(); ++it)
        if (*it == receiver) {
            // A reverse iterator's base is one element further on. With A, B, C on the stack and B
            // found, it.base() is C and std::next(it).base() is B, the one to erase.
            m_receivers.erase(std::next(it).base());
            return;
        }
}

void CInput::OnAppActivate()
{
    if (IInputReceiver* top = CurrentIR()) top->IR_OnActivate();
    SetAllAcquire(TRUE);
    ClearStates();
}

void CInput::OnAppDeactivate()
{
    // Must come before ClearStates, because the releases are worked out from the tables it wipes.
    if (IInputReceiver* top = CurrentIR()) top->IR_OnDeactivate();
    SetAllAcquire(FALSE);
    ClearStates();
}

void CInput::exclusive_mode(bool exclusive)
{
    const u32 share = exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE;
    if (m_pKeyboard) m_pKeyboard->SetCooperativeLevel(Device.m_hWnd, DISCL_FOREGROUND | share);
    if (m_pMouse) m_pMouse->SetCooperativeLevel(Device.m_hWnd, DISCL_FOREGROUND | share | DISCL_NOWINKEY);
}

// Codes outside the table count as not held; the stored 128 is turned into TRUE.
BOOL CInput::iGetAsyncKeyState(int key)
{
    if (key < 0 || key >= COUNT_KB_BUTTONS) return FALSE;
    return m_keyState[key] ? TRUE : FALSE;
}

BOOL CInput::iGetAsyncBtnState(int button)
{
    if (button < 0 || button >= COUNT_MOUSE_BUTTONS) return FALSE;
    return m_mouseState[button] ? TRUE : FALSE;
}

// Writes the device's own name for the key in the ANSI code page. On failure text is an empty
// string, provided it had room for one; a name too long for size also fails.
bool CInput::get_dik_name(int key, LPSTR text, int size)
{
    if (!text || size <= 0) return false;
    text[0] = 0;
    if (!m_pKeyboard || key < 0 || key >= COUNT_KB_BUTTONS) return false;
    DIPROPSTRING prop{};
    prop.diph.dwSize = sizeof(DIPROPSTRING);
    prop.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    // In the keyboard data format a key's offset equals its key code.
    prop.diph.dwObj = DWORD(key);
    prop.diph.dwHow = DIPH_BYOFFSET;
    if (FAILED(m_pKeyboard->GetProperty(DIPROP_KEYNAME, &prop.diph))) return false;
    // Both the conversion with length -1 and the loop below stop only at a terminator.
    prop.wsz[sizeof(prop.wsz) / sizeof(prop.wsz[0]) - 1] = 0;
    if (!prop.wsz[0]) return false;
    if (!WideCharToMultiByte(CP_ACP, 0, prop.wsz, -1, text, size, nullptr, nullptr)) {
        text[0] = 0;
        // The wide name shown with its non-ASCII characters as code numbers.
        char shown[128];
        size_t n = 0;
        // An escape takes 6 characters and a terminator, such as \x00E9. The last n allowed is
        // 119, which leads to 125 at most and leaves room for the final zero.
        for (size_t i = 0; prop.wsz[i] && n + 8 < sizeof(shown); ++i) {
            const unsigned c = prop.wsz[i];
            if (c >= 0x20 && c < 0x7F)
                shown[n++] = char(c);
            else
                n += size_t(std::snprintf(shown + n, sizeof(shown) - n, "\\x%04X", c));
        }
        shown[n] = 0;
        Msg("! cant convert dik_name for dik[%d], prop=[%s]", key, shown);
        return false;
    }
    text[size - 1] = 0;
    return true;
}

// Results are ignored: if acquiring fails now, ReadBuffer tries again on the next poll.
void CInput::SetAllAcquire(BOOL on)
{
    SetMouseAcquire(on);
    SetKBDAcquire(on);
}

void CInput::SetMouseAcquire(BOOL on)
{
    if (!m_pMouse) return;
    if (on)
        m_pMouse->Acquire();
    else
        m_pMouse->Unacquire();
}

void CInput::SetKBDAcquire(BOOL on)
{
    if (!m_pKeyboard) return;
    if (on)
        m_pKeyboard->Acquire();
    else
        m_pKeyboard->Unacquire();
}
