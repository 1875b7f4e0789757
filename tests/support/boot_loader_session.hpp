#pragma once

// A Connection on the fake boot loader in virtual time, with its output
// recorded, and a directory of images: what the tests of the dialogue share.

#include "dialogue/connection.hpp"
#include "support/fake_boot_loader.hpp"
#include "support/fake_output.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"
#include "update/apps.hpp"
#include "update/image_table.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kelo2 {

// The connections of a program whose instrument is loader, on time's
// virtual clock, whatever the device's name.
inline ConnectionFactory virtual_connections(FakeBootLoader& loader, VirtualTime& time) {
    return
        [&loader, &time](Output& output, const std::string& device, unsigned verbosity, Pace pace) {
            return std::make_unique<Connection>(
                output, device, 921600, verbosity,
                [&loader](const std::string&, unsigned) { return loader.open(); },
                std::make_unique<VirtualClock>(time), pace);
        };
}

// The lines of recorded output, without line ends.
inline std::vector<std::string> output_lines(const FakeOutput& output) {
    std::istringstream in(output.text());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Whether a line begins with a log line's time stamp, such as "12:00:03: ".
inline bool has_stamp(const std::string& line) {
    return line.size() >= 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, ": ") == 0;
}

// The lines of recorded output with the time stamps of log lines taken off.
inline std::vector<std::string> output_texts(const FakeOutput& output) {
    std::vector<std::string> out;
    for (const auto& line : output_lines(output)) {
        out.push_back(has_stamp(line) ? line.substr(10) : line);
    }
    return out;
}

// A line's text without a transfer's ETA, which follows the time of day.
inline std::string without_eta(std::string text) {
    if (const auto eta = text.find(" (ETA "); eta != std::string::npos) {
        text.erase(eta);
    }
    return text;
}

// The lines of recorded output without time stamps and transfer ETAs.
inline std::vector<std::string> plain_texts(const FakeOutput& output) {
    std::vector<std::string> out;
    for (const auto& line : output_texts(output)) {
        out.push_back(without_eta(line));
    }
    return out;
}

// Connection with its inner steps in reach.
class TestConnection : public Connection {
public:
    using Connection::_change_env;
    using Connection::_erase_flash;
    using Connection::_transfer;
    using Connection::_write_flash;
    using Connection::Connection;
};

struct BootLoaderSession {
    explicit BootLoaderSession(unsigned verbosity = 0,
                               std::chrono::seconds start_of_day = std::chrono::hours(12),
                               Pace pace = Pace::steady)
        : time{0, start_of_day},
          loader(time),
          conn(
              output, "/dev/ttyKELO", 921600, verbosity,
              [this](const std::string&, unsigned) { return loader.open(); },
              std::make_unique<VirtualClock>(time), pace) {}
    BootLoaderSession(unsigned verbosity, Pace pace)
        : BootLoaderSession(verbosity, std::chrono::hours(12), pace) {}

    // The whole dialogue of an update with the images in dir.
    void run_update(const std::string& dir, const Binaries& table = release_binaries()) {
        conn.prepare_upload();
        for (const auto& app : table) {
            conn.upload_app(app, dir);
        }
        conn.finish_upload();
    }

    VirtualTime time;
    FakeBootLoader loader;
    FakeOutput output;
    TestConnection conn;
};

// Writes an image of size bytes, different from its neighbours, into dir
// (one that deflates to about half its size when compressible); returns its
// content.
inline Bytes write_image(const TempDir& dir, const std::string& name, std::size_t size,
                         bool compressible = false) {
    const auto seed = static_cast<std::uint32_t>(size);
    const Bytes data = compressible ? compressible_image(size, seed) : sample_image(size, seed);
    dir.write(name, data);
    return data;
}

}  // namespace kelo2
