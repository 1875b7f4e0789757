/*
 * Converts with localtime_r, which fills this call's own struct, not a shared one.
 */
#include "os/local_time.hpp"

namespace kelo2 {

std::tm local_time(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

}  // namespace kelo2
