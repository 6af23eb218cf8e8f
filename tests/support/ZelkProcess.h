// Starting build/bin/zelk from a test the way a player's launcher would:
// posix_spawn with an argument vector and an environment of the test's own,
// its output into a file, and a bounded wait.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// Starts zelk with args (args[0] is the program name) and the caller's environment, less the display variables
// and every variable the overrides ("NAME=value") set, plus the overrides; stdout and stderr go to outPath.
// The process id, or -1.
pid_t StartZelk(std::vector<std::string> args, const std::vector<std::string>& overrides, const std::string& outPath);

// The exit code, or -1 when it did not end within the bound (then it is killed) or did not exit.
int WaitProcess(pid_t pid, int boundSeconds = 120);

} // namespace test_support
