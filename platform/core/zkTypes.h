// The core library's fixed-size integer names and the Win32-style BOOL that
// the engine's interfaces use throughout.
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::int8_t s8;
typedef std::uint8_t u8;
typedef std::int16_t s16;
typedef std::uint16_t u16;
typedef std::int32_t s32;
typedef std::uint32_t u32;
typedef std::int64_t s64;
typedef std::uint64_t u64;

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef const char* LPCSTR;
typedef char* LPSTR;

// Marks what libzkCore.so exports; the library is built with default visibility
// so the mark documents intent and keeps working under -fvisibility=hidden.
#define ZKCORE_API __attribute__((visibility("default")))
