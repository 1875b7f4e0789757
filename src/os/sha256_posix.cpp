#include "os/sha256.hpp"

#include <nettle/sha2.h>

namespace kelo2 {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : _state(std::make_unique<State>()) { sha256_init(&_state->context); }

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size) {
    sha256_update(&_state->context, size, reinterpret_cast<const std::uint8_t*>(data));
}

Sha256::Digest Sha256::digest() {
    Digest digest{};
    sha256_digest(&_state->context, digest.size(), digest.data());
    return digest;
}

}  // namespace kelo2
