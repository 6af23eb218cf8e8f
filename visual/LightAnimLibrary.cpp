/*
 * Keeps named colour animations, works out their colour at a frame or a time, and reads and writes
 * them as chunked data. CalculateRGB turns a time into a frame and passes it to InterpolateRGB,
 * which blends the two neighbouring keys; the BGR forms swap red and blue in that result. The
 * library walks the item table and leaves each item's body to CLAItem::Load and Save. It owns the
 * items through raw pointers, so Unload must run to free them, and pointers handed out earlier are
 * dead afterwards.
 */
#include "visual/LightAnimLibrary.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/_color.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"

ELightAnimLibrary LALib;

// The assertion texts name the member as the item states it.
#define LA_ASSERT(expr, text)                                                                                          \
    ZK_ASSERT_SITE(expr, Debug.fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always))

namespace {

// One stored key: a u32 frame followed by a u32 colour, 8 bytes.
constexpr u32 kKeyRecordSize = 2 * sizeof(u32);

} // namespace

void CLAItem::InitDefault()
{
    Keys[0] = 0;
}

void CLAItem::Load(IReader& F)
{
    LA_ASSERT(F.find_chunk(CHUNK_ITEM_COMMON), "F.find_chunk(CHUNK_ITEM_COMMON)");
    F.r_stringZ(cName);
    fFPS = F.r_float();
    iFrameCount = static_cast<s32>(F.r_u32());

    const u32 size = F.find_chunk(CHUNK_ITEM_KEYS);
    LA_ASSERT(size, "F.find_chunk(CHUNK_ITEM_KEYS)");
    // The leading count takes 4 bytes of the chunk. A chunk of 20 bytes therefore has room for (20
    // - 4) / 8 = 2 keys, whatever count it claims.
    u32 count = F.r_u32();
    // The count is outside data: never walk past the keys the chunk holds.
    const u32 fits = size >= sizeof(u32) ? (size - sizeof(u32)) / kKeyRecordSize : 0;
    if (count > fits) {
        Msg("! light animation '%s': %u keys claimed, %u stored", cName.c_str() ? cName.c_str() : "", count, fits);
        count = fits;
    }
    for (u32 i = 0; i < count; ++i) {
        const s32 frame = static_cast<s32>(F.r_u32());
        Keys[frame] = F.r_u32();
    }
}

void CLAItem::Save(IWriter& F) const
{
    F.open_chunk(CHUNK_ITEM_COMMON);
    F.w_stringZ(cName.c_str());
    F.w_float(fFPS);
    F.w_u32(static_cast<u32>(iFrameCount));
    F.close_chunk();

    F.open_chunk(CHUNK_ITEM_KEYS);
    F.w_u32(static_cast<u32>(Keys.size()));
    for (const auto& [frame, color] : Keys) {
        F.w_u32(static_cast<u32>(frame));
        F.w_u32(color);
    }
    F.close_chunk();
}

void CLAItem::InsertKey(s32 frame, u32 color)
{
    LA_ASSERT(frame <= iFrameCount, "frame<=iFrameCount");
    Keys[frame] = color;
}

void CLAItem::DeleteKey(s32 frame)
{
    LA_ASSERT(frame <= iFrameCount, "frame<=iFrameCount");
    // The request is ignored, so an item keeps its starting colour here.
    if (frame == 0) return;
    Keys.erase(frame);
}

void CLAItem::MoveKey(s32 from, s32 to)
{
    LA_ASSERT(from <= iFrameCount, "from<=iFrameCount");
    LA_ASSERT(to <= iFrameCount, "to<=iFrameCount");
    // Moving onto itself would erase the key it just wrote.
    if (from == to) return;
    const auto it = Keys.find(from);
    if (it == Keys.end()) return;
    // Replaces any key already at the target. The colour is read through the iterator, so the old
    // key may be erased only afterwards.
    Keys[to] = it->second;
    Keys.erase(from);
}

