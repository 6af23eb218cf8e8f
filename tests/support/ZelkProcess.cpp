/*
 * Runs the built zelk binary as a child process and reports its exit code. StartZelk builds the
 * child's environment from the caller's, spawns it with both output streams on one file and
 * returns its id; WaitProcess then polls that id until the child ends or the time runs out. A
 * failed start is -1, which WaitProcess hands straight back, so a test can chain the two calls.
 */
#include "tests/support/ZelkProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace test_support {

namespace {
// The name part of "NAME=value", with its '='.
std::string NameOf(const std::string& variable)
{
    const size_t eq = variable.find('=');
    return eq == std::string::npos ? variable + "=" : variable.substr(0, eq + 1);
}
} // namespace

pid_t StartZelk(std::vector<std::string> args, const std::vector<std::string>& overrides, const std::string& outPath)
{
    const std::string exe = std::string(ZK_BIN_DIR) + "/zelk";
    // A display of the caller's would open a real window.
    std::vector<std::string> dropped = {"DISPLAY=", "WAYLAND_DISPLAY="};
    for (const std::string& o : overrides)
        dropped.push_back(NameOf(o));
    std::vector<std::string> env = overrides;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        // The '=' kept in each name makes the match exact: "DISPLAY=" drops DISPLAY=:0 but leaves
        // DISPLAY_MODE=1 alone.
        for (const std::string& name : dropped)
            replaced = replaced || v.rfind(name, 0) == 0;
        if (!replaced) env.push_back(v);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so descriptor 1 is already the file when 2 becomes its copy.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitProcess(pid_t pid, int boundSeconds)
{
    if (pid < 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // The killed child still has to be reaped, or it would stay a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace test_support
