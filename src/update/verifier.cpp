/*
 * Compares the CRC-32 that the instrument computes over its RAM with the one expected for the
 * image file. Flash is checked through RAM too: its region is first read back to the image's DRAM
 * address, replacing what the transfer left there. after_transfer therefore has to run before any
 * read-back of the same image, or it would judge the flash contents instead of the transfer.
 */
#include "update/verifier.hpp"

#include "base/debug.hpp"

#include <fmt/format.h>

#include <utility>

namespace kelo2 {

Verifier::Verifier(Connection& conn, std::map<std::string, std::uint32_t> expected)
    : _conn(conn), _expected(std::move(expected)) {}

void Verifier::after_transfer(const Binary& app, std::uint64_t size) {
    // Throws std::out_of_range for a file name without an expected CRC-32, before the instrument
    // is asked for anything.
    const std::uint32_t expected = _expected.at(app.filename);
    const std::uint32_t in_ram = _conn.ram_crc32(app.dram, size);
    if (in_ram != expected) {
        throw RuntimeError(fmt::format(
            "The transfer of {} arrived damaged: RAM holds CRC-32 {:08x}, the image has {:08x}. "
            "Its flash region was not touched; run the update again.",
            app.prefix, in_ram, expected));
    }
}

void Verifier::after_write(const Binary& app, std::uint64_t size) {
    const std::uint32_t expected = _expected.at(app.filename);
    const std::uint32_t in_flash = _flash_crc32(app, size);
    if (in_flash != expected) {
        throw RuntimeError(fmt::format(
            "The flash region of {} holds something other than the image: CRC-32 {:08x}, the "
            "image has {:08x}. Run the update again; if it repeats, contact service.",
            app.prefix, in_flash, expected));
    }
    _conn.log_line(fmt::format("Verified {} (CRC-32 {:08x})", app.prefix, expected));
}

bool Verifier::flash_holds_image(const Binary& app, std::uint64_t size) {
    return _flash_crc32(app, size) == _expected.at(app.filename);
}

std::uint32_t Verifier::_flash_crc32(const Binary& app, std::uint64_t size) {
    _conn.read_flash(app, size);
    return _conn.ram_crc32(app.dram, size);
}

}  // namespace kelo2
