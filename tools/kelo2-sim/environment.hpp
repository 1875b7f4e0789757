#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelo2sim {

// Boot-loader environment variables, by name in sorted order.
class Environment {
public:
    using Variables = std::map<std::string, std::string, std::less<>>;

    Environment() = default;
    explicit Environment(Variables variables) : _variables(std::move(variables)) {}

    std::optional<std::string> get(std::string_view name) const;
    void set(std::string_view name, std::string_view value);
    void erase(std::string_view name);
    const Variables& variables() const { return _variables; }

    friend bool operator==(const Environment&, const Environment&) = default;

private:
    Variables _variables;
};

// The file form: one "NAME=value" line per variable. Reading skips empty
// lines and fails with SimError on a line without "=" or with an empty name.
Environment read_environment_file(const std::filesystem::path& file);

// Writes a new file beside the old one and renames it over the old, so the
// file on disk is always one whole environment.
void write_environment_file(const std::filesystem::path& file, const Environment& environment);

// The environment as saved in the instrument's flash. With a file it is read
// from there, or, when the file does not exist yet, taken from `initial` and
// written to it at once; without a file it lives in memory only.
class SavedEnvironment {
public:
    SavedEnvironment(std::filesystem::path file, Environment initial);

    const Environment& get() const { return _saved; }

    // Fails with SimError when the file cannot be written; the saved copy
    // then stays as it was.
    void save(const Environment& environment);

private:
    std::filesystem::path _file;
    Environment _saved;
};

}  // namespace kelo2sim