void CLAItem::Resize(s32 count)
{
    if (count == iFrameCount) return;
    if (count > iFrameCount) {
        const s32 old = iFrameCount;
        // The count must grow first, because MoveKey asserts that its target lies within it.
        // Growing from 10 to 20 moves a key at 10 to 20 and leaves the others in place.
        iFrameCount = count;
        MoveKey(old, count);
        return;
    }
    // The key at the new count goes too: shrinking from 20 to 10 drops keys at 10 and 15 but keeps
    // one at 9.
    Keys.erase(Keys.lower_bound(count), Keys.end());
    iFrameCount = count;
}

float CLAItem::Length_sec() const
{
    return fFPS != 0.f ? float(iFrameCount) / fFPS : 0.f;
}

u32 CLAItem::Length_ms() const
{
    // Ten frames at 15 per second last 666.67 ms and give 666.
    return fFPS != 0.f ? static_cast<u32>(std::floor(float(iFrameCount) / fFPS * 1000.f)) : 0u;
}

// The pointer leads into the map, so writing through it recolours the key; it is dead once that
// key is erased.
u32* CLAItem::GetKey(s32 frame)
{
    const auto it = Keys.find(frame);
    return it != Keys.end() ? &it->second : nullptr;
}

s32 CLAItem::FirstKeyFrame() const
{
    return Keys.empty() ? 0 : Keys.begin()->first;
}

s32 CLAItem::LastKeyFrame() const
{
    return Keys.empty() ? 0 : Keys.rbegin()->first;
}

s32 CLAItem::PrevKeyFrame(s32 frame) const
{
    // With keys at 0, 10 and 20, frame 15 gives 10, frame 10 gives 0 and frame 25 gives 20.
    auto it = Keys.lower_bound(frame);
    if (it == Keys.begin()) return FirstKeyFrame();
    if (it == Keys.end()) return LastKeyFrame();
    return (--it)->first;
}

s32 CLAItem::NextKeyFrame(s32 frame) const
{
    const auto it = Keys.upper_bound(frame);
    return it != Keys.end() ? it->first : LastKeyFrame();
}

u32 CLAItem::InterpolateRGB(s32 frame) const
{
    LA_ASSERT(frame <= iFrameCount, "frame<=iFrameCount");
    // An item without keys has no colour to read: black, fully transparent.
    if (Keys.empty()) return 0;

    const auto exact = Keys.find(frame);
    if (exact != Keys.end()) return exact->second;

    const auto B = Keys.upper_bound(frame);
    // Outside the keyed range the nearest key's colour holds; the last key is not blended back
    // into the first.
    if (B == Keys.end()) return Keys.rbegin()->second;
    if (B == Keys.begin()) return B->second;
    const auto A = std::prev(B);
    LA_ASSERT(Keys.size() > 1, "Keys.size()>1");

    // A lies strictly before the frame and B strictly after it, so the divisor is never zero.
    const float t = float(frame - A->first) / float(B->first - A->first);
    const float k = 1.f / 255.f;
    u32 result = 0;
    // Each byte, alpha included, is blended by itself and floored. Halfway between 0 and 101 is
    // 50.5, stored as 50.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const float a = float((A->second >> shift) & 0xff);
        const float b = float((B->second >> shift) & 0xff);
        float v = std::floor(((1.f - t) * a * k + t * b * k) * 255.f);
        v = v < 0.f ? 0.f : (v > 255.f ? 255.f : v);
        result |= static_cast<u32>(v) << shift;
    }
    return result;
}

u32 CLAItem::InterpolateBGR(s32 frame) const
{
    return color_swap_rb(InterpolateRGB(frame));
}

