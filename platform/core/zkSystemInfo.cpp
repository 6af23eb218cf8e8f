// The computer name from the host.
#include "platform/core/zkSystemInfo.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {
std::string ReadHostName()
{
    // Wide enough for any host name; gethostname may leave a cut name
    // unterminated, so the last byte is forced.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
    name[sizeof(name) - 1] = 0;
    return std::string(name);
}
} // namespace

const char* zkComputerName()
{
    static const std::string name = ReadHostName();
    return name.c_str();
}

size_t zkCopyComputerName(char* out, size_t size)
{
    if (!out || size == 0) return 0;
    const char* name = zkComputerName();
    size_t n = std::strlen(name);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
    return n;
}
