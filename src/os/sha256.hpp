#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelo2 {

// A SHA-256 digest computed piece by piece, by the system's well-kept
// implementation: Nettle on Linux, the Cryptography API: Next Generation on
// Windows.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds size bytes at data to the message.
    void add(const char* data, std::size_t size);
    // The digest of the message added so far; add is not called after it.
    Digest digest();
    // That digest in lower-case hex, as sha256sum prints it.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace kelo2
