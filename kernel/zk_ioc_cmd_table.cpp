// The kernel's console commands, their variables, and the configuration-file commands.
//
// The configuration file is a console script: "cfg_save" writes one
// "name status" line per command with a value, in the map's order; "cfg_load"
// runs a file's lines as if typed, without echo. The save goes to a file
// beside the old one that is synced to the disk and renamed over it, so a
// failed or interrupted save (a power cut included) leaves the previous
// configuration or the new one in place, never a partial file.
#include "kernel/zk_ioc_cmd.h"

#include <cstdio>
#include <cstdlib>

#include "environment/Environment.h"
#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/Zk_input.h"
#include "platform/sound/Sound.h"
#include "platform/win32/windows.h"
#include "render/ResourceManager.h"
#include "world/CameraManager.h"

int ps_r__Supersample = 1;
int psTextureLOD = 0;
int psDedicatedSleep = 5;
float psGamma = 1.0f;
float psBrightness = 1.0f;
float psContrast = 1.0f;
u32 psCurrentVidMode[2] = {1024, 768};
u32 psRendererIndex = 0;
int r2_sun_static = 1;
int psNetDumpExport = 0;
int psNetDumpImport = 0;
int psDemoUsePoints = 0;
int psDemo4Step = 0;
int psDemoStep = 0;
int psConsoleUpdateRate = 1;
int psDedicatedUpdateRate = 100;
Fvector3 g_demoMapBoxMin = {1000000.0f, 0.0f, 1000000.0f};
Fvector3 g_demoMapBoxMax = {-1000000.0f, 0.0f, -1000000.0f};

namespace {

// Device flag bits the commands bind.
constexpr u32 kFlagFullscreen = 0x1;
constexpr u32 kFlagVSync = 0x4;
constexpr u32 kFlagStats = 0x20;
constexpr u32 kFlagRefresh60hz = 0x80;
constexpr u32 kFlagRenderer2 = 0x80000;

// Loopback host a single-player start connects its client to.
constexpr const char* kLoopbackHost = "localhost";

// Start options read from "server(...)" and "client(...)", terminator included.
constexpr size_t kStartOptionsSize = 4096;

// Defers a kernel event with empty parameters, as one step under the event lock.
void DeferKernelEvent(const char* name)
{
    CEventAPI& events = Engine.m_events;
    events.EventsLock.Enter();
    CEvent* e = events.Create(name);
    events.Defer(e, 0, 0);
    events.Destroy(e);
    events.EventsLock.Leave();
}

// Copies a name into a path buffer; false (with a "~ " hint) when it does not fit.
bool CopyPath(string_path& dest, LPCSTR name, LPCSTR command)
{
    const size_t n = std::strlen(name);
    if (n >= sizeof(dest)) {
        Msg("~ %s: file name too long (at most %d characters)", command, int(sizeof(dest) - 1));
        return false;
    }
    std::memcpy(dest, name, n + 1);
    return true;
}

// Replaces the file name's extension (a '.' after the last folder separator) by ".ltx";
// false when the result would not fit the path buffer.
bool SetLtxExtension(string_path& path)
{
    char* name = path;
    for (char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
    const size_t n = std::strlen(path);
    if (n + 4 >= sizeof(path)) return false;
    std::memcpy(path + n, ".ltx", 5);
    return true;
}

// Reads "(text)" right after a keyword the way "(%[^)])" does: the text up to the next ')' or the end.
// Returns false when the text does not fit the options buffer.
bool ReadStartOptions(LPCSTR args, LPCSTR keyword, char (&out)[kStartOptionsSize])
{
    out[0] = 0;
    const char* p = std::strstr(args, keyword);
    if (!p) return true;
    p += std::strlen(keyword);
    if (*p != '(') return true;
    ++p;
    const char* end = std::strchr(p, ')');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n >= sizeof(out)) return false;
    std::memcpy(out, p, n);
    out[n] = 0;
    return true;
}

// Parses "%dx%d": two decimal numbers (blanks and sign allowed as scanf takes them) joined by 'x'.
bool ParseVidMode(LPCSTR text, int& w, int& h)
{
    auto number = [](const char*& p, int& v) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        const char* start = p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9')
            ++p;
        char digits[32];
        const size_t n = size_t(p - start);
        if (n >= sizeof(digits)) return false;
        std::memcpy(digits, start, n);
        digits[n] = 0;
        return ConsoleParseInt(digits, v);
    };
    const char* p = text;
    if (!number(p, w) || *p++ != 'x') return false;
    return number(p, h);
}

