#include "dialogue/image_plan.hpp"

#include "base/debug.hpp"

#include <algorithm>

namespace kelo2 {

namespace {

constexpr std::uint64_t shortest_piece = 64 * 1024;

}  // namespace

std::uint64_t ImagePlan::bytes_to_send() const {
    std::uint64_t bytes = 0;
    for (const ImageRun& run : runs) {
        bytes += run.bytes_on_line();
    }
    return bytes;
}

ImagePlan ImagePlan::whole_image(std::uint64_t size, std::size_t pieces) {
    return ImagePlan{size, true, {ImageRun{0, size}}, pieces, pieces};
}

ImagePlan ImagePlan::nothing(std::uint64_t size) { return ImagePlan{size, false, {}, 0, 0}; }

std::uint64_t piece_length(std::uint64_t erase_size) {
    if (erase_size == 0) {
        throw ValueError("The flash reported an erase size of 0");
    }
    return (shortest_piece + erase_size - 1) / erase_size * erase_size;
}

ImagePlan plan_changed_pieces(std::uint64_t size, std::uint64_t piece,
                              const std::vector<std::uint32_t>& release,
                              const std::vector<std::uint32_t>& flash) {
    const std::size_t count = static_cast<std::size_t>((size + piece - 1) / piece);
    if (release.size() != count || flash.size() != count) {
        throw ValueError("The pieces compared do not cover the image");
    }
    ImagePlan plan{size, false, {}, count, 0};
    for (std::size_t i = 0; i < count; ++i) {
        if (release[i] == flash[i]) {
            continue;
        }
        ++plan.pieces_differing;
        const std::uint64_t offset = i * piece;
        const std::uint64_t length = std::min(piece, size - offset);
        if (!plan.runs.empty() && plan.runs.back().offset + plan.runs.back().length == offset) {
            plan.runs.back().length += length;
        } else {
            plan.runs.push_back({offset, length});
        }
    }
    return plan;
}

}  // namespace kelo2
