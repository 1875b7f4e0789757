#pragma once

#include "base/binary.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/image_plan.hpp"
#include "update/compressed_release.hpp"
#include "update/instrument_record.hpp"
#include "update/transfer_check.hpp"
#include "update/verifier.hpp"

#include <filesystem>

namespace kelo2 {

// Brings one image after another into its flash region by a plan: what the
// image needs, found from what the boot loader reports, then carried out by
// the connection's transfer and programming steps. The connection and the
// verifier must outlive it.
class ImageInstaller {
public:
    // data_dir holds the image files; at verbosity 1 and above the runs of
    // a plan are logged. With a compressed release, which must outlive it,
    // the runs go compressed where the boot loader has unzip.
    ImageInstaller(Connection& conn, Verifier& verifier, std::filesystem::path data_dir,
                   unsigned verbosity, const CompressedRelease* compressed = nullptr);

    // What the image needs when its region may hold much of it already:
    // nothing when the region's CRC-32 is the image's; otherwise, with the
    // region read into RAM, the runs of the pieces whose CRC-32s differ
    // ("{prefix}: N of M pieces differ"); the whole image where the pieces
    // cannot be compared.
    ImagePlan changes(const Binary& app, const ImageScan& scan);

    // Carries out the plan and notes it in record. Nothing to send: the
    // image's variables alone, logged "{prefix} already holds this release:
    // skipped". Runs: sent, then RAM checked for exactly the image, which is
    // sent whole (and said so) when it does not hold it; then programmed.
    // With verify, the whole image is checked in RAM after its transfer and
    // its region in flash after the write.
    void install(const Binary& app, const ImageScan& scan, const ImagePlan& plan, bool verify,
                 ImageRecord& record);

private:
    // The whole image, told why.
    ImagePlan _whole(const Binary& app, std::uint64_t size, const char* why);
    // The plan with its runs compressed, when the boot loader can unzip
    // them, they shrink enough and RAM has room for them beside the image;
    // else the plan as it is, told why.
    ImagePlan _packed(const Binary& app, const ImageScan& scan, ImagePlan plan);

    Connection& _conn;
    Verifier& _verifier;
    std::filesystem::path _data_dir;
    unsigned _verbosity;
    const CompressedRelease* _compressed;
};

}  // namespace kelo2
