#pragma once

#include <string>

namespace kelo2 {

// While one lives, the ways people stop a program no longer end it at once
// but are noted, so that the updates under way can stop cleanly: on POSIX a
// SIGINT (Ctrl-C), a SIGTERM (kill, a service manager's stop, a shutdown) or
// a SIGHUP (the terminal went away); on Windows a Ctrl-C or Ctrl-Break
// console event, and the console window closed or the system shut down. It
// notes as many as it is told to (one by default); the next ends the program
// as usual. The window closed and the shutdown count as all of them at once,
// since the system ends the program soon after: the console's handler then
// holds the program's end until the catcher ends (its lines and records
// written), or until shortly before the system's time runs out.
// Only one lives at a time; the previous handling comes back when it ends.
class InterruptCatcher {
public:
    explicit InterruptCatcher(unsigned noted = 1);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // Whether an interrupt came since this catcher began. Safe from any thread.
    bool caught() const { return count() > 0; }
    // How many came since this catcher began. Safe from any thread.
    unsigned count() const;
    // The first one's name, for the lines that tell what it does: "SIGTERM",
    // "SIGHUP", else "Ctrl-C" (SIGINT, every console event on Windows, and
    // before the first).
    std::string cause() const;
    // The exit status of a program that the first one stopped: 128 plus the
    // signal's number as shells show it (130 for Ctrl-C, 143 for SIGTERM,
    // 129 for SIGHUP); 130 on Windows, and before the first.
    int exit_status() const;
};

// The program's last act with the exit status of a run that an interrupt
// stopped (InterruptCatcher::exit_status): on POSIX it ends the program by
// that signal, at its default handling, so that whoever started it sees what
// ended it (a shell stops its script on Ctrl-C, a service manager sees the
// stop it asked for). Any other status, and on Windows, it returns.
void end_as_interrupted(int status);

}  // namespace kelo2
