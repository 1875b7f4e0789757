/*
 * Runs the program on a fixed table of images and turns its outcome into the exit status: 0 when
 * run returns, an ExitRequest's own status, or 1 after printing the stack and message of another
 * std::exception.
 */
#include "debug.hpp"
#include "main.hpp"
#include "options.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    try {
        kelo2::init_data_dir();
        const kelo2::Binaries binaries{
            {"APU0", 0x1000, 0xC00000, "cpu0.bin"},
            {"APU1", 0x10000000, 0xE00000, "cpu1.bin"},
            {"PL", 0x1000, 0x400000, "kelo2.bit.conv"},
        };

        // Skips the program's name; with argc 0 the range is empty.
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        kelo2::Main(args, binaries, "version.h").run();
        return 0;
    } catch (const kelo2::ExitRequest& request) {
        return request.status();
    } catch (const std::exception& failure) {
        std::cout << kelo2::full_stack() << '\n' << "Error: " << failure.what() << std::endl;
        return 1;
    }
}