class CCC_Help : public IConsole_Command
{
public:
    CCC_Help(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        Log("- --- Command listing: start ---");
        for (auto& entry : Console->m_commands) {
            IConsole_Command& cc = *entry.second;
            TStatus status;
            TInfo info;
            cc.Status(status);
            cc.Info(info);
            Msg("%-20s (%-10s) --- %s", cc.Name(), status, info);
        }
        Log("- --- Command listing: end ----");
    }
};

class CCC_Quit : public IConsole_Command
{
public:
    CCC_Quit(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        Console->Hide();
        DeferKernelEvent("KERNEL:disconnect");
        DeferKernelEvent("KERNEL:quit");
    }
};

class CCC_Disconnect : public IConsole_Command
{
public:
    CCC_Disconnect(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override { DeferKernelEvent("KERNEL:disconnect"); }
};

class CCC_Start : public IConsole_Command
{
public:
    CCC_Start(LPCSTR name) : IConsole_Command(name) {}
    void Execute(LPCSTR args) override
    {
        char server[kStartOptionsSize];
        char client[kStartOptionsSize];
        if (!ReadStartOptions(args, "server", server) || !ReadStartOptions(args, "client", client)) {
            Msg("~ start: options too long (at most %d characters each)", int(kStartOptionsSize - 1));
            return;
        }
        if (!client[0] && std::strstr(server, "single")) std::snprintf(client, sizeof(client), "%s", kLoopbackHost);
        if (!client[0]) {
            Msg("! Can't start game without client. Arguments: '%s'.", args);
            return;
        }
        const u64 p1 = server[0] ? u64(reinterpret_cast<std::uintptr_t>(zk_strdup(server))) : 0;
        const u64 p2 = u64(reinterpret_cast<std::uintptr_t>(zk_strdup(client)));
        Engine.m_events.Defer("KERNEL:start", p1, p2);
    }
};

class CCC_SaveCFG : public IConsole_Command
{
public:
    CCC_SaveCFG(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR args) override
    {
        string_path name;
        if (!CopyPath(name, args[0] ? args : Console->m_configFile, "cfg_save")) return;
        string_path path;
        if (std::strlen(name) > 2 && name[1] == ':') {
            std::memcpy(path, name, sizeof(path));
        } else {
            FS.update_path(path, "$app_data_root$", name);
            if (!path[0]) { // refused (too long) by the file system
                Msg("!Cannot store config file [%s]", name);
                return;
            }
        }
        if (!SetLtxExtension(path)) {
            Msg("~ cfg_save: file name too long (at most %d characters)", int(sizeof(path) - 1));
            return;
        }
        if (FS.exist(path) && !SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
            Msg("!Cannot store config file [%s]", path);
            return;
        }
        // Written beside the old file and renamed over it, so a failed save keeps the old one.
        string_path temp;
        if (std::snprintf(temp, sizeof(temp), "%s.new", path) >= int(sizeof(temp))) {
            Msg("~ cfg_save: file name too long (at most %d characters)", int(sizeof(path) - 5));
            return;
        }
        IWriter* F = FS.w_open(temp);
        if (!F) {
            Msg("!Cannot store config file [%s]", path);
            return;
        }
        for (auto& entry : Console->m_commands)
            entry.second->Save(F);
        F->flush();
        const bool written = F->valid();
        FS.w_close(F);
        // Write-through: the new file is on the disk before it replaces the old one, and the
        // rename is on the disk before the save reports success.
        if (!written || !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileA(temp);
            Msg("!Cannot store config file [%s]", path);
            return;
        }
        Msg("Config-file [%s] saved successfully", path);
    }
};

class CCC_VidMode : public CCC_Token
{
public:
    CCC_VidMode(LPCSTR name) : CCC_Token(name, &m_unused, nullptr) {}
    void Execute(LPCSTR args) override
    {
        int w = 0, h = 0;
        // A size that overflows or is not positive is as wrong as a missing number.
        if (!ParseVidMode(args, w, h) || w <= 0 || h <= 0) {
            Msg("! Wrong video mode [%s]", args);
            return;
        }
        psCurrentVidMode[0] = u32(w);
        psCurrentVidMode[1] = u32(h);
    }
    void Status(TStatus& s) override { std::snprintf(s, sizeof(s), "%ux%u", psCurrentVidMode[0], psCurrentVidMode[1]); }
    void Info(TInfo& s) override { std::snprintf(s, sizeof(s), "%s", "change screen resolution WxH"); }
    zk_token* GetToken() override { return g_vidModeTokens; }

private:
    u32 m_unused = 0;
};

class CCC_VID_Reset : public IConsole_Command
{
public:
    CCC_VID_Reset(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        if (Device.m_isReady) Device.Reset(true);
    }
};

class CCC_SND_Restart : public IConsole_Command
{
public:
    CCC_SND_Restart(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        // The sound manager exists from start-up to shutdown; lines run outside that find none.
        if (Sound) Sound->_restart();
    }
};

class CCC_Gamma : public CCC_Float
{
public:
    CCC_Gamma(LPCSTR name, float* value) : CCC_Float(name, value, 0.5f, 1.5f) {}
    void Execute(LPCSTR args) override
    {
        CCC_Float::Execute(args);
        Device.m_gamma.Gamma(psGamma);
        Device.m_gamma.Brightness(psBrightness);
        Device.m_gamma.Contrast(psContrast);
        if (HW.pDevice) {
            D3DGAMMARAMP ramp;
            Device.m_gamma.GenLUT(ramp);
            HW.pDevice->SetGammaRamp(0, 0, &ramp);
        }
    }
};

class CCC_r2 : public CCC_Token
{
public:
    CCC_r2(LPCSTR name, u32* value, zk_token* tokens) : CCC_Token(name, value, tokens) { psRendererIndex = 0; }
    void Execute(LPCSTR args) override
    {
        CCC_Token::Execute(args);
        psDeviceFlags.set(kFlagRenderer2, psRendererIndex != 0);
        r2_sun_static = psRendererIndex == 2 ? 0 : 1;
    }
    void Save(IWriter* w) override
    {
        // Under "-r2" (and so "-r2a") the command line chooses the renderer, not the file.
        if (std::strstr(Core.Params, "-r2")) return;
        CCC_Token::Save(w);
    }
};

class CCC_DumpResources : public IConsole_Command
{
public:
    CCC_DumpResources(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        // The resource manager lives only while the device does.
        if (Device.m_resources) Device.m_resources->Dump(true);
    }
};

class CCC_DumpOpenFiles : public IConsole_Command
{
public:
    CCC_DumpOpenFiles(LPCSTR name) : IConsole_Command(name) {}
    void Execute(LPCSTR args) override
    {
        int mode = 0;
        if (!ConsoleParseInt(args, mode)) {
            InvalidSyntax();
            return;
        }
        _dump_open_files(mode);
    }
};

void LogDemoBox()
{
    Msg("Local BBox (%f, %f) - (%f, %f)", double(g_demoMapBoxMin.x), double(g_demoMapBoxMin.z),
        double(g_demoMapBoxMax.x), double(g_demoMapBoxMax.z));
}

class CCC_DR_ClearPoint : public IConsole_Command
{
public:
    CCC_DR_ClearPoint(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        g_demoMapBoxMin.x = 1000000.0f;
        g_demoMapBoxMin.z = 1000000.0f;
        g_demoMapBoxMax.x = -1000000.0f;
        g_demoMapBoxMax.z = -1000000.0f;
        LogDemoBox();
    }
};

class CCC_DR_TakePoint : public IConsole_Command
{
public:
    CCC_DR_TakePoint(LPCSTR name) : IConsole_Command(name) { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        const Fvector3& p = Device.m_cameraPosition;
        if (p.x < g_demoMapBoxMin.x) g_demoMapBoxMin.x = p.x;
        if (p.z < g_demoMapBoxMin.z) g_demoMapBoxMin.z = p.z;
        if (p.x > g_demoMapBoxMax.x) g_demoMapBoxMax.x = p.x;
        if (p.z > g_demoMapBoxMax.z) g_demoMapBoxMax.z = p.z;
        LogDemoBox();
    }
};

class CCC_DR_UsePoints : public CCC_Integer
{
public:
    CCC_DR_UsePoints(LPCSTR name, int* value, int min, int max) : CCC_Integer(name, value, min, max) {}
    void Save(IWriter*) override {}
};

zk_token g_rendererTokens[] = {{"renderer_r1", 0}, {"renderer_r2a", 1}, {"renderer_r2", 2}, {nullptr, 0}};

// Registers a command, constructed on the first registration and kept for the process.
#define CMD1(cls, p1)                                                                                                  \
    do {                                                                                                               \
        static cls cmd(p1);                                                                                            \
        Console->AddCommand(&cmd);                                                                                     \
    } while (0)
#define CMD2(cls, p1, p2)                                                                                              \
    do {                                                                                                               \
        static cls cmd(p1, p2);                                                                                        \
        Console->AddCommand(&cmd);                                                                                     \
    } while (0)
#define CMD3(cls, p1, p2, p3)                                                                                          \
    do {                                                                                                               \
        static cls cmd(p1, p2, p3);                                                                                    \
        Console->AddCommand(&cmd);                                                                                     \
    } while (0)
#define CMD4(cls, p1, p2, p3, p4)                                                                                      \
    do {                                                                                                               \
        static cls cmd(p1, p2, p3, p4);                                                                                \
        Console->AddCommand(&cmd);                                                                                     \
    } while (0)

} // namespace

