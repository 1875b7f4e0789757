// Whether standard output and standard error are consoles, with each standard
// handle pointed for a moment at a console screen buffer, the null device, a
// file, a pipe and no handle at all.

#include "os/terminal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace kelo2 {

namespace {

// A standard stream and the question about it.
struct Stream {
    const char* name;
    DWORD standard_handle;
    bool (*is_terminal)();
};

class Terminal : public testing::TestWithParam<Stream> {
protected:
    // The question with the stream on handle.
    bool with_stream_on(HANDLE handle) const {
        const Stream& stream = GetParam();
        const HANDLE saved = GetStdHandle(stream.standard_handle);
        SetStdHandle(stream.standard_handle, handle);
        const bool terminal = stream.is_terminal();
        SetStdHandle(stream.standard_handle, saved);
        return terminal;
    }
};

HANDLE open_for_writing(const char* name, DWORD disposition) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_P(Terminal, IsNoTerminalOnAFileOrAPipe) {
    const HANDLE null = open_for_writing("NUL", OPEN_EXISTING);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(with_stream_on(null));
    CloseHandle(null);

    const TempDir dir;
    const HANDLE file = open_for_writing((dir.path() / "stderr.txt").string().c_str(), CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(with_stream_on(file));
    CloseHandle(file);

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_NE(CreatePipe(&read_end, &write_end, nullptr, 0), 0);
    EXPECT_FALSE(with_stream_on(write_end));
    CloseHandle(read_end);
    CloseHandle(write_end);

    EXPECT_FALSE(with_stream_on(nullptr));
}

// Needs the console the test runs in. Wine gives a program one when it runs
// on a terminal; the test Wine.TerminalOnAConsole runs this one so, with
// KELO2_TEST_CONSOLE set, where a missing console is a failure.
TEST_P(Terminal, IsATerminalOnAConsole) {
    const HANDLE console = open_for_writing("CONOUT$", OPEN_EXISTING);
    if (console == INVALID_HANDLE_VALUE) {
        if (std::getenv("KELO2_TEST_CONSOLE") != nullptr) {
            FAIL() << "no console, error " << GetLastError();
        }
        GTEST_SKIP() << "no console here; Wine.TerminalOnAConsole runs this test in one";
    }
    EXPECT_TRUE(with_stream_on(console));
    CloseHandle(console);
}

INSTANTIATE_TEST_SUITE_P(
    StandardStreams, Terminal,
    testing::Values(Stream{"output", STD_OUTPUT_HANDLE, output_stream_is_terminal},
                    Stream{"error", STD_ERROR_HANDLE, error_stream_is_terminal}),
    [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
