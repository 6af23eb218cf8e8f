// Steering of the DirectInput stand-in for tests and scripted runs: events
// pushed at once, a script of timed events, the clock that stamps events and
// releases script events, and the key names.
//
// A script is text, one event per line; '#' or ';' starts a comment:
//   <ms> key <scan code> down|up          e.g. "120 key 0x3E down"
//   <ms> mouse x|y|z <delta>              e.g. "200 mouse x -5"
//   <ms> mouse button<0..7> down|up       e.g. "300 mouse button0 down"
// Numbers are decimal unless written "0x" ("010" is 10). <ms> counts from the
// first read of a device after the script is set (for ZK_INPUT_SCRIPT, once
// DirectInput exists), and each read hands over the events of one due time
// only, so events scripted apart arrive in reads of their own however late the
// reads come. A line that does not parse is logged as "! " and skipped; the
// rest still plays.
#pragma once
#include <string>
#include <vector>

#include "platform/dinput/dinput.h"

// Which device an event goes to.
enum DInputDeviceKind : int {
    DInputKeyboard = 0,
    DInputMouse = 1,
};

// One timed event of a script.
struct DInputScriptEvent
{
    u32 time; // milliseconds after the script's start
    DInputDeviceKind kind;
    DWORD offset; // scan code, or a DIMOFS_ offset
    DWORD data;   // 0x80 pressed / 0 released, or the axis delta as a signed value
};

// Hands one event to every acquired device of that kind, stamped with the given time.
void DInput_Push(DInputDeviceKind kind, DWORD offset, DWORD data, DWORD time);
// As above, stamped with the DirectInput clock.
void DInput_Push(DInputDeviceKind kind, DWORD offset, DWORD data);
// Replaces the script; its time 0 is the next read of a device.
void DInput_SetScript(const std::vector<DInputScriptEvent>& events);
// Parses a script text into events (bad lines logged and skipped); false when any line was bad.
bool DInput_ParseScript(const char* text, std::vector<DInputScriptEvent>& out);
// Reads and sets a script file; false when it cannot be read.
bool DInput_LoadScript(const char* path);
// Script events not yet released.
size_t DInput_ScriptEventsLeft();
// Releases the earliest due time's script events of one device kind into the acquired devices of
// that kind (the first call starts the script's clock); readers call it, so events wait for a
// device that can take them.
void DInput_PumpScript(DInputDeviceKind kind);
// Replaces the clock that stamps events (milliseconds; null: the window stand-in's timeGetTime).
void DInput_SetClock(DWORD (*clock)());
// The DirectInput clock now.
DWORD DInput_Now();
// Drops the script and the clock replacement; devices keep their state.
void DInput_Reset();
// The name of a scan code in the key table, or null for a code without one.
const char* DInput_KeyName(DWORD scanCode);
// Live devices of DirectInput objects not yet released.
int DInput_LiveDevices();
