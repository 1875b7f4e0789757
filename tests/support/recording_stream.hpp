#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace kelo2 {

// An output stream that keeps what is written to it, and how much of that had
// been flushed.
class RecordingStream : public std::ostream {
public:
    RecordingStream() : std::ostream(&_buffer) {}
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    const std::string& text() const { return _buffer.text; }
    std::string flushed() const { return _buffer.text.substr(0, _buffer.flushed); }
    void clear() {
        _buffer.text.clear();
        _buffer.flushed = 0;
    }

private:
    // Without a put area every character reaches overflow or xsputn at once,
    // so the text is exact and flushes show only through sync.
    struct Buffer : std::streambuf {
        std::string text;
        std::size_t flushed = 0;

        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                text += traits_type::to_char_type(c);
            }
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int sync() override {
            flushed = text.size();
            return 0;
        }
    };

    Buffer _buffer;
};

}  // namespace kelo2