void CCC_LoadCFG::Execute(LPCSTR args)
{
    Msg("Executing config-script \"%s\"...", args);
    string_path name;
    if (!CopyPath(name, args, "cfg_load")) return;
    if (!SetLtxExtension(name)) {
        Msg("~ cfg_load: file name too long (at most %d characters)", int(sizeof(name) - 1));
        return;
    }
    string_path path;
    FS.update_path(path, "$app_data_root$", name);
    if (!path[0] || !FS.exist(path)) std::memcpy(path, name, sizeof(path));

    IReader* F = FS.r_open(path);
    if (!F) {
        Msg("! Cannot open script file [%s]", path);
        return;
    }
    {
        // The file is closed however the script ends, a line whose command throws included.
        struct SCloseOnExit
        {
            IReader*& reader;
            ~SCloseOnExit() { FS.r_close(reader); }
        } closeOnExit{F};
        char line[1024];
        while (!F->eof()) {
            F->r_string(line, sizeof(line));
            if (allow(line)) Console->Execute(line);
        }
    }
    Msg("[%s] successfully loaded.", path);
}

void RegisterConsoleCommands()
{
    CMD1(CCC_Help, "help");
    CMD1(CCC_Quit, "quit");
    CMD1(CCC_Start, "start");
    CMD1(CCC_Disconnect, "disconnect");
    CMD1(CCC_SaveCFG, "cfg_save");
    CMD1(CCC_LoadCFG, "cfg_load");

    CMD4(CCC_Integer, "r__supersample", &ps_r__Supersample, 1, 4);
    CMD3(CCC_Mask, "rs_v_sync", &psDeviceFlags, kFlagVSync);
    CMD3(CCC_Mask, "rs_fullscreen", &psDeviceFlags, kFlagFullscreen);
    CMD3(CCC_Mask, "rs_refresh_60hz", &psDeviceFlags, kFlagRefresh60hz);
    CMD3(CCC_Mask, "rs_stats", &psDeviceFlags, kFlagStats);
    CMD4(CCC_Float, "rs_vis_distance", &psVisDistance, 0.4f, 1.5f);
    CMD2(CCC_Gamma, "rs_c_gamma", &psGamma);
    CMD2(CCC_Gamma, "rs_c_brightness", &psBrightness);
    CMD2(CCC_Gamma, "rs_c_contrast", &psContrast);
    CMD4(CCC_Integer, "texture_lod", &psTextureLOD, 0, 4);
    CMD4(CCC_Integer, "net_dedicated_sleep", &psDedicatedSleep, 0, 64);
    CMD1(CCC_VidMode, "vid_mode");
    CMD1(CCC_VID_Reset, "vid_restart");

    CMD4(CCC_Float, "snd_volume_eff", &psSoundVEffects, 0.0f, 1.0f);
    CMD4(CCC_Float, "snd_volume_music", &psSoundVMusic, 0.0f, 1.0f);
    CMD1(CCC_SND_Restart, "snd_restart");
    CMD3(CCC_Mask, "snd_acceleration", &psSoundFlags, 0x2);
    CMD3(CCC_Mask, "snd_efx", &psSoundFlags, 0x4);
    CMD4(CCC_Integer, "snd_targets", &psSoundTargets, 4, 32);
    CMD4(CCC_Integer, "snd_cache_size", &psSoundCacheSizeMB, 4, 32);

    CMD3(CCC_Mask, "mouse_invert", &psMouseInvert, 0x1);
    psMouseSens = 0.12f;
    CMD4(CCC_Float, "mouse_sens", &psMouseSens, 0.05f, 0.6f);
    CMD4(CCC_Float, "cam_inert", &psCamInert, 0.0f, 1.0f);
    CMD4(CCC_Float, "cam_slide_inert", &psCamSlideInert, 0.0f, 1.0f);

    CMD3(CCC_r2, "renderer", &psRendererIndex, g_rendererTokens);

    CMD4(CCC_Integer, "net_dbg_dump_export_obj", &psNetDumpExport, 0, 1);
    CMD4(CCC_Integer, "net_dbg_dump_import_obj", &psNetDumpImport, 0, 1);

    if (std::strstr(Core.Params, "designer")) {
        CMD1(CCC_DR_TakePoint, "demo_record_take_point");
        CMD1(CCC_DR_ClearPoint, "demo_record_clear_points");
        CMD4(CCC_DR_UsePoints, "demo_record_use_points", &psDemoUsePoints, 0, 1);
        CMD4(CCC_DR_UsePoints, "demo_record_4step", &psDemo4Step, 0, 1);
        CMD4(CCC_DR_UsePoints, "demo_record_step", &psDemoStep, 0, 3);
    }

    CMD1(CCC_DumpResources, "dump_resources");
    CMD1(CCC_DumpOpenFiles, "dump_open_files");
    CMD4(CCC_Integer, "sv_console_update_rate", &psConsoleUpdateRate, 1, 100);
    CMD4(CCC_Integer, "sv_dedicated_server_update_rate", &psDedicatedUpdateRate, 1, 1000);

    float occlusion = pSettings->r_float("sound", "occlusion_scale");
    if (occlusion < 0.1f) occlusion = 0.1f;
    if (occlusion > 0.5f) occlusion = 0.5f;
    psSoundOcclusionScale = occlusion;
}
