// Textures: the five surface sources and their bind callbacks.
#include "render/SH_Texture.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "core/zk_alloc.h"
#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "render/AviPlayerCustom.h"
#include "render/ResourceManager.h"
#include "render/zkTheora_Stream.h"
#include "visual/Render.h"

namespace zk_texture {

// Accepts blanks, decimal digits and trailing blanks only: "25 " gives 25, while "25fps", "2.5",
// "-5", an empty line and null all give 0, which LoadSequence takes as a rejected rate.
u32 ParseFrameRate(LPCSTR line)
{
    if (!line) return 0;
    while (*line == ' ' || *line == '\t')
        ++line;
    u64 rate = 0;
    LPCSTR p = line;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Clamping after every digit keeps the previous value within 32 bits, so this step cannot
        // overflow 64 bits however long the number is.
        rate = rate * 10 + u64(*p - '0');
        if (rate > 0xFFFFFFFFull) rate = 0xFFFFFFFFull; // any rate this high shows a frame per millisecond
    }
    if (p == line) return 0;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return *p ? 0 : u32(rate);
}

// Whole milliseconds, rounded down: 30 gives 33 and 60 gives 16. Rates above 1000, and 0, give 1,
// so the result can be used as a divisor.
u32 FrameTimeMs(u32 rate)
{
    const u32 ms = rate ? 1000 / rate : 0;
    return ms ? ms : 1;
}

// Index of the frame shown at time t, with ms per frame and n frames. Uncycled playback wraps to
// the start. With n = 4 and cycled set, the order is 0 1 2 3 3 2 1 0: step 5 is past the end and
// becomes 4 - (5 % 4) - 1 = 2. Both end frames are therefore shown twice in a row.
u32 SequenceFrame(u32 t, u32 ms, u32 n, bool cycled)
{
    if (!n) return 0;
    const u32 k = t / (ms ? ms : 1);
    if (!cycled) return k % n;
    // forwards, then backwards: 0 .. n-1, n-1 .. 0
    u32 i = u32(u64(k) % (2ull * n));
    if (i >= n) i = n - (i % n) - 1;
    return i;
}

// Tells whether 32-bit rows of the given width can be written to the locked surface as one
// contiguous block. The pitch must equal both the frame's row and the surface's row, so the widths
// have to match exactly: 640 pixels need a pitch of 2560. Only the surface's height may exceed the
// frame's.
bool FrameFits(const D3DSURFACE_DESC& d, int pitch, u32 width, u32 height)
{
    if (!width || !height) return false;
    if (u64(pitch) != u64(width) * 4 || pitch <= 0) return false;
    return d.Width >= width && d.Height >= height && u64(d.Width) * 4 == u64(pitch);
}

} // namespace zk_texture

namespace {

// Copies a line of the sequence file with surrounding blanks removed.
void TrimmedLine(IReader& F, char (&line)[256])
{
    F.r_string(line, sizeof(line));
    char* b = line;
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (*b && std::isspace(static_cast<unsigned char>(*b)))
        ++b;
    char* e = b + std::strlen(b);
    while (e > b && std::isspace(static_cast<unsigned char>(e[-1])))
        --e;
    *e = 0;
    // The two ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (b != line) std::memmove(line, b, size_t(e - b) + 1);
}

// Memory usage as the 28-bit field can hold it.
u32 MemoryField(u64 bytes)
{
    return bytes > 0x0FFFFFFFu ? 0x0FFFFFFFu : u32(bytes);
}

} // namespace

CTexture::CTexture()
{
    // Nothing is loaded at construction: the first bind to a stage runs apply_load, which does it.
    bind.bind(this, &CTexture::apply_load);
}

CTexture::~CTexture()
{
    Unload();
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteTexture(this);
    seqDATA.clear();
    m_bumpmap = nullptr;
}

void CTexture::Preload()
{
    m_bumpmap = nullptr;
    m_material = 1.f;
    if (!Device.m_resources) return; // a texture made outside a manager has no descriptions
    const CTextureDescrMngr& descriptions = Device.m_resources->m_textures_description;
    m_bumpmap = descriptions.FindBumpTexture(cName);
    m_material = descriptions.GetMaterial(cName);
}

