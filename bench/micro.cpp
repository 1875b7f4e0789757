// The checksum and the building of blocks on their own, without a line: the
// CRC over one block's data, and a whole send to a receiver that acknowledges
// every block at once, so that the sender's own work per byte shows. And the
// check of a release of the shipped images' sizes against its SHA256SUMS,
// files read from the disk's cache.

#include "dialogue/xmodem.hpp"
#include "os/sha256.hpp"
#include "output/stream_output.hpp"
#include "update/release_manifest.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <istream>
#include <streambuf>

namespace kelo2 {

namespace {

Bytes make_data(std::size_t size) {
    Bytes data(size, '\0');
    std::uint32_t x = 2024;
    for (auto& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// A read-only stream over bytes held elsewhere, so that a run copies nothing.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(const Bytes& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

void crc16(benchmark::State& state) {
    const Bytes data = make_data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc16_xmodem(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(crc16)->Name("crc16_xmodem")->Arg(1024);

// A whole send of an image: pieces read from the stream, blocks framed,
// checksummed and written, each answered at once with ACK.
void blocks(benchmark::State& state) {
    const Bytes image = make_data(static_cast<std::size_t>(state.range(0)));
    std::size_t written = 0;
    bool started = false;
    StreamOutput output(std::cout, std::cerr);
    XmodemSender sender(
        [&](std::size_t) -> std::optional<Bytes> {
            const char reply = started ? '\x06' : 'C';
            started = true;
            return Bytes(1, reply);
        },
        [&](const Bytes& data) -> std::optional<std::size_t> {
            written += data.size();
            return data.size();
        },
        output);
    for (auto _ : state) {
        ViewBuffer buffer(image);
        std::istream stream(&buffer);
        started = false;
        if (!sender.send(stream))
            state.SkipWithError("the send failed");
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(blocks)->Name("xmodem_blocks")->Arg(1 << 20);

// The release's four files in a folder of their own, with their manifest;
// removed at the end.
class ListedRelease {
public:
    ListedRelease() : _dir(std::filesystem::temp_directory_path() / "kelo2-bench-release") {
        std::filesystem::create_directories(_dir);
        const std::array<std::pair<const char*, std::size_t>, 4> files{
            {{"version.h", 148},
             {"cpu0.bin", 1'081'416},
             {"cpu1.bin", 258'120},
             {"kelo2.bit.conv", 7'797'692}}};
        std::string manifest;
        for (const auto& [name, size] : files) {
            const Bytes data = make_data(size);
            std::ofstream(_dir / name, std::ios::binary) << data;
            Sha256 sha;
            sha.add(data.data(), data.size());
            manifest += sha.hex_digest() + fmt::format("  {}\n", name);
            names.push_back(name);
            bytes += size;
        }
        std::ofstream(_dir / manifest_name, std::ios::binary) << manifest;
    }
    ~ListedRelease() { std::filesystem::remove_all(_dir); }
    ListedRelease(const ListedRelease&) = delete;
    ListedRelease& operator=(const ListedRelease&) = delete;

    const std::filesystem::path& dir() const { return _dir; }
    std::vector<std::string> names;
    std::size_t bytes = 0;

private:
    std::filesystem::path _dir;
};

void release_check(benchmark::State& state) {
    const ListedRelease release;
    for (auto _ : state) {
        if (!check_release_manifest(release.dir(), release.names))
            state.SkipWithError("no manifest");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release.bytes));
}
BENCHMARK(release_check)->Name("release_check")->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kelo2

BENCHMARK_MAIN();
