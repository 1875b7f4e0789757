#pragma once

#include "dialogue/console_channel.hpp"

namespace kelo2 {

// The waits of the restart into the boot loader's console, each before the
// line that a stage of the boot chain takes. At the steady pace each is a
// drain, which ends with a silent second. At the fast pace each ends as soon
// as that stage has shown that it waits: the first-stage loader by its
// banner, U-Boot by its autoboot prompt or countdown, its console by the
// prompt.
class RestartWatch {
public:
    // The stage that takes the line after a wait.
    enum class Stage {
        application,  // "syst:rest"
        first_stage,  // the first "stop"
        autoboot,     // the second "stop"
        console,      // the version query
    };

    explicit RestartWatch(ConsoleChannel& channel) : _channel(channel) {}

    // Waits until stage can take its line. Each wait but the first follows
    // at once on the line of the stage before.
    void await(Stage stage);

private:
    void _drain_quickly();
    void _await_first_stage();
    void _await_autoboot();
    void _await_console();

    ConsoleChannel& _channel;
    bool _heard = true;  // the stage before printed something
};

}  // namespace kelo2