// Takes a reference of its own and drops the one on the previous surface, so the caller still owns
// whatever it passed in. Null just empties the texture.
void CTexture::surface_set(IDirect3DBaseTexture9* surf)
{
    // AddRef comes first so that setting the surface already held cannot free it in between.
    if (surf) surf->AddRef();
    if (pSurface) pSurface->Release();
    pSurface = surf;
}

// The caller receives an added reference and must release it; the result may be null.
IDirect3DBaseTexture9* CTexture::surface_get()
{
    if (pSurface) pSurface->AddRef();
    return pSurface;
}

// Swaps the bind callback for the one that suits the source Load found, so later binds skip the
// loading check. A sequence that yielded no frames ends up with apply_normal and a null surface.
void CTexture::PostLoad()
{
    if (pTheora)
        bind.bind(this, &CTexture::apply_theora);
    else if (pAVI)
        bind.bind(this, &CTexture::apply_avi);
    else if (!seqDATA.empty())
        bind.bind(this, &CTexture::apply_seq);
    else
        bind.bind(this, &CTexture::apply_normal);
}

void CTexture::apply_load(u32 stage)
{
    if (flags.bLoaded)
        PostLoad();
    else
        Load();
    // Calls through the callback that was just replaced. Where Load returned early without
    // PostLoad, this enters apply_load once more; bLoaded is set by then, so PostLoad installs the
    // final callback and the recursion ends.
    bind(stage);
}

void CTexture::apply_normal(u32 stage)
{
    if (HW.pDevice) HW.pDevice->SetTexture(stage, pSurface);
}

// For a sequence m_play_time holds the milliseconds per frame. At 25 frames per second that is 40,
// so at 1000 ms the step is 25, which in an uncycled sequence of 10 frames shows frame 5.
void CTexture::apply_seq(u32 stage)
{
    const u32 i =
        zk_texture::SequenceFrame(Device.m_timeContinualMs, m_play_time, u32(seqDATA.size()), flags.seqCycles != 0);
    // A borrowed pointer: seqDATA keeps the reference, so nothing is added or released when the
    // frame changes.
    pSurface = seqDATA.empty() ? nullptr : seqDATA[i];
    if (HW.pDevice) HW.pDevice->SetTexture(stage, pSurface);
}

void CTexture::apply_avi(u32 stage)
{
    // The surface is rewritten only when another frame is due; otherwise the texture still holds
    // the last one copied.
    if (pAVI && pSurface && pAVI->CalcFrame() != pAVI->m_currentFrame) {
        if (pSurface->GetType() != D3DRTYPE_TEXTURE) {
            Msg("! Video texture '%s' is not a plain texture: frame not shown", *cName);
        } else {
            IDirect3DTexture9* T2D = static_cast<IDirect3DTexture9*>(pSurface);
            D3DSURFACE_DESC d = {};
            D3DLOCKED_RECT R = {};
            if (SUCCEEDED(T2D->GetLevelDesc(0, &d)) && SUCCEEDED(T2D->LockRect(0, &R, nullptr, 0))) {
                u8* frame = nullptr;
                pAVI->GetFrame(&frame);
                if (frame && zk_texture::FrameFits(d, R.Pitch, pAVI->m_dwWidth, pAVI->m_dwHeight))
                    std::memcpy(R.pBits, frame, size_t(pAVI->m_dwWidth) * pAVI->m_dwHeight * 4);
                else if (frame)
                    Msg("! Video texture '%s': frame of %ux%u does not fit a surface of %ux%u, pitch %d", *cName,
                        pAVI->m_dwWidth, pAVI->m_dwHeight, d.Width, d.Height, R.Pitch);
                // Reached for a missing or unfit frame too, since the lock was taken before the
                // frame was fetched.
                R_CHK(T2D->UnlockRect(0));
            } else {
                Msg("! Video texture '%s': surface cannot be locked", *cName);
            }
        }
    }
    if (HW.pDevice) HW.pDevice->SetTexture(stage, pSurface);
}

