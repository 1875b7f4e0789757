// The simulated instrument's boot-loader console fed with any bytes and
// pauses: its line editor, its shell and commands (unzip inflating whatever
// RAM holds), and its XMODEM receiver.
// Bad input must get a console answer: nothing may be thrown, the console
// keeps a deadline only while it has something to do, and time passing
// through its deadlines always ends.
//
// Input: the first byte picks the receiver's faults and whether the flash
// takes its time (bytes sent meanwhile wait in the receive FIFO); then steps, each one
// byte for its kind and what the kind takes: bytes typed as they are, a line
// ended by CR, one of the update's commands, an XMODEM block framed with its
// right (or a damaged) checksum, or a pause of up to five seconds.

#include "boot_loader.hpp"
#include "checksum.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "fuzz_input.hpp"
#include "ram.hpp"
#include "sim_options.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>

namespace {

using kelo2::fuzz::FuzzInput;
using kelo2::fuzz::require;
using kelo2sim::Bytes;
using kelo2sim::Millis;

const char* const lines[] = {
    "loadx 1000\r",
    "loadx\r",
    "sf probe\r",
    "sf erase 0 +10000\r",
    "sf write 1000 0 800\r",
    "sf read 2000 0 800\r",
    "crc32 1000 800\r",
    "unzip 1000 2000\r",
    "unzip 1000 2000 800\r",
    "bdinfo\r",
    "help unzip\r",
    "printenv\r",
    "printenv tavrin_ver\r",
    "setenv a $tavrin_ver\r",
    "saveenv\r",
    "\r",
    "\n",
    "help\r",
    "version\r",
    "\x03",
    "reset\r",
};

// One XMODEM block of 128 or 1024 bytes, numbered by the input, its checksum
// right unless the input damages it.
Bytes block(FuzzInput& input) {
    const unsigned kind = input.byte();
    const bool long_block = (kind & 1) != 0;
    const bool crc = (kind & 2) != 0;
    const auto number = input.byte();
    Bytes data = input.piece(long_block ? 1024 : 128);
    data.resize(long_block ? 1024 : 128, '\x1a');
    Bytes out{long_block ? '\x02' : '\x01', static_cast<char>(number),
              static_cast<char>(255 - number)};
    out += data;
    if (crc) {
        const auto sum = kelo2sim::crc16_xmodem(data);
        out += static_cast<char>(sum >> 8);
        out += static_cast<char>(sum & 0xFF);
    } else {
        out += static_cast<char>(kelo2sim::sum8(data));
    }
    if ((kind & 4) != 0) {
        out[3] = static_cast<char>(out[3] ^ 1);
    }
    return out;
}

// Lets time pass to until, stopping at every deadline on the way.
void wait(kelo2sim::BootLoader& console, Millis& now, Millis until, Bytes& out) {
    for (int steps = 0;; ++steps) {
        const auto deadline = console.deadline();
        if (!deadline || *deadline > until) {
            break;
        }
        require(steps < 10000, "the console's deadlines never pass");
        now = std::max(now, *deadline);
        console.advance(now, out);
    }
    now = until;
    console.advance(now, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // 16 MiB of flash are too many to make anew for each input: they stay,
    // with what earlier inputs wrote, which only shows in what is read back.
    static kelo2sim::Flash flash;
    FuzzInput input(data, size);
    kelo2sim::BootLoaderFaults faults;
    const unsigned picks = input.byte();
    faults.xmodem.nak_mode = (picks & 1) != 0;
    faults.xmodem.cancel = (picks & 2) != 0;
    faults.xmodem.refuse_block = (picks >> 2) & 3;
    faults.xmodem.refuse_count = (picks >> 4) & 3;
    faults.xmodem.late_ack_block = (picks >> 6) & 3;
    faults.erase_status = (picks & 8) != 0 ? "ERROR -22" : "OK";
    kelo2sim::FlashSpeed speed;
    if ((picks & 0x20) != 0) {
        speed.bytes_per_second = 0;
    }

    kelo2sim::SavedEnvironment saved({}, kelo2sim::default_environment());
    const kelo2sim::Board board;
    kelo2sim::Ram ram(board.ram.banks);
    kelo2sim::BootLoader console(faults, speed, flash, saved, ram, board, saved.get(), {});
    Bytes out;
    Millis now{0};
    console.start(out);
    try {
        while (!input.empty() && !console.reset_requested()) {
            switch (input.below(5)) {
                case 0:
                    console.receive(input.piece(64), now, out);
                    break;
                case 1:
                    console.receive(input.piece(80) + "\r", now, out);
                    break;
                case 2:
                    console.receive(lines[input.below(std::size(lines))], now, out);
                    break;
                case 3:
                    console.receive(block(input), now, out);
                    break;
                default:
                    wait(console, now, now + Millis(100) * input.below(51), out);
            }
            out.clear();
        }
        // Left alone, a transfer, a save or flash work ends by itself.
        wait(console, now, now + std::chrono::minutes(2), out);
        require(console.reset_requested() || !console.transferring(), "a transfer that never ends");
    } catch (const std::exception& error) {
        kelo2::fuzz::finding(std::string("the console threw: ") + error.what());
    }
    return 0;
}
