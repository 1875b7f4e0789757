// A file its reader may not read: POSIX permissions, which Windows does not
// have (std::filesystem::permissions there only marks a file read-only).

#include "base/debug.hpp"
#include "os/text_file.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace kelo2 {

namespace {

TEST(ReadTextFile, UnreadableFileFailsNamingThePath) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const TempDir dir;
    const auto path = dir.write("version.h", "#define X \"1\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_THROW_MSG(read_text_file(path.string()), OsError,
                     "[Errno 13] Permission denied: '" + path.string() + "'");
}

}  // namespace

}  // namespace kelo2
