// Placeholder of the input layer: no input object exists yet, so capture and release do nothing.
#include "kernel/Zk_input.h"

CInput* pInput = nullptr;
float psMouseSens = 0.12f;
Flags32 psMouseInvert = {0};

void IInputReceiver::IR_Capture() {}

void IInputReceiver::IR_Release() {}
