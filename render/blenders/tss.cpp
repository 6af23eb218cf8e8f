/*
 * Keeps a pass's state assignments as a list with one record per target and replays that list into
 * a device state block. The setters drop an older record of the same target and append the new
 * one, so the list order is that of the last assignments. Comparison is bytewise and depends on
 * that order, which makes the list usable as a key. The TSS and RS helpers hold no data and write
 * into the container they are given, leaving out arguments that the chosen operation does not
 * read.
 */
#include "render/blenders/tss.h"

#include <cstring>

#include "kernel/HW.h"
#include "platform/core/zkDebug.h"

// A render state is identified by v1 alone, since v2 holds its value; stage and sampler states
// need v1 and v2 together, which matchSecond selects.
void SimulatorStates::erase(u32 type, u32 v1, u32 v2, bool matchSecond)
{
    for (auto it = m_states.begin(); it != m_states.end(); ++it)
        if (it->type == type && it->v1 == v1 && (!matchSecond || it->v2 == v2)) {
            // The invariant keeps at most one such record.
            m_states.erase(it);
            // Leaving at once also matters because erase has invalidated the iterator.
            return;
        }
}

void SimulatorStates::set_RS(u32 state, u32 value)
{
    // Erasing and appending, rather than overwriting in place, moves the state to the end: A=1,
    // B=0, A=2 leaves B=0, A=2.
    erase(0, state, 0, false);
    // The unused fourth field is set to 0 because equal compares all 16 bytes of a record.
    m_states.push_back({0, state, value, 0});
}

void SimulatorStates::set_TSS(u32 stage, u32 state, u32 value)
{
    erase(1, stage, state, true);
    m_states.push_back({1, stage, state, value});
}

void SimulatorStates::set_SAMP(u32 sampler, u32 state, u32 value)
{
    erase(2, sampler, state, true);
    m_states.push_back({2, sampler, state, value});
}

void SimulatorStates::clear()
{
    m_states.clear();
}

int SimulatorStates::equal(SimulatorStates& other)
{
    if (m_states.size() != other.m_states.size()) return 0;
    // The data pointer of an empty vector may be null, which memcmp must not be given.
    if (m_states.empty()) return 1;
    return std::memcmp(m_states.data(), other.m_states.data(), m_states.size() * sizeof(State)) == 0 ? 1 : 0;
}

// Between begin and end the device stores the calls in the block instead of applying them. The
// caller owns the returned block and has to release it.
IDirect3DStateBlock9* SimulatorStates::record()
{
    IDirect3DDevice9* device = HW.pDevice;
    if (!device) return nullptr;
    // A refused begin (a block already being recorded) must not end someone else's block.
    if (FAILED(device->BeginStateBlock())) return nullptr;
    for (const State& s : m_states) {
        switch (s.type) {
        case 0:
            device->SetRenderState(D3DRENDERSTATETYPE(s.v1), s.v2);
            break;
        case 1:
            device->SetTextureStageState(s.v1, D3DTEXTURESTAGESTATETYPE(s.v2), s.v3);
            break;
        case 2: {
            // The list keeps the anisotropic magnification its blender asked for
            // (it is part of the state-block key); the device gets linear.
            const u32 value = s.v2 == D3DSAMP_MAGFILTER && s.v3 == D3DTEXF_ANISOTROPIC ? u32(D3DTEXF_LINEAR) : s.v3;
            device->SetSamplerState(s.v1, D3DSAMPLERSTATETYPE(s.v2), value);
            break;
        }
        default:
            break;
        }
    }
    IDirect3DStateBlock9* block = nullptr;
    if (FAILED(device->EndStateBlock(&block))) return nullptr;
    return block;
}

void CSimulatorTSS::Set(SimulatorStates& container, u32 stage, u32 state, u32 value)
{
    container.set_TSS(stage, state, value);
}

// SELECTARG1 records the operation and the first argument, MODULATE records all three states.
// Arguments recorded earlier for the stage are not removed, so a later DISABLE leaves them in the
// list and in the comparison.
void CSimulatorTSS::SetOp(SimulatorStates& container, u32 stage, u32 opState, u32 source1, u32 op, u32 source2)
{
    // COLOROP, COLORARG1, COLORARG2 and ALPHAOP, ALPHAARG1, ALPHAARG2 are consecutive state numbers.
    container.set_TSS(stage, opState, op);
    if (op == D3DTOP_DISABLE) return;
    if (op != D3DTOP_SELECTARG2) container.set_TSS(stage, opState + 1, source1);
    if (op != D3DTOP_SELECTARG1) container.set_TSS(stage, opState + 2, source2);
}

void CSimulatorTSS::SetColor(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2)
{
    SetOp(container, stage, D3DTSS_COLOROP, source1, op, source2);
}

void CSimulatorTSS::SetColor3(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2, u32 source0)
{
    SetColor(container, stage, source1, op, source2);
    container.set_TSS(stage, D3DTSS_COLORARG0, source0);
}

void CSimulatorTSS::SetAlpha(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2)
{
    SetOp(container, stage, D3DTSS_ALPHAOP, source1, op, source2);
}

void CSimulatorTSS::SetAlpha3(SimulatorStates& container, u32 stage, u32 source1, u32 op, u32 source2, u32 source0)
{
    SetAlpha(container, stage, source1, op, source2);
    container.set_TSS(stage, D3DTSS_ALPHAARG0, source0);
}

void CSimulatorRS::Set(SimulatorStates& container, u32 N, u32 value)
{
    // Render-state numbers of the platform stay below 256; the text is the site's own.
    ZK_ASSERT_SITE(N < 256, Debug.fail("N<256", __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));
    container.set_RS(N, value);
}
