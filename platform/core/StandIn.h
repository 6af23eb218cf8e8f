// The recording facility of the stand-in layers. Every layer records the
// calls it receives under its own name ("d3d9", "win32", ...) so that tests
// can read what the engine asked of the platform, and asks ShouldFail(key)
// before an operation that a test may make fail (key e.g. "d3d9.CreateDevice").
// Everything here is thread-safe.
#pragma once
#include "platform/core/zkTypes.h"
#include <string>
#include <vector>

namespace StandIn {
// Records one call of a layer as "layer: text".
ZKCORE_API void Record(LPCSTR layer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
// The recorded calls of one layer as their texts (without the layer), or of all layers as "layer: text".
ZKCORE_API std::vector<std::string> Calls(LPCSTR layer = nullptr);
// Forgets every recorded call.
ZKCORE_API void ClearCalls();
// Makes the next count checks of key fail (count < 0: every check until cleared).
ZKCORE_API void InjectFailure(LPCSTR key, int count = 1);
// True when a failure is pending for key; consumes one.
ZKCORE_API bool ShouldFail(LPCSTR key);
// Forgets every pending failure.
ZKCORE_API void ClearFailures();
} // namespace StandIn
