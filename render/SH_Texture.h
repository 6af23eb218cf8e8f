// A named texture that passes bind to sampler stages. Its surface comes from
// nothing ("$null"), from the caller ("$user$" names), from a Theora (".ogm")
// or AVI (".avi") video, from an image sequence (".seq") or from an ordinary
// texture file the renderer loads. Binding goes through a per-texture callback,
// so loading can wait for the first bind and videos and sequences can change
// their surface at each bind.
#pragma once
#include "core/FastDelegate.h"
#include "core/zk_containers.h"
#include "platform/d3d9/d3d9.h"
#include "render/zk_resource.h"

class CAviPlayerCustom;
class CTheoraSurface;

class CTexture : public zk_resource_named
{
public:
    struct Flags
    {
        u32 bLoaded : 1;
        u32 bUser : 1;
        u32 seqCycles : 1;
        u32 MemoryUsage : 28; // bytes
    };
    typedef fastdelegate::FastDelegate1<u32> BindCallback;

    Flags flags = {0, 0, 0, 0};
    BindCallback bind;
    IDirect3DBaseTexture9* pSurface = nullptr;
    CAviPlayerCustom* pAVI = nullptr;
    CTheoraSurface* pTheora = nullptr;
    float m_material = 1.f;
    shared_str m_bumpmap;
    u32 m_play_time = 0; // Theora: ms into the video (-1: follow the device clock); sequences: ms per frame
    zk_vector<IDirect3DBaseTexture9*> seqDATA;
    IDirect3DBaseTexture9* desc_cache = nullptr;
    D3DSURFACE_DESC desc = {};

    CTexture();
    // Unloads and leaves the manager's texture map.
    virtual ~CTexture();
    CTexture(const CTexture&) = delete;
    CTexture& operator=(const CTexture&) = delete;

    // Takes the bump name and material from the texture descriptions.
    void Preload();
    // Loads the surface from the source the name chooses, then PostLoad.
    void Load();
    // Chooses the bind callback for the source loaded.
    void PostLoad();
    // Drops the surface, the frames and the players; the next bind loads again.
    void Unload();

    // Bind callbacks, called with the sampler stage.
    // Loads when needed, then binds through the callback chosen.
    void apply_load(u32 stage);
    // Binds the surface.
    void apply_normal(u32 stage);
    // Binds the frame of the device clock.
    void apply_seq(u32 stage);
    // Copies a new video frame into the surface, then binds it.
    void apply_avi(u32 stage);
    // Decompresses a new video frame into the surface, then binds it.
    void apply_theora(u32 stage);

    // Holds surf (one reference) in place of the current surface.
    void surface_set(IDirect3DBaseTexture9* surf);
    // The surface with a reference added (null when none); the caller releases it.
    IDirect3DBaseTexture9* surface_get();

    // Reads the level-0 description of the surface.
    void desc_update();
    // True when desc describes the current surface.
    BOOL desc_valid() const { return desc_cache == pSurface; }
    // desc_update unless desc is valid.
    void desc_enshure()
    {
        if (!desc_valid()) desc_update();
    }
    // Width of level 0.
    u32 get_Width()
    {
        desc_enshure();
        return desc.Width;
    }
    // Height of level 0.
    u32 get_Height()
    {
        desc_enshure();
        return desc.Height;
    }
    // True for a surface the caller supplies.
    BOOL isUser() const { return flags.bUser; }

    // Video control; textures without a Theora video ignore it.
    // Starts playing; time -1 starts at the device clock and keeps the play time.
    void video_Play(BOOL looped, u32 time);
    // Pauses or resumes.
    void video_Pause(BOOL pause);
    // Stops and rewinds.
    void video_Stop();
    // True while playing.
    BOOL video_IsPlaying();
    // Sets the play time.
    void video_Sync(u32 time) { m_play_time = time; }

private:
    // Reads the sequence file at fn into the frames.
    void LoadSequence(LPCSTR fn);
};

namespace zk_texture {
// Frames per second of a sequence as its rate line gives them: a positive
// decimal integer (surrounding blanks allowed), else 0.
u32 ParseFrameRate(LPCSTR line);
// Milliseconds per frame for a valid frame rate: 1000 / rate, at least 1.
u32 FrameTimeMs(u32 rate);
// Frame index of a sequence of n frames at time t for frame time ms.
u32 SequenceFrame(u32 t, u32 ms, u32 n, bool cycled);
// True when a locked level-0 rectangle of that pitch on a surface described by
// desc holds rows of width x 4 bytes, height of them, at that pitch.
bool FrameFits(const D3DSURFACE_DESC& desc, int pitch, u32 width, u32 height);
} // namespace zk_texture
