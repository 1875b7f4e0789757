#include "base/debug.hpp"
#include "cli/closing_wait.hpp"
#include "cli/main.hpp"
#include "cli/options.hpp"
#include "os/console.hpp"
#include "os/interrupt_catcher.hpp"
#include "os/terminal.hpp"
#include "output/stream_output.hpp"
#include "update/image_table.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

// Alone on its console (a double-click), the program keeps its window open at
// the end, whatever the outcome, until a key is pressed. A run that an
// interrupt stopped ends, once everything is shown, as that interrupt ends
// a program.
int main(int argc, char* argv[]) {
    const kelo2::Utf8Console console;
    kelo2::ClosingWait closing(kelo2::console_is_own(), kelo2::wait_for_user);
    kelo2::StreamOutput output(std::cout, std::cerr, kelo2::error_stream_is_terminal());
    int status = 1;
    try {
        kelo2::init_data_dir();
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        kelo2::Main program(output, kelo2::release_binaries(),
                            {.args = args,
                             .data_dir = kelo2::data_dir(),
                             .wait_for_user = [&closing] { closing.wait(); }});
        status = program.run();
    } catch (const kelo2::ExitRequest& request) {
        status = kelo2::show_exit_request(request, std::cout, std::cerr);
    } catch (const std::exception& failure) {
        output.failure(kelo2::full_stack(), failure.what());
        if (const std::string hint = kelo2::hint_of(failure); !hint.empty()) {
            output.line(hint);
        }
    }
    std::cout.flush();
    std::cerr.flush();
    closing.at_end();
    kelo2::end_as_interrupted(status);
    return status;
}
