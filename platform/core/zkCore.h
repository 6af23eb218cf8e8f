// The core library as one header: memory, debug, log, strings, timers,
// threads, files, streams and ini files. Each family has its own header.
#pragma once
#include "platform/core/zkTypes.h"
#if __has_include("platform/core/zkMemory.h")
#include "platform/core/zkMemory.h"
#endif
#if __has_include("platform/core/zkDebug.h")
#include "platform/core/zkDebug.h"
#endif
#if __has_include("platform/core/zkLog.h")
#include "platform/core/zkLog.h"
#endif
#if __has_include("platform/core/shared_str.h")
#include "platform/core/shared_str.h"
#endif
#if __has_include("platform/core/zkTimer.h")
#include "platform/core/zkTimer.h"
#endif
#if __has_include("platform/core/zkThread.h")
#include "platform/core/zkThread.h"
#endif
#if __has_include("platform/core/zkMisc.h")
#include "platform/core/zkMisc.h"
#endif
#if __has_include("platform/core/zkFS.h")
#include "platform/core/zkFS.h"
#endif
#if __has_include("platform/core/zkStream.h")
#include "platform/core/zkStream.h"
#endif
#if __has_include("platform/core/zkIni.h")
#include "platform/core/zkIni.h"
#endif
#if __has_include("platform/core/zkCoreMain.h")
#include "platform/core/zkCoreMain.h"
#endif