void CTexture::apply_theora(u32 stage)
{
    // A play time of u32(-1) follows the device clock; any other value, set by video_Play, is the
    // time the video is shown at.
    const u32 time = m_play_time == u32(-1) ? Device.m_timeContinualMs : m_play_time;
    if (pTheora && pSurface && pTheora->Update(time)) {
        if (pSurface->GetType() != D3DRTYPE_TEXTURE) {
            Msg("! Video texture '%s' is not a plain texture: frame not shown", *cName);
        } else {
            IDirect3DTexture9* T2D = static_cast<IDirect3DTexture9*>(pSurface);
            const u32 w = pTheora->Width(true), h = pTheora->Height(true), wp = pTheora->Width(false);
            D3DSURFACE_DESC d = {};
            RECT rect = {0, 0, LONG(w), LONG(h)};
            D3DLOCKED_RECT R = {};
            // wp >= w is tested before the lock because wp - w is unsigned and would wrap to a
            // huge padding. With wp = 1024 and w = 1000, 24 pixels follow each row.
            if (SUCCEEDED(T2D->GetLevelDesc(0, &d)) && wp >= w && SUCCEEDED(T2D->LockRect(0, &R, &rect, 0))) {
                // rows of the video's width, each followed by the padding up to the surface width
                if (zk_texture::FrameFits(d, R.Pitch, wp, h)) {
                    int index = 0;
                    pTheora->DecompressFrame(static_cast<u32*>(R.pBits), wp - w, index);
                } else {
                    Msg("! Video texture '%s': frame of %ux%u does not fit a surface of %ux%u, pitch %d", *cName, w, h,
                        d.Width, d.Height, R.Pitch);
                }
                R_CHK(T2D->UnlockRect(0));
            } else {
                Msg("! Video texture '%s': surface cannot be locked", *cName);
            }
        }
    }
    if (HW.pDevice) HW.pDevice->SetTexture(stage, pSurface);
}

// Looks for an .ogm, then an .avi, then a .seq file of the texture's name, and finally asks the
// renderer for an ordinary texture; the first match wins.
void CTexture::Load()
{
    // Set before the early returns below, which rely on it to get past apply_load on the next
    // pass.
    flags.bLoaded = 1;
    desc_cache = nullptr;
    // A surface supplied through surface_set, as render targets do, is kept and no file is looked
    // up.
    if (pSurface) return;

    flags.bUser = 0;
    flags.MemoryUsage = 0;
    if (0 == strcasecmp(*cName, "$null")) return;
    // Matched anywhere in the name and case-sensitively, unlike "$null". Such a texture stays
    // empty until surface_set gives it a surface.
    if (std::strstr(*cName, "$user$")) {
        flags.bUser = 1;
        return;
    }

    Preload();

    string_path fn;
    if (FS.exist(fn, "$game_textures$", *cName, ".ogm")) {
        pTheora = NewObject<CTheoraSurface>();
        m_play_time = u32(-1);
        if (!pTheora->Load(fn)) {
            DeleteAndNull(pTheora);
            FATAL("Can't open video stream");
        }
        flags.MemoryUsage = MemoryField(u64(pTheora->Width(true)) * pTheora->Height(true) * 4);
        pTheora->Play(TRUE, Device.m_timeContinualMs);
        IDirect3DTexture9* T = nullptr;
        // Sized by the unclipped dimensions, which apply_theora needs for its padded rows. The
        // managed pool lets the texture be locked for each frame and survive a device reset.
        const HRESULT hr = HW.pDevice ? HW.pDevice->CreateTexture(pTheora->Width(false), pTheora->Height(false), 1, 0,
                                                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &T, nullptr)
                                      : D3DERR_INVALIDCALL;
        pSurface = T;
        if (FAILED(hr)) FATAL("Invalid video stream");
    } else if (FS.exist(fn, "$game_textures$", *cName, ".avi")) {
        pAVI = NewObject<CAviPlayerCustom>();
        if (!pAVI->Load(fn)) {
            DeleteAndNull(pAVI);
            FATAL("Can't open video stream");
        }
        flags.MemoryUsage = MemoryField(u64(pAVI->m_dwWidth) * pAVI->m_dwHeight * 4);
        IDirect3DTexture9* T = nullptr;
        const HRESULT hr = HW.pDevice ? HW.pDevice->CreateTexture(pAVI->m_dwWidth, pAVI->m_dwHeight, 1, 0,
                                                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &T, nullptr)
                                      : D3DERR_INVALIDCALL;
        pSurface = T;
        if (FAILED(hr)) FATAL("Invalid video stream");
    } else if (FS.exist(fn, "$game_textures$", *cName, ".seq")) {
        LoadSequence(fn);
    } else {
        u32 mem = 0;
        pSurface = Render ? Render->texture_load_surface(*cName, mem) : nullptr;
        if (pSurface) flags.MemoryUsage = MemoryField(mem);
    }
    PostLoad();
}

