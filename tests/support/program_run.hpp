#pragma once

// The built update-firmware run by a test as a child process, in a working
// directory of the test's: its standard input /dev/null (or a descriptor the
// test gives, such as a terminal's), its standard output in a file that the
// test reads as it goes, its standard error in a file (or a descriptor the
// test gives). The one way the tests start the program.

#include "support/child_process.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelo2 {

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline int open_file(const std::filesystem::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    return fd;
}

// What a finished run printed, and how it ended.
struct Finished {
    std::optional<int> status;  // nullopt: killed after the time limit, or died by a signal
    std::optional<int> signal;  // the signal it died by
    std::string out;            // standard output as written
    std::string err;            // standard error, when it went to its file

    std::vector<std::string> out_lines() const { return lines_of(out); }
};

// Descriptors for the program's standard input and error, instead of
// /dev/null and a file.
struct ProgramStreams {
    std::optional<int> in;
    std::optional<int> err;
};

class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   ProgramStreams streams = {})
        : _out_file(dir / "stdout.txt"), _err_file(dir / "stderr.txt"), _err_to_file(!streams.err) {
        std::vector<std::string> argv = {UPDATE_FIRMWARE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const int in = streams.in ? *streams.in : open_file("/dev/null", O_RDONLY);
        const int out = open_file(_out_file, O_WRONLY | O_CREAT | O_TRUNC);
        const int err =
            streams.err ? *streams.err : open_file(_err_file, O_WRONLY | O_CREAT | O_TRUNC);
        _child.emplace(argv, dir, in, out, err);
        if (!streams.in)
            close(in);
        close(out);
        if (!streams.err)
            close(err);
    }

    // What it has written to standard output so far.
    std::string out() const { return contents(_out_file); }

    // Whether its standard output so far satisfies ready within limit.
    bool shows(const std::function<bool(const std::string& out)>& ready,
               std::chrono::seconds limit) const {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!ready(out()) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ready(out());
    }
    // Whether its standard output holds text within limit.
    bool shows(const std::string& text, std::chrono::seconds limit) const {
        return shows([&](const std::string& out) { return out.find(text) != std::string::npos; },
                     limit);
    }

    void signal(int number) const { _child->signal(number); }

    // Its process id, while it runs.
    pid_t pid() const { return _child->pid(); }

    // Waits up to limit for its end (it is killed after that).
    Finished wait(std::chrono::seconds limit) {
        Finished run;
        run.status = _child->wait(limit);
        run.signal = _child->ended_by_signal();
        _child.reset();
        run.out = out();
        if (_err_to_file)
            run.err = contents(_err_file);
        return run;
    }

private:
    std::filesystem::path _out_file, _err_file;
    bool _err_to_file;
    std::optional<ChildProcess> _child;
};

// Runs the program in dir with args until it ends, at most for limit.
inline Finished run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            std::chrono::seconds limit = std::chrono::seconds(60),
                            ProgramStreams streams = {}) {
    return RunningProgram(dir, args, streams).wait(limit);
}

}  // namespace kelo2
