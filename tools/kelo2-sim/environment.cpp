/*
 * Keeps boot-loader variables in a sorted map and moves them between memory and a text file.
 * SavedEnvironment loads or creates its file when constructed, and save() writes a whole
 * environment through write_environment_file(). Reading and writing are both binary, so line ends
 * are handled here and not by the library.
 */
#include "environment.hpp"

#include "sim_types.hpp"

#include <fmt/format.h>

#include <fstream>

namespace kelo2sim {

std::optional<std::string> Environment::get(std::string_view name) const {
    const auto found = _variables.find(name);
    if (found == _variables.end())
        return std::nullopt;
    return found->second;
}

void Environment::set(std::string_view name, std::string_view value) {
    _variables.insert_or_assign(std::string(name), std::string(value));
}

void Environment::erase(std::string_view name) {
    const auto found = _variables.find(name);
    if (found != _variables.end())
        _variables.erase(found);
}

Environment read_environment_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw SimError(fmt::format("cannot read the environment file {}", file.string()));
    Environment::Variables variables;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Accepts files with CRLF line ends; without this the CR would become part of the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // The first "=" splits the line, so "a=b=c" gives the name "a" and the value "b=c", and
        // "a=" gives an empty value. When a name occurs twice, the later line wins.
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            throw SimError(
                fmt::format("{}:{}: expected NAME=value, got \"{}\"", file.string(), number, line));
        variables.insert_or_assign(line.substr(0, equals), line.substr(equals + 1));
    }
    return Environment(std::move(variables));
}

void write_environment_file(const std::filesystem::path& file, const Environment& environment) {
    std::filesystem::path temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& [name, value] : environment.variables())
            out << name << '=' << value << '\n';
        // Closing flushes the buffer, so the check below also sees a write that fails only at the
        // end. It must pass before the rename replaces the old file.
        out.close();
        if (!out)
            throw SimError(fmt::format("cannot write the environment file {}", temporary.string()));
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error)
        throw SimError(fmt::format("cannot replace the environment file {}: {}", file.string(),
                                   error.message()));
}

SavedEnvironment::SavedEnvironment(std::filesystem::path file, Environment initial)
    : _file(std::move(file)), _saved(std::move(initial)) {
    if (_file.empty())
        return;
    if (std::filesystem::exists(_file))
        _saved = read_environment_file(_file);
    else
        write_environment_file(_file, _saved);
}

void SavedEnvironment::save(const Environment& environment) {
    // The file goes first: if this throws, _saved has not been touched.
    if (!_file.empty())
        write_environment_file(_file, environment);
    _saved = environment;
}

}  // namespace kelo2sim
