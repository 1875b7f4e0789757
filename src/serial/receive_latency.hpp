#pragma once

#include <boost/asio/serial_port.hpp>

#include <memory>

namespace kelo2 {

// A serial driver's setting that makes it pass received bytes on at once
// instead of holding them for a latency timer, kept while the port is open.
// A USB-serial bridge holds the receiver's one-byte ACK for up to 16 ms by
// default, longer than the block it acknowledges takes on the wire.
class ReceiveLatency {
public:
    virtual ~ReceiveLatency() = default;

    // Puts the driver's setting back as it was before; later calls do nothing.
    // Never fails: a port that is already gone keeps nothing to restore.
    virtual void restore() noexcept = 0;
};

// Lowers the receive latency of an open port where the driver allows it;
// otherwise changes nothing and gives an object whose restore does nothing.
std::unique_ptr<ReceiveLatency> lower_receive_latency(boost::asio::serial_port& port);

}  // namespace kelo2
