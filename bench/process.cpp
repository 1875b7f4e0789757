/*
 * Starts and measures child processes, and owns the descriptors and scratch directories they use.
 * A Process forks and execs its command, then opens a descriptor that a caller can wait on beside
 * others. Either poll() or wait() reaps the child and hands its figures to _reap(), which stores
 * them in _usage. From then on the pid is left alone, because the system may give it to another
 * process.
 */
#include "process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw BenchError(fmt::format("{}: {}", what, std::strerror(errno)));
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

Process::Process(const Command& command) {
    if (command.args.empty())
        throw BenchError("no command to start");
    // Built before the fork, since the child may not allocate memory. The pointers refer to
    // strings owned by command.
    std::vector<char*> argv;
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    _start = Clock::now();
    _pid = fork();
    if (_pid < 0)
        fail("cannot start " + command.args[0]);
    if (_pid == 0) {
        // Only async-signal-safe calls from here on.
        const int wanted[3] = {command.input, command.output, command.error};
        // A negative entry leaves that standard stream inherited. The copy dup2 makes lacks
        // close-on-exec, so it survives the exec while a close-on-exec original does not.
        for (int target = 0; target < 3; ++target) {
            if (wanted[target] >= 0 && dup2(wanted[target], target) < 0)
                _exit(126);
        }
        if (!command.directory.empty() && chdir(command.directory.c_str()) != 0)
            _exit(126);
        // Returns only on failure. The parent then sees status 127, or 126 from the set-up above,
        // as an ordinary exit and not as an exception.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Through syscall(): the C library's header for it lacks C++ linkage.
    _pidfd = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
    // A constructor that throws gets no destructor call, so the child has to be killed and reaped
    // here.
    if (_pidfd < 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        fail("cannot watch " + command.args[0]);
    }
    fcntl(_pidfd, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
    if (!_usage) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_pidfd >= 0)
        close(_pidfd);
}

std::optional<Usage> Process::poll() {
    if (_usage)
        return _usage;
    int status = 0;
    ::rusage usage{};
    // Unlike waitpid, wait4 also fills in the resource usage. With WNOHANG, 0 means that the child
    // is still running.
    const pid_t reaped = wait4(_pid, &status, WNOHANG, &usage);
    if (reaped < 0)
        fail("cannot wait for a child process");
    if (reaped == 0)
        return std::nullopt;
    return _reap(status, usage);
}

Usage Process::wait() {
    if (_usage)
        return *_usage;
    int status = 0;
    ::rusage usage{};
    // A signal handled in this process can interrupt the wait without the child having ended, so
    // EINTR tries again.
    while (wait4(_pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            fail("cannot wait for a child process");
    }
    return _reap(status, usage);
}

void Process::signal(int number) {
    if (!_usage)
        kill(_pid, number);
}

Usage Process::_reap(int status, const ::rusage& usage) {
    Usage result;
    // The clock stops at reaping, so a late poll() lengthens the wall time.
    result.wall_s = seconds_between(_start, Clock::now());
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.user_s = seconds(usage.ru_utime);
    result.system_s = seconds(usage.ru_stime);
    result.max_rss_kib = usage.ru_maxrss;
    _usage = result;
    return result;
}

Fd::~Fd() { reset(); }

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        // Leaving -1 behind makes sure that just one of the two objects closes the descriptor.
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

void Fd::reset() {
    if (_fd >= 0)
        close(_fd);
    _fd = -1;
}

Fd open_for_writing(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot write " + path.string());
    return Fd(fd);
}

Fd open_null() {
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open /dev/null");
    return Fd(fd);
}

ScratchDir::ScratchDir(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a scratch directory");
    _path = pattern;
}

ScratchDir::~ScratchDir() {
    if (!_keep) {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
}

}  // namespace bench
