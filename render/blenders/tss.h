// The state recorder: a pass's fixed render state as a list of Direct3D 9
// render-state, texture-stage-state and sampler-state assignments.
//
// The blender compiler records into a CSimulator while a blender compiles; the
// resource manager keys its state blocks by the recorded list (SimulatorStates::
// equal) and turns a list into a device state block with record(), again after
// every device reset. The list holds one record per target, the most recent
// last, so two lists are equal exactly when the same assignments were made in
// the same final order.
#pragma once
#include "core/zk_containers.h"
#include "platform/d3d9/d3d9.h"

// The recorded assignments of one pass.
class SimulatorStates
{
public:
    // One assignment: kind (0 render state, 1 texture-stage state, 2 sampler
    // state), then (state, value, 0), (stage, state, value) or (sampler, state, value).
    struct State
    {
        u32 type;
        u32 v1;
        u32 v2;
        u32 v3;
    };
    static_assert(sizeof(State) == 16, "a record is four u32");

    // Records a render state, replacing an earlier record of the same state.
    void set_RS(u32 state, u32 value);
    // Records a texture-stage state, replacing an earlier record of the same stage and state.
    void set_TSS(u32 stage, u32 state, u32 value);
    // Records a sampler state, replacing an earlier record of the same sampler and state.
    void set_SAMP(u32 sampler, u32 state, u32 value);
    // Removes every record.
    void clear();
    // 1 when both lists hold the same records in the same order.
    int equal(SimulatorStates& other);
    // Replays the records into a new device state block (null when the device gives none).
    IDirect3DStateBlock9* record();

    // The records, oldest first.
    const zk_vector<State>& states() const { return m_states; }

private:
    // Drops the record of that kind and target, keeping the order of the rest.
    void erase(u32 type, u32 v1, u32 v2, bool matchSecond);

    zk_vector<State> m_states;
};

// Texture-stage colour and alpha set-ups over a list.
class CSimulatorTSS
{
public:
    // One texture-stage state.
    void Set(SimulatorStates& container, u32 stage, u32 state, u32 value);
    // COLOROP and the arguments that operation reads.
    void SetColor(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2);
    // SetColor, then COLORARG0.
    void SetColor3(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2, u32 source0);
    // ALPHAOP and the arguments that operation reads.
    void SetAlpha(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2);
    // SetAlpha, then ALPHAARG0.
    void SetAlpha3(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2, u32 source0);

private:
    void SetOp(SimulatorStates& container, u32 stage, u32 opState, u32 source1, u32 op, u32 source2);
};

// Render states over a list.
class CSimulatorRS
{
public:
    // One render state; the state number must be below 256.
    void Set(SimulatorStates& container, u32 state, u32 value);
};

// The recording front end the blender compiler hands to blenders.
class CSimulator : public CSimulatorTSS, public CSimulatorRS
{
public:
    // Removes every recorded assignment.
    void Invalidate() { m_container.clear(); }
    // One texture-stage state.
    void SetTSS(u32 stage, u32 state, u32 value) { CSimulatorTSS::Set(m_container, stage, state, value); }
    // One sampler state.
    void SetSAMP(u32 sampler, u32 state, u32 value) { m_container.set_SAMP(sampler, state, value); }
    // COLOROP and its arguments.
    void SetColor(u32 stage, u32 source1, u32 op, u32 source2)
    {
        CSimulatorTSS::SetColor(m_container, stage, source1, op, source2);
    }
    // COLOROP, its arguments and COLORARG0.
    void SetColor3(u32 stage, u32 source1, u32 op, u32 source2, u32 source0)
    {
        CSimulatorTSS::SetColor3(m_container, stage, source1, op, source2, source0);
    }
    // ALPHAOP and its arguments.
    void SetAlpha(u32 stage, u32 source1, u32 op, u32 source2)
    {
        CSimulatorTSS::SetAlpha(m_container, stage, source1, op, source2);
    }
    // ALPHAOP, its arguments and ALPHAARG0.
    void SetAlpha3(u32 stage, u32 source1, u32 op, u32 source2, u32 source0)
    {
        CSimulatorTSS::SetAlpha3(m_container, stage, source1, op, source2, source0);
    }
    // One render state; the state number must be below 256.
    void SetRS(u32 state, u32 value) { CSimulatorRS::Set(m_container, state, value); }
    // The recorded list.
    SimulatorStates& GetContainer() { return m_container; }

private:
    SimulatorStates m_container;
};
