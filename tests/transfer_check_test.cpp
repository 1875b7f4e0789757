/*
 * Checks the search for images that would lose bytes at the end of a 1024-byte transfer block,
 * where the boot loader drops trailing 0x1A bytes as fill. One table of images drives both
 * first_truncated_block and scan_image, which must agree on the block. The last test then runs a
 * whole update with such an image and expects it to be refused before a connection is made.
 */
#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/fake_output.hpp"
#include "support/one_instrument.hpp"
#include "support/temp_dir.hpp"
#include "update/apps.hpp"
#include "update/image_table.hpp"
#include "update/transfer_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace kelo2 {

namespace {

// An image of size bytes of 'x' whose last bytes are tail.
std::string image(std::size_t size, const std::string& tail = "") {
    // The size includes the tail and must not be smaller than it, or the unsigned subtraction
    // wraps.
    std::string data(size - tail.size(), 'x');
    return data + tail;
}

// Overwrites in place, so the size stays the same as long as at + bytes.size() lies within data;
// past the end the string would grow.
std::string with_at(std::string data, std::size_t at, const std::string& bytes) {
    data.replace(at, bytes.size(), bytes);
    return data;
}

const std::string z1 = "\x1A";
const std::string z2 = "\x1A\x1A";
const std::string z3 = "\x1A\x1A\x1A";

// Blocks are numbered from 1, and no value means that the image arrives whole.
struct TruncationCase {
    const char* name;
    std::string data;
    std::optional<std::uint64_t> block;
};

// Lets GoogleTest show a failing case by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const TruncationCase& c) { return out << c.name; }

class FirstTruncatedBlock : public testing::TestWithParam<TruncationCase> {};

TEST_P(FirstTruncatedBlock, FindsTheFirstBlockThatWouldLoseImageBytes) {
    std::istringstream in(GetParam().data);
    EXPECT_EQ(first_truncated_block(in), GetParam().block);
}

// The one read before the port opens also gives the whole image's size and
// CRC-32, also when it finds a truncated block early.
TEST_P(FirstTruncatedBlock, TheScanFindsTheSameBlockAndTheWholeImagesCrc) {
    // With the 3000-byte image cut in block 1, the size and CRC-32 still have to cover all 3000
    // bytes, so the scan must read on after its find.
    std::istringstream in(GetParam().data);
    const ImageScan scan = scan_image(in);
    EXPECT_EQ(scan.truncated_block, GetParam().block);
    EXPECT_EQ(scan.size, GetParam().data.size());
    EXPECT_EQ(scan.crc32, crc32(GetParam().data));
}

// A block is cut when it ends in at least three 0x1A bytes, padding included, and one of them
// belongs to the image. A 3070-byte image fills 1022 bytes of block 3, so its own last 0x1A and
// two fill bytes make three. At 3071 bytes there is one fill byte, so one image 0x1A makes two and
// is kept, while two make three. In the 3000-byte image an 'x' precedes the 72 fill bytes, so
// nothing is lost.
INSTANTIATE_TEST_SUITE_P(
    Images, FirstTruncatedBlock,
    testing::Values(
        TruncationCase{"Empty", "", std::nullopt},
        TruncationCase{"NoFillBytesAtAll", image(5000), std::nullopt},
        // Fill after the image's last byte is what the receiver is meant to drop.
        TruncationCase{"FillAfterAnOrdinaryLastByte", image(3000), std::nullopt},
        TruncationCase{"InsideABlockNotAtItsEnd", with_at(image(3000), 1020, z3 + "x"),
                       std::nullopt},
        TruncationCase{"TwoAtTheEndOfAWholeBlock", with_at(image(3000), 1022, z2), std::nullopt},
        TruncationCase{"ThreeAtTheEndOfTheFirstBlock", with_at(image(3000), 1021, z3), 1},
        TruncationCase{"ThreeAtTheEndOfTheSecondBlock", with_at(image(3000), 2045, z3), 2},
        TruncationCase{"ThreeAtTheEndOfAWholeLastBlock", image(2048, z3), 2},
        TruncationCase{"LastByteBeforeTwoFillBytes", image(3070, z1), 3},
        // One image byte and one fill byte make two: not dropped.
        TruncationCase{"LastByteBeforeOneFillByte", image(3071, z1), std::nullopt},
        TruncationCase{"LastTwoBytesBeforeOneFillByte", image(3071, z2), 3},
        TruncationCase{"OneByteImageOfFill", z1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferCheck, AnImageTheBootLoaderWouldCutIsRefusedBeforeThePortOpens) {
    const TempDir dir;
    dir.write("cpu0.bin", image(3000));
    // Bytes 2045 to 2047 are the last three of block 2. The faulty image is the second of the
    // release, so checking just the first would not be enough.
    dir.write("cpu1.bin", with_at(image(4096), 2045, z3));
    dir.write("kelo2.bit.conv", image(1500));
    bool opened = false;
    FakeOutput out;
    Apps apps(out, release_binaries(),
              {.data_dir = dir.path(),
               .fw_version = "7-2.1",
               .connect = [&opened](Output&, const std::string&, unsigned,
                                    Pace) -> std::unique_ptr<Connection> {
                   // Were the port opened first, this OsError would surface in place of the
                   // expected ValueError, and the flag would record the attempt even if the error
                   // were swallowed.
                   opened = true;
                   throw OsError("no port here");
               }});

    EXPECT_THROW_MSG(one_instrument(out, apps, "/dev/pts/7").update(false), ValueError,
                     "cpu1.bin cannot be transferred intact: its block 2 ends in 0x1A bytes, which "
                     "the boot loader drops as fill. The release must be rebuilt.");
    EXPECT_FALSE(opened);
}

}  // namespace

}  // namespace kelo2
