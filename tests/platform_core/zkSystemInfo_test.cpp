// The computer name the core reports: the host's name, and copies cut to the
// caller's field and always ended.
#include "platform/core/zkSystemInfo.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(SystemInfo, ComputerNameIsTheHostName)
{
    char host[256] = {};
    // One byte less than the array is offered, so the zeroed last byte still ends the text if the
    // host name fills the rest.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    EXPECT_STREQ(zkComputerName(), host);
    // EXPECT_EQ compares the two pointers, not the text, so both calls must return the same
    // storage.
    EXPECT_EQ(zkComputerName(), zkComputerName()) << "read once";
}

TEST(SystemInfo, CopiesAreCutToTheFieldAndEnded)
{
    const std::string name = zkComputerName();
    ASSERT_FALSE(name.empty());
    for (size_t size : {size_t(1), size_t(2), size_t(5), size_t(32), name.size(), name.size() + 1, size_t(300)}) {
        SCOPED_TRACE(size);
        char field[301];
        std::memset(field, 'X', sizeof(field));
        const size_t copied = zkCopyComputerName(field, size);
        // One byte is kept for the terminator: a name of 5 letters gives 4 in a field of 5, and 5
        // in a field of 6.
        const size_t want = name.size() < size - 1 ? name.size() : size - 1;
        EXPECT_EQ(copied, want);
        EXPECT_EQ(std::string(field), name.substr(0, want));
        EXPECT_EQ(field[size], 'X') << "nothing written past the field";
    }
    char untouched = 'X';
    EXPECT_EQ(zkCopyComputerName(&untouched, 0), 0u);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(zkCopyComputerName(nullptr, 32), 0u);
}
