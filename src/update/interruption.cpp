#include "update/interruption.hpp"

#include <algorithm>

namespace kelo2 {

namespace {

constexpr const char* incomplete = "the instrument's firmware is incomplete";
constexpr const char* kept = "the instrument keeps its firmware";

// "while erasing APU0's flash" for an image's step.
std::string image_step(const std::string& step, const std::string& image) {
    if (step == "erase") {
        return "while erasing " + image + "'s flash";
    }
    if (step == "write") {
        return "while writing " + image + "'s flash";
    }
    if (step == "transfer") {
        return "while transferring " + image;
    }
    return "while checking " + image;
}

}  // namespace

// An erase sent changes the flash, whether it ended or not.
Interruption interruption_of(const InstrumentRecord& record, bool comparing) {
    if (comparing) {
        return {std::string("while comparing: nothing was written, ") + kept, false, false};
    }
    const std::string step = record.step.value_or("restart");
    if (step == "finish") {
        return {
            "while concluding the update: every image is in place, the boot loader's "
            "environment perhaps not saved",
            true};
    }
    const bool erased =
        step == "erase" || step == "write" ||
        std::any_of(record.images.begin(), record.images.end(),
                    [](const ImageRecord& image) { return image.erase_s.has_value(); });
    if (step == "restart" || !record.step_image) {
        return {std::string("before anything was written: ") + kept, false};
    }
    const std::string where = image_step(step, *record.step_image);
    if (!erased) {
        return {where + ", before anything was written: " + kept, false};
    }
    return {where + ": " + incomplete, true};
}

std::string interrupted_line(const Interruption& interruption) {
    std::string advice = "switch it off and on to start it";
    if (interruption.changed) {
        advice = "run the same command with --recover before switching it off";
    } else if (interruption.updating) {
        advice += ", or run the same command with --recover to update it";
    }
    return "Interrupted " + interruption.state + "; " + advice;
}

std::string interrupted_verdict(const std::string& device, const Interruption& interruption) {
    const std::string recover = "update-firmware --recover -p " + device;
    std::string advice = "switch it off and on to start it";
    if (interruption.changed) {
        advice = "update it with " + recover + " before switching it off";
    } else if (interruption.updating) {
        advice += ", or update it with " + recover;
    }
    return "interrupted " + interruption.state + "; " + advice;
}

std::string interrupted_report(const std::string& device, const Interruption& interruption) {
    return device + ": " + interrupted_verdict(device, interruption);
}

}  // namespace kelo2
