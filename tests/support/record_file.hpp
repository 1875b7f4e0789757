#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelo2 {

// The last record in a file of --record's lines.
inline nlohmann::json last_record(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    return nlohmann::json::parse(last);
}

}  // namespace kelo2
