#pragma once

// A Connection on the fake boot loader in virtual time, with standard output
// captured, and a directory of images: what the tests of the dialogue share.

#include "connection.hpp"
#include "fake_boot_loader.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// The release's image table.
inline const std::vector<Binary> kelo2_images{
    {"APU0", 0x1000, 0xC00000, "cpu0.bin"},
    {"APU1", 0x10000000, 0xE00000, "cpu1.bin"},
    {"PL", 0x1000, 0x400000, "kelo2.bit.conv"},
};

// Standard output while it lives.
class CapturedOutput {
public:
    CapturedOutput() : _saved(std::cout.rdbuf(_text.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(_saved); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // The lines written, without line ends.
    std::vector<std::string> lines() const {
        std::istringstream in(_text.str());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // The lines with the time stamp of log lines ("12:00:03: ") taken off.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            out.push_back(has_stamp(line) ? line.substr(10) : line);
        }
        return out;
    }

    static bool has_stamp(const std::string& line) {
        return line.size() >= 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, ": ") == 0;
    }

private:
    std::ostringstream _text;
    std::streambuf* _saved;
};

// Connection with its inner steps in reach.
class TestConnection : public Connection {
public:
    using Connection::Connection;
    using Connection::_change_env;
    using Connection::_erase_flash;
    using Connection::_transfer;
    using Connection::_write_flash;
};

struct BootLoaderSession {
    explicit BootLoaderSession(unsigned verbosity = 0,
                               std::chrono::seconds start_of_day = std::chrono::hours(12))
        : time{0, start_of_day},
          loader(time),
          conn("/dev/ttyKELO", 921600, verbosity,
               [this](const std::string&, unsigned) { return loader.open(); },
               std::make_unique<VirtualClock>(time)) {}

    // The whole dialogue of an update with the images in dir.
    void run_update(const std::string& dir, const std::vector<Binary>& table = kelo2_images) {
        conn.prepare_upload();
        for (const auto& app : table) {
            conn.upload_app(app, dir);
        }
        conn.finish_upload();
    }

    VirtualTime time;
    FakeBootLoader loader;
    CapturedOutput output;
    TestConnection conn;
};

// A fresh directory, removed with everything in it at the end.
class ImageDir {
public:
    ImageDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo2-images-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        _path = pattern;
    }
    ~ImageDir() { std::filesystem::remove_all(_path); }
    ImageDir(const ImageDir&) = delete;
    ImageDir& operator=(const ImageDir&) = delete;

    std::string path() const { return _path.string(); }
    std::string path(const std::string& name) const { return (_path / name).string(); }

    // Writes an image of size bytes that differs from its neighbours; returns its content.
    Bytes write(const std::string& name, std::size_t size) {
        Bytes data(size, '\0');
        std::uint32_t x = static_cast<std::uint32_t>(size) * 2654435761u + 1;
        for (auto& c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        std::ofstream(path(name), std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
        return data;
    }

private:
    std::filesystem::path _path;
};
