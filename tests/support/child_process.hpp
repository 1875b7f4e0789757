#pragma once

// A program started by a test, with its standard streams on descriptors the
// test chose; killed and reaped when the test ends before it does.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kelo2 {

class ChildProcess {
public:
    // Runs argv (its first entry found on PATH when it has no slash) in cwd.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int in,
                 int out, int err) {
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        _pid = fork();
        if (_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (_pid == 0) {
            if (chdir(cwd.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 ||
                dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
                _exit(126);
            }
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const { kill(_pid, number); }

    // Its process id, while it runs.
    pid_t pid() const { return _pid; }

    // The exit status, or nothing when the program did not end normally
    // within limit (it is killed at the end of the test).
    std::optional<int> wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(_pid, &status, WNOHANG);
            if (done == _pid) {
                _pid = -1;
                if (WIFEXITED(status)) {
                    return WEXITSTATUS(status);
                }
                if (WIFSIGNALED(status)) {
                    _signal = WTERMSIG(status);
                }
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The signal that ended it, once wait saw it end by one.
    std::optional<int> ended_by_signal() const { return _signal; }

private:
    pid_t _pid = -1;
    std::optional<int> _signal;
};

}  // namespace kelo2
