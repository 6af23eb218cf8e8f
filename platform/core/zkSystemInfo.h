// Facts about the machine the program runs on that the engine records in its
// files: the computer name (the host's name).
#pragma once
#include "platform/core/zkTypes.h"
#include <cstddef>

// The computer name, zero-terminated, read once; "" when the host has none.
// Callers with a fixed field cut it to their field (zkCopyComputerName does).
ZKCORE_API const char* zkComputerName();
// Copies at most size - 1 characters of the computer name into out and ends
// it (nothing for size 0); returns the characters copied.
ZKCORE_API size_t zkCopyComputerName(char* out, size_t size);
