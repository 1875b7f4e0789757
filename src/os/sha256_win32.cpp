#include "os/sha256.hpp"

#include "base/debug.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <fmt/format.h>

namespace kelo2 {

namespace {

void check(NTSTATUS status, const char* step) {
    if (!BCRYPT_SUCCESS(status))
        throw OsError(fmt::format("Cannot compute a SHA-256 digest: {} failed (0x{:08X})", step,
                                  static_cast<unsigned long>(status)));
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    ~State() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    check(BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    check(BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size) {
    // BCryptHashData takes at most 4 GiB - 1 bytes a call.
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        check(BCryptHashData(_state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece,
                             0),
              "BCryptHashData");
        data += piece;
        size -= piece;
    }
}

Sha256::Digest Sha256::digest() {
    Digest digest{};
    check(BCryptFinishHash(_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return digest;
}

}  // namespace kelo2
