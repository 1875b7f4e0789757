#include "serial/receive_latency.hpp"

namespace kelo2 {

namespace {

// Where the program cannot lower the latency itself (on Windows it is a
// setting of the driver, which the user changes; see latency_timer.hpp).
class UnchangedLatency : public ReceiveLatency {
public:
    void restore() noexcept override {}
};

}  // namespace

std::unique_ptr<ReceiveLatency> lower_receive_latency(boost::asio::serial_port&) {
    return std::make_unique<UnchangedLatency>();
}

}  // namespace kelo2
