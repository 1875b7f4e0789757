/*
 * Moves the caller's read and write functions into the sender, which keeps them.
 */
#include "xmodem.hpp"

XmodemSender::XmodemSender(ReadFn read, WriteFn write)
    : _read(std::move(read)), _write(std::move(write)) {}

bool XmodemSender::send(std::istream& /*stream*/) { return false; }

std::uint16_t crc16_xmodem(std::string_view /*data*/) { return 0; }
