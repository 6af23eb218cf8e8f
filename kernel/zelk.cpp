// Process start-up and shutdown. Placeholder: the batch-benchmark flag only.
#include "kernel/zelk.h"

bool g_bBenchmark = false;
