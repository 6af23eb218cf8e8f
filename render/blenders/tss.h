// The state recorder: a pass's fixed render state as a list of Direct3D 9
// render-state, texture-stage-state and sampler-state assignments, which the
// resource manager keys its state blocks by and replays into a block again
// after a device reset. (Declaration only: the recorder's own unit defines it.)
#pragma once
#include "core/zk_containers.h"
#include "platform/d3d9/d3d9.h"

class SimulatorStates
{
public:
    // One assignment: kind (0 render state, 1 texture stage, 2 sampler) and three words.
    struct State
    {
        u32 type;
        u32 v1;
        u32 v2;
        u32 v3;
    };

    // Replaces any record of the same render state, then appends.
    void set_RS(u32 a, u32 b);
    // Replaces any record of the same stage and state, then appends.
    void set_TSS(u32 a, u32 b, u32 c);
    // Replaces any record of the same sampler and state, then appends.
    void set_SAMP(u32 a, u32 b, u32 c);
    // Removes every record.
    void clear();
    // Same number of records, byte-equal in order.
    BOOL equal(SimulatorStates& S);
    // Replays the records into a new state block on HW.pDevice (null when none is given).
    IDirect3DStateBlock9* record();

private:
    zk_vector<State> States;
};
