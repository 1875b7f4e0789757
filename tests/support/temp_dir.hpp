#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace kelo2 {

// A fresh directory for one test, removed with everything in it at the end.
class TempDir {
public:
    // Named at random; creating a directory that exists fails, so two tests
    // never share one.
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() /
                ("kelo2-test-" + std::to_string(random() % 1'000'000'000'000));
            if (std::filesystem::create_directory(candidate)) {
                _path = std::filesystem::canonical(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary directory");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

    // The path of relative inside the directory.
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return _path / relative;
    }

    // Writes bytes to the file at relative, creating its directories.
    std::filesystem::path write(const std::filesystem::path& relative,
                                const std::string& bytes) const {
        const std::filesystem::path file = _path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path _path;
};

}  // namespace kelo2
