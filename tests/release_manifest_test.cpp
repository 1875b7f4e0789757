// The release's manifest, SHA256SUMS beside the images: a damaged release is
// refused before any port is opened, with a message that names the file or
// the line; an intact one installs, and a release without a manifest
// installs as it always did.
#include "cli/main.hpp"
#include "os/sha256.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/fake_output.hpp"
#include "support/program_on_fake.hpp"
#include "support/release_dir.hpp"
#include "update/image_table.hpp"
#include "update/release_manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::SizeIs;
using testing::StartsWith;

const std::vector<std::string> release_files{"version.h", "cpu0.bin", "cpu1.bin", "kelo2.bit.conv"};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string digest_of(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.hex_digest();
}

// The manifest as `sha256sum FILE...` writes it in the release's folder.
std::string manifest_of(const std::filesystem::path& dir,
                        const std::vector<std::string>& files = release_files) {
    std::string text;
    for (const std::string& file : files) text += digest_of(dir / file) + "  " + file + "\n";
    return text;
}

// A release with its manifest.
struct ListedRelease {
    ListedRelease() { write_file(manifest(), manifest_of(release.path())); }

    std::filesystem::path file(const std::string& name) const { return release.path() / name; }
    std::filesystem::path manifest() const { return file("SHA256SUMS"); }

    ReleaseDir release;
};

