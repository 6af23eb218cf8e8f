// Bounded string helpers.
#include "core/zk_string.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Appends src at dest[used] within size characters; returns the new length.
std::size_t AppendBounded(char* dest, std::size_t size, std::size_t used, LPCSTR src)
{
    if (!src) return used;
    while (*src && used + 1 < size)
        dest[used++] = *src++;
    dest[used] = 0;
    return used;
}

// True when src points into the size characters at dest.
bool Inside(LPCSTR src, const char* dest, std::size_t size)
{
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(src), d = reinterpret_cast<std::uintptr_t>(dest);
    return src && p >= d && p - d < size;
}

void FormatInto(std::string& out, LPCSTR format, va_list args)
{
    char buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format ? format : "", args);
    if (n < 0) buffer[0] = 0;
    out.assign(buffer);
}
} // namespace

char* ConcatStrings3(std::size_t size, LPCSTR a, char* dest, LPCSTR b, LPCSTR c)
{
    if (!dest || size == 0) return dest;
    // A source inside the destination would be overwritten before it is read
    // ("dest = dest + x" is a common call): such sources are copied first.
    if (Inside(a, dest, size) || Inside(b, dest, size) || Inside(c, dest, size)) {
        const std::string sa = a ? a : "", sb = b ? b : "", sc = c ? c : "";
        return ConcatStrings3(size, sa.c_str(), dest, sb.c_str(), sc.c_str());
    }
    dest[0] = 0;
    std::size_t used = AppendBounded(dest, size, 0, a);
    used = AppendBounded(dest, size, used, b);
    AppendBounded(dest, size, used, c);
    return dest;
}

int StringCompare(LPCSTR a, LPCSTR b)
{
    const int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string& FormatString(std::string& out, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatInto(out, format, args);
    va_end(args);
    return out;
}

std::string FormatString(LPCSTR format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    FormatInto(out, format, args);
    va_end(args);
    return out;
}
