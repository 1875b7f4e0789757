#pragma once

// What the fuzz targets share: the entry point libFuzzer calls, a reader that
// takes values from the fuzz input front to back, and the way a target
// reports a broken promise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Runs the code under test on one input; returns 0. A finding aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Marks a target's own checking code, which is not under test: libFuzzer's
// coverage does not follow it, so that a check that walks a whole input
// character by character pays no instrumented comparison for each. Only
// clang's fuzz build instruments for coverage.
#if defined(__clang__)
#define KELO2_FUZZ_CHECK __attribute__((no_sanitize("coverage")))
#else
#define KELO2_FUZZ_CHECK
#endif

namespace kelo2::fuzz {

// Values taken from the fuzz input in order. An exhausted input gives zeros
// and empty strings, so every input is a complete script.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : _data(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return _at >= _data.size(); }
    std::size_t remaining() const { return _data.size() - _at; }

    std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(_data[_at++]); }
    bool flag() { return (byte() & 1) != 0; }
    // Two bytes, little-endian.
    unsigned word() {
        const unsigned low = byte();
        return low | (unsigned{byte()} << 8);
    }
    // A value in [0, bound), from as many bytes as bound needs; bound > 0.
    unsigned below(unsigned bound) { return (bound <= 256 ? byte() : word()) % bound; }

    // Up to n bytes.
    std::string bytes(std::size_t n) {
        const std::size_t count = std::min(n, remaining());
        std::string out(_data.substr(_at, count));
        _at += count;
        return out;
    }
    // A piece whose length, at most max_length, comes first.
    std::string piece(unsigned max_length) { return bytes(below(max_length + 1)); }
    std::string rest() { return bytes(remaining()); }

private:
    std::string_view _data;
    std::size_t _at = 0;
};

// A promise of the code under test was broken: says which, then aborts, which
// the fuzzer reports as a crash with the input that caused it.
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool holds, const std::string& promise) {
    if (!holds) {
        finding(promise);
    }
}

}  // namespace kelo2::fuzz
