// kelo2-bench-deflate: how well and how fast the images of the benchmark
// releases deflate to gzip: with zlib at level 9 through the program's own
// kelo2::gzip, and with libdeflate at its highest level, 12. Per image of
// each release (realistic with half and with 90 % of the bitstream's frames
// in use, and incompressible) the compressed size over the image's and the
// median time of RUNS compressions; then the time kelo2::gzip takes for a
// whole release, one image after the other and the three on three threads.
// Every stream is inflated again and compared with its image.
//
// Usage: kelo2-bench-deflate [--runs N] [--u-boot-dir DIR]
// Prints NAME=VALUE lines on standard output; progress on standard error.

#include "process.hpp"
#include "release_kind.hpp"

#include "base/gzip.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr std::array<std::string_view, 3> image_names = {"apu0", "apu1", "pl"};

struct Settings {
    int runs = 3;
    std::filesystem::path u_boot_dir = debian_u_boot_dir;
};

Settings parse(int argc, char* argv[]) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            throw BenchError(fmt::format("{} needs a value", option));
        const std::string value = argv[++i];
        if (option == "--runs" && std::stoi(value) > 0)
            settings.runs = std::stoi(value);
        else if (option == "--u-boot-dir")
            settings.u_boot_dir = value;
        else
            throw BenchError("usage: kelo2-bench-deflate [--runs N] [--u-boot-dir DIR]");
    }
    return settings;
}

// libdeflate's gzip at one level: its compressor is made once and freed at
// the end.
class Libdeflate {
public:
    explicit Libdeflate(int level)
        : _compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor) {
        if (!_compressor)
            throw BenchError(fmt::format("libdeflate has no compressor at level {}", level));
    }

    std::string gzip(std::string_view bytes) const {
        std::string out(libdeflate_gzip_compress_bound(_compressor.get(), bytes.size()), '\0');
        const std::size_t size = libdeflate_gzip_compress(_compressor.get(), bytes.data(),
                                                          bytes.size(), out.data(), out.size());
        if (size == 0)
            throw BenchError("libdeflate found its bound too small");
        out.resize(size);
        return out;
    }

private:
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> _compressor;
};

// Fails unless the gzip stream inflates to the bytes.
void check_inflates(std::string_view stream, std::string_view bytes, std::string_view what) {
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::string out(bytes.size(), '\0');
    std::size_t size = 0;
    if (libdeflate_gzip_decompress(inflater.get(), stream.data(), stream.size(), out.data(),
                                   out.size(), &size) != LIBDEFLATE_SUCCESS ||
        size != bytes.size() || out != bytes)
        throw BenchError(fmt::format("{} does not inflate to its image", what));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median seconds of runs calls of work.
double median_seconds(int runs, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        seconds.push_back(seconds_between(start, Clock::now()));
    }
    return median(seconds);
}

// One library on one image: the stream's size and the median time.
struct Deflated {
    std::size_t size = 0;
    double seconds = 0;
};

Deflated measure(int runs, const std::function<std::string(std::string_view)>& gzip,
                 std::string_view image, std::string_view what) {
    std::string stream;
    const double seconds = median_seconds(runs, [&] { stream = gzip(image); });
    check_inflates(stream, image, what);
    return {stream.size(), seconds};
}

// The two libraries on every image of one release, then kelo2::gzip on the
// whole release, plainly and on three threads.
void measure_release(const Settings& settings, ReleaseKind kind) {
    const std::string name(release_name(kind));
    std::cerr << fmt::format("  {}: writing its images...\n", name);
    const std::array<std::string, 3> images =
        release_images(kind, shipped_sizes, settings.u_boot_dir);
    const Libdeflate libdeflate(12);
    std::size_t bytes = 0;
    Deflated zlib_total, libdeflate_total;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string image = fmt::format("{}_{}", name, image_names[i]);
        const Deflated zlib = measure(settings.runs, kelo2::gzip, images[i], image + " (zlib)");
        const Deflated best = measure(
            settings.runs, [&](std::string_view b) { return libdeflate.gzip(b); }, images[i],
            image + " (libdeflate)");
        const double size = static_cast<double>(images[i].size());
        std::cerr << fmt::format(
            "  {}: zlib 9 {:.4f} in {:.3f} s, libdeflate 12 {:.4f} in {:.3f} s\n", image,
            zlib.size / size, zlib.seconds, best.size / size, best.seconds);
        std::cout << fmt::format("{}_bytes={}\n", image, images[i].size());
        std::cout << fmt::format(
            "{0}_zlib9_bytes={1}\n{0}_zlib9_ratio={2:.4f}\n{0}_zlib9_s={3:.3f}\n", image, zlib.size,
            zlib.size / size, zlib.seconds);
        std::cout << fmt::format(
            "{0}_libdeflate12_bytes={1}\n{0}_libdeflate12_ratio={2:.4f}\n"
            "{0}_libdeflate12_s={3:.3f}\n",
            image, best.size, best.size / size, best.seconds);
        bytes += images[i].size();
        zlib_total = {zlib_total.size + zlib.size, zlib_total.seconds + zlib.seconds};
        libdeflate_total = {libdeflate_total.size + best.size,
                            libdeflate_total.seconds + best.seconds};
    }
    const double size = static_cast<double>(bytes);
    std::cout << fmt::format("{}_bytes={}\n", name, bytes);
    std::cout << fmt::format("{0}_zlib9_bytes={1}\n{0}_zlib9_ratio={2:.4f}\n{0}_zlib9_s={3:.3f}\n",
                             name, zlib_total.size, zlib_total.size / size, zlib_total.seconds);
    std::cout << fmt::format(
        "{0}_libdeflate12_bytes={1}\n{0}_libdeflate12_ratio={2:.4f}\n{0}_libdeflate12_s={3:.3f}\n",
        name, libdeflate_total.size, libdeflate_total.size / size, libdeflate_total.seconds);

    const double plain_s = median_seconds(settings.runs, [&] {
        for (const std::string& image : images) kelo2::gzip(image);
    });
    const double threads_s = median_seconds(settings.runs, [&] {
        std::vector<std::thread> threads;
        for (const std::string& image : images)
            threads.emplace_back([&image] { kelo2::gzip(image); });
        for (std::thread& thread : threads) thread.join();
    });
    std::cerr << fmt::format(
        "  {}: kelo2::gzip of the release {:.3f} s, on three threads {:.3f} s\n", name, plain_s,
        threads_s);
    std::cout << fmt::format("{0}_gzip_release_s={1:.3f}\n{0}_gzip_release_threads_s={2:.3f}\n",
                             name, plain_s, threads_s);
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        const Settings settings = parse(argc, argv);
        std::cout << fmt::format("runs={}\nzlib_version={}\nlibdeflate_version={}\n", settings.runs,
                                 zlibVersion(), LIBDEFLATE_VERSION_STRING);
        for (const ReleaseKind kind : release_kinds) measure_release(settings, kind);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "kelo2-bench-deflate: " << failure.what() << '\n';
        return 1;
    }
}
