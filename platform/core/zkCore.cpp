// The core library's start and stop.
#include "platform/core/shared_str.h"
#include "platform/core/zkCoreMain.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkMisc.h"
#include "platform/core/zkTimer.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/core/zkFS.h"

zkCore Core;

namespace {
// The process's own arguments after the program path, joined by blanks: the switches are
// substring tests, so the program's path (a folder named "game-r2-i") must never be searched.
std::string read_command_line()
{
    std::string line;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        bool inProgram = true; // the first word, up to its terminator, is the program path
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (inProgram) {
                inProgram = c != 0;
                continue;
            }
            line.push_back(c ? char(c) : ' ');
        }
        std::fclose(f);
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}
} // namespace

void zkCore::SetParams(LPCSTR command_line)
{
    // A longer command line is cut: the copy is a fixed 512-character buffer.
    std::snprintf(Params, sizeof(Params), "%s", command_line ? command_line : "");
    m_paramsSet = true;
}

void zkCore::_initialize(LPCSTR application_name, LogCallback cb, BOOL init_fs, LPCSTR fs_config)
{
    if (m_initialized) return;
    std::snprintf(ApplicationName, sizeof(ApplicationName), "%s", application_name ? application_name : "");
    // A command line handed over by start-up (empty too) is kept; else the process's own arguments.
    if (!m_paramsSet) SetParams(read_command_line().c_str());
    CPU::Detect();
    if (cb) SetLogCB(cb);
    if (init_fs) {
        FS._initialize(fs_config);
        m_fs_started = true;
        string_path folder;
        if (FS.get_log_folder(folder)) {
            std::string path = folder;
            if (!path.empty() && path.back() != '/') path.push_back('/');
            path += ApplicationName[0] ? ApplicationName : "zelk";
            path += ".log";
            SetLogFileName(path.c_str());
        }
    }
    Msg("%s build %u, %s", ApplicationName, build_id, build_date ? build_date : "");
    Msg("* CPU: %s [%s], F%u/M%u/S%u", CPU::ID.model_name, CPU::ID.vendor, CPU::ID.family, CPU::ID.model,
        CPU::ID.stepping);
    m_initialized = true;
}

void zkCore::_destroy()
{
    if (!m_initialized) return;
    FlushLog();
    if (m_fs_started) FS._destroy();
    m_fs_started = false;
    SetLogFileName(nullptr);
    SetLogCB(nullptr);
    g_pSharedMemoryContainer->clean();
    g_pStringContainer->clean();
    m_initialized = false;
}
