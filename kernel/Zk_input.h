// Keyboard and mouse input: the receiver interface and the input object.
//
// Placeholder until the input layer is built: it declares only what the
// console uses (the receiver interface and its capture helpers) and the
// input-bound variables of the console commands.
#pragma once
#include "core/zkMath.h"
#include "platform/core/zkTypes.h"

class CInput;

// A receiver of input events; the top of the input object's stack gets them.
class IInputReceiver
{
public:
    // The window lost activation.
    virtual void IR_OnDeactivate() {}
    // The window gained activation.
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
    // The mouse stopped on an axis (0 x, 4 y).
    virtual void IR_OnMouseStop(int, int) {}
    // A key went down (DirectInput scan code).
    virtual void IR_OnKeyboardPress(int) {}
    // A key went up.
    virtual void IR_OnKeyboardRelease(int) {}
    // A key is held.
    virtual void IR_OnKeyboardHold(int) {}

    // Puts this receiver on top of the input object's stack.
    void IR_Capture();
    // Takes this receiver off the input object's stack.
    void IR_Release();
};

// The input object; null until start-up creates it.
extern CInput* pInput;

// Mouse sensitivity ("mouse_sens"), read by the game module.
extern float psMouseSens;
// Mouse inversion ("mouse_invert", bit 0x1), read by the demo recorder.
extern Flags32 psMouseInvert;
