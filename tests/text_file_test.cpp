/*
 * Writes small files into a temporary directory, reads them back through read_text_file and
 * compares either the returned text or the whole error message. The reader is held to UTF-8 input
 * and output with line ends turned into LF. Failures arrive as OsError and name the path, so the
 * expected messages are built from the same path the test passed in.
 */
#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "os/text_file.hpp"
#include "support/any_language.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// CR LF counts as one line end, so "\r\nsecond" yields a single LF, while a lone CR also yields
// one. The empty line before "last" survives and no LF is added after it. The first line holds
// characters of two, three and four bytes, which must come through unchanged.
TEST(ReadTextFile, ReadsUtf8TextWithEveryLineEndAsLf) {
    const TempDir dir;
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\nsecond\rthird\n\nlast";
    const auto path = dir.write("a.h", text);
    EXPECT_EQ(read_text_file(path.string()),
              "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nsecond\nthird\n\nlast");
    EXPECT_EQ(read_text_file(dir.write("empty.h", "").string()), "");
}

TEST(ReadTextFile, FileThatCannotBeOpenedFailsNamingThePath) {
    const TempDir dir;
    // The prebuilt folder does not exist either, so a missing parent must give the same message as
    // a missing file.
    const std::string missing = (dir.path() / "prebuilt" / "version.h").string();
    EXPECT_THROW_MSG(read_text_file(missing), OsError,
                     "[Errno 2] No such file or directory: '" + missing + "'");

    // Windows refuses to open a directory as a file with "access denied".
#ifdef _WIN32
    const std::string directory_error = "[Errno 13] Permission denied";
#else
    const std::string directory_error = "[Errno 21] Is a directory";
#endif
    const std::string directory = dir.path().string();
    EXPECT_THROW_MSG(read_text_file(directory), OsError, directory_error + ": '" + directory + "'");
}

// A folder named in any language is read, and named in UTF-8, on every system.
TEST(ReadTextFile, InAFolderNamedInAnyLanguage) {
    const TempDir dir;
    const std::filesystem::path name = any_language_folder();
    EXPECT_EQ(read_text_file(dir.write(name / "version.h", "7-2.1\r\n")), "7-2.1\n");

    // The preferred separator is a wchar_t on Windows, hence the cast. The expected path is joined
    // from UTF-8 pieces because path.string() there may be unable to express the folder's name.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_THROW_MSG(read_text_file(dir.path() / name / "missing.h"), OsError,
                     "[Errno 2] No such file or directory: '" + path_text(dir.path()) + separator +
                         any_language_name + separator + "missing.h'");
}

// The offset is that of the byte starting the bad sequence, not of the byte that breaks it: in
// "\xC3(" the parenthesis at 1 is wrong, yet 0xC3 at 0 is reported.
TEST(ReadTextFile, BytesThatAreNotUtf8FailNamingTheFileAndTheFirstBadByte) {
    struct Case {
        std::string bytes;
        std::string where;
    };
    const std::vector<Case> cases = {
        {"ab\xFF", "invalid byte 0xFF at offset 2"},
        {"\x80", "invalid byte 0x80 at offset 0"},              // continuation byte alone
        {"a\xC0\x80", "invalid byte 0xC0 at offset 1"},         // overlong form of NUL
        {"\xE0\x80\x80", "invalid byte 0xE0 at offset 0"},      // overlong three-byte form
        {"\xED\xA0\x80", "invalid byte 0xED at offset 0"},      // surrogate
        {"\xF4\x90\x80\x80", "invalid byte 0xF4 at offset 0"},  // past U+10FFFF
        {"ok \xE2\x82", "invalid byte 0xE2 at offset 3"},       // cut off at the end
        {"\xC3(", "invalid byte 0xC3 at offset 0"},
        {"latin-1 caf\xE9", "invalid byte 0xE9 at offset 11"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write("version.h", c.bytes).string();
        EXPECT_THROW_MSG(read_text_file(path), OsError,
                         "Cannot decode '" + path + "' as UTF-8: " + c.where);
    }
}

}  // namespace

}  // namespace kelo2
