// Small string helpers over plain character buffers: bounded concatenation,
// byte-wise comparison and printf-style formatting into a std::string.
#pragma once
#include <cstddef>
#include <string>

#include "platform/core/zkTypes.h"

// Copies a, b and c one after another into dest (size characters, terminator included);
// each step gets only the room that remains, so the result is cut short, never overrun.
// Null parts count as empty; a part may lie in dest itself (it is read before dest is
// written). Returns dest.
char* ConcatStrings3(std::size_t size, LPCSTR a, char* dest, LPCSTR b, LPCSTR c);

// Byte-wise comparison (as unsigned characters): -1, 0 or 1.
int StringCompare(LPCSTR a, LPCSTR b);

// printf-style formatting through a 4096-character work buffer (longer results are cut
// at 4095 characters) into out; returns out.
std::string& FormatString(std::string& out, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
// As above, returning the text.
std::string FormatString(LPCSTR format, ...) __attribute__((format(printf, 1, 2)));
