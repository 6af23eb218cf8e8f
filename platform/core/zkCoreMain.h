// The core library's life: `Core._initialize` copies the command line,
// detects the processor, starts the file system from its configuration and
// opens the log file; `Core._destroy` flushes and closes them in reverse.
#pragma once
#include "platform/core/zkLog.h"
#include "platform/core/zkTypes.h"

class ZKCORE_API zkCore
{
public:
    char ApplicationName[64] = {};
    // The process's arguments, without the program path (words joined by blanks), cut to 511 characters.
    char Params[512] = {};

    // Starts the library: app name, log callback (may be null), whether to start the
    // file system and its configuration file (null: fs.ltx beside the executable).
    void _initialize(LPCSTR application_name, LogCallback cb = nullptr, BOOL init_fs = TRUE,
                     LPCSTR fs_config = nullptr);
    // Stops the library: file system, log file, string and block containers.
    void _destroy();
    // Replaces the command line copy (cut to 511 characters); start-up and tests use it. Once set,
    // even to an empty line, _initialize keeps it.
    void SetParams(LPCSTR command_line);
    // True between _initialize and _destroy.
    bool Initialized() const { return m_initialized; }

private:
    bool m_initialized = false;
    bool m_fs_started = false;
    bool m_paramsSet = false; // SetParams was called: _initialize does not read the process's arguments
};

extern ZKCORE_API zkCore Core;
