#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace bench {

// A failure of a benchmark's own set-up: a process, a terminal or a file
// that cannot be used.
class BenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;

// What a process cost, from its start until it was reaped.
struct Usage {
    int status = 0;  // the exit status, or 128 + the signal that ended it
    double wall_s = 0;
    double user_s = 0;
    double system_s = 0;
    long max_rss_kib = 0;  // peak resident memory
    double cpu_s() const { return user_s + system_s; }
};

// How to start a process: its arguments, its working directory, and the
// descriptors that become its standard input, output and error (-1: the
// caller's own).
struct Command {
    std::vector<std::string> args;
    std::filesystem::path directory;
    int input = -1;
    int output = -1;
    int error = -1;
};

// A child process, killed and reaped when it is dropped while it runs.
class Process {
public:
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Becomes readable when the process has ended.
    int exit_fd() const { return _pidfd; }
    pid_t pid() const { return _pid; }

    // Its usage once it has ended, without blocking; nothing while it runs.
    std::optional<Usage> poll();
    // Blocks until it ends.
    Usage wait();
    void signal(int number);

private:
    Usage _reap(int status, const ::rusage& usage);

    pid_t _pid = -1;
    int _pidfd = -1;
    Clock::time_point _start;
    std::optional<Usage> _usage;
};

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept;

    int get() const { return _fd; }
    void reset();

private:
    int _fd = -1;
};

// Opens a file for writing, truncated, close-on-exec.
Fd open_for_writing(const std::filesystem::path& path);
// Opens /dev/null for reading and writing, close-on-exec.
Fd open_null();

// A scratch directory, removed with everything in it unless kept.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    // Leaves the directory in place, for a look after a failure.
    void keep() { _keep = true; }

private:
    std::filesystem::path _path;
    bool _keep = false;
};

double seconds_between(Clock::time_point from, Clock::time_point to);

}  // namespace bench
