// Whether standard error is a terminal, with descriptor 2 pointed for a
// moment at a pseudo-terminal, the null device, a file and a pipe.

#include "os/terminal.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace kelo2 {

namespace {

// error_stream_is_terminal() with standard error on fd.
bool with_error_stream_on(int fd) {
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    const bool terminal = error_stream_is_terminal();
    dup2(saved, STDERR_FILENO);
    close(saved);
    return terminal;
}

TEST(Terminal, ErrorStreamIsATerminalOnlyOnATerminal) {
    const PseudoTerminal terminal;
    EXPECT_TRUE(with_error_stream_on(terminal.slave_fd()));

    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(with_error_stream_on(null));
    close(null);

    const TempDir dir;
    const std::string path = (dir.path() / "stderr.txt").string();
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(with_error_stream_on(file));
    close(file);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(with_error_stream_on(ends[1]));
    close(ends[0]);
    close(ends[1]);
}

}  // namespace

}  // namespace kelo2
