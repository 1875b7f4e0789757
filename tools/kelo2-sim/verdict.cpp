/*
 * Compares the expected images with the flash file's bytes and the expected variables with the
 * saved environment, and passes every result through one Verdict, which prints it and counts it.
 * Each of the two sources is loaded once, before its checks, and only when something is to be
 * checked in it. A SimError while loading is kept as text, so that the checks depending on that
 * source still run and each fails with that reason. The closing line and the result come from the
 * counts, so they are taken last.
 */
#include "verdict.hpp"

#include "environment.hpp"
#include "flash.hpp"
#include "sim_types.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace kelo2sim {
namespace {

// Every check ends in exactly one pass() or fail(), which keeps _failed at or below _checks. The
// stream is held by reference and must outlive the object.
class Verdict {
public:
    explicit Verdict(std::ostream& out) : _out(out) {}

    void pass(std::string_view what) {
        ++_checks;
        fmt::print(_out, "  OK     {}\n", what);
    }

    void fail(std::string_view what, std::string_view why) {
        ++_checks;
        ++_failed;
        fmt::print(_out, "  WRONG  {}: {}\n", what, why);
    }

    // With no checks at all nothing has failed, so this prints "0 checks passed" and returns true.
    // One failure among three gives "1 of 3 checks failed" and false.
    bool conclude() {
        if (_failed == 0)
            fmt::print(_out, "Verdict: everything in place ({} {} passed)\n", _checks,
                       _checks == 1 ? "check" : "checks");
        else
            fmt::print(_out, "Verdict: NOT in place: {} of {} checks failed\n", _failed, _checks);
        _out.flush();
        return _failed == 0;
    }

private:
    std::ostream& _out;
    int _checks = 0;
    int _failed = 0;
};

// Empty means that the file could not be opened; a file of zero bytes gives an empty string
// instead.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_image(Verdict& verdict, const std::optional<Bytes>& flash,
                 const std::string& flash_error, const ImageCheck& image) {
    const auto data = read_file(image.file);
    const std::string what = data ? fmt::format("{} ({} bytes) at {:#x}", image.file.string(),
                                                data->size(), image.offset)
                                  : fmt::format("{} at {:#x}", image.file.string(), image.offset);
    if (!data)
        return verdict.fail(what, "cannot read the image file");
    if (!flash)
        return verdict.fail(what, flash_error);
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that a
    // huge offset could overflow. With 100 bytes of flash and offset 90, 10 bytes are left, so an
    // image of 20 is refused.
    if (image.offset > flash->size() || data->size() > flash->size() - image.offset)
        return verdict.fail(what, "the image does not fit in the flash there");
    const std::string_view region = std::string_view(*flash).substr(image.offset, data->size());
    // Both ranges have the same length here, so reaching the end of the region means that every
    // byte matched. An empty image passes at once.
    const auto [at_flash, at_image] =
        std::mismatch(region.begin(), region.end(), data->begin(), data->end());
    if (at_flash == region.end())
        return verdict.pass(what);
    const auto index = at_flash - region.begin();
    // Asked only after a mismatch, so an image that is itself all 0xFF still passes. The index
    // counts from the start of the image, not of the flash.
    const bool erased = region.find_first_not_of('\xFF') == std::string_view::npos;
    verdict.fail(what, erased
                           ? std::string("the region is erased (all bytes 0xFF)")
                           : fmt::format("differs first at byte {} (flash {:#04x}, image {:#04x})",
                                         index, static_cast<unsigned char>(*at_flash),
                                         static_cast<unsigned char>(*at_image)));
}

}  // namespace

bool check_instrument(const std::filesystem::path& flash_file,
                      const std::filesystem::path& environment_file,
                      const std::vector<ImageCheck>& images,
                      const std::vector<VariableCheck>& variables, std::ostream& out) {
    Verdict verdict(out);
    if (!images.empty()) {
        fmt::print(out, "Flash {}:\n", flash_file.string());
        std::optional<Bytes> flash;
        std::string flash_error;
        try {
            flash = read_flash_file(flash_file);
        } catch (const SimError& e) {
            flash_error = e.what();
        }
        for (const ImageCheck& image : images) check_image(verdict, flash, flash_error, image);
    }
    if (!variables.empty()) {
        fmt::print(out, "Saved environment {}:\n", environment_file.string());
        std::optional<Environment> environment;
        std::string environment_error;
        try {
            // Throwing here sends a missing file down the same path as an unreadable one: each
            // variable fails with this text.
            if (!std::filesystem::exists(environment_file))
                throw SimError(fmt::format("the environment file {} does not exist",
                                           environment_file.string()));
            environment = read_environment_file(environment_file);
        } catch (const SimError& e) {
            environment_error = e.what();
        }
        for (const VariableCheck& variable : variables) {
            const std::string what = fmt::format("{}={}", variable.name, variable.value);
            if (!environment) {
                verdict.fail(what, environment_error);
                continue;
            }
            // The value must match as a whole; a different one is shown as found, apart from the
            // case of no definition.
            const auto value = environment->get(variable.name);
            if (!value)
                verdict.fail(what, "not defined");
            else if (*value != variable.value)
                verdict.fail(what, fmt::format("is {}={}", variable.name, *value));
            else
                verdict.pass(what);
        }
    }
    return verdict.conclude();
}

}  // namespace kelo2sim