// Reads an optional "cycled" line, a frame rate, then one texture name per line. Blank lines and
// names that give no surface are skipped, which shortens the sequence.
void CTexture::LoadSequence(LPCSTR fn)
{
    IReader* F = FS.r_open(fn);
    flags.seqCycles = 0;
    if (!F) {
        Msg("! Can't open sequence '%s'", fn);
        return;
    }
    char line[256];
    TrimmedLine(*F, line);
    if (0 == strcasecmp(line, "cycled")) {
        flags.seqCycles = 1;
        TrimmedLine(*F, line);
    }
    const u32 rate = zk_texture::ParseFrameRate(line);
    if (!rate) {
        // a rate of 0 or a word would leave no frame time to divide by
        Msg("! Sequence '%s': frame rate '%s' is not a positive integer, sequence ignored", fn, line);
        flags.seqCycles = 0;
        FS.r_close(F);
        return;
    }
    m_play_time = zk_texture::FrameTimeMs(rate);
    u64 memory = 0;
    while (!F->eof()) {
        TrimmedLine(*F, line);
        if (!line[0]) continue;
        u32 mem = 0;
        IDirect3DBaseTexture9* S = Render ? Render->texture_load_surface(line, mem) : nullptr;
        if (!S) continue;
        seqDATA.push_back(S);
        memory += mem;
    }
    flags.MemoryUsage = MemoryField(memory);
    FS.r_close(F);
    // The frames belong to seqDATA; apply_seq picks the current one at each bind.
    pSurface = nullptr;
}

void CTexture::Unload()
{
    flags.bLoaded = 0;
    if (!seqDATA.empty()) {
        for (IDirect3DBaseTexture9* S : seqDATA)
            if (S) S->Release();
        seqDATA.clear();
        // pSurface may point at one of the frames just released, so it is cleared before the
        // general release below would drop it a second time.
        pSurface = nullptr;
    }
    if (pSurface) pSurface->Release();
    pSurface = nullptr;
    desc_cache = nullptr;
    DeleteAndNull(pAVI);
    DeleteAndNull(pTheora);
    // Makes the next bind load the texture again.
    bind.bind(this, &CTexture::apply_load);
}

// Remembers which surface was examined, without holding a reference. desc is filled for plain 2D
// textures only.
void CTexture::desc_update()
{
    desc_cache = pSurface;
    if (pSurface && pSurface->GetType() == D3DRTYPE_TEXTURE) {
        IDirect3DTexture9* T = static_cast<IDirect3DTexture9*>(pSurface);
        R_CHK(T->GetLevelDesc(0, &desc));
    }
}

// Affects Theora videos only. With u32(-1) playback starts at the device clock; any other time is
// also stored in m_play_time, where apply_theora reads it.
void CTexture::video_Play(BOOL looped, u32 time)
{
    if (!pTheora) return;
    u32 start = time;
    if (time == u32(-1))
        start = Device.m_timeContinualMs;
    else
        m_play_time = time;
    pTheora->Play(looped, start);
}

void CTexture::video_Pause(BOOL pause)
{
    if (pTheora) pTheora->Pause(pause);
}

void CTexture::video_Stop()
{
    if (pTheora) pTheora->Stop();
}

// FALSE for AVI videos and sequences as well, although those advance whenever they are bound.
BOOL CTexture::video_IsPlaying()
{
    return pTheora ? pTheora->IsPlaying() : FALSE;
}
