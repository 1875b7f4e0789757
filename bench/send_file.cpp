// kelo2-send-file DEVICE FILE: sends FILE over the serial device DEVICE with
// the program's own XMODEM-1K sender, through the same port and read and
// write functions that an update uses. Exits 0 when the receiver took it all.

#include "dialogue/connection.hpp"
#include "base/debug.hpp"
#include "output/stream_output.hpp"

#include <fstream>
#include <iostream>
#include <string>

namespace {

// A connection that sends one file and nothing else.
class FileSender : public kelo2::Connection {
public:
    using kelo2::Connection::Connection;

    bool send(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw kelo2::OsError("Cannot open " + path);
        return _modem.send(file);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: kelo2-send-file DEVICE FILE\n";
        return 2;
    }
    try {
        kelo2::StreamOutput output(std::cout, std::cerr);
        FileSender sender(output, argv[1]);
        const bool sent = sender.send(argv[2]);
        sender.close();
        return sent ? 0 : 1;
    } catch (const std::exception& failure) {
        std::cerr << "kelo2-send-file: " << failure.what() << '\n';
        return 1;
    }
}
