#include "serial/serial_port.hpp"

#include "base/debug.hpp"
#include "serial/exclusive_open.hpp"
#include "serial/line_rate.hpp"
#include "serial/receive_latency.hpp"
#include "serial/timed_read.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace kelo2 {

namespace {

namespace asio = boost::asio;

// A serial port on Boost.Asio: opening, line settings and synchronous
// writes; reads wait as the platform waits best (timed_read.hpp). The port is
// the program's alone while open (exclusive_open.hpp), and the driver is asked
// to pass received bytes on without delay.
class AsioSerialPort : public Port {
public:
    AsioSerialPort(const std::string& device, unsigned baud_rate) : _device(device), _port(_io) {
        // Messages name the device as the user gave it, not the system's path.
        open_exclusively(_port, device);
        // Opening already puts the line in raw mode. A pseudo-terminal accepts
        // these settings and ignores them, so the same code serves both; a
        // setting that a device refuses is a failure, never skipped.
        _set(asio::serial_port::baud_rate(baud_rate), "baud rate " + std::to_string(baud_rate));
        _set(asio::serial_port::character_size(8), "8 data bits");
        _set(asio::serial_port::parity(asio::serial_port::parity::none), "no parity");
        _set(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), "1 stop bit");
        _set(asio::serial_port::flow_control(asio::serial_port::flow_control::none),
             "no flow control");
        _latency = lower_receive_latency(_port);
    }

    // A port left open by a failure is closed here, as the program's own.
    ~AsioSerialPort() override { end_exclusive_use(_port); }

    Bytes read(std::size_t n, std::chrono::milliseconds timeout) override {
        Bytes data(n, '\0');
        boost::system::error_code ec;
        data.resize(read_within(_port, _io, data.data(), n, timeout, ec));
        if (ec) {
            throw OsError("Cannot read from serial device " + _device + ": " + _message(ec));
        }
        return data;
    }

    std::size_t write(const Bytes& bytes) override {
        boost::system::error_code ec;
        const std::size_t written = asio::write(_port, asio::buffer(bytes), ec);
        if (ec) {
            throw OsError("Cannot write to serial device " + _device + ": " + _message(ec));
        }
        return written;
    }

    unsigned set_baud_rate(unsigned baud_rate) override {
        return set_line_rate(_port.native_handle(), _device, baud_rate);
    }

    void close() override {
        _latency->restore();
        end_exclusive_use(_port);
        boost::system::error_code ec;
        _port.close(ec);
        if (ec) {
            throw OsError("Cannot close serial device " + _device + ": " + ec.message());
        }
    }

private:
    template <typename Option>
    void _set(const Option& option, const std::string& what) {
        boost::system::error_code ec;
        _port.set_option(option, ec);
        if (ec) {
            throw OsError("Cannot set " + what + " on serial device " + _device + ": " +
                          ec.message());
        }
    }

    // A terminal reports the loss of its other end (a device unplugged) as
    // the end of its input.
    static std::string _message(const boost::system::error_code& ec) {
        if (ec == asio::error::eof) {
            return "the device has been disconnected (end of file)";
        }
        return ec.message();
    }

    std::string _device;
    asio::io_context _io;
    asio::serial_port _port;
    std::unique_ptr<ReceiveLatency> _latency;  // set while the port is open
};

}  // namespace

std::unique_ptr<Port> open_serial_port(const std::string& device, unsigned baud_rate) {
    return std::make_unique<AsioSerialPort>(device, baud_rate);
}

}  // namespace kelo2
