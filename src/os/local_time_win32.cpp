/*
 * Converts with localtime_s, which takes the result first, unlike localtime_r.
 */
#include "os/local_time.hpp"

namespace kelo2 {

std::tm local_time(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

}  // namespace kelo2
