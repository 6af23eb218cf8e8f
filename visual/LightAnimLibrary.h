// Light animations: named colours that change over time.
//
// An item is a set of key frames (frame number -> ARGB colour) played at a
// frame rate and interpolated per channel between keys; time loops with the
// item's length. The library `LALib` loads every item of the game from
// "lanims.zk" under $game_data$ at start-up, hands them out by name, and can
// edit and save them. The thunderbolts take their flash colour from an item;
// the renderer modules use items for animated lights.
//
// "lanims.zk": chunk 0 (optional) holds the u16 version (1; absent means 0),
// chunk 1 holds one sub-chunk per item with ids 0, 1, 2, ... Each item has
// sub-chunk 1 (name, fps, frame count) and sub-chunk 2 (key count, then
// {frame, colour} pairs). Version 0 stored red and blue exchanged.
#pragma once
#include "core/zk_containers.h"
#include "platform/core/shared_str.h"
#include "platform/core/zkTypes.h"

class IReader;
class IWriter;

class CLAItem
{
public:
    enum
    {
        CHUNK_ITEM_COMMON = 1,
        CHUNK_ITEM_KEYS = 2,
    };
    using KeyMap = zk_map<s32, u32>;

    shared_str cName;
    float fFPS = 15.f;
    KeyMap Keys;
    s32 iFrameCount = 1;

    // An empty item: no name, 15 frames per second, no keys, one frame.
    CLAItem() = default;
    // Sets the key at frame 0 to colour 0.
    void InitDefault();

    // Reads one item chunk body; asserts that both sub-chunks are there.
    void Load(IReader& F);
    // Writes one item chunk body: sub-chunk 1, then sub-chunk 2 with the keys in frame order.
    void Save(IWriter& F) const;

    // Sets (or replaces) the key at a frame within 0..iFrameCount.
    void InsertKey(s32 frame, u32 color);
    // Removes the key at a frame; the key at frame 0 is never removed.
    void DeleteKey(s32 frame);
    // Moves the key at from to to (nothing when there is no key at from, or from equals to).
    void MoveKey(s32 from, s32 to);
    // Changes the length; growing moves the key at the old last frame to the new last frame,
    // shrinking drops every key at or after the new length.
    void Resize(s32 count);

    // Length in seconds (0 for a rate of 0).
    float Length_sec() const;
    // Length in milliseconds, floored.
    u32 Length_ms() const;

    bool IsKey(s32 frame) const { return Keys.find(frame) != Keys.end(); }
    // The colour of the key at a frame, or null.
    u32* GetKey(s32 frame);
    // The smallest key frame (0 without keys).
    s32 FirstKeyFrame() const;
    // The largest key frame (0 without keys).
    s32 LastKeyFrame() const;
    // The largest key frame below frame; the first key frame when none is below.
    s32 PrevKeyFrame(s32 frame) const;
    // The smallest key frame above frame; the last key frame when none is above.
    s32 NextKeyFrame(s32 frame) const;

    // Colour (ARGB) at a frame within 0..iFrameCount; 0 for an item without keys.
    u32 InterpolateRGB(s32 frame) const;
    // As InterpolateRGB with red and blue exchanged.
    u32 InterpolateBGR(s32 frame) const;
    // Colour at a time in seconds, looping with the length; writes the frame used.
    u32 CalculateRGB(float time, s32& frame) const;
    // As CalculateRGB with red and blue exchanged.
    u32 CalculateBGR(float time, s32& frame) const;
};

class ELightAnimLibrary
{
public:
    enum
    {
        CHUNK_LIB_VERSION = 0,
        CHUNK_ITEM_TABLE = 1,
    };
    static constexpr u16 LANIM_VERSION = 1;

    using LAItemVec = zk_vector<CLAItem*>;
    using LAItemIt = LAItemVec::iterator;

    LAItemVec Items;

    // Frees the vector only: the items belong to Unload.
    ~ELightAnimLibrary() = default;

    void OnCreate() { Load(); }
    void OnDestroy() { Unload(); }
    void Reload()
    {
        Unload();
        Load();
    }
    // Reads "lanims.zk" from $game_data$ and appends its items; a missing file leaves the library empty.
    void Load();
    // Writes every item to "lanims.zk" under $game_data$; logs when the file cannot be written.
    void Save();
    // Deletes every item.
    void Unload();

    // The first item whose name equals the text exactly, or end() (also for a null or empty text).
    LAItemIt FindItemI(LPCSTR name);
    // The item of that name, or null.
    CLAItem* FindItem(LPCSTR name);
    // A new item named name: a copy of source when given, else one key of colour 0 at frame 0.
    CLAItem* AppendItem(LPCSTR name, CLAItem* source);
    LAItemVec& Objects() { return Items; }

    // Reads a library image (a whole "lanims.zk") from memory and appends its items;
    // false for an image whose item table is missing.
    bool LoadFrom(IReader& F);
    // Writes the library image to F.
    void SaveTo(IWriter& F) const;
};

extern ELightAnimLibrary LALib;
