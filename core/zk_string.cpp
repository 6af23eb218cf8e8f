// Bounded string helpers.
#include "core/zk_string.h"

#include <cstdarg>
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
