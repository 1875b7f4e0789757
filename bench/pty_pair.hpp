#pragma once

#include "process.hpp"

#include <string>

namespace bench {

// A pseudo-terminal in raw mode: no echo, no line editing, no translation of
// any byte. The master side is non-blocking; both sides are close-on-exec.
class PtyPair {
public:
    PtyPair();

    int master() const { return _master.get(); }
    int slave() const { return _slave.get(); }
    const std::string& slave_path() const { return _slave_path; }

private:
    Fd _master;
    Fd _slave;
    std::string _slave_path;
};

// A pipe; the side that a relay keeps is non-blocking, both are close-on-exec.
class Pipe {
public:
    enum class Kept { reading, writing };
    explicit Pipe(Kept kept);

    int reading() const { return _reading.get(); }
    int writing() const { return _writing.get(); }

private:
    Fd _reading;
    Fd _writing;
};

}  // namespace bench