u32 CLAItem::CalculateRGB(float time, s32& frame) const
{
    // A zero length or rate has no period to loop over: stay on frame 0.
    const float length = Length_sec();
    // The negated comparison also catches a NaN length, which "length <= 0" would let through.
    if (iFrameCount <= 0 || !(length > 0.f) || !std::isfinite(time)) {
        frame = 0;
        return InterpolateRGB(0);
    }
    // With 30 frames at 15 per second the length is 2 s: time 5.5 wraps to 1.5, then 22.5 floors
    // to frame 22.
    frame = static_cast<s32>(std::floor(fFPS * std::fmod(time, length)));
    return InterpolateRGB(frame);
}

u32 CLAItem::CalculateBGR(float time, s32& frame) const
{
    return color_swap_rb(CalculateRGB(time, frame));
}

bool ELightAnimLibrary::LoadFrom(IReader& F)
{
    u16 version = 0;
    // A missing or too short version chunk leaves version 0, which turns on the colour swap below.
    if (F.find_chunk(CHUNK_LIB_VERSION) >= sizeof(u16)) version = F.r_u16();

    const IReaderPtr table(F.open_chunk(CHUNK_ITEM_TABLE));
    if (!table) {
        Msg("! light animations: the item table is missing");
        return false;
    }
    // The first missing id ends the table, so ids must run without gaps, as SaveTo numbers them.
    for (u32 id = 0;; ++id) {
        const IReaderPtr chunk(table->open_chunk(id));
        if (!chunk) break;
        std::unique_ptr<CLAItem> item(new CLAItem());
        item->Load(*chunk);
        // Colours are put in the current order once, here; SaveTo writes version 1, so a saved
        // library is not swapped again on its next load.
        if (version == 0)
            for (auto& key : item->Keys)
                key.second = color_swap_rb(key.second);
        Items.push_back(item.release());
    }
    return true;
}

void ELightAnimLibrary::SaveTo(IWriter& F) const
{
    F.open_chunk(CHUNK_LIB_VERSION);
    F.w_u16(LANIM_VERSION);
    F.close_chunk();

    F.open_chunk(CHUNK_ITEM_TABLE);
    u32 id = 0;
    for (const CLAItem* item : Items) {
        F.open_chunk(id++);
        item->Save(F);
        F.close_chunk();
    }
    F.close_chunk();
}

// Adds to what is already there: a second call without Unload would duplicate every item.
void ELightAnimLibrary::Load()
{
    string_path fn;
    FS.update_path(fn, "$game_data$", "lanims.zk");
    IReader* F = FS.r_open(fn);
    if (!F) return;
    LoadFrom(*F);
    FS.r_close(F);
}

void ELightAnimLibrary::Save()
{
    CMemoryWriter F;
    SaveTo(F);
    string_path fn;
    FS.update_path(fn, "$game_data$", "lanims.zk");
    if (!F.save_to(fn)) Log("!Can't save color animations:", fn);
}

void ELightAnimLibrary::Unload()
{
    for (CLAItem* item : Items)
        delete item;
    Items.clear();
}

ELightAnimLibrary::LAItemIt ELightAnimLibrary::FindItemI(LPCSTR name)
{
    if (!name || !name[0]) return Items.end();
    // The comparison is case-sensitive, and of two items with the same name only the earlier is
    // found. Unnamed items are passed over, since strcmp needs a real string.
    for (auto it = Items.begin(); it != Items.end(); ++it)
        if ((*it)->cName.c_str() && std::strcmp((*it)->cName.c_str(), name) == 0) return it;
    return Items.end();
}

CLAItem* ELightAnimLibrary::FindItem(LPCSTR name)
{
    const auto it = FindItemI(name);
    return it != Items.end() ? *it : nullptr;
}

CLAItem* ELightAnimLibrary::AppendItem(LPCSTR name, CLAItem* source)
{
    CLAItem* item = new CLAItem();
    if (source)
        *item = *source;
    else
        item->InitDefault();
    // Set after the copy, which would otherwise overwrite it with the source's name. Duplicate
    // names are not checked.
    item->cName = name;
    Items.push_back(item);
    return item;
}
