// Whether standard output and standard error are terminals, with each
// descriptor pointed for a moment at a pseudo-terminal, the null device, a
// file and a pipe.

#include "os/terminal.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace kelo2 {

namespace {

// A standard stream and the question about it.
struct Stream {
    const char* name;
    int fd;
    bool (*is_terminal)();
};

class Terminal : public testing::TestWithParam<Stream> {
protected:
    // The question with the stream on fd.
    bool with_stream_on(int fd) const {
        const Stream& stream = GetParam();
        const int saved = dup(stream.fd);
        dup2(fd, stream.fd);
        const bool terminal = stream.is_terminal();
        dup2(saved, stream.fd);
        close(saved);
        return terminal;
    }
};

TEST_P(Terminal, IsATerminalOnlyOnATerminal) {
    const PseudoTerminal terminal;
    EXPECT_TRUE(with_stream_on(terminal.slave_fd()));

    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(with_stream_on(null));
    close(null);

    const TempDir dir;
    const std::string path = (dir.path() / "stream.txt").string();
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(with_stream_on(file));
    close(file);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(with_stream_on(ends[1]));
    close(ends[0]);
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(StandardStreams, Terminal,
                         testing::Values(Stream{"output", STDOUT_FILENO, output_stream_is_terminal},
                                         Stream{"error", STDERR_FILENO, error_stream_is_terminal}),
                         [](const testing::TestParamInfo<Stream>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

}  // namespace kelo2
