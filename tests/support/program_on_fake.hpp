#pragma once

// Whole runs of the program (Main) for one instrument, the fake boot loader,
// in virtual time: what the tests of the options that reach the instrument share.

#include "cli/main.hpp"
#include "support/boot_loader_session.hpp"
#include "update/image_table.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

struct VirtualInstrument {
    VirtualInstrument() = default;
    // An instrument whose flash is of that part.
    explicit VirtualInstrument(kelo2sim::FlashPart part) : loader{time, part} {}

    // Runs the program with args, -w and -p device added, showing on output;
    // the release's folder is data_dir. settings gives the rest (a port
    // listing, a clock); its args, folder and connections are set here.
    int run(Output& output, std::vector<std::string> args, std::filesystem::path data_dir,
            MainSettings settings = {}) {
        args.insert(args.end(), {"-w", "-p", device});
        settings.args = std::move(args);
        settings.data_dir = std::move(data_dir);
        settings.connect = virtual_connections(loader, time);
        return Main(output, release_binaries(), std::move(settings)).run();
    }

    std::string device = "/dev/ttyKELO";
    VirtualTime time;
    FakeBootLoader loader{time};
};

}  // namespace kelo2
