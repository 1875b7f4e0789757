#pragma once

#include <filesystem>
#include <string>

namespace kelo2 {

// A folder name with umlauts, Cyrillic and CJK characters, "Prüfstand-Прибор-測試",
// as the UTF-8 text the program shows it in.
inline const std::string any_language_name =
    "Pr\xC3\xBC"
    "fstand-\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80-\xE6\xB8\xAC\xE8\xA9\xA6";

// The same name as a path, which is wide on Windows.
inline std::filesystem::path any_language_folder() {
    return std::u8string(any_language_name.begin(), any_language_name.end());
}

}  // namespace kelo2
