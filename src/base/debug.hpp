#pragma once

#include <boost/stacktrace.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kelo2 {

// The program's failures. Each carries one message and the calls through
// which it was raised, captured when it is constructed; only the entry point
// catches them.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message);

    // The calls active when the failure was raised, innermost first.
    const boost::stacktrace::stacktrace& trace() const noexcept { return _trace; }

    // The failure's kind as the trace names it, such as "RuntimeError".
    virtual const char* kind() const noexcept = 0;

    // A line that tells the user what to do next, shown after the message;
    // empty for none.
    const std::string& hint() const noexcept { return _hint; }
    void set_hint(std::string hint) { _hint = std::move(hint); }

private:
    boost::stacktrace::stacktrace _trace;
    std::string _hint;
};

// The hint of a failure that has one, else the empty text.
std::string hint_of(const std::exception& failure);

// The instrument answered wrongly or not at all, or a transfer failed.
class RuntimeError : public Failure {
public:
    using Failure::Failure;
    const char* kind() const noexcept override { return "RuntimeError"; }
};

// A bad image set, or no single instrument found.
class ValueError : public Failure {
public:
    using Failure::Failure;
    const char* kind() const noexcept override { return "ValueError"; }
};

// A failure the platform reported: a file or a port that cannot be used.
class OsError : public Failure {
public:
    using Failure::Failure;
    const char* kind() const noexcept override { return "OSError"; }
};

// An update stopped by the user (Ctrl-C) before it ended.
class Interrupted : public Failure {
public:
    using Failure::Failure;
    const char* kind() const noexcept override { return "KeyboardInterrupt"; }
};

// The message of the platform's failure for a file: "[Errno 2] No such file
// or directory: '/data/cpu0.bin'", from the system's error number.
std::string file_error(int error_number, const std::filesystem::path& path);

// The failure trace: a header line, one entry per call from the outermost
// down to the raising call of the failure being handled (if any), and a line
// with the failure's kind and message. Ends with a line end. The outermost
// call is `main`, or in a thread of its own the function named (qualified,
// without parameters), as the trace shows it.
std::string full_stack(std::string_view outermost = "main");

}  // namespace kelo2