struct Damage {
    const char* name;
    std::function<void(const ListedRelease&)> damage;
    testing::Matcher<const std::string&> message;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const std::string again = ": copy or download the release again";

// The manifest's lines, each ended by LF.
std::vector<std::string> manifest_lines(const ListedRelease& r) {
    std::vector<std::string> lines;
    const std::string text = read_file(r.manifest());
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin) + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

void replace_line(const ListedRelease& r, std::size_t number, const std::string& line) {
    std::vector<std::string> lines = manifest_lines(r);
    lines.at(number - 1) = line;
    std::string text;
    for (const std::string& each : lines) text += each;
    write_file(r.manifest(), text);
}

class DamagedRelease : public testing::TestWithParam<Damage> {};

// Run with --all: the ports are not even listed, no instrument is connected.
TEST_P(DamagedRelease, IsRefusedBeforeAnyPortIsListedOrOpened) {
    const Damage& d = GetParam();
    const ListedRelease r;
    d.damage(r);
    FakeOutput output;
    bool listed = false;
    bool connected = false;
    EXPECT_THROW_MSG_THAT(Main(output, release_binaries(),
                               {.args = {"--all", "-w"},
                                .data_dir = r.release.path(),
                                .connect = [&](Output&, const std::string&, unsigned,
                                               Pace) -> std::unique_ptr<Connection> {
                                    connected = true;
                                    return nullptr;
                                },
                                .list_ports =
                                    [&listed] {
                                        listed = true;
                                        return std::vector<PortInfo>{};
                                    }})
                              .run(),
                          ValueError, d.message);
    EXPECT_FALSE(listed);
    EXPECT_FALSE(connected);
    EXPECT_THAT(output.text(), testing::EndsWith("Deploying firmware version 7-2.1\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Manifest, DamagedRelease,
    testing::Values(
        Damage{"AnImageOneByteShort",
               [](const ListedRelease& r) {
                   const std::string bytes = read_file(r.file("cpu1.bin"));
                   write_file(r.file("cpu1.bin"), bytes.substr(0, bytes.size() - 1));
               },
               "cpu1.bin does not match the release's SHA256SUMS" + again},
        Damage{"AnImageOneByteLonger",
               [](const ListedRelease& r) {
                   write_file(r.file("cpu0.bin"), read_file(r.file("cpu0.bin")) + '\xff');
               },
               "cpu0.bin does not match the release's SHA256SUMS" + again},
        Damage{"OneBitChanged",
               [](const ListedRelease& r) {
                   std::string bytes = read_file(r.file("kelo2.bit.conv"));
                   bytes[bytes.size() / 2] ^= 0x10;
                   write_file(r.file("kelo2.bit.conv"), bytes);
               },
               "kelo2.bit.conv does not match the release's SHA256SUMS" + again},
        Damage{"TheVersionFileChanged",
               [](const ListedRelease& r) {
                   write_file(r.file("version.h"),
                              "#define KELO2_FW_VERSION \"2.1\"\n"
                              "#define KELO2_PL_VERSION \"7\"\n\n");
               },
               "version.h does not match the release's SHA256SUMS" + again},
        Damage{"AListedImageMissing",
               [](const ListedRelease& r) { std::filesystem::remove(r.file("cpu0.bin")); },
               "cpu0.bin is missing from the release, which its SHA256SUMS lists" + again},
        Damage{"AnotherListedFileChanged",
               [](const ListedRelease& r) {
                   write_file(r.file("notes.txt"), "release notes\n");
                   write_file(r.manifest(), read_file(r.manifest()) +
                                                manifest_of(r.release.path(), {"notes.txt"}));
                   write_file(r.file("notes.txt"), "release notes, edited\n");
               },
               "notes.txt does not match the release's SHA256SUMS" + again},
        Damage{"TheManifestCutAtALineEnd",
               [](const ListedRelease& r) {
                   const std::vector<std::string> lines = manifest_lines(r);
                   write_file(r.manifest(), lines[0] + lines[1]);
               },
               "cpu1.bin is not listed in the release's SHA256SUMS" + again},
        Damage{"TheManifestEmpty", [](const ListedRelease& r) { write_file(r.manifest(), ""); },
               "version.h is not listed in the release's SHA256SUMS" + again},
        Damage{"TheManifestCutInsideALine",
               [](const ListedRelease& r) {
                   const std::vector<std::string> lines = manifest_lines(r);
                   write_file(r.manifest(), lines[0] + lines[1] + lines[2].substr(0, 20));
               },
               AllOf(StartsWith("Line 3 of the release's SHA256SUMS cannot be read (b'"),
                     EndsWith("')" + again), SizeIs(111))},
        Damage{"ADigestWithALetterThatIsNoHexDigit",
               [](const ListedRelease& r) {
                   std::string line = manifest_lines(r)[1];
                   line[10] = 'g';
                   replace_line(r, 2, line);
               },
               AllOf(StartsWith("Line 2 of the release's SHA256SUMS cannot be read (b'"),
                     EndsWith("  cpu0.bin')" + again))},
        Damage{"AFileOutsideTheReleasesFolder",
               [](const ListedRelease& r) {
                   replace_line(r, 1, manifest_lines(r)[0].substr(0, 66) + "../version.h\n");
               },
               "Line 1 of the release's SHA256SUMS names b'../version.h', which is not a file "
               "of the release's folder" +
                   again}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Every run that reaches instruments checks the release first, once: a single
// update, --all, a comparison and a station.
TEST(DamagedRelease, IsRefusedByEveryKindOfRunBeforeAnyPortIsListedOrOpened) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-p", "/dev/ttyKELO"}, {"--all"}, {"--compare", "-p", "/dev/ttyKELO"}, {"--watch"}}) {
        SCOPED_TRACE(args.front());
        const ListedRelease r;
        write_file(r.file("cpu1.bin"), "");
        FakeOutput output;
        int listed = 0;
        int connected = 0;
        std::vector<std::string> with_w = args;
        with_w.push_back("-w");
        EXPECT_THROW_MSG(Main(output, release_binaries(),
                              {.args = with_w,
                               .data_dir = r.release.path(),
                               .connect = [&](Output&, const std::string&, unsigned,
                                              Pace) -> std::unique_ptr<Connection> {
                                   ++connected;
                                   return nullptr;
                               },
                               .list_ports =
                                   [&listed] {
                                       ++listed;
                                       return std::vector<PortInfo>{};
                                   }})
                             .run(),
                         ValueError, "cpu1.bin does not match the release's SHA256SUMS" + again);
        EXPECT_EQ(listed, 0);
        EXPECT_EQ(connected, 0);
    }
}

struct Form {
    const char* name;
    std::function<std::string(const std::string& written)> rewrite;  // of sha256sum's text
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class ManifestForm : public testing::TestWithParam<Form> {};

// The forms that `sha256sum -c` reads, and a manifest that went through
// Windows, check the release.
TEST_P(ManifestForm, ChecksTheRelease) {
    const ListedRelease r;
    write_file(r.manifest(), GetParam().rewrite(read_file(r.manifest())));
    EXPECT_TRUE(check_release_manifest(r.release.path(), release_files));
    // And finds a damage in that form too.
    write_file(r.file("cpu0.bin"), read_file(r.file("cpu0.bin")) + "x");
    EXPECT_THROW_MSG(check_release_manifest(r.release.path(), release_files), ValueError,
                     "cpu0.bin does not match the release's SHA256SUMS" + again);
}

// Applies edit to each line of text, without its LF.
std::string each_line(const std::string& text,
                      const std::function<std::string(const std::string&)>& edit) {
    std::string edited;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        edited += edit(text.substr(begin, end - begin)) + "\n";
        begin = end + 1;
    }
    return edited;
}

INSTANTIATE_TEST_SUITE_P(
    Manifest, ManifestForm,
    testing::Values(Form{"AsSha256sumWritesIt", [](const std::string& text) { return text; }},
                    Form{"InBinaryMode",
                         [](const std::string& text) {
                             return each_line(text, [](const std::string& line) {
                                 return line.substr(0, 65) + "*" + line.substr(66);
                             });
                         }},
                    Form{"WithUpperCaseDigests",
                         [](const std::string& text) {
                             return each_line(text, [](const std::string& line) {
                                 std::string upper = line;
                                 for (std::size_t i = 0; i < 64; ++i)
                                     upper[i] = static_cast<char>(std::toupper(upper[i]));
                                 return upper;
                             });
                         }},
                    Form{"Tagged",
                         [](const std::string& text) {
                             return each_line(text, [](const std::string& line) {
                                 return "SHA256 (" + line.substr(66) + ") = " + line.substr(0, 64);
                             });
                         }},
                    Form{"WithWindowsLineEnds",
                         [](const std::string& text) {
                             return each_line(text,
                                              [](const std::string& line) { return line + "\r"; });
                         }},
                    Form{"WithoutTheLastLineEndAndWithEmptyLines",
                         [](const std::string& text) {
                             return "\n" + text.substr(0, text.size() - 1);
                         }}),
    [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

TEST(Manifest, AReleaseWithoutOneIsNotChecked) {
    const ReleaseDir release;
    EXPECT_FALSE(check_release_manifest(release.path(), release_files));
}

// An intact release installs; at -v one line says that it was checked.
TEST(IntactRelease, InstallsAndSaysSoAtV) {
    const ListedRelease r;
    VirtualInstrument instrument;
    FakeOutput output;
    ASSERT_EQ(instrument.run(output, {"-v"}, r.release.path()), 0) << output.text();
    EXPECT_THAT(output.text(), HasSubstr("Deploying firmware version 7-2.1\n"
                                         "Release files match their SHA256SUMS\n"
                                         "Binary: cpu0.bin\n"));
    const std::map<std::uint64_t, Bytes> flash = instrument.loader.flash();
    const Binaries& binaries = release_binaries();
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        EXPECT_EQ(flash.at(binaries[i].flash), r.release.images[i]) << binaries[i].filename;
    }
}

}  // namespace

}  // namespace kelo2
