// Keyboard and mouse input: the receiver interface and the input object.
//
// Once per frame `CInput` reads the buffered keyboard and mouse events of
// DirectInput and hands each, at the moment it is read, to exactly one
// receiver: the top of a stack of `IInputReceiver` objects. The console, the
// level and the demo recorder push themselves while they want input and pop
// themselves afterwards; a plain default receiver stays at the bottom. The
// input object also keeps the held keys and buttons, turns the mouse axes
// into move, wheel and stop events, maps mouse buttons 4 to 8 onto the key
// codes 340 to 344, ends the game once on Alt+F4, and drops the devices
// while the window is inactive.
#pragma once
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "kernel/pure.h"
#include "platform/core/zkTypes.h"
#include "platform/win32/win32_types.h"

class CInput;
struct IDirectInput8A;
struct IDirectInputDevice8A;

// A receiver of input events; the top of the input object's stack gets them.
class IInputReceiver
{
public:
    // The receiver loses the input: releases every key and button it saw held, then stops both axes.
    virtual void IR_OnDeactivate();
    // The receiver gets the input.
    virtual void IR_OnActivate() {}
    // A mouse button 0..2 went down.
    virtual void IR_OnMousePress(int) {}
    // A mouse button 0..2 went up.
    virtual void IR_OnMouseRelease(int) {}
    // A mouse button 0..2 is held.
    virtual void IR_OnMouseHold(int) {}
    // The wheel turned.
    virtual void IR_OnMouseWheel(int) {}
    // The mouse moved by dx, dy.
    virtual void IR_OnMouseMove(int, int) {}
    // The mouse stopped on an axis (0 x, 4 y); the value is 0.
    virtual void IR_OnMouseStop(int, int) {}
    // A key went down (DirectInput scan code, or 340..344 for mouse buttons 4..8).
    virtual void IR_OnKeyboardPress(int) {}
    // A key went up.
    virtual void IR_OnKeyboardRelease(int) {}
    // A key is held.
    virtual void IR_OnKeyboardHold(int) {}
    // Last, so that the operations above keep their slots.
    virtual ~IInputReceiver() = default;

    // Puts this receiver on top of the input object's stack.
    void IR_Capture();
    // Takes this receiver off the input object's stack.
    void IR_Release();
    // TRUE while the key (0..255) is held.
    BOOL IR_GetKeyState(int key);
    // TRUE while the mouse button (0..2) is held.
    BOOL IR_GetBtnState(int button);
    // The x and y motion summed over the last mouse read.
    void IR_GetLastMouseDelta(Ivector2& delta);
    // The cursor position on the screen.
    void IR_GetMousePosScreen(Ivector2& p);
    // The cursor in the window's client coordinates (screen coordinates for a null window).
    void IR_GetMousePosReal(HWND window, Ivector2& p);
    // The cursor in the device window's client coordinates.
    void IR_GetMousePosReal(Ivector2& p);
    // The cursor as -1..1 across the back buffer on each axis (not clamped).
    void IR_GetMousePosIndependent(Fvector2& p);
    // The same, clamped to -1..1.
    void IR_GetMousePosIndependentCrop(Fvector2& p);
};

// The input object: DirectInput, the two devices and the receiver stack.
class CInput : public pureFrame, public pureAppActivate, public pureAppDeactivate
{
public:
    enum : int {
        COUNT_MOUSE_BUTTONS = 3,
        COUNT_MOUSE_AXIS = 3,
        COUNT_KB_BUTTONS = 256,
        MOUSE_BUFFER = 64,     // buffered events per device
        KEY_MOUSE_EXTRA = 337, // mouse buttons 3..7 are reported as 337 + button
    };
    enum : u32 {
        DEVICE_MOUSE = 0x1,
        DEVICE_KEYBOARD = 0x2,
    };

    IDirectInput8A* m_pDI;
    IDirectInputDevice8A* m_pMouse;
    IDirectInputDevice8A* m_pKeyboard;
    u32 m_mouseTimeStamp[COUNT_MOUSE_AXIS];
    u32 m_mouseTimeSave[COUNT_MOUSE_AXIS];
    int m_mouseDelta[COUNT_MOUSE_AXIS];
    int m_mouseState[COUNT_MOUSE_BUTTONS];
    int m_keyState[COUNT_KB_BUTTONS];
    zk_vector<IInputReceiver*> m_receivers;
    u32 m_mouseStopDelay;
    u32 m_curTime;

    // Creates DirectInput and the asked devices (DEVICE_ bits), and joins the registries.
    CInput(BOOL exclusive = TRUE, int devices = DEVICE_MOUSE | DEVICE_KEYBOARD);
    virtual ~CInput();
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;

    // Reads both devices and delivers their events (seq_frame).
    void OnFrame() override;
    // Activates the top receiver, acquires the devices and clears the state.
    void OnAppActivate() override;
    // Deactivates the top receiver, unacquires the devices and clears the state.
    void OnAppDeactivate() override;

    // Flushes pending input to the current top, deactivates it and pushes the receiver.
    void iCapture(IInputReceiver* receiver);
    // Pops the receiver when on top (with callbacks), else removes it silently.
    void iRelease(IInputReceiver* receiver);
    // The top receiver, or null.
    IInputReceiver* CurrentIR();
    // Sets both devices' cooperative level to exclusive or not.
    void exclusive_mode(bool exclusive);
    // TRUE while the key (0..255) is held; FALSE for any other code.
    BOOL iGetAsyncKeyState(int key);
    // TRUE while the button (0..2) is held; FALSE for any other number.
    BOOL iGetAsyncBtnState(int button);
    // The x and y motion summed over the last mouse read.
    void iGetLastMouseDelta(Ivector2& delta) const { delta.set(m_mouseDelta[0], m_mouseDelta[1]); }
    // The key's name in at most size bytes (always terminated); false when it has none.
    bool get_dik_name(int key, LPSTR text, int size);
    // Acquires (or unacquires) the mouse and then the keyboard.
    void SetAllAcquire(BOOL on = TRUE);
    // Acquires (or unacquires) the mouse.
    void SetMouseAcquire(BOOL on);
    // Acquires (or unacquires) the keyboard.
    void SetKBDAcquire(BOOL on);

private:
    HRESULT CreateInputDevice(IDirectInputDevice8A** device, const void* guid, const void* format, u32 level,
                              u32 bufferSize);
    // Reads up to MOUSE_BUFFER events, re-acquiring once when lost; the count read, or -1 when nothing could be read.
    int ReadBuffer(IDirectInputDevice8A* device, void* data);
    void KeyUpdate();
    void MouseUpdate();
    void ClearStates();
};

// The input object; null until start-up creates it.
extern CInput* pInput;
// True when the input object was created exclusive.
extern bool g_inputExclusive;

// Mouse sensitivity ("mouse_sens"), read by the game module.
extern float psMouseSens;
// Mouse inversion ("mouse_invert", bit 0x1), read by the demo recorder.
extern Flags32 psMouseInvert;
