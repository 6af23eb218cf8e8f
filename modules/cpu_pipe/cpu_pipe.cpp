// The CPU-pipeline module: its one entry point fills the engine's routine
// table with the skinning routines that suit the processor. The module keeps
// no state of its own; binding again simply refills the table.
#include "modules/cpu_pipe/cpu_pipe_skin.h"

extern "C" __attribute__((visibility("default"))) void zkBind_PSGP(zkDispatchTable* table, u32 features)
{
    CpuPipe::Bind(table, features);
}
