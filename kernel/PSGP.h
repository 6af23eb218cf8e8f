// The processor-specific routine table. The CPU-pipeline module fills it once
// at start-up through its "zkBind_PSGP" entry with the routines best suited to
// the processor's features; the skinned meshes then call through it every
// frame without asking which processor they run on. The table is all zero
// while the module is not loaded.
#pragma once
#include "platform/core/zkTypes.h"

struct vertRender;
struct vertBoned1W;
struct vertBoned2W;
class CBoneInstance;

// Skins count one-weight vertices: each source vertex through the skin transform of its bone, into dst.
typedef void (*zkSkin1W)(vertRender* dst, vertBoned1W* src, u32 count, CBoneInstance* bones);
// Skins count two-weight vertices: each source vertex through both bones' skin transforms, blended by its weight.
typedef void (*zkSkin2W)(vertRender* dst, vertBoned2W* src, u32 count, CBoneInstance* bones);
// An entry the engine does not call; the module fills it so no entry is left null while bound.
typedef void (*zkReservedRoutine)();

// Seven routine pointers, in the order the binding entry fills them.
struct zkDispatchTable
{
    zkSkin1W skin1W;               // entry 0
    zkSkin2W skin2W;               // entry 1
    zkReservedRoutine reserved[5]; // entries 2 to 6
};
static_assert(sizeof(zkDispatchTable) == 7 * sizeof(void*), "the table is seven routine pointers");

// The binding entry of the CPU-pipeline module: fills table for the processor features in the mask.
typedef void (*zkBindPSGP)(zkDispatchTable* table, u32 features);

extern zkDispatchTable PSGP;
