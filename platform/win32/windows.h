// The Win32 stand-in, as one header: each family lives in its own file, and
// this header gathers those that exist.
#pragma once
#include "platform/win32/win32_types.h"
#if __has_include("platform/win32/win32_module.h")
#include "platform/win32/win32_module.h"
#endif
#if __has_include("platform/win32/win32_window.h")
#include "platform/win32/win32_window.h"
#endif
#if __has_include("platform/win32/win32_clipboard.h")
#include "platform/win32/win32_clipboard.h"
#endif
#if __has_include("platform/win32/win32_file.h")
#include "platform/win32/win32_file.h"
#endif
#if __has_include("platform/win32/win32_process.h")
#include "platform/win32/win32_process.h"
#endif
#if __has_include("platform/win32/win32_stack.h")
#include "platform/win32/win32_stack.h"
#endif
#if __has_include("platform/win32/win32_system.h")
#include "platform/win32/win32_system.h"
#endif
