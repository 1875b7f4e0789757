#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo2 {

// Who holds a serial port that the program could not have for itself.
struct PortHolder {
    std::optional<long> pid;    // the holder's process, where the system tells it
    bool this_program = false;  // another update of this very run holds it
};

// The failure's message for a port that another program, or another update
// of this one, has open: "Cannot open serial device /dev/ttyUSB0: in use by
// another program (pid 4242)", without the pid where none is known; "... in
// use by another update of this program" for one of this run's own.
std::string port_in_use_message(const std::string& device, const PortHolder& holder);

// A file as the kernel's table of locks names it: the device of the file
// system that holds it (major and minor) and its inode.
struct LockedFile {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
};

// The process that holds a flock() lock on file, from the text of Linux's
// /proc/locks; none when no such lock is listed or its holder is not known
// there (0, a process outside the program's pid namespace).
std::optional<long> flock_holder(std::string_view locks, const LockedFile& file);

}  // namespace kelo2
