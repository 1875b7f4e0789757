#include "os/console.hpp"

#include "os/terminal.hpp"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace kelo2 {

void clear_screen() {
    if (output_stream_is_terminal()) {
        [[maybe_unused]] const int status = std::system("cls");
    }
}

void wait_for_user() { [[maybe_unused]] const int status = std::system("pause"); }

// A Command Prompt that started the program is on its console too; a program
// without a console has none on the list (0).
bool console_is_own() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

namespace {

// The length of the longest start of text that ends with a whole UTF-8
// sequence: a sequence cut at the end waits for its remaining bytes.
std::size_t whole_sequences(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
    }
    return size;
}

// A stream buffer that writes UTF-8 text to a console as UTF-16, at each line
// end and whenever the stream is flushed. Bytes that are no UTF-8 show as
// U+FFFD.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : _console(console) {}
    // At the end a cut sequence goes out too, as U+FFFD.
    ~ConsoleBuffer() override { _show(_pending.size()); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        }
        _pending += traits_type::to_char_type(c);
        if (c == '\n' && sync() != 0) {
            return traits_type::eof();
        }
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::string_view added(text, static_cast<std::size_t>(count));
        _pending += added;
        if (added.find('\n') != std::string_view::npos && sync() != 0) {
            return 0;
        }
        return count;
    }

    int sync() override { return _show(whole_sequences(_pending)); }

private:
    // Shows the first count bytes of what is pending: 0 when they were shown.
    int _show(std::size_t count) {
        if (count == 0) {
            return 0;
        }
        const int size = static_cast<int>(count);
        const int wide_size = MultiByteToWideChar(CP_UTF8, 0, _pending.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, _pending.data(), size, wide.data(), wide_size);
        _pending.erase(0, count);
        DWORD written = 0;
        for (std::size_t at = 0; at < wide.size(); at += written) {
            if (!WriteConsoleW(_console, wide.data() + at, static_cast<DWORD>(wide.size() - at),
                               &written, nullptr) ||
                written == 0) {
                return -1;
            }
        }
        return 0;
    }

    HANDLE _console;
    std::string _pending;  // written, not yet shown
};

// One standard stream whose handle is a console: its buffer while the
// Utf8Console lives, and the one it had.
struct Redirected {
    Redirected(std::ostream& stream, HANDLE console)
        : stream(stream), buffer(console), previous(stream.rdbuf()) {
        stream.flush();
        stream.rdbuf(&buffer);
    }
    ~Redirected() {
        stream.flush();
        stream.rdbuf(previous);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

    std::ostream& stream;
    ConsoleBuffer buffer;
    std::streambuf* previous;
};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

struct Utf8Console::Streams {
    std::unique_ptr<Redirected> out;
    std::unique_ptr<Redirected> err;
};

Utf8Console::Utf8Console() : _streams(std::make_unique<Streams>()) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(out)) {
        _streams->out = std::make_unique<Redirected>(std::cout, out);
    }
    if (is_console(err)) {
        _streams->err = std::make_unique<Redirected>(std::cerr, err);
    }
}

Utf8Console::~Utf8Console() = default;

}  // namespace kelo2
