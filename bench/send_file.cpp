// kelo2-send-file DEVICE FILE: sends FILE over the serial device DEVICE with
// the program's own XMODEM-1K sender, through the same port and read and
// write functions that an update uses. Exits 0 when the receiver took it all.

#include "base/debug.hpp"
#include "dialogue/console_channel.hpp"
#include "output/stream_output.hpp"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: kelo2-send-file DEVICE FILE\n";
        return 2;
    }
    try {
        kelo2::StreamOutput output(std::cout, std::cerr);
        kelo2::ConsoleChannel channel(output, argv[1], 921600, 0, kelo2::open_serial_port,
                                      kelo2::make_system_clock(), kelo2::Pace::steady);
        std::ifstream file(argv[2], std::ios::binary);
        if (!file)
            throw kelo2::OsError(std::string("Cannot open ") + argv[2]);
        const bool sent = channel.send_file(file);
        channel.close();
        return sent ? 0 : 1;
    } catch (const std::exception& failure) {
        std::cerr << "kelo2-send-file: " << failure.what() << '\n';
        return 1;
    }
}
