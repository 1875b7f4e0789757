#include "os/console.hpp"
#include "base/debug.hpp"
#include "cli/main.hpp"
#include "cli/options.hpp"
#include "output/stream_output.hpp"
#include "os/terminal.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    const kelo2::Utf8Console console;
    kelo2::StreamOutput output(std::cout, std::cerr, kelo2::error_stream_is_terminal());
    try {
        kelo2::init_data_dir();
        const kelo2::Binaries binaries{
            {"APU0", 0x1000, 0xC00000, "cpu0.bin"},
            {"APU1", 0x10000000, 0xE00000, "cpu1.bin"},
            {"PL", 0x1000, 0x400000, "kelo2.bit.conv"},
        };

        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return kelo2::Main(output, args, binaries, "version.h").run();
    } catch (const kelo2::ExitRequest& request) {
        if (request.status() == 0) {
            output.help(request.text());
        } else {
            output.usage_error(request.text());
        }
        return request.status();
    } catch (const std::exception& failure) {
        std::cout << kelo2::full_stack() << '\n' << "Error: " << failure.what() << std::endl;
        return 1;
    }
}
