#pragma once

#include "base/binary.hpp"
#include "dialogue/connection.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace kelo2 {

// Checks images on the instrument by the CRC-32 that its boot loader
// computes, against the CRC-32 of each image file. A verified update runs
// after_transfer between an image's transfer and its programming, and
// after_write after it; a failed check throws and so ends the update there.
class Verifier {
public:
    // expected holds the CRC-32 of each image by its file name. conn must
    // outlive the verifier.
    Verifier(Connection& conn, std::map<std::string, std::uint32_t> expected);

    // Fails when the image of size bytes arrived in RAM damaged; its flash
    // is untouched then.
    void after_transfer(const Binary& app, std::uint64_t size);
    // Reads the image's flash region back into RAM; fails when it holds
    // something else, logs "Verified {prefix} (CRC-32 {crc})" otherwise.
    void after_write(const Binary& app, std::uint64_t size);

    // Reads the image's flash region back into RAM and tells whether it
    // holds the image.
    bool flash_holds_image(const Binary& app, std::uint64_t size);

private:
    // Reads the flash region back into RAM and gives the CRC-32 of what came.
    std::uint32_t _flash_crc32(const Binary& app, std::uint64_t size);

    Connection& _conn;
    std::map<std::string, std::uint32_t> _expected;
};

}  // namespace kelo2
