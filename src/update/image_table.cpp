/*
 * Builds the table once, on the first call, and hands the same vector to each caller.
 */
#include "update/image_table.hpp"

namespace kelo2 {

const Binaries& release_binaries() {
    static const Binaries table{
        {"APU0", 0x1000, 0xC00000, "cpu0.bin"},
        {"APU1", 0x10000000, 0xE00000, "cpu1.bin"},
        {"PL", 0x1000, 0x400000, "kelo2.bit.conv"},
    };
    return table;
}

}  // namespace kelo2
