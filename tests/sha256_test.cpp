// The SHA-256 digest against the standard's own examples, piece by piece.
#include "os/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelo2 {

namespace {

TEST(Sha256, GivesTheDigestsOfTheStandardsExamples) {
    Sha256 empty;
    EXPECT_EQ(empty.hex_digest(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 abc;
    abc.add("abc", 3);
    EXPECT_EQ(abc.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks' worth in one piece.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 message;
    message.add(two_blocks.data(), two_blocks.size());
    EXPECT_EQ(message.hex_digest(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    // A million times 'a', added in pieces of 1 to 1000 bytes that cross the
    // 64-byte blocks everywhere.
    const std::string a(1000, 'a');
    Sha256 sha;
    std::size_t added = 0;
    for (std::size_t piece = 1; added < 1'000'000; piece = piece % 993 + 7) {
        const std::size_t size = std::min(piece, 1'000'000 - added);
        sha.add(a.data(), size);
        added += size;
    }
    EXPECT_EQ(sha.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace

}  // namespace kelo2
