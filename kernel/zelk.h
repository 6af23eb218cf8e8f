// Process start-up and shutdown.
//
// Placeholder until start-up is built: only the batch-benchmark flag that the
// device's pause reads.
#pragma once

// True while in batch-benchmark mode; set at the start of that mode and never cleared.
extern bool g_bBenchmark;
