#pragma once

#include <iostream>
#include <streambuf>
#include <string>

namespace kelo2 {

// Collects what is written to a standard stream while it lives, and
// remembers how much of it had been flushed.
class CapturedStream {
public:
    explicit CapturedStream(std::ostream& stream)
        : _stream(stream), _previous(stream.rdbuf(&_buffer)) {}
    ~CapturedStream() { _stream.rdbuf(_previous); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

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
    std::ostream& _stream;
    std::streambuf* _previous;
};

class CapturedStdout : public CapturedStream {
public:
    CapturedStdout() : CapturedStream(std::cout) {}
};

class CapturedStderr : public CapturedStream {
public:
    CapturedStderr() : CapturedStream(std::cerr) {}
};

}  // namespace kelo2
