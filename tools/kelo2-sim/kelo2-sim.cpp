// kelo2-sim: a simulated KELO-II instrument on a pseudo-terminal, and the
// verdict on what an update left in its flash and environment.

#include "flash.hpp"
#include "instrument.hpp"
#include "pty.hpp"
#include "serve.hpp"
#include "sim_options.hpp"
#include "verdict.hpp"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace kelo2sim;

namespace {

// Blocks the stop signals and the power's (SIGUSR1 off, SIGUSR2 on) and
// returns a descriptor that becomes readable when one arrives, so the
// serving loop takes them in turn and ends cleanly.
int serving_signal_fd(bool with_parent) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        throw SimError(fmt::format("cannot block signals: {}", std::strerror(errno)));
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        throw SimError(fmt::format("cannot watch signals: {}", std::strerror(errno)));
    if (with_parent) {
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            raise(SIGTERM);  // the parent ended before the request took effect
    }
    return fd;
}

int serve_instrument(const SimOptions& options) {
    const int signal_fd = serving_signal_fd(options.exit_with_parent);
    Flash flash(options.flash_file, options.flash_part);
    SavedEnvironment saved(options.environment_file, options.initial_environment);
    Pty pty;
    std::cout << pty.device() << std::endl;

    const auto start = std::chrono::steady_clock::now();
    Log log;
    if (options.verbose)
        log = [start](std::string_view line) {
            const auto ms =
                std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
            std::cerr << fmt::format("kelo2-sim {:5}.{:03}: {}\n", ms.count() / 1000,
                                     ms.count() % 1000, line);
        };
    // Without -v, the host's misuse of RAM alone: a fault of the program under test.
    const Log model_log = log ? log : [](std::string_view line) {
        if (line.starts_with("RAM misuse: "))
            std::cerr << "kelo2-sim: " << line << '\n';
    };
    Instrument instrument(options.faults, options.flash_speed, flash, saved, Millis::zero(),
                          model_log, options.uart_clock, options.board);
    if (options.starts_off)
        instrument.power_off(Millis::zero());
    const LineCounts counts = serve(instrument, pty.master(), signal_fd,
                                    {options.wire_baud, options.latency_timer}, start, log);
    // Always, so that a benchmark can tell what crossed the line.
    const std::string carried = fmt::format("line: {} bytes to the instrument, {} bytes from it",
                                            counts.to_instrument, counts.from_instrument);
    if (log) {
        log(carried);
        log("stopped");
    } else {
        std::cerr << "kelo2-sim: " << carried << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parse_sim_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "kelo2-sim: " << e.what() << "\nTry 'kelo2-sim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << sim_usage();
        return 0;
    }
    try {
        if (options.check)
            return check_instrument(options.flash_file, options.environment_file, options.images,
                                    options.expected, std::cout)
                       ? 0
                       : 1;
        return serve_instrument(options);
    } catch (const std::exception& e) {
        std::cerr << "kelo2-sim: error: " << e.what() << '\n';
        return 1;
    }
}
