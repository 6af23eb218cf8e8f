// Module loading of the Win32 stand-in. A module is asked for by its platform
// file name ("zkRender_R1.dll"); the stand-in opens the shared object of the
// same base name with ".so" ("zkRender_R1.so") in the executable's folder, or
// in the folder named by the environment variable ZK_MODULE_DIR when it is set
// (tests point it at a folder holding only some of the modules). Entry points
// are looked up by their exported C name. Every call is recorded under the
// stand-in layer "win32".
#pragma once
#include "platform/win32/win32_types.h"
#include <string>

// An entry point as GetProcAddress returns it, to be cast to its real type. The
// platform's returns an integer; a void result lets the compiler accept the cast
// to any function type without a warning.
typedef void (*FARPROC)();

// Opens the module for a platform file name; null when it is missing or does not load.
HMODULE LoadLibrary(LPCSTR fileName);
// Same as LoadLibrary (the platform's narrow-character name).
HMODULE LoadLibraryA(LPCSTR fileName);
// Address of an exported entry point, or null when the module has none of that name.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Closes a module opened by LoadLibrary; FALSE for a null or unknown handle.
BOOL FreeLibrary(HMODULE module);
// Writes the full path of the executable (module null) into buffer, truncated to size - 1
// characters and terminated; returns the characters written, 0 on failure.
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size);
// Same as GetModuleFileName (the platform's narrow-character name).
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace win32 {
// The folder modules are opened from, without a trailing separator.
std::string ModuleFolder();
// The shared-object path that a platform module file name maps to.
std::string ModulePath(LPCSTR fileName);
} // namespace win32
