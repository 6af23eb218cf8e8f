// The application object: kernel events, level list, loading phases and the sound update.
#include "kernel/Application.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/HW.h"
#include "kernel/ZK_IOConsole.h"
#include "kernel/zelk.h"
#include "platform/core/zkCore.h"
#include "platform/sound/Sound.h"
#include "platform/win32/windows.h"
#include "render/FVF.h"
#include "render/GameFont.h"
#include "render/R_Backend.h"
#include "render/ResourceManager.h"
#include "world/IGame_Level.h"
#include "world/IGame_Persistent.h"

// Turns the kernel's named events into level starts and stops and draws the loading screen
// meanwhile. The constructor creates the events, attaches the object to them and joins the frame
// sequence; from then on OnFrame dispatches the queue, which comes back through OnEvent. A start
// loads the level between LoadBegin and LoadEnd, and each LoadTitleInt in between advances
// m_loadStage and draws a frame. LoadDraw works only while g_appLoaded is 0. Level_Scan fills
// m_levels, whose positions are the indices that Level_ID returns and Level_Set takes.
CApplication* pApp = nullptr;
int g_appLoaded = 1;
CTimer g_phaseTimer;
int g_loadStageCount = 14;

namespace {

// Registered with the device by address, in one of two frame sequences, so it must outlive its
// registration.
CSoundProcessor _SoundProcessor;

// An assertion reported with the source, line and function the kernel's reports name; each site
// keeps its own "ignore always" flag.
#define APP_ASSERT(expr, text, line, function)                                                                         \
    ZK_ASSERT_SITE(expr, Debug.fail(text, "zelk", line, function, zk_ignore_always))

// Event parameters are 64-bit integers that here carry a pointer; going through uintptr_t narrows
// the value to pointer width first.
char* FromEvent(u64 P)
{
    return reinterpret_cast<char*>(static_cast<std::uintptr_t>(P));
}

// Copies text into a fixed buffer, cut to its size; true when it fitted.
template <size_t N> bool CopyBounded(char (&dest)[N], LPCSTR text)
{
    const size_t length = text ? std::strlen(text) : 0;
    // With N = 256, a text of 255 characters is kept whole, while one of 256 is cut to 255 and
    // reported as not fitting.
    const size_t kept = length < N ? length : N - 1;
    // A null text has length 0 and must not reach memcpy, which requires valid pointers even for
    // zero bytes.
    if (kept) std::memcpy(dest, text, kept);
    dest[kept] = 0;
    return kept == length;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------

CApplication::CApplication()
    : m_loadStage(0), m_loadNesting(0), m_eQuit(nullptr), m_eStart(nullptr), m_eStartLoad(nullptr),
      m_eDisconnect(nullptr), m_loadFont(nullptr), m_levelCurrent(0)
{
    m_loadTitle[0] = 0;
    CEventAPI& events = Engine.m_events;
    const struct
    {
        CEvent** slot;
        LPCSTR name;
    } kEvents[] = {{&m_eQuit, "KERNEL:quit"},
                   {&m_eStart, "KERNEL:start"},
                   {&m_eStartLoad, "KERNEL:load"},
                   {&m_eDisconnect, "KERNEL:disconnect"}};
    for (const auto& e : kEvents) {
        // The lock is held over both steps, so code that also takes it cannot come between the
        // event's creation and the attaching of its handler.
        events.EventsLock.Enter();
        *e.slot = events.Create(e.name);
        (*e.slot)->Attach(this);
        events.EventsLock.Leave();
    }

    m_levelCurrent = 0;
    Level_Scan();
    m_loadFont = nullptr;

    Device.seq_frame.Add(this, 0x3333371B);
    // The flag is read only here: changing mtSound later does not move the sound update to the
    // other thread.
    if (psDeviceFlags.Test(mtSound))
        Device.seq_frame_mt.Add(&_SoundProcessor, 0x22222222);
    else
        Device.seq_frame.Add(&_SoundProcessor, 0x22222222);

    if (Console) Console->Show();
    m_loadTitle[0] = 0;
}

CApplication::~CApplication()
{
    if (Console) Console->Hide();
    // The render sequence holds the plain pointer, so the font leaves it before it is deleted.
    if (m_loadFont) {
        Device.seq_render.Remove(m_loadFont);
        delete m_loadFont;
        m_loadFont = nullptr;
    }

    // mtSound may have changed since construction, so the processor is removed from both sequences
    // instead of testing the flag again.
    Device.seq_frame_mt.Remove(&_SoundProcessor);
    Device.seq_frame.Remove(&_SoundProcessor);
    Device.seq_frame.Remove(this);

    CEventAPI& events = Engine.m_events;
    // The reverse of the order in which the constructor made them.
    CEvent** kEvents[] = {&m_eDisconnect, &m_eStartLoad, &m_eStart, &m_eQuit};
    for (CEvent** e : kEvents) {
        events.EventsLock.Enter();
        if (*e) {
            (*e)->Detach(this);
            events.Destroy(*e);
        }
        events.EventsLock.Leave();
    }

    ReleaseLevels();
    m_loadShader = nullptr;
    m_loadStripGeom = nullptr;
    m_loadQuadGeom = nullptr;
    m_levelLogo = nullptr;
}

// Leaves the records in place with null folders, the state that Level_Set and Level_ID test for
// before they read a name.
void CApplication::FreeLevelStrings()
{
    // zk_free nulls each pointer it frees.
    for (sLevelInfo& level : m_levels) {
        zk_free(level.folder);
        zk_free(level.name);
    }
}

void CApplication::ReleaseLevels()
{
    // The records hold plain pointers, so the strings go first; clearing the list alone would leak
    // them.
    FreeLevelStrings();
    m_levels.clear();
}

// ---- Kernel events --------------------------------------------------------------------------

void CApplication::OnFrame()
{
    Engine.m_events.OnFrame();
    // Tested after the dispatch, because a disconnect handled there has just set the level to
    // null.
    if (g_pGameLevel) g_pGameLevel->SoundEvent_Dispatch();
}

void CApplication::OnEvent(CEvent* event, u64 P1, u64 P2)
{
    if (event == m_eQuit) {
        // Only posts WM_QUIT: the current frame runs on, and the device's loop ends once it takes
        // the message from the queue.
        PostQuitMessage(0);
        // The records stay; their strings are freed and forgotten, so nothing reads them again.
        FreeLevelStrings();
        return;
    }
    if (event == m_eStart) {
        char* server = FromEvent(P1);
        char* client = FromEvent(P2);
        // The previous level must be gone by now, since the assignment below replaces the pointer
        // without destroying anything.
        APP_ASSERT(g_pGameLevel == nullptr, "0==g_pGameLevel", 870, "CApplication::OnEvent");
        APP_ASSERT(g_pGamePersistent != nullptr, "0!=g_pGamePersistent", 871, "CApplication::OnEvent");

        Console->Execute("main_menu off");
        Console->Hide();
        Device.Reset(false);

        g_pGamePersistent->PreStart(server);
        // The cast is unchecked: the factory has to return an IGame_Level for this class code.
        g_pGameLevel = static_cast<IGame_Level*>(Engine.m_engineAPI.pCreate(G_LEVEL));
        // Opened before Start and net_Begin, so that stage titles set during either of them are
        // drawn.
        LoadBegin();
        g_pGamePersistent->Start(server);
        g_pGameLevel->net_Begin(server, client);
        LoadEnd();

        // The handler owns both strings, so whoever raises the event must pass heap copies and
        // give them up. They are freed last because Start and net_Begin read them.
        zk_free(server);
        zk_free(client);
        return;
    }
    if (event == m_eDisconnect) {
        if (g_pGameLevel) {
            Console->Hide();
            g_pGameLevel->net_Stop();
            // The factory works on the base type and gets a local copy of the pointer, so the
            // global is cleared by hand afterwards.
            DLL_Pure* level = g_pGameLevel;
            Engine.m_engineAPI.pDestroy(level);
            g_pGameLevel = nullptr;
            Console->Show();
            // With a quit or a start already queued, the menu is left alone, as that event is
            // about to take over.
            if (!Engine.m_events.Peek("KERNEL:quit") && !Engine.m_events.Peek("KERNEL:start")) {
                Console->Execute("main_menu off");
                Console->Execute("main_menu on");
            }
        }
        APP_ASSERT(g_pGamePersistent != nullptr, "0!=g_pGamePersistent", 912, "CApplication::OnEvent");
        // Runs even when there was no level to stop.
        g_pGamePersistent->Disconnect();
        return;
    }
    // "KERNEL:load" has no handling.
}

// ---- Loading phases -------------------------------------------------------------------------

void CApplication::InitializeFont()
{
    // The texture for the screen height: "texture800" up to 600 lines, "texture" up to 900,
    // "texture1600" above; the first key that exists, going down to "texture800".
    static LPCSTR const kKeys[] = {"texture800", "texture", "texture1600"};
    const LPCSTR section = "ui_font_graffiti19_russian";
    const int start = Device.m_height <= 600 ? 0 : Device.m_height <= 900 ? 1 : 2;
    LPCSTR texture = nullptr;
    // A 1080-line screen tries all three keys from the largest down, a 768-line one "texture" and
    // then "texture800".
    for (int k = start; k >= 0 && !texture; --k)
        if (pSettings->line_exist(section, kKeys[k])) texture = pSettings->r_string(section, kKeys[k]);
    // Up to 600 lines only "texture800" was tried above, so "texture" gets its chance here.
    if (!texture) texture = pSettings->r_string(section, "texture");
    APP_ASSERT(texture && texture[0], "font_tex_name", 785, "_InitializeFont");
    // Still needed after the assertion, which can be set to be ignored.
    if (!texture || !texture[0]) return;

    // The font outlives a single load. Later loads only re-initialise it, which follows a changed
    // screen height and avoids adding it to the render sequence twice.
    if (m_loadFont) {
        m_loadFont->Initialize("font", texture);
    } else {
        m_loadFont = new CGameFont("font", texture, 0);
        Device.seq_render.Add(m_loadFont, 0x11110D29);
    }
    if (pSettings->line_exist(section, "size")) m_loadFont->SetHeight(pSettings->r_float(section, "size"));
    if (pSettings->line_exist(section, "interval")) m_loadFont->SetInterval(pSettings->r_fvector2(section, "interval"));
}

void CApplication::LoadBegin()
{
    // Only the step from 0 to 1 opens the phase. After two LoadBegin calls the first LoadEnd just
    // lowers the count to 1, and the second closes the phase.
    if (m_loadNesting++ != 0) return;
    g_appLoaded = 0;
    InitializeFont();
    // Without a device (a text-mode start) there is nothing to draw with.
    if (Device.m_resources) {
        m_loadQuadGeom.create(FVF::F_TL, RCache.vertex_stream.Buffer(), RCache.QuadIB);
        m_loadStripGeom.create(FVF::F_TL, RCache.vertex_stream.Buffer(), nullptr);
        m_loadShader.create("hud\\default", "ui\\ui_load");
    }
    g_phaseTimer.Start();
    m_loadStage = 0;
}

void CApplication::LoadEnd()
{
    // An unmatched call is ignored; otherwise the unsigned count would wrap to its maximum and the
    // next LoadBegin would take itself for a nested one.
    if (m_loadNesting == 0) return;
    if (--m_loadNesting != 0) return;
    // LoadTitleInt restarts the timer, so this is the time of the last stage, not of the whole
    // load.
    Msg("* phase time: %d ms", int(g_phaseTimer.GetElapsed_ms()));
    Msg("* phase cmem: %d K", int(Memory.mem_usage() / 1024));
    Console->Execute("stat_memory");
    g_appLoaded = 1;
}

// Afterwards load_draw_internal only clears the target. The next outermost LoadBegin makes the
// loading shader again, but the level picture returns only through Level_Set.
void CApplication::destroy_loading_shaders()
{
    m_levelLogo = nullptr;
    m_loadShader = nullptr;
}

void CApplication::LoadTitleInt(LPCSTR title)
{
    ++m_loadStage;
    if (!CopyBounded(m_loadTitle, title)) Msg("! loading title cut to %d characters", int(TITLE_SIZE - 1));
    // Logged before the restart and before the new title, so the time belongs to the stage that
    // has just ended.
    Msg("* phase time: %d ms", int(g_phaseTimer.GetElapsed_ms()));
    g_phaseTimer.Start();
    Msg("* phase cmem: %d K", int(Memory.mem_usage() / 1024));
    Log(m_loadTitle);
    g_loadStageCount =
        (g_pGamePersistent && g_pGamePersistent->GameType() == 1 && std::strstr(Core.Params, "worldsim")) ? 17 : 14;
    LoadDraw();
}

void CApplication::LoadDraw()
{
    if (g_appLoaded) return;
    // Loading frames bypass FrameMove, so the frame counter is advanced here, even when Begin then
    // refuses the frame.
    ++Device.m_frame;
    if (!Device.Begin()) return;
    if (g_dedicated_server)
        Console->OnRender();
    else
        load_draw_internal();
    Device.End();
}

namespace {

// The design screen the loading screen's sizes are given on, and the pixel-centre offset.
constexpr float kDesignWidth = 1024.f;
constexpr float kDesignHeight = 768.f;
// Direct3D 9 puts pixel centres on whole coordinates; moving pre-transformed vertices by half a
// pixel lines texels up with pixels.
constexpr float kPixelCentre = -0.5f;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kTitleColor = 0xFF9D8C78;
constexpr int kStripSegments = 40;

} // namespace

void CApplication::DrawQuad(const Fvector2& lt, const Fvector2& rb, const Fvector2& tlt, const Fvector2& trb)
{
    // Lock reports where in the shared stream the vertices landed, and Render needs that as the
    // base of the quad's indices.
    u32 offset = 0;
    auto* v = static_cast<FVF::TL*>(RCache.vertex_stream.Lock(4, m_loadQuadGeom.stride(), offset));
    if (!v) return; // a refused lock draws nothing
    // Bottom left, top left, bottom right, top right: the shared quad index buffer builds its two
    // triangles from this order.
    v[0].set(lt.x, rb.y, kWhite, tlt.x, trb.y);
    v[1].set(lt.x, lt.y, kWhite, tlt.x, tlt.y);
    v[2].set(rb.x, rb.y, kWhite, trb.x, trb.y);
    v[3].set(rb.x, lt.y, kWhite, trb.x, tlt.y);
    RCache.vertex_stream.Unlock(4, m_loadQuadGeom.stride());
    RCache.set_Geometry(m_loadQuadGeom);
    RCache.Render(D3DPT_TRIANGLELIST, offset, 0, 4, 0, 2);
}

// Draws back to front: background, strip, title, level picture, each over the ones before.
void CApplication::load_draw_internal()
{
    if (!m_loadShader || !m_loadQuadGeom || !m_loadStripGeom) {
        HW.pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
        return;
    }
    // Scale from design units to pixels: a 1920x1080 screen gives 1.875 and 1.40625.
    const Fvector2 k = {float(Device.m_width) / kDesignWidth, float(Device.m_height) / kDesignHeight};
    const float offs = kPixelCentre;

    // Background: the design screen from the top left of the picture.
    RCache.set_Shader(m_loadShader);
    // A picture that did not load has no size to map: its quads are left out, the title still shows.
    CTexture* picture = RCache.get_ActiveTexture(0);
    // Zero stands for no picture and keeps the divisions by the size below from being reached.
    const float tw = picture ? float(picture->get_Width()) : 0.f;
    const float th = picture ? float(picture->get_Height()) : 0.f;
    if (tw > 0.f && th > 0.f) {
        const Fvector2 lt = {offs * k.x, offs * k.y};
        const Fvector2 rb = {(offs + kDesignWidth) * k.x, (offs + kDesignHeight) * k.y};
        // For a 1024x1024 picture this maps u to 0..1 and v to 0..0.75; the rows from 768 down are
        // left for the strip.
        DrawQuad(lt, rb, {0.f, 0.f}, {kDesignWidth / tw, kDesignHeight / th});

        // Progress strip: 40 segments lit from both ends as the stages advance, from the picture's
        // rows below the design screen.
        const float left = 379.f * k.x, top = 726.f * k.y;
        // At 1920 pixels wide the strip starts at 710.625 and is 502.5 wide.
        const float width = 268.f * k.x, bottom = 763.f * k.y;
        const float tuLeft = 0.f / tw, tvTop = 768.f / th;
        const float tuWidth = 268.f / tw, tvBottom = 805.f / th;
        // 40 segments have 41 edges with two vertices each, 82 in all.
        const u32 count = 2 * (kStripSegments + 1);
        u32 offset = 0;
        auto* v = static_cast<FVF::TL*>(RCache.vertex_stream.Lock(count, m_loadStripGeom.stride(), offset));
        if (v) {
            for (int i = 0; i <= kStripSegments; ++i) {
                const u32 color = ProgressSegmentColor(i, kStripSegments, m_loadStage, g_loadStageCount);
                const float x = left + float(i) * (width / float(kStripSegments)) + offs;
                const float u = tuLeft + float(i) * (tuWidth / float(kStripSegments));
                // Bottom then top at every edge, the zigzag order a triangle strip needs.
                v[2 * i].set(x, bottom + offs, 0.0000001f, 1.f, color, u, tvBottom);
                v[2 * i + 1].set(x, top + offs, 0.0000001f, 1.f, color, u, tvTop);
            }
            RCache.vertex_stream.Unlock(count, m_loadStripGeom.stride());
            RCache.set_Geometry(m_loadStripGeom);
            // A strip of 82 vertices makes 80 triangles, two per segment.
            RCache.Render(D3DPT_TRIANGLESTRIP, offset, 2 * kStripSegments);
        }
    }

    // The stage title, centred just above the strip.
    if (m_loadFont) {
        m_loadFont->Clear();
        m_loadFont->SetColor(kTitleColor);
        m_loadFont->SetAligment(CGameFont::AlignCenter);
        // The title is passed as an argument, so a percent sign in it is not read as a format.
        m_loadFont->OutI(0.f, 0.815f, "%s", m_loadTitle);
        // Called directly, because LoadDraw does not process the render sequence the font is
        // registered in.
        m_loadFont->OnRender();
    }

    // The level picture.
    if (m_levelLogo) {
        RCache.set_Shader(m_levelLogo);
        // A 512x256 design area; the whole texture is stretched over it, whatever its own size.
        const Fvector2 lt = {(257.f + offs) * k.x, (369.f + offs) * k.y};
        const Fvector2 rb = {(257.f + offs + 512.f) * k.x, (369.f + offs + 256.f) * k.y};
        DrawQuad(lt, rb, {0.f, 0.f}, {1.f, 1.f});
    }
}

void CApplication::SetLoadLogo(ref_shader) {}

void CApplication::LoadSwitch() {}

// A logistic curve over the distance from the nearer end gives the soft edge. With n = 40, stage 6
// of 14 puts the edge at 7 / 14 * 20 = 10: segment 0 gets alpha 253, segment 10 gets 127 and
// segment 20 gets 1.
u32 ProgressSegmentColor(int i, int n, int stage, int stageCount)
{
    // Mirrors the right half: segments 0 and 40 both give 0, and the middle one gives 20.
    const int j = i <= n / 2 ? i : n - i;
    const float s = float(stage + 1) / float(stageCount) * float(n / 2);
    const float alpha = 1.f / (1.f + std::exp((float(j) - s) * 0.5f)) * 255.f;
    // Clamped before the conversion: a stage count of 0 can make the share not a number.
    const float a = alpha >= 0.f ? (alpha <= 255.f ? alpha : 255.f) : 0.f;
    return (u32(a) << 24) | 0x00FFFFFFu;
}

// ---- Level list -----------------------------------------------------------------------------

void CApplication::Level_Scan()
{
    FS_FileList* folder = FS.file_list_open("$game_levels$", FS_ListFolders | FS_RootOnly);
    APP_ASSERT(folder && folder->size(), "folder&&folder->size()", 1043, "CApplication::Level_Scan");
    // Stops a null list when the assertion is ignored; an empty list passes through the loop and
    // is still closed.
    if (!folder) return;
    for (char* name : *folder)
        Level_Append(name);
    // Level_Append copies the names it keeps, so the list can be closed here.
    FS.file_list_close(folder);
}

void CApplication::Level_Append(LPCSTR folder)
{
    if (!folder || !folder[0]) return;
    static LPCSTR const kFiles[] = {"level", "level.ltx", "level.geom", "level.cform"};
    for (LPCSTR file : kFiles) {
        string_path name;
        // No separator is added: the folder name must bring its own trailing backslash. snprintf
        // returns the full length it needed, so a path that would be cut rejects the folder.
        if (std::snprintf(name, sizeof(name), "%s%s", folder, file) >= int(sizeof(name))) return;
        if (!FS.exist("$game_levels$", name)) return;
    }
    m_levels.push_back({zk_strdup(folder), nullptr});
}

void CApplication::Level_Set(u32 index)
{
    // The folder is null once a quit has freed the strings, although the record still counts in
    // the size.
    if (index >= m_levels.size() || !m_levels[index].folder) return;
    m_levelCurrent = index;
    const char* folder = m_levels[index].folder;
    if (FS_Path* level = FS.get_path("$level$")) level->_set(folder);

    string_path picture;
    const size_t length = std::strlen(folder);
    // Drops the trailing backslash: "abc\\" has length 4, so three characters are printed and the
    // name ends in "intro_abc". The test for 0 avoids a negative precision, which printf would
    // treat as none at all.
    std::snprintf(picture, sizeof(picture), "intro\\intro_%.*s", int(length ? length - 1 : 0), folder);
    string_path found;
    // Only the existence matters here; the path written to found is not used.
    if (!FS.exist(found, "$game_textures$", picture, ".dds"))
        std::snprintf(picture, sizeof(picture), "%s", "intro\\intro_no_start_picture");
    if (Device.m_resources) m_levelLogo = Device.m_resources->Create("font", picture);
}

int CApplication::Level_ID(LPCSTR name)
{
    char wanted[LEVEL_NAME_SIZE];
    // The longest name accepted has 254 characters, which with the backslash and the terminator
    // fills the 256 bytes.
    const size_t length = name ? std::strlen(name) : 0;
    // A name that leaves no room for its backslash cannot be a level folder.
    if (!name || length + 1 >= sizeof(wanted)) return -1;
    std::memcpy(wanted, name, length);
    wanted[length] = '\\';
    wanted[length + 1] = 0;
    // Returns the first match; records whose folder has been freed are skipped.
    for (size_t i = 0; i < m_levels.size(); ++i)
        if (m_levels[i].folder && strcasecmp(m_levels[i].folder, wanted) == 0) return int(i);
    return -1;
}

// ---- Sound ----------------------------------------------------------------------------------

void CSoundProcessor::OnFrame()
{
    // Decided once, so that Begin and End stay paired even if statistics are switched during the
    // update, which may run on the secondary thread.
    const bool timed = g_bEnableStatGather && Device.Statistic;
    if (timed) Device.Statistic->m_sound.Begin();
    if (::Sound) ::Sound->update(Device.m_cameraPosition, Device.m_cameraDirection, Device.m_cameraTop);
    if (timed) Device.Statistic->m_sound.End();
}
